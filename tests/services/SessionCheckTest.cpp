#include "services/SessionCheck.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/HeadlessUi.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "core/TextFile.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
namespace fs = std::filesystem;

namespace {

struct ShownBox {
  std::string text;
  std::string caption;
  int type;
};

// Records the boxes instead of printing them.
class RecordingUi : public HeadlessUi {
 public:
  RecordingUi() : HeadlessUi(sink_, 0) {}
  int ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type, int) override {
    boxes.push_back({text, caption, type});
    return IDOK;
  }
  std::vector<ShownBox> boxes;

 private:
  std::ostringstream sink_;
};

class SessionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    ReleaseSessionLock();
    fs::remove_all(CleanEndMarkerPath());
    fs::remove_all(SessionRecordsFolder());
    gSettings.logDirectory.clear();
    gSettings.destinationDirectory.clear();
    gSettings.logToRegistry = 0;
    logDir_ = test::MakeTempDir("logs");
    InstallUserInterface(&ui_);
    SetCrashLogDialog([this](const CrashLogDialogTexts& texts) { dialogs_.push_back(texts); });
  }
  void TearDown() override {
    SetCrashLogDialog(nullptr);
    InstallUserInterface(nullptr);
    ReleaseSessionLock();
    gSettings.logToRegistry = 0;
  }

  void PretendCrashedSession(int logToRegistry) {
    WriteProfileInt(kSettingsSection, "Active Instance", 1);
    WriteProfileInt(kSettingsSection, "Log To Registry", logToRegistry);
    WriteProfileString(kSettingsSection, "Log Directory", logDir_.string());
  }

  fs::path LogFile() const { return logDir_ / kRegistryLogFileName; }

  RecordingUi ui_;
  std::vector<CrashLogDialogTexts> dialogs_;
  fs::path logDir_;
};

TEST_F(SessionCheckTest, CleanPreviousExitShowsNothingAndMarksTheSessionActive) {
  WriteProfileInt(kSettingsSection, "Active Instance", 0);
  WriteProfileString(kSettingsSection, "Log Directory", logDir_.string());
  CheckPreviousSession();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1);
}

TEST_F(SessionCheckTest, AbnormalEndWithoutRegistryLogListsThePossibleReasons) {
  PretendCrashedSession(0);
  CheckPreviousSession();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  const ShownBox& box = ui_.boxes[0];
  EXPECT_EQ(box.caption, "Please Read");
  EXPECT_EQ(box.type, 0x30);  // OK with the exclamation icon
  const std::string intro =
      "You see this message because Velmarod detected an abnormal termination of its previous session. "
      "It's not possible for Velmarod to know what happened, so we have to show you all possible reasons.\n\n1) ";
  EXPECT_EQ(box.text.rfind(intro, 0), 0u) << box.text;
  const size_t second = box.text.find(" normally.\n\n2) If Velmarod closed by itself");
  const size_t third = box.text.find("to us, informing what happened. \n\n3) If however");
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(second, third);
  EXPECT_EQ(box.text.substr(box.text.size() - 19), "Velmarod help file.");
  // It speaks of what a user of this system sees and does, not of another
  // system's tools and messages.
  for (const char* foreign : {"illegal instruction", "system monitor", "manual reset", "Task Manager",
                              "Windows", "registry"}) {
    EXPECT_EQ(box.text.find(foreign), std::string::npos) << foreign;
  }
  for (const char* own : {"Force Quit", "kill", "Segmentation fault", "power or reset button"}) {
    EXPECT_NE(box.text.find(own), std::string::npos) << own;
  }
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1);
}

