/*
 * Checks the click and pop steps. It covers how global settings map to SmallPopsSettings and
 * BigClicksSettings, and what DoBigClicks, DoBigClicks1 and DoSmallPops return on bad input, a
 * preset error code or a user stop. It then builds synthetic recordings with a DC offset or
 * injected three-sample clicks, runs the steps in place on the WAV file, and measures the samples
 * after the 46-byte header against the clean signal. Tests that need several fresh starts call
 * SetUp again, which resets engine state and makes a new temp directory.
 */
#include <gtest/gtest.h>

#include "engine/ChunkPass.h"
#include "engine/ClickPopSteps.h"
#include "engine/DcLevelStep.h"
#include "engine/EngineTestFiles.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class ClickPopStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    dir_ = MakeTempDir("clicks");
  }
  void TearDown() override { ResetEngineState(); }
  std::filesystem::path dir_;
};

// Only the low 16 bits of each setting are used: 0x12345 gives 0x2345, and boost 0x10002 keeps 2
// (true) while 0x10000 keeps 0 (false).
TEST(SmallPopsSettingsTest, Figures) {
  struct Case {
    int32_t peak, boost;
    int32_t wantPeak;
    bool wantBoost;
  } cases[] = {
      {24, 1, 24, true},
      {99, 0, 99, false},
      {0x12345, 0x10002, 0x2345, true},  // low 16 bits of each
      {7, 0x10000, 7, false},
  };
  for (const Case& c : cases) {
    GlobalSettings s;
    s.dePopPeakFactor = c.peak;
    s.boostHighFrequencies = c.boost;
    const SmallPopsSettings got = SmallPopsSettingsFrom(s);
    EXPECT_EQ(got.peakFactor, c.wantPeak) << c.peak;
    EXPECT_EQ(got.boostHighFrequencies, c.wantBoost) << c.boost;
  }
  GlobalSettings s;
  s.smallPopsPrecision = 3;
  s.dePopTimeWindow = 4;
  s.smallPopsPulleyTurntable = 1;
  s.smallPopsHighFrequenciesOnly = 1;
  const SmallPopsSettings got = SmallPopsSettingsFrom(s);
  EXPECT_EQ(got.precision, 3);
  EXPECT_EQ(got.timeWindow, 4);
  EXPECT_TRUE(got.pulleyTurntable);
  EXPECT_TRUE(got.highFrequenciesOnly);
  // A fresh settings store and the kernels' defaults agree.
  const SmallPopsSettings fresh = SmallPopsSettingsFrom(GlobalSettings{});
  const SmallPopsSettings defaults;
  EXPECT_EQ(fresh.peakFactor, defaults.peakFactor);
  EXPECT_EQ(fresh.boostHighFrequencies, defaults.boostHighFrequencies);
  EXPECT_EQ(fresh.precision, defaults.precision);
  EXPECT_EQ(fresh.timeWindow, defaults.timeWindow);
  EXPECT_EQ(fresh.pulleyTurntable, defaults.pulleyTurntable);
  EXPECT_EQ(fresh.highFrequenciesOnly, defaults.highFrequenciesOnly);
}

TEST(BigClicksSettingsTest, Figures) {
  GlobalSettings s;
  s.bigClicksSlopeTrigger = 140;
  s.bigClicksFilterBelow38Hz = 0;
  const BigClicksSettings got = BigClicksSettingsFrom(s);
  EXPECT_EQ(got.slopeTrigger, 140);
  EXPECT_FALSE(got.filterBelow38Hz);
  const BigClicksSettings fresh = BigClicksSettingsFrom(GlobalSettings{});
  const BigClicksSettings defaults;
  EXPECT_EQ(fresh.slopeTrigger, defaults.slopeTrigger);
  EXPECT_EQ(fresh.filterBelow38Hz, defaults.filterBelow38Hz);
}

TEST_F(ClickPopStepsTest, BigClicksDriverFailures) {
  // A null first argument returns kAudioErrorNullParameter and leaves a named line in the session
  // log.
  EXPECT_EQ(DoBigClicks1<int16_t>(nullptr, ""), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter csFileName in routine DoBigClicks1()"), std::string::npos);

  // A file that is no WAV file: the step fails with an error code.
  SetUp();
  const auto junk = dir_ / "junk.wav";
  // 200 bytes of 0x55 carry no WAV header, so the step fails before any chunk is merged.
  WriteBytes(junk, std::vector<uint8_t>(200, 0x55));
  {
    OpenFile f(junk);
    EXPECT_EQ(DoBigClicks<int16_t>(f.f, junk.string()), kAudioErrorOpenFile);
  }
  EXPECT_EQ(GetSessionLog().find("Will merge chunks"), std::string::npos);

  // A code already set: no pass, that code back.
  SetUp();
  const auto data = MakeSamples<int16_t>(20000, 2, [](int64_t f, int) { return 0.2 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "ok.wav", FormatOf<int16_t>(2, 44100), data);
  // With an error code already set, the step returns that code and leaves every sample byte as
  // written.
  SetAudioErrorCode(kAudioErrorSeekFile);
  {
    OpenFile f(path);
    EXPECT_EQ(DoBigClicks<int16_t>(f.f, path.string()), kAudioErrorSeekFile);
  }
  EXPECT_EQ(GetSessionLog().find("Will merge chunks"), std::string::npos);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ReadBytes(path).begin() + 46));
}

