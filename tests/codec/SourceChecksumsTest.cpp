// The checksums a source carries, on files made by the encoders users have:
// whole, every one holds; with bytes of one frame, page or block overwritten
// or zeroed, the source is damaged, and the time named is where that frame
// starts in the recording (as ffprobe places the packet, to within the frame
// or page that holds it). The decoders that make the temporary WAV pass such
// damage on without a word, so only the checksums can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "codec/SampleChecksums.h"
#include "codec/SourceLength.h"
#include "codec/length/Checksums.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- primitives

// The check values of the CRC catalogue: the CRC of "123456789".
TEST(SourceChecksums, CrcsGiveTheCatalogueCheckValues) {
  const std::string nine = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(nine.data());
  EXPECT_EQ(length::Crc16(0, p, 9), 0xFEE8);       // CRC-16/UMTS: AC3, FLAC frames
  EXPECT_EQ(length::Crc16(0xFFFF, p, 9), 0xAEE7);  // CRC-16/CMS: MPEG audio
  EXPECT_EQ(length::Crc32(0, p, 9), 0xCBF43926u);  // CRC-32: TTA
  EXPECT_EQ(length::Crc32(length::Crc32(0, p, 4), p + 4, 5), 0xCBF43926u);
  // Whole bytes counted as bits; a bit string that ends inside a byte, against
  // a CRC worked out bit by bit.
  EXPECT_EQ(length::Crc16Bits(0xFFFF, p, 72), 0xAEE7);
  for (size_t bits : {1u, 7u, 13u, 30u, 71u}) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < bits; ++i) {
      const bool in = ((p[i / 8] >> (7 - i % 8)) & 1) != 0;
      const bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1) ^ (in != top ? 0x8005 : 0);
    }
    EXPECT_EQ(length::Crc16Bits(0xFFFF, p, bits), crc) << bits;
  }
}

TEST(SourceChecksums, TimesInTheRecordingAreToTheTenthBelow) {
  const struct {
    uint64_t sample;
    uint32_t rate;
    const char* text;
  } rows[] = {
      {0, 44100, "0:00.0"},
      {44099, 44100, "0:00.9"},
      {83 * 44100 + 4 * 4410, 44100, "1:23.4"},
      {83 * 44100 + 4 * 4410 - 1, 44100, "1:23.3"},
      {3723 * uint64_t{48000}, 48000, "1:02:03.0"},
      {uint64_t{1} << 40, 8000, "38177:29:13.4"},  // 137 438 953.472 s
  };
  for (const auto& r : rows) EXPECT_EQ(length::RecordingTimeText(r.sample, r.rate), r.text) << r.sample;
}

// ---------------------------------------------------------------- files

struct Kind {
  const char* name;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  const char* output;
  const char* kind;      // as the length reading names it
  size_t offset;         // where in the damaged packet the damage starts; SIZE_MAX: its middle
  size_t bytes;          // how many bytes are damaged
  bool zeroed;           // zeros rather than other bytes
  double slack;          // how far before the packet the time named may lie: its frame or page
};

std::ostream& operator<<(std::ostream& out, const Kind& k) { return out << k.name; }

constexpr size_t kMiddle = SIZE_MAX;

