// The built program, unattended, with "Delete After Processing" on, over
// files whose kinds carry checksums, made by the encoders users have: whole,
// each goes to the trash (status 0); with bytes overwritten or zeroed in the
// middle (as a failing disk or a bad copy leaves them), each decodes without
// a word from its decoder, yet is kept (status 1), with a report line that
// names the time in the recording where the damage lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct Row {
  const char* name;
  const char* output;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  size_t damagedBytes;            // 0: the file is left whole
  bool zeroed;                    // zeros rather than other bytes
  size_t offset;                  // where in the middle packet the damage starts; kHalf: its middle
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

constexpr size_t kHalf = SIZE_MAX;

const std::vector<std::string> kWavPack = {"-q", "-m", "{in}", "-o", "{out}"};
const std::vector<std::string> kTta = {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"};
const std::vector<std::string> kFlac = {"-s", "{in}", "-o", "{out}"};
const std::vector<std::string> kOggFlac = {"-s", "--ogg", "{in}", "-o", "{out}"};
const std::vector<std::string> kMp3 = {"--quiet", "-p", "-b", "128", "{in}", "{out}"};
const std::vector<std::string> kMp2 = {"-v", "error", "-i", "{in}", "-c:a", "libtwolame", "-error_protection", "1",
                                       "{out}"};
const std::vector<std::string> kAc3 = {"-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"};
const std::vector<std::string> kEac3 = {"-v", "error", "-i", "{in}", "-c:a", "eac3", "{out}"};

const Row kRows[] = {
    {"WavPackWhole", "a.wv", "wavpack", kWavPack, 0, false, 0},
    {"TtaWhole", "a.tta", "ffmpeg", kTta, 0, false, 0},
    {"FlacWhole", "a.flac", "flac", kFlac, 0, false, 0},
    {"OggFlacWhole", "a.oga", "flac", kOggFlac, 0, false, 0},
    {"Mp3WithCrcWhole", "a.mp3", "lame", kMp3, 0, false, 0},
    {"Mp2WithCrcWhole", "a.mp2", "ffmpeg", kMp2, 0, false, 0},
    {"Ac3Whole", "a.ac3", "ffmpeg", kAc3, 0, false, 0},
    {"Eac3Whole", "a.eac3", "ffmpeg", kEac3, 0, false, 0},
    {"WavPack4KbOverwritten", "a.wv", "wavpack", kWavPack, 4096, false, kHalf},
    {"Tta4KbZeroed", "a.tta", "ffmpeg", kTta, 4096, true, kHalf},
    {"Flac4KbOverwritten", "a.flac", "flac", kFlac, 4096, false, kHalf},
    // Layer III's CRC covers its side information, right after it.
    {"Mp3SideInformationOverwritten", "a.mp3", "lame", kMp3, 8, false, 6},
    {"Ac3Zeroed", "a.ac3", "ffmpeg", kAc3, 64, true, kHalf},
};

class SourceChecksumDeletionTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
    if (FindTool(GetParam().tool).empty()) GTEST_FAIL() << "this machine has no " << GetParam().tool;
  }
};

