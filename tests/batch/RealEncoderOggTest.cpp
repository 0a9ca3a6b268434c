// Ogg files as real encoders and muxers write them, through the built
// program unattended with "Delete After Processing" on: granule positions
// that end a stream inside its last packet (the encoder's padding, which
// the decoder hands over and the run cuts), that start it below zero or
// below what its first packets hold (the encoder's start trimming, as a
// stream copied from an earlier start has it), pages of no position (-1)
// under a cover of some megabytes, a last position a few samples past the
// last packet (an encoder's count), all whole and gone to the trash; and the
// same files with a position that truly goes back, a packet past the last
// one or their last page cut, kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

const char* const kWesnothSad = "/usr/share/games/wesnoth/1.16/data/core/music/sad.ogg";

struct OggPageAt {
  size_t at = 0;
  size_t bytes = 0;
  uint8_t flags = 0;
  int64_t granule = 0;
};

std::vector<OggPageAt> PagesOf(const std::vector<uint8_t>& b) {
  std::vector<OggPageAt> pages;
  for (size_t at = 0; at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0;) {
    OggPageAt p;
    p.at = at;
    p.flags = b[at + 5];
    uint64_t g = 0;
    for (int k = 7; k >= 0; --k) g = (g << 8) | b[at + 6 + k];
    p.granule = static_cast<int64_t>(g);
    p.bytes = 27 + b[at + 26];
    for (size_t s = 0; s < b[at + 26] && at + 27 + s < b.size(); ++s) p.bytes += b[at + 27 + s];
    pages.push_back(p);
    at += p.bytes;
  }
  return pages;
}

// Sets the granule position of a page and makes its checksum again.
void SetGranule(std::vector<uint8_t>& b, const OggPageAt& page, int64_t granule) {
  for (int k = 0; k < 8; ++k) b[page.at + 6 + k] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * k));
  for (int k = 0; k < 4; ++k) b[page.at + 22 + k] = 0;
  uint32_t crc = 0;
  for (size_t i = page.at; i < page.at + page.bytes; ++i) {
    crc ^= uint32_t{b[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int k = 0; k < 4; ++k) b[page.at + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

// The positions of the pages after the headers: those of the first page
// whose position is other than 0 and -1 on.
std::vector<int64_t> AudioPositions(const std::vector<uint8_t>& b) {
  std::vector<int64_t> positions;
  for (const OggPageAt& p : PagesOf(b)) {
    if (!positions.empty() || (p.granule != 0 && p.granule != -1)) positions.push_back(p.granule);
  }
  return positions;
}

// What the made file is, so that the row shows what it claims to.
enum class Shape {
  Any,
  FirstPositionBelowZero,      // its first position of audio is negative
  FirstPositionShort,          // below what its first page's packets decode to: positive, and far below the second
  PagesOfNoPosition,           // more than 100 pages of position -1
};

// What is done to the file once made.
// PastItsPackets: its last position passes the end of its packets by 10
// samples (as opusenc of opus-tools 0.1 left it), or by a packet.
enum class Change {
  None,
  LastPositionBelowTheOneBefore,
  ThirdPositionBelowZero,
  LastPageCut,
  LastPositionPastItsPackets,
  LastPositionAPacketPastItsPackets
};

struct Step {
  const char* tool;
  std::vector<std::string> args;  // "{in}", "{a}", "{b}", "{cover}" stand for files of the folder
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  const char* output;       // the file the steps make, restored
  const char* copyOf;       // a file of a Debian package to restore instead ("" for none)
  Shape shape;
  Change change;
  const char* line;         // a line of the report of a kept source; nullptr: it goes
  int64_t restoredFrames;   // the frames of the restored WAV (-1: not checked; 0: the last position)
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

const char* const kGoesBack = " is damaged: the granule position of one of its pages goes back from ";
const char* const kCutShort = " is cut short: ";

const Row kRows[] = {
    // Ten seconds, as ffmpeg's Vorbis encoder writes them: GStreamer's
    // decoder hands a sample past the last position.
    {"FfmpegVorbisTenSeconds", {{"ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{a}"}}}, "a.ogg", "",
     Shape::Any, Change::None, nullptr, 0},
    {"FfmpegVorbisTenSecondsMono22k",
     {{"ffmpeg", {"-v", "error", "-i", "{in}", "-ac", "1", "-ar", "22050", "-c:a", "libvorbis", "{a}"}}}, "a.ogg", "",
     Shape::Any, Change::None, nullptr, 0},
    {"OggencVorbis", {{"oggenc", {"-Q", "-o", "{a}", "{in}"}}}, "a.ogg", "", Shape::Any, Change::None, nullptr, 0},
    // Its last position lies 128 samples inside its last packet: the
    // encoder's padding, cut from the restored file.
    {"WesnothVorbisEndsInsideItsLastPacket", {}, "sad.ogg", kWesnothSad, Shape::Any, Change::None, nullptr, 1958041},
    // Copied out of Matroska from a later start: its first pages stand below
    // zero, and the decoder hands over some of what they hold.
    {"FfmpegVorbisCopiedFromALaterStart",
     {{"ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{b}.mka"}},
      {"ffmpeg", {"-v", "error", "-ss", "3", "-i", "{b}.mka", "-c", "copy", "{a}"}}},
     "a.ogg", "", Shape::FirstPositionBelowZero, Change::None, nullptr, -1},
    {"FfmpegOpusCopiedFromALaterStart",
     {{"ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{b}.mkv"}},
      {"ffmpeg", {"-v", "error", "-ss", "2", "-i", "{b}.mkv", "-c", "copy", "{a}"}}},
     "a.opus", "", Shape::FirstPositionBelowZero, Change::None, nullptr, -1},
    // Copied out of Ogg from a later start: its first position counts only
    // what lies after that start.
    {"FfmpegVorbisCopiedFromOggFromALaterStart",
     {{"ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{b}.ogg"}},
      {"ffmpeg", {"-v", "error", "-ss", "5", "-i", "{b}.ogg", "-c", "copy", "{a}"}}},
     "a.ogg", "", Shape::FirstPositionShort, Change::None, nullptr, -1},
    // A cover of 4 MB in its comment header: some 80 pages on which no
    // packet ends (position -1) before its audio.
    // Its last position 10 samples past its last packet: the encoder's
    // count, no audio missing from the file.
    {"OpusencLastPositionPastItsLastPacket", {{"opusenc", {"--quiet", "{in}", "{a}"}}}, "a.opus", "", Shape::Any,
     Change::LastPositionPastItsPackets, nullptr, -1},
    {"OpusencWithACoverOfFourMegabytes", {{"opusenc", {"--quiet", "--picture", "{cover}", "{in}", "{a}"}}}, "a.opus", "",
     Shape::PagesOfNoPosition, Change::None, nullptr, 0},
    // What truly keeps a source keeps these.
    {"OggencVorbisLastPositionGoesBack", {{"oggenc", {"-Q", "-o", "{a}", "{in}"}}}, "a.ogg", "", Shape::Any,
     Change::LastPositionBelowTheOneBefore, kGoesBack, -1},
    {"FfmpegVorbisPositionGoesBackBelowZero",
     {{"ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{a}"}}}, "a.ogg", "", Shape::Any,
     Change::ThirdPositionBelowZero, kGoesBack, -1},
    {"OggencVorbisLastPageCut", {{"oggenc", {"-Q", "-o", "{a}", "{in}"}}}, "a.ogg", "", Shape::Any,
     Change::LastPageCut, kCutShort, -1},
    {"OpusencLastPageCut", {{"opusenc", {"--quiet", "{in}", "{a}"}}}, "a.opus", "", Shape::Any, Change::LastPageCut,
     kCutShort, -1},
    {"OpusencLastPositionAPacketPastItsLastPacket", {{"opusenc", {"--quiet", "{in}", "{a}"}}}, "a.opus", "",
     Shape::Any, Change::LastPositionAPacketPastItsPackets, " is damaged or cut short: it decodes to ", -1},
};

