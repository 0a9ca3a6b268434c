// The block writer of the band filters: the stored samples follow the store
// rule value by value, whatever the block's length and start.
#include <gtest/gtest.h>

#include <cmath>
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
                           32766.5 / 32767.0, -32766.5 / 32767.0, 1e-300, -1e-300, 0.999999, -0.999999};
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

}  // namespace
}  // namespace velmarod
