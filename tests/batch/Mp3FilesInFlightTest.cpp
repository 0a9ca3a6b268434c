// Ten MP3 recordings restored to MP3 with every operation, several files in
// flight at once, give what they give restored one after another: the same
// destination files to the byte, the same final report line by line, and
// nothing left beside them. A run that deletes its sources reads every
// finished MP3 back through the built-in decoder on the run's thread while
// the next source is decoded on a thread of its own: the two decodes meet,
// and each must keep to its own state. The preloaded StopSignalPoints
// library holds a decode at its first frame until another has begun and
// ended beside it, so that the two certainly meet in every run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "ComparableReport.h"
#include "UnattendedProgram.h"
#include "../codec/graph/GraphFixtures.h"
#include "core/OwnFileMark.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/ProcessorLimit.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// At most three processors: two files in flight at once.
constexpr int kProcessorsAtMost = 3;
constexpr auto kRunLimit = std::chrono::seconds(150);

struct Take {
  std::string stem;
  double seconds;
  int frequency;
  bool damaged;  // a stretch of bytes in the middle that is no MPEG audio
  std::string Source() const { return stem + ".mp3"; }
  std::string Destination() const { return stem + "_NEW.mp3"; }
};

// An MP3 as encoders commonly write it: LAME's frames behind a Xing header
// that announces their count, so that the run can tell the room each file
// takes and start several at once.
bool MakeRecording(const Take& take, const fs::path& path) {
  if (!EncodeTone(path.string(), "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux", 44100, 2,
                  take.seconds, take.frequency)) {
    return false;
  }
  if (take.damaged) {
    std::vector<uint8_t> mp3 = ReadBytes(path);
    const size_t middle = mp3.size() / 2;
    for (size_t i = middle; i < middle + 3000 && i < mp3.size(); ++i) mp3[i] = static_cast<uint8_t>(i * 131 % 251);
    WriteBytes(path, mp3);
  }
  return true;
}

struct BatchRun {
  bool ended = false;
  int exitCode = -1;
  std::string output;
  fs::path folder;
};

