// Behaviour of one settings store inside one process: typed values,
// defaults, case-insensitive names, order, deletion, appends and location.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SettingsStore.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

std::string FreshPath() { return (test::MakeTempDir("store") / "profile.sqlite").string(); }

std::vector<std::string> Names(const std::vector<StoredValue>& values) {
  std::vector<std::string> names;
  for (const auto& v : values) names.push_back(v.name);
  return names;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(SettingsStore, IntegersAndTextsRoundTrip) {
  SettingsStore store(FreshPath());
  ASSERT_TRUE(store.WriteInt("Settings", "Filter DB 1", -150));
  ASSERT_TRUE(store.WriteInt("Settings", "Filter HiPass Freq", 2147483647));
  ASSERT_TRUE(store.WriteInt("Settings", "Min", INT32_MIN));
  ASSERT_TRUE(store.WriteText("Settings", "New File Suffix", "_NEW"));
  const std::string odd("tab\there, line\r\nbreak, nul\0byte, \xC3\xA9\xF0\x9D\x84\x9E", 40);
  ASSERT_TRUE(store.WriteText("Settings", "Odd", odd));
  ASSERT_TRUE(store.WriteText("Settings", "Empty", ""));

  EXPECT_EQ(store.GetInt("Settings", "Filter DB 1", 0), -150);
  EXPECT_EQ(store.GetInt("Settings", "Filter HiPass Freq", 0), 2147483647);
  EXPECT_EQ(store.GetInt("Settings", "Min", 0), INT32_MIN);
  EXPECT_EQ(store.GetText("Settings", "New File Suffix", "x"), "_NEW");
  EXPECT_EQ(store.GetText("Settings", "Odd", "x"), odd);
  // An empty text is a stored value, not a missing one.
  EXPECT_EQ(store.GetText("Settings", "Empty", "default"), "");

  ASSERT_TRUE(store.WriteInt("Settings", "Filter DB 1", 3));
  EXPECT_EQ(store.GetInt("Settings", "Filter DB 1", 0), 3);
}

TEST(SettingsStore, MissingOrMistypedValuesGiveTheDefault) {
  SettingsStore store(FreshPath());
  // Nothing stored at all, not even the file.
  EXPECT_EQ(store.GetInt("Settings", "Remember Dir", 1), 1);
  EXPECT_EQ(store.GetText("Settings", "Log File", "velmarod4_log.txt"), "velmarod4_log.txt");

  ASSERT_TRUE(store.WriteText("Settings", "Text", "12"));
  ASSERT_TRUE(store.WriteInt("Settings", "Number", 12));
  EXPECT_EQ(store.GetInt("Settings", "Text", -7), -7);
  EXPECT_EQ(store.GetText("Settings", "Number", "def"), "def");
  EXPECT_FALSE(store.ReadInt("Settings", "Text").has_value());
  EXPECT_FALSE(store.ReadText("Settings", "Number").has_value());
  EXPECT_EQ(store.GetInt("Settings", "Missing", 42), 42);
  EXPECT_EQ(store.GetInt("Other Section", "Number", 5), 5);

  // Rewriting with the other type changes the type.
  ASSERT_TRUE(store.WriteInt("Settings", "Text", 9));
  EXPECT_EQ(store.GetInt("Settings", "Text", -7), 9);
  EXPECT_EQ(store.GetText("Settings", "Text", "def"), "def");
}

TEST(SettingsStore, ReadsNeverCreateTheFile) {
  const auto dir = test::MakeTempDir("lazy") / "not" / "yet";
  const std::string path = (dir / "p.sqlite").string();
  SettingsStore store(path);
  EXPECT_EQ(store.GetInt("Settings", "A", 3), 3);
  EXPECT_TRUE(store.Enumerate("Settings").empty());
  EXPECT_FALSE(store.DeleteValue("Settings", "A"));
  EXPECT_FALSE(std::filesystem::exists(dir));
  ASSERT_TRUE(store.WriteInt("Settings", "A", 4));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(store.GetInt("Settings", "A", 3), 4);
}

TEST(SettingsStore, NamesCompareWithoutRegardToCaseAndKeepTheirSpelling) {
  SettingsStore store(FreshPath());
  ASSERT_TRUE(store.WriteInt("Settings", "DePop Time Window", 2));
  EXPECT_EQ(store.GetInt("settings", "depop time window", 0), 2);
  EXPECT_EQ(store.GetInt("SETTINGS", "DEPOP TIME WINDOW", 0), 2);

  ASSERT_TRUE(store.WriteInt("SETTINGS", "DEPOP TIME WINDOW", 4));
  ASSERT_TRUE(store.WriteText("Settings", "\xC3\x84nderung", "first"));  // "Änderung"
  ASSERT_TRUE(store.WriteText("Settings", "\xC3\xA4NDERUNG", "second"));  // "äNDERUNG"
  const auto values = store.Enumerate("Settings");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "DePop Time Window");
  EXPECT_EQ(values[0].intValue, 4);
  EXPECT_EQ(values[1].name, "\xC3\x84nderung");
  EXPECT_EQ(values[1].text, "second");

  EXPECT_TRUE(store.DeleteValue("settings", "DEPOP time WINDOW"));
  EXPECT_EQ(store.GetInt("Settings", "DePop Time Window", -1), -1);
}

