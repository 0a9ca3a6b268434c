#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "dsp/HissProfile.h"
#include "engine/ChunkPass.h"
#include "engine/EngineTestFiles.h"
#include "engine/HissStep.h"
#include "engine/ToneWavFiles.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class HissStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    gSettings.deNoiseRestrictPrediction = 0;
    dir_ = MakeTempDir("hiss");
  }
  void TearDown() override {
    gSettings.deNoiseRestrictPrediction = 0;
    ResetEngineState();
  }
  std::filesystem::path dir_;
};

struct Profiles {
  NoiseInfo r[2];
  Profiles() {
    InitNoiseInfo(&r[0], HissSettings{});
    InitNoiseInfo(&r[1], HissSettings{});
  }
  ~Profiles() {
    FreeNoiseInfo(&r[0]);
    FreeNoiseInfo(&r[1]);
  }
};

TEST_F(HissStepTest, AssignCopiesEveryArrayAndScalar) {
  Profiles p;
  NoiseInfo& src = p.r[0];
  NoiseInfo& dst = p.r[1];
  for (int i = 0; i < kNoiseInfoBins; ++i) {
    for (int h = 0; h < kNoiseHistoryDepth; ++h) src.history[h][i] = h * 10000.0 + i;
    src.profile[i] = -i;
    src.unseen[i] = i % 3;
  }
  src.trigger = 0.7;
  src.factor = 0.3;
  src.sampleRate = 22050;
  src.squareWavePeak = 99.5;
  src.ignoreSilentPassages = false;
  ASSERT_EQ(AssignNoiseInfo(&dst, &src), &dst);
  for (int i = 0; i < kNoiseInfoBins; ++i) {
    for (int h = 0; h < kNoiseHistoryDepth; ++h) ASSERT_EQ(dst.history[h][i], h * 10000.0 + i);
    ASSERT_EQ(dst.profile[i], -i);
    ASSERT_EQ(dst.unseen[i], i % 3);
  }
  EXPECT_NE(dst.profile, src.profile);  // own arrays, nothing shared
  EXPECT_EQ(dst.trigger, 0.7);
  EXPECT_EQ(dst.factor, 0.3);
  EXPECT_EQ(dst.sampleRate, 22050);
  EXPECT_EQ(dst.squareWavePeak, 99.5);
  EXPECT_FALSE(dst.ignoreSilentPassages);
}

TEST_F(HissStepTest, SettingsAreReadIntoTheKernelsChoices) {
  GlobalSettings s;
  s.deNoiseNoiseTrigger = -40;
  s.deNoiseNoiseFactor = 75;
  s.deNoiseIgnoreSilentPassages = 0;
  const HissSettings off = HissSettingsFrom(s);
  EXPECT_EQ(off.noiseTrigger, -40);
  EXPECT_EQ(off.noiseFactor, 75);
  EXPECT_FALSE(off.ignoreSilentPassages);
  s.deNoiseIgnoreSilentPassages = 1;
  EXPECT_TRUE(HissSettingsFrom(s).ignoreSilentPassages);
}

TEST_F(HissStepTest, FixedProfileFigures) {
  Profiles p;
  for (int i = 0; i < kNoiseInfoBins; ++i) p.r[0].profile[i] = 7.0;
  FillFixedHissProfile(&p.r[0]);
  const double* v = p.r[0].profile;
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(v[i], 0.0) << i;
  EXPECT_EQ(v[31], 100.0 / 32767.0);
  EXPECT_EQ(v[49], 1900.0 / 32767.0);
  EXPECT_EQ(v[1999], 1900.0 / 32767.0);
  EXPECT_EQ(v[2017], 100.0 / 32767.0);
  EXPECT_EQ(v[2018], 0.0);
  for (int i : {50, 1000, 1997}) EXPECT_EQ(v[i], 2000.0 / 32767.0) << i;
  EXPECT_EQ(v[1998], 7.0);  // the one bin between the plateau and the mirrored ramp
  for (int i = 2019; i < kNoiseInfoBins; ++i) EXPECT_EQ(v[i], 0.0) << i;
}

