// Every start of the program does the same session bookkeeping: the program
// without a screen (an unattended run and the usage answer) and the windowed
// unattended start alike check for a crash of the previous session, clear a
// pending reset or run the migrations, write the settings backup file at the
// end and leave no session folder behind. A settings file of "/cfg=" that
// cannot be used stops an unattended run before it touches a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <wx/msgdlg.h>

#include "ui/WxTestSupport.h"
#include "core/AppFolders.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/ShellCommand.h"
#include "core/TextFile.h"
#include "core/UserInterface.h"
#include "services/SessionCheck.h"
#include "support/WavWriter.h"
#include "support/ChildProgram.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestEnvironment.h"
#include "ui/DesktopProgram.h"
#include "ui/app/App.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCrashNotice = "You see this message because Velmarod detected an abnormal termination";

void WriteToneWav(const fs::path& path, double seconds) {
  velmarod::test::WriteStereoTone(path, {.seconds = seconds, .amplitude = 9000.0 / 32767});
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// A text file in the format of the settings backup file (UTF-16 with its mark).
void WriteBackupFile(const fs::path& path, const std::string& lines) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(WriteTextFile(path.string(), lines, TextFileWriter::Mode::Truncate));
}

struct ProgramRun {
  int status = -1;
  std::string err;
};

// The built program, without a screen, in folder, with the test's own home,
// configuration and data folders; started, not waited for. Its standard
// error goes to errPath.
pid_t StartWithoutScreen(const fs::path& folder, const std::vector<std::string>& args, const fs::path& errPath) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  velmarod::test::DieWithTheTest();
  if (chdir(folder.c_str()) != 0) _exit(126);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("velmarod"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VELMAROD_PROGRAM, argv.data());
  _exit(127);
}

ProgramRun RunWithoutScreen(const fs::path& folder, const std::vector<std::string>& args) {
  ProgramRun run;
  const fs::path errPath = folder.parent_path() / (folder.filename().string() + "-stderr.txt");
  const pid_t pid = StartWithoutScreen(folder, args, errPath);
  if (pid < 0) return run;
  int status = 0;
  // A start takes a few seconds even on a busy machine; one that has not
  // ended well within the test's time-out waits for an answer.
  const bool ended = velmarod::test::WaitForChildToEnd(pid, status, std::chrono::seconds(30));
  run.err = ReadAll(errPath);
  run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The ways the program starts.
enum class Start { WithoutScreenUnattended, WithoutScreenUsage, WindowedUnattended };

const char* Name(Start start) {
  switch (start) {
    case Start::WithoutScreenUnattended:
      return "without a screen, /tbm";
    case Start::WithoutScreenUsage:
      return "without a screen, no switch";
    case Start::WindowedUnattended:
      return "windowed, /tbm";
  }
  return "";
}

class ProgramSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    std::error_code ec;
    previous_ = fs::current_path(ec);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(previous_, ec);
    SetUnattendedStart(false);
    SetUnattendedMode(0);
  }

  // A fresh profile with what every start here needs: no help window, no
  // update check, a log file for each run.
  void FreshProfile() {
    DeleteSettingsKey();
    std::error_code ec;
    fs::remove(GetSettingsBackupPath(), ec);
    fs::remove(CleanEndMarkerPath(), ec);
    fs::remove_all(SessionRecordsFolder(), ec);
    fs::remove_all(GetAppDataLogFolder(), ec);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "Check For Updates", 0);
    WriteProfileInt(kSettingsSection, "Create Log Files", 1);
  }

  // Starts the program the given way in folder; for a run, on "a.wav".
  ProgramRun StartProgram(Start start, const fs::path& folder, std::vector<std::string> args) {
    // Only the program may hold the store while it runs.
    CloseSettingsStore();
    if (start != Start::WindowedUnattended) return RunWithoutScreen(folder, args);
    velmarod::test::ModalAnswerer answer([this](wxDialog* dialog) {
      boxesShown_.push_back(dialog->GetTitle().utf8_string());
      return static_cast<int>(wxID_OK);
    });
    fs::current_path(folder);
    args.insert(args.begin(), "velmarod");
    CVelmarodApp& app = GetVelmarodApp();
    app.SetArguments(args);
    testing::internal::CaptureStderr();
    ProgramRun run;
    run.status = app.InitInstance();
    run.err = testing::internal::GetCapturedStderr();
    app.SetArguments({});
    fs::current_path(previous_);
    // The next start of this process is a start of its own.
    SetUnattendedStart(false);
    SetUnattendedMode(0);
    return run;
  }

  static std::vector<std::string> ArgsFor(Start start) {
    return start == Start::WithoutScreenUsage ? std::vector<std::string>{} : std::vector<std::string>{"/tbm", "a.wav"};
  }

  fs::path previous_;
  std::vector<std::string> boxesShown_;
};

}  // namespace