// Names written in one case are found in the other; only letters fold. The
// rows stand at the ends of the ASCII letters and just outside them, where
// '@' and '[' lie one below 'A' and one above 'Z' and differ from '`' and
// '{' by the same bit that tells 'A' from 'a'.
TEST(SettingsStore, OnlyLettersFoldAtTheEdgesOfTheAlphabet) {
  struct Case {
    const char* written;
    const char* read;
    bool same;
  };
  const Case cases[] = {
      {"Value A", "value a", true}, {"value a", "VALUE A", true}, {"Value Z", "value z", true},
      {"value z", "VALUE Z", true}, {"AZ", "az", true},           {"az", "AZ", true},
      {"Value @", "Value `", false}, {"Value `", "Value @", false}, {"Value [", "Value {", false},
      {"Value {", "Value [", false}, {"Value ^", "Value ~", false}, {"Value 0", "Value P", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.written) + " / " + c.read);
    SettingsStore store(FreshPath());
    ASSERT_TRUE(store.WriteInt("Settings", c.written, 7));
    EXPECT_EQ(store.GetInt("Settings", c.read, -1), c.same ? 7 : -1);
    // Section names fold by the same rule.
    ASSERT_TRUE(store.WriteText(c.written, "x", "in section"));
    EXPECT_EQ(store.GetText(c.read, "x", "missing"), c.same ? "in section" : "missing");
    // A second write under the other spelling replaces the value or adds one.
    ASSERT_TRUE(store.WriteInt("Settings", c.read, 8));
    EXPECT_EQ(store.Enumerate("Settings").size(), c.same ? 1u : 2u);
    EXPECT_EQ(store.GetInt("Settings", c.written, -1), c.same ? 8 : 7);
  }
}

TEST(SettingsStore, EnumerationKeepsTheOrderOfFirstWrite) {
  SettingsStore store(FreshPath());
  for (const char* name : {"Zeta", "alpha", "Mid", "beta"}) ASSERT_TRUE(store.WriteInt("Settings", name, 1));
  ASSERT_TRUE(store.WriteText("Other", "First", "x"));
  EXPECT_EQ(Names(store.Enumerate("Settings")), (std::vector<std::string>{"Zeta", "alpha", "Mid", "beta"}));

  // Overwriting, also with the other type, keeps the place; a deleted and
  // recreated value goes to the end.
  ASSERT_TRUE(store.WriteText("Settings", "alpha", "now text"));
  ASSERT_TRUE(store.WriteInt("Settings", "Zeta", 7));
  ASSERT_TRUE(store.DeleteValue("Settings", "Mid"));
  ASSERT_TRUE(store.WriteInt("Settings", "Mid", 2));
  const auto values = store.Enumerate("Settings");
  EXPECT_EQ(Names(values), (std::vector<std::string>{"Zeta", "alpha", "beta", "Mid"}));
  EXPECT_EQ(values[0].type, StoredValueType::Int);
  EXPECT_EQ(values[0].intValue, 7);
  EXPECT_EQ(values[1].type, StoredValueType::Text);
  EXPECT_EQ(values[1].text, "now text");
  EXPECT_EQ(values[3].intValue, 2);
  EXPECT_EQ(Names(store.Enumerate("other")), (std::vector<std::string>{"First"}));
}

