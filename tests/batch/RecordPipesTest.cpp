// A pipe (or anything else that is no regular file) standing under the name
// of one of the program's own files: a record in "Own files" or "Committed
// files", a note of a move to the trash, the list file or the settings file
// of the command. Opened the plain way, a pipe with no writer holds the run
// before it starts, with Stop unheard. The built program is run under a
// watchdog: it must pass the pipe over, say so, and go on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "batch/TrashLeftovers.h"
#include "core/CommitRecords.h"
#include "core/ContentChecksum.h"
#include "core/OwnFileMark.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Far more than a run of one short file takes, even beside a load of fifty,
// and less than the test's own limit: a run held by a pipe is killed and
// fails the test with its output.
constexpr auto kWatchdog = std::chrono::seconds(90);

struct PipeRow {
  const char* what;
  // Where the pipe goes, given the run's folder.
  std::function<fs::path(const fs::path&)> pipe;
  // The command's arguments after /tbm, given the pipe.
  std::function<std::vector<std::string>(const fs::path&)> args;
  bool restores;  // take.wav is restored; else the run is refused with its reason
};

void PrintTo(const PipeRow& row, std::ostream* out) { *out << row.what; }

class RecordPipesTest : public BatchTestBase, public ::testing::WithParamInterface<PipeRow> {};

std::vector<std::string> SettingsAndTake(const fs::path&) { return {"/cfg=run.rgk", "take.wav"}; }

TEST_P(RecordPipesTest, APipeUnderTheNameOfAFileTheProgramReadsIsPassedOverAndTheRunGoesOn) {
  const PipeRow& row = GetParam();
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built";
  fs::remove_all(OwnFileRecordFolder());
  fs::remove_all(CommitRecordFolder());
  fs::remove_all(TrashMoveNotesFolder());
  WriteRunSettings(dir / "run.rgk", {"Minimize Big Clicks"}, {{"Create Log Files", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  const fs::path pipe = row.pipe(dir);
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;

  CloseSettingsStore();
  std::vector<std::string> args = {"/tbm"};
  for (const std::string& a : row.args(pipe)) args.push_back(a);
  int status = 0;
  std::string output;
  const bool ended = RunProgramWithin(BuiltProgramPath(), dir, args, kWatchdog, status, output);
  ASSERT_TRUE(ended) << "held by the pipe " << pipe << "\n" << output;
  std::string log;
  ReadTextFile((dir / "velmarod4_log.txt").string(), log);
  const std::string passedOver = pipe.string() + " was passed over: it is not a regular file";
  if (row.restores) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("Success: take_NEW.wav is the new file"), std::string::npos) << output;
    EXPECT_NE(log.find(passedOver), std::string::npos) << log;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
    EXPECT_NE(output.find("not a regular file"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "take_NEW.wav"));
  }
  // The pipe is left as it was, and so is the source.
  struct stat st {};
  EXPECT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  fs::remove(pipe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RecordPipesTest,
    ::testing::Values(
        PipeRow{"a record of an own file",
                [](const fs::path&) { return fs::path(OwnFileRecordFolder()) / "fd01-2a"; }, SettingsAndTake, true},
        PipeRow{"a record in Committed files",
                [](const fs::path& d) {
                  char name[32];
                  std::snprintf(name, sizeof name, "%016llx",
                                static_cast<unsigned long long>(ChecksumOfText((d / "other_NEW.wav").string())));
                  return fs::path(CommitRecordFolder()) / name;
                },
                SettingsAndTake, true},
        PipeRow{"a note of a move to the trash",
                [](const fs::path&) { return fs::path(TrashMoveNotesFolder()) / "move-Ab3dE9"; }, SettingsAndTake,
                true},
        PipeRow{"the list file",
                [](const fs::path& d) { return d / "list.txt"; },
                [](const fs::path& p) { return std::vector<std::string>{"/cfg=run.rgk", "/fl=" + p.string()}; },
                false},
        PipeRow{"the settings file",
                [](const fs::path& d) { return d / "pipe.rgk"; },
                [](const fs::path& p) { return std::vector<std::string>{"/cfg=" + p.string(), "take.wav"}; },
                false}));

}  // namespace