TEST_F(HissStepTest, SampleRateIsReadWithoutMovingTheStream) {
  const auto path = WriteWav(dir_ / "rate.wav", FormatOf<int16_t>(2, 22050), std::vector<uint8_t>(400, 0));
  OpenFile f(path);
  ASSERT_EQ(std::fseek(f.f, 123, SEEK_SET), 0);
  EXPECT_EQ(GetWavSampleRate(f.f), 22050);
  EXPECT_EQ(std::ftell(f.f), 123);
}

std::vector<uint8_t> Hissy(int64_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  return MakeSamples<int16_t>(frames, 2, [&](int64_t f, int c) {
    return 0.3 * std::sin(f * 0.03 * (c + 1)) * (f % 40000 < 20000 ? 1.0 : 0.0) + noise(rng);
  });
}

// Collect then apply through the caller's profiles gives what one call with
// both passes gives.
TEST_F(HissStepTest, CollectedProfilesHandedBackGiveTheSameResultAsOneCall) {
  gSettings.disableParallelProcessing = 1;  // blocks reach the profile in file order
  const auto data = Hissy(300000, 5);
  const auto whole = WriteWav(dir_ / "whole.wav", FormatOf<int16_t>(2, 44100), data);
  const auto split = WriteWav(dir_ / "split.wav", FormatOf<int16_t>(2, 44100), data);
  {
    OpenFile f(whole);
    ASSERT_EQ(DeNoise<int16_t>(f.f, whole.string(), 3, nullptr), 0);
  }
  Profiles p;
  {
    OpenFile f(split);
    ASSERT_EQ(DeNoise<int16_t>(f.f, split.string(), 1, p.r), 0);
  }
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ReadBytes(split).begin() + 46));  // collecting writes nothing
  EXPECT_EQ(p.r[0].sampleRate, 44100);
  EXPECT_EQ(p.r[1].sampleRate, 44100);
  EXPECT_GT(p.r[1].squareWavePeak, 0.0);
  {
    OpenFile f(split);
    ASSERT_EQ(DeNoise<int16_t>(f.f, split.string(), 2, p.r), 0);
  }
  const auto a = ReadBytes(whole);
  EXPECT_EQ(a, ReadBytes(split));
  ASSERT_EQ(a.size(), 46 + data.size());
  EXPECT_FALSE(std::equal(data.begin(), data.end(), a.begin() + 46));  // the hiss was worked on
  EXPECT_NE(GetSessionLog().find("Will merge chunks"), std::string::npos);
}

// Worker threads finish their chunks in no fixed order, and the profile
// depends on which blocks follow one another: it, and so every sample of a
// double file, must come out as one thread makes it, run after run.
TEST_F(HissStepTest, WorkersGiveTheSameDoubleSamplesAsOneThread) {
  TwoProcessors two;
  if (!two.available) GTEST_SKIP() << "needs two processors";
  const int64_t frames = 7 * (kNominalChunkBytes / 16) + 3000;  // seven chunks of 16-byte frames
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 0.01);
  const auto data = MakeSamples<double>(frames, 2, [&](int64_t f, int c) {
    const double swell = 0.5 + 0.5 * std::sin(f * 2e-5 * (c + 1));
    return swell * 0.3 * std::sin(f * 0.05 * (c + 1)) + noise(rng);
  });
  auto run = [&](const std::string& name, bool parallel) {
    const DoubleFileRun r = RunStepOnDoubleFile(dir_ / name, data, 44100, parallel,
                                                [](FILE* f, const std::string& path) {
                                                  return DeNoise<double>(f, path, kDeNoiseCollect | kDeNoiseApply,
                                                                         nullptr);
                                                });
    EXPECT_EQ(r.result, 0) << name;
    EXPECT_EQ(r.multithreaded, parallel) << name;
    return r.bytes;
  };
  const auto single = run("one.wav", false);
  ASSERT_EQ(single.size(), 46 + data.size());
  EXPECT_FALSE(std::equal(data.begin(), data.end(), single.begin() + 46));  // the hiss was worked on
  for (int round = 0; round < 3; ++round) {
    const auto parallel = run("many" + std::to_string(round) + ".wav", true);
    EXPECT_EQ(CountDifferingDoubles(single, parallel), 0u) << "round " << round;
  }
}

