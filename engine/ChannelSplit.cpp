/*
 * Splits a stereo image into two mono images and joins two mono images back into interleaved
 * stereo, either as a new work block or over a caller's buffer. ExtractChannel copies every other
 * sample. Both joins check the pair with JoinableChannels, take their length from the shorter
 * image through JoinedFrames, and write the frames with Interleave. With SSE2 and 16-bit samples,
 * the split and Interleave move eight frames per step, and a byte-copy loop finishes whatever is
 * left. Failures record an audio error string and return null or false.
 */
#include "engine/ChannelSplit.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The block holds the header followed by half of the stereo data bytes.
  auto* mono = static_cast<WavImage*>(TakeWorkBlock(size));
  if (mono == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(size),
                         channel == 1 ? "extracting right channel" : "extracting left channel");
    return nullptr;
  }
  // The whole header is copied, and then only the channel count, byte rate and data size change;
  // nBlockAlign keeps its stereo value.
  mono->header = stereo->header;
  mono->header.format.nChannels = 1;
  mono->header.format.nAvgBytesPerSec = stereo->header.format.nAvgBytesPerSec >> 1;
  mono->header.dataBytes = half;

  // Worked example: 10 stereo data bytes of 16-bit samples give half = 5 and count = 2, so the
  // memset below zeroes the one byte that is left over.
  const size_t count = half / kBytes;
  // The sample of this channel in frame i lies at src + 2 * i * kBytes; only the byte-copy loop
  // reads through src.
  const uint8_t* src = WavData(stereo) + channel * kBytes;
  uint8_t* dst = WavData(mono);
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, int16_t>) {
    // Eight frames at a time: a frame read as a 32-bit lane holds the left
    // sample in its low half and the right one in its high half; the half
    // wanted, sign-extended to the whole lane, packs back to 16 bits as it was.
    const uint8_t* frames = WavData(stereo);
    // Each step reads 32 bytes (eight stereo frames) and writes 16 bytes; i is left at the first
    // frame not yet copied.
    for (; i + 8 <= count; i += 8) {
      __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i));
      __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i + 16));
      // For the left channel, its sample is first shifted into the high half, so that the same
      // arithmetic shift right sign-extends whichever sample is wanted.
      if (channel == 0) {
        low = _mm_slli_epi32(low, 16);
        high = _mm_slli_epi32(high, 16);
      }
      const __m128i samples = _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), samples);
    }
  }
#endif
  // This loop copies every frame for other sample types, and the remaining fewer than eight frames
  // for int16_t.
  for (; i < count; ++i) {
    std::memcpy(dst + i * kBytes, src + 2 * i * kBytes, kBytes);
  }
  // A partial sample at the end (never written by this program) is zeroed
  // rather than left unset.
  std::memset(dst + count * kBytes, 0, half - count * kBytes);
  return mono;
}

namespace {

// Whether two images can be joined into stereo; records the reason when not.
bool JoinableChannels(const WavImage* left, const WavImage* right) {
  // The checks run in a fixed order, and only the first failure is recorded; images of different
  // lengths still pass.
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrcL", "MakeStereoFromLeftAndRight()");
    return false;
  }
  if (left->header.format.nChannels != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "MakeStereoFromLeftAndRight()");
    return false;
  }
  if (right == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrcR", "MakeStereoFromLeftAndRight()");
    return false;
  }
  if (right->header.format.nChannels != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "MakeStereoFromLeftAndRight()");
    return false;
  }
  if (left->header.format.nSamplesPerSec != right->header.format.nSamplesPerSec) {
    AppendAudioErrString(kAudioErrorIncompatibleSources, "MakeStereoFromLeftAndRight()");
    return false;
  }
  return true;
}

// Frames two mono images join into: as many as the shorter holds.
template <class T>
size_t JoinedFrames(const WavImage* left, const WavImage* right) {
  // Trailing bytes that do not make a whole sample are not counted.
  const size_t leftCount = left->header.dataBytes / sizeof(T);
  const size_t rightCount = right->header.dataBytes / sizeof(T);
  return leftCount < rightCount ? leftCount : rightCount;
}

