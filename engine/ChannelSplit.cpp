#include "engine/ChannelSplit.h"

#include <cstdlib>
#include <cstring>

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "engine/FileAccess.h"

namespace velmarod {

template <class T>
WavImage* ExtractChannel(uint32_t channel, const WavImage* stereo) {
  constexpr size_t kBytes = sizeof(T);
  if (channel > 1) {
    AppendAudioErrString(kAudioErrorWrongParameter, "ExtractChannel()");
    return nullptr;
  }
  if (stereo == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pHdrSrc", "ExtractChannel()");
    return nullptr;
  }
  if (stereo->header.format.nChannels != 2) {
    AppendAudioErrString(kAudioErrorNotStereo, "ExtractChannel()");
    return nullptr;
  }
  const uint32_t half = stereo->header.dataBytes >> 1;
  const size_t size = static_cast<size_t>(half) + kWavHeaderBytes;
  auto* mono = static_cast<WavImage*>(TakeWorkBlock(size));
  if (mono == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(size),
                         channel == 1 ? "extracting right channel" : "extracting left channel");
    return nullptr;
  }
  mono->header = stereo->header;
  mono->header.format.nChannels = 1;
  mono->header.format.nAvgBytesPerSec = stereo->header.format.nAvgBytesPerSec >> 1;
  mono->header.dataBytes = half;

  const size_t count = half / kBytes;
  const uint8_t* src = WavData(stereo) + channel * kBytes;
  uint8_t* dst = WavData(mono);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(dst + i * kBytes, src + 2 * i * kBytes, kBytes);
  }
  // A partial sample at the end (never written by this program) is zeroed
  // rather than left unset.
  std::memset(dst + count * kBytes, 0, half - count * kBytes);
  return mono;
}

template <class T>
WavImage* MakeStereoFromLeftAndRight(const WavImage* left, const WavImage* right) {
  constexpr size_t kBytes = sizeof(T);
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrcL", "MakeStereoFromLeftAndRight()");
    return nullptr;
  }
  if (left->header.format.nChannels != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "MakeStereoFromLeftAndRight()");
    return nullptr;
  }
  if (right == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrcR", "MakeStereoFromLeftAndRight()");
    return nullptr;
  }
  if (right->header.format.nChannels != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "MakeStereoFromLeftAndRight()");
    return nullptr;
  }
  if (left->header.format.nSamplesPerSec != right->header.format.nSamplesPerSec) {
    AppendAudioErrString(kAudioErrorIncompatibleSources, "MakeStereoFromLeftAndRight()");
    return nullptr;
  }
  const size_t leftCount = left->header.dataBytes / kBytes;
  const size_t rightCount = right->header.dataBytes / kBytes;
  const size_t count = leftCount < rightCount ? leftCount : rightCount;
  const size_t dataBytes = count * 2 * kBytes;
  const size_t size = dataBytes + kWavHeaderBytes;
  auto* stereo = static_cast<WavImage*>(TakeWorkBlock(size));
  if (stereo == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(size), "joining channels");
    return nullptr;
  }
  stereo->header = left->header;
  stereo->header.format.nChannels = 2;
  stereo->header.format.nAvgBytesPerSec = left->header.format.nAvgBytesPerSec * 2;
  stereo->header.dataBytes = static_cast<uint32_t>(dataBytes);

  const uint8_t* l = WavData(left);
  const uint8_t* r = WavData(right);
  uint8_t* dst = WavData(stereo);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(dst + 2 * i * kBytes, l + i * kBytes, kBytes);
    std::memcpy(dst + (2 * i + 1) * kBytes, r + i * kBytes, kBytes);
  }
  return stereo;
}

#define VELMAROD_INSTANTIATE(T)                                        \
  template WavImage* ExtractChannel<T>(uint32_t, const WavImage*); \
  template WavImage* MakeStereoFromLeftAndRight<T>(const WavImage*, const WavImage*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