TEST_F(ProgramSessionTest, EveryStartChecksForACrashRunsTheMigrationsAndEndsCleanly) {
  for (const Start start : {Start::WithoutScreenUnattended, Start::WithoutScreenUsage, Start::WindowedUnattended}) {
    SCOPED_TRACE(Name(start));
    FreshProfile();
    // The previous session did not end cleanly, and left its mirrored log.
    WriteProfileInt(kSettingsSection, "Active Instance", 1);
    WriteProfileString(kSettingsSection, "Previous Session Log", "what the crashed session did");
    // What the migrations bring over: the older edition's settings and the
    // previous version's presets.
    WriteBackupFile(GetAppDataFolder() + "/Velmarod4/vdk.rgk", "4\tFrom The Older Edition\t7\n");
    const fs::path oldPresets = fs::path(GetDocumentsFolder()) / "Velmarod3" / "Presets";
    fs::create_directories(oldPresets);
    std::ofstream(oldPresets / "Warm.txt") << "preset";
    const fs::path newPresets = fs::path(GetDocumentsFolder()) / "Velmarod4 (64 bits)" / "Presets";
    fs::remove_all(newPresets);

    const fs::path folder = velmarod::test::MakeTempDir("start");
    WriteToneWav(folder / "a.wav", 1.0);
    boxesShown_.clear();
    const ProgramRun run = StartProgram(start, folder, ArgsFor(start));

    EXPECT_EQ(run.status, start == Start::WithoutScreenUsage ? 2 : 0) << run.err;
    EXPECT_TRUE(boxesShown_.empty()) << "a box waited: " << boxesShown_.front();
    // The crash was told where the reader of this start looks.
    EXPECT_NE(run.err.find(kCrashNotice), std::string::npos) << run.err;
    if (start != Start::WithoutScreenUsage) {
      // An unattended run also keeps the notice in its log file.
      std::string log;
      ASSERT_TRUE(ReadTextFile((folder / "velmarod4_log.txt").string(), log));
      EXPECT_NE(log.find(kCrashNotice), std::string::npos) << log;
      EXPECT_TRUE(fs::exists(folder / "a_NEW.wav"));
    }
    // The migrations ran.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "From The Older Edition", -1), 7);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Registry Data x64 Exists", -1), 1);
    EXPECT_TRUE(fs::exists(newPresets / "Warm.txt"));
    // The clean end: the next start finds no crash, the mirrored log is gone,
    // the backup file holds the store, and no session folder is left.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
    EXPECT_EQ(GetProfileString(kSettingsSection, "Previous Session Log", "x"), "");
    std::string backup;
    ASSERT_TRUE(ReadTextFile(GetSettingsBackupPath(), backup));
    EXPECT_NE(backup.find("4\tFrom The Older Edition\t7"), std::string::npos) << backup;
    EXPECT_NE(backup.find("4\tActive Instance\t0"), std::string::npos) << backup;
    EXPECT_TRUE(FilesIn(GetAppDataLogFolder()).empty());
  }
}

TEST_F(ProgramSessionTest, EveryStartClearsAPendingResetAndSkipsTheMigrations) {
  for (const Start start : {Start::WithoutScreenUnattended, Start::WithoutScreenUsage, Start::WindowedUnattended}) {
    SCOPED_TRACE(Name(start));
    FreshProfile();
    WriteProfileInt(kSettingsSection, "Reset", 1);
    WriteBackupFile(GetAppDataFolder() + "/Velmarod4/vdk.rgk", "4\tFrom The Older Edition\t7\n");

    const fs::path folder = velmarod::test::MakeTempDir("reset");
    WriteToneWav(folder / "a.wav", 1.0);
    const ProgramRun run = StartProgram(start, folder, ArgsFor(start));

    EXPECT_EQ(run.status, start == Start::WithoutScreenUsage ? 2 : 0) << run.err;
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", -1), -1);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Registry Data x64 Exists", -1), -1);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "From The Older Edition", -1), -1);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
  }
}

