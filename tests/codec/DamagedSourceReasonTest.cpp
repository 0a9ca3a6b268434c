// A file of a kind the program decodes that cannot be decoded because it is
// damaged or cut short is reported as damaged or cut short, with its source
// kept; only a whole file whose codec has no decoder on this machine is
// reported as lacking a decoder. The same files whole decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EncoderFixtures.h"
#include "codec/DecodeSource.h"
#include "codec/graph/FilterGraph.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

enum class Harm { None, CutAt60Percent, FirstBytesDamaged, CodecRenamed };
enum class Told { Decoded, Damaged, NoDecoder };

struct ReasonCase {
  const char* name;
  const char* file;  // name of the source
  std::vector<std::string> codec;  // ffmpeg's output arguments
  Harm harm;
  Told told;
};

const ReasonCase kCases[] = {
    {"whole TTA", "whole.tta", {"-c:a", "tta"}, Harm::None, Told::Decoded},
    {"TTA cut short", "cut.tta", {"-c:a", "tta"}, Harm::CutAt60Percent, Told::Damaged},
    {"whole ALAC", "whole.m4a", {"-c:a", "alac"}, Harm::None, Told::Decoded},
    {"ALAC cut short", "cut.m4a", {"-c:a", "alac"}, Harm::CutAt60Percent, Told::Damaged},
    {"AAC, movie box last, cut short", "cut.m4a", {"-c:a", "aac"}, Harm::CutAt60Percent, Told::Damaged},
    {"AAC, movie box first, first bytes damaged", "damaged.m4a", {"-c:a", "aac", "-movflags", "+faststart"},
     Harm::FirstBytesDamaged, Told::Damaged},
    {"AAC, movie box last, first bytes damaged", "damaged.m4a", {"-c:a", "aac"}, Harm::FirstBytesDamaged,
     Told::Damaged},
    // Whole, but its sample description names a codec no decoder knows.
    {"whole M4A of an unknown codec", "unknown.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, Harm::CodecRenamed,
     Told::NoDecoder},
};

std::vector<uint8_t> Harmed(std::vector<uint8_t> bytes, Harm harm) {
  switch (harm) {
    case Harm::None:
      break;
    case Harm::CutAt60Percent:
      bytes.resize(bytes.size() * 6 / 10);
      break;
    case Harm::FirstBytesDamaged: {
      std::mt19937 random(7);
      for (size_t i = 0; i < 64 && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
      break;
    }
    case Harm::CodecRenamed: {
      const std::string entry = "mp4a";
      const auto at = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
      EXPECT_NE(at, bytes.end());
      if (at != bytes.end()) std::copy_n("xq7z", 4, at);
      break;
    }
  }
  return bytes;
}

class DamagedSourceReason : public ::testing::TestWithParam<ReasonCase> {
 protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "this machine has no ffmpeg";
    InitSessionLog();
    ClearFinalReport();
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    // A demuxer that reads on at the end of a file cut short is stopped
    // after this long without progress.
    loadMs_ = GetGraphLoadTimeoutMs();
    stallMs_ = GetGraphStallTimeoutMs();
    SetGraphTimeouts(30000, 8000);
  }
  void TearDown() override {
    if (stallMs_ != 0) SetGraphTimeouts(loadMs_, stallMs_);
  }
  int loadMs_ = 0;
  int stallMs_ = 0;
};

TEST_P(DamagedSourceReason, TheReportSaysWhatStoodInTheWay) {
  const ReasonCase& c = GetParam();
  const fs::path dir = MakeTempDir("reason");
  const fs::path encoded = dir / (std::string("encoded") + fs::path(c.file).extension().string());
  ASSERT_TRUE(FfmpegTone(encoded, 44100, 2, 10.0, c.codec));
  const fs::path source = dir / c.file;
  WriteBytes(source, Harmed(ReadBytes(encoded), c.harm));

  const int result = ParseDS<int16_t>(source.string(), (dir / "t_TMP.WAV").string());
  const std::string report = GetFinalReport();
  const std::string damaged = "Source file \"" + std::string(c.file) +
                              "\" is damaged or cut short: it could not be decoded, although files of its kind can "
                              "be. It was not restored, and the source file was kept.";
  const std::string noDecoder =
      "No installed compatible decoder of the system found for the input file \"" + std::string(c.file) + "\"";
  switch (c.told) {
    case Told::Decoded:
      EXPECT_EQ(result, 1) << GetSessionLog();
      EXPECT_EQ(report, "");
      break;
    case Told::Damaged:
      EXPECT_EQ(result, 0);
      EXPECT_EQ(report.rfind(damaged, 0), 0u) << report;
      EXPECT_EQ(report.find(noDecoder), std::string::npos) << report;
      break;
    case Told::NoDecoder:
      EXPECT_EQ(result, 0);
      EXPECT_EQ(report.rfind(noDecoder, 0), 0u) << report;
      EXPECT_EQ(report.find("is damaged or cut short"), std::string::npos) << report;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(FfmpegFiles, DamagedSourceReason, ::testing::ValuesIn(kCases));

// A decoder that read all of its file and then gives nothing more has
// stalled at the end of its data: that is told within seconds, however long
// a graph still reading may go without progress. Held to that limit here,
// this test would outrun its time and fail.
class StallAtTheEnd : public DamagedSourceReason {
 protected:
  void SetUp() override {
    DamagedSourceReason::SetUp();
    if (IsSkipped()) return;
    SetGraphTimeouts(30000, 10 * 60 * 1000);
  }
};

TEST_F(StallAtTheEnd, ACutTtaFileIsToldAsDamagedWithoutWaitingForTheStallLimit) {
  const fs::path dir = MakeTempDir("stall");
  ASSERT_TRUE(FfmpegTone(dir / "whole.tta", 44100, 2, 10.0, {"-c:a", "tta"}));
  const std::vector<uint8_t> whole = ReadBytes(dir / "whole.tta");
  for (const size_t kept : {whole.size() * 6 / 10, whole.size() * 9 / 10}) {
    SCOPED_TRACE(std::to_string(kept) + " of " + std::to_string(whole.size()) + " bytes");
    ClearFinalReport();
    WriteBytes(dir / "cut.tta", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept)));
    EXPECT_EQ(ParseDS<int16_t>((dir / "cut.tta").string(), (dir / "t_TMP.WAV").string()), 0);
    EXPECT_EQ(GetFinalReport().rfind("Source file \"cut.tta\" is damaged or cut short: it could not be decoded", 0), 0u)
        << GetFinalReport();
    EXPECT_NE(GetSessionLog().find("The graph read all of its file and then made no progress"), std::string::npos)
        << GetSessionLog();
  }
}

}  // namespace