TEST_F(HissStepTest, FailuresAndStopsAreReported) {
  EXPECT_EQ(DeNoise<int16_t>(nullptr, "", 3, nullptr), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter csFileName in routine DeNoise()"), std::string::npos);

  SetUp();
  const auto data = Hissy(100000, 9);
  const auto path = WriteWav(dir_ / "stop.wav", FormatOf<int16_t>(2, 44100), data);
  SetUserAbort(1);
  {
    OpenFile f(path);
    EXPECT_EQ(DeNoise<int16_t>(f.f, path.string(), 3, nullptr), kPassStoppedByUser);
  }
  EXPECT_EQ(ReadBytes(path).size(), 46 + data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ReadBytes(path).begin() + 46));

  // Collecting into no profiles is an error, not a crash.
  SetUp();
  {
    OpenFile f(path);
    EXPECT_EQ(DeNoise<int16_t>(f.f, path.string(), 1, nullptr), kAudioErrorNullParameter);
  }
}

TEST_F(HissStepTest, RestrictedPredictionAppliesTheFixedProfile) {
  gSettings.deNoiseRestrictPrediction = 1;
  const auto data = Hissy(200000, 11);
  const auto path = WriteWav(dir_ / "fixed.wav", FormatOf<int16_t>(2, 44100), data);
  {
    OpenFile f(path);
    EXPECT_EQ(DeNoise<int16_t>(f.f, path.string(), 2, nullptr), 0);
  }
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), 46 + data.size());
  EXPECT_FALSE(std::equal(data.begin(), data.end(), out.begin() + 46));
  EXPECT_EQ(GetProgressLine2(), "Minimizing hiss");
}

// A second of hiss alone, then tones that swell and fade over the same hiss,
// to the last frame: the profile settles on the hiss, the tones lie far above
// it and keep their level everywhere, across the chunk junctions and in the
// last frames, past the last whole block of 2048, as in the middle.
TEST_F(HissStepTest, TonesKeepTheirLevelAcrossJunctionsAndToTheLastFrame) {
  const uint32_t rate = 44100;
  const size_t hissOnly = rate;
  // Two chunks of a stereo 16-bit file; the last one 125 blocks of 2048, or
  // 501 or 1501 frames more.
  for (size_t frames : {size_t{512000}, size_t{513001}, size_t{515001}}) {
    SCOPED_TRACE(frames);
    std::mt19937 rng(static_cast<uint32_t>(frames));
    std::normal_distribution<double> hiss(0.0, 0.005);
    Channels tones{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    Channels in = tones;
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      if (i >= hissOnly) {
        tones.left[i] = 0.08 * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t)) * std::sin(2 * M_PI * 440 * t) +
                        0.05 * (0.6 + 0.4 * std::cos(2 * M_PI * 0.3 * t)) * std::sin(2 * M_PI * 3000 * t);
        tones.right[i] = 0.07 * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t + 1)) * std::sin(2 * M_PI * 1234 * t);
      }
      in.left[i] = tones.left[i] + hiss(rng);
      in.right[i] = tones.right[i] + hiss(rng);
    }
    const std::string path = WriteWav16(in, rate, "tones.wav");
    {
      OpenWav f(path);
      ASSERT_EQ(DeNoise<int16_t>(f.f, path, kDeNoiseCollect | kDeNoiseApply, nullptr), 0);
    }
    EXPECT_NE(GetSessionLog().find("Will merge chunks"), std::string::npos);
    const Channels out = ReadWav16(path);
    ASSERT_EQ(out.left.size(), frames);
    ASSERT_EQ(out.right.size(), frames);
    // Every stretch of 1024 frames from half a second into the tones, the
    // last 1024 and the last 256: what is left of the hiss (and anything
    // else that differs from the tones) lies at least 12 dB below them.
    std::vector<size_t> starts;
    for (size_t from = hissOnly + rate / 2; from + 1024 <= frames; from += 512) starts.push_back(from);
    starts.push_back(frames - 1024);
    starts.push_back(frames - 256);
    for (const auto& [x, y] : {std::pair{&tones.left, &out.left}, std::pair{&tones.right, &out.right}}) {
      for (size_t from : starts) {
        const size_t to = std::min(from + 1024, frames);
        double diff = 0, level = 0;
        for (size_t i = from; i < to; ++i) {
          diff += ((*y)[i] - (*x)[i]) * ((*y)[i] - (*x)[i]);
          level += (*x)[i] * (*x)[i];
        }
        ASSERT_LT(std::sqrt(diff / level), 0.25) << (x == &tones.left ? "left " : "right ") << from;
      }
    }
  }
}

}  // namespace