TEST_F(SessionCheckTest, RegistryLogOnButEmptySaysNothingWasFound) {
  PretendCrashedSession(1);
  CheckPreviousSession();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_NE(ui_.boxes[0].text.find(
                "previous session. \n\nAlthough the advanced option \"Log to settings store\" is enabled, no previous "
                "session log data was found in the settings store. "),
            std::string::npos)
      << ui_.boxes[0].text;
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(SessionCheckTest, RecoveredLogFileHoldsTheLogsAsUtf16TextWithTheGraphMarker) {
  struct Case {
    std::string log;
    std::string graph;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "graph line 1\ngraph line 2", std::string(kGraphLogMarker) + "graph line 1\ngraph line 2"},
      {"10:00:01 Start\n10:00:02 Überspielung\n", "", "10:00:01 Start\n10:00:02 Überspielung\n"},
      {"session\n", "graph\n", std::string("session\n") + kGraphLogMarker + "graph\n"},
  };
  for (const Case& c : cases) {
    ReleaseSessionLock();
    dialogs_.clear();
    ui_.boxes.clear();
    // An older file of that name is replaced, not appended to.
    WriteTextFile(LogFile().string(), "stale content that must go away, and it is longer than the new text\n");
    PretendCrashedSession(1);
    WriteProfileString(kSettingsSection, "Previous Session Log", c.log);
    WriteProfileString(kSettingsSection, "Previous Session Graph Log", c.graph);
    CheckPreviousSession();

    EXPECT_TRUE(ui_.boxes.empty());
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].folder, logDir_.string() + "/");
    EXPECT_EQ(dialogs_[0].caption, "Log data recovered");
    std::string text;
    ASSERT_TRUE(ReadTextFile(LogFile().string(), text));
    EXPECT_EQ(text, c.expected);
    const std::string bytes = ReadString(LogFile());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));  // UTF-16LE byte-order mark
    if (c.expected.find('\n') != std::string::npos) {
      EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);  // CR LF line ends
    }
    // The check leaves the mirrored logs alone: only a clean exit empties them.
    EXPECT_EQ(GetProfileString(kSettingsSection, "Previous Session Log", "?"), c.log);
  }
}

TEST_F(SessionCheckTest, WithoutLogAndDestinationFolderTheFileGoesToTheStoredCurrentDirElseTheCurrentFolder) {
  const fs::path currentDir = test::MakeTempDir("current-dir");
  PretendCrashedSession(1);
  WriteProfileString(kSettingsSection, "Log Directory", "");
  WriteProfileString(kSettingsSection, "Destination Directory", "");
  WriteProfileString(kSettingsSection, "Current Dir", currentDir.string());
  WriteProfileString(kSettingsSection, "Previous Session Log", "log text\n");
  CheckPreviousSession();
  EXPECT_TRUE(fs::exists(currentDir / kRegistryLogFileName));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].folder, currentDir.string() + "/");

  ReleaseSessionLock();
  dialogs_.clear();
  const fs::path workDir = test::MakeTempDir("work-dir");
  const fs::path before = fs::current_path();
  fs::current_path(workDir);
  WriteProfileInt(kSettingsSection, "Active Instance", 1);
  DeleteSettingsValue(kSettingsSection, "Current Dir");
  CheckPreviousSession();
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(workDir / kRegistryLogFileName));
}