// An unattended run whose settings file cannot be used does not go on with
// other settings: it says why, touches no file and ends with status 1.
TEST_F(ProgramSessionTest, AnUnusableSettingsFileStopsAnUnattendedRunBeforeAnyFile) {
  for (const Start start : {Start::WithoutScreenUnattended, Start::WindowedUnattended}) {
    struct Case {
      std::string file;
      std::string contents;  // written when not empty
      std::string reason;
    };
    const Case cases[] = {
        {"missing.txt", "", "Could not read settings file missing.txt.\nReason: No such file or directory"},
        {"junk.rgk", "nothing a program wrote\n",
         "Settings file junk.rgk holds no valid setting line.\nLine 1 of settings file junk.rgk was not used: its "
         "fields are not separated by tabs. A line is the type (4 for a number, 1 for a text), a tab, the setting's "
         "name, a tab and its value; blanks belong to the name or the value."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(start)) + ", " + c.file);
      FreshProfile();
      const fs::path folder = velmarod::test::MakeTempDir("cfg");
      WriteToneWav(folder / "a.wav", 1.0);
      if (!c.contents.empty()) std::ofstream(folder / c.file) << c.contents;
      const std::string source = ReadAll(folder / "a.wav");
      struct stat before {};
      ASSERT_EQ(stat((folder / "a.wav").c_str(), &before), 0);
      const std::set<std::string> filesBefore = FilesIn(folder);
      boxesShown_.clear();

      const ProgramRun run = StartProgram(start, folder, {"/tbm", "/cfg=" + c.file, "a.wav"});

      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(boxesShown_.empty()) << "a box waited: " << boxesShown_.front();
      EXPECT_NE(run.err.find("[Final Report]\n" + c.reason + "\nThe unattended run was not started"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("Not every file was processed."), std::string::npos) << run.err;
      // Nothing touched: the source as it was, no file made but the log.
      EXPECT_EQ(ReadAll(folder / "a.wav"), source);
      struct stat after {};
      ASSERT_EQ(stat((folder / "a.wav").c_str(), &after), 0);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      std::set<std::string> made = FilesIn(folder);
      for (const std::string& name : filesBefore) made.erase(name);
      EXPECT_EQ(made, std::set<std::string>{"velmarod4_log.txt"});
      std::string log;
      ASSERT_TRUE(ReadTextFile((folder / "velmarod4_log.txt").string(), log));
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
      // The session's bookkeeping is done all the same.
      EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
      EXPECT_TRUE(FilesIn(GetAppDataLogFolder()).empty());
    }
  }
}

