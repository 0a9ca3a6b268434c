/*
 * Tests the folder and temporary-name helpers against the process environment. They cover the
 * documents, presets, log, application data, session log and temporary locations, with their
 * fallbacks. Each test points variables such as HOME, XDG_DOCUMENTS_DIR, XDG_DATA_HOME, TMPDIR or
 * TMP, and sometimes the current folder, at fresh temporary folders through ScopedEnv and
 * ScopedCurrentFolder. Those guards put the old values back when they leave scope, in reverse
 * order of creation. Tests that change fields of gSettings or the "Current Dir" profile entry save
 * and reset them by hand, since other tests in the process read the same globals.
 */
#include "core/AppFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is read before anything changes, so the destructor can put it back, and a
  // variable that was unset stays unset afterwards. Only the pointer to the name is kept, so the
  // name must outlive the object; every caller here passes a literal.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Nested guards on one variable undo in reverse order. In DocumentsFolderFromEnvironment the
  // slash guard first restores the docs value, then the outer guard restores what the process had
  // before.
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copies are barred so no two objects restore the same variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// fs::current_path throws if the target does not exist, so the guard is only made for folders
// already created.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& to) : saved_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The table fixes these results: two slashes in a row pass but three fail, and a component
// starting with a dot fails. Any of | * ? " < > fails, while spaces, colons, backslashes and
// relative paths pass.
TEST(AppFoldersTest, IsValidFolderPathTable) {
  struct Case {
    const char* path;
    int valid;
  };
  const Case cases[] = {
      {"", 1},          {"/", 1},          {"///", 1},          {"/home/me/Documents", 1},
      {"/a//b", 1},     {"/a///b", 0},     {"/a/.b", 0},        {"/a/b|c", 0},
      {"/a/b*", 0},     {"/a/?", 0},       {"/a/\"q\"", 0},     {"/a/<b>", 0},
      {"/a/b.c/", 1},   {"/a/b c:d/", 1},  {"relative/x", 1},   {"/a/b/", 1},
      {"//a//b//", 1},  {"/a/\\b", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFolderPath(c.path), c.valid) << c.path;
}

TEST(AppFoldersTest, DocumentsFolderFromEnvironment) {
  const fs::path docs = test::MakeTempDir("docs");
  ScopedEnv env("XDG_DOCUMENTS_DIR", docs.string());
  // The result ends in exactly one slash whether or not the variable had one; the application
  // folder under it has none.
  EXPECT_EQ(GetDocumentsFolder(), docs.string() + "/");
  EXPECT_EQ(GetAppDocumentsFolder(), docs.string() + "/Velmarod4 (64 bits)");
  ScopedEnv slash("XDG_DOCUMENTS_DIR", docs.string() + "/");
  EXPECT_EQ(GetDocumentsFolder(), docs.string() + "/");
}

// An invalid value is not used. The fallback is a folder under HOME with a different name from the
// Documents folder used when the variable is unset.
TEST(AppFoldersTest, InvalidDocumentsFolderFallsBackUnderHome) {
  const fs::path home = test::MakeTempDir("home");
  ScopedEnv h("HOME", home.string());
  // Each bad value gets its own guard inside the loop, so it is undone before the next one is set.
  for (const std::string bad : {"/x/.hidden/Documents", "/x/a|b"}) {
    ScopedEnv d("XDG_DOCUMENTS_DIR", bad);
    EXPECT_EQ(GetDocumentsFolder(), home.string() + "/QuillmarkStuff/") << bad;
  }
}

// XDG_CONFIG_HOME points at an empty folder, so at first no user-dirs.dirs exists and the result
// is HOME/Documents/.
TEST(AppFoldersTest, DocumentsFolderFromUserDirsFileThenHome) {
  const fs::path home = test::MakeTempDir("home");
  const fs::path config = test::MakeTempDir("config");
  ScopedEnv h("HOME", home.string());
  ScopedEnv c("XDG_CONFIG_HOME", config.string());
  ScopedEnv d("XDG_DOCUMENTS_DIR", std::nullopt);
  EXPECT_EQ(GetDocumentsFolder(), home.string() + "/Documents/");

  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the next lookup. Only the XDG_DOCUMENTS_DIR line counts, and $HOME in it becomes the HOME
  // value, giving home/Papiers/.
  std::ofstream(config / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                           << "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n";
  EXPECT_EQ(GetDocumentsFolder(), home.string() + "/Papiers/");
}

TEST(AppFoldersTest, NoDocumentsFolderGivesEmptyResultsAndLogLines) {
  const fs::path config = test::MakeTempDir("config");
  // With HOME empty and no user-dirs file there is no Documents folder at all.
  ScopedEnv h("HOME", "");
  ScopedEnv c("XDG_CONFIG_HOME", config.string());
  ScopedEnv d("XDG_DOCUMENTS_DIR", std::nullopt);
  const std::string savedPresets = gSettings.presetsDirectory;
  // The presets setting is cleared so GetCustomPresetsFolder has to fall back on the Documents
  // folder.
  gSettings.presetsDirectory.clear();
  ClearSessionLog();
  EXPECT_EQ(GetDocumentsFolder(), "");
  // The lookup itself logs nothing; each caller below logs a line naming itself when it gets an
  // empty folder.
  EXPECT_TRUE(IsSessionLogEmpty());
  EXPECT_EQ(GetCustomPresetsFolder(), "");
  EXPECT_NE(GetSessionLog().find("Cannot get Documents folder in GetCustomPresetsFolder()"), std::string::npos);
  EXPECT_EQ(GetAppDocumentsFolder(), "");
  EXPECT_NE(GetSessionLog().find("Cannot get Documents folder in GetAppDocumentsFolder()"), std::string::npos);
  gSettings.presetsDirectory = savedPresets;
}

TEST(AppFoldersTest, CustomPresetsFolder) {
  const fs::path docs = test::MakeTempDir("docs");
  ScopedEnv env("XDG_DOCUMENTS_DIR", docs.string());
  const std::string saved = gSettings.presetsDirectory;
  gSettings.presetsDirectory = "/data/P";
  // The preset files go inside the chosen folder, not beside it as "/data/P<name>.txt".
  EXPECT_EQ(GetCustomPresetsFolder(), "/data/P/");
  gSettings.presetsDirectory = "/data/Q/";
  EXPECT_EQ(GetCustomPresetsFolder(), "/data/Q/");
  // An empty setting falls back on the application folder under Documents, with Presets/ at the
  // end.
  gSettings.presetsDirectory.clear();
  EXPECT_EQ(GetCustomPresetsFolder(), docs.string() + "/Velmarod4 (64 bits)/Presets/");
  gSettings.presetsDirectory = saved;
}

TEST(AppFoldersTest, LogFileFolderOrder) {
  const std::string savedLog = gSettings.logDirectory;
  const std::string savedDest = gSettings.destinationDirectory;
  const fs::path cwd = test::MakeTempDir("cwd");
  ScopedCurrentFolder here(cwd);
  // The profile entry is emptied first so the current-folder case further down sees no saved
  // entry.
  WriteProfileString("Settings", "Current Dir", "");

  // Precedence shown: log folder, then destination, then the saved Current Dir entry, then the
  // process's current folder. Each result ends in one slash.
  gSettings.logDirectory = "/logs";
  gSettings.destinationDirectory = "/out";
  EXPECT_EQ(GetLogFileFolder(), "/logs/");
  gSettings.logDirectory.clear();
  EXPECT_EQ(GetLogFileFolder(), "/out/");
  gSettings.destinationDirectory = "/out/";
  EXPECT_EQ(GetLogFileFolder(), "/out/");
  gSettings.destinationDirectory.clear();
  EXPECT_EQ(GetLogFileFolder(), fs::current_path().string() + "/");
  WriteProfileString("Settings", "Current Dir", "/music/today");
  EXPECT_EQ(GetLogFileFolder(), "/music/today/");
  // The entry is emptied again so later tests do not inherit it.
  WriteProfileString("Settings", "Current Dir", "");

  gSettings.logDirectory = savedLog;
  gSettings.destinationDirectory = savedDest;
}

// The one rule both the log-file folder and the names of the text and zipped
// logs start from.
TEST(AppFoldersTest, LogFolderSettingTable) {
  const std::string savedLog = gSettings.logDirectory;
  const std::string savedDest = gSettings.destinationDirectory;
  struct Case {
    const char* log;
    const char* destination;
    const char* setting;
    const char* fileFolder;  // nullptr: falls back on the current folder
  };
  const Case cases[] = {
      {"/logs/", "/out", "/logs/", "/logs/"},  // the log folder as it stands
      {"/logs", "", "/logs", "/logs/"},
      {"", "/out", "/out", "/out/"},
      {"", "/out/*", "/out", "/out/"},  // a destination with a wildcard names the folder itself
      {"", "/out//*?\r\n", "/out", "/out/"},
      {"", "/*", "/", "/"},
      {"", "/", "/", "/"},
      {"", "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log) + " | " + c.destination);
    gSettings.logDirectory = c.log;
    gSettings.destinationDirectory = c.destination;
    EXPECT_EQ(GetLogFolderSetting(), c.setting);
    // With both settings empty the file folder depends on the current folder, so it is not
    // checked.
    if (c.fileFolder != nullptr) {
      EXPECT_EQ(GetLogFileFolder(), c.fileFolder);
    }
  }
  gSettings.logDirectory = savedLog;
  gSettings.destinationDirectory = savedDest;
}

// The length limit counts UTF-16 characters and the terminator.
TEST(AppFoldersTest, CurrentFolderWithinALimit) {
  // The two accented letters make the path's UTF-16 length two less than its UTF-8 byte count,
  // provided the rest of the temporary path is ASCII.
  const fs::path folder = test::MakeTempDir("cwd") / "d\u00e9j\u00e0 vu";
  fs::create_directories(folder);
  ScopedCurrentFolder here(folder);
  const std::string current = fs::current_path().string();
  EXPECT_EQ(GetCurrentFolder(), current);
  const size_t units = current.size() - 2;  // two characters of two bytes each
  // Worked example: /tmp/x/déjà vu is 16 bytes and 14 UTF-16 units, so a limit of 15 fits the path
  // and its terminator while 14 gives an empty string.
  EXPECT_EQ(GetCurrentFolderWithin(units + 1), current);
  EXPECT_EQ(GetCurrentFolderWithin(units), "");
  EXPECT_EQ(GetCurrentFolderWithin(4096), current);
}

TEST(AppFoldersTest, ApplicationDataFolders) {
  const fs::path data = test::MakeTempDir("data");
  ScopedEnv env("XDG_DATA_HOME", data.string());
  // An absolute XDG_DATA_HOME is used as it is; the Tmp folder below it has no trailing slash, the
  // Log folder has one.
  EXPECT_EQ(GetAppDataFolder(), data.string());
  EXPECT_EQ(GetTmpFolder(), data.string() + "/Velmarod4 (64 bits)/Tmp");
  EXPECT_EQ(GetAppDataLogFolder(), data.string() + "/Velmarod4 (64 bits)/Log/");

  const fs::path home = test::MakeTempDir("home");
  ScopedEnv h("HOME", home.string());
  // A relative value is ignored as if unset, falling back on HOME/.local/share.
  ScopedEnv relative("XDG_DATA_HOME", "not/absolute");
  EXPECT_EQ(GetAppDataFolder(), home.string() + "/.local/share");
  ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(GetTmpFolder(), home.string() + "/.local/share/Velmarod4 (64 bits)/Tmp");
  // With HOME empty as well there is no data folder, and both derived folders come back empty.
  ScopedEnv noHome("HOME", "");
  EXPECT_EQ(GetTmpFolder(), "");
  EXPECT_EQ(GetAppDataLogFolder(), "");
}

TEST(AppFoldersTest, SessionLogFolderIsFixedForTheProcess) {
  // The session folder is the log folder followed by eight hex digits and a slash.
  const std::string first = GetSessionLogFolder();
  const std::string logFolder = GetAppDataLogFolder();
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.compare(0, logFolder.size(), logFolder), 0) << first;
  const std::string last = first.substr(logFolder.size());
  // Nine characters: eight hex digits and the closing slash.
  ASSERT_EQ(last.size(), 9u) << last;
  EXPECT_EQ(last.back(), '/');
  for (size_t i = 0; i < 8; ++i) EXPECT_NE(std::string("0123456789abcdef").find(last[i]), std::string::npos) << last;
  // After a pause, and again after XDG_DATA_HOME moves, the same string must come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetSessionLogFolder(), first);
  // Even when the data folder moves, the session keeps its folder.
  const fs::path other = test::MakeTempDir("other");
  ScopedEnv env("XDG_DATA_HOME", other.string());
  EXPECT_EQ(GetSessionLogFolder(), first);
}

TEST(AppFoldersTest, MakeTempFileNameCreatesFileInTempFolder) {
  const fs::path tmp = test::MakeTempDir("tmp");
  ScopedEnv env("TMPDIR", tmp.string());
  const std::string name = MakeTempFileName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(fs::path(name).parent_path(), tmp);
  // Names start with vd, the process id and an underscore; rfind at position 0 is a starts-with
  // test.
  const std::string prefix = "vd" + std::to_string(::getpid()) + "_";
  EXPECT_EQ(fs::path(name).filename().string().rfind(prefix, 0), 0u) << name;
  EXPECT_TRUE(fs::is_regular_file(name));  // it exists already: nobody else can take it
  EXPECT_EQ(fs::file_size(name), 0u);
  // The second call gets another name, since the first file already exists.
  EXPECT_NE(MakeTempFileName(), name);
}

TEST(AppFoldersTest, MakeTempFolderMakesAPrivateFolderOfItsOwn) {
  const fs::path tmp = test::MakeTempDir("tmpdirs");
  ScopedEnv env("TMPDIR", tmp.string());
  const std::string a = MakeTempFolder();
  const std::string b = MakeTempFolder();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), tmp);
  const std::string prefix = "vd" + std::to_string(::getpid()) + "_";
  EXPECT_EQ(fs::path(a).filename().string().rfind(prefix, 0), 0u) << a;
  ASSERT_TRUE(fs::is_directory(a));
  EXPECT_TRUE(fs::is_empty(a));
  // Only the user can list or enter it.
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
  {
    // Neither TMPDIR nor TMP names an existing folder and the current folder is a fresh one, yet
    // the result must still be absolute. It is removed by hand since it lies outside the test's
    // folders.
    ScopedEnv gone("TMPDIR", (tmp / "missing" / "deeper").string());
    ScopedEnv none("TMP", (tmp / "missing").string());
    const fs::path cwd = test::MakeTempDir("tmpdircwd");
    ScopedCurrentFolder here(cwd);
    // No usable temporary folder: /tmp, which always exists here.
    const std::string c = MakeTempFolder();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], '/');
    fs::remove(c);
  }
}

