// Stop signals at the moments where a run hands its work to something else:
// the commit of an output, an external command. A second stop signal ends
// the program at once; whatever it interrupts, no destination name may then
// hold a file that is not whole, since a cut MP3 plays and would pass for
// the finished recording. A stop signal while the external command runs must
// end the command, however long it would run. The signals come from inside
// at exact points (the preloaded StopSignalPoints library, or the command
// itself), so that the outcome never depends on timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/OwnFileMark.h"
#include "core/TextFile.h"
#include "services/SessionCheck.h"
#include "support/ChildProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/ProcessState.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class StopSignalTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  }
  // Runs the built program on `file`; the wait status, or -1.
  int Run(const std::string& file, std::string& output) {
    return RunUnattendedWatching(BuiltProgramPath(), dir, file, [](pid_t, const std::string&) {}, output);
  }
  // The same with the stop points loaded and the given variables set.
  int RunWithStopPoints(const std::string& file, const std::vector<std::pair<const char*, std::string>>& variables,
                        std::string& output) {
    ScopedEnvironment env;
    env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
    for (const auto& [name, value] : variables) env.Set(name, value);
    return Run(file, output);
  }
  // Stores the settings of a run with the given text settings for the
  // program; it deletes its sources as `deletes` says (as the settings
  // stand when it says nothing).
  void StoreRun(const std::vector<std::pair<const char*, std::string>>& texts, std::optional<int> deletes) {
    for (const auto& [name, value] : texts) WriteProfileString(kSettingsSection, name, value);
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    if (deletes) WriteProfileInt(kSettingsSection, "Delete After Processing", *deletes);
    CloseSettingsStore();
  }
  // Stores the settings of a run that deletes its sources, with one text
  // setting more, for the program.
  void StoreDeletingRun(const char* name, const char* value) { StoreRun({{name, value}}, 1); }
  // Every file in the test's folder is one of `kept`.
  void ExpectNothingLeftBut(const std::set<std::string>& kept) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(kept.count(name) != 0) << "left behind: " << name;
    }
  }
  void EmptyFolder() {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  }
  // The process id a command wrote into the file.
  static pid_t ProcessIn(const fs::path& file) { return static_cast<pid_t>(std::stol(ReadString(file))); }
};

// The first Stop comes while the first MP3 block is encoded; the second the
// moment any file takes the destination's name. The MP3 that the first Stop
// cut short must never have that name.
TEST_F(StopSignalTest, ASecondStopWhenTheOutputIsCommittedLeavesNoCutMp3) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 8.0);
  WriteBytes(dir / "song.wav", source);
  StoreDeletingRun("Output Format", "MP3");

  std::string output;
  const int status =
      RunWithStopPoints("song.wav", {{"VELMAROD_STOP_AT_ENCODE", "1"}, {"VELMAROD_STOP_AT_RENAME", "song_NEW.mp3"}},
                        output);
  ASSERT_NE(status, -1);
  EXPECT_FALSE(fs::exists(dir / "song_NEW.mp3"))
      << "a cut MP3 of " << fs::file_size(dir / "song_NEW.mp3") << " bytes under the destination's name; "
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : std::string("ended"));
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
  ExpectNothingLeftBut({"song.wav", "velmarod4_log.txt"});
  // Only the first Stop acted: the run wound down as Stop winds it down.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("Aborted by user"), std::string::npos) << output;
}

