#pragma once
// The block writer the FFT band filters share: one block's output goes into a
// band image with its first `fade` values cross-faded linearly from what the
// image already holds there (the previous block's tail, as stored).
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/WavImage.h"

namespace velmarod {

// Stores y[from..end-1] through the store rule as samples from..end-1 at `at`.
template <class T>
inline void StoreBlock(uint8_t* at, const double* y, int32_t from, int32_t end) {
  int32_t i = from;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, int16_t>) {
    // Four samples at a time, each through the same steps as DoubleToSample:
    // clamped to [-1, 1], scaled, half added away from zero, truncated; a NaN
    // stores 0.
    const __m128d one = _mm_set1_pd(1.0), minusOne = _mm_set1_pd(-1.0), scale = _mm_set1_pd(32767.0);
    const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
    const auto round = [&](__m128d x) {
      const __m128d above = _mm_cmpgt_pd(x, one);
      x = _mm_or_pd(_mm_and_pd(above, one), _mm_andnot_pd(above, x));
      const __m128d below = _mm_cmplt_pd(x, minusOne);
      x = _mm_or_pd(_mm_and_pd(below, minusOne), _mm_andnot_pd(below, x));
      const __m128d v = _mm_mul_pd(x, scale);
      const __m128d r = _mm_add_pd(v, _mm_or_pd(_mm_and_pd(v, sign), half));
      return _mm_cvttpd_epi32(_mm_and_pd(r, _mm_cmpord_pd(v, v)));
    };
    for (; i + 4 <= end; i += 4) {
      const __m128i lo = round(_mm_loadu_pd(y + i));
      const __m128i hi = round(_mm_loadu_pd(y + i + 2));
      const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + static_cast<size_t>(i) * sizeof(int16_t)), packed);
    }
  }
#endif
  for (; i < end; ++i) PutSample<T>(at, static_cast<size_t>(i), DoubleToSample<T>(y[i]));
}

// Writes y[0..n-1] at sample k of dst (count samples in all; values past the
// end are dropped): for i < fade, (i y[i] + (fade - i) old) / fade, old being
// the stored sample read back; from fade on, y[i]. Every value goes through
// the store rule.
template <class T>
inline void WriteFadedBlock(uint8_t* dst, int64_t k, const double* y, int32_t n, int32_t fade, int64_t count) {
  if (k >= count) return;
  const int64_t room = count - k;
  const int32_t end = room < n ? static_cast<int32_t>(room) : n;
  const int32_t faded = fade < end ? fade : end;
  const double div = static_cast<double>(fade);
  uint8_t* at = dst + static_cast<size_t>(k) * sizeof(T);
  const SampleValues<T> value;
  for (int32_t i = 0; i < faded; ++i) {
    const double old = value(LoadSample<T>(at, static_cast<size_t>(i)));
    const double v = (static_cast<double>(i) * y[i] + static_cast<double>(fade - i) * old) / div;
    PutSample<T>(at, static_cast<size_t>(i), DoubleToSample<T>(v));
  }
  StoreBlock<T>(at, y, faded, end);
}

}  // namespace velmarod
