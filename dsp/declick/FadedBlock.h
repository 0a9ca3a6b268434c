#pragma once
// The block writer the FFT band filters share: one block's output goes into a
// band image with its first `fade` values cross-faded linearly from what the
// image already holds there (the previous block's tail, as stored).
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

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
  for (int32_t i = faded; i < end; ++i) PutSample<T>(at, static_cast<size_t>(i), DoubleToSample<T>(y[i]));
}

}  // namespace velmarod
