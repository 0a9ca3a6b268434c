#pragma once
// Polyphase sample-rate converter for one channel of doubles held in memory:
// L/M times the input rate, each output a ten-tap window into one
// Kaiser-windowed sinc low-pass designed for the ratio at construction.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velmarod {

// TInput is the input pointer type, TValue the sample type, TCoef the
// coefficient type; the trailing integer is not used by any operation.
template <class TInput, class TValue, class TCoef, int kUnused>
class resampler {
 public:
  std::vector<TCoef> h;   // designed filter, N coefficients
  std::vector<TCoef> h2;  // the table Sample reads: h with entry 0 set to 0
  TInput x;             // input samples, owned by the caller
  int64_t N = 0;
  int64_t width = 0;
  int64_t half = 0;
  int64_t L = 0;  // interpolation factor: output count / gcd
  int64_t M = 0;  // decimation factor: input count / gcd
  int64_t inputLength = 0;
  int64_t stride = 1;
  int64_t offset = 0;
  double beta = 0.0;

  // Note the order: the output count comes before the input count. Both must
  // be positive and inputLength at least 4.
  resampler(TInput input, int64_t inputLength_, int64_t outputCount, int64_t inputCount,
            int64_t width_, double beta_)
      : x(input), inputLength(inputLength_), beta(beta_) {
    assert(outputCount > 0 && inputCount > 0 && inputLength_ >= 4);
    stride = 1;
    offset = 0;
    const int64_t hi = std::max(outputCount, inputCount);
    const int64_t lo = std::min(outputCount, inputCount);
    const int64_t g = (hi % lo == 0) ? lo : Gcd(lo, hi % lo);
    width = width_;
    L = outputCount / g;
    M = inputCount / g;
    half = width / 2;
    N = width * std::max(L, M) + 1;
    DesignFilter();
  }

  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;

  virtual ~resampler() = default;

  // Output sample j (0 <= j < output count). Output j stands for input
  // position j * M / L + 1: one input sample ahead of the input.
  TValue Sample(int64_t j) const {
    const int64_t p = (N + 1) / 2 - 1 + ((j % inputLength) * M) % L;
    const int64_t n = stride * ((M * j) / L + 1) + offset;
    TValue sum = 0.0;
    if (stride == 1 && n - (half - 1) >= 0 && n + half < inputLength) {
      // Every tap lies inside the input: the same sum in the same order,
      // without a remainder per tap.
      const TCoef* taps = h2.data() + p;
      for (int64_t k = -half; k < half; ++k) sum = sum + x[n - k] * taps[k * L];
      return sum;
    }
    for (int64_t k = -half; k < half; ++k) {
      const int64_t i = n - k * stride;
      const int64_t w = i >= 0 ? i % inputLength : (inputLength - 1 + i) % inputLength;
      sum = sum + x[w] * h2[k * L + p];
    }
    return sum;
  }

  void DesignFilter() {
    const size_t count = static_cast<size_t>(static_cast<uint32_t>(N));
    h.assign(count, TCoef());
    h2.assign(count, TCoef());
    h[0] = 0;
    h2[0] = 0;
    if (L == 1 && M == 1) {
      h[(N + 1) / 2] = 1.0;
    } else {
      const double fc = std::min(1.0 / static_cast<double>(L), 1.0 / static_cast<double>(M)) * 0.5;
      const double gain = std::min(static_cast<double>(L) / static_cast<double>(M), 1.0);
      const double i0beta = BesselI0(beta);
      for (int64_t i = 0; i < N; ++i) {
        const double l = static_cast<double>(i) - static_cast<double>(N - 1) * 0.5;
        // The window is evaluated at 2i/N - 1, not 2i/(N-1) - 1: its peak lies
        // half a coefficient after the sinc's centre.
        const double m = (static_cast<double>(N / 2) + l) * 2 / static_cast<double>(N) - 1;
        const double w = BesselI0(std::sqrt(1 - m * m) * beta) / i0beta;
        const double o = l * std::numbers::pi * 2 * fc;
        if (o == 0) h[i] = w * gain;
        else h[i] = std::sin(o) / o * gain * w;
      }
    }
    for (int64_t i = N - 1; i >= 1; --i) h2[i] = h[i];
  }

  // Greatest common divisor of two positive integers, by remainders.
  static int64_t Gcd(int64_t a, int64_t b) {
    for (;;) {
      if (a < b) std::swap(a, b);
      const int64_t r = a % b;
      if (r == 0) return b;
      a = b;
      b = r;
    }
  }

  // Modified Bessel function of the first kind, order 0, as a rational
  // approximation in x^2 (about 5e-15 relative for 0 <= x <= 15).
  static double BesselI0(double x) {
    if (x == 0) return 1.0;
    static constexpr double p[15] = {
        1440482982.27235,      356644482.244025,      21641557.2361227,     571661.130563785,
        8307.92541809429,      75.4337328948189,      0.463076284721,       0.00202591084143397,
        6.54858370096785e-06,  1.60224679395361e-08,  3.0093112711296e-11,  4.35125971262668e-14,
        4.794402575483e-17,    3.80715242345326e-20,  2.10580722890567e-23};
    constexpr double q0 = 1440482982.27235;
    constexpr double q1 = 3476263.32405882;
    constexpr double q2 = 3076.46912682801;
    const double a = x * x;
    double P = p[14];
    for (int k = 13; k >= 0; --k) P = P * a + p[k];
    const double Q = ((a - q2) * a + q1) * a - q0;
    return -P / Q;
  }
};

using DoubleResampler = resampler<double*, double, double, 12>;

}  // namespace velmarod
