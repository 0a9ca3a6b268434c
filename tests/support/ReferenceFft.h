#pragma once
// The program's first transform, kept as the slow reference the fast one is
// compared against: radix-2, decimation in time, twiddle factors from a
// three-term recurrence (four sine or cosine calls per stage), with FFT's
// arguments and definition. It does not throttle; the caller of an installed
// transform does.
#include <cmath>
#include <cstdint>

namespace velmarod::reference {

inline void ReferenceFft(int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut,
                         uint32_t n) {
  if (n == 0 || (n & (n - 1)) != 0) return;

  // Bit-reversed copy: j runs through the reversals of the lowest bits of i
  // by a reversed increment.
  uint32_t j = 0;
  for (uint32_t i = 0; i < n; ++i) {
    reOut[j] = reIn[i];
    imOut[j] = imIn ? imIn[i] : 0.0;
    uint32_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }

  const double angle = inverse ? -6.283185307179586 : 6.283185307179586;
  uint32_t half = 1;
  for (uint32_t m = 2; m <= n; m <<= 1) {
    const double delta = angle / static_cast<double>(m);
    const double sm2 = std::sin(-2 * delta);
    const double sm1 = std::sin(-delta);
    const double cm2 = std::cos(-2 * delta);
    const double cm1 = std::cos(-delta);
    const double w = 2 * cm1;
    for (uint32_t s = 0; s < n; s += m) {
      // x[t] = w x[t-1] - x[t-2] from the values at t = -2 and t = -1 gives
      // cos(-t delta) and sin(-t delta) for t = 0, 1, ...
      double ar2 = cm2, ar1 = cm1;
      double ai2 = -sm2, ai1 = -sm1;
      for (uint32_t t = 0; t < half; ++t) {
        const uint32_t a = s + t;
        const uint32_t b = a + half;
        const double ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const double ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        const double tr = ar0 * reOut[b] - ai0 * imOut[b];
        const double ti = ar0 * imOut[b] + ai0 * reOut[b];
        reOut[b] = reOut[a] - tr;
        imOut[b] = imOut[a] - ti;
        reOut[a] += tr;
        imOut[a] += ti;
      }
    }
    half = m;
  }

  if (inverse) {
    const double dn = static_cast<double>(n);
    for (uint32_t i = 0; i < n; ++i) {
      reOut[i] /= dn;
      imOut[i] /= dn;
    }
  }
}

}  // namespace velmarod::reference
