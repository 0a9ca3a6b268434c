#pragma once
// The one complex FFT every spectral operation goes through, and the
// processor throttle of "CPU Sleep" that each FFT call gives a chance to
// pause.
#include <cstdint>

namespace velmarod {

// Transform of n points (n a power of two). inverse 0: forward,
// X[k] = sum_j x[j] e^(-2 pi i j k / n), unnormalised; non-zero: inverse with
// e^(+2 pi i j k / n), divided by n. imIn may be null (all zero). The output
// arrays must be distinct from the input arrays. An n that is not a power of
// two leaves the outputs untouched. Safe to call from several threads at once.
void FFT(int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut, uint32_t n);

// The forward FFT of n real values: the same as FFT(0, x, nullptr, reOut,
// imOut, n), all n bins filled (bin n - k the conjugate of bin k).
void FFTReal(const double* x, double* reOut, double* imOut, uint32_t n);

// The real part of the inverse FFT of re + i im: reOut of FFT(1, re, im,
// reOut, imOut, n) without the imaginary part. The spectrum need not be
// conjugate-symmetric. out must be distinct from re and im.
void InverseFFTRealPart(const double* re, const double* im, double* out, uint32_t n);

// The half-spectrum forms of the two above, for callers whose spectrum stays
// conjugate-symmetric: FFTRealHalf stores only bins 0..n/2 (n/2 + 1 values in
// each array); InverseFFTRealHalf takes a symmetric spectrum by those bins
// and gives what InverseFFTRealPart gives for the whole of it.
void FFTRealHalf(const double* x, double* reOut, double* imOut, uint32_t n);
void InverseFFTRealHalf(const double* re, const double* im, double* out, uint32_t n);

// FFTRealHalf for measuring a recording as it is decoded or read back: it
// never pauses for "CPU Sleep" and leaves the throttle's counter alone, so
// that a measure on any thread neither holds up a decoder nor moves the
// pauses of a restoration running meanwhile.
void FFTRealHalfWithoutPause(const double* x, double* reOut, double* imOut, uint32_t n);

// The transform behind FFT and the real forms above, with FFT's
// arguments and definition. Tests put a slow reference in place of the fast
// one to compare whole operations; null restores the fast one. Returns the
// previous replacement (null for the fast one). Not to be changed while
// another thread transforms.
using FftFunction = void (*)(int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut,
                             uint32_t n);
FftFunction SetFftFunction(FftFunction fn);

// Trailing zero bits of n; 0 for n < 2.
int CountTrailingZeroBits(uint32_t n);

// 2^k for k > 0 (k up to 30), 1 for k <= 0.
int32_t PowerOfTwo(int k);

// The throttle level ("CPU Sleep") the transforms of a run pause by: 0 never
// pauses, 1, 2 and 3 pause longer and longer, other values count calls but
// never pause. The engine sets it once at the start of each run, before any
// worker thread transforms; it stays until set again.
void SetFftThrottle(int level);
int GetFftThrottle();

// Every 800th call (counted across threads) sleeps units x 10, 40 or 320 ms
// at throttle level 1, 2 or 3; at level 0 it returns at once and the counter
// does not move.
void CpuSleep(int units);

// The throttle's call counter (0..799).
int GetCpuSleepCounter();

// Replaces the function that performs the throttle's pauses (milliseconds);
// null restores the real sleep. Returns the previous one.
using CpuSleepFunction = void (*)(uint32_t ms);
CpuSleepFunction SetCpuSleepFunction(CpuSleepFunction fn);

}  // namespace velmarod
