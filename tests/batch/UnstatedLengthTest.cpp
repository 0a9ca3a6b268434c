// A source whose header says a size it cannot hold, as a writer leaves it
// that could not go back to its header (a program writing to a pipe, a
// recorder that could not finish): it says nothing of its length, wherever
// it is cut, so it is restored and kept with the reason its length cannot
// be checked. A WAV file whose data falls short of its stated size by even a
// few bytes of its last frame ends early.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/SourceDeletionWords.h"
#include "codec/DecodeSource.h"
#include "codec/WavSource.h"
#include "core/Settings.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class UnstatedLengthTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    gSettings.deleteAfterProcessing = 1;
  }

  // Decodes the file as a run does and measures it.
  SourceShortfall Measured(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / name, bytes);
    const std::string temporary = name + "_TMP.WAV";
    fs::remove(dir / temporary);
    EXPECT_EQ(ParseDS<int16_t>(name, temporary), 1) << GetSessionLog();
    return MeasureSourceShortfall(name, NonFiniteSamplesRead(), LastDecodedSource());
  }

  // The tone, through ffmpeg to a file it may not seek in (as to a pipe).
  std::vector<uint8_t> Streamed(const std::string& name, const std::vector<std::string>& options) {
    WriteStereoTone(dir / "tone.wav", {.seconds = 3.0, .amplitude = 0.3, .overtone3k = 0.1});
    std::vector<std::string> args = {"-v", "error", "-y", "-i", (dir / "tone.wav").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-seekable");
    args.push_back("0");
    args.push_back((dir / name).string());
    EXPECT_TRUE(RunTool("ffmpeg", args, dir));
    return ReadBytes(dir / name);
  }
};

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

struct Form {
  const char* name;
  std::vector<std::string> options;
  const char* why;  // the start of the reason its length cannot be checked
};

const Form kForms[] = {
    {"a.wav", {"-f", "wav"}, "its header gives its data a size of 0xFFFFFFFF, as a program that writes to a pipe"},
    {"b.wav", {"-f", "wav", "-rf64", "always"}, "its header gives its data (in its ds64 chunk) a size of 0, as a "},
    {"c.aiff", {}, "its header gives its form a size of 0, as a program that writes to a pipe"},
    {"d.au", {}, "its header gives its data a size of 0xFFFFFFFF, as a program"},
    {"e.w64", {}, "its header gives its data a size of 0x7FFFFFFFFFFFFFFF, as a program"},
    {"f.caf", {}, "its header gives its data a size of 0xFFFFFFFFFFFFFFFF, as a program"},
};

class HeaderWrittenBeforeItsData : public UnstatedLengthTest, public ::testing::WithParamInterface<Form> {};

