/*
 * Tests that Wav2Wav converts a 16-bit WAV source into a 46-byte-header WAV of the requested
 * sample type, and that the sample type names and float format codes come out as expected. The
 * fixture sets the WAV output profile settings before each test, and Source writes a 1000 Hz
 * half-scale sine to src.wav. Each test then overrides the settings it needs, runs Wav2Wav, and
 * reads the result back with ReadWav46 to check header fields and the measured tone amplitude.
 * Failure cases check the return code and that no output or leftover copy remains.
 */
#include "codec/WavSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/MpegTestFixtures.h"
#include "core/AudioError.h"
#include "core/Settings.h"
#include "dsp/SampleTypes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Each test starts with the error code cleared and WAV output set to match the input, with 2
// channels at 44100 Hz as the fallback. Tests that need other settings must write them before
// calling Wav2Wav.
class WavSourceTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = MakeTempDir("wavsrc");
  void SetUp() override {
    SetAudioErrorCode(kAudioErrorNone);
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    WriteProfileInt(kSettingsSection, "Output WAV Channels", 2);
    WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 44100);
  }
  // Overwrites src.wav on every call, with frames = seconds * rate; the default 3.0 s at 44100 Hz
  // gives 132,300 frames.
  std::filesystem::path Source(uint16_t channels, uint32_t rate, double seconds = 3.0) {
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const auto path = dir / "src.wav";
    WriteBytes(path, Wav46(1, channels, rate, 16, Pcm16Bytes(Sine16(frames, channels, rate, 1000.0, 0.5))));
    return path;
  }
};

}  // namespace

TEST(WavSourceNames, TypeNamesAndFloatCodes) {
  EXPECT_EQ(GetSampleTypeName<uint8_t>(), "byte");
  EXPECT_EQ(GetSampleTypeName<int16_t>(), "short");
  EXPECT_EQ(GetSampleTypeName<int32_t>(), "int");
  EXPECT_EQ(GetSampleTypeName<float>(), "float");
  EXPECT_EQ(GetSampleTypeName<double>(), "double");
  EXPECT_EQ(GetSampleTypeName<int24>(), "int24");
  // Only codes 5, 6, 11 and 12 must give 1; every other code from 0 to 14 must give 0.
  for (uint32_t code = 0; code <= 14; ++code)
    EXPECT_EQ(IsFloatFormatCode(code), code == 5 || code == 6 || code == 11 || code == 12 ? 1 : 0) << code;
}

TEST_F(WavSourceTest, MatchInputKeepsChannelsAndRate) {
  const auto src = Source(2, 44100);
  const auto dst = dir / "out.wav";
  ASSERT_EQ(Wav2Wav<int24>(src.string(), dst.string()), 0);
  const Wav46File w = ReadWav46(dst);
  EXPECT_EQ(w.tag, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.bits, 24);
  EXPECT_EQ(w.align, 6);
  // For int24 stereo, align is 2 channels * 3 bytes = 6, and avg is 44100 * 6 = 264,600.
  EXPECT_EQ(w.avg, 44100u * 6);
  EXPECT_NEAR(MeasureTone(w.Channel(1), 44100, 1000.0).amplitude, 0.5, 0.01);
}

TEST_F(WavSourceTest, OutputSettingsChooseChannelsAndRate) {
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  WriteProfileInt(kSettingsSection, "Output WAV Channels", 1);
  WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 48000);
  const auto src = Source(2, 44100);
  const auto dst = dir / "out.wav";
  ASSERT_EQ(Wav2Wav<float>(src.string(), dst.string()), 0);
  const Wav46File w = ReadWav46(dst);
  // A float target writes tag 3 at 32 bits; mono align is 4, so avg is 48000 * 4 = 192,000.
  EXPECT_EQ(w.tag, 3);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 48000u);
  EXPECT_EQ(w.bits, 32);
  EXPECT_EQ(w.align, 4);
  EXPECT_EQ(w.avg, 192000u);
  const auto x = w.Channel(0);
  // The tone is measured only in the middle, leaving out 10,000 samples at each end of the output.
  const std::vector<double> middle(x.begin() + 10000, x.end() - 10000);
  EXPECT_NEAR(MeasureTone(middle, 48000, 1000.0).amplitude, 0.5, 0.02);
}

