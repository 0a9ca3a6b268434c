/*
 * Measures and removes a constant offset (DC level) in the temporary WAV. CheckDCLevel reads the
 * header and at most ten seconds of frames from the start of the file. ComputeDCLevel averages
 * each channel after skipping the first half second and packs the two means as signed 16-bit
 * halves of one word, left in the low half. If either half passes kDcLevelThreshold,
 * DcCorrectionWord negates both halves and a chunk pass runs ApplyDCLevel on every channel image,
 * which adds the correction and clips at full scale.
 */
#include "engine/DcLevelStep.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"
#include "dsp/ClipCounters.h"
#include "engine/ChunkPass.h"
#include "engine/EngineSamples.h"
#include "engine/FileAccess.h"
#include "engine/StepCallbacks.h"

namespace velmarod {
namespace {

// Fixed numbers that tell the DC step's file failures apart in the log.
constexpr int kLineHeaderRead = 1271;
constexpr int kLineMeasureRead = 1279;

// A mean in full-scale units as 16-bit units, rounded half away from zero.
int16_t ToSixteenBitUnits(double mean) {
  // Scales to 16-bit units and rounds half away from zero before the cast truncates: 0.00002 *
  // 32767 = 0.655, which becomes 1.155 and then 1; -0.655 becomes -1.
  double v = mean * 32767.0;
  if (v < 0.0) {
    v -= 0.5;
  } else if (v > 0.0) {
    v += 0.5;
  }
  // The clamp keeps the cast in range for means beyond full scale.
  if (v < -32768.0) v = -32768.0;
  if (v > 32767.0) v = 32767.0;
  return static_cast<int16_t>(v);
}

}  // namespace

// Each half is negated on its own, so the correction word keeps the layout of the DC word: a left
// level of 5 (0x0005) becomes -5 (0xFFFB) in the low half.
uint32_t DcCorrectionWord(uint32_t dcWord) {
  auto negate = [](uint16_t half) -> uint16_t {
    const int32_t v = static_cast<int16_t>(half);
    // -32768 has no 16-bit negation; the largest correction is used instead.
    const int32_t neg = v == -32768 ? 32767 : -v;
    return static_cast<uint16_t>(static_cast<int16_t>(neg));
  };
  return (static_cast<uint32_t>(negate(static_cast<uint16_t>(dcWord >> 16))) << 16) |
         negate(static_cast<uint16_t>(dcWord & 0xFFFFu));
}

template <class T>
uint32_t ComputeDCLevel(const WavImage* image) {
  // A null or empty image reads as no DC level, giving the word 0.
  if (image == nullptr) return 0;
  const bool stereo = image->header.format.nChannels == 2;
  const size_t channels = stereo ? 2 : 1;
  const size_t frames = image->header.dataBytes / (sizeof(T) * channels);
  if (frames == 0) return 0;
  // The first half second of frames is skipped. If the image holds no more than that, count stays
  // 0 and both means stay 0.
  const size_t start = image->header.format.nSamplesPerSec / 2;
  double sumLeft = 0.0;
  double sumRight = 0.0;
  double count = 0.0;
  const uint8_t* data = WavData(image);
  for (size_t f = start; f < frames; ++f) {
    sumLeft += SampleToDouble(LoadSample<T>(data, f * channels));
    if (stereo) sumRight += SampleToDouble(LoadSample<T>(data, f * channels + 1));
    count += 1.0;
  }
  double meanLeft = 0.0;
  double meanRight = 0.0;
  if (count != 0.0) {
    meanLeft = sumLeft / count;
    meanRight = sumRight / count;
  }
  const uint16_t left = static_cast<uint16_t>(ToSixteenBitUnits(meanLeft));
  // A mono file leaves the high half 0.
  const uint16_t right = stereo ? static_cast<uint16_t>(ToSixteenBitUnits(meanRight)) : 0;
  return (static_cast<uint32_t>(right) << 16) | left;
}

template <class T>
WavImage* ApplyDCLevel(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  (void)overlap;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "ApplyDCLevel()");
    return nullptr;
  }
  // The kernel works on a copy and leaves the input image as it is.
  WavePtr result(CopyWave(image, 0));
  if (result == nullptr) return nullptr;
  const uint32_t word = UserWordFrom(user);
  // Channel 0 takes the low half and any other channel the high half. The half is read as signed
  // and divided by 32767, so a correction of -5 adds about -0.000153 to each sample.
  const uint16_t half = channel != 0 ? static_cast<uint16_t>(word >> 16) : static_cast<uint16_t>(word & 0xFFFFu);
  const double offset = static_cast<double>(static_cast<int16_t>(half)) / 32767.0;

  const size_t count = image->header.dataBytes / sizeof(T);
  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(result.get());
  uint64_t clips = 0;
  for (size_t i = 0; i < count; ++i) {
    double v = SampleToDouble(LoadSample<T>(src, i)) + offset;
    // A sample pushed past ±1.0 is held at full scale and counted as a clip.
    if (v > 1.0) {
      v = 1.0;
      ++clips;
    } else if (v < -1.0) {
      v = -1.0;
      ++clips;
    }
    PutSample<T>(dst, i, EngineStoreSample<T>(v));
  }
  // Bytes of a partial sample at the end stay as they were.
  const size_t tail = image->header.dataBytes - count * sizeof(T);
  // A data size that is not a multiple of sizeof(T), for example 7 bytes of 16-bit samples, leaves
  // its last byte copied unchanged.
  if (tail != 0) std::memcpy(dst + count * sizeof(T), src + count * sizeof(T), tail);
  if (clips != 0) AddToCounter(Clips().add, static_cast<double>(clips));
  // Every whole sample counts as produced, whether or not it clipped.
  AddToCounter(Clips().produced, static_cast<double>(count));
  return result.release();  // the chunk engine owns the result from here
}

