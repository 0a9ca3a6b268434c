// A coded source with 2000 damaged bytes in its middle, or cut at 60% of its
// bytes, decodes to less audio than its file announces (or, an Ogg stream,
// ends without its last page): it is found damaged or cut short, its report
// line says how much was decoded of how much announced, and it is kept. A
// FLAC file is decoded by libFLAC, which keeps the length of the recording
// with silence where the damage lies: its report line names the frames whose
// checksums fail. The same files whole are none of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "../codec/graph/GraphFixtures.h"
#include "batch/SourceDeletionWords.h"
#include "codec/DecodeSource.h"
#include "codec/WavSource.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct Kind {
  const char* ext;
  const char* encoder;
  const char* needs;
  bool ogg;  // cut, it ends without its last page
  bool keepsLength = false;  // damaged, it decodes to its whole length
};

const Kind kKinds[] = {
    {"flac", "flacenc", "flacenc", false, true},
    {"mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux", "xingmux", false},
    {"ogg", "vorbisenc ! oggmux", "vorbisenc", true},
    {"m4a", "avenc_aac bitrate=128000 ! mp4mux faststart=true", "avenc_aac", false},
    {"opus", "opusenc ! oggmux", "opusenc", true},
};

constexpr double kSeconds = 10.0;

// The bytes with 2000 of them in the middle replaced by pseudo-random ones.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes) {
  uint32_t seed = 4242;
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

std::vector<uint8_t> CutAt60Percent(const std::vector<uint8_t>& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10));
}

class DamagedCodedSourceTest : public BatchTestBase {
 protected:
  // Decodes the file as a run does and measures it.
  SourceShortfall Measured(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / name, bytes);
    const std::string temporary = name + "_TMP.WAV";
    fs::remove(dir / temporary);
    EXPECT_EQ(ParseDS<int16_t>(name, temporary), 1) << GetSessionLog();
    return MeasureSourceShortfall(name, NonFiniteSamplesRead(), LastDecodedSource());
  }
};

TEST_F(DamagedCodedSourceTest, DamagedOrCutSourcesOfEveryKindAreFoundAndWholeOnesAreNot) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.ext);
    if (!HaveElement(k.needs)) {
      ADD_FAILURE() << "this machine has no " << k.needs;
      continue;
    }
    const std::string whole = std::string("whole.") + k.ext;
    ASSERT_TRUE(EncodeTone((dir / whole).string(), k.encoder, 44100, 2, kSeconds, 440));
    const std::vector<uint8_t> bytes = ReadBytes(dir / whole);

    const SourceShortfall intact = Measured(whole, bytes);
    EXPECT_FALSE(intact.damaged);
    EXPECT_TRUE(intact.measured);
    EXPECT_TRUE(SourceShortfallReport(whole, intact).empty());
    SourceKept kept = ReasonToKeepSource(intact, false, "", SourceChangeSinceDecoding(whole, SourceSnapshot{}));
    EXPECT_EQ(kept.reason, "it could not be told what the file was when it was read");

    const std::string damagedName = std::string("damaged.") + k.ext;
    const SourceShortfall damaged = Measured(damagedName, Damaged(bytes));
    EXPECT_TRUE(damaged.damaged);
    EXPECT_NE(damaged.decodedShort, k.keepsLength);
    const std::vector<std::string> lines = SourceShortfallReport(damagedName, damaged);
    ASSERT_FALSE(lines.empty());
    const std::string said = k.keepsLength ? damagedName + " is damaged: its frames do not match their checksums at "
                                           : damagedName + " is damaged or cut short: it decodes to " +
                                                 damaged.decoded + " of the 10.0 s of audio that the file announces (";
    EXPECT_EQ(lines.front().rfind(said, 0), 0u) << lines.front();
    EXPECT_NE(lines.back().find("What was decoded was restored, and the source file was kept."), std::string::npos);
    kept = ReasonToKeepSource(damaged, false, "", SourceChangeSinceDecoding(damagedName, SourceSnapshot{}));
    EXPECT_EQ(kept.reason, "it could not be decoded whole");
    EXPECT_FALSE(kept.reported);  // its report line says it already

    const std::string cutName = std::string("cut.") + k.ext;
    const SourceShortfall cut = Measured(cutName, CutAt60Percent(bytes));
    EXPECT_TRUE(cut.damaged);
    const double decoded = static_cast<double>(LastDecodedSource().frames) / LastDecodedSource().rate;
    EXPECT_GT(decoded, 0.45 * kSeconds);
    EXPECT_LT(decoded, 0.7 * kSeconds);
    if (k.ogg) {
      EXPECT_EQ(cut.cutShort, "its last page runs past the end of the file");
      EXPECT_EQ(SourceShortfallReport(cutName, cut).front(),
                cutName + " is cut short: its last page runs past the end of the file, after " + cut.decoded +
                    " of audio. What was decoded was restored, and the source file was kept.");
    } else {
      EXPECT_TRUE(cut.decodedShort);
      EXPECT_EQ(cut.decodedOf, "10.0 s");
    }
  }
}

// An MP4 file whose movie box (the table of its samples) comes last holds
// nothing a decoder can read once cut: it is refused, not passed as short.
TEST_F(DamagedCodedSourceTest, AnMp4CutBeforeItsMovieBoxIsNotDecodedAtAll) {
  if (!HaveElement("avenc_aac")) GTEST_SKIP() << "this machine has no avenc_aac";
  ASSERT_TRUE(EncodeTone((dir / "whole.m4a").string(), "avenc_aac bitrate=128000 ! mp4mux", 44100, 2, kSeconds));
  WriteBytes(dir / "cut.m4a", CutAt60Percent(ReadBytes(dir / "whole.m4a")));
  EXPECT_EQ(ParseDS<int16_t>("cut.m4a", "cut_TMP.WAV"), 0);
}