TEST(AppFoldersTest, MakeTempFileNameFallsBack) {
  const fs::path tmp = test::MakeTempDir("tmp2");
  {
    // A missing TMPDIR gives way to TMP.
    ScopedEnv a("TMPDIR", (tmp / "missing").string());
    ScopedEnv b("TMP", tmp.string());
    EXPECT_EQ(fs::path(MakeTempFileName()).parent_path(), tmp);
  }
  {
    // With both unset the file is made elsewhere, still under an absolute name, and removed by
    // hand.
    ScopedEnv a("TMPDIR", std::nullopt);
    ScopedEnv b("TMP", std::nullopt);
    const std::string name = MakeTempFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name[0], '/');
    EXPECT_TRUE(fs::exists(name));
    fs::remove(name);
  }
  {
    // A relative temporary folder still gives an absolute name.
    const fs::path cwd = test::MakeTempDir("cwdtmp");
    fs::create_directory(cwd / "rel");
    ScopedCurrentFolder here(cwd);
    ScopedEnv a("TMPDIR", "rel");
    const std::string name = MakeTempFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name[0], '/');
    // The relative TMPDIR is resolved against the current folder set just above.
    EXPECT_EQ(fs::path(name).parent_path(), cwd / "rel");
  }
}

// Sixteen threads each make 200 names. 3200 distinct, non-empty names and 3200 files in the folder
// show that every name was also created as a file.
TEST(AppFoldersTest, TempNamesFromManyThreadsNeverCollide) {
  const fs::path tmp = test::MakeTempDir("tmpmt");
  ScopedEnv env("TMPDIR", tmp.string());
  constexpr int kThreads = 16;
  constexpr int kPerThread = 200;
  std::mutex lock;
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      for (int i = 0; i < kPerThread; ++i) mine.push_back(MakeTempFileName());
      // Each thread appends its names once, under the lock, after its own loop.
      std::lock_guard<std::mutex> hold(lock);
      names.insert(names.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.count(""), 0u);
  EXPECT_EQ(unique.size(), names.size());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, names.size());
}

TEST(AppFoldersTest, MakeTempFileInMissingFolderFails) {
  const fs::path dir = test::MakeTempDir("tmpin");
  // A missing folder gives an empty name and is not created.
  EXPECT_EQ(MakeTempFileIn((dir / "missing").string()), "");
  const std::string name = MakeTempFileIn(dir.string());
  EXPECT_EQ(fs::path(name).parent_path(), dir);
}

}  // namespace