TEST_F(ClickPopStepsTest, StopIsReportedAsAStop) {
  const auto data = MakeSamples<int16_t>(20000, 1, [](int64_t f, int) { return 0.2 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "stop.wav", FormatOf<int16_t>(1, 44100), data);
  // The abort is raised before either call, so both steps stop at once, yet the audio error code
  // stays at none.
  SetUserAbort(1);
  OpenFile f(path);
  EXPECT_EQ(DoSmallPops<int16_t>(f.f, path.string()), kPassStoppedByUser);
  EXPECT_EQ(DoBigClicks1<int16_t>(f.f, path.string()), kPassStoppedByUser);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

// Music with a DC offset and sharp clicks comes back without the offset and
// with the clicks much lower; header and length stay.
TEST_F(ClickPopStepsTest, ClicksAndOffsetAreRemovedInPlace) {
  const uint32_t rate = 44100;
  const int64_t frames = 12 * rate;
  auto music = [](int64_t f, int c) {
    return 0.25 * std::sin(2 * M_PI * 220.0 * f / 44100.0 + c) + 0.1 * std::sin(2 * M_PI * 330.0 * f / 44100.0);
  };
  const double dc = 0.03;  // about 983 units
  std::vector<int64_t> clicks;
  // Clicks are placed every 7919 frames, keeping one second clear at each end: 441000 / 7919
  // rounds up to 56 clicks.
  for (int64_t f = rate; f < frames - rate; f += 7919) clicks.push_back(f);
  auto withClicks = [&](int64_t f, int c) {
    double v = music(f, c) + dc;
    for (int64_t k : clicks) {
      // Each click adds +0.6, -0.6 and +0.6 on three consecutive frames, in both channels.
      if (f >= k && f < k + 3) v += (f - k == 1 ? -0.6 : 0.6);
    }
    return v;
  };
  const auto data = MakeSamples<int16_t>(frames, 2, withClicks);
  const auto path = WriteWav(dir_ / "record.wav", FormatOf<int16_t>(2, rate), data);
  const auto before = ReadBytes(path);
  {
    OpenFile f(path);
    CheckDCLevel<int16_t>(f.f, path.string());
    ASSERT_EQ(GetAudioErrorCode(), kAudioErrorNone);
    ASSERT_EQ(DoBigClicks<int16_t>(f.f, path.string()), 0);
    ASSERT_EQ(DoSmallPops<int16_t>(f.f, path.string()), 0);
  }
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), before.size());
  // The first 46 bytes, the header, must be unchanged.
  EXPECT_EQ(0, std::memcmp(out.data(), before.data(), 46));

  // The offset: the mean of each channel is back near 0.
  for (int c = 0; c < 2; ++c) {
    double sum = 0;
    for (int64_t f = 0; f < frames; ++f) sum += LoadSample<int16_t>(out.data() + 46, static_cast<size_t>(2 * f + c));
    // The limit of 0.003 of full scale is a tenth of the 0.03 offset that was added.
    EXPECT_LT(std::abs(sum / frames / 32767.0), 0.003) << c;
  }
  // The clicks: the largest departure from the clean music at the clicks.
  double worstBefore = 0, worstAfter = 0;
  for (int64_t k : clicks) {
    for (int64_t f = k; f < k + 3; ++f) {
      const double clean = music(f, 0);
      // The input is compared with the music plus the offset, and the output with the music alone,
      // since the offset step removed it. Only channel 0 (index 2f) is measured.
      worstBefore = std::max(worstBefore, std::abs(LoadSample<int16_t>(data.data(), static_cast<size_t>(2 * f)) / 32767.0 - clean - dc));
      worstAfter = std::max(worstAfter, std::abs(LoadSample<int16_t>(out.data() + 46, static_cast<size_t>(2 * f)) / 32767.0 - clean));
    }
  }
  EXPECT_GT(worstBefore, 0.5);
  EXPECT_LT(worstAfter, worstBefore / 3) << worstAfter;
}

}  // namespace

