#include "dsp/NormalizeFrequency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "dsp/ClipCounters.h"
#include "dsp/Fft.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr int32_t kN = kNormFreqBins;

class NormalizeFrequencyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

struct StatsArrays {
  std::vector<double> sum[2];
  std::vector<int32_t> count[2];
  NormFreqStats stats;
  StatsArrays() {
    for (int c = 0; c < 2; ++c) {
      sum[c].assign(kN, 0.0);
      count[c].assign(kN, 0);
    }
    stats = NormFreqStats{0, {sum[0].data(), sum[1].data()}, {count[0].data(), count[1].data()}};
  }
};

TEST_F(NormalizeFrequencyTest, CollectAddsLevelsOfBinsWithAPositivePart) {
  StatsArrays a;
  const uint32_t n = 16;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  re[1] = 2.0;             // (4) / 2 = 2: 20 log10 2
  re[2] = -3.0, im[2] = 1;  // 10 / 2 = 5
  re[3] = -1.0, im[3] = -1;  // not counted
  re[8] = 0.0, im[8] = 4.0;  // 8: bin n/2
  NormFreqCollectCall call{&a.stats, 1};
  NormFreqCollectCallback(n, re.data(), im.data(), &call);
  NormFreqCollectCallback(n, re.data(), im.data(), &call);
  EXPECT_NEAR(a.sum[1][1], 2 * 6.020599913279624, 1e-12);
  EXPECT_NEAR(a.sum[1][2], 2 * 13.979400086720377, 1e-12);
  EXPECT_EQ(a.count[1][1], 2);
  EXPECT_EQ(a.count[1][3], 0);
  EXPECT_EQ(a.sum[1][3], 0.0);
  EXPECT_EQ(a.count[1][0], 0);
  EXPECT_NEAR(a.sum[1][8], 2 * 18.061799739838872, 1e-12);
  // Mirrors, and channel 0 untouched.
  EXPECT_EQ(a.sum[1][15], a.sum[1][1]);
  EXPECT_EQ(a.count[1][14], a.count[1][2]);
  for (int32_t i = 0; i < kN; ++i) ASSERT_EQ(a.count[0][i], 0);
}

TEST_F(NormalizeFrequencyTest, CollectFromManyThreadsLosesNothing) {
  StatsArrays a;
  const uint32_t n = kN;
  constexpr int kThreads = 8, kBlocks = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&a, t] {
      std::vector<double> re(n, 1.0), im(n, 0.0);
      NormFreqCollectCall call{&a.stats, t % 2};
      for (int b = 0; b < kBlocks; ++b) NormFreqCollectCallback(n, re.data(), im.data(), &call);
    });
  }
  for (auto& th : threads) th.join();
  for (int c = 0; c < 2; ++c)
    for (int32_t i = 0; i < kN; ++i) ASSERT_EQ(a.count[c][i], kThreads / 2 * kBlocks) << c << " " << i;
}

// Sums whose means are `low` over 40-120 Hz, `mid` over 680-4000 Hz and
// `high` over 8000-13000 Hz at 44100 Hz (bins 2..5, 32..185, 372..603).
void FillBands(std::vector<double>& sum, std::vector<int32_t>& count, double low, double mid, double high) {
  for (int32_t i = 0; i < kN; ++i) {
    count[i] = 2;
    double v = -50;
    if (i >= 2 && i < 6) v = low;
    if (i >= 32 && i < 186) v = mid;
    if (i >= 372 && i < 604) v = high;
    sum[i] = 2 * v;
  }
}

struct Curve {
  std::vector<double> avg0 = std::vector<double>(kN), avg1 = std::vector<double>(kN);
  std::vector<double> g0 = std::vector<double>(kN), g1 = std::vector<double>(kN);
  void Compute(const StatsArrays& a, int32_t rate, bool balanceChannels = true) {
    ComputeNormFreqCurve(avg0.data(), avg1.data(), g0.data(), g1.data(), kN, a.sum[0].data(), a.sum[1].data(),
                         a.count[0].data(), a.count[1].data(), rate, balanceChannels);
  }
};

