#include "engine/NormalizeVolumeStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "../dsp/DspTestImages.h"
#include "EngineTestFiles.h"
#include "ToneWavFiles.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/ClipCounters.h"
#include "engine/ChunkPass.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = 12 * kRate;
constexpr size_t kFrom = kRate, kTo = kFrames - kRate;
constexpr double kMinus24dB = 0.06309573444801932;

class NormalizeVolumeStepTest : public ::testing::Test {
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
  Channels RunStep(const Channels& in) {
    const std::string path = WriteWav16(in, kRate);
    {
      OpenWav f(path);
      EXPECT_EQ(Normalize<int16_t>(f.f, path), 0);
    }
    return ReadWav16(path);
  }
  GlobalSettings saved_;
};

// Amplitude a 1 kHz tone needs for its band-passed rms to be `rms`, from the
// scan kernel's response to a long tone.
double AmplitudeForBandRms(double rms) {
  VolumeScanSums sums{{0, 0}, {0, 0}};
  const WavePtr img = ImageOfValues<double>(Tone(200000, kRate, 1000, 0.5));
  const WavePtr scanned(ScanEarFrequencies(img.get(), 2048, 0, &sums));
  const double measured = std::sqrt(sums.sumSquares[0] / sums.count[0]);
  return 0.5 * rms / measured;
}

TEST_F(NormalizeVolumeStepTest, GainsFromTheSums) {
  struct Case {
    VolumeScanSums sums;
    int32_t dB, balance;
    double g0, g1;
  } cases[] = {
      {{{0.01 * 100, 0.0025 * 100}, {100, 100}}, -24, 1, kMinus24dB / 0.1, kMinus24dB / 0.05},
      {{{0.01 * 100, 0.0025 * 100}, {100, 100}}, -24, 0, kMinus24dB / 0.1, kMinus24dB / 0.1},
      {{{0.01 * 100, 0.0}, {100, 100}}, -24, 0, kMinus24dB / 0.1, kMinus24dB / 0.1},  // silent right
      {{{0.01 * 100, 0.0}, {100, 0}}, -24, 0, kMinus24dB / 0.1, 1.0},                 // mono
      {{{0.0, 0.0}, {100, 100}}, -24, 1, 1.0, 1.0},                                   // silent
      {{{0.25 * 10, 0.25 * 10}, {10, 10}}, 0, 1, 2.0, 2.0},                           // 0 dB: full scale
  };
  for (const Case& c : cases) {
    gSettings.normalizeVolDB = c.dB;
    gSettings.balanceChannels = c.balance;
    const VolumeGains g = ComputeVolumeGains(c.sums);
    EXPECT_NEAR(g.gain[0], c.g0, 1e-9 * c.g0);
    EXPECT_NEAR(g.gain[1], c.g1, 1e-9 * c.g1);
  }
}

// "Normalize Vol dB" takes any whole number. A gain beyond what a double
// holds (10^250 here) saturates to it, and one below its reciprocal to that:
// never infinity, never 0.
TEST_F(NormalizeVolumeStepTest, GainsSaturateAtTheEndsOfWhatTheArithmeticHolds) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const VolumeScanSums fullScale{{100.0, 100.0}, {100.0, 100.0}};      // rms 1 on both channels
  const VolumeScanSums quiet{{1e-6 * 100, 1e-6 * 100}, {100.0, 100.0}};  // rms 0.001
  struct Case {
    const VolumeScanSums* sums;
    int32_t dB;
    double gain;
  } cases[] = {
      {&fullScale, 0, 1.0},
      {&fullScale, -24, kMinus24dB},
      {&fullScale, 4999, 8.912509381337456e249},  // 10^249.95
      {&fullScale, 5000, 1e250},                  // the largest it holds
      {&fullScale, 5001, 1e250},                  // just beyond
      {&fullScale, 6100, 1e250},
      {&fullScale, 6200, 1e250},
      {&fullScale, kMax, 1e250},
      {&quiet, 4990, 1e250},  // a level it holds, over a small measure: 10^252.5
      {&fullScale, -4999, 1.1220184543019634e-250},
      {&fullScale, -5000, 1e-250},
      {&fullScale, -6200, 1e-250},
      {&fullScale, kMin, 1e-250},
      {&quiet, -4990, 3.1622776601683794e-247},
  };
  for (int32_t balance : {1, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.dB << " dB, balance " << balance);
      gSettings.normalizeVolDB = c.dB;
      gSettings.balanceChannels = balance;
      const VolumeGains g = ComputeVolumeGains(*c.sums);
      for (double gain : g.gain) {
        EXPECT_NEAR(gain, c.gain, 1e-8 * c.gain);
        EXPECT_TRUE(gain >= 1e-250 && gain <= 1e250) << gain;
      }
    }
  }
}