// Runs the program unattended over every take in a fresh copy of the
// sources: all seven operations, MP3 destinations, the sources deleted
// after a success. Files in flight at once meet in their decodes.
BatchRun RunBatchOnACopy(const fs::path& sources, const std::vector<Take>& takes, bool disableParallel,
                         int neverDirectShow) {
  BatchRun run;
  run.folder = MakeTempDir(disableParallel ? "one-at-a-time" : "in-flight");
  std::vector<std::string> args = {"/tbm", "/cfg=batch.rgk"};
  for (const Take& take : takes) {
    fs::copy_file(sources / take.Source(), run.folder / take.Source());
    args.push_back(take.Source());
  }
  WriteRunSettings(run.folder / "batch.rgk",
                   {"Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                    "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"},
                   {{"Disable Parallel Processing", disableParallel ? "1" : "0"},
                    {"Never DirectShow", std::to_string(neverDirectShow)},
                    {"Output MP3 Sample Rate", "44100"}},
                   {{"Output Format", "MP3"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
  CloseSettingsStore();
  ScopedEnvironment env;
  if (!disableParallel) {
    env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
    env.Set("VELMAROD_HOLD_MPEG_DECODE", "4");
  }
  int status = 0;
  run.ended = RunProgramWithin(BuiltProgramPath(), run.folder, args, kRunLimit, status, run.output);
  if (run.ended && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Mp3FilesInFlightTest : public BatchTestBase, public ::testing::WithParamInterface<int> {};

TEST_P(Mp3FilesInFlightTest, TenMp3sInFlightGiveTheFilesAndReportOfARunOneAtATime) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const ProcessorLimit processors(kProcessorsAtMost);
  if (processors.count() < 3) GTEST_SKIP() << "fewer than three processors: one file at a time here";
  const int neverDirectShow = GetParam();

  if (!HaveElement("lamemp3enc") || !HaveElement("xingmux")) GTEST_SKIP() << "no MP3 encoder with a Xing header here";
  std::vector<Take> takes;
  for (int i = 0; i < 10; ++i) {
    // The last one has a stretch that no decoder reads.
    takes.push_back({"take" + std::to_string(i), 1.0 + 0.25 * (i % 4), 300 + 70 * i, i == 9});
  }
  const fs::path sources = MakeTempDir("sources");
  for (const Take& take : takes) ASSERT_TRUE(MakeRecording(take, sources / take.Source())) << take.Source();

  const BatchRun inFlight = RunBatchOnACopy(sources, takes, false, neverDirectShow);
  const BatchRun inTurn = RunBatchOnACopy(sources, takes, true, neverDirectShow);
  for (const BatchRun* run : {&inFlight, &inTurn}) {
    ASSERT_TRUE(run->ended) << run->output;
  }
  EXPECT_EQ(inFlight.exitCode, inTurn.exitCode) << inFlight.output << "\n" << inTurn.output;
  const std::vector<std::string> reportInTurn = ReportLines(inTurn.output);
  ASSERT_FALSE(reportInTurn.empty()) << inTurn.output;

  // The same files, to the byte, and nothing else made or left: no side
  // file of the decoder, no temporary file.
  EXPECT_EQ(Names(inFlight.folder), Names(inTurn.folder));
  for (const Take& take : takes) {
    SCOPED_TRACE(take.Destination());
    ASSERT_TRUE(fs::exists(inTurn.folder / take.Destination())) << inTurn.output;
    ASSERT_TRUE(fs::exists(inFlight.folder / take.Destination())) << inFlight.output;
    EXPECT_TRUE(ReadBytes(inFlight.folder / take.Destination()) == ReadBytes(inTurn.folder / take.Destination()))
        << "restored in flight and one at a time, the file differs";
    // A restored file is the user's: it carries no mark of a temporary file.
    EXPECT_FALSE(CarriesOwnFileMark((inFlight.folder / take.Destination()).string()));
    EXPECT_FALSE(CarriesOwnFileMark((inTurn.folder / take.Destination()).string()));
  }
  EXPECT_EQ(ReportLines(inFlight.output), reportInTurn) << "in flight:\n"
                                                        << inFlight.output << "\none at a time:\n"
                                                        << inTurn.output;
  // What the report must say of these takes, in both runs.
  const std::string report = inTurn.output;
  EXPECT_NE(report.find("take9.mp3 is damaged: its decoder could not decode"), std::string::npos) << report;
  for (const Take& take : takes) {
    if (take.damaged) continue;
    EXPECT_NE(report.find("Success: " + take.Destination()), std::string::npos) << report;
  }
}

// "Never DirectShow" 0: what the built-in decoder cannot read goes through
// the system's decoders; 1: the built-in decoder is the only one.
INSTANTIATE_TEST_SUITE_P(BothDecoderSettings, Mp3FilesInFlightTest, ::testing::Values(0, 1));

class Mp3FilesInFlightRerunTest : public BatchTestBase {};

// Two files in flight at once, their sources kept, restored a second time:
// each entry replaces its own older destination, the very file that was
// there when the entry began, even while the other entry began meanwhile;
// no restored file takes a free name ("a_NEW (2).mp3") beside its own.
TEST_F(Mp3FilesInFlightRerunTest, ARunAgainReplacesTheOlderDestinationOfEveryFileInFlight) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const ProcessorLimit processors(kProcessorsAtMost);
  if (processors.count() < 3) GTEST_SKIP() << "fewer than three processors: one file at a time here";
  const fs::path folder = MakeTempDir("rerun");
  const std::vector<Take> takes = {{"a", 3.0, 440, false}, {"b", 2.0, 660, false}};
  std::vector<std::string> args = {"/tbm", "/cfg=batch.rgk"};
  for (const Take& take : takes) {
    ASSERT_TRUE(MakeRecording(take, folder / take.Source())) << take.Source();
    args.push_back(take.Source());
  }
  WriteRunSettings(folder / "batch.rgk", {"Minimize Big Clicks"},
                   {{"Create Log Files", "0"}, {"Output MP3 Sample Rate", "44100"}},
                   {{"Output Format", "MP3"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}},
                   /*deleteSources=*/false);
  CloseSettingsStore();
  ScopedEnvironment env;
  env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
  env.Set("VELMAROD_HOLD_MPEG_DECODE", "4");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int status = 0;
    std::string output;
    ASSERT_TRUE(RunProgramWithin(BuiltProgramPath(), folder, args, kRunLimit, status, output)) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("(2)"), std::string::npos) << output;
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.mp3", "a_NEW.mp3", "b.mp3", "b_NEW.mp3", "batch.rgk"}))
        << output;
  }
}

}  // namespace