// A JPEG file of 4 MB: its start marker and random bytes, which opusenc
// takes as they are.
void WriteBigCover(const fs::path& path) {
  std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  std::mt19937 random(17);
  bytes.reserve(4u << 20);
  while (bytes.size() < (4u << 20)) bytes.push_back(static_cast<uint8_t>(random()));
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  WriteBytes(path, bytes);
}

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

// The frames of the data chunk of a WAV file the program wrote.
int64_t WavFrames(const fs::path& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  size_t at = 12;
  uint32_t blockAlign = 0;
  while (at + 8 <= b.size()) {
    const uint32_t size = Le32At(b, at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 22 <= b.size()) blockAlign = b[at + 20] | (b[at + 21] << 8);
    if (std::memcmp(&b[at], "data", 4) == 0) return blockAlign == 0 ? -1 : size / blockAlign;
    at += 8 + size + (size & 1);
  }
  return -1;
}

class RealEncoderOggTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
    const Row& r = GetParam();
    if (*r.copyOf != '\0' && !fs::exists(r.copyOf)) {
      GTEST_SKIP() << r.copyOf << " is not there: install the Debian package wesnoth-1.16-music";
    }
    for (const Step& s : r.steps) {
      if (FindTool(s.tool).empty()) GTEST_FAIL() << "this machine has no " << s.tool;
    }
  }
};