TEST_F(NormalizeFrequencyTest, CurveRegionsAt44100) {
  StatsArrays a;
  // low - mid = 20 -> lowGain 8; high - mid = -30 -> highGain 2.
  FillBands(a.sum[0], a.count[0], -10, -30, -60);
  FillBands(a.sum[1], a.count[1], -10, -30, -60);
  Curve c;
  c.Compute(a, 44100);
  EXPECT_EQ(c.avg0[3], -10.0);
  for (int i = 0; i <= 5; ++i) EXPECT_DOUBLE_EQ(c.g0[i], 8.0) << i;
  for (int i = 6; i <= 31; ++i)
    EXPECT_NEAR(c.g0[i], 8.0 * std::log(32.0 / i) / std::log(32.0 / 6.0), 1e-12) << i;
  for (int i = 32; i <= 185; ++i) EXPECT_EQ(c.g0[i], 0.0) << i;
  for (int i = 186; i <= 371; ++i)
    EXPECT_NEAR(c.g0[i], 2.0 * std::log(i / 186.0) / std::log(372.0 / 186.0), 1e-12) << i;
  for (int i = 372; i <= 1024; ++i) EXPECT_DOUBLE_EQ(c.g0[i], 2.0) << i;
  for (int i = 1; i <= 1024; ++i) ASSERT_EQ(c.g0[kN - i], c.g0[i]);
}

TEST_F(NormalizeFrequencyTest, GainsAreClampedAndTargetsGiveAFlatCurve) {
  struct Case {
    double low, mid, high, lowGain, highGain;
  } cases[] = {
      {28, 0, -28, 0, 0},                // already at the targets
      {-40, 0, 40, 16, -16},             // far off: limited to 16 either way
      {60, 0, -80, -16, 16},
      {std::nan(""), 0, -28, -16, 0},    // not a number counts as too low
  };
  for (const Case& k : cases) {
    StatsArrays a;
    FillBands(a.sum[0], a.count[0], k.low, k.mid, k.high);
    FillBands(a.sum[1], a.count[1], 28, 0, -28);
    Curve c;
    c.Compute(a, 44100);
    EXPECT_DOUBLE_EQ(c.g0[2], k.lowGain) << k.low;
    EXPECT_DOUBLE_EQ(c.g0[500], k.highGain) << k.high;
    EXPECT_EQ(c.g1[2], 0.0);
    EXPECT_EQ(c.g1[500], 0.0);
  }
}

TEST_F(NormalizeFrequencyTest, UncountedBinsHaveMeanZero) {
  StatsArrays a;
  a.sum[0][10] = 5;  // never counted: ignored
  Curve c;
  c.Compute(a, 44100);
  EXPECT_EQ(c.avg0[10], 0.0);
}

TEST_F(NormalizeFrequencyTest, BalanceZeroGivesBothChannelsTheMeanCurve) {
  StatsArrays a;
  FillBands(a.sum[0], a.count[0], 20, 0, -28);  // lowGain 8
  FillBands(a.sum[1], a.count[1], 24, 0, -30);  // lowGain 4, highGain 2
  Curve c;
  c.Compute(a, 44100, false);
  EXPECT_DOUBLE_EQ(c.g0[2], 6.0);
  EXPECT_DOUBLE_EQ(c.g1[2], 6.0);
  EXPECT_DOUBLE_EQ(c.g0[500], 1.0);
  // Where channel 1's curve is 0, channel 0's own value stands.
  EXPECT_EQ(c.g0[100], 0.0);
  c.Compute(a, 44100, true);
  EXPECT_DOUBLE_EQ(c.g0[2], 8.0);
  EXPECT_DOUBLE_EQ(c.g1[2], 4.0);
}

TEST_F(NormalizeFrequencyTest, MonoFileKeepsItsOwnCurveWhenBalanced) {
  StatsArrays a;
  FillBands(a.sum[0], a.count[0], 20, 0, -28);  // lowGain 8, highGain 0
  Curve c;
  c.Compute(a, 44100, false);
  EXPECT_DOUBLE_EQ(c.g0[2], 8.0);
  EXPECT_DOUBLE_EQ(c.g0[500], 0.0);
}

