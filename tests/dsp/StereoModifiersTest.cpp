/*
 * Checks StereoModifiersCallback, which edits four spectra (left and right, real and imaginary) in
 * place, each of kN bins whose mirror bin kN - i holds the complex conjugate. The fixture fills
 * every bin with a different ramp per channel, keeps copies of the originals, and Run applies the
 * current settings to the arrays. The tests cover the DC bin being cleared, channel swapping,
 * averaging of low bins into mono, and keeping only what both channels share, alone and combined.
 */
#include "dsp/StereoModifiers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmarod;

namespace {

// StereoLowBinLimit(4096) is 11, so the mono test expects bins 1..10 merged and bin 11 untouched.
constexpr uint32_t kN = 4096;

class StereoModifiersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Left and right differ at every bin, so a swap or an average always changes a value the tests
    // can see.
    for (uint32_t i = 0; i < kN; ++i) {
      reL[i] = 1.0 + i;
      imL[i] = -0.5 - i;
      reR[i] = 100.0 + 2.0 * i;
      imR[i] = 3.0 + i;
    }
    // Snapshots taken after filling, because the callback overwrites the arrays in place.
    reL0 = reL, imL0 = imL, reR0 = reR, imR0 = imR;
  }
  void Run() { StereoModifiersCallback(kN, reL.data(), imL.data(), reR.data(), imR.data(), &choice); }

  // Left default-constructed, which AllOffRemovesOnlyDc shows has every modifier off.
  StereoModifierSettings choice;
  std::vector<double> reL = std::vector<double>(kN), imL = std::vector<double>(kN);
  std::vector<double> reR = std::vector<double>(kN), imR = std::vector<double>(kN);
  std::vector<double> reL0, imL0, reR0, imR0;
};

TEST_F(StereoModifiersTest, LowBinLimit) {
  EXPECT_EQ(StereoLowBinLimit(4096), 11u);  // 11.14 rounded
  EXPECT_EQ(StereoLowBinLimit(16384), 45u);
  // Sizes this small give limit 0, so no bin counts as low.
  EXPECT_EQ(StereoLowBinLimit(16), 0u);
  EXPECT_EQ(StereoLowBinLimit(2), 0u);
}

TEST_F(StereoModifiersTest, AllOffRemovesOnlyDc) {
  Run();
  // Bin 0 is cleared even with every modifier off.
  EXPECT_EQ(reL[0], 0.0);
  EXPECT_EQ(imL[0], 0.0);
  EXPECT_EQ(reR[0], 0.0);
  EXPECT_EQ(imR[0], 0.0);
  for (uint32_t i = 1; i < kN; ++i) {
    ASSERT_EQ(reL[i], reL0[i]);
    ASSERT_EQ(imR[i], imR0[i]);
  }
}

TEST_F(StereoModifiersTest, ReverseSwapsEveryBin) {
  choice.reverseChannels = true;
  Run();
  EXPECT_EQ(reL[0], 0.0);
  EXPECT_EQ(reR[0], 0.0);
  for (uint32_t i = 1; i < kN; ++i) {
    ASSERT_EQ(reL[i], reR0[i]);
    ASSERT_EQ(imL[i], imR0[i]);
    ASSERT_EQ(reR[i], reL0[i]);
    ASSERT_EQ(imR[i], imL0[i]);
  }
}

TEST_F(StereoModifiersTest, LowFrequenciesMadeMonoUpToBinTen) {
  choice.lowFrequenciesMono = true;
  Run();
  for (uint32_t i = 1; i <= 10; ++i) {
    // Bin 1 for example: re = (2 + 102) / 2 = 52, im = (-1.5 + 4) / 2 = 1.25, and mirror bin kN -
    // 1 gets imaginary part -1.25.
    const double re = (reL0[i] + reR0[i]) / 2, im = (imL0[i] + imR0[i]) / 2;
    EXPECT_EQ(reL[i], re);
    EXPECT_EQ(reR[i], re);
    EXPECT_EQ(imL[i], im);
    EXPECT_EQ(imR[i], im);
    EXPECT_EQ(reL[kN - i], re);
    EXPECT_EQ(imR[kN - i], -im);
  }
  EXPECT_EQ(reL[11], reL0[11]);
  EXPECT_EQ(reR[11], reR0[11]);
  EXPECT_EQ(reL[kN - 11], reL0[kN - 11]);
}