TEST_P(HeaderWrittenBeforeItsData, KeepsItsSourceWhereverItIsCut) {
  if (FindTool("ffmpeg").empty()) GTEST_FAIL() << "this machine has no ffmpeg (scripts/install-deps.sh)";
  const Form& f = GetParam();
  const std::vector<uint8_t> whole = Streamed(f.name, f.options);
  ASSERT_GT(whole.size(), 100000u);
  // Whole; cut at half, by a frame and at a 4096-byte boundary, each on a
  // sample boundary of its 16-bit stereo frames (its header is even).
  const size_t half = whole.size() / 2 / 4 * 4 + whole.size() % 4;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> variants = {
      {"whole", whole},
      {"cut at half", Head(whole, half)},
      {"cut by one frame", Head(whole, whole.size() - 4)},
      {"cut at a 4096-byte boundary", Head(whole, whole.size() / 4096 * 4096 - 4096 + whole.size() % 4)},
  };
  for (const auto& [variant, bytes] : variants) {
    SCOPED_TRACE(std::string(f.name) + ", " + variant);
    const SourceShortfall s = Measured(f.name, bytes);
    EXPECT_FALSE(s.damaged);
    EXPECT_TRUE(s.lengthUnchecked);
    EXPECT_EQ(s.uncheckedWhy.rfind(f.why, 0), 0u) << s.uncheckedWhy;
    ASSERT_TRUE(ShortfallKeepsSource(s));
    const std::vector<std::string> lines = SourceShortfallReport(f.name, s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("The length of " + std::string(f.name) + " cannot be checked against what was "
                                 "restored: its header gives ",
                             0),
              0u)
        << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, HeaderWrittenBeforeItsData, ::testing::ValuesIn(kForms));

TEST_F(UnstatedLengthTest, AWavFileOfSizesZeroSaysSo) {
  // A recorder that could not finish: the sizes of its RIFF form and its
  // data both left at 0.
  std::vector<uint8_t> bytes = WavHeader(1, 2, 44100, 16, 0);
  bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0;
  bytes.resize(bytes.size() + 2 * 44100 * 4, 0x11);
  const SourceShortfall s = Measured("zero.wav", bytes);
  EXPECT_TRUE(s.lengthUnchecked);
  EXPECT_EQ(s.uncheckedWhy,
            "its header gives its data a size of 0, as a program that writes to a pipe, or a recording that was not "
            "finished, leaves it: it does not say how much audio the file holds");
}

TEST_F(UnstatedLengthTest, AWavFileCutInsideItsLastFrameEndsEarly) {
  struct Layout {
    uint16_t tag;
    uint16_t bits;
  };
  // Stereo frames of 2 to 16 bytes: unsigned 8-bit to 64-bit float.
  const Layout layouts[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};
  for (const Layout& l : layouts) {
    const uint32_t frameBytes = 2u * l.bits / 8;
    // Two seconds of a quiet ramp in any of the layouts: its bytes matter little.
    std::vector<uint8_t> data(2 * 44100 * frameBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 13 + (l.tag == 3 ? 0 : 120));
    if (l.tag == 3) {
      // Float samples: small numbers, never the bytes of one that is no number.
      for (size_t i = l.bits / 8 - 1; i < data.size(); i += l.bits / 8) data[i] = 0x3C;
    }
    const std::vector<uint8_t> whole = WavFileBytes(l.tag, 2, 44100, l.bits, data);
    for (uint32_t missing = 1; missing < frameBytes && missing <= 5; ++missing) {
      SCOPED_TRACE(std::to_string(l.bits) + " bits, " + std::to_string(missing) + " bytes missing");
      const SourceShortfall s = Measured("short.wav", Head(whole, whole.size() - missing));
      EXPECT_TRUE(s.endsEarly);
      EXPECT_TRUE(ShortfallKeepsSource(s));
      const std::vector<std::string> lines = SourceShortfallReport("short.wav", s);
      ASSERT_FALSE(lines.empty());
      // The last frame is lost: 1 / 44100 s, 0.0227 ms, rounded up.
      EXPECT_NE(lines[0].find("(99.9%, 0.03 ms short)"), std::string::npos) << lines[0];
    }
  }
}

// What a WAV file that ends early lacks is said in a unit that shows it,
// rounded up: a few frames, or part of one, never read as nothing, whatever
// the lengths (rounded down to tenths of a second) say. Worked by hand:
// frames / rate in hundredths of a millisecond, milliseconds or seconds.
TEST_F(UnstatedLengthTest, WhatAWavFileLacksIsSaidInAUnitThatShowsIt) {
  struct Case {
    uint32_t rate;
    uint16_t bits;
    uint32_t missingBytes;
    const char* said;
  };
  const Case cases[] = {
      {44100, 24, 1, "0.03 ms"},      // part of a 6-byte frame: 22.7 us
      {44100, 24, 6, "0.03 ms"},      // one whole frame
      {192000, 24, 1, "0.01 ms"},     // 5.2 us
      {8000, 16, 4, "0.13 ms"},       // 125 us
      {44100, 16, 4 * 44, "1.00 ms"},  // 44 frames: 0.998 ms
      {44100, 16, 4 * 45, "2 ms"},     // 45 frames: 1.02 ms
      {48000, 32, 8 * 4800, "100 ms"},
      {44100, 16, 4 * 44100, "1.0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits, " +
                 std::to_string(c.missingBytes) + " bytes missing");
    const uint32_t frameBytes = 2u * c.bits / 8;
    std::vector<uint8_t> data(3 * c.rate * frameBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 13);
    const std::vector<uint8_t> whole = WavFileBytes(1, 2, c.rate, c.bits, data);
    const SourceShortfall s = Measured("short.wav", Head(whole, whole.size() - c.missingBytes));
    ASSERT_TRUE(s.endsEarly);
    const std::vector<std::string> lines = SourceShortfallReport("short.wav", s);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(", " + std::string(c.said) + " short)"), std::string::npos) << lines[0];
  }
}

}  // namespace
