// A source is measured on what its decoder gives, in its own channels and
// sample type, before the conversion to the temporary WAV's format: the WAV
// reader's samples, those the decoding graph's decoder hands the program's
// WAV writer, and the built-in MPEG decoder's. Each figure below is worked
// out from the samples the test wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "codec/DecodeSource.h"
#include "codec/MpegTestFixtures.h"
#include "codec/WavSource.h"
#include "codec/graph/FilterGraph.h"
#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/SampleTypes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class DecodedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    InitSessionLog();
    SetUserAbort(0);
    SetAudioErrorCode(kAudioErrorNone);
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    gSettings.createLogFiles = 0;
    gSettings.logToRegistry = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    WriteProfileInt(kSettingsSection, "Output WAV Channels", 2);
    WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 44100);
    WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", 16);
    WriteProfileInt(kSettingsSection, "Output WAV Is Float", 0);
    WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 44100);
  }
  fs::path dir = MakeTempDir("decoded-source");
};

std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> b(values.size() * 4);
  std::memcpy(b.data(), values.data(), b.size());
  return b;
}

// A square wave of amplitude a, interleaved over the channels, each channel
// multiplied by its sign.
std::vector<float> Square(size_t frames, float a, std::vector<float> signs) {
  std::vector<float> v;
  for (size_t i = 0; i < frames; ++i) {
    for (float s : signs) v.push_back(s * (i % 50 < 25 ? a : -a));
  }
  return v;
}

std::vector<uint8_t> Pcm16Of(const std::vector<float>& values) {
  std::vector<int16_t> pcm;
  for (float v : values) pcm.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
  return Pcm16Bytes(pcm);
}

// WAV sources whose conversion loses what they hold: the measure is of the
// source as read, not of the temporary WAV made of it.
TEST_F(DecodedSourceTest, AWavSourceIsMeasuredBeforeItsConversion) {
  const size_t frames = 2 * 44100;
  const float quiet = static_cast<float>(std::pow(10.0, -100.0 / 20.0));  // a third of a 16-bit step
  const float hot = 4.0f;                                                    // +12 dBFS
  const float half = 16384.0f / 32767.0f;
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
    const char* outputFormat;
    bool monoOutput;  // "Output WAV Match Input" 0, one channel of 16 bits
    uint64_t samples;
    double rmsDbfs;
    uint64_t beyond;
  };
  const Case cases[] = {
      {"a float stereo source at -100 dBFS made 16-bit stereo for MP3 output",
       WavFileBytes(3, 2, 44100, 32, FloatBytes(Square(frames, quiet, {1, 1}))), "MP3", false, 2 * frames, -100.0, 0},
      {"a stereo source with one channel inverted made mono",
       WavFileBytes(1, 2, 44100, 16, Pcm16Of(Square(frames, half, {1, -1}))), "WAV", true, 2 * frames,
       20.0 * std::log10(half), 0},
      {"a float mono source at +12 dBFS made 16-bit",
       WavFileBytes(3, 1, 44100, 32, FloatBytes(Square(frames, hot, {1}))), "WAV", true, frames,
       20.0 * std::log10(4.0), frames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteProfileString(kSettingsSection, "Output Format", c.outputFormat);
    if (c.monoOutput) {
      WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
      WriteProfileInt(kSettingsSection, "Output WAV Channels", 1);
    }
    const fs::path source = dir / "source.wav";
    const fs::path temporary = dir / "source_TMP.WAV";
    WriteBytes(source, c.wav);
    fs::remove(temporary);
    ASSERT_EQ(ParseDS<int16_t>(source.string(), temporary.string()), 1) << GetSessionLog();
    const DecodedSource& d = LastDecodedSource();
    EXPECT_TRUE(d.measured);
    EXPECT_FALSE(d.coded);
    EXPECT_EQ(d.levels.samples, c.samples);
    EXPECT_TRUE(d.levels.sound);
    EXPECT_NEAR(d.levels.RmsDbfs(), c.rmsDbfs, 0.01);
    EXPECT_EQ(d.levels.beyondFullScale, c.beyond);
  }
}

// A run that deletes its sources profiles the source's sound; it is handed
// to the caller whole and the decoder keeps none of it (a profile runs as
// long as the recording), and every other figure of the source stays.
TEST_F(DecodedSourceTest, TheSourcesProfileIsLetGoAndItsOtherFiguresStay) {
  gSettings.deleteAfterProcessing = 1;
  const size_t frames = 2 * 44100;
  const float half = 16384.0f / 32767.0f;
  const fs::path source = dir / "profiled.wav";
  const fs::path temporary = dir / "profiled_TMP.WAV";
  WriteBytes(source, WavFileBytes(1, 2, 44100, 16, Pcm16Of(Square(frames, half, {1, -1}))));
  const int made = ParseDS<int16_t>(source.string(), temporary.string());
  gSettings.deleteAfterProcessing = 0;
  ASSERT_EQ(made, 1) << GetSessionLog();
  const DecodedSource& d = LastDecodedSource();
  ASSERT_TRUE(d.measured);
  ASSERT_FALSE(d.levels.profile.Blocks().empty());
  const SampleLevels before = d.levels;
  const SoundProfile taken = TakeDecodedSourceProfile();
  ASSERT_EQ(taken.Blocks().size(), before.profile.Blocks().size());
  EXPECT_EQ(taken.Rate(), before.profile.Rate());
  for (size_t i = 0; i < taken.Blocks().size(); ++i) {
    EXPECT_EQ(taken.Blocks()[i].power, before.profile.Blocks()[i].power);
    EXPECT_EQ(taken.Blocks()[i].whole, before.profile.Blocks()[i].whole);
  }
  EXPECT_TRUE(d.levels.profile.Blocks().empty());
  EXPECT_FALSE(d.levels.profile.Measuring());
  EXPECT_TRUE(d.measured);
  EXPECT_EQ(d.levels.samples, 2 * frames);
  EXPECT_EQ(d.levels.samples, before.samples);
  EXPECT_EQ(d.levels.sumSquares, before.sumSquares);
  EXPECT_EQ(d.levels.peak, before.peak);
  EXPECT_EQ(d.levels.atFullScale, before.atFullScale);
  EXPECT_EQ(d.levels.channels, before.channels);
  EXPECT_EQ(d.levels.channel[1].values.Count(), before.channel[1].values.Count());
  EXPECT_EQ(d.levels.RmsDbfs(), before.RmsDbfs());
  // The copy taken before still holds the whole profile.
  const size_t length = before.profile.BlockLength();
  EXPECT_EQ(before.profile.Blocks().size(), (frames - length) / (length / 2) + 1);
}

