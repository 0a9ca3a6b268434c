#include "dsp/LevelPrimitives.h"

#include <cmath>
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
      if (clips) AddToCounter(ClipsAdd, static_cast<double>(clips));
      AddToCounter(SamplesProduced, static_cast<double>(count));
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
  if (clips) AddToCounter(ClipsAdd, static_cast<double>(clips));
  AddToCounter(SamplesProduced, static_cast<double>(count));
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

#if defined(__SSE2__)
// Scales the first samples of a 16-bit image by num (and divides by den when
// kDivide), four samples at a time, each through the very steps of one by
// one: the normalised value from the same table, times num, divided by den,
// clamped to [-1, 1] with a clip counted, scaled back, half added away from
// zero, truncated. Returns how many samples it did (a multiple of four).
template <bool kDivide>
size_t VolumeShortBlocks(uint8_t* data, size_t count, int num, int den, uint64_t& clips) {
  const SampleValues<int16_t> value;
  const __m128d factor = _mm_set1_pd(num), divisor = _mm_set1_pd(den);
  const __m128d one = _mm_set1_pd(1.0), minusOne = _mm_set1_pd(-1.0), scale = _mm_set1_pd(32767.0);
  const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
  // Two samples from index j: their rounded values in the low two lanes, and
  // the lanes that clipped as two bits.
  const auto scalePair = [&](size_t j, unsigned& clipBits) {
    __m128d x = _mm_mul_pd(_mm_set_pd(value(LoadSample<int16_t>(data, j + 1)), value(LoadSample<int16_t>(data, j))),
                           factor);
    if constexpr (kDivide) x = _mm_div_pd(x, divisor);
    clipBits = static_cast<unsigned>(_mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(x, one), _mm_cmplt_pd(x, minusOne))));
    x = _mm_min_pd(_mm_max_pd(x, minusOne), one);
    const __m128d v = _mm_mul_pd(x, scale);
    return _mm_cvttpd_epi32(_mm_add_pd(v, _mm_or_pd(_mm_and_pd(v, sign), half)));
  };
  size_t i = 0;
  uint64_t clipped = 0;
  for (; i + 4 <= count; i += 4) {
    unsigned lowClips = 0, highClips = 0;
    const __m128i low = scalePair(i, lowClips);
    const __m128i high = scalePair(i + 2, highClips);
    const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi64(low, high), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(data + i * sizeof(int16_t)), packed);
    if (lowClips | highClips) clipped += static_cast<unsigned>(__builtin_popcount(lowClips | (highClips << 2)));
  }
  clips += clipped;
  return i;
}
#endif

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
#if defined(__SSE2__)
  // Not for den 0, whose 0 / 0 makes a NaN the clamp below would keep.
  if constexpr (std::is_same_v<T, int16_t>) {
    if (den == 1) {
      first = VolumeShortBlocks<false>(data, count, num, den, clips);
    } else if (den != 0) {
      first = VolumeShortBlocks<true>(data, count, num, den, clips);
    }
  }
#endif
  if (den != 1) {
    for (size_t i = first; i < count; ++i) {
      const double x = value(LoadSample<T>(data, i)) * num / den;
      PutSample<T>(data, i, DoubleToSampleCounted<T>(x, clips));
    }
  } else {
    for (size_t i = first; i < count; ++i) {
      const double x = value(LoadSample<T>(data, i)) * num;
      PutSample<T>(data, i, DoubleToSampleCounted<T>(x, clips));
    }
  }
  if (clips) AddToCounter(ClipsVolume, static_cast<double>(clips));
  AddToCounter(SamplesProduced, static_cast<double>(count));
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