TEST_F(StereoModifiersTest, CenterOnlyKeepsWhatBothChannelsShare) {
  choice.centerOnly = true;
  // Same sign keeps the smaller magnitude, so 0.5 and 0.2 give 0.2; opposite signs or a zero give
  // 0.
  struct Case {
    double l, r, both;
  } cases[] = {{0.5, 0.2, 0.2}, {0.2, 0.5, 0.2}, {-0.5, -0.2, -0.2}, {-0.2, -0.5, -0.2},
               {0.5, -0.2, 0.0}, {-0.5, 0.2, 0.0}, {0.0, 0.7, 0.0}, {0.0, -0.7, 0.0}};
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t i = 100 + k;
    reL[i] = cases[k].l;
    reR[i] = cases[k].r;
    imL[i] = cases[k].r;  // the imaginary parts are judged on their own
    imR[i] = cases[k].l;
  }
  Run();
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t i = 100 + k;
    EXPECT_EQ(reL[i], cases[k].both) << k;
    EXPECT_EQ(reR[i], cases[k].both) << k;
    EXPECT_EQ(imL[i], cases[k].both) << k;
    EXPECT_EQ(imR[i], cases[k].both) << k;
    // Mirror bins hold the conjugate of the shared value.
    EXPECT_EQ(reR[kN - i], cases[k].both);
    EXPECT_EQ(imL[kN - i], -cases[k].both);
  }
  // Bin n/2 is left alone.
  EXPECT_EQ(reL[kN / 2], reL0[kN / 2]);
  EXPECT_EQ(reR[kN / 2], reR0[kN / 2]);
}

TEST_F(StereoModifiersTest, CenterOnlyOnIdenticalAndOppositeChannels) {
  choice.centerOnly = true;
  // Identical channels share everything and come out unchanged; opposite channels share nothing
  // and cancel to 0.
  reR = reL;
  imR = imL;
  reL0 = reL;
  Run();
  for (uint32_t i = 1; i < kN / 2; ++i) {
    ASSERT_EQ(reL[i], reL0[i]);
    ASSERT_EQ(reR[i], reL0[i]);
  }
  for (uint32_t i = 0; i < kN; ++i) {
    reR[i] = -reL[i];
    imR[i] = -imL[i];
  }
  Run();
  for (uint32_t i = 1; i < kN; ++i) {
    if (i == kN / 2) continue;
    ASSERT_EQ(reL[i], 0.0) << i;
    ASSERT_EQ(imR[i], 0.0) << i;
  }
}

// Center Only makes both channels equal, so swapping them first changes nothing.
TEST_F(StereoModifiersTest, ReverseWithCenterOnlyEqualsCenterOnly) {
  choice.centerOnly = true;
  Run();
  const std::vector<double> a = reL, b = imR;
  reL = reL0, imL = imL0, reR = reR0, imR = imR0;
  choice.reverseChannels = true;
  Run();
  // Equal everywhere but at bin n/2, which Center Only leaves to each channel.
  for (uint32_t i = 0; i < kN; ++i) {
    if (i == kN / 2) continue;
    ASSERT_EQ(reL[i], a[i]) << i;
    ASSERT_EQ(imR[i], b[i]) << i;
  }
  // At bin n/2 the swap still shows: left holds the original right value.
  EXPECT_EQ(reL[kN / 2], reR0[kN / 2]);
}

}  // namespace
