// Whether a destination read back still holds the sound of its source, each
// measure on both sides of its limit: the samples it clips (cut flat at full
// scale, and those of its source beyond full scale that it holds at full
// scale), the different values each channel keeps, and a channel raised far
// against the other by Normalize Volume. The source is measured as its
// decoder would give it; the destination is a WAV file written here. Every
// share, level and count the verdict must name is worked out from the
// samples written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/DestinationReadBack.h"
#include "batch/SourceDeletionWords.h"
#include "core/Settings.h"
#include "dsp/SampleLevels.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The destination read back, and the verdict on what it holds.
std::string ReadBackFault(const std::string& destination, const AudioLength* written, const SourceShortfall& source,
                          bool& soundLost) {
  const DestinationCheck check = CheckReadBack(destination, written, source, ReadBackDestination(destination));
  soundLost = check.soundLost;
  return check.fault;
}

constexpr uint32_t kRate = 44100;

// Interleaved samples on the program's scale, and their channel count.
struct Recording {
  std::vector<double> samples;
  uint16_t channels = 2;
  size_t frames() const { return samples.size() / channels; }
};

// Two tones, never louder than half of full scale.
Recording Music(size_t frames = kRate, uint16_t channels = 2, double scale = 1.0) {
  Recording r;
  r.channels = channels;
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / kRate;
      r.samples.push_back(scale * (0.3 * std::sin(2 * M_PI * 440 * t + c) + 0.2 * std::sin(2 * M_PI * 1250 * t)));
    }
  }
  return r;
}

// count frames spread evenly over the recording from frame `from` on.
std::vector<size_t> Spread(const Recording& r, size_t count, size_t from = 7) {
  std::vector<size_t> at;
  for (size_t j = 0; j < count; ++j) at.push_back(from + j * ((r.frames() - from) / count));
  return at;
}

// The samples put at the given frames of the left channel, `length` in a row.
Recording With(Recording r, const std::vector<size_t>& frames, double value, size_t length = 1) {
  for (size_t f : frames) {
    for (size_t k = 0; k < length; ++k) r.samples[(f + k) * r.channels] = value;
  }
  return r;
}

Recording Clamped(Recording r) {
  for (double& v : r.samples) v = std::max(-1.0, std::min(1.0, v));
  return r;
}

// The samples as a WAV file's data in the given layout (integers rounded as
// CanonicalWav does).
std::vector<uint8_t> DataBytes(const Recording& r, uint16_t tag, uint16_t bits) {
  const std::vector<uint8_t> wav = CanonicalWav(r.samples, tag, bits, r.channels, kRate);
  return {wav.begin() + 44, wav.end()};
}

// The source as its decoder hands it over in that layout. Where its sound
// lies over time was measured (a missing measure proves nothing), but of no
// block: these rows weigh the other measures, not the comparison of sounds.
SourceShortfall SourceOf(const Recording& r, uint16_t tag, uint16_t bits) {
  SourceShortfall s;
  const std::vector<uint8_t> data = DataBytes(r, tag, bits);
  s.measured = MeasureSamples(data.data(), data.size(), tag, bits, r.channels, s.levels);
  s.levels.profile.Start(kRate);
  return s;
}

std::string Percent(double count, double of) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * count / of);
  return text;
}

// The RMS level of one channel of the samples as stored in that layout, in dBFS.
double ChannelDbfs(const Recording& r, uint16_t c, uint16_t bits) {
  const double full = bits == 8 ? 127.0 : bits == 16 ? 32767.0 : 8388607.0;
  double squares = 0;
  for (size_t i = c; i < r.samples.size(); i += r.channels) {
    const double v = static_cast<double>(std::llround(r.samples[i] * full)) / full;
    squares += v * v;
  }
  return 10.0 * std::log10(squares / static_cast<double>(r.frames()));
}

std::string Decimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", v);
  return text;
}