TEST(SettingsStore, DeletesOneValueOrAWholeSection) {
  SettingsStore store(FreshPath());
  ASSERT_TRUE(store.WriteInt("Settings", "Reset", 1));
  ASSERT_TRUE(store.WriteInt("Settings", "Keep", 2));
  ASSERT_TRUE(store.AppendText("Settings", "Log", "a"));
  ASSERT_TRUE(store.WriteInt("Elsewhere", "Reset", 3));

  EXPECT_TRUE(store.DeleteValue("Settings", "Reset"));
  EXPECT_FALSE(store.DeleteValue("Settings", "Reset"));
  EXPECT_EQ(store.GetInt("Settings", "Reset", 0), 0);
  EXPECT_EQ(store.GetInt("Settings", "Keep", 0), 2);
  EXPECT_EQ(store.GetInt("Elsewhere", "Reset", 0), 3);

  EXPECT_TRUE(store.DeleteSection("settings"));
  EXPECT_TRUE(store.Enumerate("Settings").empty());
  EXPECT_EQ(store.GetText("Settings", "Log", "gone"), "gone");
  EXPECT_EQ(store.GetInt("Elsewhere", "Reset", 0), 3);
  EXPECT_FALSE(store.DeleteSection("Settings"));

  // A section written again after deletion starts empty, with no leftovers.
  ASSERT_TRUE(store.AppendText("Settings", "Log", "b"));
  EXPECT_EQ(store.GetText("Settings", "Log", ""), "b");
}

TEST(SettingsStore, AppendBuildsTheTextInOrder) {
  SettingsStore store(FreshPath());
  ASSERT_TRUE(store.AppendText("Settings", "Previous Session Log", "\n10:00:00 one"));
  ASSERT_TRUE(store.AppendText("Settings", "previous session log", "\n10:00:01 two"));
  ASSERT_TRUE(store.AppendText("Settings", "Previous Session Log", ""));
  EXPECT_EQ(store.GetText("Settings", "Previous Session Log", "x"), "\n10:00:00 one\n10:00:01 two");

  // A write replaces all appended pieces.
  ASSERT_TRUE(store.WriteText("Settings", "Previous Session Log", ""));
  EXPECT_EQ(store.GetText("Settings", "Previous Session Log", "x"), "");
  ASSERT_TRUE(store.AppendText("Settings", "Previous Session Log", "again"));
  EXPECT_EQ(store.GetText("Settings", "Previous Session Log", "x"), "again");

  // An integer value becomes a text that starts empty.
  ASSERT_TRUE(store.WriteInt("Settings", "Number", 5));
  ASSERT_TRUE(store.AppendText("Settings", "Number", "tail"));
  EXPECT_EQ(store.GetText("Settings", "Number", "x"), "tail");
  EXPECT_EQ(store.GetInt("Settings", "Number", -1), -1);

  std::string expected;
  for (int i = 0; i < 500; ++i) {
    const std::string line = "\nline " + std::to_string(i);
    expected += line;
    ASSERT_TRUE(store.AppendText("Settings", "Long", line));
  }
  EXPECT_EQ(store.GetText("Settings", "Long", ""), expected);
  const auto values = store.Enumerate("Settings");
  ASSERT_EQ(values.back().name, "Long");
  EXPECT_EQ(values.back().text, expected);
}