// A run that deletes its sources is killed (SIGKILL, as at a power cut) the
// moment its MP3 took the destination's name, before the source could be
// deleted: the source, the destination and the run's temporary WAV are
// there. The next run finishes the work: the destination is the one the
// killed run made from this very source, so the source goes to the trash,
// and the temporary WAV that nobody holds any more goes too instead of
// staying beside the recording for ever.
TEST_F(StopSignalTest, AfterAKillBetweenTheOutputAndTheDeletionTheNextRunFinishesAndLeavesNoTemporaryWav) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 4.0);
  WriteBytes(dir / "song.wav", source);
  StoreDeletingRun("Output Format", "MP3");

  std::string output;
  int status = RunWithStopPoints("song.wav", {{"VELMAROD_KILL_AT_RENAME", "song_NEW.mp3"}}, output);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;
  ASSERT_TRUE(fs::exists(dir / "song_TMP.WAV")) << "the killed run left no temporary WAV to clear";
  ASSERT_TRUE(fs::exists(dir / "song_NEW.mp3"));
  const std::vector<uint8_t> made = ReadBytes(dir / "song_NEW.mp3");

  output.clear();
  status = Run("song.wav", output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("Success: song_NEW.mp3 is the new file"), std::string::npos) << output;
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "song.wav")), source);
  EXPECT_EQ(ReadBytes(dir / "song_NEW.mp3"), made);
  ExpectNothingLeftBut({"song_NEW.mp3", "velmarod4_log.txt"});
}

// The command sends the stop signal to the program itself, then would run
// for half a minute (in the second case taking no notice of SIGTERM). The
// program must end it with everything it started, keep the source and leave
// no output under any name.
TEST_F(StopSignalTest, AStopWhileTheExternalCommandRunsEndsTheCommandAndKeepsTheSource) {
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  const std::string marks = "'" + dir.string() + "/";
  // Its output goes elsewhere: the program's standard error ends with the program.
  const std::string run = "exec >/dev/null 2>&1; sleep 30 & echo $! > " + marks +
                          "child'; kill -TERM $PPID; wait; echo > " + marks + "finished'; cp \"%src\" \"%dst\"";
  struct Case {
    const char* what;
    std::string command;
  };
  const Case cases[] = {{"a command that ends on SIGTERM", run},
                        {"a command that ignores SIGTERM", "trap '' TERM; " + run}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "song.wav", source);
    fs::remove(dir / "child");
    StoreRun({{"Output Format", "EXT"}, {"Output External Command", c.command}}, 1);

    std::string output;
    const int status = Run("song.wav", output);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(fs::exists(dir / "child")) << "the command never ran: " << output;
    const pid_t child = ProcessIn(dir / "child");
    EXPECT_TRUE(WaitUntilProcessEnded(child, std::chrono::seconds(10))) << "the command still runs: " << child;
    EXPECT_FALSE(fs::exists(dir / "finished")) << "the program waited for the command to end by itself";
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("Aborted by user"), std::string::npos) << output;
    EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
    ExpectNothingLeftBut({"song.wav", "velmarod4_log.txt", "child"});
  }
}

// A second stop signal while the command runs ends the program at once; the
// command, in a process group of its own, must not run on without it. The
// command's shell ignores SIGTERM: the program answers the first stop by
// ending the command's group with it, which could otherwise come before the
// shell sends the second.
TEST_F(StopSignalTest, ASecondStopWhileTheExternalCommandRunsEndsTheCommandToo) {
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 2, 44100, 2.0));
  const std::string marks = "'" + dir.string() + "/";
  StoreRun({{"Output Format", "EXT"},
            {"Output External Command", "exec >/dev/null 2>&1; sleep 30 & echo $! > " + marks +
                                            "child'; trap '' TERM; kill -TERM $PPID; kill -INT $PPID; wait; cp "
                                            "\"%src\" \"%dst\""}},
           std::nullopt);

  std::string output;
  const int status = Run("song.wav", output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(fs::exists(dir / "child")) << "the command never ran: " << output;
  EXPECT_TRUE(WIFSIGNALED(status)) << output;
  const pid_t child = ProcessIn(dir / "child");
  EXPECT_TRUE(WaitUntilProcessEnded(child, std::chrono::seconds(10))) << "the command still runs: " << child;
  ExpectNothingLeftBut({"song.wav", "child"});
}

}  // namespace

