#include "dsp/LevelPrimitives.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/AudioError.h"

namespace velmarod {

namespace {

// The plain sum or difference of 16-bit samples, in whole numbers.
// Normalised, summed, scaled back and rounded, s1 + s2 comes out as s1 + s2
// exactly while it lies within -32767 .. 32767 (the rounding errors of the
// divisions stay far below half a step; at exactly -32767 or 32767 the
// normalised sum never passes full scale, for any pair), and a sum beyond
// that is beyond full scale: a clip, stored as full scale. A difference is
// the sum with the second sample negated, and the normalised value of -s is
// exactly the negated value of s, -32768 included.
template <bool kSubtract>
void AddShortSamples(uint8_t* dst, const uint8_t* src, size_t count, uint64_t& clips) {
  size_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time. The saturating result is the clamped one
  // except that it stops at -32768 rather than -32767; a lane clips where it
  // differs from the wrapping result (the exact one left the 16-bit range)
  // or reaches -32768.
  const __m128i lowest = _mm_set1_epi16(INT16_MIN), floor = _mm_set1_epi16(-32767);
  for (; i + 8 <= count; i += 8) {
    __m128i* const at = reinterpret_cast<__m128i*>(dst + i * sizeof(int16_t));
    const __m128i a = _mm_loadu_si128(at);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * sizeof(int16_t)));
    const __m128i saturated = kSubtract ? _mm_subs_epi16(a, b) : _mm_adds_epi16(a, b);
    const __m128i wrapped = kSubtract ? _mm_sub_epi16(a, b) : _mm_add_epi16(a, b);
    _mm_storeu_si128(at, _mm_max_epi16(saturated, floor));
    const __m128i kept = _mm_andnot_si128(_mm_cmpeq_epi16(saturated, lowest), _mm_cmpeq_epi16(saturated, wrapped));
    const unsigned keptBytes = static_cast<unsigned>(_mm_movemask_epi8(kept));
    if (keptBytes != 0xFFFFu) clips += 8u - static_cast<unsigned>(__builtin_popcount(keptBytes)) / 2u;
  }
#endif
  for (; i < count; ++i) {
    const int32_t a = LoadSample<int16_t>(dst, i), b = LoadSample<int16_t>(src, i);
    const int32_t sum = kSubtract ? a - b : a + b;
    const int32_t stored = sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum);
    clips += static_cast<uint64_t>(sum != stored);
    PutSample<int16_t>(dst, i, static_cast<int16_t>(stored));
  }
}

}  // namespace

template <class T>
void AddSamples(uint8_t* dst, const uint8_t* src, size_t count, int average, int subtract) {
  uint64_t clips = 0;
  const SampleValues<T> value;
  if constexpr (std::is_same_v<T, int16_t>) {
    if (!average) {
      if (subtract) {
        AddShortSamples<true>(dst, src, count, clips);
      } else {
        AddShortSamples<false>(dst, src, count, clips);
      }
      if (clips) AddToCounter(Clips().add, static_cast<double>(clips));
      AddToCounter(Clips().produced, static_cast<double>(count));
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const double a = value(LoadSample<T>(dst, i));
    const double b = value(LoadSample<T>(src, i));
    double r = subtract ? a - b : a + b;
    if (average) r = r * 0.5;
    PutSample<T>(dst, i, DoubleToSampleCounted<T>(r, clips));
  }
  if (clips) AddToCounter(Clips().add, static_cast<double>(clips));
  AddToCounter(Clips().produced, static_cast<double>(count));
}

namespace {

// Polarity inversion of one sample, no clip counted.
template <class T>
inline T InvertSample(T s) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    const int v = 256 - static_cast<int>(s);  // a mirror about 128
    return static_cast<uint8_t>(v > 255 ? 255 : v);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return s == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-s);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return s == INT32_MIN ? INT32_MAX : -s;
  } else if constexpr (std::is_same_v<T, int24>) {
    const int32_t v = s.Value();
    return int24::FromValue(v == -8388608 ? 8388607 : -v);
  } else if constexpr (std::is_same_v<T, float>) {
    // Negated on the 32-bit grid; the product is formed in single precision.
    double p = static_cast<double>(s * 2147483647.0f);
    if (std::isnan(p)) p = 0.0;  // a NaN inverts to silence, as in the double form
    if (p > 2147483647.0) p = 2147483647.0;
    if (p < -2147483647.0) p = -2147483647.0;
    const int32_t v = static_cast<int32_t>(p);
    return static_cast<float>(static_cast<double>(-v) / 2147483647.0);
  } else {
    double p = s * 2147483647.0;
    if (p < 0.0) {
      p = std::trunc(p - 0.5);
    } else if (p > 0.0) {
      p = std::trunc(p + 0.5);
    } else {
      p = 0.0;
    }
    if (p > 2147483647.0) p = 2147483647.0;
    if (p < -2147483647.0) p = -2147483647.0;
    const int32_t v = static_cast<int32_t>(p);
    return static_cast<double>(-v) / 2147483647.0;
  }
}