TEST_F(SessionCheckTest, UnwritableLogFolderExplainsWhyInTheNotice) {
  PretendCrashedSession(1);
  const fs::path missing = logDir_ / "does-not-exist";
  WriteProfileString(kSettingsSection, "Log Directory", missing.string());
  WriteProfileString(kSettingsSection, "Previous Session Log", "log text\n");
  CheckPreviousSession();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  const std::string& text = ui_.boxes[0].text;
  EXPECT_NE(text.find("Velmarod could not save the previous session log to disk. \n\nFile : " +
                      (missing / kRegistryLogFileName).string() + "\n\nThe system informs: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::strerror(ENOENT)), std::string::npos) << text;
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1);
}

// A child process that takes the session lock and waits until told to end.
pid_t StartOtherInstance(int& tellEnd) {
  int ready[2];
  int end[2];
  if (pipe(ready) != 0 || pipe(end) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(end[1]);
    InstanceLock lock;
    const char ok = lock.Acquire(kSessionLockName) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(end[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(end[0]);
  char ok = 'n';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  tellEnd = end[1];
  return ok == 'y' ? pid : -1;
}

TEST_F(SessionCheckTest, SecondInstanceSkipsTheReportButStillMarksTheSessionActive) {
  int tellEnd = -1;
  const pid_t other = StartOtherInstance(tellEnd);
  ASSERT_GT(other, 0);
  PretendCrashedSession(1);
  WriteProfileString(kSettingsSection, "Previous Session Log", "log text\n");
  CheckPreviousSession();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_FALSE(fs::exists(LogFile()));
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1);

  close(tellEnd);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  // With the other instance gone, this one is the first again.
  ReleaseSessionLock();
  CheckPreviousSession();
  EXPECT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(fs::exists(LogFile()));
}

TEST_F(SessionCheckTest, SecondCheckInTheSameProcessCountsAsAnotherInstance) {
  CheckPreviousSession();  // this process now holds the lock
  WriteProfileInt(kSettingsSection, "Active Instance", 1);
  CheckPreviousSession();
  EXPECT_TRUE(ui_.boxes.empty());
}

// The whole road of a crash: a session that mirrors its log is killed with
// SIGKILL in the middle of its work; the next start finds it, recovers the log
// up to the last line written and is not fooled by the dead session's lock.
TEST_F(SessionCheckTest, SessionKilledWithSigkillIsDetectedAndItsLogRecovered) {
  WriteProfileInt(kSettingsSection, "Active Instance", 0);
  WriteProfileInt(kSettingsSection, "Log To Registry", 1);
  WriteProfileString(kSettingsSection, "Log Directory", logDir_.string());
  WriteProfileString(kSettingsSection, "Previous Session Log", "");

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    InstallUserInterface(nullptr);
    CheckPreviousSession();
    gSettings.logToRegistry = 1;
    LogLine("Processing file %s", "track01.wav");
    LogLine("Applying Minimize Big Clicks");
    const char ok = 'y';
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();  // busy "processing" until killed
  }
  close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  CheckPreviousSession();
  EXPECT_TRUE(ui_.boxes.empty());
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].folder, logDir_.string() + "/");
  std::string text;
  ASSERT_TRUE(ReadTextFile(LogFile().string(), text));
  EXPECT_NE(text.find("Processing file track01.wav"), std::string::npos) << text;
  EXPECT_NE(text.find("Applying Minimize Big Clicks"), std::string::npos) << text;
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1);
}

// The clean end of a session that the store refuses to record (another
// program holds it in a write) is no abnormal end at the next start; the
// next session's own crash is reported all the same.
TEST_F(SessionCheckTest, ACleanEndTheStoreRefusedIsNoAbnormalEndAndTheNextCrashIsStillReported) {
  WriteProfileInt(kSettingsSection, "Active Instance", 0);
  WriteProfileString(kSettingsSection, "Log Directory", logDir_.string());
  CheckPreviousSession();
  ASSERT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1);
  ReleaseSessionLock();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(GetSettingsStorePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  RecordCleanSessionEnd();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(CleanSessionEndRecorded());
  ASSERT_EQ(GetProfileInt(kSettingsSection, "Active Instance", 0), 1) << "the store took the write after all";
  EXPECT_TRUE(fs::exists(CleanEndMarkerPath()));
  ui_.boxes.clear();  // the refused write was told

  CheckPreviousSession();
  EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front().text;
  EXPECT_FALSE(fs::exists(CleanEndMarkerPath()));
  EXPECT_FALSE(CleanSessionEndRecorded());
  ReleaseSessionLock();

  // This session ends without recording anything: a crash.
  CheckPreviousSession();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text.rfind("You see this message because Velmarod detected an abnormal termination", 0), 0u);
}

// A clean end the store takes leaves nothing beside it.
TEST_F(SessionCheckTest, ACleanEndTheStoreTakesLeavesNoFileBesideIt) {
  CheckPreviousSession();
  RecordCleanSessionEnd();
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
  EXPECT_FALSE(fs::exists(CleanEndMarkerPath()));
}

namespace {

// A session of its own in a child process: it runs the start-up check, says
// so, then waits for a byte on its pipe; 'c' ends it cleanly, as the
// program's end does. Killed, it ends as a crash does.
struct ChildSession {
  pid_t pid = -1;
  int tell = -1;