TEST_F(NormalizeFrequencyTest, LowRatesReadNoBinOutsideTheSums) {
  struct RateCase {
    int32_t rate;
    int b120, b680;  // bin(120), bin(680) at 2048 points
  } cases[] = {{8000, 31, 174}, {11025, 22, 126}};
  for (const RateCase& rc : cases) {
    // Sums of 2 x n entries whose upper half would poison any read past n.
    std::vector<double> sum0(2 * kN, std::nan("")), sum1(2 * kN, std::nan(""));
    std::vector<int32_t> count0(2 * kN, 1), count1(2 * kN, 1);
    for (int32_t i = 0; i < kN; ++i) sum0[i] = sum1[i] = i < rc.b120 ? 20.0 : 0.0;
    Curve c;
    ComputeNormFreqCurve(c.avg0.data(), c.avg1.data(), c.g0.data(), c.g1.data(), kN, sum0.data(), sum1.data(),
                         count0.data(), count1.data(), rc.rate, true);
    for (int32_t i = 0; i < kN; ++i) ASSERT_TRUE(std::isfinite(c.g0[i])) << rc.rate << " " << i;
    // low - mid = 20 -> 8; the 8000-13000 Hz band is not in the block: no
    // correction at the high end.
    EXPECT_DOUBLE_EQ(c.g0[rc.b120 - 1], 8.0) << rc.rate;
    EXPECT_EQ(c.g0[rc.b680], 0.0) << rc.rate;
    EXPECT_EQ(c.g0[1024], 0.0) << rc.rate;
  }
  // Very high and zero rates: finite curves.
  for (int32_t rate : {768000, 0}) {
    StatsArrays a;
    FillBands(a.sum[0], a.count[0], 20, 0, -28);
    Curve c;
    c.Compute(a, rate);
    for (int32_t i = 0; i < kN; ++i) ASSERT_TRUE(std::isfinite(c.g0[i])) << rate << " " << i;
  }
}

struct GainArrays {
  std::vector<double> g[2];
  NormFreqGains gains;
  explicit GainArrays(double v0 = 0.0, double v1 = 0.0) {
    g[0].assign(kN, v0);
    g[1].assign(kN, v1);
    gains = NormFreqGains{0, {g[0].data(), g[1].data()}, NormFreqSettings{}};
  }
};

TEST_F(NormalizeFrequencyTest, ApplyScalesEveryBinByCurveAndGain) {
  GainArrays ga(0.0, -6.0);
  ga.gains.settings.gainDb = 6;
  ga.gains.settings.supressClipping = false;
  const uint32_t n = 16;
  std::vector<double> re(n), im(n);
  for (uint32_t i = 0; i < n; ++i) {
    re[i] = 0.01 * (i + 1);
    im[i] = 0.001 * (i + 1);
  }
  const std::vector<double> re0 = re, im0 = im;
  NormFreqApplyCall call{&ga.gains, 0};
  NormFreqApplyCallback(n, re.data(), im.data(), &call);
  const double a = std::pow(10.0, 6.0 / 20.0);
  EXPECT_EQ(re[0], 0.0);
  EXPECT_EQ(im[0], 0.0);
  for (uint32_t i = 1; i < n / 2; ++i) {
    EXPECT_NEAR(re[i], re0[i] * a, 1e-12);
    EXPECT_NEAR(im[i], im0[i] * a, 1e-12);
    EXPECT_EQ(re[n - i], re[i]);
    EXPECT_EQ(im[n - i], -im[i]);
  }
  // Channel 1: "Gain Frequency" 6 and its curve of -6 cancel.
  re = re0;
  im = im0;
  NormFreqApplyCall call1{&ga.gains, 1};
  NormFreqApplyCallback(n, re.data(), im.data(), &call1);
  for (uint32_t i = 1; i < n / 2; ++i) EXPECT_NEAR(re[i], re0[i], 1e-12);
}