TEST_P(SourceChecksumDeletionTest, WholeFilesGoAndDamagedOnesStayWithTheTimeOfTheDamage) {
  const Row& r = GetParam();
  const fs::path folder = MakeTempDir("checksum-deletion");
  WriteStereoTone(folder / "in.wav", {.seconds = 4.0, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.01});
  std::vector<std::string> args;
  for (const std::string& a : r.args) {
    args.push_back(a == "{in}" ? (folder / "in.wav").string() : a == "{out}" ? (folder / r.output).string() : a);
  }
  ASSERT_TRUE(RunTool(r.tool, args, folder));
  fs::remove(folder / "in.wav");
  std::vector<uint8_t> bytes = ReadBytes(folder / r.output);
  double damagedAt = -1;  // where the damaged packet starts, by ffprobe
  if (r.damagedBytes != 0) {
    const std::vector<Packet> packets = PacketsOf(folder / r.output);
    const auto middle = std::find_if(packets.begin(), packets.end(),
                                     [&](const Packet& p) { return p.pos >= bytes.size() / 2 && p.time >= 0; });
    ASSERT_NE(middle, packets.end());
    damagedAt = middle->time;
    const uint64_t from = middle->pos + (r.offset == kHalf ? middle->size / 2 : r.offset);
    ASSERT_LE(from + r.damagedBytes, bytes.size());
    uint32_t seed = 777;
    for (size_t i = 0; i < r.damagedBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes[from + i] = r.zeroed ? 0 : static_cast<uint8_t>(bytes[from + i] ^ (1 + (seed >> 16) % 255));
    }
    WriteBytes(folder / r.output, bytes);
  }
  WriteRunSettings(folder / "run.rgk", {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});

  const ProgramRun run = RunUnattended(folder, "run.rgk", r.output);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_TRUE(fs::exists(folder / (fs::path(r.output).stem().string() + "_NEW.wav"))) << run.output;
  if (r.damagedBytes == 0) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder / r.output)) << run.output;
    EXPECT_NE(run.output.find("File " + std::string(r.output) + " was moved to the trash"), std::string::npos)
        << run.output;
    return;
  }
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadBytes(folder / r.output), bytes);
  EXPECT_EQ(run.output.find("was moved to the trash"), std::string::npos) << run.output;
  // "a.wv is damaged: its block at 0:01.7 does not match its checksum."
  std::smatch m;
  const std::regex line(std::string(r.output) + R"( is damaged: [^\n]*checksum[^\n]*)");
  ASSERT_TRUE(std::regex_search(run.output, m, line)) << run.output;
  const std::string said = m.str();
  ASSERT_TRUE(std::regex_search(said, m, std::regex(R"( at (\d+):(\d\d)\.(\d))"))) << said;
  EXPECT_NE(run.output.find("What was decoded was restored, and the source file was kept."), std::string::npos)
      << run.output;
  const double named = std::stoi(m[1]) * 60 + std::stoi(m[2]) + std::stoi(m[3]) / 10.0;
  // To the tenth below, where the damaged frame starts; an MP3 counts from
  // after its encoder's delay.
  EXPECT_GE(named, damagedAt - 0.15) << said;
  EXPECT_LE(named, damagedAt + 0.1) << said;
}