TEST(SettingsStore, NamesFromOutsideCannotChangeTheSql) {
  const std::string path = FreshPath();
  SettingsStore store(path);
  const std::string hostile = "x'); DROP TABLE profile_values; --";
  const std::string quotes = "a\"b'c%_*";
  ASSERT_TRUE(store.WriteInt("Settings", "Safe", 1));
  ASSERT_TRUE(store.WriteText(hostile, hostile, hostile));
  ASSERT_TRUE(store.WriteInt("Settings", quotes, 2));
  EXPECT_EQ(store.GetText(hostile, hostile, ""), hostile);
  EXPECT_EQ(store.GetInt("Settings", quotes, 0), 2);
  // LIKE wildcards in a name match nothing else.
  EXPECT_EQ(store.GetInt("Settings", "a\"b'cX%*", 0), 0);
  EXPECT_EQ(store.GetInt("Settings", "Safe", 0), 1);
  EXPECT_TRUE(store.DeleteValue("Settings", quotes));
  EXPECT_EQ(store.GetInt("Settings", "Safe", 0), 1);
}

TEST(SettingsStore, TwoObjectsOnOneFileSeeEachOther) {
  const std::string path = FreshPath();
  SettingsStore a(path), b(path);
  ASSERT_TRUE(a.WriteInt("Settings", "Shared", 1));
  EXPECT_EQ(b.GetInt("Settings", "Shared", 0), 1);
  ASSERT_TRUE(b.AppendText("Settings", "Log", "b"));
  ASSERT_TRUE(a.AppendText("Settings", "Log", "a"));
  EXPECT_EQ(b.GetText("Settings", "Log", ""), "ba");
}

TEST(SettingsStore, AnUnusableFileGivesDefaultsAndFailedWrites) {
  const auto dir = test::MakeTempDir("broken");
  const std::string garbage = (dir / "garbage.sqlite").string();
  {
    std::ofstream out(garbage, std::ios::binary);
    out << std::string(4096, 'Z');
  }
  SettingsStore bad(garbage);
  EXPECT_EQ(bad.GetInt("Settings", "A", 11), 11);
  EXPECT_EQ(bad.GetText("Settings", "A", "d"), "d");
  EXPECT_FALSE(bad.WriteInt("Settings", "A", 1));
  EXPECT_FALSE(bad.AppendText("Settings", "A", "x"));

  SettingsStore folder((dir).string());  // a directory, not a file
  EXPECT_EQ(folder.GetInt("Settings", "A", 12), 12);
  EXPECT_FALSE(folder.WriteText("Settings", "A", "x"));
}