namespace {

// Each value of "Big Clicks Extra Precision" runs its own method over a whole
// file through the engine, and every method takes the clicks down.
TEST_F(ClickPopStepsTest, EveryBigClicksMethodReducesClicksThroughTheEngine) {
  const uint32_t rate = 44100;
  const int64_t frames = 8 * rate;
  // 172.265625 Hz is 44100 / 256, exactly 256 samples per period.
  auto tone = [](int64_t f, int c) { return 0.25 * std::sin(2 * M_PI * 172.265625 * f / 44100.0 + c); };
  std::vector<int64_t> clicks;
  for (int64_t f = rate / 2; f < frames - rate / 2; f += 6007) clicks.push_back(f);
  auto withClicks = [&](int64_t f, int c) {
    double v = tone(f, c);
    for (int64_t k : clicks) {
      if (f >= k && f < k + 3) v += (f - k == 1 ? -0.6 : 0.6);
    }
    return v;
  };
  const auto data = MakeSamples<int16_t>(frames, 2, withClicks);
  // RMS departure from the clean tone over the click samples.
  auto clickError = [&](const std::vector<uint8_t>& samples) {
    double sum = 0;
    int count = 0;
    for (int64_t k : clicks) {
      for (int64_t f = k; f < k + 3; ++f) {
        for (int c = 0; c < 2; ++c) {
          const double v = LoadSample<int16_t>(samples.data(), static_cast<size_t>(2 * f + c)) / 32767.0;
          sum += (v - tone(f, c)) * (v - tone(f, c));
          ++count;
        }
      }
    }
    return std::sqrt(sum / count);
  };
  const double before = clickError(data);
  ASSERT_GT(before, 0.5);
  // Each method starts from fresh state and a freshly written file, because processing overwrites
  // the file in place.
  for (int method : {0, 1, 2}) {
    SetUp();
    gSettings.bigClicksExtraPrecision = method;
    const auto path = WriteWav(dir_ / "method.wav", FormatOf<int16_t>(2, rate), data);
    {
      OpenFile f(path);
      ASSERT_EQ(DoBigClicks<int16_t>(f.f, path.string()), 0) << method;
    }
    const auto out = ReadBytes(path);
    ASSERT_EQ(out.size(), data.size() + 46) << method;
    const std::vector<uint8_t> samples(out.begin() + 46, out.end());
    const double after = clickError(samples);
    // Every method must cut the RMS click error at least tenfold.
    EXPECT_LT(after, before / 10) << "method " << method << ": " << before << " -> " << after;
  }
}

// Very high precision fades every chunk in from silence; its longer overlap
// lets the junction pass cover that fade, so a steady tone keeps its level
// across chunk boundaries.
TEST_F(ClickPopStepsTest, VeryHighPrecisionKeepsAToneLevelAcrossChunks) {
  const uint32_t rate = 44100;
  const int64_t frames = 36 * 44100;  // more than three chunks of a mono 16-bit file
  auto tone = [](int64_t f, int) { return 0.3 * std::sin(2 * M_PI * 1500.0 * f / 44100.0); };
  const auto data = MakeSamples<int16_t>(frames, 1, tone);
  // Precision 3 is the level this test calls very high.
  gSettings.smallPopsPrecision = 3;
  const auto path = WriteWav(dir_ / "steady.wav", FormatOf<int16_t>(1, rate), data);
  {
    OpenFile f(path);
    ASSERT_EQ(DoSmallPops<int16_t>(f.f, path.string()), 0);
  }
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), data.size() + 46);
  // The RMS of a sine with amplitude 0.3 is 0.3 / sqrt(2), about 0.212.
  const double expected = 0.3 / std::sqrt(2.0);
  double worstDb = 0;
  // A 441-frame window is 10 ms, which holds exactly 15 periods of 1500 Hz, so an unchanged tone
  // gives the full RMS in every window. One second at each end is skipped.
  for (int64_t start = rate; start + 441 <= frames - rate; start += 441) {
    double sum = 0;
    for (int64_t f = start; f < start + 441; ++f) {
      const double v = LoadSample<int16_t>(out.data() + 46, static_cast<size_t>(f)) / 32767.0;
      sum += v * v;
    }
    const double db = 20.0 * std::log10(std::sqrt(sum / 441) / expected);
    worstDb = std::max(worstDb, std::abs(db));
  }
  // A 0.2 dB bound means a chunk fade left uncovered by the junction pass would show up in some
  // window.
  EXPECT_LT(worstDb, 0.2);
}

}  // namespace