template <class T>
void CheckDCLevel(FILE* tmp, const std::string& fileName) {
  ProgressControl(Translate("Checking DC level"), "");
  PumpMessages();

  const int fd = FlushedDescriptor(tmp);
  WavImageHeader header;
  if (fd < 0 || !ReadFullyAt(fd, &header, sizeof(header), 0)) {
    // A negative descriptor is reported with the reason for EBADF.
    const int e = fd < 0 ? EBADF : errno;
    errno = e;
    AppendAudioErrString(kAudioErrorReadFile, fileName, GetErrnoReasonWithLine(kLineHeaderRead));
    return;
  }
  const uint32_t blockAlign = header.format.nBlockAlign;
  // A zero block align would divide by zero below, so it stops the step as a wrong parameter.
  if (blockAlign == 0) {
    AppendAudioErrString(kAudioErrorWrongParameter, "CheckDCLevel()");
    return;
  }
  const uint64_t frames = header.dataBytes / blockAlign;
  // At most ten seconds are measured: at 44100 Hz the limit is 441000 frames, so a 60-second file
  // reads 441000 * blockAlign data bytes.
  const uint64_t limit = 10ULL * header.format.nSamplesPerSec;
  const uint64_t n = frames < limit ? frames : limit;
  const size_t measureBytes = static_cast<size_t>(n * blockAlign);

  const WavePtr image(static_cast<WavImage*>(TakeWorkBlock(kWavHeaderBytes + measureBytes)));
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(kWavHeaderBytes + measureBytes),
                         "checking DC level");
    return;
  }
  // The header and the measured data are read in one call from offset 0.
  if (!ReadFullyAt(fd, image.get(), kWavHeaderBytes + measureBytes, 0)) {
    AppendAudioErrString(kAudioErrorReadFile, fileName, GetErrnoReasonWithLine(kLineMeasureRead));
    return;
  }
  // Setting dataBytes to the measured size makes ComputeDCLevel see only the frames read, not the
  // whole file's data.
  image->header.dataBytes = static_cast<uint32_t>(measureBytes);

  const uint32_t dc = ComputeDCLevel<T>(image.get());
  const int32_t left = static_cast<int16_t>(dc & 0xFFFFu);
  const int32_t right = static_cast<int16_t>(dc >> 16);
  // Either channel past the threshold in either direction triggers the correction, and the
  // correction is then applied to both channels.
  if (left > kDcLevelThreshold || left < -kDcLevelThreshold || right > kDcLevelThreshold ||
      right < -kDcLevelThreshold) {
    // The correction word travels in the user pointer. Overlap 2048 is passed even though
    // ApplyDCLevel ignores it.
    const PassDescription pass{.statusText = Translate("Removing DC Level"),
                               .callbacks = {.perChannel = &ApplyDCLevel<T>},
                               .overlap = 2048,
                               .user = UserWordAsUser(DcCorrectionWord(dc))};
    ProcessFileByChunks<T>(tmp, fileName, pass);
  } else {
    ProgressControl(Translate("No DC level"), "");
  }
}

// Instantiates the DC functions for each listed sample type.
#define VELMAROD_INSTANTIATE(T)                                        \
  template void CheckDCLevel<T>(FILE*, const std::string&);           \
  template uint32_t ComputeDCLevel<T>(const WavImage*);               \
  template WavImage* ApplyDCLevel<T>(WavImage*, int32_t, int32_t, void*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
