#pragma once
// A slow reference of one channel's resampling pass, written out plainly:
// samples to doubles, the ten-tap sum over the designed coefficient table
// (whose design is checked on its own against the standard library's Bessel
// function), the positive peak above 1.0 scaling the channel, and the values
// back with half-away-from-zero rounding and clamping.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

#include "dsp/SampleTypes.h"
#include "waveconv/Resampler.h"

namespace refresample {

using velmarod::DoubleResampler;
using velmarod::int24;

template <class T>
inline double RefToDouble(T s) {
  if constexpr (std::is_same_v<T, uint8_t>) return (static_cast<double>(s) - 128.0) / 127.0;
  else if constexpr (std::is_same_v<T, int16_t>) return static_cast<double>(s) / 32767.0;
  else if constexpr (std::is_same_v<T, int32_t>) return static_cast<double>(s) / 2147483647.0;
  else if constexpr (std::is_same_v<T, int24>) return static_cast<double>(s.Value()) * 256.0 / 2147483647.0;
  else return static_cast<double>(s);
}

// Half away from zero, then clamped into [lo, hi] and truncated.
inline int64_t RefRound(double t, double lo, double hi) {
  if (t < 0) t -= 0.5;
  if (t > 0) t += 0.5;
  t = std::min(std::max(t, lo), hi);
  return static_cast<int64_t>(std::trunc(t));
}

template <class T>
inline T RefFromDouble(double v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return static_cast<uint8_t>(RefRound(v * 127.0, -128.0, 127.0) + 128);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return static_cast<int16_t>(RefRound(v * 32767.0, -32768.0, 32767.0));
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<int32_t>(RefRound(v * 2147483647.0, -2147483648.0, 2147483647.0));
  } else if constexpr (std::is_same_v<T, int24>) {
    const int64_t q = RefRound(v * 2147483647.0, -2147483648.0, 2147483647.0);
    // floor(q / 256): the arithmetic shift keeps the sign.
    const int64_t floored = (q >= 0) ? q / 256 : -((-q + 255) / 256);
    return int24::FromValue(static_cast<int32_t>(floored));
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    return v;
  }
}

// One channel from srcFrames to dstFrames.
template <class T>
inline std::vector<T> RefMono(const std::vector<T>& src, int dstFrames) {
  const int64_t srcFrames = static_cast<int64_t>(src.size());
  const int64_t len = std::max<int64_t>(srcFrames, dstFrames);
  std::vector<double> in(static_cast<size_t>(len), 0.0);
  for (int64_t i = 0; i < srcFrames; ++i) in[i] = RefToDouble(src[i]);
  DoubleResampler coefficients(in.data(), len, dstFrames, srcFrames, 10, 15.0);
  const int64_t g = std::gcd(srcFrames, static_cast<int64_t>(dstFrames));
  const int64_t L = dstFrames / g, M = srcFrames / g;
  const int64_t N = 10 * std::max(L, M) + 1;
  std::vector<double> out(static_cast<size_t>(dstFrames));
  for (int64_t j = 0; j < dstFrames; ++j) {
    const int64_t phase = (N - 1) / 2 + (j * M) % L;
    const int64_t centre = j * M / L + 1;
    double sum = 0.0;
    for (int64_t k = -5; k < 5; ++k) {
      const int64_t i = centre - k;
      // Before the start the index wraps one entry short of the end.
      const int64_t at = i >= 0 ? i % len : (len - 1 + i) % len;
      const double c = (k * L + phase == 0) ? 0.0 : coefficients.h[k * L + phase];
      sum = sum + in[at] * c;
    }
    out[j] = sum;
  }
  double peak = 0.0;
  for (double v : out) peak = std::max(peak, v);
  if (peak > 1.0) {
    const double s = 1.0 / peak;
    for (double& v : out) v = v * s;
  }
  std::vector<T> result;
  for (double v : out) result.push_back(RefFromDouble<T>(v));
  return result;
}

}  // namespace refresample