TEST_P(RealEncoderOggTest, WholeFilesGoAndDamagedOnesStay) {
  const Row& r = GetParam();
  const fs::path folder = MakeTempDir("real-ogg");
  if (*r.copyOf != '\0') {
    fs::copy_file(r.copyOf, folder / r.output);
  } else {
    // Music-like: a tone with an overtone, and noise that differs between
    // the channels.
    WriteStereoTone(folder / "in.wav", {.seconds = 10.0, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.05});
    if (r.shape == Shape::PagesOfNoPosition) WriteBigCover(folder / "cover.jpg");
    for (const Step& s : r.steps) {
      std::vector<std::string> args;
      for (std::string a : s.args) {
        for (const auto& [name, path] : {std::pair<std::string, fs::path>{"{in}", folder / "in.wav"},
                                         std::pair<std::string, fs::path>{"{a}", folder / r.output},
                                         std::pair<std::string, fs::path>{"{b}", folder / "b"},
                                         std::pair<std::string, fs::path>{"{cover}", folder / "cover.jpg"}}) {
          const size_t at = a.find(name);
          if (at != std::string::npos) a.replace(at, name.size(), path.string());
        }
        args.push_back(a);
      }
      std::string printed;
      ASSERT_TRUE(RunTool(s.tool, args, folder, &printed)) << printed;
    }
    for (const char* made : {"in.wav", "cover.jpg", "b.mka", "b.mkv", "b.ogg"}) fs::remove(folder / made);
  }
  std::vector<uint8_t> bytes = ReadBytes(folder / r.output);
  const std::vector<OggPageAt> pages = PagesOf(bytes);
  ASSERT_GT(pages.size(), 4u);
  const int64_t lastPosition = pages.back().granule;
  const std::vector<int64_t> positions = AudioPositions(bytes);
  ASSERT_GE(positions.size(), 3u);
  if (r.shape == Shape::FirstPositionBelowZero) {
    ASSERT_LT(positions[0], 0) << "the copy does not start below zero";
  } else if (r.shape == Shape::FirstPositionShort) {
    ASSERT_GT(positions[0], 0);
    ASSERT_LT(positions[0] * 2, positions[1] - positions[0]) << "the copy's first position is not short";
  } else if (r.shape == Shape::PagesOfNoPosition) {
    size_t none = 0;
    for (const OggPageAt& p : pages) none += p.granule == -1 ? 1 : 0;
    ASSERT_GT(none, 50u);
  }
  if (r.change == Change::LastPositionBelowTheOneBefore) {
    SetGranule(bytes, pages.back(), pages[pages.size() - 2].granule - 1);
  } else if (r.change == Change::ThirdPositionBelowZero) {
    size_t audio = 0;
    for (const OggPageAt& p : pages) {
      if (p.granule > 0 && ++audio == 3) {
        SetGranule(bytes, p, -104);
        break;
      }
    }
    ASSERT_EQ(audio, 3u);
  } else if (r.change == Change::LastPageCut) {
    bytes.resize(pages.back().at + pages.back().bytes / 2);
  } else if (r.change == Change::LastPositionPastItsPackets || r.change == Change::LastPositionAPacketPastItsPackets) {
    // opusenc codes packets of 20 ms, 960 samples each: those ended on its
    // last page (its lacing values below 255) end at 960 each past the
    // position before.
    const OggPageAt& last = pages.back();
    int64_t ended = 0;
    for (size_t k = 0; k < bytes[last.at + 26]; ++k) ended += bytes[last.at + 27 + k] < 255 ? 1 : 0;
    const int64_t before = pages[pages.size() - 2].granule;
    ASSERT_GT(before, 0);
    const int64_t packetsEnd = before + 960 * ended;
    ASSERT_LT(last.granule, packetsEnd) << "the encoder did not end its stream inside its last packet";
    SetGranule(bytes, last, packetsEnd + (r.change == Change::LastPositionPastItsPackets ? 10 : 960));
  }
  WriteBytes(folder / r.output, bytes);
  WriteRunSettings(folder / "run.rgk", {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});

  const ProgramRun run = RunUnattended(folder, "run.rgk", r.output);

  ASSERT_TRUE(run.ended) << run.output;
  const fs::path restored = folder / (fs::path(r.output).stem().string() + "_NEW.wav");
  ASSERT_TRUE(fs::exists(restored)) << run.output;
  if (r.line == nullptr) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder / r.output)) << run.output;
    EXPECT_NE(run.output.find("File " + std::string(r.output) + " was moved to the trash"), std::string::npos)
        << run.output;
  } else {
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(fs::exists(folder / r.output)) << run.output;
    EXPECT_NE(run.output.find(std::string(r.output) + r.line), std::string::npos) << run.output;
  }
  // The restored file ends where the stream's last position says (Opus
  // counts its pre-skip there, which its decoder leaves out).
  if (r.restoredFrames >= 0) {
    const int64_t preSkip = fs::path(r.output).extension() == ".opus" ? 312 : 0;
    const int64_t stated = r.restoredFrames != 0 ? r.restoredFrames : lastPosition - preSkip;
    EXPECT_EQ(WavFrames(restored), stated) << run.output;
  }
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealEncoderOggTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