TEST_F(NormalizeVolumeStepTest, QuietFileBroughtToTheTargetLevel) {
  const double target = AmplitudeForBandRms(kMinus24dB);
  for (int32_t balance : {1, 0}) {
    gSettings.balanceChannels = balance;
    const Channels out = RunStep({Tone(kFrames, kRate, 1000, 0.01), Tone(kFrames, kRate, 1000, 0.005)});
    EXPECT_NEAR(AmplitudeAt(out.left, kRate, 1000, kFrom, kTo), target, 0.01 * target) << balance;
    EXPECT_NEAR(AmplitudeAt(out.right, kRate, 1000, kFrom, kTo), balance ? target : target / 2, 0.01 * target)
        << balance;
  }
  EXPECT_TRUE(IsFinalReportEmpty());
}

TEST_F(NormalizeVolumeStepTest, MonoFileBroughtToTheTargetLevel) {
  const double target = AmplitudeForBandRms(kMinus24dB);
  const Channels out = RunStep({Tone(kFrames, kRate, 1000, 0.02), {}});
  EXPECT_NEAR(AmplitudeAt(out.left, kRate, 1000, kFrom, kTo), target, 0.01 * target);
}

TEST_F(NormalizeVolumeStepTest, LoudTargetClipsOrLimitsAndReports) {
  gSettings.normalizeVolDB = 0;
  gSettings.supressClipping = 0;
  Channels out = RunStep({Tone(kFrames, kRate, 1000, 0.3), {}});
  // Clipped into a near-square wave: its fundamental exceeds full scale.
  EXPECT_GT(AmplitudeAt(out.left, kRate, 1000, kFrom, kTo), 1.1);
  EXPECT_NE(GetSessionLog().find("% samples exceeded max level in vol normalization"), std::string::npos);
  EXPECT_NE(GetFinalReport().find("% samples exceeded max level in vol normalization (use lower level)\n"),
            std::string::npos);

  ClearFinalReport();
  gSettings.supressClipping = 1;
  out = RunStep({Tone(kFrames, kRate, 1000, 0.3), {}});
  // Limited: still a sine, just below full scale.
  const double peak = *std::max_element(out.left.begin() + kFrom, out.left.begin() + kTo);
  EXPECT_LE(peak, 1.0);
  EXPECT_NEAR(AmplitudeAt(out.left, kRate, 1000, kFrom, kTo), peak, 0.01);
  EXPECT_GT(peak, 0.98);
}