// An unattended run given a switch it cannot read does not go on with the
// stored settings: it names the switch, touches no file and ends with status 2,
// the status of a command line that cannot be understood.
TEST_F(ProgramSessionTest, AnUnknownSwitchStopsAnUnattendedRunBeforeAnyFile) {
  for (const Start start : {Start::WithoutScreenUnattended, Start::WindowedUnattended}) {
    for (const std::string& bad : {std::string("/unknown"), std::string("/w9"), std::string("/")}) {
      SCOPED_TRACE(std::string(Name(start)) + ", " + bad);
      FreshProfile();
      WriteProfileInt(kSettingsSection, "Create Log Files", 0);
      const fs::path folder = velmarod::test::MakeTempDir("switch");
      WriteToneWav(folder / "a.wav", 1.0);
      const std::string source = ReadAll(folder / "a.wav");
      boxesShown_.clear();

      const ProgramRun run = StartProgram(start, folder, {"/tbm", bad, "a.wav"});

      // A command line that cannot be understood ends with status 2 and the
      // usage, with /tbm as without it.
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_TRUE(boxesShown_.empty()) << "a box waited: " << boxesShown_.front();
      EXPECT_NE(run.err.find("[Final Report]\nInvalid switch:" + bad + "\nThe unattended run was not started"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("Usage: velmarod /tbm"), std::string::npos) << run.err;
      EXPECT_EQ(ReadAll(folder / "a.wav"), source);
      EXPECT_EQ(FilesIn(folder), std::set<std::string>{"a.wav"});
      EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
    }
  }
}

namespace {

// The settings store's file, and the ways it can be unusable.
fs::path StorePath() { return GetSettingsStorePath(); }

void RemoveStoreFiles() {
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove_all(StorePath().string() + tail, ec);
}

// A whole-file write lock on the store, held by another process until this
// object ends: as another program holding the store open for writing does.
class StoreLockedByAnotherProcess {
 public:
  StoreLockedByAnotherProcess() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      velmarod::test::DieWithTheTest();
      const int fd = open(StorePath().c_str(), O_RDWR);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const char ok = fd >= 0 && fcntl(fd, F_SETLKW, &whole) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    char answer = 'n';
    if (pid_ > 0 && read(ready[0], &answer, 1) == 1) locked_ = answer == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  ~StoreLockedByAnotherProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

}  // namespace

// A settings store that cannot be used is not passed over in silence: an
// unattended run names the store and why, touches no file, ends with status 1
// and leaves the store and the settings backup file as they were.
TEST_F(ProgramSessionTest, AnUnusableSettingsStoreStopsAnUnattendedRunAndKeepsItsBackup) {
  struct Case {
    const char* what;
    std::function<void()> spoil;  // makes the store unusable, after it was filled
    std::string reason;           // in the report, after the store's name
    bool keepsFile;               // the store's file is there afterwards as it was made
  };
  const std::string store = StorePath().string();
  std::unique_ptr<velmarod::test::ReadOnlyFolder> readOnly;
  const Case cases[] = {
      {"random bytes", [&] {
         std::string junk(16384, '\0');
         uint32_t x = 12345;
         for (char& c : junk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         RemoveStoreFiles();
         std::ofstream(store, std::ios::binary) << junk;
       }, "could not be read: file is not a database", true},
      {"cut short", [&] {
         for (int i = 0; i < 400; ++i) WriteProfileString(kSettingsSection, "Filler " + std::to_string(i), std::string(200, 'f'));
         CloseSettingsStore();
         fs::resize_file(store, fs::file_size(store) / 2);
       }, "could not be read:", true},
      {"cut to 0 bytes", [&] {
         // As a full disk or a crash while it was made leaves it.
         RemoveStoreFiles();
         std::ofstream(store, std::ios::binary).flush();
       }, "could not be read: the file is empty (0 bytes) and holds no settings", true},
      {"a folder in its place", [&] {
         RemoveStoreFiles();
         fs::create_directories(store);
       }, "could not be opened or written: a folder is in its place", false},
      {"a read-only configuration folder", [&] {
         CloseSettingsStore();
         readOnly = std::make_unique<velmarod::test::ReadOnlyFolder>(StorePath().parent_path());
       }, "could not be opened or written: unable to open database file", false},
  };
  for (const Start start : {Start::WithoutScreenUnattended, Start::WindowedUnattended}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(start)) + ", " + c.what);
      SetRegistryProfile(kRegistryKey, kProfileName);
      RemoveStoreFiles();
      FreshProfile();
      WriteProfileInt(kSettingsSection, "Create Log Files", 0);
      WriteBackupFile(GetSettingsBackupPath(), "4\tKept\t1\n");
      const std::string backup = ReadAll(GetSettingsBackupPath());
      ASSERT_FALSE(backup.empty());
      const fs::path folder = velmarod::test::MakeTempDir("store");
      WriteToneWav(folder / "a.wav", 1.0);
      const std::string source = ReadAll(folder / "a.wav");
      c.spoil();
      if (readOnly && !readOnly->usable()) GTEST_SKIP() << "no read-only folder could be made";
      const std::string storeBefore = c.keepsFile ? ReadAll(store) : std::string();
      boxesShown_.clear();

      // The backup file given to /cfg= is not what the user is told about:
      // the store is.
      const ProgramRun run = StartProgram(start, folder, {"/tbm", "/cfg=" + GetSettingsBackupPath(), "a.wav"});

      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(boxesShown_.empty()) << "a box waited: " << boxesShown_.front();
      EXPECT_NE(run.err.find("[Final Report]\nThe settings store " + store + " " + c.reason), std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find(GetSettingsBackupPath()), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("The unattended run was not started"), std::string::npos) << run.err;
      EXPECT_EQ(ReadAll(folder / "a.wav"), source);
      EXPECT_EQ(FilesIn(folder), std::set<std::string>{"a.wav"});
      EXPECT_EQ(ReadAll(GetSettingsBackupPath()), backup);
      if (c.keepsFile) {
        EXPECT_TRUE(fs::is_regular_file(store));
        EXPECT_EQ(ReadAll(store), storeBefore);
      }
      readOnly.reset();
      RemoveStoreFiles();
      SetRegistryProfile(kRegistryKey, kProfileName);
    }
  }
}

