#include "engine/NormalizeFrequencyStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "EngineTestFiles.h"
#include "ToneWavFiles.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/ClipCounters.h"
#include "dsp/Fft.h"
#include "engine/ChunkPass.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr uint32_t kLength = 1u << 19;  // two chunks of a stereo 16-bit file

class NormalizeFrequencyStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gSettings;
    gSettings = GlobalSettings{};
    SetAudioErrorCode(kAudioErrorNone);
    ClearSessionLog();
    ClearFinalReport();
  }
  void TearDown() override {
    gSettings = saved_;
    SetAudioErrorCode(kAudioErrorNone);
  }
  GlobalSettings saved_;
};

// Amplitude in dB, relative to the 680-4000 Hz band, of a spectrum with the
// shape the step works towards: `low` below 120 Hz, `high` from 8000 Hz,
// log-linear slopes between.
double ShapeDb(double f, double low, double high) {
  if (f < 120) return low;
  if (f < 680) return low * std::log(680 / f) / std::log(680.0 / 120);
  if (f < 4000) return 0;
  if (f < 8000) return high * std::log(f / 4000) / std::log(2.0);
  return high;
}

// Noise of that shape: random phases, one inverse transform of the whole
// length.
std::vector<double> ShapedNoise(uint32_t rate, double low, double high, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  std::vector<double> re(kLength, 0.0), im(kLength, 0.0), x(kLength), y(kLength);
  for (uint32_t k = 1; k < kLength / 2; ++k) {
    const double f = static_cast<double>(k) * rate / kLength;
    const double a = std::pow(10.0, ShapeDb(f, low, high) / 20);
    const double p = phase(gen);
    re[k] = a * std::cos(p);
    im[k] = a * std::sin(p);
    re[kLength - k] = re[k];
    im[kLength - k] = -im[k];
  }
  FFT(1, re.data(), im.data(), x.data(), y.data(), kLength);
  double sq = 0;
  for (double v : x) sq += v * v;
  const double scale = 0.03 / std::sqrt(sq / kLength);
  for (double& v : x) v *= scale;
  return x;
}