// The decoding graph: the samples its decoder hands the program's WAV
// writer are measured, float samples that are no number counted and added
// to the source's count, and the frames decoded told with their rate.
TEST_F(DecodedSourceTest, TheDecodingGraphsSamplesAreMeasuredAndItsNonNumbersCounted) {
  std::vector<float> samples(2 * 44100);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.25f : -0.25f;
  samples[1001] = std::numeric_limits<float>::quiet_NaN();
  samples[50000] = -std::numeric_limits<float>::infinity();
  // A name no reader of this program takes: the graph decodes it.
  const fs::path source = dir / "damaged.xyz";
  WriteBytes(source, WavFileBytes(3, 1, 44100, 32, FloatBytes(samples)));
  const fs::path temporary = dir / "damaged_TMP.WAV";
  ASSERT_EQ(ParseDS<int16_t>(source.string(), temporary.string()), 1) << GetSessionLog();
  EXPECT_EQ(NonFiniteSamplesRead(), 2u);
  const DecodedSource& d = LastDecodedSource();
  EXPECT_TRUE(d.measured);
  EXPECT_TRUE(d.coded);
  EXPECT_EQ(d.frames, samples.size());
  EXPECT_EQ(d.rate, 44100u);
  EXPECT_EQ(d.levels.samples, samples.size());
  EXPECT_EQ(d.levels.nonFinite, 2u);
  EXPECT_NEAR(d.levels.RmsDbfs(), 10.0 * std::log10(0.0625 * (samples.size() - 2) / samples.size()), 1e-6);
  EXPECT_EQ(d.decodeErrors, 0u);
}

// Pseudo-random bytes, as compressed data looks.
void Scramble(std::vector<uint8_t>& bytes, size_t from, size_t count, uint32_t seed) {
  for (size_t i = from; i < from + count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
}

// An ID3v2 tag that holds a picture: compressed data, in which bytes that
// look like the start of a frame come again and again.
std::vector<uint8_t> Id3v2TagWithPicture() {
  const size_t body = 4000;
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<uint8_t>(body >> 7), body & 0x7F};
  tag.resize(10 + body);
  Scramble(tag, 10, body, 777);
  return tag;
}

// The built-in MPEG decoder: what libmad gives is measured, and stretches it
// cannot decode are counted; tags and the end of the file are none.
TEST_F(DecodedSourceTest, TheMpegDecodersSamplesAreMeasuredAndItsLostStretchesCounted) {
  const uint32_t rate = 44100;
  const std::vector<int16_t> pcm = Sine16(3 * rate, 2, rate, 1000.0, 0.5);
  const std::vector<uint8_t> stream = EncodeMp3(pcm, 2, rate, 128, STEREO);
  std::vector<uint8_t> id3v1(128, 0);
  std::memcpy(id3v1.data(), "TAG", 3);
  std::vector<uint8_t> tagged = Id3v2TagWithPicture();
  Append(tagged, stream);
  Append(tagged, id3v1);
  std::vector<uint8_t> damaged = tagged;
  Scramble(damaged, damaged.size() / 2, 2000, 12345);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool damage;
  };
  const Case cases[] = {{"a stream between an ID3v2 tag with a picture and an ID3v1 tag", tagged, false},
                        {"2000 bytes of it damaged", damaged, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / "song.mp3";
    const fs::path temporary = dir / "song_TMP.WAV";
    WriteBytes(source, c.file);
    fs::remove(temporary);
    ASSERT_EQ(ParseDS<int16_t>(source.string(), temporary.string()), 1) << GetSessionLog();
    const DecodedSource& d = LastDecodedSource();
    EXPECT_TRUE(d.measured);
    EXPECT_TRUE(d.coded);
    EXPECT_EQ(d.rate, rate);
    EXPECT_EQ(d.levels.samples, 2 * d.frames);
    if (c.damage) {
      EXPECT_GT(d.decodeErrors, 0u);
      continue;
    }
    EXPECT_EQ(d.decodeErrors, 0u) << GetSessionLog();
    // The whole tone and the encoder's delay and padding, no more.
    EXPECT_GE(d.frames, 3u * rate);
    EXPECT_LE(d.frames, 3u * rate + 3 * 1152);
    // A sine of half scale: -9.03 dBFS, less the silence of the delay and
    // padding; the coding takes a few percent off its amplitude.
    const double expected = 20.0 * std::log10(0.5 / std::sqrt(2.0)) + 10.0 * std::log10(3.0 * rate / d.frames);
    EXPECT_NEAR(d.levels.RmsDbfs(), expected, 0.6);
  }
}

}  // namespace