// Two Stops the moment the command has started, before the run has gone on
// to watch it: the program ends, and the command with it, however long it
// would run.
TEST_F(StopSignalTest, TwoStopsRightAtTheStartOfTheExternalCommandEndTheCommandToo) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 2, 44100, 2.0));
  const std::string marks = "'" + dir.string() + "/";
  StoreRun({{"Output Format", "EXT"},
            {"Output External Command",
             "exec >/dev/null 2>&1; sleep 30 & echo $! > " + marks + "child'; wait; cp \"%src\" \"%dst\""}},
           std::nullopt);

  const fs::path shellPid = dir.parent_path() / (dir.filename().string() + "-shell");
  std::string output;
  const int status = RunWithStopPoints("song.wav", {{"VELMAROD_STOP_AT_SPAWN", shellPid.string()}}, output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(fs::exists(shellPid)) << "the command never started: " << output;
  EXPECT_TRUE(WIFSIGNALED(status)) << output;
  const pid_t shell = ProcessIn(shellPid);
  fs::remove(shellPid);
  EXPECT_TRUE(WaitUntilProcessEnded(shell, std::chrono::seconds(10))) << "the command still runs: " << shell;
  if (fs::exists(dir / "child")) {
    const pid_t child = ProcessIn(dir / "child");
    EXPECT_TRUE(WaitUntilProcessEnded(child, std::chrono::seconds(10))) << "what it started still runs: " << child;
  }
  ExpectNothingLeftBut({"song.wav", "child"});
}

// Two Stops the moment the listed file has taken its old-suffix name: the
// second ends the program at once, and the recording has its own name again,
// untouched, with nothing left beside it.
TEST_F(StopSignalTest, AnEndAtOnceRightAfterTheOldSuffixRenameGivesTheFileItsNameBack) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "song.wav", source);
  StoreDeletingRun("Old File Suffix", "_OLD");

  std::string output;
  const int status = RunWithStopPoints("song.wav", {{"VELMAROD_TWO_STOPS_AT_RENAME", "song_OLD.wav"}}, output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the second Stop did not end the program at once: " << output;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << output;
  ExpectNothingLeftBut({"song.wav", "velmarod4_log.txt"});
}

// A Stop the moment the listed file has taken its old-suffix name, by each
// of the signals that ask a run to stop (a terminate request, Ctrl-C, a
// closed terminal): the file gets its own name back before the run ends,
// and the report says so.
TEST_F(StopSignalTest, AStopRightAfterTheOldSuffixRenameGivesTheFileItsNameBack) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  StoreDeletingRun("Old File Suffix", "_OLD");
  for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop));
    EmptyFolder();
    WriteBytes(dir / "song.wav", source);
    std::string output;
    const int status = RunWithStopPoints(
        "song.wav", {{"VELMAROD_STOP_AT_RENAME", "song_OLD.wav"}, {"VELMAROD_STOP_SIGNAL", std::to_string(stop)}},
        output);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << output;
    ExpectNothingLeftBut({"song.wav", "velmarod4_log.txt"});
    const size_t back = output.find("song_OLD.wav was renamed back to song.wav.");
    EXPECT_NE(back, std::string::npos) << output;
    EXPECT_LT(back, output.find("Aborted by user")) << output;
  }
}