// One sample scaled by num / den (without a division for den 1) and stored
// by the store rule, a clip counted.
template <class T>
inline T ScaledSample(const SampleValues<T>& value, T s, int num, int den, uint64_t& clips) {
  const double x = den != 1 ? value(s) * num / den : value(s) * num;
  return DoubleToSampleCounted<T>(x, clips);
}

#if defined(__SSE2__)
// Scales the first samples of a 16-bit image by num (and divides by den when
// kDivide), four samples at a time, each through the very steps of one by
// one: the normalised value from the same table, times num, divided by den,
// clamped to [-1, 1] with a clip noted, scaled back, half added away from
// zero, truncated. onClips(i, bits) hears of the samples from i on that
// clipped, one bit for each of the four. Returns how many samples it did (a
// multiple of four).
template <bool kDivide, class OnClips>
size_t VolumeShortBlocks(uint8_t* data, size_t count, int num, int den, OnClips&& onClips) {
  const SampleValues<int16_t> value;
  const __m128d factor = _mm_set1_pd(num), divisor = _mm_set1_pd(den);
  const __m128d one = _mm_set1_pd(1.0), minusOne = _mm_set1_pd(-1.0);
  // Two samples from index j scaled, not yet stored, and the lanes that
  // clipped as two bits.
  const auto scalePair = [&](size_t j, unsigned& clipBits) {
    __m128d x = _mm_mul_pd(_mm_set_pd(value(LoadSample<int16_t>(data, j + 1)), value(LoadSample<int16_t>(data, j))),
                           factor);
    if constexpr (kDivide) x = _mm_div_pd(x, divisor);
    clipBits = static_cast<unsigned>(_mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(x, one), _mm_cmplt_pd(x, minusOne))));
    return x;
  };
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    unsigned lowClips = 0, highClips = 0;
    const __m128d low = scalePair(i, lowClips);
    const __m128d high = scalePair(i + 2, highClips);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + i * sizeof(int16_t)), RoundToShortFour(low, high));
    if (lowClips | highClips) onClips(i, lowClips | (highClips << 2));
  }
  return i;
}
#endif

// Scales the first samples of a 16-bit image as one by one would (four at a
// time where the machine can); onClips as above. Returns how many it did.
template <class OnClips>
size_t VolumeShortFast(uint8_t* data, size_t count, int num, int den, OnClips&& onClips) {
#if defined(__SSE2__)
  // Not for den 0, whose 0 / 0 makes a NaN the clamp would keep.
  if (den == 1) return VolumeShortBlocks<false>(data, count, num, den, onClips);
  if (den != 0) return VolumeShortBlocks<true>(data, count, num, den, onClips);
#endif
  return 0;
}

// The smallest and the largest of count (at least one) 16-bit samples.
void ShortSampleRange(const uint8_t* data, size_t count, int32_t& lowest, int32_t& highest) {
  size_t i = 0;
  lowest = INT16_MAX;
  highest = INT16_MIN;
#if defined(__SSE2__)
  if (count >= 8) {
    __m128i low = _mm_set1_epi16(INT16_MAX), high = _mm_set1_epi16(INT16_MIN);
    for (; i + 8 <= count; i += 8) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i * sizeof(int16_t)));
      low = _mm_min_epi16(low, s);
      high = _mm_max_epi16(high, s);
    }
    int16_t lows[8], highs[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
    for (int k = 0; k < 8; ++k) {
      lowest = std::min<int32_t>(lowest, lows[k]);
      highest = std::max<int32_t>(highest, highs[k]);
    }
  }
#endif
  for (; i < count; ++i) {
    const int32_t s = LoadSample<int16_t>(data, i);
    lowest = std::min(lowest, s);
    highest = std::max(highest, s);
  }
}

// The most values a table below covers: 96 KiB of results and clip marks.
constexpr size_t kMostTableValues = 32768;

