// Small pops at 44.1, 48 and 96 kHz: the bands sit at the same frequencies
// at every rate, so a steady tone comes out of normal, high and very high
// precision with the gain of the band it lies in, whatever the rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "DeclickTestUtil.h"
#include "core/AudioError.h"
#include "dsp/declick/SmallPops.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr double kAmp = 0.25;
constexpr double kBand1 = 15.0 / 14.0;
constexpr double kBoost = 46.0 / 30.0;  // the boost at peak factor 24

class SmallPopsRateTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitAudioErrorTable();
  }
};

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// The level, relative to kAmp, of a tone of hz after Minimize Small Pops at
// the given precision with a peak factor and boost switch (time window 2,
// neither pulley nor high frequencies only), measured clear of the fade-in at
// the start and the unlimited tail at the end.
template <class T>
double ToneGainDb(uint32_t rate, int precision, double hz, int32_t peakFactor = 24, bool boost = true) {
  SmallPopsSettings settings = PopsSettings(peakFactor, boost, precision);
  const size_t n = 2 * static_cast<size_t>(rate);
  ImagePtr in = MakeImage<T>(Tone(n, hz, kAmp, rate), rate);
  ImagePtr out(MinimizeSmallPops(in.get(), 2048, 0, &settings));
  EXPECT_TRUE(out) << rate << " Hz, precision " << precision;
  if (!out) return -999.0;
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  return Db(ToneAmplitude(ReadAll(out.get()), hz, rate, rate / 4, n - rate / 4) / kAmp);
}

// Tones well inside one band of every precision at all three rates, with
// the gain of that band worked out from the band ranges in Hz (normal
// precision: about 0-800, 800-2450, 2450-7350 Hz and above; high: edges near
// 115, 230, 480, 975, 2000, 4000, 7350 Hz; very high: near 28, 58, 116, 236,
// 479, 980, 2004, 4008, 7350 Hz): band 1 of each precision gains 15/14, the
// boosted bands (normal 2-3, high 7, very high 7-9) 46/30 at the default peak
// factor, every other band 1.
struct ToneCase {
  double hz;
  double gain[3];  // normal, high, very high
};
constexpr ToneCase kTones[] = {
    {170.0, {1.0, kBand1, 1.0}},        // normal 0, high 1, very high 3
    {350.0, {1.0, 1.0, 1.0}},           // normal 0, high 2, very high 4
    {1500.0, {kBand1, 1.0, 1.0}},       // normal 1, high 4, very high 6
    {5000.0, {kBoost, 1.0, kBoost}},    // normal 2, high 6, very high 8
    {12000.0, {kBoost, kBoost, kBoost}},  // normal 3, high 7, very high 9
};
constexpr uint32_t kRates[] = {44100, 48000, 96000};

template <class T>
void CheckBandGainsAtEveryRate(int precision) {
  for (const ToneCase& c : kTones) {
    const double expect = Db(c.gain[precision - 1]);
    for (uint32_t rate : kRates) {
      const double got = ToneGainDb<T>(rate, precision, c.hz);
      EXPECT_NEAR(got, expect, 0.5) << c.hz << " Hz at " << rate << " Hz, precision " << precision;
    }
  }
}

// One test a precision (normal, high, very high): each is a few seconds of
// work, which a busy machine stretches, rather than all three in one.
class SmallPopsPrecisionTest : public SmallPopsRateTest, public ::testing::WithParamInterface<int> {};

TEST_P(SmallPopsPrecisionTest, SteadyToneGetsItsBandsGainAtEveryRateFloat) {
  CheckBandGainsAtEveryRate<float>(GetParam());
}
TEST_P(SmallPopsPrecisionTest, SteadyToneGetsItsBandsGainAtEveryRateInt24) {
  CheckBandGainsAtEveryRate<int24>(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Precisions, SmallPopsPrecisionTest, ::testing::Values(1, 2, 3));

// With "Boost High Frequencies" off every band but band 1 passes a tone at
// its level, at every rate.
TEST_F(SmallPopsRateTest, WithoutBoostAToneAboveTwoKilohertzKeepsItsLevelAtEveryRate) {
  for (int precision = 1; precision <= 3; ++precision) {
    for (uint32_t rate : kRates) {
      for (double hz : {5000.0, 12000.0}) {
        EXPECT_NEAR(ToneGainDb<double>(rate, precision, hz, 24, false), 0.0, 0.5)
            << hz << " Hz at " << rate << " Hz, precision " << precision;
      }
    }
  }
}

// A tone right on the edge between two bands is shared by both; the split
// gives each band its half, and each band's band-pass after the limiter runs
// on blocks of its own, in which the half is again centred on the edge. Cut
// exactly at the edge it would keep only its own side (about 6 dB down, also
// at 44.1 kHz and with the limiter idle at peak factor 99); the band-pass
// keeps a margin beyond the edges so the tone keeps its level.
TEST_F(SmallPopsRateTest, ToneOnABandEdgeKeepsItsLevel) {
  const struct {
    uint32_t rate;
    int precision;
    double hz;
  } edges[] = {
      {44100, 2, 22.5 * 44100.0 / 2048.0},    // between bins 22 and 23 of 2048
      {48000, 2, 20.5 * 48000.0 / 2048.0},    // between bins 20 and 21
      {44100, 3, 356.5 * 44100.0 / 32768.0},  // between bins 356 and 357 of 32768
  };
  for (const auto& e : edges) {
    for (const auto& [peakFactor, boost] : {std::pair{24, true}, std::pair{99, false}}) {
      EXPECT_NEAR(ToneGainDb<double>(e.rate, e.precision, e.hz, peakFactor, boost), 0.0, 0.5)
          << e.hz << " Hz at " << e.rate << " Hz, precision " << e.precision << ", peak factor " << peakFactor;
    }
  }
}

}  // namespace