// A run killed (SIGKILL, as at a power cut) at the last step of an output:
// just before or just after the finished file takes the destination's name.
// What it leaves under a name of its own (the temporary WAV, MP3's partial
// file) still carries the program's mark, so that the next run proves it its
// own and takes it over or deletes it; what has the destination's name is
// the user's and carries no mark once a run has met it. In a run that
// deletes its sources the next run finishes the work: its source goes.
TEST_F(StopSignalTest, AKillAtTheLastStepOfAnOutputLeavesNothingTheNextRunCannotTakeOver) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  struct Case {
    const char* what;
    const char* format;
    int deletes;
    const char* killWhen;  // the stop point's variable
    const char* destination;
    const char* leftUnderItsName;  // what the kill leaves beside the source ("" when nothing but the destination)
    int rerunStatus;
    const char* rerunSays;
    std::vector<std::string> afterRerun;  // the source, unless the rerun took it to the trash
  };
  const Case cases[] = {
      {"WAV, killed before the temporary WAV is renamed", "WAV", 0, "VELMAROD_KILL_BEFORE_RENAME", "song_NEW.wav",
       "song_TMP.WAV", 0, "Success: song_NEW.wav", {"song.wav", "song_NEW.wav"}},
      {"MP3, killed before the partial file is renamed", "MP3", 0, "VELMAROD_KILL_BEFORE_RENAME", "song_NEW.mp3",
       "song_NEW.part-", 0, "Success: song_NEW.mp3", {"song.wav", "song_NEW.mp3"}},
      {"WAV, killed right after the rename, in a run that deletes its sources", "WAV", 1, "VELMAROD_KILL_AT_RENAME",
       "song_NEW.wav", "", 0, "Success: song_NEW.wav", {"song_NEW.wav"}},
      {"MP3, killed right after the rename, in a run that deletes its sources", "MP3", 1, "VELMAROD_KILL_AT_RENAME",
       "song_NEW.mp3", "", 0, "Success: song_NEW.mp3", {"song_NEW.mp3"}},
  };
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder();
    fs::remove_all(TestTrashFolder());
    WriteBytes(dir / "song.wav", source);
    StoreRun({{"Output Format", c.format}}, c.deletes);

    std::string output;
    int status = RunWithStopPoints("song.wav", {{c.killWhen, c.destination}}, output);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;
    EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
    if (*c.leftUnderItsName != '\0') {
      EXPECT_FALSE(fs::exists(dir / c.destination));
      bool found = false;
      for (const std::string& name : SortedNamesButTheLog(dir)) {
        if (name.rfind(c.leftUnderItsName, 0) != 0) continue;
        found = true;
        EXPECT_TRUE(CarriesOwnFileMark((dir / name).string())) << name << " lost the program's mark";
      }
      ASSERT_TRUE(found) << "the kill left no " << c.leftUnderItsName;
    } else {
      ASSERT_TRUE(fs::exists(dir / c.destination)) << output;
    }

    output.clear();
    status = Run("song.wav", output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), c.rerunStatus) << output;
    EXPECT_NE(output.find(c.rerunSays), std::string::npos) << output;
    EXPECT_EQ(SortedNamesButTheLog(dir), c.afterRerun) << output;
    EXPECT_EQ(ReadBytes(c.deletes != 0 ? TrashedFile(dir / "song.wav") : dir / "song.wav"), source);
    EXPECT_FALSE(CarriesOwnFileMark((dir / c.destination).string())) << "the restored file carries the mark";
  }
}

// A Stop the moment the last source has gone to the trash stopped nothing:
// every file succeeded, and the run says so with status 0. The same Stop a
// moment earlier, as the restored file takes its name, stops the file it
// meets: it is named as stopped, and the run ends with status 1.
TEST_F(StopSignalTest, AStopAfterTheLastSourceWentToTheTrashStopsNothing) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  struct Case {
    const char* what;
    std::string stopAfterRenameOnto;
    int status;
    bool sourceInTrash;
  };
  const fs::path trash = TestTrashFolder() / "files";
  const Case cases[] = {
      {"after the source went to the trash", (trash / "song.wav").string(), 0, true},
      {"as the restored file takes its name", "song_NEW.wav", 1, false},
  };
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(trash.parent_path());
    EmptyFolder();
    WriteBytes(dir / "song.wav", source);
    StoreDeletingRun("Output Format", "WAV");

    std::string output;
    const int status = RunWithStopPoints("song.wav", {{"VELMAROD_STOP_AT_RENAME", c.stopAfterRenameOnto}}, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
    EXPECT_EQ(output.find("Aborted by user") == std::string::npos, c.status == 0) << output;
    EXPECT_EQ(output.find("All files processed.") != std::string::npos, c.status == 0) << output;
    if (c.sourceInTrash) {
      EXPECT_FALSE(fs::exists(dir / "song.wav"));
      EXPECT_EQ(ReadBytes(TrashedFile(dir / "song.wav")), source);
    } else {
      EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
    }
  }
}