// A quiet file brought to full scale with clipping suppressed: its first
// blocks are limited as the rest of it, a sine just below full scale, not
// one cut flat where it passes full scale.
TEST_F(NormalizeVolumeStepTest, TheStartOfALoudTargetIsLimitedAsTheRest) {
  gSettings.normalizeVolDB = 0;
  gSettings.supressClipping = 1;
  const Channels out = RunStep({Tone(kFrames, kRate, 1000, 0.01), Tone(kFrames, kRate, 1000, 0.01, 0.7)});
  for (const std::vector<double>* channel : {&out.left, &out.right}) {
    const std::vector<double>& x = *channel;
    const double middle = AmplitudeAt(x, kRate, 1000, kFrom, kTo);
    ASSERT_GT(middle, 0.98);
    // The first two blocks: the same sine as the middle, within full scale.
    EXPECT_NEAR(AmplitudeAt(x, kRate, 1000, 0, 4096), middle, 0.005);
    // Where the middle reaches full scale it does so at single samples, the
    // peaks of the loudest periods; the start holds no longer run cut flat.
    const auto longestRunAtFullScale = [&x](size_t from, size_t to) {
      size_t longest = 0, run = 0;
      for (size_t j = from; j < to; ++j) {
        run = std::fabs(x[j]) >= 32766.5 / 32767 ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      return longest;
    };
    const size_t middleRun = longestRunAtFullScale(kFrom, kTo);
    EXPECT_LE(middleRun, 1u);
    EXPECT_LE(longestRunAtFullScale(0, 4096), middleRun);
    for (size_t j = 0; j < 4096; ++j) ASSERT_LE(std::fabs(x[j]), 1.0) << j;
  }
}

// However far "Normalize Vol dB" goes beyond what the arithmetic holds, the
// result is that of any gain loud enough to clip: the limiter brings every
// block to full scale, the clipper squares the wave off, and the report says
// how much exceeded full scale. 150 dB is such a gain, well within the
// arithmetic.
TEST_F(NormalizeVolumeStepTest, AGainBeyondTheArithmeticActsAsAnyLoudGain) {
  const std::vector<double> music = Plus(Tone(3 * kRate, kRate, 1000, 0.2), Tone(3 * kRate, kRate, 330, 0.1));
  const Channels in{music, {}};
  for (int32_t supress : {1, 0}) {
    gSettings.supressClipping = supress;
    gSettings.normalizeVolDB = 150;
    const Channels loud = RunStep(in);
    for (int32_t dB : {6100, 6200, std::numeric_limits<int32_t>::max()}) {
      SCOPED_TRACE(testing::Message() << dB << " dB, supress clipping " << supress);
      ClearSessionLog();
      ClearFinalReport();
      gSettings.normalizeVolDB = dB;
      const Channels out = RunStep(in);
      ASSERT_EQ(out.left.size(), in.left.size());
      EXPECT_LE(MostSampleSteps(out.left, loud.left), 1u);
      double squares = 0.0;
      for (double v : out.left) squares += v * v;
      EXPECT_GT(std::sqrt(squares / static_cast<double>(out.left.size())), 0.3);  // loud, far from silent
      EXPECT_EQ(GetFinalReport(), "100.0% samples exceeded max level in vol normalization (use lower level)\n");
    }
  }
}

TEST_F(NormalizeVolumeStepTest, WorkerThreadsAddEveryChunkToTheSums) {
  TwoProcessors two;
  if (!two.available) GTEST_SKIP() << "needs two processors";
  const double target = AmplitudeForBandRms(kMinus24dB);
  const Channels in{Tone(kSevenChunkFrames, kRate, 1000, 0.01), Tone(kSevenChunkFrames, kRate, 1000, 0.005)};
  gSettings.disableParallelProcessing = 1;
  const Channels single = RunStep(in);
  gSettings.disableParallelProcessing = 0;
  const Channels parallel = RunStep(in);
  EXPECT_LE(MostSampleSteps(single.left, parallel.left), 1u);
  EXPECT_LE(MostSampleSteps(single.right, parallel.right), 1u);
  EXPECT_NEAR(AmplitudeAt(parallel.right, kRate, 1000, kFrom, kSevenChunkFrames - kRate), target, 0.01 * target);
}

// Worker threads finish their chunks in no fixed order; the gains, and so
// every sample of a double file, must not depend on it.
TEST_F(NormalizeVolumeStepTest, WorkersGiveTheSameDoubleSamplesAsOneThread) {
  TwoProcessors two;
  if (!two.available) GTEST_SKIP() << "needs two processors";
  const std::filesystem::path dir = MakeTempDir("volorder");
  const int64_t frames = 7 * (kNominalChunkBytes / 16);  // seven chunks of 16-byte frames
  const auto data = MakeSamples<double>(frames, 2, [](int64_t f, int c) {
    return 0.01 * std::sin(f * 0.13 + c) + 0.003 * std::sin(f * 0.0117 * (c + 1));
  });
  auto run = [&](const std::string& name, bool parallel) {
    const DoubleFileRun r = RunStepOnDoubleFile(dir / name, data, kRate, parallel,
                                                [](FILE* f, const std::string& path) {
                                                  return Normalize<double>(f, path);
                                                });
    EXPECT_EQ(r.result, 0) << name;
    EXPECT_EQ(r.multithreaded, parallel) << name;
    return r.bytes;
  };
  const auto single = run("one.wav", false);
  ASSERT_EQ(single.size(), 46 + data.size());
  for (int round = 0; round < 4; ++round) {
    const auto parallel = run("many" + std::to_string(round) + ".wav", true);
    EXPECT_EQ(CountDifferingDoubles(single, parallel), 0u) << "round " << round;
  }
}

struct ReportCase {
  double produced, clips;
  const char* log;  // null: no report
};

// A line from more than 1 sample in 100 beyond full scale on; the figure is
// the share itself.
TEST_F(NormalizeVolumeStepTest, ReportThresholds) {
  const ReportCase cases[] = {
      {100, 1, nullptr},                                                        // exactly 1 in 100
      {300000, 3000, nullptr},                                                  // exactly 1 in 100
      {100000, 1001, "1.0% samples exceeded max level in vol normalization"},  // 1.001%
      {1000, 9, nullptr},                                                       // 0.9%
      {10000, 176, "1.8% samples exceeded max level in vol normalization"},    // 1.76%
      {100, 3, "3.0% samples exceeded max level in vol normalization"},
      {10000, 304, "3.0% samples exceeded max level in vol normalization"},    // 3.04%
      {8, 8, "100.0% samples exceeded max level in vol normalization"},        // every sample
      {1, 5, "100.0% samples exceeded max level in vol normalization"},        // counted more than once
      {1000, 0, nullptr},
      {0, 5, nullptr},  // nothing produced
  };
  for (const ReportCase& c : cases) {
    ClearSessionLog();
    ClearFinalReport();
    Clips().produced.store(c.produced);
    Clips().volNorm.store(c.clips);
    ReportVolumeNormalizationClips();
    if (c.log == nullptr) {
      EXPECT_TRUE(IsFinalReportEmpty()) << c.clips << " of " << c.produced << ": " << GetFinalReport();
      EXPECT_EQ(GetSessionLog().find("exceeded"), std::string::npos);
    } else {
      EXPECT_NE(GetSessionLog().find(c.log), std::string::npos) << c.log;
      EXPECT_EQ(GetFinalReport(), std::string(c.log) + " (use lower level)\n");
    }
  }
}

// The figure is the share of the samples that the gain took beyond full
// scale, counted here on the clipped file (every such sample was cut flat at
// full scale there); the limiter, which leaves no sample at full scale, must
// give the same figure for the same gain.
TEST_F(NormalizeVolumeStepTest, TheReportGivesTheShareOfSamplesBeyondFullScale) {
  gSettings.normalizeVolDB = 0;
  double shares[2] = {0, 0};
  for (const int32_t supress : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "supress clipping " << supress);
    ClearSessionLog();
    ClearFinalReport();
    gSettings.supressClipping = supress;
    const Channels out = RunStep({Tone(kFrames, kRate, 1000, 0.3), {}});
    double percent = 0;
    ASSERT_EQ(std::sscanf(GetFinalReport().c_str(), "%lf%% samples exceeded max level in vol normalization",
                          &percent),
              1)
        << GetFinalReport();
    shares[supress] = percent;
    if (supress != 0) continue;
    size_t flat = 0;
    for (double v : out.left) flat += std::fabs(v) >= 32767.0 / 32768.0 ? 1 : 0;
    const double expected = 100.0 * static_cast<double>(flat) / static_cast<double>(out.left.size());
    EXPECT_GT(expected, 3.0);
    EXPECT_LT(expected, 100.0);
    EXPECT_NEAR(percent, expected, 1.0);
  }
  EXPECT_NEAR(shares[1], shares[0], 1.0);
}

TEST_F(NormalizeVolumeStepTest, EmptyNameRunsNothing) {
  const std::string path = WriteWav16({Tone(1000, kRate, 440, 0.01), {}}, kRate);
  const Channels before = ReadWav16(path);
  {
    OpenWav f(path);
    EXPECT_EQ(Normalize<int16_t>(f.f, ""), kAudioErrorNullParameter);
  }
  EXPECT_EQ(ReadWav16(path).left, before.left);
}

}  // namespace