const Kind kKinds[] = {
    // Layer III's CRC covers its side information, right after it.
    {"LameMp3WithCrc", "lame", {"--quiet", "-p", "-b", "128", "{in}", "{out}"}, "a.mp3", "MP3", 6, 8, false, 0.15},
    {"TwolameMp2WithCrc", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "libtwolame", "-error_protection", "1", "-b:a", "192k", "{out}"}, "a.mp2",
     "MP2", 6, 8, false, 0.1},
    // MPEG-2 layer III: side information of 17 bytes in stereo (not MPEG-1's 32).
    {"LameMp3At22kWithCrc", "lame", {"--quiet", "-p", "--resample", "22.05", "-b", "64", "{in}", "{out}"}, "a.mp3",
     "MP3", 6, 8, false, 0.15},
    // Joint stereo: both channels' allocations up to the bound, one above it.
    {"TwolameMp2JointStereoWithCrc", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "libtwolame", "-mode", "joint_stereo", "-error_protection", "1", "-b:a",
      "128k", "{out}"},
     "a.mp2", "MP2", 6, 8, false, 0.1},
    {"FfmpegAc3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"}, "a.ac3", "AC3", kMiddle, 64, true,
     0.1},
    {"FfmpegEac3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "eac3", "{out}"}, "a.eac3", "E-AC3", kMiddle, 64,
     false, 0.1},
    {"FfmpegTta", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"}, "a.tta", "TTA", kMiddle, 4096, true,
     0.1},
    {"Flac", "flac", {"-s", "{in}", "-o", "{out}"}, "a.flac", "FLAC", kMiddle, 64, false, 0.1},
    {"FfmpegFlac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "flac", "{out}"}, "a.flac", "FLAC", kMiddle, 64,
     true, 0.1},
    {"OggFlac", "flac", {"-s", "--ogg", "{in}", "-o", "{out}"}, "a.oga", "Ogg FLAC", 100, 64, false, 0.6},
    {"WavPackWithMd5", "wavpack", {"-q", "-m", "{in}", "-o", "{out}"}, "a.wv", "WavPack", kMiddle, 64, false, 0.1},
    {"FfmpegWavPack", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wavpack", "{out}"}, "a.wv", "WavPack", kMiddle,
     64, true, 0.1},
    {"OggencVorbis", "oggenc", {"-Q", "{in}", "-o", "{out}"}, "a.ogg", "Ogg Vorbis", 100, 16, false, 0.6},
    {"OpusencOpus", "opusenc", {"--quiet", "{in}", "{out}"}, "a.opus", "Ogg Opus", 100, 16, false, 0.6},
    // ffmpeg opens every cluster with a CRC-32 element (up to 5 s of audio
    // each): the time named is the damaged cluster's.
    {"FfmpegOpusInMka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, "a.mka", "Matroska",
     kMiddle, 1, false, 5.1},
    {"FfmpegVorbisInMka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"}, "a.mka", "Matroska",
     kMiddle, 1, false, 5.1},
    {"FfmpegFlacInMka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "flac", "{out}"}, "a.mka", "Matroska",
     kMiddle, 1, false, 5.1},
};

constexpr double kSeconds = 6.0;

// A stereo recording with some noise in it, as music has.
void WriteRecording(const fs::path& path) {
  WriteStereoTone(path, {.seconds = kSeconds, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.01});
}

// The damage that every check of the file finds: its bytes' and its samples'.
std::string DamageFound(const fs::path& file, const SourceLength& length) {
  const SampleChecksums sums = CheckSampleChecksums(file.string(), length.kind);
  EXPECT_FALSE(sums.stopped);
  return length.damaged + (length.damaged.empty() || sums.damaged.empty() ? "" : "; ") + sums.damaged;
}

// The first time named in a finding, in seconds; -1 when none is.
double TimeNamed(const std::string& text) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(at (\d+):(\d\d)\.(\d))"))) return -1;
  return std::stoi(m[1]) * 60 + std::stoi(m[2]) + std::stoi(m[3]) / 10.0;
}

class SourceChecksumsOfEncodedFiles : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (FindTool(GetParam().tool).empty()) GTEST_FAIL() << "this machine has no " << GetParam().tool;
    dir = MakeTempDir("source-checksums");
    WriteRecording(dir / "in.wav");
    std::string output;
    ASSERT_TRUE(EncodeInFolder(GetParam().tool, GetParam().args, dir, GetParam().output, &output)) << output;
  }
  fs::path dir;
};

TEST_P(SourceChecksumsOfEncodedFiles, WholeFilesHoldAndADamagedFrameIsFoundWhereItLies) {
  const Kind& k = GetParam();
  const fs::path whole = dir / k.output;
  const SourceLength length = ReadSourceLength(whole.string());
  ASSERT_EQ(length.kind, k.kind);
  EXPECT_EQ(length.cut, "");
  EXPECT_EQ(DamageFound(whole, length), "");

  // The packet at the middle of the file (an Ogg page holds several: the
  // first of them), and the damage inside it.
  std::vector<uint8_t> bytes = ReadBytes(whole);
  const std::vector<Packet> packets = PacketsOf(whole);
  const auto middle = std::find_if(packets.begin(), packets.end(),
                                   [&](const Packet& p) { return p.pos >= bytes.size() / 2 && p.time >= 0; });
  ASSERT_NE(middle, packets.end());
  const uint64_t from = middle->pos + (k.offset == kMiddle ? middle->size / 2 : k.offset);
  ASSERT_LE(from + k.bytes, bytes.size());
  uint32_t seed = 4242;
  for (size_t i = 0; i < k.bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[from + i] = k.zeroed ? 0 : static_cast<uint8_t>(bytes[from + i] ^ (1 + (seed >> 16) % 255));
  }
  const fs::path damaged = dir / (std::string("damaged-") + k.output);
  WriteBytes(damaged, bytes);

  const SourceLength damagedLength = ReadSourceLength(damaged.string());
  EXPECT_EQ(damagedLength.kind, k.kind);
  const std::string found = DamageFound(damaged, damagedLength);
  EXPECT_TRUE(found.find("does not match its checksum") != std::string::npos ||
              found.find("do not match their checksums") != std::string::npos ||
              found.find("whose checksum holds") != std::string::npos)
      << found;
  const double named = TimeNamed(found);
  EXPECT_GE(named, middle->time - k.slack) << found << " (the packet at " << middle->time << " s)";
  EXPECT_LE(named, middle->time + 0.1) << found << " (the packet at " << middle->time << " s)";
}