// A second Stop ends the program at once: the user asked for that end, and
// the next start says nothing of an abnormal end. A kill is no end anyone
// asked the program for: the next start tells of it.
TEST_F(StopSignalTest, AfterASecondStopTheNextStartTellsOfNoAbnormalEnd) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  struct Case {
    const char* what;
    const char* variable;
    int signal;
    bool told;
  };
  const Case cases[] = {
      {"a second Stop", "VELMAROD_TWO_STOPS_AT_RENAME", SIGTERM, false},
      {"a kill", "VELMAROD_KILL_AT_RENAME", SIGKILL, true},
  };
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder();
    WriteBytes(dir / "song.wav", source);
    StoreDeletingRun("Old File Suffix", "_OLD");

    std::string output;
    int status = RunWithStopPoints("song.wav", {{c.variable, "song_OLD.wav"}}, output);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << output;

    output.clear();
    fs::remove(dir / "velmarod4_log.txt");
    WriteBytes(dir / "other.wav", source);
    status = Run("other.wav", output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(output.find("detected an abnormal termination") != std::string::npos, c.told) << output;
  }
}

// Two Ctrl-Cs while a file is processed end the program at once, before the
// file's lines reach the session log. With "Log To Registry" on, the stored
// mirror of the log has every line as it was written, and the next start
// saves it in Velmarod_RegistryLog.txt: the file's lines up to the stop are
// there, not only the run's header.
TEST_F(StopSignalTest, AfterTwoCtrlCsTheNextStartKeepsTheLinesTheFileLoggedUpToTheStop) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 2, 44100, 2.0));
  WriteProfileInt(kSettingsSection, "Log To Registry", 1);
  WriteProfileInt(kSettingsSection, "Erase Log B4 Clicking Start", 0);
  StoreRun({}, 0);

  // Stopped as the restored file takes its name, the file's work done.
  std::string output;
  int status = RunWithStopPoints("song.wav", {{"VELMAROD_TWO_STOPS_AT_RENAME", "song_NEW.wav"},
                                              {"VELMAROD_STOP_SIGNAL", std::to_string(SIGINT)}},
                                 output);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << output;

  output.clear();
  fs::remove(dir / "velmarod4_log.txt");
  WriteBytes(dir / "other.wav", MakeWav(1, 16, 2, 44100, 0.5));
  status = Run("other.wav", output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  std::string kept;
  ASSERT_TRUE(ReadTextFile((dir / kRegistryLogFileName).string(), kept)) << output;
  EXPECT_NE(kept.find("After Parsing - Size of file song_TMP.WAV is"), std::string::npos) << kept;
}

namespace {

// A stop signal that comes while the program is still starting, before its
// run has begun, stops the run as Stop does: the program ends by itself,
// the report names the file as not processed, and nothing is touched.
TEST_F(StopSignalTest, AStopWhileTheProgramStartsStopsTheRunAndTheReportNamesTheFile) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "song.wav", source);
  StoreDeletingRun("Output Format", "WAV");

  std::string output;
  const int status = RunWithStopPoints("song.wav", {{"VELMAROD_STOP_AT_START", "1"}}, output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("Aborted by user"), std::string::npos) << output;
  EXPECT_NE(output.find("song.wav was not processed: the run was stopped"), std::string::npos) << output;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
  ExpectNothingLeftBut({"song.wav", "velmarod4_log.txt"});
}

// Two stop signals 1 ms apart may come while the MP3's partial file is being
// made: a Stop, and then the end at once. The partial file is never left
// beside the music (a cut MP3 plays, and no run would know it for one), and
// the same command then does the work.
TEST_F(StopSignalTest, TwoStopsWhileTheMp3PartialFileIsMadeLeaveNoPartialFile) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<uint8_t> source = MakeWav(1, 16, 2, 44100, 4.0);
  WriteBytes(dir / "song.wav", source);
  StoreDeletingRun("Output Format", "MP3");

  std::string output;
  int status = RunWithStopPoints("song.wav", {{"VELMAROD_TWO_STOPS_AT_NAMING", "song_NEW.part-"}}, output);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << (WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status)) : std::string()) << "\n"
      << output;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << "left: " << entry.path();
  }
  EXPECT_FALSE(fs::exists(dir / "song_NEW.mp3"));
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);

  status = Run("song.wav", output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(fs::exists(dir / "song_NEW.mp3")) << output;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << "left: " << entry.path();
  }
}

}  // namespace
