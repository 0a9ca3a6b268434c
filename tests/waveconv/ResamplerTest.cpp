#include "waveconv/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace velmarod;

namespace {

// I0 by its power series, summed in long double until the terms vanish.
double SeriesI0(double x) {
  long double sum = 1.0L, term = 1.0L;
  const long double q = static_cast<long double>(x) * x / 4.0L;
  for (int k = 1; k < 500; ++k) {
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
    if (term < sum * 1e-22L) break;
  }
  return static_cast<double>(sum);
}

TEST(Resampler, GcdByRemainders) {
  EXPECT_EQ(DoubleResampler::Gcd(96000, 88200), 600);
  EXPECT_EQ(DoubleResampler::Gcd(88200, 96000), 600);
  EXPECT_EQ(DoubleResampler::Gcd(17, 5), 1);
  EXPECT_EQ(DoubleResampler::Gcd(12, 12), 12);
  EXPECT_EQ(DoubleResampler::Gcd(1, 7), 1);
}

TEST(Resampler, BesselI0AgreesWithItsPowerSeries) {
  EXPECT_EQ(DoubleResampler::BesselI0(0.0), 1.0);
  for (double x : {1e-3, 0.1, 0.5, 1.0, 2.5, 5.0, 7.3, 10.0, 12.5, 14.9, 15.0}) {
    const double ref = SeriesI0(x);
    EXPECT_NEAR(DoubleResampler::BesselI0(x) / ref, 1.0, 1e-14) << x;
  }
}

TEST(Resampler, FactorsOfTwoSecondBlocksAt441And48kHz) {
  std::vector<double> in(96000, 0.0);
  DoubleResampler up(in.data(), 96000, 96000, 88200, 10, 15.0);
  EXPECT_EQ(up.L, 160);
  EXPECT_EQ(up.M, 147);
  EXPECT_EQ(up.N, 1601);
  EXPECT_EQ(up.half, 5);
  DoubleResampler down(in.data(), 96000, 88200, 96000, 10, 15.0);
  EXPECT_EQ(down.L, 147);
  EXPECT_EQ(down.M, 160);
  EXPECT_EQ(down.N, 1601);
}

// The designed filter against the design written out with the standard
// library's I0: Kaiser window at 2i/N - 1 times the sinc, scaled by min(L/M, 1).
TEST(Resampler, DesignedFilterMatchesAReferenceDesign) {
  std::vector<double> in(96000, 0.0);
  for (auto [outCount, inCount] : {std::pair{96000, 88200}, std::pair{88200, 96000}, std::pair{320, 147}}) {
    DoubleResampler r(in.data(), std::max(outCount, inCount), outCount, inCount, 10, 15.0);
    const double L = static_cast<double>(r.L), M = static_cast<double>(r.M);
    const long N = static_cast<long>(r.N);
    const double fc = 0.5 / std::max(L, M);
    const double gain = std::min(L / M, 1.0);
    for (long i = 1; i < N; i += 37) {
      const double dist = i - (N - 1) / 2.0;
      const double m = 2.0 * i / N - 1.0;
      const double w = std::cyl_bessel_i(0.0, 15.0 * std::sqrt(1 - m * m)) / std::cyl_bessel_i(0.0, 15.0);
      const double arg = 2 * std::numbers::pi * fc * dist;
      const double sinc = arg == 0 ? 1.0 : std::sin(arg) / arg;
      EXPECT_NEAR(r.h[i], sinc * gain * w, 1e-12) << outCount << "/" << inCount << " i=" << i;
      EXPECT_EQ(r.h2[i], r.h[i]);
    }
    EXPECT_EQ(r.h2[0], 0.0);
  }
}

TEST(Resampler, EqualCountsGiveOneUnitCoefficientAndTheInputBack) {
  std::vector<double> in = {0.5, -0.25, 0.125, 1.0, -1.0, 0.75, 0.0, 0.3, -0.6, 0.9};
  DoubleResampler r(in.data(), 10, 10, 10, 10, 15.0);
  EXPECT_EQ(r.L, 1);
  EXPECT_EQ(r.M, 1);
  ASSERT_EQ(r.N, 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r.h[i], i == 6 ? 1.0 : 0.0) << i;
  // The unit coefficient sits one entry after the centre, which cancels the
  // one-sample lead: the output is the input itself.
  for (int j = 0; j < 10; ++j) EXPECT_EQ(r.Sample(j), in[j]) << j;
}

TEST(Resampler, RampShowsTheOneSampleLead) {
  std::vector<double> in(160, 0.0);
  for (int i = 0; i < 147; ++i) in[i] = i;
  DoubleResampler r(in.data(), 160, 160, 147, 10, 15.0);
  EXPECT_NEAR(r.Sample(40), 37.75, 1e-3);
  for (int j = 10; j < 140; j += 13) EXPECT_NEAR(r.Sample(j), j * 147.0 / 160.0 + 1.0, 1e-3) << j;
}

TEST(Resampler, ConstantInputKeepsItsLevelInTheInterior) {
  struct Ratio {
    int in, out, firstInterior, lastInterior;
    double level, tolerance;
  };
  // Down-sampling by more than two: the ten taps cover only the middle of the
  // wider filter, and the level drops to about 0.9855.
  for (const Ratio& c : {Ratio{147, 160, 10, 140, 1.0, 2e-5}, Ratio{160, 147, 10, 135, 1.0, 2e-5},
                         Ratio{147, 320, 20, 300, 1.0, 2e-5}, Ratio{320, 147, 10, 135, 0.9855, 5e-4}}) {
    const int len = std::max(c.in, c.out);
    std::vector<double> in(len, 0.0);
    for (int i = 0; i < c.in; ++i) in[i] = 1.0;
    DoubleResampler r(in.data(), len, c.out, c.in, 10, 15.0);
    for (int j = c.firstInterior; j <= c.lastInterior; ++j)
      ASSERT_NEAR(r.Sample(j), c.level, c.tolerance) << c.in << "->" << c.out << " j=" << j;
  }
}

TEST(Resampler, IndicesBeforeTheStartWrapOneEntryShort) {
  // Index -1 reads entry inputLength - 2, so a spike in the very last entry
  // never reaches output 0 and one in the entry before it does.
  const int len = 160;
  std::vector<double> in(len, 0.0);
  in[len - 1] = 1.0;
  DoubleResampler last(in.data(), len, 160, 147, 10, 15.0);
  EXPECT_EQ(last.Sample(0), 0.0);
  in[len - 1] = 0.0;
  in[len - 2] = 1.0;
  DoubleResampler beforeLast(in.data(), len, 160, 147, 10, 15.0);
  EXPECT_EQ(beforeLast.Sample(0), beforeLast.h2[2 * beforeLast.L + (beforeLast.N - 1) / 2]);
  EXPECT_NE(beforeLast.Sample(0), 0.0);
}

TEST(Resampler, DownSamplingEndReadsTheStartOfTheInput) {
  std::vector<double> in(160, 0.0);
  in[0] = 1.0;
  DoubleResampler r(in.data(), 160, 147, 160, 10, 15.0);
  EXPECT_NE(r.Sample(146), 0.0);
  in[0] = 0.0;
  in[150] = 1.0;  // outside the last output's ten taps
  DoubleResampler r2(in.data(), 160, 147, 160, 10, 15.0);
  EXPECT_EQ(r2.Sample(146), 0.0);
}

}  // namespace