// Scales count 16-bit samples in place through a table holding, for every
// value from the smallest sample to the largest, its scaled value and
// whether it clipped, each worked out once exactly as one sample is. That
// pays when the image holds many more samples than the range has values, as
// a band of audio does. Returns false, having done nothing, when it would not
// pay or its memory cannot be had.
bool VolumeShortByTable(uint8_t* data, size_t count, int num, int den, uint64_t& clips) {
  if (count == 0) return false;
  int32_t lowest = 0, highest = 0;
  ShortSampleRange(data, count, lowest, highest);
  const size_t range = static_cast<size_t>(highest - lowest) + 1;
  if (range > count / 4 || range > kMostTableValues) return false;
  std::unique_ptr<int16_t[]> results(new (std::nothrow) int16_t[range]);
  std::unique_ptr<uint8_t[]> clipped(new (std::nothrow) uint8_t[range]());
  if (results == nullptr || clipped == nullptr) return false;
  for (size_t k = 0; k < range; ++k) results[k] = static_cast<int16_t>(lowest + static_cast<int32_t>(k));
  uint8_t* table = reinterpret_cast<uint8_t*>(results.get());
  const size_t done = VolumeShortFast(table, range, num, den, [&clipped](size_t k, unsigned bits) {
    for (unsigned lane = 0; lane < 4; ++lane) clipped[k + lane] = static_cast<uint8_t>((bits >> lane) & 1u);
  });
  const SampleValues<int16_t> value;
  for (size_t k = done; k < range; ++k) {
    uint64_t clip = 0;
    results[k] = ScaledSample<int16_t>(value, results[k], num, den, clip);
    clipped[k] = static_cast<uint8_t>(clip);
  }
  const int16_t* const result = results.get();
  const uint8_t* const clip = clipped.get();
  uint64_t clippedSamples = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(LoadSample<int16_t>(data, i) - lowest);
    PutSample<int16_t>(data, i, result[k]);
    clippedSamples += clip[k];
  }
  clips += clippedSamples;
  return true;
}

}  // namespace

template <class T>
void VolumeSamples(uint8_t* data, size_t count, int num, int den) {
  if (den == 1 && num == -1) {
    for (size_t i = 0; i < count; ++i) PutSample<T>(data, i, InvertSample(LoadSample<T>(data, i)));
    return;
  }
  uint64_t clips = 0;
  const SampleValues<T> value;
  size_t first = 0;
  if constexpr (std::is_same_v<T, int16_t>) {
    if (VolumeShortByTable(data, count, num, den, clips)) {
      first = count;
    } else {
      first = VolumeShortFast(data, count, num, den, [&clips](size_t, unsigned bits) {
        clips += static_cast<unsigned>(__builtin_popcount(bits));
      });
    }
  }
  for (size_t i = first; i < count; ++i) PutSample<T>(data, i, ScaledSample<T>(value, LoadSample<T>(data, i), num, den, clips));
  if (clips) AddToCounter(Clips().volume, static_cast<double>(clips));
  AddToCounter(Clips().produced, static_cast<double>(count));
}

#define VELMAROD_INSTANTIATE(T)                                                         \
  template void AddSamples<T>(uint8_t*, const uint8_t*, size_t, int, int);             \
  template void VolumeSamples<T>(uint8_t*, size_t, int, int);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

WavImage* Add(WavImage* pSrc1, const WavImage* pSrc2, int average, int subtract) {
  if (!pSrc1) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc1", "Add()");
    return nullptr;
  }
  if (!pSrc2) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc2", "Add()");
    return nullptr;
  }
  if (WavChannels(pSrc1) != 1 || WavChannels(pSrc2) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "Add()");
    return nullptr;
  }
  if (WavSampleRate(pSrc1) != WavSampleRate(pSrc2) || WavDataBytes(pSrc1) != WavDataBytes(pSrc2)) {
    AppendAudioErrString(kAudioErrorIncompatibleSources, "Add()");
    return nullptr;
  }
  const size_t count = WavSampleCount(pSrc1);
  DispatchSampleType(WavSampleType(pSrc1), [&](auto tag) {
    using T = typename decltype(tag)::type;
    AddSamples<T>(WavData(pSrc1), WavData(pSrc2), count, average, subtract);
  });
  return pSrc1;
}

int Volume(WavImage* pHdr, int num, int den) {
  if (!pHdr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pHdr", "Volume()");
    return GetAudioErrorCode();
  }
  const size_t count = WavSampleCount(pHdr);
  DispatchSampleType(WavSampleType(pHdr), [&](auto tag) {
    using T = typename decltype(tag)::type;
    VolumeSamples<T>(WavData(pHdr), count, num, den);
  });
  return GetAudioErrorCode();
}

double InterpolateLinear(double x, double x0, double x1, double y0, double y1) {
  if (x0 < x1) {
    if (x < x0) return y0;
    if (x > x1) return y1;
  } else if (x0 > x1) {
    if (x > x0) return y0;
    if (x < x1) return y1;
  } else {
    return (y0 + y1) * 0.5;
  }
  return ((x1 - x) * y0 + (x - x0) * y1) / (x1 - x0);
}

double GetFullScaleValue(SampleFormatCode code) {
  switch (code) {
    case 1:
    case 7: return 127.0;
    case 3:
    case 9: return 8388607.0;
    case 4:
    case 10: return 2147483647.0;
    case 5:
    case 6:
    case 11:
    case 12: return 1.0;
    default: return 32767.0;
  }
}

}  // namespace velmarod