class DestinationSoundTest : public BatchTestBase {
 protected:
  // The verdict on a destination holding `to` in the given layout.
  std::string Judge(const SourceShortfall& source, const Recording& to, uint16_t tag, uint16_t bits, bool& lost) {
    const fs::path destination = dir / "song_NEW.wav";
    WriteBytes(destination, CanonicalWav(to.samples, tag, bits, to.channels, kRate));
    const AudioLength written{to.frames(), kRate};
    lost = false;
    return ReadBackFault(destination.string(), &written, source, lost);
  }
  std::string Name() const { return (dir / "song_NEW.wav").string(); }
};

// What a destination clips, counted together and weighed against its
// source's own share of loud samples.
TEST_F(DestinationSoundTest, ClippedSamplesAreCountedTogetherAgainstTheLoudSamplesOfTheSource) {
  const Recording music = Music();
  const double all = static_cast<double>(music.samples.size());
  const std::vector<size_t> few = Spread(music, 44), many = Spread(music, 177), some = Spread(music, 53);
  // Overshoots of a float source, clipped by 16-bit samples or held by float ones.
  const Recording fewOver = With(music, few, 1.2), manyOver = With(music, many, 1.2), someOver = With(music, some, 1.2);
  // Flat tops of three samples where the source has none.
  const std::vector<size_t> fewFlats = Spread(music, 15, 3001), manyFlats = Spread(music, 60, 3001),
                            someFlats = Spread(music, 18, 3001), moreFlats = Spread(music, 120, 1014);
  const Recording clippedTransfer = With(music, manyFlats, 1.0, 3);
  Recording partly = manyOver;
  for (size_t j = 0; j < 100; ++j) partly.samples[many[j] * 2] = 1.0;
  const std::string loudest = " beyond full scale (the loudest at +1.6 dBFS): ";
  struct Case {
    const char* name;
    SourceShortfall source;
    Recording destination;
    uint16_t tag, bits;
    std::string said;  // empty when the source may go
  };
  const Case cases[] = {
      {"0.05% of the samples beyond full scale, clipped by 16 bits", SourceOf(fewOver, 3, 32), Clamped(fewOver), 1,
       16, ""},
      {"0.20% of the samples beyond full scale, clipped by 16 bits", SourceOf(manyOver, 3, 32), Clamped(manyOver), 1,
       16,
       "Destination file " + Name() + " holds clipped the 177 samples of its source file that go" + loudest +
           Percent(177, all) + " of its samples are clipped, against 0.00% of loud samples in its source file"},
      {"0.20% beyond full scale, held by float samples", SourceOf(manyOver, 3, 32), manyOver, 3, 32, ""},
      {"0.20% beyond full scale, brought into range by a gain", SourceOf(manyOver, 3, 32),
       With(music, many, 0.96), 1, 16, ""},
      {"100 of 177 beyond full scale clipped in a float file", SourceOf(manyOver, 3, 32), partly, 3, 32,
       "Destination file " + Name() + " holds clipped 100 of the 177 samples of its source file that go" + loudest +
           Percent(100, all) + " of its samples are clipped"},
      {"0.05% cut flat", SourceOf(music, 1, 16), With(music, fewFlats, 1.0, 3), 1, 16, ""},
      {"0.20% cut flat", SourceOf(music, 1, 16), With(music, manyFlats, 1.0, 3), 1, 16,
       "Destination file " + Name() + " is clipped: " + Percent(180, all) +
           " of its samples are cut flat at full scale, against 0.00% of loud samples in its source file"},
      // 0.06% of each, which would go each by itself, are 0.12% together.
      {"0.06% cut flat and 0.06% beyond full scale clipped", SourceOf(someOver, 3, 32),
       With(Clamped(someOver), someFlats, 1.0, 3), 1, 16,
       "Destination file " + Name() + " holds clipped the 53 samples of its source file that go" + loudest +
           Percent(53 + 54, all) + " of its samples are clipped, against 0.00% of loud samples in its source file"},
      // A transfer already clipped: its flat tops are its own.
      {"an already clipped transfer", SourceOf(clippedTransfer, 1, 16), clippedTransfer, 1, 16, ""},
      {"a clipped transfer clipped further", SourceOf(clippedTransfer, 1, 16),
       With(clippedTransfer, moreFlats, 1.0, 3), 1, 16,
       "Destination file " + Name() + " is clipped: " + Percent(180 + 360, all) +
           " of its samples are cut flat at full scale, against " + Percent(180, all) +
           " of loud samples in its source file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.source.measured);
    bool lost = false;
    const std::string fault = Judge(c.source, c.destination, c.tag, c.bits, lost);
    if (c.said.empty()) {
      EXPECT_EQ(fault, "");
      EXPECT_FALSE(lost);
    } else {
      EXPECT_TRUE(lost);
      EXPECT_EQ(fault.rfind(c.said, 0), 0u) << fault;
      EXPECT_EQ(fault.find(".\n"), std::string::npos) << "one line only: " << fault;
    }
  }
}

// One sample beyond full scale is one sample, and a sample a hair beyond it
// is never said to lie at +0.0 dBFS.
TEST_F(DestinationSoundTest, OneSampleBeyondFullScaleIsSaidAsOne) {
  Recording take = Music(400, 1);
  take.samples[123] = 1.003;  // +0.026 dB
  const SourceShortfall source = SourceOf(take, 3, 32);
  bool lost = false;
  const std::string fault = Judge(source, Clamped(take), 1, 16, lost);
  EXPECT_TRUE(lost);
  EXPECT_EQ(fault, "Destination file " + Name() + " holds clipped the 1 sample of its source file that goes beyond "
                       "full scale (at +0.03 dBFS): 0.25% of its samples are clipped, against 0.00% of loud samples "
                       "in its source file");
  const std::vector<std::string> lines = SourceShortfallReport("/music/take.wav", source);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1 sample of take.wav goes beyond full scale (at +0.03 dBFS).");

  // A float sample as near full scale as float samples go.
  SourceShortfall nearest;
  nearest.measured = true;
  nearest.levels.beyondFullScale = 2;
  nearest.levels.peak = std::nextafter(1.0f, 2.0f);
  EXPECT_EQ(SourceShortfallReport("take.wav", nearest),
            std::vector<std::string>{"2 samples of take.wav go beyond full scale (the loudest at +0.000001 dBFS)."});
}

// A recording far below the smallest step of the destination's samples
// keeps only a few values of it: each channel must keep at least a handful
// where its source holds many, whatever the level the rounding gives it.
TEST_F(DestinationSoundTest, AChannelOfAFewValuesWhereItsSourceHeldManyIsTooCoarse) {
  // A 24-bit take at -102 dBFS (94 steps of 24 bits at its peak): 16-bit
  // samples that round towards minus infinity keep 0 and -1 only.
  const Recording quiet24 = Music(kRate, 2, std::pow(10.0, -96.0 / 20.0) / 0.5);
  Recording truncated = quiet24;
  for (double& v : truncated.samples) v = std::floor(v * 32767.0) / 32767.0;
  // A 16-bit take at -50 dBFS written with 8 bits: -1, 0 and 1.
  const Recording quiet16 = Music(kRate, 2, std::pow(10.0, -44.0 / 20.0) / 0.5);
  const Recording quietMono = Music(kRate, 1, std::pow(10.0, -44.0 / 20.0) / 0.5);
  // Mono from both channels of the quiet 24-bit take.
  Recording mono;
  mono.channels = 1;
  for (size_t i = 0; i < truncated.samples.size(); i += 2) mono.samples.push_back(truncated.samples[i]);
  // A recording of three values in 16 bits holds no more in 8 bits.
  Recording square = Music(kRate, 2);
  for (double& v : square.samples) v = v > 0.2 ? 1000.0 / 32767.0 : v < -0.2 ? -1000.0 / 32767.0 : 0.0;
  Recording squareIn8 = square;
  for (double& v : squareIn8.samples) v = std::round(v * 127.0) / 127.0;

  const std::string level24 = Decimal(10.0 * std::log10((std::pow(10.0, ChannelDbfs(quiet24, 0, 24) / 10) +
                                                          std::pow(10.0, ChannelDbfs(quiet24, 1, 24) / 10)) /
                                                         2));
  const std::string level16 = Decimal(10.0 * std::log10((std::pow(10.0, ChannelDbfs(quiet16, 0, 16) / 10) +
                                                          std::pow(10.0, ChannelDbfs(quiet16, 1, 16) / 10)) /
                                                         2));
  const std::string levelMono = Decimal(ChannelDbfs(quietMono, 0, 16));
  struct Case {
    const char* name;
    SourceShortfall source;
    Recording destination;
    uint16_t bits;
    std::string said;
  };
  const Case cases[] = {
      {"24-bit at -102 dBFS written with 16 bits", SourceOf(quiet24, 1, 24), truncated, 16,
       "Destination file " + Name() + " holds only 2 different sample values in its left channel, while its source "
           "file holds many more: its 16-bit samples are too coarse for a recording at " + level24 +
           " dBFS. Raise its level with Normalize Volume, or choose a greater bit depth for the output"},
      {"24-bit at -102 dBFS written with 24 bits", SourceOf(quiet24, 1, 24), quiet24, 24, ""},
      {"16-bit at -50 dBFS written with 8 bits", SourceOf(quiet16, 1, 16), quiet16, 8,
       "Destination file " + Name() + " holds only 3 different sample values in its left channel, while its source "
           "file holds many more: its 8-bit samples are too coarse for a recording at " + level16 + " dBFS."},
      {"mono at -50 dBFS written with 8 bits", SourceOf(quietMono, 1, 16), quietMono, 8,
       "Destination file " + Name() + " holds only 3 different sample values, while its source file holds many "
           "more: its 8-bit samples are too coarse for a recording at " + levelMono + " dBFS."},
      {"24-bit stereo at -102 dBFS made 16-bit mono", SourceOf(quiet24, 1, 24), mono, 16,
       "Destination file " + Name() + " holds only 2 different sample values, while its source file holds many "
           "more: its 16-bit samples are too coarse"},
      {"three values in 16 bits, three in 8 bits", SourceOf(square, 1, 16), squareIn8, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool lost = false;
    const std::string fault = Judge(c.source, c.destination, 1, c.bits, lost);
    if (c.said.empty()) {
      EXPECT_EQ(fault, "");
      EXPECT_FALSE(lost);
    } else {
      EXPECT_TRUE(lost);
      EXPECT_EQ(fault.rfind(c.said, 0), 0u) << fault;
    }
  }
}

// After Normalize Volume with "Balance Channels", a channel raised more than
// 40 dB against the other is the hiss of a dead channel made as loud as the
// music: the source stays, and the line names the setting to untick.
TEST_F(DestinationSoundTest, AChannelRaisedFarAgainstTheOtherByBalanceChannelsIsSaid) {
  const auto tones = [](double left, double right) {
    Recording r;
    for (size_t i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(i) / kRate;
      r.samples.push_back(left * std::sin(2 * M_PI * 440 * t));
      r.samples.push_back(right * std::sin(2 * M_PI * 3000 * t + 1));
    }
    return r;
  };
  const auto amplitude = [](double dbfs) { return std::sqrt(2.0) * std::pow(10.0, dbfs / 20.0); };
  const Recording deadRight = tones(amplitude(-16), amplitude(-70));
  const Recording deadLeft = tones(amplitude(-72), amplitude(-16));
  const Recording balanced = tones(amplitude(-24), amplitude(-24));
  const Recording halfway = tones(amplitude(-24), amplitude(-42));
  // The rise, and the four levels, as the line gives them.
  const auto said = [&](const Recording& from, const Recording& to, uint16_t raised) {
    const uint16_t other = 1 - raised;
    const double rise = (ChannelDbfs(to, raised, 16) - ChannelDbfs(to, other, 16)) -
                        (ChannelDbfs(from, raised, 16) - ChannelDbfs(from, other, 16));
    char text[512];
    std::snprintf(text, sizeof text,
                  " has its %s channel raised %.1f dB against its %s channel (RMS levels %+.1f and %+.1f dBFS, in "
                  "its source file %+.1f and %+.1f dBFS): \"Balance Channels\" of Normalize Volume brought a channel "
                  "far quieter than the other",
                  raised == 0 ? "left" : "right", rise, raised == 0 ? "right" : "left", ChannelDbfs(to, raised, 16),
                  ChannelDbfs(to, other, 16), ChannelDbfs(from, raised, 16), ChannelDbfs(from, other, 16));
    return "Destination file " + Name() + text;
  };
  struct Case {
    const char* name;
    int32_t normalizeVolume, balanceChannels;
    Recording source, destination;
    std::string said;
  };
  const Case cases[] = {
      {"a dead right channel raised 54 dB", 1, 1, deadRight, balanced, said(deadRight, balanced, 1)},
      {"a dead left channel raised 56 dB", 1, 1, deadLeft, balanced, said(deadLeft, balanced, 0)},
      {"a right channel raised 36 dB", 1, 1, deadRight, halfway, ""},
      {"\"Balance Channels\" unticked", 1, 0, deadRight, balanced, ""},
      {"Normalize Volume unticked", 0, 1, deadRight, balanced, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings.normalizeVolume = c.normalizeVolume;
    gSettings.balanceChannels = c.balanceChannels;
    bool lost = false;
    const std::string fault = Judge(SourceOf(c.source, 1, 16), c.destination, 1, 16, lost);
    if (c.said.empty()) {
      EXPECT_EQ(fault, "");
      EXPECT_FALSE(lost);
    } else {
      EXPECT_TRUE(lost);
      EXPECT_EQ(fault.rfind(c.said, 0), 0u) << fault;
      EXPECT_NE(fault.find("Untick \"Balance Channels\" in the settings of Normalize Volume"), std::string::npos)
          << fault;
    }
  }
}

// A melody of three seconds: a note every 200 ms, each with six harmonics
// and decaying, so that its level moves from one moment to the next; only
// the partials the filter lets through (all of them without one).
Recording Melody(uint16_t channels, double (*filter)(double) = nullptr) {
  const double notes[] = {220, 330, 262, 392, 294, 440, 349, 247, 370, 196, 415, 277, 311, 233, 185};
  Recording r;
  r.channels = channels;
  r.samples.assign(3 * kRate * channels, 0.0);
  for (size_t n = 0; n < 15; ++n) {
    for (int h = 1; h <= 6; ++h) {
      const double f = notes[n] * h;
      if (filter != nullptr && filter(f) == 0.0) continue;
      for (size_t i = n * kRate / 5; i < r.frames(); ++i) {
        const double t = static_cast<double>(i - n * kRate / 5) / kRate;
        const double v = 0.2 / h * std::exp(-8.0 * t) * std::sin(2 * M_PI * f * t);
        for (uint16_t c = 0; c < channels; ++c) r.samples[i * channels + c] += v;
      }
    }
  }
  return r;
}

Recording Scaled(Recording r, double gain) {
  for (double& v : r.samples) v *= gain;
  return r;
}

// Uniform white noise at an RMS level, each channel its own: what is left where the
// music cancelled.
Recording Noise(uint16_t channels, double rms) {
  Recording r;
  r.channels = channels;
  uint32_t state = 5;
  for (size_t i = 0; i < 3 * kRate * channels; ++i) {
    state = state * 1664525u + 1013904223u;
    // Uniform noise of that RMS level: sqrt(3) times it at the most.
    r.samples.push_back(rms * std::sqrt(3.0) * (2.0 * (state >> 8) / 16777216.0 - 1.0));
  }
  return r;
}

// The source as its decoder hands it over in a run that deletes it: with
// where its sound lies over time.
SourceShortfall ProfiledSourceOf(const Recording& r) {
  SourceShortfall s;
  s.levels.profile.Start(kRate);
  const std::vector<uint8_t> data = DataBytes(r, 1, 16);
  s.measured = MeasureSamples(data.data(), data.size(), 1, 16, r.channels, s.levels);
  return s;
}

// A destination that lost the music of its source (its bands taken out, or
// only noise left) keeps it, and the line names what to look at: Filter
// Frequencies when it is ticked, the channels of a mono output and "Center
// channel only" when two channels cancel, the external command, or else the
// settings of the operations ticked. A gain alone loses nothing.
TEST_F(DestinationSoundTest, AFileThatLostTheMusicOfItsSourceSaysWhatToLookAt) {
  const Recording melody = Melody(2);
  const Recording bassOnly = Melody(2, [](double f) { return f < 300.0 ? 1.0 : 0.0; });
  const std::string lostBands = "Destination file " + Name() + " no longer holds the sound of its source file: ";
  const std::string followsNothing = " (weighed as the ear hears it), its level from one moment to the next follows "
                                     "nothing of the source's, as noise left where the music was would. ";
  const std::string filter = "Filter Frequencies takes out the frequencies it is set to remove, whatever they hold. "
                             "Check its settings";
  const std::string mono = "Made mono, two channels of which one is in reversed polarity cancel each other out. "
                           "Choose \"Stereo\" as the channels of the ";
  const std::string centerOnly = "\"Center channel only\" of Stereo Modifiers keeps what the two channels of the "
                                 "source share, and two channels of which one is in reversed polarity share nothing. "
                                 "Untick it in the settings of Stereo Modifiers";
  struct Case {
    const char* name;
    Recording destination;
    int32_t filterFrequencies, centerOnly;
    const char* output;
    std::vector<std::string> said;  // in this order; none when the source may go
    int32_t clicksAndPops = 0;       // Minimize Big Clicks and Minimize Small Pops ticked
  };
  const Case cases[] = {
      {"its bands above 300 Hz taken out by Filter Frequencies", bassOnly, 1, 0, "WAV",
       {lostBands, " lies more than 20 dB below the rest in it, their levels matched. " + filter}},
      {"its bands above 300 Hz taken out, nothing ticked", bassOnly, 0, 0, "WAV",
       {lostBands, "their levels matched. Check the settings of the operations of this run"}},
      {"its bands above 300 Hz taken out, the default operations ticked", bassOnly, 0, 0, "WAV",
       {lostBands, "their levels matched. Check the settings of Minimize Big Clicks and Minimize Small Pops"}, 1},
      {"its bands above 300 Hz taken out by the external command", bassOnly, 0, 0, "EXT",
       {lostBands, "their levels matched. Check the external command of the output"}},
      {"noise left, made mono for WAV", Noise(1, 0.02), 0, 0, "WAV",
       {lostBands + "in the bands that carry ", followsNothing + mono + "WAV output in the Advanced Options"}},
      {"noise left, made mono for MP3, Filter Frequencies ticked too", Noise(1, 0.02), 1, 0, "MP3",
       {followsNothing + mono + "MP3 output in the Advanced Options", filter}},
      {"noise left by \"Center channel only\"", Noise(2, 0.02), 0, 1, "WAV", {followsNothing + centerOnly}},
      {"the melody 60 dB quieter: a few steps of its samples", Scaled(melody, 0.001), 0, 0, "WAV",
       {lostBands + "it stands only ", " dB above the rounding noise of its samples, its source file ",
        " dB above its own. Check the settings of the operations of this run, or choose a greater bit depth for "
        "the output"}},
      {"the melody 30 dB quieter", Scaled(melody, 0.0316), 1, 1, "WAV", {}},
      {"the melody made mono", Melody(1), 0, 0, "WAV", {}},
  };
  const SourceShortfall source = ProfiledSourceOf(melody);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings.filterFrequencies = c.filterFrequencies;
    gSettings.minimizeBigClicks = c.clicksAndPops;
    gSettings.minimizePops = c.clicksAndPops;
    gSettings.stereoModifiers = c.centerOnly;
    gSettings.stereoModifiersCenterOnly = c.centerOnly;
    WriteProfileString(kSettingsSection, "Output Format", c.output);
    bool lost = false;
    const std::string fault = Judge(source, c.destination, 1, 16, lost);
    EXPECT_EQ(lost, !c.said.empty()) << fault;
    size_t at = 0;
    for (const std::string& part : c.said) {
      at = fault.find(part, at);
      ASSERT_NE(at, std::string::npos) << "\"" << part << "\" in: " << fault;
    }
    if (c.said.empty()) {
      EXPECT_EQ(fault, "");
    }
  }
}

}  // namespace