  bool Start() {
    int ready[2], orders[2];
    if (pipe(ready) != 0 || pipe(orders) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(ready[0]);
      close(orders[1]);
      InstallUserInterface(nullptr);
      CheckPreviousSession();
      const char ok = 'y';
      (void)!write(ready[1], &ok, 1);
      char order = 0;
      if (read(orders[0], &order, 1) == 1 && order == 'c') {
        RecordCleanSessionEnd();
        ReleaseSessionLock();
      }
      _exit(0);
    }
    close(ready[1]);
    close(orders[0]);
    tell = orders[1];
    char ok = 'n';
    const bool started = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    return started;
  }
  void EndCleanly() {
    const char order = 'c';
    (void)!write(tell, &order, 1);
    Reap();
  }
  void Kill() {
    kill(pid, SIGKILL);
    Reap();
  }
  void Reap() {
    close(tell);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

}  // namespace

// Two copies run at once and one of them is killed: whichever ends first,
// the copy that ends cleanly speaks for its own session only, and the next
// start tells of the other one's abnormal end, once.
TEST_F(SessionCheckTest, TheKillOfOneOfTwoCopiesIsToldAtTheNextStart) {
  struct Case {
    const char* name;
    bool kill;          // the second copy is killed (else it ends cleanly)
    bool killedFirst;   // it is killed before the first copy ends
  };
  const Case cases[] = {
      {"killed while the other still runs", true, true},
      {"killed after the other ended cleanly", true, false},
      {"both end cleanly", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.boxes.clear();
    WriteProfileInt(kSettingsSection, "Active Instance", 0);
    WriteProfileString(kSettingsSection, "Log Directory", logDir_.string());
    ChildSession first, second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    if (c.kill && c.killedFirst) second.Kill();
    first.EndCleanly();
    // The first copy's clean end speaks for itself: while the second one
    // still runs, a session is still active.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), c.kill && c.killedFirst ? 0 : 1);
    if (c.kill && !c.killedFirst) second.Kill();
    if (!c.kill) second.EndCleanly();

    CheckPreviousSession();
    EXPECT_EQ(ui_.boxes.size(), c.kill ? 1u : 0u);
    RecordCleanSessionEnd();
    ReleaseSessionLock();
    // Told once: the start after it finds nothing.
    ui_.boxes.clear();
    CheckPreviousSession();
    EXPECT_TRUE(ui_.boxes.empty());
    RecordCleanSessionEnd();
    ReleaseSessionLock();
  }
}

// An abnormal end, then a start that finds the settings store locked by
// another program: that start cannot read the store, and its own clean end
// can only be recorded beside the store. The abnormal end is told at the
// next start that can read the store.
TEST_F(SessionCheckTest, ACrashBeforeAStartRefusedForALockedStoreIsToldLater) {
  WriteProfileInt(kSettingsSection, "Active Instance", 0);
  WriteProfileString(kSettingsSection, "Log Directory", logDir_.string());
  ChildSession crashed;
  ASSERT_TRUE(crashed.Start());
  crashed.Kill();

  // The start with the store locked: refused at its check.
  CloseSettingsStore();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(GetSettingsStorePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  SetRegistryProfile(kRegistryKey, kProfileName);
  ASSERT_FALSE(CheckSettingsStore().empty()) << "the store was not found locked";
  CheckPreviousSession();
  RecordCleanSessionEnd();
  ReleaseSessionLock();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ui_.boxes.clear();  // the refused store was told

  SetRegistryProfile(kRegistryKey, kProfileName);
  ASSERT_EQ(CheckSettingsStore(), "");
  CheckPreviousSession();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text.rfind("You see this message because Velmarod detected an abnormal termination", 0), 0u);
}

// The removals of files that this test refuses, as a disk that is read-only
// or a file that the system protects refuses them.
std::string gRefusedRemoval;

}  // namespace

extern "C" int unlink(const char* path) {
  using UnlinkFn = int (*)(const char*);
  static const auto real = reinterpret_cast<UnlinkFn>(dlsym(RTLD_NEXT, "unlink"));
  if (!gRefusedRemoval.empty() && gRefusedRemoval == path) {
    errno = EPERM;
    return -1;
  }
  return real(path);
}

namespace {

// The mark that a clean end leaves beside a store that refused the clean
// end's write counts only when it is a file that the check can remove: a
// folder of its name, or a mark that stays, must not silence an abnormal
// end, this time or any later one.
TEST_F(SessionCheckTest, TheCleanEndMarkSilencesNothingWhenItIsAFolderOrCannotBeRemoved) {
  struct Case {
    const char* name;
    bool folder;   // a folder stands under the mark's name
    bool refused;  // a file, whose removal is refused
  };
  const Case cases[] = {{"a folder of its name", true, false}, {"a mark that cannot be removed", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(CleanEndMarkerPath());
    if (c.folder) fs::create_directories(fs::path(CleanEndMarkerPath()) / "inside");
    if (c.refused) std::ofstream(CleanEndMarkerPath()).flush();
    gRefusedRemoval = c.refused ? CleanEndMarkerPath() : "";
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      ui_.boxes.clear();
      PretendCrashedSession(0);
      CheckPreviousSession();
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].text.rfind("You see this message because Velmarod detected an abnormal termination", 0),
                0u);
      ReleaseSessionLock();
      fs::remove_all(SessionRecordsFolder());
    }
    gRefusedRemoval.clear();
    fs::remove_all(CleanEndMarkerPath());
  }
}

TEST(CrashLogDialogTexts, WithoutAnInstalledDialogTheTextsGoToAMessageBox) {
  RecordingUi ui;
  InstallUserInterface(&ui);
  SetCrashLogDialog(nullptr);
  ShowCrashLogDialog(MakeCrashLogDialogTexts("/home/user/logs/"));
  InstallUserInterface(nullptr);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Log data recovered");
  EXPECT_NE(ui.boxes[0].text.find("written to this directory:\n/home/user/logs/\n\nWe need this file"),
            std::string::npos)
      << ui.boxes[0].text;
}

class OpenFolderTest : public SessionCheckTest {
 protected:
  void SetUp() override {
    SessionCheckTest::SetUp();
    binDir_ = test::MakeTempDir("bin");
    record_ = binDir_ / "opened.txt";
    const fs::path opener = binDir_ / "xdg-open";
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_.string() << "'\nexit ${FAKE_OPENER_STATUS:-0}\n";
    script.close();
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    setenv("PATH", (binDir_.string() + ":" + oldPath_).c_str(), 1);
    unsetenv("FAKE_OPENER_STATUS");
    ClearSessionLog();
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_OPENER_STATUS");
    SessionCheckTest::TearDown();
  }
  std::string Opened() const { return fs::exists(record_) ? ReadString(record_) : std::string("<not opened>"); }

