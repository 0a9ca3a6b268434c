#pragma once
// The range of gains Normalize Volume and Normalize Frequency apply. Their
// settings take any whole number of dB, and a level such as 6200 dB is a
// factor of 10^310, beyond what a double holds: multiplied into the samples
// it becomes infinity, infinity times the limiter's 1 / peak of 0 becomes
// "not a number", and that is stored as silence. A gain beyond the range
// saturates to its end instead, and the clip counting and limiting then treat
// the loud result as they treat any other.
//
// The end, 5000 dB (a factor of 10^250), holds for both operations on every
// recording: a sample in the normalised scale lies below 10^39 (a 32-bit
// float's largest value is 3.4e38; a double could hold more, but no
// recording comes near); the frequency curve adds at most 16 dB (below
// 10^0.8); a 2048-point transform and its inverse grow a value at most
// 2048 x 2048 times (below 10^6.7). The product, below 10^297, stays well
// within a double (up to 1.8e308), and the reciprocal of a peak that large is
// still a normal number, so dividing a block by it loses no precision.
// Attenuation is bounded the same way, so that no gain becomes exactly 0.
#include <cmath>

namespace velmarod {

inline constexpr double kLargestGainDb = 5000.0;
inline constexpr double kLargestGainFactor = 1e250;   // 10^(kLargestGainDb / 20)
inline constexpr double kSmallestGainFactor = 1e-250;  // its reciprocal

// A gain in dB within [-kLargestGainDb, kLargestGainDb].
inline double SaturateGainDb(double dB) {
  if (dB > kLargestGainDb) return kLargestGainDb;
  if (dB < -kLargestGainDb) return -kLargestGainDb;
  return dB;
}

// A linear gain factor within [kSmallestGainFactor, kLargestGainFactor]
// (infinity and 0 included). One that is not a number, as an infinite level
// over an infinite measure gives, leaves the samples as they are: 1.
inline double SaturateGainFactor(double g) {
  if (std::isnan(g)) return 1.0;
  if (g > kLargestGainFactor) return kLargestGainFactor;
  if (g < kSmallestGainFactor) return kSmallestGainFactor;
  return g;
}

}  // namespace velmarod
