#include "waveconv/Resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <type_traits>

#include "core/WorkBlockPool.h"
#include "waveconv/ByteRanges.h"
#include "waveconv/Resampler.h"
#include "waveconv/StoreRounding.h"

namespace velmarod {
namespace {

using waveconv_detail::RoundClamp;

constexpr int64_t kWidth = 10;  // input samples summed per output sample

// A sample as a double in the resampler's scale. A NaN or infinite floating
// sample has no place in a filter sum (it would spread over the whole block
// through the peak scaling), so it enters as silence.
template <class T>
double ToDouble(T s) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return (static_cast<int>(s) - 128) / 127.0;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return s / 32767.0;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return s / 2147483647.0;
  } else if constexpr (std::is_same_v<T, int24>) {
    return static_cast<double>(s.Shifted()) / 2147483647.0;
  } else {
    const double v = static_cast<double>(s);
    return std::isfinite(v) ? v : 0.0;
  }
}

template <class T>
T FromDouble(double v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    const int64_t r = RoundClamp(v * 127.0, -128.0, 127.0);
    return static_cast<uint8_t>(r + 128);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return static_cast<int16_t>(RoundClamp(v * 32767.0, -32768.0, 32767.0));
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<int32_t>(RoundClamp(v * 2147483647.0, -2147483648.0, 2147483647.0));
  } else if constexpr (std::is_same_v<T, int24>) {
    const int32_t q = static_cast<int32_t>(RoundClamp(v * 2147483647.0, -2147483648.0, 2147483647.0));
    return int24::FromShifted(q);
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    return v;
  }
}

template <class T>
int ResampleMono(const T* src, int srcFrames, T* dst, int dstFrames) {
  const int len = std::max(srcFrames, dstFrames);
  // The filter reads the input over len entries: those past the source are
  // silence. Every output entry is written before it is read.
  WorkArray<double> input = TakeWorkArray<double>(static_cast<size_t>(len));
  if (!input) return 0;
  for (int i = 0; i < srcFrames; ++i) input[i] = ToDouble(src[i]);
  std::fill(input.get() + srcFrames, input.get() + len, 0.0);
  DoubleResampler filter(input.get(), len, dstFrames, srcFrames, kWidth, 15.0);
  WorkArray<double> output = TakeWorkArray<double>(static_cast<size_t>(dstFrames));
  if (!output) return 0;
  // The peak is the largest value, not the largest magnitude: only a positive
  // overshoot makes the block quieter.
  double peak = 0.0;
  for (int j = 0; j < dstFrames; ++j) {
    output[j] = filter.Sample(j);
    if (!(peak > output[j])) peak = output[j];
  }
  if (peak > 1.0) {
    const double s = 1.0 / peak;
    for (int j = 0; j < dstFrames; ++j) output[j] = output[j] * s;
  }
  for (int j = 0; j < dstFrames; ++j) dst[j] = FromDouble<T>(output[j]);
  return 1;
}

// Whether the source and destination of a resampling with counts that were
// accepted lie apart, as the callers must keep them.
template <class T>
bool BuffersApart(const T* src, int srcFrames, const T* dst, int dstFrames, int channels) {
  const size_t frameBytes = static_cast<size_t>(channels) * sizeof(T);
  return !ByteRangesOverlap(src, frameBytes * static_cast<size_t>(srcFrames), dst,
                            frameBytes * static_cast<size_t>(dstFrames));
}

template <class T>
int ResampleBuffer(const T* src, int srcFrames, T* dst, int dstFrames, int channels) {
  if (srcFrames == dstFrames) {
    if (channels > 0 && dstFrames > 0) {
      assert(BuffersApart(src, srcFrames, dst, dstFrames, channels));
      std::memcpy(dst, src, static_cast<size_t>(channels) * static_cast<size_t>(dstFrames) * sizeof(T));
    }
    return 1;
  }
  // The filter needs at least one frame on each side and four input entries.
  if (srcFrames <= 0 || dstFrames <= 0 || std::max(srcFrames, dstFrames) < 4) return 0;
  // The filter holds ten coefficients per phase of the larger reduced count;
  // a table of 2^32 entries or more cannot be sized, so such a ratio fails.
  const int64_t g = std::gcd(static_cast<int64_t>(srcFrames), static_cast<int64_t>(dstFrames));
  if (kWidth * (std::max(srcFrames, dstFrames) / g) + 1 > int64_t{0xFFFFFFFF}) return 0;
  assert(channels < 1 || channels > 2 || BuffersApart(src, srcFrames, dst, dstFrames, channels));
  if (channels == 1) return ResampleMono(src, srcFrames, dst, dstFrames);
  if (channels != 2) return 0;
  // Each channel is gathered into `in` and resampled into `out` whole.
  WorkArray<T> in = TakeWorkArray<T>(static_cast<size_t>(srcFrames));
  WorkArray<T> out = TakeWorkArray<T>(static_cast<size_t>(dstFrames));
  if (!in || !out) return 0;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < srcFrames; ++i) in[i] = src[2 * static_cast<size_t>(i) + c];
    if (!ResampleMono(in.get(), srcFrames, out.get(), dstFrames)) return 0;
    for (int j = 0; j < dstFrames; ++j) dst[2 * static_cast<size_t>(j) + c] = out[j];
  }
  return 1;
}

}  // namespace

int wioResample(const uint8_t* src, int srcFrames, uint8_t* dst, int dstFrames, int channels) {
  return ResampleBuffer(src, srcFrames, dst, dstFrames, channels);
}
int wioResample(const int16_t* src, int srcFrames, int16_t* dst, int dstFrames, int channels) {
  return ResampleBuffer(src, srcFrames, dst, dstFrames, channels);
}
int wioResample(const int24* src, int srcFrames, int24* dst, int dstFrames, int channels) {
  return ResampleBuffer(src, srcFrames, dst, dstFrames, channels);
}
int wioResample(const int32_t* src, int srcFrames, int32_t* dst, int dstFrames, int channels) {
  return ResampleBuffer(src, srcFrames, dst, dstFrames, channels);
}
int wioResample(const float* src, int srcFrames, float* dst, int dstFrames, int channels) {
  return ResampleBuffer(src, srcFrames, dst, dstFrames, channels);
}
int wioResample(const double* src, int srcFrames, double* dst, int dstFrames, int channels) {
  return ResampleBuffer(src, srcFrames, dst, dstFrames, channels);
}

}  // namespace velmarod