// Writes frames 0..count-1 of the interleaved pair into dst.
template <class T>
void Interleave(const WavImage* left, const WavImage* right, size_t count, uint8_t* dst) {
  constexpr size_t kBytes = sizeof(T);
  const uint8_t* l = WavData(left);
  const uint8_t* r = WavData(right);
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, int16_t>) {
    // Eight frames at a time, the two channels' samples taken in turns.
    for (; i + 8 <= count; i += 8) {
      // unpacklo pairs the first four samples of each image into frames i to i+3; unpackhi pairs
      // the rest into frames i+4 to i+7.
      const __m128i ls = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 2 * i));
      const __m128i rs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 2 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi16(ls, rs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi16(ls, rs));
    }
  }
#endif
  for (; i < count; ++i) {
    std::memcpy(dst + 2 * i * kBytes, l + i * kBytes, kBytes);
    std::memcpy(dst + (2 * i + 1) * kBytes, r + i * kBytes, kBytes);
  }
}

}  // namespace

template <class T>
WavImage* MakeStereoFromLeftAndRight(const WavImage* left, const WavImage* right) {
  if (!JoinableChannels(left, right)) return nullptr;
  const size_t count = JoinedFrames<T>(left, right);
  // Only whole joined frames are sized here: for example, 1000 left samples and 998 right samples
  // at 16 bits give 998 frames, or 3992 bytes.
  const size_t dataBytes = count * 2 * sizeof(T);
  const size_t size = dataBytes + kWavHeaderBytes;
  auto* stereo = static_cast<WavImage*>(TakeWorkBlock(size));
  if (stereo == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(size), "joining channels");
    return nullptr;
  }
  stereo->header = left->header;
  stereo->header.format.nChannels = 2;
  // The byte rate is doubled from the left image's rate, since the header is taken from the left
  // image.
  stereo->header.format.nAvgBytesPerSec = left->header.format.nAvgBytesPerSec * 2;
  stereo->header.dataBytes = static_cast<uint32_t>(dataBytes);
  Interleave<T>(left, right, count, WavData(stereo));
  return stereo;
}

template <class T>
bool JoinChannelsInto(const WavImage* left, const WavImage* right, uint8_t* dst, size_t dstBytes, size_t* written) {
  if (!JoinableChannels(left, right)) return false;
  constexpr size_t kFrameBytes = 2 * sizeof(T);
  const size_t count = JoinedFrames<T>(left, right);
  // Worked example: with dstBytes 10, 4-byte frames and count 5, whole = 2 and rest = 2, so only
  // the left sample of frame 2 fits.
  const size_t whole = count < dstBytes / kFrameBytes ? count : dstBytes / kFrameBytes;
  Interleave<T>(left, right, whole, dst);
  const size_t rest = dstBytes - whole * kFrameBytes;
  // When the joined data is longer than dst, the partial frame's bytes are counted as well, so
  // written equals dstBytes; otherwise only the whole frames are counted.
  if (written != nullptr) *written = whole < count ? dstBytes : whole * kFrameBytes;
  // When every frame fits, the bytes of dst after them are left as they were.
  if (whole < count && rest > 0) {
    // The bytes that fit of the next joined frame.
    uint8_t frame[kFrameBytes];
    std::memcpy(frame, WavData(left) + whole * sizeof(T), sizeof(T));
    std::memcpy(frame + sizeof(T), WavData(right) + whole * sizeof(T), sizeof(T));
    std::memcpy(dst + whole * kFrameBytes, frame, rest);
  }
  return true;
}

#define VELMAROD_INSTANTIATE(T)                                        \
  template WavImage* ExtractChannel<T>(uint32_t, const WavImage*); \
  template WavImage* MakeStereoFromLeftAndRight<T>(const WavImage*, const WavImage*); \
  template bool JoinChannelsInto<T>(const WavImage*, const WavImage*, uint8_t*, size_t, size_t*);
// One instance of each of the three functions for every sample type in the macro's list.
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