// The start-up check tells a usable store from each kind of unusable one,
// changes no value, and gives up on a lock held by another connection after
// a bounded wait.
TEST(SettingsStore, TheAccessCheckNamesWhatIsWrong) {
  const auto dir = test::MakeTempDir("check");
  const std::string good = (dir / "good.sqlite").string();
  {
    SettingsStore store(good);
    ASSERT_TRUE(store.WriteInt("Settings", "Kept", 7));
  }
  const std::string garbage = (dir / "garbage.sqlite").string();
  std::ofstream(garbage, std::ios::binary) << std::string(8192, 'Z');
  const std::string cut = (dir / "cut.sqlite").string();
  {
    SettingsStore store(cut);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(store.WriteText("Settings", "Filler " + std::to_string(i), std::string(300, 'f')));
  }
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  // What a full disk or a crash leaves of a store being made.
  const std::string empty = (dir / "empty.sqlite").string();
  std::ofstream(empty, std::ios::binary).flush();
  // A database of another program: readable, but without the settings.
  const std::string foreign = (dir / "foreign.sqlite").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(foreign.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('b-side');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string foreignBytes = test::ReadString(foreign);
  struct Case {
    std::string path;
    StoreProblem problem;
    const char* reason;  // the start of the reason
  };
  const Case cases[] = {
      {good, StoreProblem::None, ""},
      {(dir / "new" / "missing.sqlite").string(), StoreProblem::None, ""},  // created, as a first start does
      {garbage, StoreProblem::Damaged, "file is not a database"},
      {cut, StoreProblem::Damaged, ""},
      {empty, StoreProblem::Damaged, "the file is empty (0 bytes) and holds no settings"},
      {foreign, StoreProblem::Damaged, "it holds no settings table"},
      {dir.string(), StoreProblem::Unwritable, "a folder is in its place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SettingsStore store(c.path);
    const StoreAccess access = store.CheckAccess();
    EXPECT_EQ(access.problem, c.problem) << access.reason;
    EXPECT_EQ(access.reason.rfind(c.reason, 0), 0u) << access.reason;
  }
  SettingsStore again(good);
  EXPECT_EQ(again.GetInt("Settings", "Kept", 0), 7);
  // A refused file stays exactly as it was found, for its repair: nothing
  // was written into it or beside it.
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_EQ(test::ReadString(foreign), foreignBytes);
  for (const std::string& refused : {empty, foreign}) {
    EXPECT_FALSE(std::filesystem::exists(refused + "-wal")) << refused;
    EXPECT_FALSE(std::filesystem::exists(refused + "-shm")) << refused;
  }

  // Another connection in the middle of a write holds the store.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(good.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  SettingsStore blocked(good);
  const StoreAccess access = blocked.CheckAccess();
  EXPECT_EQ(access.problem, StoreProblem::Locked) << access.reason;
  EXPECT_EQ(access.reason, "database is locked");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(blocked.CheckAccess().problem, StoreProblem::None);
}

// Another connection holds the store in a long write. The first write waits
// for it in vain and says why; the operations after it fail at once instead
// of waiting again, while reads go on. Once a write gets through, a lock is
// waited for again.
TEST(SettingsStore, AfterAWaitInVainForALockWritesDoNotWaitAgain) {
  using Clock = std::chrono::steady_clock;
  const std::string path = FreshPath();
  SettingsStore store(path);
  ASSERT_TRUE(store.WriteInt("Settings", "A", 1));
  EXPECT_EQ(store.LastWriteFailure(), "");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto firstStart = Clock::now();
  EXPECT_FALSE(store.WriteInt("Settings", "B", 2));
  EXPECT_GE(Clock::now() - firstStart, std::chrono::milliseconds(kStoreBusyWaitMs / 2));
  EXPECT_EQ(store.LastWriteFailure(), "database is locked");

  // Together far less than one wait: none of them waited.
  const auto laterStart = Clock::now();
  EXPECT_FALSE(store.WriteText("Settings", "C", "x"));
  EXPECT_FALSE(store.AppendText("Settings", "D", "y"));
  EXPECT_FALSE(store.WriteValues("Settings", {StoredValue{"E", StoredValueType::Int, 5, ""}}));
  EXPECT_FALSE(store.DeleteValue("Settings", "A"));
  EXPECT_FALSE(store.WriteInt("Settings", "B", 2));
  EXPECT_LT(Clock::now() - laterStart, std::chrono::milliseconds(kStoreBusyWaitMs / 2));
  EXPECT_EQ(store.GetInt("Settings", "A", 0), 1);

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  ASSERT_TRUE(store.WriteInt("Settings", "B", 2));
  EXPECT_EQ(store.GetInt("Settings", "B", 0), 2);
  // Patient again: a short write of another connection is waited for.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(store.WriteInt("Settings", "C", 3));
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(store.GetInt("Settings", "C", 0), 3);
}

// A store on a full disk cannot be written: the check says so. The disk is a
// small tmpfs of a child process's own mount namespace, filled to the last byte.
TEST(SettingsStore, TheAccessCheckFindsAFullDisk) {
  const auto dir = test::MakeTempDir("full");
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
      _exit(77);
    }
    const std::string path = (dir / "store.sqlite").string();
    {
      SettingsStore store(path);
      if (!store.WriteInt("Settings", "Kept", 1)) _exit(3);
    }
    // Fill what is left.
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    SettingsStore store(path);
    const StoreAccess access = store.CheckAccess();
    _exit(access.problem == StoreProblem::Unwritable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs could be mounted";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An empty store file, or a database without the settings table, is not
// taken for a new store: reads give their defaults, writes fail, and the
// file is not filled with a fresh schema.
TEST(SettingsStore, AFileWithoutSettingsIsNeverFilledWithAFreshStore) {
  const auto dir = test::MakeTempDir("nosettings");
  const std::string empty = (dir / "empty.sqlite").string();
  std::ofstream(empty, std::ios::binary).flush();
  const std::string foreign = (dir / "foreign.sqlite").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(foreign.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string foreignBytes = test::ReadString(foreign);
  for (const std::string& path : {empty, foreign}) {
    SCOPED_TRACE(path);
    SettingsStore store(path);
    EXPECT_FALSE(store.WriteInt("Settings", "A", 1));
    EXPECT_FALSE(store.WriteText("Settings", "B", "x"));
    EXPECT_FALSE(store.AppendText("Settings", "C", "y"));
    EXPECT_EQ(store.GetInt("Settings", "A", 11), 11);
    EXPECT_TRUE(store.Enumerate("Settings").empty());
  }
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_EQ(test::ReadString(foreign), foreignBytes);
}

// A missing store is made whole before it appears under its name: the
// folder then holds the store (and its write-ahead files) and nothing else,
// and a second object that finds it uses the same store.
TEST(SettingsStore, ANewStoreAppearsWholeUnderItsName) {
  const auto dir = test::MakeTempDir("new");
  const std::string path = (dir / "profile.sqlite").string();
  {
    SettingsStore store(path);
    ASSERT_EQ(store.CheckAccess().problem, StoreProblem::None);
    SettingsStore second(path);
    ASSERT_TRUE(second.WriteInt("Settings", "A", 3));
    EXPECT_EQ(store.GetInt("Settings", "A", 0), 3);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"profile.sqlite"});
}

// A store that cannot be made for want of space leaves nothing under its
// name: the next start, with space again, makes it anew instead of finding
// an empty file there. The disk is a small full tmpfs of a child process's
// own mount namespace.
TEST(SettingsStore, AStoreThatCouldNotBeMadeLeavesNoFile) {
  const auto dir = test::MakeTempDir("fullnew");
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
      _exit(77);
    }
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    const std::string path = (dir / "store.sqlite").string();
    SettingsStore store(path);
    if (store.CheckAccess().problem != StoreProblem::Unwritable) _exit(1);
    if (store.WriteInt("Settings", "A", 1)) _exit(2);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename() != "filler") _exit(3);
    }
    // With room again, the store is made and used.
    std::filesystem::remove(dir / "filler");
    if (const StoreAccess access = store.CheckAccess(); access.problem != StoreProblem::None) {
      std::fprintf(stderr, "%s\n", access.reason.c_str());
      _exit(4);
    }
    if (!store.WriteInt("Settings", "A", 1) || store.GetInt("Settings", "A", 0) != 1) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs could be mounted";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: written, 3: a file was left, 4-5: not made with room";
}

