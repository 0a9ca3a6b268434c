#pragma once
// The rounding rules of the conversion's integer stores. The sample types
// themselves, their sizes and kinds, are dsp/SampleTypes.h's.
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmarod::waveconv_detail {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "sample conversion relies on IEEE floating point");

// Truncation toward zero of a value already known to lie within [lo, hi];
// NaN, which has no integer value, becomes 0.
inline int64_t ClampTruncate(double x, double lo, double hi) {
  if (std::isnan(x)) return 0;
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return static_cast<int64_t>(x);
}

// Double to integer with half a step away from zero, then clamped and
// truncated: the rounding every integer store of the conversion uses.
inline int64_t RoundClamp(double t, double lo, double hi) {
  if (std::isnan(t)) return 0;
  if (t < 0) t = t - 0.5;
  if (t > 0) t = t + 0.5;
  return ClampTruncate(t, lo, hi);
}

}  // namespace velmarod::waveconv_detail
