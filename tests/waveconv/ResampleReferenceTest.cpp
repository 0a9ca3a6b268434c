// Whole resampling passes, every sample type, mono and stereo, against the
// slow reference pass of ResampleReference.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include "ResampleReference.h"
#include "waveconv/Resample.h"

using namespace velmarod;

namespace {

using namespace refresample;

// Uniform values in [-gain, gain] are scaled to each type's integer range, then rounded and
// clamped. With gain 1.6 many samples sit at the type's limits, while float and double keep values
// beyond ±1.
template <class T>
std::vector<T> RandomSamples(std::mt19937& rng, size_t count, double gain) {
  std::uniform_real_distribution<double> u(-gain, gain);
  std::vector<T> v;
  for (size_t k = 0; k < count; ++k) {
    const double x = u(rng);
    if constexpr (std::is_same_v<T, uint8_t>) v.push_back(static_cast<uint8_t>(std::lround(std::clamp(128 + x * 128, 0.0, 255.0))));
    else if constexpr (std::is_same_v<T, int16_t>) v.push_back(static_cast<int16_t>(std::lround(std::clamp(x * 32768, -32768.0, 32767.0))));
    else if constexpr (std::is_same_v<T, int32_t>) v.push_back(static_cast<int32_t>(std::llround(std::clamp(x * 2147483648.0, -2147483648.0, 2147483647.0))));
    else if constexpr (std::is_same_v<T, int24>) v.push_back(int24::FromValue(static_cast<int32_t>(std::lround(std::clamp(x * 8388608, -8388608.0, 8388607.0)))));
    else v.push_back(static_cast<T>(x));
  }
  return v;
}

// Compares the object bytes rather than using ==, so float and double results must match bit for
// bit; 0.0 and -0.0 count as different.
template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
void CheckType(const char* name) {
  // A fixed seed keeps every run on the same samples, so a failure repeats.
  std::mt19937 rng(12345);
  // These are up and down ratios. Some are coprime, like 147/160; others reduce, such as 441/480
  // by 3 to 147/160 and 96/320 by 32 to 3/10.
  const std::pair<int, int> ratios[] = {{147, 160}, {160, 147}, {100, 37}, {37, 100}, {441, 480}, {96, 320}};
  // Gains below and above full scale: the louder ones overshoot and are scaled.
  for (double gain : {0.7, 1.6}) {
    for (auto [srcFrames, dstFrames] : ratios) {
      for (int channels : {1, 2}) {
        const std::vector<T> src = RandomSamples<T>(rng, static_cast<size_t>(srcFrames) * channels, gain);
        std::vector<T> dst(static_cast<size_t>(dstFrames) * channels);
        // Buffers are interleaved: frame i of channel c sits at i * channels + c. Each channel is
        // pulled out below and run through RefMono alone.
        ASSERT_EQ(wioResample(src.data(), srcFrames, dst.data(), dstFrames, channels), 1) << name;
        for (int c = 0; c < channels; ++c) {
          std::vector<T> one;
          for (int i = 0; i < srcFrames; ++i) one.push_back(src[static_cast<size_t>(i) * channels + c]);
          const std::vector<T> expected = RefMono(one, dstFrames);
          // Mismatches are counted so that each channel reports once, with its ratio and gain.
          int wrong = 0;
          for (int j = 0; j < dstFrames; ++j) {
            if (!SameBytes(dst[static_cast<size_t>(j) * channels + c], expected[j])) ++wrong;
          }
          EXPECT_EQ(wrong, 0) << name << " " << srcFrames << "->" << dstFrames << " channels " << channels
                              << " channel " << c << " gain " << gain;
        }
      }
    }
  }
}

TEST(WioResampleReference, EveryTypeMatchesTheSlowReferenceSampleForSample) {
  CheckType<uint8_t>("byte");
  CheckType<int16_t>("short");
  CheckType<int24>("int24");
  CheckType<int32_t>("int");
  CheckType<float>("float");
  CheckType<double>("double");
}

}  // namespace