INSTANTIATE_TEST_SUITE_P(Encoders, SourceChecksumsOfEncodedFiles, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// The MD5 checksum that WavPack's encoder keeps is of the samples as the WAV
// file held them: computed so from what libwavpack unpacks, it holds for
// every sample type and layout, and a lossy file (whose checksum is of the
// original, which only its correction file brings back) is not held to it.
TEST(SourceChecksums, WavPackMd5ChecksumsOfEverySampleTypeHold) {
  const fs::path dir = MakeTempDir("wavpack-md5");
  const struct {
    const char* codec;
    const char* layout;
    std::vector<std::string> wavpack;
    bool md5Checked;
  } rows[] = {
      {"pcm_u8", "stereo", {"-m"}, true},
      {"pcm_s16le", "mono", {"-m"}, true},
      {"pcm_s16le", "5.1", {"-m"}, true},
      {"pcm_s24le", "stereo", {"-m", "-hh"}, true},
      {"pcm_s32le", "stereo", {"-m"}, true},
      {"pcm_f32le", "stereo", {"-m"}, true},
      {"pcm_s16le", "stereo", {"-m", "-b320"}, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    const std::string name = "take" + std::to_string(n++);
    SCOPED_TRACE(std::string(r.codec) + " " + r.layout + " " + r.wavpack.back());
    ASSERT_TRUE(RunTool("ffmpeg",
                        {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                         "anoisesrc=d=2:a=0.02", "-filter_complex",
                         std::string("[0][1]amix=inputs=2,aformat=channel_layouts=") + r.layout, "-c:a", r.codec,
                         name + ".wav"},
                        dir));
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), r.wavpack.begin(), r.wavpack.end());
    args.insert(args.end(), {name + ".wav", "-o", name + ".wv"});
    ASSERT_TRUE(RunTool("wavpack", args, dir));
    const SampleChecksums sums = CheckSampleChecksums((dir / (name + ".wv")).string(), "WavPack");
    EXPECT_EQ(sums.damaged, "");
    EXPECT_EQ(sums.checked, r.md5Checked ? "the CRCs of its blocks and the MD5 checksum of its audio"
                                         : "the CRCs of its blocks");
  }
}

// A FLAC file whose frames are whole but whose audio is not what its
// STREAMINFO block's MD5 checksum is of.
TEST(SourceChecksums, AFlacFileIsHeldToTheMd5ChecksumOfItsAudio) {
  const fs::path dir = MakeTempDir("flac-md5");
  WriteRecording(dir / "in.wav");
  ASSERT_TRUE(RunTool("flac", {"-s", "in.wav", "-o", "a.flac"}, dir));
  std::vector<uint8_t> bytes = ReadBytes(dir / "a.flac");
  // "fLaC", the block's header, then STREAMINFO: its MD5 checksum at 18.
  constexpr size_t kMd5At = 4 + 4 + 18;
  bytes[kMd5At + 5] ^= 0x01;
  WriteBytes(dir / "b.flac", bytes);
  EXPECT_EQ(ReadSourceLength((dir / "b.flac").string()).damaged, "");
  SampleChecksums sums = CheckSampleChecksums((dir / "a.flac").string(), "FLAC");
  EXPECT_EQ(sums.damaged, "");
  EXPECT_EQ(sums.checked, "the CRCs of its frames and the MD5 checksum of its audio");
  sums = CheckSampleChecksums((dir / "b.flac").string(), "FLAC");
  EXPECT_EQ(sums.damaged, "its audio does not match the MD5 checksum of its STREAMINFO block");

  // Without a checksum set (all zeros), only the frames' CRCs are checked.
  std::fill(bytes.begin() + kMd5At, bytes.begin() + kMd5At + 16, 0);
  WriteBytes(dir / "c.flac", bytes);
  sums = CheckSampleChecksums((dir / "c.flac").string(), "FLAC");
  EXPECT_EQ(sums.damaged, "");
  EXPECT_EQ(sums.checked, "the CRCs of its frames");
}

}  // namespace
