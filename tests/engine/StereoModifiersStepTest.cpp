/*
 * Runs the stereo modifiers step on generated 16-bit WAV files and checks the result by measuring
 * the amplitude of known tones in each channel. Reversal must move each tone wholly to the other
 * channel, and the low-frequency mono setting must share a left-only 50 Hz tone equally between
 * both channels while the higher tones stay where they were. A mono file and an empty path must
 * leave the file byte for byte as it was. The fixture clears the three modifier flags and restores
 * the saved settings afterwards, so each test turns on only the modifiers it checks.
 */
#include "engine/StereoModifiersStep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "ToneWavFiles.h"
#include "core/AudioError.h"
#include "core/Settings.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = 12 * kRate;  // two chunks and a junction window
// Measurements leave out the first and last second, so the main window stays away from the ends of
// the file.
constexpr size_t kFrom = kRate, kTo = kFrames - kRate;

class StereoModifiersStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gSettings;
    // Only the three modifier flags are cleared; every other setting keeps the value saved just
    // before.
    gSettings.stereoModifiersReverseChannels = 0;
    gSettings.stereoModifiersLF2MN = 0;
    gSettings.stereoModifiersCenterOnly = 0;
    SetAudioErrorCode(kAudioErrorNone);
  }
  void TearDown() override {
    gSettings = saved_;
    SetAudioErrorCode(kAudioErrorNone);
  }
  Channels RunStep(const Channels& in) {
    const std::string path = WriteWav16(in, kRate);
    {
      OpenWav f(path);
      // The scope closes the file before it is read back, so all the step's writes are flushed by
      // then.
      EXPECT_EQ(StereoModifiers<int16_t>(f.f, path), 0);
    }
    return ReadWav16(path);
  }
  GlobalSettings saved_;
};

TEST_F(StereoModifiersStepTest, ChannelsSwapped) {
  gSettings.stereoModifiersReverseChannels = 1;
  const Channels out = RunStep({Tone(kFrames, kRate, 1000, 0.3), Tone(kFrames, kRate, 3000, 0.2)});
  // The middle, and the last frames, past the last whole block of the filter.
  for (auto [from, to] : {std::pair{kFrom, kTo}, std::pair{kFrames - 2000, kFrames}}) {
    EXPECT_NEAR(AmplitudeAt(out.left, kRate, 3000, from, to), 0.2, 0.002) << from;
    EXPECT_LT(AmplitudeAt(out.left, kRate, 1000, from, to), 0.001) << from;
    EXPECT_NEAR(AmplitudeAt(out.right, kRate, 1000, from, to), 0.3, 0.003) << from;
    EXPECT_LT(AmplitudeAt(out.right, kRate, 3000, from, to), 0.001) << from;
  }
}

TEST_F(StereoModifiersStepTest, LowFrequenciesMadeMono) {
  gSettings.stereoModifiersLF2MN = 1;
  const Channels out = RunStep({Plus(Tone(kFrames, kRate, 50, 0.3), Tone(kFrames, kRate, 2000, 0.1)),
                                Tone(kFrames, kRate, 5000, 0.1)});
  const double left50 = AmplitudeAt(out.left, kRate, 50, kFrom, kTo);
  const double right50 = AmplitudeAt(out.right, kRate, 50, kFrom, kTo);
  // A 0.3 tone on the left only, summed to mono, leaves 0.3 / 2 = 0.15 in each channel; the
  // tolerance is 10% of that.
  EXPECT_NEAR(left50, 0.15, 0.015);
  EXPECT_NEAR(right50, 0.15, 0.015);
  EXPECT_NEAR(AmplitudeAt(out.left, kRate, 2000, kFrom, kTo), 0.1, 0.001);
  // The 2000 Hz tone stays on the left and the 5000 Hz tone on the right, so only the low band was
  // mixed.
  EXPECT_LT(AmplitudeAt(out.right, kRate, 2000, kFrom, kTo), 0.001);
  EXPECT_NEAR(AmplitudeAt(out.right, kRate, 5000, kFrom, kTo), 0.1, 0.001);
  EXPECT_LT(AmplitudeAt(out.left, kRate, 5000, kFrom, kTo), 0.001);
}

TEST_F(StereoModifiersStepTest, MonoFilePassesThroughUnchanged) {
  // Both modifiers are on, yet the whole mono file, header included, must come back unchanged.
  gSettings.stereoModifiersReverseChannels = 1;
  gSettings.stereoModifiersCenterOnly = 1;
  const std::string path = WriteWav16({Tone(kFrames, kRate, 440, 0.5), {}}, kRate);
  const std::string before = ReadString(path);
  {
    OpenWav f(path);
    EXPECT_EQ(StereoModifiers<int16_t>(f.f, path), 0);
  }
  EXPECT_EQ(ReadString(path), before);
}

TEST_F(StereoModifiersStepTest, EmptyNameRunsNothing) {
  const std::string path = WriteWav16({Tone(1000, kRate, 440, 0.5), Tone(1000, kRate, 440, 0.5)}, kRate);
  const std::string before = ReadString(path);
  OpenWav f(path);
  // An empty path is refused with kAudioErrorNullParameter before any byte is written.
  EXPECT_EQ(StereoModifiers<int16_t>(f.f, ""), kAudioErrorNullParameter);
  EXPECT_EQ(ReadString(path), before);
}

}  // namespace
