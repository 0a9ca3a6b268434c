#include "engine/FilterFrequenciesStep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "ToneWavFiles.h"
#include "core/AudioError.h"
#include "core/Settings.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class FilterFrequenciesStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gSettings;
    SetAudioErrorCode(kAudioErrorNone);
  }
  void TearDown() override {
    gSettings = saved_;
    SetAudioErrorCode(kAudioErrorNone);
  }
  GlobalSettings saved_;
};

TEST_F(FilterFrequenciesStepTest, SettingsFillTheRecordInOrder) {
  GlobalSettings& s = gSettings;
  s.filterCut60Hz = 1, s.filterCut50Hz = 2, s.filterRemoveHarmonics = 3, s.filterLoPassFreq = 4;
  s.filterHiPassFreq = 5, s.filterLoPassFreq2 = 6, s.filterHiPassFreq2 = 7;
  s.filterRemFreq1 = 9, s.filterRemFreq2 = 10, s.filterRemFreq3 = 11, s.filterRemFreq4 = 12;
  s.filterRemFreq5 = 13, s.filterRemFreq6 = 14;
  s.filterDB1 = 15, s.filterDB2 = 16, s.filterDB3 = 17, s.filterDB4 = 18, s.filterDB5 = 19, s.filterDB6 = 20;
  s.filterQ1 = 21, s.filterQ2 = 22, s.filterQ3 = 23, s.filterQ4 = 24, s.filterQ5 = 25, s.filterQ6 = 26;
  FilterSettings r;
  std::memset(&r, 0xFF, sizeof(r));
  EXPECT_EQ(GetFilterSettings(&r), &r);
  int32_t fields[26];
  std::memcpy(fields, &r, sizeof(fields));
  for (int i = 0; i < 26; ++i) EXPECT_EQ(fields[i], i == 7 ? 44100 : i + 1) << i;
}

TEST_F(FilterFrequenciesStepTest, DefaultSettingsAskForNothing) {
  FilterSettings r;
  gSettings = GlobalSettings{};
  GetFilterSettings(&r);
  EXPECT_EQ(r.hiPassFreq, kFilterOff);
  EXPECT_FALSE(r.loPassFreq2 < r.hiPassFreq2);
  EXPECT_EQ(r.cut50Hz | r.cut60Hz | r.loPassFreq, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r.remFreq[k], 0);
}

TEST_F(FilterFrequenciesStepTest, EmptyNameRunsNothing) {
  const std::string path = WriteWav16({Tone(1000, 44100, 440, 0.5), {}}, 44100);
  const std::string before = ReadString(path);
  OpenWav f(path);
  EXPECT_EQ(DoFilters<int16_t>(f.f, ""), kAudioErrorNullParameter);
  EXPECT_EQ(ReadString(path), before);
}

// 20 s of stereo: three chunks and two junction windows. At 48000 Hz the hum
// bands are found only when the bins come from the file's own rate.
TEST_F(FilterFrequenciesStepTest, HumAndANotchFrequencyAreRemoved) {
  for (uint32_t rate : {44100u, 48000u}) {
    const size_t frames = 20 * rate;
    const auto music = Tone(frames, rate, 1000, 0.2);
    const auto hum = Plus(Tone(frames, rate, 50, 0.2), Tone(frames, rate, 150, 0.05, 1.0));
    const auto whistle = Tone(frames, rate, 3000, 0.1, 0.5);
    const std::string path =
        WriteWav16({Plus(Plus(music, hum), whistle), Plus(Plus(music, hum), whistle)}, rate);
    gSettings.filterCut50Hz = 1;
    gSettings.filterRemFreq3 = 3000;
    gSettings.filterDB3 = -150;
    gSettings.filterQ3 = 10;
    {
      OpenWav f(path);
      EXPECT_EQ(DoFilters<int16_t>(f.f, path), 0);
    }
    const Channels out = ReadWav16(path);
    ASSERT_EQ(out.left.size(), frames);
    const size_t from = rate, to = frames - rate;
    for (const auto* ch : {&out.left, &out.right}) {
      EXPECT_LT(AmplitudeAt(*ch, rate, 50, from, to), 0.2 * 0.05) << rate;
      EXPECT_LT(AmplitudeAt(*ch, rate, 150, from, to), 0.05 * 0.06) << rate;
      EXPECT_LT(AmplitudeAt(*ch, rate, 3000, from, to), 0.1 * 0.001) << rate;
      EXPECT_NEAR(AmplitudeAt(*ch, rate, 1000, from, to), 0.2, 0.2 * 0.02) << rate;
    }
  }
}

// Recordings shorter than one block of the filter (16384 frames: 2 s at
// 8 kHz), and the frames of any recording past its last whole block, are
// filtered as the rest: the music stays to the last frame and the hum goes.
// A band 4 Hz wide cannot act fully within a fraction of a second of the
// end, where the last block reads silence: there the hum is only lowered.
TEST_F(FilterFrequenciesStepTest, ShortRecordingsAndTheEndOfEveryRecordingAreFiltered) {
  struct Case {
    uint32_t rate;
    size_t frames;
    bool stereo;
  } cases[] = {
      {8000, 16000, true},        // 2 s less a few frames
      {44100, 16000, true},       // under 0.4 s
      {8000, 8000, false},        // 1 s, the shortest source taken
      {8000, 24000, true},        // one whole block and half of another
      {44100, 3 * 44100, false},  // an ordinary recording's last 1228 frames
  };
  gSettings.filterCut50Hz = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate << " Hz");
    const auto take = Plus(Tone(c.frames, c.rate, 1000, 0.2), Tone(c.frames, c.rate, 50, 0.2, 0.4));
    const std::string path = WriteWav16({take, c.stereo ? take : std::vector<double>{}}, c.rate);
    {
      OpenWav f(path);
      EXPECT_EQ(DoFilters<int16_t>(f.f, path), 0);
    }
    const Channels out = ReadWav16(path);
    ASSERT_EQ(out.left.size(), c.frames);
    ASSERT_EQ(out.right.size(), c.stereo ? c.frames : 0u);
    for (const auto* ch : {&out.left, &out.right}) {
      if (ch->empty()) continue;
      // After the fade-in of the first 2000 frames, and in the last 1000.
      EXPECT_NEAR(AmplitudeAt(*ch, c.rate, 1000, 2000, c.frames), 0.2, 0.2 * 0.02);
      EXPECT_LT(AmplitudeAt(*ch, c.rate, 50, 2000, c.frames), 0.2 * 0.05);
      EXPECT_NEAR(AmplitudeAt(*ch, c.rate, 1000, c.frames - 1000, c.frames), 0.2, 0.2 * 0.02);
      EXPECT_LT(AmplitudeAt(*ch, c.rate, 50, c.frames - 1000, c.frames), 0.2 * 0.5);
    }
  }
}

}  // namespace
