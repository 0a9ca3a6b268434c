// Damaged sources: truncated, empty, tag-only or garbage files must never
// crash or hang the decoders; they either decode what is there into a
// consistent WAV or fail and leave nothing behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "codec/DecodeSource.h"
#include "codec/Mp3Tags.h"
#include "codec/Mp3Writer.h"
#include "codec/MpegDecoder.h"
#include "codec/MpegRoute.h"
#include "codec/MpegTestFixtures.h"
#include "codec/WavSource.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

namespace fs = std::filesystem;

class MalformedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSessionLog();
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 1;
  }
  fs::path dir = MakeTempDir("malformed");
};

// A WAV written by the decoder is whole: RIFF size = data + 38, the data
// size is what follows the header and a whole number of frames.
void ExpectConsistentWav(const fs::path& p) {
  const auto b = ReadBytes(p);
  ASSERT_GE(b.size(), 46u);
  EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
  const uint32_t data = Le32(&b[42]);
  EXPECT_EQ(Le32(&b[4]), data + 38);
  EXPECT_EQ(b.size(), 46u + data);
  const uint16_t align = Le16(&b[32]);
  ASSERT_GT(align, 0);
  EXPECT_EQ(data % align, 0u);
  EXPECT_GE(Le16(&b[22]), 1);
  EXPECT_LE(Le16(&b[22]), 2);
}

std::vector<uint8_t> ToneMp3(uint32_t seconds = 1) {
  const uint32_t rate = 44100;
  return EncodeMp3(Sine16(seconds * rate, 2, rate, 1000.0, 0.5), 2, rate, 128, STEREO);
}

std::vector<uint8_t> Id3v2Header(const uint8_t size[4]) {
  std::vector<uint8_t> h = {'I', 'D', '3', 3, 0, 0, size[0], size[1], size[2], size[3]};
  return h;
}

}  // namespace

// Cut anywhere, an MP3 decodes into a consistent file holding no more than
// the whole stream, or fails without a side file.
TEST_F(MalformedSourceTest, TruncatedMp3DecodesWhatIsThereOrFails) {
  const auto mp3 = ToneMp3();
  const FrameWalk whole = WalkMpegFrames(mp3);
  const WaveFormatEx req{1, 2, 44100, 176400, 4, 16, 0};
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, size_t{100}, size_t{417}, size_t{418}, size_t{419},
                     mp3.size() / 3, mp3.size() / 2 + 1, mp3.size() - 1}) {
    SCOPED_TRACE(cut);
    const auto src = dir / "cut.mp3";
    const auto dst = dir / "cut.wav";
    WriteBytes(src, std::vector<uint8_t>(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(cut)));
    const int r = DecodeMpegAudioInternal(src.string(), req, dst.string());
    if (r == 0) {
      EXPECT_FALSE(fs::exists(dst));
      continue;
    }
    ExpectConsistentWav(dst);
    const auto b = ReadBytes(dst);
    EXPECT_LE(Le32(&b[42]) / 4, whole.samples);
    fs::remove(dst);
  }
}

// Files with no frame at all: empty, a few bytes, a lone tag header, a tag
// whose size runs past the end, zeros, text, a run of false sync bytes.
TEST_F(MalformedSourceTest, SourcesWithoutAFrameFailEverywhere) {
  const uint8_t big[4] = {0x7F, 0x7F, 0x7F, 0x7F};
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<std::vector<uint8_t>> cases = {
      {},
      {0xFF},
      {0xFF, 0xFB},
      {0xFF, 0xFB, 0x90},
      Id3v2Header(big),
      Id3v2Header(huge),
      std::vector<uint8_t>(5000, 0),
      std::vector<uint8_t>(5000, 'a'),
      std::vector<uint8_t>(5000, 0xFF),
  };
  auto tagged = Id3v2Header(huge);
  Append(tagged, std::vector<uint8_t>(300, 0));
  cases.push_back(tagged);
  const WaveFormatEx req{1, 2, 44100, 176400, 4, 16, 0};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto src = dir / "bad.mp3";
    const auto side = dir / "bad.wav";
    const auto tmp = dir / "bad_TMP.WAV";
    WriteBytes(src, cases[i]);
    EXPECT_EQ(DecodeMpegAudioInternal(src.string(), req, side.string()), 0);
    EXPECT_FALSE(fs::exists(side));
    EXPECT_EQ(ConvertMpegInternal<int16_t>(src.string(), tmp.string()), 0);
    EXPECT_EQ(ParseDS<float>(src.string(), tmp.string()), 0);
    fs::remove(tmp);
    EXPECT_EQ(fs::directory_iterator(dir)->path(), src);  // nothing but the source is left

    Mp3Info info;
    OpenMp3Info(src.string(), info);
    EXPECT_LE(info.id3v2.size(), cases[i].size());
    EXPECT_EQ(info.id3v2Size, info.id3v2.size());
  }
}

