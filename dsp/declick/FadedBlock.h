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
    for (; i + 8 <= end; i += 8) {
      const __m128i lo =
          _mm_unpacklo_epi64(RoundToShortPair(_mm_loadu_pd(y + i)), RoundToShortPair(_mm_loadu_pd(y + i + 2)));
      const __m128i hi =
          _mm_unpacklo_epi64(RoundToShortPair(_mm_loadu_pd(y + i + 4)), RoundToShortPair(_mm_loadu_pd(y + i + 6)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + static_cast<size_t>(i) * sizeof(int16_t)),
                       ShortsWithoutNaN(_mm_packs_epi32(lo, hi)));
    }
    for (; i + 4 <= end; i += 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + static_cast<size_t>(i) * sizeof(int16_t)),
                       RoundToShortFour(_mm_loadu_pd(y + i), _mm_loadu_pd(y + i + 2)));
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
  // Dividing by a power of two and multiplying by its reciprocal, which is
  // exact, round the same real number: the same result, without a division.
  const bool powerOfTwo = fade > 0 && (fade & (fade - 1)) == 0;
  const double reciprocal = 1.0 / div;
  uint8_t* at = dst + static_cast<size_t>(k) * sizeof(T);
  const SampleValues<T> value;
  int32_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, int16_t>) {
    // Four samples at a time, each lane through the same products, sum and
    // division as one by one; the positions are whole numbers, exact in
    // double.
    const __m128d divisor = _mm_set1_pd(div), inverse = _mm_set1_pd(reciprocal), four = _mm_set1_pd(4.0);
    __m128d pos = _mm_set_pd(1.0, 0.0), rest = _mm_set_pd(div - 1.0, div);
    const __m128d two = _mm_set1_pd(2.0);
    auto faded2 = [&](const double* yi, __m128d p, __m128d r, int32_t j) {
      const __m128d old = _mm_set_pd(value(LoadSample<int16_t>(at, static_cast<size_t>(j) + 1)),
                                     value(LoadSample<int16_t>(at, static_cast<size_t>(j))));
      const __m128d sum = _mm_add_pd(_mm_mul_pd(p, _mm_loadu_pd(yi)), _mm_mul_pd(r, old));
      return powerOfTwo ? _mm_mul_pd(sum, inverse) : _mm_div_pd(sum, divisor);
    };
    for (; i + 4 <= faded; i += 4) {
      const __m128d a = faded2(y + i, pos, rest, i);
      const __m128d b = faded2(y + i + 2, _mm_add_pd(pos, two), _mm_sub_pd(rest, two), i + 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + static_cast<size_t>(i) * sizeof(int16_t)),
                       RoundToShortFour(a, b));
      pos = _mm_add_pd(pos, four);
      rest = _mm_sub_pd(rest, four);
    }
  }
#endif
  for (; i < faded; ++i) {
    const double old = value(LoadSample<T>(at, static_cast<size_t>(i)));
    const double sum = static_cast<double>(i) * y[i] + static_cast<double>(fade - i) * old;
    const double v = powerOfTwo ? sum * reciprocal : sum / div;
    PutSample<T>(at, static_cast<size_t>(i), DoubleToSample<T>(v));
  }
  StoreBlock<T>(at, y, faded, end);
}

}  // namespace velmarod