// An MP3 file states its length in the Xing or Info header of its first
// frame: a decode longer than that count is no proof of the recording the
// file states (bytes decoded as sound that are none, a count that lies),
// and the source is kept, as one that decodes shorter is. The file as
// its encoder made it goes.
TEST_F(DamagedCodedSourceTest, AnMp3ThatDecodesToMoreThanItsHeaderCountsIsKept) {
  if (!HaveElement("xingmux")) GTEST_SKIP() << "this machine has no xingmux";
  ASSERT_TRUE(EncodeTone((dir / "made.mp3").string(), "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux",
                         44100, 2, kSeconds, 440));
  const std::vector<uint8_t> made = ReadBytes(dir / "made.mp3");
  // Where the frame count of the header stands, and the count.
  size_t countAt = 0;
  for (size_t i = 0; i + 12 <= std::min<size_t>(made.size(), 4096) && countAt == 0; ++i) {
    const std::string name(made.begin() + static_cast<std::ptrdiff_t>(i),
                           made.begin() + static_cast<std::ptrdiff_t>(i + 4));
    if ((name == "Xing" || name == "Info") && (made[i + 7] & 1) != 0) countAt = i + 8;
  }
  ASSERT_NE(countAt, 0u) << "no frame count in the header of made.mp3";
  const auto countOf = [&](const std::vector<uint8_t>& b) {
    return (uint32_t{b[countAt]} << 24) | (uint32_t{b[countAt + 1]} << 16) | (uint32_t{b[countAt + 2]} << 8) |
           b[countAt + 3];
  };
  const uint32_t frames = countOf(made);
  ASSERT_GT(frames, 300u);  // 10 s of 1152-sample frames
  struct Row {
    const char* name;
    uint32_t count;
    bool kept;
  };
  const Row rows[] = {
      {"as made", frames, false},
      {"counting 3 frames fewer", frames - 3, true},
      {"counting half its frames", frames / 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> bytes = made;
    for (int k = 0; k < 4; ++k) bytes[countAt + k] = static_cast<uint8_t>(row.count >> (24 - 8 * k));
    const SourceShortfall s = Measured("counted.mp3", bytes);
    EXPECT_EQ(s.decodedLong, row.kept);
    EXPECT_EQ(ShortfallKeepsSource(s), row.kept);
    const SourceKept kept = ReasonToKeepSource(s, false, "", "");
    const std::vector<std::string> lines = SourceShortfallReport("counted.mp3", s);
    if (!row.kept) {
      EXPECT_EQ(kept.reason, "");
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_EQ(kept.reason, "it decodes to more audio than its file states");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("counted.mp3 is damaged: it decodes to 10.0 s of audio, more than the ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" that its " + std::string(made[countAt - 8] == 'X' ? "Xing" : "Info") +
                            " header states, so what was decoded cannot be proved to be its recording. What was "
                            "decoded was restored, and the source file was kept."),
              std::string::npos)
        << lines[0];
  }
}

// A FLAC file states its length as the total of its STREAMINFO block: a
// decode longer than that total keeps the source too.
TEST_F(DamagedCodedSourceTest, AFlacThatDecodesToMoreThanItsStreamInfoTotalIsKept) {
  if (!HaveElement("flacenc")) GTEST_SKIP() << "this machine has no flacenc";
  ASSERT_TRUE(EncodeTone((dir / "made.flac").string(), "flacenc", 44100, 2, kSeconds, 440));
  const std::vector<uint8_t> made = ReadBytes(dir / "made.flac");
  // "fLaC", the STREAMINFO block's header, 10 bytes of block and frame
  // sizes; then 20 bits of rate, 3 of channels, 5 of bits per sample and
  // the 36 bits of the total, from the low 4 bits of byte 21.
  ASSERT_GT(made.size(), 26u);
  ASSERT_EQ(std::string(made.begin(), made.begin() + 4), "fLaC");
  const auto totalOf = [](const std::vector<uint8_t>& b) {
    uint64_t t = b[21] & 0x0Fu;
    for (int k = 22; k < 26; ++k) t = (t << 8) | b[k];
    return t;
  };
  const uint64_t total = totalOf(made);
  ASSERT_GT(total, static_cast<uint64_t>(0.9 * kSeconds * 44100));
  for (const uint64_t stated : {total, total - 4096, total / 2}) {
    SCOPED_TRACE(stated);
    std::vector<uint8_t> bytes = made;
    bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0u) | ((stated >> 32) & 0x0Fu));
    for (int k = 22; k < 26; ++k) bytes[k] = static_cast<uint8_t>(stated >> (8 * (25 - k)));
    ASSERT_EQ(totalOf(bytes), stated);
    const SourceShortfall s = Measured("counted.flac", bytes);
    const bool longer = stated < total;
    EXPECT_EQ(s.decodedLong, longer);
    EXPECT_EQ(ShortfallKeepsSource(s), longer);
    if (longer) {
      EXPECT_EQ(ReasonToKeepSource(s, false, "", "").reason, "it decodes to more audio than its file states");
    }
  }
}

}  // namespace