TEST(SettingsStore, TheFileIsAHealthyWalDatabase) {
  const std::string path = FreshPath();
  {
    SettingsStore store(path);
    ASSERT_TRUE(store.WriteInt("Settings", "A", 1));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(SettingsStorePath, FollowsXdgConfigHomeWithSafeNames) {
  const auto root = test::MakeTempDir("xdg");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", root.c_str());
    EXPECT_EQ(SettingsStore::PathFor("Quillmark", "Velmarod4 (64 bits)"),
              (root / "Quillmark" / "Velmarod4 (64 bits).sqlite").string());
    // A name can never leave the configuration folder or hide the file.
    EXPECT_EQ(SettingsStore::PathFor("../up", "a/b"), (root / "_._up" / "a_b.sqlite").string());
    EXPECT_EQ(SettingsStore::PathFor("..", ".hidden"), (root / "_." / "_hidden.sqlite").string());
    EXPECT_EQ(SettingsStore::PathFor("", "velmarod"), (root / "velmarod.sqlite").string());
    EXPECT_EQ(SettingsStore::PathFor("Key", ""), (root / "Key" / "_.sqlite").string());
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(SettingsStore::ConfigFolder(), "/home/someone/.config");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", "/home/other");
    EXPECT_EQ(SettingsStore::ConfigFolder(), "/home/other/.config");
  }
}
