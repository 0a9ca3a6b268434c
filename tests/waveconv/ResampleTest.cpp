/*
 * Checks wioResample from the outside: a return of 1 means the pass ran and 0 means neither buffer
 * was written. Equal frame counts are copied for any channel count, while unequal ones need one or
 * two channels. Only a positive peak above 1.0 scales a channel, and each channel is scaled on its
 * own. Integer types come back rounded and clamped, non-finite float input counts as zero, and a
 * filter of more than 2^32 coefficients makes the call fail.
 */
#include "waveconv/Resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace velmarod;

namespace {

TEST(WioResample, EqualCountsCopyWhateverTheChannelCount) {
  std::vector<int16_t> src = {1, -2, 3, -4, 5, -6, 7, -8, 9};
  std::vector<int16_t> dst(9, 0);
  EXPECT_EQ(wioResample(src.data(), 3, dst.data(), 3, 3), 1);
  EXPECT_EQ(dst, src);
}

// dst is filled with 7.0 first, so the check below proves the refused call wrote nothing.
TEST(WioResample, UnequalCountsNeedOneOrTwoChannels) {
  std::vector<double> src(3 * 160, 0.25);
  std::vector<double> dst(3 * 147, 7.0);
  EXPECT_EQ(wioResample(src.data(), 160, dst.data(), 147, 3), 0);
  EXPECT_EQ(dst, std::vector<double>(3 * 147, 7.0));
}

TEST(WioResample, SilenceStaysSilence) {
  // For unsigned bytes 128 is the zero level, so silence in gives 128 out.
  std::vector<uint8_t> b(160, 128), bo(147, 0);
  EXPECT_EQ(wioResample(b.data(), 160, bo.data(), 147, 1), 1);
  EXPECT_EQ(bo, std::vector<uint8_t>(147, 128));
  std::vector<int16_t> s(2 * 147, 0), so(2 * 160, 99);
  EXPECT_EQ(wioResample(s.data(), 147, so.data(), 160, 2), 1);
  EXPECT_EQ(so, std::vector<int16_t>(2 * 160, 0));
}

// Up-sampling pads the input with zeros: the end overshoots to about 1.043,
// which scales the whole buffer so that its interior lands near 0.9588.
TEST(WioResample, UpSamplingOvershootScalesTheBlock) {
  // 8820/9600 reduces by 60 to 147/160, so both pairs use the same filter, at two lengths.
  for (auto [in, out] : {std::pair{147, 160}, std::pair{8820, 9600}}) {
    std::vector<double> src(in, 1.0), dst(out, 0.0);
    ASSERT_EQ(wioResample(src.data(), in, dst.data(), out, 1), 1);
    EXPECT_DOUBLE_EQ(*std::max_element(dst.begin(), dst.end()), 1.0);
    EXPECT_NEAR(dst[out / 2], 0.9588, 5e-4) << in;
    EXPECT_NEAR(dst[out - 1], -0.04, 0.01) << in;
  }
}

TEST(WioResample, DownSamplingAConstantIsNotScaled) {
  std::vector<double> src(160, 1.0), dst(147, 0.0);
  ASSERT_EQ(wioResample(src.data(), 160, dst.data(), 147, 1), 1);
  // Down-sampling needs no padding, and the ends wrap onto the same constant. Every output, ends
  // included, therefore stays within 1e-4 of 1.0.
  for (double v : dst) EXPECT_NEAR(v, 1.0, 1e-4);
}

TEST(WioResample, PositivePeakAboveFullScaleScalesTheChannel) {
  std::vector<double> src(160, 1.2), dst(147, 0.0);
  ASSERT_EQ(wioResample(src.data(), 160, dst.data(), 147, 1), 1);
  EXPECT_DOUBLE_EQ(*std::max_element(dst.begin(), dst.end()), 1.0);
  // A constant 1.2 peaks near 1.2, and dividing by that peak brings the interior to 1.0.
  EXPECT_NEAR(dst[70], 1.0, 1e-4);
}

TEST(WioResample, NegativeOvershootDoesNotScale) {
  std::vector<double> src(160, -1.5), dst(147, 0.0);
  ASSERT_EQ(wioResample(src.data(), 160, dst.data(), 147, 1), 1);
  EXPECT_NEAR(dst[70], -1.5, 1e-4);  // double keeps it
  std::vector<int16_t> s(160, -32768), so(147, 0);
  ASSERT_EQ(wioResample(s.data(), 160, so.data(), 147, 1), 1);
  EXPECT_EQ(so[70], -32768);  // -1.00003 clamps
}

TEST(WioResample, StereoChannelsAreScaledOnTheirOwn) {
  std::vector<double> src(2 * 160), dst(2 * 147, 0.0);
  for (int i = 0; i < 160; ++i) {
    src[2 * i] = 1.5;
    src[2 * i + 1] = 0.5;
  }
  ASSERT_EQ(wioResample(src.data(), 160, dst.data(), 147, 2), 1);
  // The 1.5 left channel is scaled to 1.0, while the 0.5 right one, below full scale, is left
  // alone.
  EXPECT_NEAR(dst[2 * 70], 1.0, 1e-4);
  EXPECT_NEAR(dst[2 * 70 + 1], 0.5, 1e-4);
}

TEST(WioResample, IntegerTypesComeBackRoundedAndClamped) {
  std::vector<int24> src(160, int24::FromValue(-1)), dst(147);
  ASSERT_EQ(wioResample(src.data(), 160, dst.data(), 147, 1), 1);
  for (int j = 10; j < 137; ++j) EXPECT_EQ(dst[j].Value(), -1) << j;

  std::vector<int24> big(160, int24::FromValue(1000000)), bigOut(147);
  ASSERT_EQ(wioResample(big.data(), 160, bigOut.data(), 147, 1), 1);
  EXPECT_NEAR(bigOut[70].Value(), 1000000, 20);

  std::vector<uint8_t> b(160, 127), bo(147, 0);  // -1/127
  ASSERT_EQ(wioResample(b.data(), 160, bo.data(), 147, 1), 1);
  EXPECT_EQ(bo[70], 127);

  std::vector<int32_t> i32(160, 2147483647), io(147, 0);
  ASSERT_EQ(wioResample(i32.data(), 160, io.data(), 147, 1), 1);
  EXPECT_NEAR(io[70], 2147483647.0, 2147483647.0 * 1e-4);

  std::vector<float> f(160, 0.25f), fo(147, 0.0f);
  ASSERT_EQ(wioResample(f.data(), 160, fo.data(), 147, 1), 1);
  EXPECT_NEAR(fo[70], 0.25f, 1e-5);
}

TEST(WioResample, NonFiniteFloatSamplesEnterAsSilence) {
  std::vector<float> src(160, 0.5f), dst(147, 0.0f);
  src[50] = std::numeric_limits<float>::quiet_NaN();
  src[100] = std::numeric_limits<float>::infinity();
  src[120] = -std::numeric_limits<float>::infinity();
  ASSERT_EQ(wioResample(src.data(), 160, dst.data(), 147, 1), 1);
  for (float v : dst) ASSERT_TRUE(std::isfinite(v));
  // Far from the bad samples the block keeps its level: no scaling happened.
  EXPECT_NEAR(dst[20], 0.5f, 1e-4);
  // Output j centres on input j * 160 / 147 + 1, about 23 and 83 for outputs 20 and 75. Both are
  // more than five samples from the bad inputs at 50, 100 and 120.
  EXPECT_NEAR(dst[75], 0.5f, 1e-4);
  std::vector<int16_t> s16(160, 0), s16o(147, 0);
  std::vector<double> d(160, 0.5), dout(147, 0.0);
  d[60] = std::numeric_limits<double>::quiet_NaN();
  // The double path must likewise keep a NaN input out of every output.
  ASSERT_EQ(wioResample(d.data(), 160, dout.data(), 147, 1), 1);
  for (double v : dout) ASSERT_TRUE(std::isfinite(v));
}

// Two nearly equal counts with no common divisor need a filter of ten times
// the larger count plus one coefficients: from 429,496,730 frames that is more
// than 2^32, a table that cannot be sized. The call fails before it touches
// either buffer (they are far smaller than the counts claim).
TEST(WioResample, RatioNeedingAFilterOf2To32CoefficientsFails) {
  std::vector<int16_t> src(8, 1000), dst(8, 7);
  // gcd(429496730, 429496729) is 1, so N = 10 * 429496730 + 1 = 4294967301, above 2^32 =
  // 4294967296.
  EXPECT_EQ(wioResample(src.data(), 429496730, dst.data(), 429496729, 1), 0);
  // The same counts, swapped and in stereo, must fail too, since the filter length depends on the
  // larger count.
  EXPECT_EQ(wioResample(src.data(), 429496729, dst.data(), 429496730, 2), 0);
  EXPECT_EQ(dst, std::vector<int16_t>(8, 7));
}

}  // namespace
