// A WAV source beyond the length limit is known by its header: RF64 files
// and RIFF files whose sizes are 0xFFFFFFFF are refused at once with the
// length limit's reason, never decoded for minutes and then called damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "codec/DecodeSource.h"
#include "codec/WavSourceLength.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "dsp/SampleTypes.h"
#include "codec/graph/GraphFixtures.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

WavSourceLength Pcm(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint64_t dataBytes) {
  WavSourceLength s;
  s.formatTag = tag;
  s.channels = channels;
  s.sampleRate = rate;
  s.bitsPerSample = bits;
  s.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  s.dataBytes = dataBytes;
  return s;
}

// 16-bit stereo at 44.1 kHz: 176,400 bytes a second.
std::vector<uint8_t> Tone16(double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(44100 * seconds) * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i / 2) % 200 * 100 - 10000);
  return Pcm16Bytes(samples);
}

}  // namespace

TEST(SmallestTemporaryWav, IsWorkedOutFromTheHeaderAndTheTargetFormat) {
  struct Case {
    const char* what;
    WavSourceLength source;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint64_t bytes;
  };
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      // 1,075,000,000 frames of 4 bytes, and the 46-byte header.
      {"same format", Pcm(1, 2, 44100, 16, 4300000000ull), 2, 44100, 16, 4300000046ull},
      // 750,000,000 frames at 96 kHz are 344,531,250 at 44.1 kHz, less one
      // second of them (44,100) for the filter's ends; mono, 2 bytes each.
      {"fewer channels, lower rate", Pcm(3, 1, 96000, 32, 3000000000ull), 2, 44100, 16, 688974346ull},
      // A part frame at the end counts for nothing: 166,666,666 frames of 6.
      {"part frame", Pcm(1, 2, 48000, 24, 1000000001ull), 2, 48000, 24, 1000000042ull},
      // A higher target rate or more target channels do not count: another
      // route keeps the source's.
      {"higher rate and more channels", Pcm(1, 1, 22050, 16, 2000000ull), 2, 44100, 16, 2000046ull},
      {"beyond any size", Pcm(1, 2, 44100, 16, most), 2, 44100, 64, most},
      {"no PCM or float layout", Pcm(0x55, 2, 44100, 16, 4300000000ull), 2, 44100, 16, 0},
      {"block align that disagrees", [] {
         WavSourceLength s = Pcm(1, 2, 44100, 16, 4300000000ull);
         s.blockAlign = 2;
         return s;
       }(), 2, 44100, 16, 0},
      {"no rate", Pcm(1, 2, 0, 16, 4300000000ull), 2, 44100, 16, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmallestTemporaryWavBytes(c.source, c.channels, c.rate, c.bits), c.bytes) << c.what;
  }
}

TEST(WavSourceLengthHeader, GivesTheAudioOfRf64AndOfUnknownSizes) {
  const fs::path dir = MakeTempDir("length");
  struct Case {
    const char* name;
    bool read;
    bool rf64;
    uint16_t tag, channels;
    uint32_t rate;
    uint64_t dataBytes;
  };
  WriteSparseLargeWav(dir / "rf64.wav", true, 2, 44100, 16, 4300000000ull);
  WriteSparseLargeWav(dir / "stream.wav", false, 1, 48000, 16, 4400000000ull);
  WriteBytes(dir / "plain.wav", WavFileBytes(1, 2, 44100, 16, Tone16(0.5)));
  // A header that announces 100,000 bytes of which 1,000 are there.
  std::vector<uint8_t> cut = WavHeader(1, 2, 44100, 16, 100000);
  cut.resize(cut.size() + 1000, 7);
  WriteBytes(dir / "cut.wav", cut);
  // An extensible block names its layout (PCM) in its sub-format.
  std::vector<uint8_t> extensible = WavHeader(0xFFFE, 2, 48000, 24, 600, 40);
  extensible[20 + 24] = 1;
  extensible.resize(extensible.size() + 600, 0);
  WriteBytes(dir / "extensible.wav", extensible);
  WriteBytes(dir / "avi.wav", std::string("RIFF\x10\x00\x00\x00" "AVI LIST\x04\x00\x00\x00xxxx", 24));
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  const Case cases[] = {
      {"rf64.wav", true, true, 1, 2, 44100, 4300000000ull},
      {"stream.wav", true, false, 1, 1, 48000, 4400000000ull},
      {"plain.wav", true, false, 1, 2, 44100, 88200},
      {"cut.wav", true, false, 1, 2, 44100, 1000},
      {"extensible.wav", true, false, 1, 2, 48000, 600},
      {"avi.wav", false, false, 0, 0, 0, 0},
      // Never opened to wait for a writer.
      {"pipe.wav", false, false, 0, 0, 0, 0},
      {"missing.wav", false, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavSourceLength length;
    ASSERT_EQ(ReadWavSourceLength((dir / c.name).string(), length), c.read);
    if (!c.read) continue;
    EXPECT_EQ(length.rf64, c.rf64);
    EXPECT_EQ(length.formatTag, c.tag);
    EXPECT_EQ(length.channels, c.channels);
    EXPECT_EQ(length.sampleRate, c.rate);
    EXPECT_EQ(length.dataBytes, c.dataBytes);
  }
}

class LargeWavSource : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSessionLog();
    ClearFinalReport();
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir = MakeTempDir("large");
  }
  fs::path dir;
};

