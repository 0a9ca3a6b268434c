#pragma once
// The one complex FFT every spectral operation goes through, and the
// processor throttle of "CPU Sleep" that each FFT call gives a chance to
// pause.
#include <cstdint>

namespace velmarod {

// Radix-2 transform of n points (n a power of two). inverse 0: forward,
// X[k] = sum_j x[j] e^(-2 pi i j k / n), unnormalised; non-zero: inverse with
// e^(+2 pi i j k / n), divided by n. imIn may be null (all zero). The output
// arrays must be distinct from the input arrays. An n that is not a power of
// two leaves the outputs untouched.
void FFT(int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut, uint32_t n);

// Trailing zero bits of n; 0 for n < 2.
int CountTrailingZeroBits(uint32_t n);

// 2^k for k > 0 (k up to 30), 1 for k <= 0.
int32_t PowerOfTwo(int k);

// Every 800th call (counted across threads) sleeps units x 10, 40 or 320 ms
// for "CPU Sleep" 1, 2 or 3; with "CPU Sleep" 0 it returns at once and the
// counter does not move.
void CpuSleep(int units);

// The throttle's call counter (0..799).
int GetCpuSleepCounter();

// Replaces the function that performs the throttle's pauses (milliseconds);
// null restores the real sleep. Returns the previous one.
using CpuSleepFunction = void (*)(uint32_t ms);
CpuSleepFunction SetCpuSleepFunction(CpuSleepFunction fn);

}  // namespace velmarod