  fs::path binDir_;
  fs::path record_;
  std::string oldPath_;
};

TEST_F(OpenFolderTest, MissingFolderIsCreatedThenOpened) {
  const fs::path folder = logDir_ / "new" / "deeper";
  EXPECT_EQ(OpenFolderInExplorer(nullptr, folder.string()), 1);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Opened(), folder.string() + "/");
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenFolderTest, EmptyFolderOpensTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(logDir_);
  const int result = OpenFolderInExplorer(nullptr, "");
  fs::current_path(before);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Opened(), logDir_.string() + "/");
}

TEST_F(OpenFolderTest, RelativeFolderIsOpenedAsAnAbsolutePath) {
  const fs::path before = fs::current_path();
  fs::current_path(logDir_);
  const int result = OpenFolderInExplorer(nullptr, "-rf");
  fs::current_path(before);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Opened(), logDir_.string() + "/-rf/");
  EXPECT_TRUE(fs::is_directory(logDir_ / "-rf"));
}

TEST_F(OpenFolderTest, OpenerFailureIsLoggedAndShown) {
  setenv("FAKE_OPENER_STATUS", "2", 1);
  EXPECT_EQ(OpenFolderInExplorer(nullptr, logDir_.string()), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Cannot open folder");
  EXPECT_EQ(ui_.boxes[0].text, "Cannot open folder. Reason informed by the system: The specified file was not found.");
  EXPECT_EQ(ui_.boxes[0].type, 0x10);
  EXPECT_NE(GetSessionLog().find("Cannot open folder. Reason informed by the system: The specified file was not found."),
            std::string::npos);
}

// Without anything that opens folders (no opener at all, or an opener that
// finds no file manager) the box says so and shows where the folder is.
TEST_F(OpenFolderTest, WithoutAFileManagerTheBoxNamesTheFolder) {
  const fs::path folder = logDir_ / "out";
  for (const bool openerInstalled : {false, true}) {
    SCOPED_TRACE(openerInstalled ? "opener finds no file manager" : "no opener");
    ui_.boxes.clear();
    ClearSessionLog();
    if (openerInstalled) {
      setenv("FAKE_OPENER_STATUS", "3", 1);
    } else {
      setenv("PATH", (binDir_ / "empty").c_str(), 1);
    }
    EXPECT_EQ(OpenFolderInExplorer(nullptr, folder.string()), 0);
    setenv("PATH", (binDir_.string() + ":" + oldPath_).c_str(), 1);
    unsetenv("FAKE_OPENER_STATUS");
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, "Cannot open folder");
    EXPECT_EQ(ui_.boxes[0].text, "Cannot open the folder: no file manager was found.\n\n" + folder.string());
    EXPECT_EQ(ui_.boxes[0].type, 0x10);
    EXPECT_EQ(ui_.boxes[0].text.find("association"), std::string::npos);
    EXPECT_NE(GetSessionLog().find("Cannot open folder " + folder.string() + ": no file manager was found."),
              std::string::npos);
  }
}