// Mean power per bin over [f1, f2] of a Hann-windowed averaged periodogram
// of the middle of the signal (a measurement of its own, independent of the
// step's blocks).
double BandPower(const std::vector<double>& x, uint32_t rate, double f1, double f2) {
  constexpr uint32_t n = 4096;
  std::vector<double> w(n), re(n), im(n);
  double total = 0;
  int count = 0;
  for (size_t start = rate; start + n <= x.size() - rate / 2; start += n / 2) {
    for (uint32_t i = 0; i < n; ++i) w[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    FFT(0, w.data(), nullptr, re.data(), im.data(), n);
    for (uint32_t k = static_cast<uint32_t>(std::ceil(f1 * n / rate)); k <= f2 * n / rate; ++k) {
      total += re[k] * re[k] + im[k] * im[k];
      ++count;
    }
  }
  return total / count;
}

double Db(double powerRatio) { return 10 * std::log10(powerRatio); }

struct Levels {
  double low, high, mid;
};

Levels Measure(const std::vector<double>& x, uint32_t rate) {
  const double mid = BandPower(x, rate, 1000, 3500);
  const double nyquist = rate / 2.0;
  return {Db(BandPower(x, rate, 45, 110) / mid),
          nyquist > 12500 ? Db(BandPower(x, rate, 9000, 12500) / mid) : 0.0, mid};
}

Channels RunStep(const Channels& in, uint32_t rate) {
  const std::string path = WriteWav16(in, rate);
  {
    OpenWav f(path);
    EXPECT_EQ(NormalizeFrequency<int16_t>(f.f, path), 0);
  }
  return ReadWav16(path);
}

TEST_F(NormalizeFrequencyStepTest, TiltedSpectrumCorrected) {
  // Low band 10 dB (20 units) above the mid band, where 28 units are wanted:
  // 8 more; high band 20 units below, where -28 are wanted: 8 less.
  const Channels in{ShapedNoise(44100, 10, -10, 1), ShapedNoise(44100, 10, -10, 2)};
  const Levels before = Measure(in.left, 44100);
  EXPECT_NEAR(before.low, 10, 0.7);
  const Channels out = RunStep(in, 44100);
  for (const auto* ch : {&out.left, &out.right}) {
    const Levels after = Measure(*ch, 44100);
    EXPECT_NEAR(after.low, 18, 1.0);
    EXPECT_NEAR(after.high, -18, 1.0);
    EXPECT_NEAR(Db(after.mid / before.mid), 0, 0.5);
  }
  EXPECT_TRUE(IsFinalReportEmpty());
}

TEST_F(NormalizeFrequencyStepTest, StandardBalanceLeftAsItIs) {
  const Channels in{ShapedNoise(44100, 14, -14, 3), ShapedNoise(44100, 14, -14, 4)};
  const Channels out = RunStep(in, 44100);
  const Levels after = Measure(out.right, 44100);
  EXPECT_NEAR(after.low, 14, 0.8);
  EXPECT_NEAR(after.high, -14, 0.8);
}

// The frames past the filter's last whole block are filtered as the rest,
// not silenced: a spectrum close to the wanted shape keeps its level there as
// in the middle.
TEST_F(NormalizeFrequencyStepTest, TheLastFramesKeepTheirLevel) {
  const Channels in{ShapedNoise(44100, 14, -14, 3), {}};
  const Channels out = RunStep(in, 44100);
  ASSERT_EQ(out.left.size(), in.left.size());
  const auto rms = [](const std::vector<double>& x, size_t from, size_t to) {
    double sq = 0;
    for (size_t i = from; i < to; ++i) sq += x[i] * x[i];
    return std::sqrt(sq / static_cast<double>(to - from));
  };
  for (size_t from : {size_t{kLength / 2}, size_t{kLength - 2000}, size_t{kLength - 500}}) {
    const size_t to = std::min<size_t>(from + 2000, kLength);
    EXPECT_NEAR(Db(rms(out.left, from, to) / rms(in.left, from, to)) * 2, 0.0, 1.0) << from;
  }
}

TEST_F(NormalizeFrequencyStepTest, MonoFileWithBalanceKeepsItsOwnCurve) {
  gSettings.balanceChannelsFrequency = 0;
  const Channels out = RunStep({ShapedNoise(44100, 10, -10, 5), {}}, 44100);
  const Levels after = Measure(out.left, 44100);
  EXPECT_NEAR(after.low, 18, 1.0);
  EXPECT_NEAR(after.high, -18, 1.0);
}

TEST_F(NormalizeFrequencyStepTest, LowSampleRatesCorrectOnlyTheLowEnd) {
  for (uint32_t rate : {8000u, 11025u}) {
    const Channels in{ShapedNoise(rate, 10, 0, 6), ShapedNoise(rate, 10, 0, 7)};
    const Channels out = RunStep(in, rate);
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
    const Levels after = Measure(out.left, rate);
    EXPECT_NEAR(after.low, 18, 1.0) << rate;
    // No reference band up there: the top of the spectrum (at 11025 Hz the
    // slope region from 4000 Hz) keeps its level.
    const double top = rate == 8000 ? 3000 : 4300;
    EXPECT_NEAR(Db(BandPower(out.left, rate, top, rate / 2.0 - 300) / after.mid), 0, 0.7) << rate;
  }
}

TEST_F(NormalizeFrequencyStepTest, WorkerThreadsAddEveryBlockToTheSums) {
  TwoProcessors two;
  if (!two.available) GTEST_SKIP() << "needs two processors";
  std::vector<double> left, right;
  for (unsigned k = 0; left.size() < kSevenChunkFrames; ++k) {
    const auto a = ShapedNoise(44100, 10, -10, 10 + k), b = ShapedNoise(44100, 10, -10, 20 + k);
    left.insert(left.end(), a.begin(), a.end());
    right.insert(right.end(), b.begin(), b.end());
  }
  const Channels in{left, right};
  gSettings.disableParallelProcessing = 1;
  const Channels single = RunStep(in, 44100);
  gSettings.disableParallelProcessing = 0;
  const Channels parallel = RunStep(in, 44100);
  EXPECT_LE(MostSampleSteps(single.left, parallel.left), 1u);
  EXPECT_LE(MostSampleSteps(single.right, parallel.right), 1u);
  EXPECT_NEAR(Measure(parallel.left, 44100).low, 18, 1.0);
}

// Worker threads finish their chunks in no fixed order; the curves, and so
// every sample of a double file, must not depend on it.
TEST_F(NormalizeFrequencyStepTest, WorkersGiveTheSameDoubleSamplesAsOneThread) {
  TwoProcessors two;
  if (!two.available) GTEST_SKIP() << "needs two processors";
  const std::filesystem::path dir = MakeTempDir("nforder");
  const int64_t frames = 7 * (kNominalChunkBytes / 16);  // seven chunks of 16-byte frames
  const auto data = MakeSamples<double>(frames, 2, [](int64_t f, int c) {
    return 0.1 * std::sin(f * 0.13 + c) + 0.03 * std::sin(f * 0.0117 * (c + 1)) + 0.02 * std::sin(f * 1.9);
  });
  auto run = [&](const std::string& name, bool parallel) {
    const DoubleFileRun r = RunStepOnDoubleFile(dir / name, data, 44100, parallel,
                                                [](FILE* f, const std::string& path) {
                                                  return NormalizeFrequency<double>(f, path);
                                                });
    EXPECT_EQ(r.result, 0) << name;
    EXPECT_EQ(r.multithreaded, parallel) << name;
    return r.bytes;
  };
  const auto single = run("one.wav", false);
  ASSERT_EQ(single.size(), 46 + data.size());
  for (int round = 0; round < 3; ++round) {
    const auto parallel = run("many" + std::to_string(round) + ".wav", true);
    EXPECT_EQ(CountDifferingDoubles(single, parallel), 0u) << "round " << round;
  }
}

// However far "Gain Frequency" goes beyond what the arithmetic holds, the
// result is that of any gain loud enough to clip: every block scaled to full
// scale when clipping is suppressed, a wave squared off at full scale when it
// is not, and a report of how much exceeded it. 150 dB is such a gain, well
// within the arithmetic.
TEST_F(NormalizeFrequencyStepTest, AGainBeyondTheArithmeticActsAsAnyLoudGain) {
  constexpr uint32_t kRate = 44100;
  const std::vector<double> music =
      Plus(Plus(Tone(3 * kRate, kRate, 1000, 0.2), Tone(3 * kRate, kRate, 330, 0.1)), Tone(3 * kRate, kRate, 90, 0.1));
  const Channels in{music, {}};
  for (int32_t supress : {1, 0}) {
    gSettings.supressClippingFrequency = supress;
    gSettings.gainFrequency = 150;
    const Channels loud = RunStep(in, kRate);
    for (int32_t dB : {6100, 6200, std::numeric_limits<int32_t>::max()}) {
      SCOPED_TRACE(testing::Message() << dB << " dB, supress clipping " << supress);
      ClearSessionLog();
      ClearFinalReport();
      gSettings.gainFrequency = dB;
      const Channels out = RunStep(in, kRate);
      ASSERT_EQ(out.left.size(), in.left.size());
      EXPECT_LE(MostSampleSteps(out.left, loud.left), 1u);
      double squares = 0.0;
      for (double v : out.left) squares += v * v;
      EXPECT_GT(std::sqrt(squares / static_cast<double>(out.left.size())), 0.3);  // loud, far from silent
      EXPECT_EQ(GetFinalReport(), "100.0% samples exceeded max level in freq normalization (use lower gain)\n");
    }
  }
}

TEST_F(NormalizeFrequencyStepTest, EmptyNameRunsNothing) {
  const std::string path = WriteWav16({Tone(1000, 44100, 440, 0.01), {}}, 44100);
  const Channels before = ReadWav16(path);
  {
    OpenWav f(path);
    EXPECT_EQ(NormalizeFrequency<int16_t>(f.f, ""), kAudioErrorNullParameter);
  }
  EXPECT_EQ(ReadWav16(path).left, before.left);
}

// The figure is the share of the samples of the filtered blocks that went
// beyond full scale: with clipping suppressed the apply callback counts every
// sample of a block a second time, so the produced count is halved for it.
// A line comes from more than 3 samples in 5950 of the counted samples on:
// with clipping suppressed, from more than 6 in 5950 of the blocks' samples.
TEST_F(NormalizeFrequencyStepTest, ReportThresholds) {
  struct Case {
    bool supress;
    double produced, fftClips, overs;
    const char* log;
  } cases[] = {
      {false, 5950, 3, 0, nullptr},                                                 // exactly 3 in 5950
      {false, 5950, 2, 1, nullptr},                                                 // the same, both counters
      {true, 11900, 1, 2, nullptr},                                                 // 3 in 5950 blocks' samples
      {false, 59500, 30, 0, nullptr},                                               // 0.0504...%, the limit
      {false, 5949, 3, 0, "0.1% samples exceeded max level in freq normalization"},  // 0.0504%, just above
      {true, 11898, 0, 3, nullptr},                                                 // 3 in 5949 blocks' samples
      {true, 11900, 3, 3, nullptr},                                                 // 6 in 5950: the limit
      {true, 11900, 4, 3, "0.1% samples exceeded max level in freq normalization"},  // 7 in 5950, 0.118%
      {true, 11898, 3, 3, "0.1% samples exceeded max level in freq normalization"},  // 6 in 5949: just above
      {true, 119000, 60, 0, nullptr},                                               // 0.1008%, at the limit
      {true, 119000, 61, 0, "0.1% samples exceeded max level in freq normalization"},  // 0.1025%
      {false, 59500, 31, 0, "0.1% samples exceeded max level in freq normalization"},  // 0.0521%
      {false, 10000, 5, 0, nullptr},                                                // 0.05%
      {false, 1000, 3, 0, "0.3% samples exceeded max level in freq normalization"},
      {false, 100, 3, 0, "3.0% samples exceeded max level in freq normalization"},
      {true, 200, 1, 2, "3.0% samples exceeded max level in freq normalization"},
      {true, 20000, 300, 4, "3.0% samples exceeded max level in freq normalization"},  // 3.04%
      {false, 200, 10, 0, "5.0% samples exceeded max level in freq normalization"},
      {false, 4, 2, 2, "100.0% samples exceeded max level in freq normalization"},   // every sample
      {true, 2, 1, 4, "100.0% samples exceeded max level in freq normalization"},    // counted more than once
      {true, 0, 3, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.produced << " " << c.fftClips << " " << c.overs << " " << c.supress);
    ClearSessionLog();
    ClearFinalReport();
    Clips().produced.store(c.produced);
    Clips().fftFilter.store(c.fftClips);
    Clips().freqNorm.store(c.overs);
    ReportFrequencyNormalizationClips(c.supress);
    if (c.log == nullptr) {
      EXPECT_TRUE(IsFinalReportEmpty());
      EXPECT_EQ(GetSessionLog().find("exceeded"), std::string::npos);
    } else {
      EXPECT_NE(GetSessionLog().find(c.log), std::string::npos) << c.log;
      EXPECT_EQ(GetFinalReport(), std::string(c.log) + " (use lower gain)\n");
    }
  }
}

// A tone whose period fits the 2048-sample blocks passes the filter whole,
// raised by "Gain Frequency" alone (its band's own correction is 0 dB): the
// samples that go beyond full scale are those of the tone whose magnitude
// times the gain passes 1, counted here from the file itself. The report
// gives that share, limited or clipped, even when it is small, and none
// when no sample goes beyond full scale.
TEST_F(NormalizeFrequencyStepTest, TheReportGivesTheShareOfSamplesBeyondFullScale) {
  constexpr uint32_t kRate = 44100;
  const double freq = 48.0 * kRate / 2048.0;  // bin 48 of every block
  struct Case {
    double amplitude;
    int32_t gainDb;
    bool reported;
  } cases[] = {{0.5, 7, true}, {0.50126, 6, true}, {0.5, 6, false}};
  for (const Case& c : cases) {
    for (const int32_t supress : {1, 0}) {
      SCOPED_TRACE(testing::Message() << c.amplitude << " at +" << c.gainDb << " dB, supress clipping " << supress);
      ClearSessionLog();
      ClearFinalReport();
      gSettings.supressClippingFrequency = supress;
      gSettings.gainFrequency = c.gainDb;
      const Channels in{Tone(kLength, kRate, freq, c.amplitude), {}};
      const std::string path = WriteWav16(in, kRate);
      const Channels stored = ReadWav16(path);
      const double gain = std::pow(10.0, c.gainDb / 20.0);
      size_t beyond = 0;
      for (double v : stored.left) beyond += std::fabs(v * gain) > 1.0 ? 1 : 0;
      const double expected = 100.0 * static_cast<double>(beyond) / static_cast<double>(stored.left.size());
      {
        OpenWav f(path);
        EXPECT_EQ(NormalizeFrequency<int16_t>(f.f, path), 0);
      }
      const std::string report = GetFinalReport();
      if (!c.reported) {
        EXPECT_LE(expected, 3.0 / 59.5);
        EXPECT_TRUE(IsFinalReportEmpty()) << report << " where " << expected << "% go beyond full scale";
        continue;
      }
      double percent = 0;
      ASSERT_EQ(std::sscanf(report.c_str(), "%lf%% samples exceeded max level in freq normalization", &percent), 1)
          << report;
      EXPECT_NEAR(percent, expected, 1.0) << report;
    }
  }
}

}  // namespace
