// The block writer of the band filters: the stored samples follow the store
// rule value by value, whatever the block's length and start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/declick/FadedBlock.h"

namespace velmarod {
namespace {

std::vector<double> AwkwardValues() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> y = {0.0,  -0.0, 1.0,   -1.0, 1.5,   -1.5, inf,   -inf, nan, -nan,
                           0.5 / 32767.0, -0.5 / 32767.0, 1.5 / 32767.0, -1.5 / 32767.0,
                           32766.5 / 32767.0, -32766.5 / 32767.0, 1e-300, -1e-300, 0.999999, -0.999999,
                           5e-324, -3e-310, 1e308, -1e308};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-1.2, 1.2);
  for (int i = 0; i < 203; ++i) y.push_back(d(gen));
  return y;
}

TEST(FadedBlockTest, StoredSamplesFollowTheStoreRuleForEveryStartAndLength) {
  const std::vector<double> y = AwkwardValues();
  const int32_t n = static_cast<int32_t>(y.size());
  // Hand figures of the rule: clamped, scaled by 32767, halves away from zero, NaN silent.
  EXPECT_EQ(DoubleToSample<int16_t>(1.5), 32767);
  EXPECT_EQ(DoubleToSample<int16_t>(-std::numeric_limits<double>::infinity()), -32767);
  EXPECT_EQ(DoubleToSample<int16_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  for (int32_t from : {0, 1, 2, 3, 5}) {
    for (int32_t end : {n, n - 1, n - 2, n - 3, from + 3, from}) {
      std::vector<uint8_t> out(static_cast<size_t>(n) * 2, 0xA5);
      StoreBlock<int16_t>(out.data(), y.data(), from, end);
      for (int32_t i = 0; i < n; ++i) {
        const int16_t got = LoadSample<int16_t>(out.data(), static_cast<size_t>(i));
        if (i < from || i >= end) {
          ASSERT_EQ(static_cast<uint16_t>(got), 0xA5A5) << "sample " << i << " outside " << from << ".." << end;
        } else {
          ASSERT_EQ(got, DoubleToSample<int16_t>(y[static_cast<size_t>(i)])) << "value " << y[static_cast<size_t>(i)];
        }
      }
    }
  }
}

// The cross-fade one value at a time: (i y[i] + (fade - i) old) / fade for
// i < fade, old read back from what is stored; y[i] from fade on; nothing
// written at or past count.
template <class T>
std::vector<T> SlowFaded(std::vector<T> stored, int64_t k, const std::vector<double>& y, int32_t fade, int64_t count) {
  for (int64_t i = 0; i < static_cast<int64_t>(y.size()) && k + i < count; ++i) {
    const double old = SampleToDouble(stored[static_cast<size_t>(k + i)]);
    const double v = i < fade ? (static_cast<double>(i) * y[i] + static_cast<double>(fade - i) * old) /
                                    static_cast<double>(fade)
                              : y[i];
    stored[static_cast<size_t>(k + i)] = DoubleToSample<T>(v);
  }
  return stored;
}

template <class T>
void ExpectFadedLikeSlow() {
  const std::vector<double> y = AwkwardValues();
  const int32_t n = static_cast<int32_t>(y.size());
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<T> stored(static_cast<size_t>(n) + 40);
  for (auto& s : stored) s = DoubleToSample<T>(d(gen));
  stored[3] = DoubleToSample<T>(-1.0);
  stored[4] = DoubleToSample<T>(1.0);
  if constexpr (std::is_same_v<T, int16_t>) stored[6] = -32768;
  const int64_t total = static_cast<int64_t>(stored.size());
  for (int64_t k : {0, 3}) {
    for (int32_t fade : {0, 1, 3, 4, 7, 8, 9, 128, n, n + 5}) {
      for (int64_t count : {total, k + n - 1, k + 6, k + 3, k}) {
        std::vector<uint8_t> bytes(stored.size() * sizeof(T));
        for (size_t i = 0; i < stored.size(); ++i) PutSample<T>(bytes.data(), i, stored[i]);
        WriteFadedBlock<T>(bytes.data(), k, y.data(), n, fade, count);
        const std::vector<T> want = SlowFaded<T>(stored, k, y, fade, count);
        for (size_t i = 0; i < want.size(); ++i) {
          const T got = LoadSample<T>(bytes.data(), i);
          // Which NaN an operation on NaNs gives is the compiler's choice.
          if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(got) && std::isnan(want[i])) continue;
          }
          ASSERT_EQ(0, std::memcmp(&got, &want[i], sizeof(T)))
              << "sample " << i << " k " << k << " fade " << fade << " count " << count << ": "
              << SampleToDouble(got) << " vs " << SampleToDouble(want[i]);
        }
      }
    }
  }
}

TEST(FadedBlockTest, CrossFadeFollowsTheRuleValueByValue) {
  ExpectFadedLikeSlow<int16_t>();
  ExpectFadedLikeSlow<uint8_t>();
  ExpectFadedLikeSlow<int32_t>();
  // Float and double keep every bit of the faded value.
  ExpectFadedLikeSlow<float>();
  ExpectFadedLikeSlow<double>();
}

}  // namespace
}  // namespace velmarod