TEST(ShellOpenErrorText, KnownCodesAndTheRest) {
  EXPECT_EQ(ShellOpenErrorText(3), "The specified path was not found.");
  EXPECT_EQ(ShellOpenErrorText(32), "The specified DLL was not found.");
  EXPECT_EQ(ShellOpenErrorText(1004), "Unknown error 1004.");
  EXPECT_EQ(ShellOpenErrorText(-7), "Unknown error -7.");
}

}  // namespace

// A session its user ended at once (a second Ctrl-C) left the clean-end mark:
// the next start tells of no abnormal end, but with "Log To Registry" on it
// keeps that session's mirrored log, the only record of the cut run, in the
// file a crash's log goes to.
TEST_F(SessionCheckTest, TheLogOfASessionEndedAtOnceIsKeptWithoutTheNotice) {
  const struct {
    const char* what;
    int logToRegistry;
    const char* log;
    const char* graph;
    bool mark;
    const char* kept;  // nullptr: no file
  } cases[] = {
      {"ended at once, mirrored", 1, "10:00:01 File take.wav was moved to the trash\n", "", true,
       "10:00:01 File take.wav was moved to the trash\n"},
      {"with the graph log", 1, "session\n", "graph\n", true, "session\n\n\n=========== Begin independent graph build "
                                                             "log\n\ngraph\n"},
      {"not mirrored", 0, "session\n", "", true, nullptr},
      {"mirrored, nothing in it", 1, "", "", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseSessionLock();
    // The record of the row before ended with the test, not with its session.
    fs::remove_all(SessionRecordsFolder());
    dialogs_.clear();
    ui_.boxes.clear();
    fs::remove(LogFile());
    PretendCrashedSession(c.logToRegistry);
    WriteProfileString(kSettingsSection, "Previous Session Log", c.log);
    WriteProfileString(kSettingsSection, "Previous Session Graph Log", c.graph);
    if (c.mark) std::ofstream(CleanEndMarkerPath()).flush();
    CheckPreviousSession();
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front().text;
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_FALSE(fs::exists(CleanEndMarkerPath()));
    if (c.kept == nullptr) {
      EXPECT_FALSE(fs::exists(LogFile()));
      continue;
    }
    std::string text;
    ASSERT_TRUE(ReadTextFile(LogFile().string(), text));
    EXPECT_EQ(text, c.kept);
  }
}