// WAV sources cut short: inside the header, inside the format chunk, right
// after the data chunk's size, and with a data size far larger than the file.
TEST_F(MalformedSourceTest, TruncatedWavSourcesFailOrConvertWhatIsThere) {
  const auto full = Wav46(1, 2, 44100, 16, Pcm16Bytes(Sine16(2 * 44100, 2, 44100, 1000.0, 0.5)));
  for (size_t cut : {size_t{0}, size_t{4}, size_t{12}, size_t{20}, size_t{30}, size_t{38}, size_t{42},
                     size_t{46}, size_t{47}, size_t{50}, size_t{46 + 4 * 44100 + 3}, full.size() - 1}) {
    SCOPED_TRACE(cut);
    const auto src = dir / "cut.wav";
    const auto tmp = dir / "cut_TMP.WAV";
    WriteBytes(src, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    const int code = Wav2Wav<int16_t>(src.string(), tmp.string());
    if (code == 0) {
      ExpectConsistentWav(tmp);
      EXPECT_LE(fs::file_size(tmp), full.size());
    } else {
      EXPECT_FALSE(fs::exists(tmp));
    }
    fs::remove(tmp);
    SetAudioErrorCode(kAudioErrorNone);
  }
}

// The MP3 writer refuses a temporary WAV whose header promises more data
// than the file holds, and leaves no destination.
TEST_F(MalformedSourceTest, Mp3WriterRefusesAShortTemporaryFile) {
  auto wav = Wav46(1, 2, 44100, 16, Pcm16Bytes(Sine16(44100, 2, 44100, 1000.0, 0.5)));
  wav.resize(wav.size() / 2);
  const auto tmp = dir / "short_TMP.WAV";
  WriteBytes(tmp, wav);
  FILE* f = std::fopen(tmp.string().c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_NE(ConvertWavToMp3(f, tmp.string(), (dir / "out.mp3").string(), (dir / "none.wav").string()), 0);
  std::fclose(f);
  EXPECT_FALSE(fs::exists(dir / "out.mp3"));
  SetAudioErrorCode(kAudioErrorNone);
}

// A leading tag header whose size runs past the end of the file is not a
// tag: nothing is allocated or copied for it, and the frames behind it still
// decode.
TEST_F(MalformedSourceTest, TagSizePastTheEndIsIgnoredAndFramesStillDecode) {
  const auto mp3 = ToneMp3();
  for (const std::array<uint8_t, 4> size : {std::array<uint8_t, 4>{0x7F, 0x7F, 0x7F, 0x7F},
                                            std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF},
                                            std::array<uint8_t, 4>{0x00, 0x7F, 0x7F, 0x7F}}) {
    auto bytes = Id3v2Header(size.data());
    Append(bytes, mp3);
    const auto src = dir / "bogus.mp3";
    WriteBytes(src, bytes);

    Mp3Info info;
    OpenMp3Info(src.string(), info);
    EXPECT_TRUE(info.id3v2.empty());
    EXPECT_EQ(info.id3v2Size, 0u);

    const auto tmp = dir / "bogus_TMP.WAV";
    ASSERT_EQ(ConvertMpegInternal<int16_t>(src.string(), tmp.string()), 1);
    ExpectConsistentWav(tmp);
    const auto wav = ReadBytes(tmp);
    // Most of the second of audio is there (the decoder resynchronises
    // after the ten bytes of the header).
    EXPECT_GT(Le32(&wav[42]) / 4, 40000u);
    fs::remove(tmp);
  }
}