// The windowed program tells the user which store it could not use and why
// before anything else, then starts with the default settings; the store and
// the settings backup file stay as they were. A store it could not use is no
// first start: the first-start greeting does not come.
TEST_F(ProgramSessionTest, AWindowedStartTellsOfAnUnusableStoreBeforeItStartsWithDefaults) {
  struct Case {
    const char* what;
    std::string contents;
    std::string reason;
  };
  const Case cases[] = {
      {"random bytes", std::string(8192, 'Z'), "could not be read: file is not a database"},
      {"cut to 0 bytes", "", "could not be read: the file is empty (0 bytes) and holds no settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRegistryProfile(kRegistryKey, kProfileName);
    RemoveStoreFiles();
    FreshProfile();
    WriteBackupFile(GetSettingsBackupPath(), "4\tKept\t1\n");
    const std::string backup = ReadAll(GetSettingsBackupPath());
    CloseSettingsStore();
    const std::string store = StorePath().string();
    RemoveStoreFiles();
    std::ofstream(store, std::ios::binary) << c.contents;
    const fs::path folder = velmarod::test::MakeTempDir("windowed-store");

    std::vector<std::string> shown;
    velmarod::test::ModalAnswerer answer([&shown](wxDialog* dialog) {
      const auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
      shown.push_back(box != nullptr ? box->GetMessage().utf8_string() : "[" + dialog->GetTitle().utf8_string() + "]");
      // The user has read the first box; the desktop then ends the session,
      // so that the main window closes as soon as it is there.
      if (shown.size() == 1) raise(SIGTERM);
      return static_cast<int>(wxID_OK);
    });
    fs::current_path(folder);
    CVelmarodApp& app = GetVelmarodApp();
    app.SetArguments({"velmarod"});
    const int status = app.InitInstance();
    app.SetArguments({});
    fs::current_path(previous_);

    EXPECT_EQ(status, 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().rfind("The settings store " + store + " " + c.reason, 0), 0u) << shown.front();
    EXPECT_NE(shown.front().find("starts with the default settings"), std::string::npos) << shown.front();
    for (const std::string& text : shown) {
      EXPECT_EQ(text.find("visually disabled"), std::string::npos) << "the first-start greeting came: " << text;
    }
    EXPECT_EQ(ReadAll(store), c.contents);
    EXPECT_EQ(ReadAll(GetSettingsBackupPath()), backup);
    RemoveStoreFiles();
    SetRegistryProfile(kRegistryKey, kProfileName);
  }
}

namespace {

// The files beside the settings backup file named as kept copies of it.
std::vector<fs::path> KeptBackups() {
  std::vector<fs::path> kept;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fs::path(GetSettingsBackupPath()).parent_path(), ec);
       !ec && it != fs::directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.rfind("vdk ", 0) == 0 && it->path().extension() == ".rgk") kept.push_back(it->path());
  }
  return kept;
}

}  // namespace

