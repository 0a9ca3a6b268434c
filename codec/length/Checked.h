#pragma once
// Arithmetic on the counts, sizes and times a file states. A file may state
// anything: a sum or product past 64 bits stays at the largest value, which
// the checks after it take for what it is (a count no file holds), instead
// of wrapping round to a small one that looks whole.
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmarod::length {

inline constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

inline uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

// A count worked out in floating point: 0 for none (or no number at all),
// kSaturated for one beyond 64 bits, else the whole part.
inline uint64_t CountOf(long double value) {
  if (!(value >= 1)) return 0;
  if (!(value < 18446744073709551616.0L)) return kSaturated;
  return static_cast<uint64_t>(value);
}

}  // namespace velmarod::length
