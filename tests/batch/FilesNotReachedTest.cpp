// An unattended run keeps no list on a screen: when it stops early (Stop, a
// stop signal, a full destination disk), its report must still name every
// listed file, each with what became of it. The advice to empty the trash
// is given only where the trash holds room on the disk that filled.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "batch/RunBatch.h"
#include "core/Progress.h"
#include "support/ChildProgram.h"
#include "support/ScopedEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"a", "b", "c"};

struct StopCase {
  const char* name;
  const char* status;  // the progress status at which Stop is pressed
  bool deleteSources;
  const char* oldSuffix;
};

class StopReportTest : public BatchTestBase, public ::testing::WithParamInterface<StopCase> {};

// Stop pressed during the first of three files, one file at a time: the
// file being processed and the two never started are each named, and each
// recording is where the user listed it.
TEST_P(StopReportTest, AnUnattendedReportNamesEveryFileAStopLeftUnprocessed) {
  const StopCase& c = GetParam();
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 6.0);
  for (const char* name : kNames) WriteBytes(dir / (std::string(name) + ".wav"), wav);
  gSettings.minimizeNoise = 1;
  gSettings.deleteAfterProcessing = c.deleteSources ? 1 : 0;
  gSettings.oldFileSuffix = c.oldSuffix;
  // The window's message pump meets the stage at a known point only when
  // the file is restored on the window's thread, one file at a time.
  gSettings.disableParallelProcessing = 1;
  ActAtStatusUi stopping(out, c.status, [] { SetUserAbort(1); });
  InstallUserInterface(&stopping);
  SetMainFileList("a.wav\r\nb.wav\r\nc.wav");
  RunBatch(stopping.GetMainWindow());
  InstallUserInterface(ui.get());

  ASSERT_TRUE(stopping.acted) << "the run never reached " << c.status;
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Aborted by user"), std::string::npos) << report;
  for (const char* name : kNames) {
    const std::string file = std::string(name) + ".wav";
    EXPECT_EQ(CountOf(report, file + " was not processed: the run was stopped"), 1u) << file << "\n" << report;
    EXPECT_EQ(ReadBytes(dir / file), wav) << file;
  }
  EXPECT_EQ(report.find("Success:"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopReportTest,
    ::testing::Values(StopCase{"while the first file is restored", "Minimizing hiss", false, ""},
                      StopCase{"while the first file is restored under its old-suffix name", "Minimizing hiss",
                               false, "_OLD"},
                      StopCase{"while the first destination is read back", "Reading back destination file", true,
                               ""}));

class FilesNotReachedTest : public BatchTestBase {};

// The built program, several files in flight, stopped by a terminate signal
// the moment the third file takes its old-suffix name: every one of the
// four files has its line, a success or why it was not processed, and each
// recording is under the name its line says.
TEST_F(FilesNotReachedTest, AStopSignalWithSeveralFilesInFlightLeavesNoFileUnnamed) {
  const fs::path points = VELMAROD_STOP_SIGNAL_POINTS;
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  ASSERT_TRUE(fs::exists(points)) << points;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  std::vector<std::string> files;
  for (const std::string& name : names) {
    WriteBytes(dir / (name + ".wav"), wav);
    files.push_back(name + ".wav");
  }
  const fs::path settings = dir.parent_path() / (dir.filename().string() + "-settings.txt");
  WriteRunSettings(settings, {"Minimize Noise"}, {{"Restore After Processing", "0"}}, {{"Old File Suffix", "_OLD"}},
                   false);
  ProgramRun run;
  {
    ScopedEnvironment env;
    env.Set("LD_PRELOAD", points.string());
    env.Set("VELMAROD_STOP_AT_RENAME", "c_OLD.wav");
    run = RunUnattended(dir, settings.string(), files);
  }
  fs::remove(settings);
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Aborted by user"), std::string::npos) << run.output;
  for (const std::string& name : names) {
    const bool succeeded = run.output.find("Success: " + name + "_NEW.wav is the new file") != std::string::npos;
    const bool named = run.output.find(name + ".wav was not processed: the run was stopped") != std::string::npos;
    EXPECT_NE(succeeded, named) << name << "\n" << run.output;
    // A success keeps its source under its old-suffix name; any other file
    // is back under its listed name.
    EXPECT_EQ(ReadBytes(dir / (name + (succeeded ? "_OLD.wav" : ".wav"))), wav) << name << "\n" << run.output;
  }
  EXPECT_NE(run.output.find("c.wav was not processed: the run was stopped"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("d.wav was not processed: the run was stopped"), std::string::npos) << run.output;
}

// The built program, with its sources, its destinations and the user's
// trash on one small disk that fills at the second of three files: the
// third is named as not processed, and the source moved to the trash
// still takes room on that very disk, which the report says.
TEST_F(FilesNotReachedTest, TheTrashAdviceIsGivenWhenTheTrashIsOnTheFullDisk) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);  // 264,644 bytes
  const fs::path small = dir / "small";
  fs::create_directory(small);
  const fs::path settings = dir / "settings.txt";
  WriteRunSettings(settings, {}, {{"Restore After Processing", "0"}, {"Disable Parallel Processing", "1"}}, {},
                   true);
  CloseSettingsStore();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DieWithTheTest();
    // Three sources, one restored file and the trashed source fit; the
    // second temporary file does not.
    if (!MountSmallTmpfs(small, 1200 * 1024)) ::_exit(77);
    for (const char* name : kNames) WriteBytes(small / (std::string(name) + ".wav"), wav);
    fs::create_directories(small / "home" / "data");
    ::setenv("HOME", (small / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (small / "home" / "data").c_str(), 1);
    int status = 0;
    std::string output;
    const bool ended = RunProgramWithin(BuiltProgramPath(), small,
                                        {"/tbm", "/cfg=" + settings.string(), "a.wav", "b.wav", "c.wav"},
                                        kUnattendedProgramLimit, status, output);
    WriteBytes(dir / "output.txt", output);
    std::string left;
    for (const auto& e : fs::directory_iterator(small)) left += e.path().filename().string() + "\n";
    WriteBytes(dir / "left.txt", left);
    ::_exit(ended && WIFEXITED(status) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace on this machine";
  const std::string output = ReadString(dir / "output.txt");
  ASSERT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("Success: a_NEW.wav is the new file"), std::string::npos) << output;
  EXPECT_NE(output.find("File a.wav was moved to the trash"), std::string::npos) << output;
  EXPECT_NE(output.find("Disk full or disk quota exceeded"), std::string::npos) << output;
  EXPECT_NE(output.find("c.wav was not processed: the destination disk is full"), std::string::npos) << output;
  EXPECT_NE(output.find("Source files that this run moved to the trash: 1. They still take room on their disk"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Not every file was processed."), std::string::npos) << output;
}

}  // namespace