TEST_F(LargeWavSource, BeyondTheLimitIsRefusedAtOnceWithTheLengthReason) {
  struct Case {
    const char* name;
    bool rf64;
  };
  for (const Case& c : {Case{"rf64.wav", true}, Case{"stream.wav", false}}) {
    SCOPED_TRACE(c.name);
    ClearFinalReport();
    const fs::path src = dir / c.name;
    const fs::path tmp = dir / "big_TMP.WAV";
    // 4.3 GB of 16-bit stereo: 6 h 46 min, beyond every sample type's limit.
    WriteSparseLargeWav(src, c.rf64, 2, 44100, 16, 4300000000ull, Tone16(1.0));
    EXPECT_EQ(ParseDS<int16_t>(src.string(), tmp.string()), 0);
    const std::string report = GetFinalReport();
    EXPECT_NE(report.find("Source file \"" + std::string(c.name) + "\" is too long. Maximum length is 180 minutes"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("decoder"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_NE(GetSessionLog().find("holds 4300000000 bytes of audio (" + std::string(c.rf64 ? "RF64" : "RIFF") +
                                   " header)"),
              std::string::npos);
    fs::remove(src);
  }
}

// A stream writer's RIFF of ordinary length (sizes 0xFFFFFFFF, data to the
// end of the file) is still read whole.
TEST_F(LargeWavSource, AnUnknownSizeWithinTheLimitIsStillRead) {
  const fs::path src = dir / "stream.wav";
  const fs::path tmp = dir / "stream_TMP.WAV";
  const std::vector<uint8_t> pcm = Tone16(1.5);
  WriteSparseLargeWav(src, false, 2, 44100, 16, pcm.size(), pcm);
  ASSERT_EQ(ParseDS<int16_t>(src.string(), tmp.string()), 1) << GetFinalReport();
  const auto w = ReadWav46(tmp.string());
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.dataBytes, pcm.size());
  EXPECT_EQ(GetFinalReport().find("too long"), std::string::npos);
}

namespace {

// 8-bit mono audio of `frames` bytes, with the pad byte of an odd size when
// pad is true, then `after`; the RIFF size covers the whole file.
std::vector<uint8_t> OddWav(uint32_t frames, bool pad, const std::vector<uint8_t>& after) {
  std::vector<uint8_t> data(frames);
  for (uint32_t i = 0; i < frames; ++i) data[i] = static_cast<uint8_t>(128 + (i % 40) - 20);
  std::vector<uint8_t> wav = WavFileBytes(1, 1, 8000, 8, data);
  if (pad && frames % 2 == 1) wav.push_back(0);
  wav.insert(wav.end(), after.begin(), after.end());
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  for (int k = 0; k < 4; ++k) wav[4 + k] = static_cast<uint8_t>(riff >> (8 * k));
  return wav;
}

std::vector<uint8_t> Stray(size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(0x81 + 3 * i));
  return bytes;
}

// A LIST chunk of 13 bytes (odd) with its pad byte.
std::vector<uint8_t> OddListChunk() {
  std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 13, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 1, 0, 0, 0, 'x', 0};
  return list;
}

}  // namespace

// The cut made before a few stray bytes after the last chunk: a chunk of odd
// size ends with its pad byte, which belongs to it; a chunk after it starts
// behind the pad byte. The ends are worked out from the layouts: a 44-byte
// header and 1,001 bytes of audio end at byte 1,045, their pad byte at 1,046.
TEST(StrayBytesAfterTheChunks, AreCutOffAfterThePadByteOfAnOddChunk) {
  const fs::path dir = MakeTempDir("stray");
  struct Case {
    std::string name;
    std::vector<uint8_t> wav;
    int64_t end;
  };
  std::vector<Case> cases;
  for (size_t count = 1; count <= 7; ++count) {
    cases.push_back({"odd audio, its pad byte, " + std::to_string(count) + " stray bytes", OddWav(1001, true, Stray(count)),
                     1046});
  }
  std::vector<uint8_t> listThenStray = OddListChunk();
  const std::vector<uint8_t> five = Stray(5);
  listThenStray.insert(listThenStray.end(), five.begin(), five.end());
  cases.push_back({"odd audio, an odd LIST chunk, 5 stray bytes", OddWav(1001, true, listThenStray), 1046 + 22});
  cases.push_back({"even audio, 3 stray bytes", OddWav(1000, true, Stray(3)), 1044});
  cases.push_back({"odd audio and its pad byte only", OddWav(1001, true, {}), 0});
  cases.push_back({"odd audio, an odd LIST chunk", OddWav(1001, true, OddListChunk()), 0});
  // Eight bytes or more are the header of another chunk, whatever it holds.
  cases.push_back({"odd audio, its pad byte, 9 stray bytes", OddWav(1001, true, Stray(9)), 0});
  cases.push_back({"no RIFF file", std::vector<uint8_t>(1100, 0x41), 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / "a.wav", c.wav);
    EXPECT_EQ(EndBeforeStrayBytes((dir / "a.wav").string()), c.end);
  }
}