// A first start (no settings store at all) while the settings backup file
// still holds the settings of an earlier session: the run goes on with the
// defaults, the earlier backup file is kept beside the new one under a dated
// name, and the start says where it is and how to import it. A later start
// keeps nothing more and says nothing.
TEST_F(ProgramSessionTest, AFirstStartKeepsTheEarlierBackupAndSaysWhereItIs) {
  for (const Start start : {Start::WithoutScreenUnattended, Start::WindowedUnattended}) {
    SCOPED_TRACE(Name(start));
    SetRegistryProfile(kRegistryKey, kProfileName);
    CloseSettingsStore();
    RemoveStoreFiles();
    std::error_code ec;
    fs::remove_all(fs::path(GetSettingsBackupPath()).parent_path(), ec);
    WriteBackupFile(GetSettingsBackupPath(), "1\tNew File Suffix\t_MINE\n4\tFilter DB 1\t-40\n");
    const std::string earlier = ReadAll(GetSettingsBackupPath());
    const fs::path folder = velmarod::test::MakeTempDir("first-start");
    WriteToneWav(folder / "a.wav", 1.0);

    const ProgramRun run = StartProgram(start, folder, {"/tbm", "a.wav"});

    EXPECT_EQ(run.status, 0) << run.err;
    // The defaults made the file.
    EXPECT_TRUE(fs::exists(folder / "a_NEW.wav"));
    const std::vector<fs::path> kept = KeptBackups();
    ASSERT_EQ(kept.size(), 1u) << run.err;
    EXPECT_EQ(ReadAll(kept.front()), earlier);
    EXPECT_NE(run.err.find("No settings store was found"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(ImportSettingsSwitch(kept.front().string())), std::string::npos) << run.err;
    // The backup file follows the new store, as at every clean end.
    std::string backup;
    ASSERT_TRUE(ReadTextFile(GetSettingsBackupPath(), backup));
    EXPECT_NE(backup.find("4\tActive Instance\t0"), std::string::npos) << backup;
    EXPECT_EQ(backup.find("_MINE"), std::string::npos) << backup;

    fs::remove(folder / "a_NEW.wav");
    const ProgramRun again = StartProgram(start, folder, {"/tbm", "a.wav"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("No settings store was found"), std::string::npos) << again.err;
    EXPECT_EQ(KeptBackups(), kept);
    EXPECT_EQ(ReadAll(kept.front()), earlier);
    for (const fs::path& file : kept) fs::remove(file, ec);
  }
}

// A store that another process holds locked is waited for a few seconds, not
// for as long as the lock lasts; then the run names the locked file and stops.
TEST_F(ProgramSessionTest, ASettingsStoreLockedByAnotherProcessStopsAnUnattendedRunAfterAShortWait) {
  for (const Start start : {Start::WithoutScreenUnattended, Start::WindowedUnattended}) {
    SCOPED_TRACE(Name(start));
    SetRegistryProfile(kRegistryKey, kProfileName);
    FreshProfile();
    WriteProfileInt(kSettingsSection, "Create Log Files", 0);
    const fs::path folder = velmarod::test::MakeTempDir("locked");
    WriteToneWav(folder / "a.wav", 1.0);
    CloseSettingsStore();
    ProgramRun run;
    {
      const StoreLockedByAnotherProcess lock;
      ASSERT_TRUE(lock.locked());
      run = StartProgram(start, folder, {"/tbm", "a.wav"});
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("[Final Report]\nThe settings store " + StorePath().string() + " is locked by another program"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"a.wav"});
    SetRegistryProfile(kRegistryKey, kProfileName);
  }
}

namespace {

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace

namespace {

// Stores an output command for an unattended run of a.wav in folder that,
// once it has made the destination, waits until the file go exists: the
// output step is where another program then locks the store. Starts the run
// and returns its pid once it waits there, or -1 when it ended or never got
// there (it is ended then).
pid_t StartRunHeldAtItsOutput(const fs::path& folder, const std::string& go, const fs::path& errPath,
                              int& status) {
  const std::string copied = folder.string() + "-copied";
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "OUT");
  WriteProfileString(kSettingsSection, "Output External Command",
                     "cp \"%src\" \"%dst\" && : > '" + copied + "' && while [ ! -e '" + go +
                         "' ]; do sleep 0.05; done");
  CloseSettingsStore();
  const pid_t pid = StartWithoutScreen(folder, {"/tbm", "a.wav"}, errPath);
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(copied)) return pid;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

// Another program takes the settings store into a long write while a run is
// under way. The first setting that cannot be written is said once, with the
// store and the reason, on standard error, in the log file and in the final
// report; the many writes after it (each log line is one here) do not wait
// for the lock again, so the run ends as it would have.
TEST_F(ProgramSessionTest, AStoreLockedDuringARunIsSaidOnceAndNotWaitedForAgain) {
  SetRegistryProfile(kRegistryKey, kProfileName);
  FreshProfile();
  WriteProfileInt(kSettingsSection, "Log To Registry", 1);
  const fs::path folder = velmarod::test::MakeTempDir("locked-later");
  WriteToneWav(folder / "a.wav", 1.0);
  // The output step is where the lock comes: the command that makes the
  // destination says that it has, then waits until the store is locked.
  const std::string go = folder.string() + "-go";
  const fs::path errPath = folder.string() + "-stderr.txt";
  int status = 0;
  const pid_t pid = StartRunHeldAtItsOutput(folder, go, errPath, status);
  ASSERT_GT(pid, 0) << "the run did not reach its output step: " << ReadAll(errPath);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(StorePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::ofstream(go).flush();
  // One wait for the lock and the end of a short run; a wait at every
  // write would take minutes.
  const bool ended = velmarod::test::WaitForChildToEnd(pid, status, std::chrono::seconds(20));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const std::string err = ReadAll(errPath);
  ASSERT_TRUE(ended) << "the run waited at every write of a setting: " << err;

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_TRUE(fs::exists(folder / "a_NEW.out")) << testing::PrintToString(FilesIn(folder));
  const std::string told = "A setting could not be saved: the settings store " + StorePath().string() +
                           " could not be written (database is locked).";
  const size_t reportAt = err.find("[Final Report]");
  ASSERT_NE(reportAt, std::string::npos) << err;
  EXPECT_EQ(Occurrences(err.substr(0, reportAt), told), 1u) << err;
  EXPECT_EQ(Occurrences(err.substr(reportAt), told), 1u) << err;
  std::string log;
  ASSERT_TRUE(ReadTextFile((folder / "velmarod4_log.txt").string(), log));
  EXPECT_EQ(Occurrences(log, told), 1u) << log;
}

// Another program holds the settings store in a write from the output step
// of a run to the end of the program, so that the only settings write it
// refuses is the one that marks the session as ended. The refusal is told in
// the log file and the final report of that run, and the next start, which
// finds the store free again, does not call the normal end an abnormal one.
TEST_F(ProgramSessionTest, AStoreLockedUntilTheEndOfARunIsToldInItsReportAndRaisesNoCrashNotice) {
  SetRegistryProfile(kRegistryKey, kProfileName);
  FreshProfile();
  const fs::path folder = velmarod::test::MakeTempDir("locked-to-the-end");
  WriteToneWav(folder / "a.wav", 1.0);
  const std::string go = folder.string() + "-go";
  const fs::path errPath = folder.string() + "-stderr.txt";
  int status = 0;
  const pid_t pid = StartRunHeldAtItsOutput(folder, go, errPath, status);
  ASSERT_GT(pid, 0) << "the run did not reach its output step: " << ReadAll(errPath);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(StorePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::ofstream(go).flush();
  const bool ended = velmarod::test::WaitForChildToEnd(pid, status, std::chrono::seconds(30));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const std::string err = ReadAll(errPath);
  ASSERT_TRUE(ended) << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;

  const std::string told = "A setting could not be saved: the settings store " + StorePath().string() +
                           " could not be written (database is locked).";
  const size_t reportAt = err.find("[Final Report]");
  const size_t endAt = err.find("All files processed.");
  ASSERT_NE(reportAt, std::string::npos) << err;
  ASSERT_NE(endAt, std::string::npos) << err;
  EXPECT_EQ(Occurrences(err.substr(reportAt, endAt - reportAt), told), 1u) << err;
  EXPECT_EQ(Occurrences(err.substr(endAt), told), 0u) << err;
  std::string log;
  ASSERT_TRUE(ReadTextFile((folder / "velmarod4_log.txt").string(), log));
  EXPECT_EQ(Occurrences(log, told), 1u) << log;

  // The next start, with the store free (its command does not wait).
  fs::remove(folder / "a_NEW.out");
  const ProgramRun next = RunWithoutScreen(folder, {"/tbm", "a.wav"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err.find(kCrashNotice), std::string::npos) << next.err;
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
}

// Two copies of the program run at once, each held at the output step of its
// run, and one of them is killed. The other one ends cleanly afterwards, but
// its clean end speaks for its own session only: the next start tells of the
// killed copy's abnormal end.
TEST_F(ProgramSessionTest, ASigkillOfOneOfTwoCopiesIsToldAtTheNextStart) {
  SetRegistryProfile(kRegistryKey, kProfileName);
  FreshProfile();
  const fs::path folders[2] = {velmarod::test::MakeTempDir("copy-one"), velmarod::test::MakeTempDir("copy-two")};
  const std::string go = folders[0].string() + "-go";
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "OUT");
  // Each copy says when it has made its destination, then waits.
  WriteProfileString(kSettingsSection, "Output External Command",
                     "cp \"%src\" \"%dst\" && : > \"$(dirname \"%dst\")/held.txt\" && while [ ! -e '" + go +
                         "' ]; do sleep 0.05; done");
  CloseSettingsStore();
  pid_t copies[2] = {-1, -1};
  fs::path errs[2];
  for (int i = 0; i < 2; ++i) {
    WriteToneWav(folders[i] / "a.wav", 1.0);
    errs[i] = folders[i].string() + "-stderr.txt";
    copies[i] = StartWithoutScreen(folders[i], {"/tbm", "a.wav"}, errs[i]);
    ASSERT_GT(copies[i], 0);
  }
  const auto held = [&](int i) { return fs::exists(folders[i] / "held.txt"); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!(held(0) && held(1)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool bothHeld = held(0) && held(1);
  int status = 0;
  kill(copies[1], SIGKILL);
  velmarod::test::WaitForChildToEnd(copies[1], status, std::chrono::seconds(10));
  std::ofstream(go).flush();
  const bool firstEnded = velmarod::test::WaitForChildToEnd(copies[0], status, std::chrono::seconds(30));
  if (!firstEnded) kill(copies[0], SIGKILL);
  ASSERT_TRUE(bothHeld) << ReadAll(errs[0]) << ReadAll(errs[1]);
  ASSERT_TRUE(firstEnded) << ReadAll(errs[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(errs[0]);
  EXPECT_EQ(ReadAll(errs[0]).find(kCrashNotice), std::string::npos) << ReadAll(errs[0]);

  fs::remove(folders[0] / "a_NEW.out");
  const ProgramRun next = RunWithoutScreen(folders[0], {"/tbm", "a.wav"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find(kCrashNotice), std::string::npos) << next.err;
  // Told once.
  fs::remove(folders[0] / "a_NEW.out");
  const ProgramRun after = RunWithoutScreen(folders[0], {"/tbm", "a.wav"});
  EXPECT_EQ(after.err.find(kCrashNotice), std::string::npos) << after.err;
}

// What a desktop does at logout: SIGTERM (or SIGHUP from a closed terminal)
// to the idle program. It ends as Quit ends it: the settings are saved and
// the session is closed, so the next start shows no crash notice.
TEST_F(ProgramSessionTest, AnIdleProgramAskedToEndByTheSystemEndsAsQuitDoes) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    FreshProfile();
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Active Instance", 0);
    ASSERT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), -1);
    const fs::path folder = velmarod::test::MakeTempDir("idle-end");
    const fs::path errPath = folder / "stderr.txt";
    CloseSettingsStore();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      execl(VELMAROD_PROGRAM, "velmarod", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The session is marked active once the program has started it; from
    // then on it answers the signal.
    bool started = false;
    int status = 0;
    bool ended = false;
    const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started && std::chrono::steady_clock::now() < startDeadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      started = GetProfileInt(kSettingsSection, "Active Instance", 0) == 1;
      CloseSettingsStore();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(started) << "the program did not start its session: " << ReadAll(errPath);
    // Idle: its main window is on the screen and waits for the user.
    velmarod::test::desktop::XServer x;
    bool shown = false;
    if (x.Open(velmarod::test::XDisplayName())) {
      const auto shownDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(shown = x.FindWindowOf(pid, "Velmarod") != 0) && std::chrono::steady_clock::now() < shownDeadline &&
             waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    EXPECT_TRUE(shown) << "the main window never came on the screen";
    kill(pid, signal);
    ended = velmarod::test::WaitForChildToEnd(pid, status, std::chrono::seconds(60));
    ASSERT_TRUE(ended) << "the program did not end: " << ReadAll(errPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by the signal itself: " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
        << ReadAll(errPath);
    // What the next start reads: a clean end, and the settings of this one.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0);
    EXPECT_NE(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), -1);
    std::string backup;
    EXPECT_TRUE(ReadTextFile(GetSettingsBackupPath(), backup));
  }
}