TEST_F(NormalizeFrequencyTest, ApplyScalesABlockThatWouldClipDownToFullScale) {
  GainArrays ga;
  ga.gains.settings.gainDb = 0;
  ga.gains.settings.supressClipping = true;
  const uint32_t n = 64;
  // A block without DC whose inverse peaks at 1.25 in two samples.
  std::vector<double> x(n, 0.0);
  x[10] = 1.25;
  x[11] = -1.25;
  x[12] = 0.5;
  x[13] = -0.5;
  std::vector<double> re(n), im(n);
  FFT(0, x.data(), nullptr, re.data(), im.data(), n);
  const std::vector<double> re0 = re, im0 = im;
  Clips().produced.store(0);
  Clips().freqNorm.store(0);
  NormFreqApplyCall call{&ga.gains, 0};
  NormFreqApplyCallback(n, re.data(), im.data(), &call);
  EXPECT_EQ(Clips().freqNorm.load(), 2.0);
  EXPECT_EQ(Clips().produced.load(), 64.0);
  for (uint32_t i = 1; i < n; ++i) {
    EXPECT_NEAR(re[i], re0[i] * 0.8, 1e-12) << i;
    EXPECT_NEAR(im[i], (i == n / 2 ? -im0[i] : im0[i]) * 0.8, 1e-12) << i;
  }
  // Within full scale: nothing scaled, nothing counted as over.
  x[10] = 0.9;
  x[11] = -0.9;
  FFT(0, x.data(), nullptr, re.data(), im.data(), n);
  const std::vector<double> re1 = re;
  NormFreqApplyCallback(n, re.data(), im.data(), &call);
  EXPECT_EQ(Clips().freqNorm.load(), 2.0);
  EXPECT_EQ(Clips().produced.load(), 128.0);
  EXPECT_NEAR(re[5], re1[5], 1e-15);
}

TEST_F(NormalizeFrequencyTest, ChannelCallbacksRefuseWhatTheyCannotUse) {
  StatsArrays a;
  GainArrays ga;
  const WavePtr img = ImageOfValues<int16_t>(std::vector<double>(5000, 0.1));
  EXPECT_EQ(NormFreqCollect(nullptr, kN, 0, &a.stats), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(NormFreqApply(img.get(), 4096, 0, &ga.gains), nullptr);  // the sums hold 2048 bins
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr out(NormFreqCollect(img.get(), kN, 1, &a.stats));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_GT(a.count[1][0], 0);
  EXPECT_EQ(a.count[0][0], 0);
}

// The transform written out as its definition, for figures worked apart from
// the program's FFT: forward unnormalised, inverse divided by n.
void SlowDft(bool inverse, const std::vector<double>& re, const std::vector<double>& im, std::vector<double>& outRe,
             std::vector<double>& outIm) {
  const size_t n = re.size();
  outRe.assign(n, 0.0);
  outIm.assign(n, 0.0);
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t k = 0; k < n; ++k) {
    long double sr = 0.0L, si = 0.0L;
    for (size_t j = 0; j < n; ++j) {
      const long double angle = sign * 2.0L * 3.14159265358979323846264338327950288L *
                                static_cast<long double>((j * k) % n) / static_cast<long double>(n);
      sr += re[j] * std::cos(angle) - im[j] * std::sin(angle);
      si += re[j] * std::sin(angle) + im[j] * std::cos(angle);
    }
    outRe[k] = static_cast<double>(inverse ? sr / n : sr);
    outIm[k] = static_cast<double>(inverse ? si / n : si);
  }
}