TEST_F(WavSourceTest, Mp3OutputMakesStereo16AtTheSourceRate) {
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  WriteProfileInt(kSettingsSection, "Output WAV Channels", 1);
  WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 8000);
  const auto src = Source(1, 22050);
  const auto dst = dir / "out.wav";
  ASSERT_EQ(Wav2Wav<int16_t>(src.string(), dst.string()), 0);
  const Wav46File w = ReadWav46(dst);
  EXPECT_EQ(w.tag, 1);
  EXPECT_EQ(w.channels, 2);
  // Under MP3 output the mono 8000 Hz settings are ignored: the result is stereo 16-bit at the
  // source's 22050 Hz, so avg is 22050 * 4 = 88,200.
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.align, 4);
  EXPECT_EQ(w.avg, 88200u);

  // "mp3" in lower case is not the MP3 output.
  WriteProfileString(kSettingsSection, "Output Format", "mp3");
  // With lower-case "mp3", the channel and rate settings take effect again.
  ASSERT_EQ(Wav2Wav<int16_t>(src.string(), dst.string()), 0);
  EXPECT_EQ(ReadWav46(dst).channels, 1);
  EXPECT_EQ(ReadWav46(dst).rate, 8000u);
}

// The byte instance writes 8-bit samples: each 16-bit sample s keeps its
// top 8 bits, (s >> 8) + 128, rounded toward minus infinity.
TEST_F(WavSourceTest, ByteTargetKeepsTheTopBitsOfEachSample) {
  const std::vector<int16_t> samples = {0, 1, -1, 255, 256, -256, -257, 32767, -32768, 12345, -12345, 128};
  const auto src = dir / "src.wav";
  // Whole seconds of the samples over and over, stereo.
  std::vector<int16_t> pcm;
  // This makes 16,000 samples, one second of stereo at 8000 Hz, with the 12 values repeating.
  for (size_t i = 0; i < 2 * 8000; ++i) pcm.push_back(samples[i % samples.size()]);
  WriteBytes(src, Wav46(1, 2, 8000, 16, Pcm16Bytes(pcm)));
  const auto dst = dir / "out.wav";
  ASSERT_EQ(Wav2Wav<uint8_t>(src.string(), dst.string()), 0);
  const std::vector<uint8_t> out = ReadBytes(dst);
  // The output holds one byte per input sample after the 46-byte header: 46 + 16,000 bytes.
  ASSERT_EQ(out.size(), 46 + pcm.size());
  EXPECT_EQ(out[20] | (out[21] << 8), 1);   // PCM
  EXPECT_EQ(out[32] | (out[33] << 8), 2);   // block align
  EXPECT_EQ(out[34] | (out[35] << 8), 8);   // bits
  size_t wrong = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Worked values: -257 / 256 = -1.004 floors to -2, giving byte 126; -1 gives 127; 255 gives
    // 128.
    const int top = static_cast<int>(std::floor(pcm[i] / 256.0));
    wrong += out[46 + i] != static_cast<uint8_t>(top + 128) ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(WavSourceTest, NonWavSourceIsRefused) {
  const auto dst = dir / "out.wav";
  WriteBytes(dir / "junk.wav", std::vector<uint8_t>(5000, 0x41));
  // A source of 5,000 'A' bytes returns 6 and leaves neither the output nor a .tmp copy.
  EXPECT_EQ(Wav2Wav<int16_t>((dir / "junk.wav").string(), dst.string()), 6);
  EXPECT_FALSE(std::filesystem::exists(dst));
  EXPECT_FALSE(std::filesystem::exists(dir / "junk.wav.tmp"));
}

TEST_F(WavSourceTest, WavBehindAnId3TagIsConvertedFromAStrippedCopy) {
  // This is an ID3v2 header whose size bytes give a 30-byte tag body, so the tag spans 40 bytes
  // and the WAV starts at byte 40.
  std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30};
  file.resize(40, 0);
  Append(file, Wav46(1, 2, 44100, 16, Pcm16Bytes(Sine16(3 * 44100, 2, 44100, 1000.0, 0.5))));
  const auto in = MakeTempDir("in") / "a.wav";
  WriteBytes(in, file);
  const auto out = MakeTempDir("out");
  const auto dst = out / "a_TMP.WAV";
  ASSERT_EQ(Wav2Wav<int16_t>(in.string(), dst.string()), 0);
  // The stripped copy is named after the source, and it must not be left in the output folder.
  EXPECT_FALSE(std::filesystem::exists(out / "a.wav.tmp"));
  const Wav46File w = ReadWav46(dst);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.Frames(), 3u * 44100);
  EXPECT_NEAR(MeasureTone(w.Channel(0), 44100, 1000.0).amplitude, 0.5, 0.01);
}