INSTANTIATE_TEST_SUITE_P(Encoders, SourceChecksumDeletionTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The CRC of an Ogg page: polynomial 0x04C11DB7, not reflected, from 0, with
// the page's own CRC field taken as zeros.
uint32_t OggPageCrc(const uint8_t* page, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(i >= 22 && i < 26 ? 0 : page[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

struct OggPage {
  size_t offset = 0;
  size_t bodyOffset = 0;
  size_t size = 0;  // header and body
  bool continued = false;
  uint64_t granule = 0;
};

std::vector<OggPage> OggPagesOf(const std::vector<uint8_t>& bytes) {
  std::vector<OggPage> pages;
  for (size_t at = 0; at + 27 <= bytes.size() && std::equal(bytes.begin() + at, bytes.begin() + at + 4, "OggS");) {
    const size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += bytes[at + 27 + i];
    OggPage page;
    page.offset = at;
    page.bodyOffset = at + 27 + segments;
    page.size = 27 + segments + body;
    page.continued = (bytes[at + 5] & 1) != 0;
    for (int i = 7; i >= 0; --i) page.granule = page.granule << 8 | bytes[at + 6 + i];
    if (page.offset + page.size > bytes.size()) break;
    pages.push_back(page);
    at += page.size;
  }
  return pages;
}

// A chained Ogg FLAC file (two streams of flac --ogg joined end to end) is
// decoded stream by stream by the decoding graph, and its FLAC checksums are
// checked by a decoding of their own. 4 KB overwritten in the second stream's
// audio, with the CRCs of the damaged Ogg pages written anew (as a program
// that copies pages writes them), are seen by the FLAC frames' CRCs alone:
// the file is kept, with the time of the damage in the whole recording. The
// file left whole goes.
class ChainedOggFlacDeletion : public ::testing::TestWithParam<bool> {};

TEST_P(ChainedOggFlacDeletion, WholeItGoesAndDamagedBehindItsPageCrcsItIsKeptWithTheTimeOfTheDamage) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  if (FindTool("flac").empty()) GTEST_FAIL() << "this machine has no flac";
  const bool damage = GetParam();
  const fs::path folder = MakeTempDir("checksum-deletion-chained");
  WriteStereoTone(folder / "in.wav", {.seconds = 3.0, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.01});
  for (const char* serial : {"1", "2"}) {
    ASSERT_TRUE(RunTool("flac", {"-s", "-f", "--ogg", "--serial-number=" + std::string(serial),
                                 (folder / "in.wav").string(), "-o", (folder / (std::string(serial) + ".oga")).string()},
                        folder));
  }
  fs::remove(folder / "in.wav");
  std::vector<uint8_t> bytes = ReadBytes(folder / "1.oga");
  const size_t firstLinkBytes = bytes.size();
  const std::vector<OggPage> firstPages = OggPagesOf(bytes);
  ASSERT_FALSE(firstPages.empty());
  const uint64_t firstLinkSamples = firstPages.back().granule;
  ASSERT_EQ(firstLinkSamples, 3u * 44100u);
  const std::vector<uint8_t> second = ReadBytes(folder / "2.oga");
  bytes.insert(bytes.end(), second.begin(), second.end());
  const std::vector<uint8_t> chained = bytes;

  // The first page in the second half of the second stream that begins with
  // a packet of its own: its first frame starts at the end of the page before.
  const std::vector<OggPage> pages = OggPagesOf(bytes);
  ASSERT_EQ(pages.back().offset + pages.back().size, bytes.size());
  size_t damaged = 0;
  while (damaged < pages.size() &&
         (pages[damaged].offset < firstLinkBytes + second.size() / 2 || pages[damaged].continued)) {
    ++damaged;
  }
  ASSERT_LT(damaged + 1, pages.size());
  const double damagedAt = static_cast<double>(firstLinkSamples + pages[damaged - 1].granule) / 44100.0;
  // 4096 bytes of the page bodies from there on, each page's CRC made to hold.
  uint32_t seed = 777;
  size_t overwritten = 0;
  for (size_t p = damaged; p < pages.size() && overwritten < 4096; ++p) {
    const OggPage& page = pages[p];
    for (size_t i = page.bodyOffset; i < page.offset + page.size && overwritten < 4096; ++i, ++overwritten) {
      seed = seed * 1103515245u + 12345u;
      bytes[i] = static_cast<uint8_t>(bytes[i] ^ (1 + (seed >> 16) % 255));
    }
    const uint32_t crc = OggPageCrc(bytes.data() + page.offset, page.size);
    for (int b = 0; b < 4; ++b) bytes[page.offset + 22 + b] = static_cast<uint8_t>(crc >> (8 * b));
  }
  ASSERT_EQ(overwritten, 4096u);
  WriteBytes(folder / "a.oga", damage ? bytes : chained);
  WriteRunSettings(folder / "run.rgk", {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});

  const ProgramRun run = RunUnattended(folder, "run.rgk", "a.oga");

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_TRUE(fs::exists(folder / "a_NEW.wav")) << run.output;
  if (!damage) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder / "a.oga")) << run.output;
    EXPECT_NE(run.output.find("File a.oga was moved to the trash"), std::string::npos) << run.output;
    return;
  }
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadBytes(folder / "a.oga"), bytes);
  EXPECT_EQ(run.output.find("was moved to the trash"), std::string::npos) << run.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.output, m, std::regex(R"(a\.oga is damaged: [^\n]*checksum[^\n]*)")))
      << run.output;
  const std::string said = m.str();
  ASSERT_TRUE(std::regex_search(said, m, std::regex(R"( at (\d+):(\d\d)\.(\d))"))) << said;
  const double named = std::stoi(m[1]) * 60 + std::stoi(m[2]) + std::stoi(m[3]) / 10.0;
  EXPECT_GE(named, damagedAt - 0.15) << said;
  EXPECT_LE(named, damagedAt + 0.1) << said;
  EXPECT_NE(run.output.find("What was decoded was restored, and the source file was kept."), std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(TwoStreams, ChainedOggFlacDeletion, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FourKbOverwrittenBehindThePageCrcs" : "Whole");
                         });

}  // namespace