// Any whole number of dB of "Gain Frequency": within +-5000 dB every bin is
// multiplied by 10^((gain + curve) / 20); beyond, the gain is 5000 dB (or
// -5000), never a factor of infinity or 0. With clipping suppressed, every
// gain that makes the block clip gives the same block: the curve's shape
// scaled to a peak of exactly full scale, which is worked out here without
// any gain at all.
TEST_F(NormalizeFrequencyTest, AGainBeyondWhatTheArithmeticHoldsSaturates) {
  const uint32_t n = 64;
  std::vector<double> x(n);
  for (uint32_t j = 0; j < n; ++j) {
    x[j] = 0.4 * std::sin(2 * M_PI * 3 * j / n) + 0.3 * std::cos(2 * M_PI * 11 * j / n + 0.5) +
           0.2 * std::sin(2 * M_PI * 27 * j / n + 1.0) + 0.05;
  }
  std::vector<double> X0re, X0im;
  SlowDft(false, x, std::vector<double>(n, 0.0), X0re, X0im);
  // A curve that is not flat: +16 dB at the bottom to -16 dB at bin n/2.
  GainArrays ga;
  for (uint32_t i = 0; i <= n / 2; ++i) ga.g[0][i] = 16.0 - 32.0 * i / (n / 2);
  for (uint32_t i = 1; i < n / 2; ++i) ga.g[0][n - i] = ga.g[0][i];

  // The block with bin i multiplied by 10^(dB_i / 20) (DC removed, mirrored).
  auto scaled = [&](double gainDb, std::vector<double>& re, std::vector<double>& im) {
    re.assign(n, 0.0);
    im.assign(n, 0.0);
    for (uint32_t i = 1; i <= n / 2; ++i) {
      const double a = std::pow(10.0, (gainDb + ga.g[0][i]) / 20.0);
      re[i] = X0re[i] * a;
      im[i] = X0im[i] * a;
    }
    for (uint32_t i = 1; i < n / 2; ++i) {
      re[n - i] = re[i];
      im[n - i] = -im[i];
    }
  };
  auto peakOfInverse = [&](const std::vector<double>& re, const std::vector<double>& im) {
    std::vector<double> yr, yi;
    SlowDft(true, re, im, yr, yi);
    double peak = 0.0;
    for (double v : yr) peak = std::max(peak, std::fabs(v));
    return peak;
  };
  // The loud limit: the curve alone, scaled to a peak of 1.
  std::vector<double> loudRe, loudIm;
  scaled(0.0, loudRe, loudIm);
  const double shapePeak = peakOfInverse(loudRe, loudIm);
  ASSERT_GT(shapePeak, 0.1);
  for (uint32_t i = 0; i < n; ++i) {
    loudRe[i] /= shapePeak;
    loudIm[i] /= shapePeak;
  }

  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    int32_t gain;
    double applied;  // the dB the block gets on top of its curve
  };
  const Case cases[] = {{0, 0.0},         {6, 6.0},          {-30, -30.0},       {5000, 5000.0},
                        {5001, 5000.0},   {6100, 5000.0},    {6200, 5000.0},     {kMax, 5000.0},
                        {-5000, -5000.0}, {-5001, -5000.0},  {-6200, -5000.0},   {kMin, -5000.0}};
  for (bool supress : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "gain " << c.gain << (supress ? ", clipping suppressed" : ""));
      ga.gains.settings.gainDb = c.gain;
      ga.gains.settings.supressClipping = supress;
      std::vector<double> re = X0re, im = X0im;
      Clips().produced.store(0);
      Clips().freqNorm.store(0);
      NormFreqApplyCall call{&ga.gains, 0};
      NormFreqApplyCallback(n, re.data(), im.data(), &call);

      std::vector<double> wantRe, wantIm;
      scaled(c.applied, wantRe, wantIm);
      const bool loud = supress && peakOfInverse(wantRe, wantIm) > 1.0;
      if (loud) {
        wantRe = loudRe;
        wantIm = loudIm;
      }
      double scale = 0.0;
      for (uint32_t i = 0; i < n; ++i) scale = std::max({scale, std::fabs(wantRe[i]), std::fabs(wantIm[i])});
      ASSERT_GT(scale, 0.0);
      // The factors are formed with ln 10 taken as 2.302585093, 2.6e-12 of
      // itself off, which at 5000 dB moves them by 1.5e-9 of themselves.
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(re[i]) && std::isfinite(im[i])) << i;
        EXPECT_NEAR(re[i], wantRe[i], 1e-8 * scale) << i;
        EXPECT_NEAR(im[i], wantIm[i], 1e-8 * scale) << i;
      }
      if (supress) {
        EXPECT_EQ(Clips().produced.load(), static_cast<double>(n));
        // A block pushed far beyond full scale has nearly every output over.
        if (c.applied >= 5000.0) {
          EXPECT_GE(Clips().freqNorm.load(), n - 2.0);
        }
        if (!loud) {
          EXPECT_EQ(Clips().freqNorm.load(), 0.0);
        }
      }
    }
  }
}

}  // namespace
