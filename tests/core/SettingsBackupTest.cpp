// The settings backup file, the reset of all settings and the migrations.
#include "core/SettingsBackup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/AppFolders.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "core/ShellCommand.h"
#include "core/TextFile.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

// UTF-16LE bytes with a byte-order mark, written out by hand for ASCII text.
std::string Utf16Bytes(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Whether bytes begin with start: the backup holds the stored values first,
// then a line for each setting the store does not hold.
bool BeginsWith(const std::string& bytes, const std::string& start) { return bytes.rfind(start, 0) == 0; }

class SettingsBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    SetRegistryProfile("Backup", "P" + std::to_string(++counter));
    std::error_code ec;
    fs::remove_all(GetAppDataFolder(), ec);
    fs::remove_all(GetDocumentsFolder(), ec);
    fs::create_directories(GetDocumentsFolder());
    scratch_ = test::MakeTempDir("backup");
  }
  bool HasValue(const std::string& name) {
    for (const ProfileValue& v : EnumerateSettingsValues(kSettingsSection)) {
      if (v.name == name) return true;
    }
    return false;
  }
  fs::path scratch_;
};

}  // namespace

TEST_F(SettingsBackupTest, ExportWritesTypeNameAndDataLines) {
  WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
  WriteProfileInt(kSettingsSection, "Filter DB 1", -150);
  ExportSettingsBackup();
  const std::string path = GetSettingsBackupPath();
  EXPECT_EQ(path, GetAppDataFolder() + "/Velmarod4 (64 bits)/vdk.rgk");
  // The stored values first, as the store holds them; then the settings the
  // store does not hold, with the values they are used with.
  EXPECT_EQ(ReadString(path).rfind(Utf16Bytes("1\tNew File Suffix\t_NEW\r\n4\tFilter DB 1\t-150\r\n"), 0), 0u);
}

// The backup holds every setting the program knows, with the value in use
// where none was stored, so that importing it brings back exactly what was
// in use: settings that were never set (the output settings of a fresh
// home) return to their defaults after another file changed them.
TEST_F(SettingsBackupTest, TheBackupHoldsEverySettingSoThatImportingItReturnsExactly) {
  WriteProfileInt(kSettingsSection, "Minimize Noise", 1);
  ExportSettingsBackup();
  const fs::path copy = scratch_ / "my-settings.rgk";
  fs::copy_file(GetSettingsBackupPath(), copy);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextFileLines(copy.string(), lines));
  for (const char* line : {"4\tMinimize Noise\t1", "4\tMinimize Big Clicks\t1", "1\tNew File Suffix\t_NEW",
                           "1\tDestination Directory\t", "1\tOutput Format\tWAV", "4\tOutput MP3 Bit Rate\t128",
                           "4\tOutput WAV Match Input\t1", "1\tOutput External Command\tcp \"%src\" \"%dst\""}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_EQ(lines.size(), SettingsTable().size() + OutputSettingsTable().size());
  // Another file changes them; the copy brings every one back.
  const fs::path other = scratch_ / "run.rgk";
  WriteBytes(other, "1\tOutput Format\tMP3\n4\tOutput MP3 Bit Rate\t320\n4\tMinimize Noise\t0\n"
                    "1\tDestination Directory\t/tmp\n4\tMinimize Big Clicks\t0\n");
  ASSERT_EQ(ImportSettingsBackup(other.string(), true).linesImported, 5);
  const SettingsImportResult back = ImportSettingsBackup(copy.string(), true);
  EXPECT_TRUE(back.linesNotUsed.empty()) << back.linesNotUsed.front().english;
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output Format", ""), "WAV");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Output MP3 Bit Rate", 0), 128);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Noise", 0), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Big Clicks", 0), 1);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Destination Directory", "x"), "");
}

// Every value the export writes comes back by importing the file: empty texts
// (an empty "Old File Suffix" is the usual case) and texts that merely
// mention the crash marker too. Only the crash marker itself stays out, and
// TABs come back as the blanks the file holds.
TEST_F(SettingsBackupTest, EveryValueTheExportWritesIsRestoredByTheImport) {
  WriteProfileString(kSettingsSection, "Tabbed", "a\tb");
  WriteProfileString(kSettingsSection, "Log File", "my log @ home.txt");
  WriteProfileString(kSettingsSection, "Name With @ and Blanks", "x @B y");
  WriteProfileString(kSettingsSection, "Old File Suffix", "");
  WriteProfileString(kSettingsSection, "Empty", "");
  WriteProfileString(kSettingsSection, "Blanks Only", "  ");
  WriteProfileString(kSettingsSection, "Active Instance Copy", "kept out");
  WriteProfileString(kSettingsSection, "Mentions", "the Active Instance value");
  WriteProfileInt(kSettingsSection, "Active Instance", 1);
  WriteProfileInt(kSettingsSection, "Negative", -2147483647 - 1);
  const std::vector<ProfileValue> written = EnumerateSettingsValues(kSettingsSection);
  ExportSettingsBackup();

  SetRegistryProfile("Backup", "Import target");
  DeleteSettingsKey();
  // Values set since the backup was written: the import puts them back.
  WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  WriteProfileString(kSettingsSection, "Empty", "was here");
  WriteProfileString(kSettingsSection, "Mentions", "changed");
  ImportSettingsBackup(GetSettingsBackupPath());
  for (const ProfileValue& v : written) {
    SCOPED_TRACE(v.name);
    if (v.name == "Active Instance") {
      EXPECT_FALSE(HasValue("Active Instance"));
    } else if (v.type == kProfileTypeInt) {
      EXPECT_EQ(GetProfileInt(kSettingsSection, v.name, 12345), v.intValue);
    } else {
      std::string expected = v.text;
      for (char& c : expected) c = c == '\t' ? ' ' : c;
      EXPECT_EQ(GetProfileString(kSettingsSection, v.name, "?"), expected);
    }
  }
  EXPECT_EQ(GetProfileString(kSettingsSection, "Old File Suffix", "?"), "");
}

TEST_F(SettingsBackupTest, LineBreaksAreEscapedAndCannotAddLines) {
  const std::string sneaky = "first\n4\tCPU Sleep\t3\r\nlast @N @A";
  WriteProfileString(kSettingsSection, "Output External Command", sneaky);
  ExportSettingsBackup();
  const std::string bytes = ReadString(GetSettingsBackupPath());
  EXPECT_TRUE(BeginsWith(bytes, Utf16Bytes("1001\tOutput External Command\tfirst@N4 CPU Sleep 3@R@Nlast @AN @AA\r\n")));

  SetRegistryProfile("Backup", "Escaped target");
  DeleteSettingsKey();
  ImportSettingsBackup(GetSettingsBackupPath());
  // TABs become blanks as in every text; everything else comes back.
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output External Command", "?"),
            "first\n4 CPU Sleep 3\r\nlast @N @A");
  // The backup's own line of the setting gives the value in use, never the
  // text's 3.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "CPU Sleep", -1), 0);
}

TEST_F(SettingsBackupTest, ImportBoundsAndSkipsBadLines) {
  const std::string longName(16383, 'n');
  std::string file = "\xFF\xFE";
  const std::string lines[] = {
      "1\tGood Text\tyes",
      "4\tGood Number\t12abc",
      "4\tOverflow\t99999999999",
      "4\tNot A Number\tabc",
      "2\tOther Type\tx",
      "-4\tSigned Type\t5",
      "x\tNo Type\t5",
      "1\tMissing Text",
      "1\t" + longName + "\ttoo long a name",
      "4\tUnknown To The Program\t7",
      "4\tLast\t-5",
  };
  for (const std::string& l : lines) file += Utf16Bytes(l + "\r\n").substr(2);
  WriteBytes(scratch_ / "in.rgk", file);
  const SettingsImportResult result = ImportSettingsBackup((scratch_ / "in.rgk").string());
  EXPECT_TRUE(result.read);
  EXPECT_EQ(result.linesImported, 4);
  EXPECT_TRUE(result.Usable());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Good Text", "?"), "yes");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Good Number", 0), 12);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Unknown To The Program", 0), 7);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Last", 0), -5);
  for (const char* skipped : {"Overflow", "Not A Number", "Other Type", "Signed Type", "No Type", "Missing Text"}) {
    EXPECT_FALSE(HasValue(skipped)) << skipped;
  }
  EXPECT_EQ(EnumerateSettingsValues(kSettingsSection).size(), 4u);
}

// "/cfg=/dev/zero" or a huge file: refused at once, without reading it into
// memory, with the reason; no setting changes.
TEST_F(SettingsBackupTest, ADeviceOrAHugeFileIsRefusedWithTheReason) {
  WriteProfileString(kSettingsSection, "Kept", "as it was");
  const SettingsImportResult device = ImportSettingsBackup("/dev/zero");
  EXPECT_FALSE(device.read);
  EXPECT_EQ(device.failure, "not a regular file");
  const std::filesystem::path huge = scratch_ / "huge.rgk";
  WriteBytes(huge, Utf16Bytes("1\tKept\tchanged\r\n"));
  std::filesystem::resize_file(huge, 17u * 1024 * 1024);
  const SettingsImportResult big = ImportSettingsBackup(huge.string());
  EXPECT_FALSE(big.read);
  EXPECT_EQ(big.failure, "larger than 16 MiB");
  EXPECT_FALSE(big.Usable());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Kept", "?"), "as it was");
}

// A file of far more lines than any backup holds is refused whole, with the
// reason, instead of filling the store with names that every later run
// would list; one just within the bound is imported.
TEST_F(SettingsBackupTest, AFileFarLongerThanAnyBackupIsRefusedAndNothingIsStored) {
  auto numbered = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "4\tJunk " + std::to_string(i) + "\t" + std::to_string(i) + "\r\n";
    return Utf16Bytes(text);
  };
  WriteBytes(scratch_ / "long.rgk", numbered(10001));
  const SettingsImportResult refused = ImportSettingsBackup((scratch_ / "long.rgk").string());
  EXPECT_FALSE(refused.Usable());
  EXPECT_EQ(refused.failure,
            "it holds 10001 lines, far more than any settings backup (at most 10000); nothing was imported");
  EXPECT_FALSE(HasValue("Junk 0"));
  EXPECT_FALSE(HasValue("Junk 10000"));

  WriteBytes(scratch_ / "bound.rgk", numbered(10000));
  const SettingsImportResult taken = ImportSettingsBackup((scratch_ / "bound.rgk").string());
  EXPECT_TRUE(taken.Usable());
  EXPECT_EQ(taken.linesImported, 10000);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Junk 9999", 0), 9999);
}

// A stop request (Ctrl-C) during an import ends it, and a stopped import
// leaves the store as it was.
TEST_F(SettingsBackupTest, AStopRequestEndsTheImportWithNothingStored) {
  WriteProfileString(kSettingsSection, "Kept", "as it was");
  WriteBytes(scratch_ / "b.rgk", Utf16Bytes("1\tKept\tchanged\r\n4\tAnother\t7\r\n"));
  SetUserAbort(1);
  const SettingsImportResult stopped = ImportSettingsBackup((scratch_ / "b.rgk").string());
  SetUserAbort(0);
  EXPECT_FALSE(stopped.Usable());
  EXPECT_EQ(stopped.failure, "the import was stopped; nothing was imported");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Kept", "?"), "as it was");
  EXPECT_FALSE(HasValue("Another"));
}

// What the import tells its caller: read or not (and why), and how many lines
// gave a setting. A file that was read but gave none is not usable.
TEST_F(SettingsBackupTest, ImportTellsWhetherTheFileWasReadAndHowManyLinesItGave) {
  fs::create_directories(scratch_ / "folder.rgk");
  WriteBytes(scratch_ / "empty.rgk", "");
  WriteBytes(scratch_ / "junk.rgk", "just some words\r\n9\tNo Such Type\t1\r\n");
  WriteBytes(scratch_ / "active.rgk", Utf16Bytes("4\tActive Instance\t1\r\n"));
  WriteBytes(scratch_ / "two.rgk", Utf16Bytes("1\tA Text\tx\r\nnothing here\r\n4\tA Number\t-3\r\n"));
  struct Case {
    const char* name;
    bool read;
    int lines;
    const char* failure;
  };
  const Case cases[] = {
      {"missing.rgk", false, 0, "No such file or directory"},
      {"folder.rgk", false, 0, "not a regular file"},
      {"empty.rgk", true, 0, ""},
      {"junk.rgk", true, 0, ""},
      {"active.rgk", true, 0, ""},
      {"two.rgk", true, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsImportResult result = ImportSettingsBackup((scratch_ / c.name).string());
    EXPECT_EQ(result.read, c.read);
    EXPECT_EQ(result.linesImported, c.lines);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.Usable(), c.lines > 0);
  }
  EXPECT_EQ(GetProfileInt(kSettingsSection, "A Number", 0), -3);
  EXPECT_FALSE(ImportSettingsBackup("").Usable());
}

TEST_F(SettingsBackupTest, ImportOfOtherEncodings) {
  // A file written by hand in UTF-8 without a byte-order mark is read as UTF-8.
  WriteBytes(scratch_ / "ascii.rgk", "1\tPlain\tv\xC3\xA4lue\r\n4\tNumber\t3\r\n");
  ImportSettingsBackup((scratch_ / "ascii.rgk").string());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Plain", "?"), "v\xC3\xA4lue");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Number", -1), 3);
  DeleteSettingsValue(kSettingsSection, "Plain");
  DeleteSettingsValue(kSettingsSection, "Number");
  // A UTF-8 file with its byte-order mark is read as UTF-8.
  WriteBytes(scratch_ / "utf8.rgk", "\xEF\xBB\xBF" "1\tUtf8\tv\xC3\xA4lue\r\n");
  ImportSettingsBackup((scratch_ / "utf8.rgk").string());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Utf8", "?"), "v\xC3\xA4lue");
  EXPECT_FALSE(ImportSettingsBackup((scratch_ / "missing.rgk").string()).read);
}

TEST_F(SettingsBackupTest, ExportStopsAtValueTooLargeForItsBuffer) {
  WriteProfileInt(kSettingsSection, "Before", 1);
  WriteProfileString(kSettingsSection, "Huge", std::string(600000, 'x'));
  WriteProfileInt(kSettingsSection, "After", 2);
  ExportSettingsBackup();
  EXPECT_EQ(ReadString(GetSettingsBackupPath()), Utf16Bytes("4\tBefore\t1\r\n"));
}

// The backup file is the last good copy of settings that were read: an empty
// section or a store that could not be used never replaces it.
TEST_F(SettingsBackupTest, ExportKeepsTheLastGoodCopyWhenThereIsNothingReadToWrite) {
  WriteProfileInt(kSettingsSection, "Kept", 1);
  ExportSettingsBackup();
  const std::string good = ReadString(GetSettingsBackupPath());
  ASSERT_TRUE(BeginsWith(good, Utf16Bytes("4\tKept\t1\r\n")));

  DeleteSettingsKey();
  ExportSettingsBackup();
  EXPECT_EQ(ReadString(GetSettingsBackupPath()), good);

  WriteProfileInt(kSettingsSection, "Kept", 2);
  CloseSettingsStore();
  const std::string store = GetSettingsStorePath();
  for (const char* tail : {"-wal", "-shm"}) fs::remove(store + tail);
  WriteBytes(store, std::string(8192, 'Z'));
  EXPECT_NE(CheckSettingsStore(), "");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Kept", -1), -1);  // the defaults stand in
  EXPECT_FALSE(WriteProfileInt(kSettingsSection, "Kept", 3));  // and the file is left alone
  ExportSettingsBackup();
  EXPECT_EQ(ReadString(GetSettingsBackupPath()), good);
  EXPECT_EQ(ReadString(store), std::string(8192, 'Z'));
  SetRegistryProfile("Backup", "after the damaged one");
}

TEST_F(SettingsBackupTest, ResetDeletesSectionAndFile) {
  WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 0);
  ExportSettingsBackup();
  ASSERT_TRUE(fs::exists(GetSettingsBackupPath()));
  ResetAllSettings();
  EXPECT_TRUE(EnumerateSettingsValues(kSettingsSection).empty());
  EXPECT_FALSE(fs::exists(GetSettingsBackupPath()));
}

TEST_F(SettingsBackupTest, MigrationFrom32BitEditionRunsOnceAndNeverOverwrites) {
  const fs::path appData = GetAppDataFolder();
  const fs::path docs = GetDocumentsFolder();
  WriteBytes(appData / "Velmarod4/vdk.rgk", Utf16Bytes("1\tNew File Suffix\t_OLD\r\n"));
  WriteBytes(docs / "Velmarod4/Presets/a.txt", "from 32-bit a");
  WriteBytes(docs / "Velmarod4/Presets/B.TXT", "from 32-bit b");
  WriteBytes(docs / "Velmarod4/Presets/c.wav", "not a preset");
  fs::create_directories(docs / "Velmarod4/Presets/folder.txt");
  WriteBytes(docs / "Velmarod4 (64 bits)/Presets/a.txt", "mine");

  MigrateFrom32BitEdition();
  const fs::path target = docs / "Velmarod4 (64 bits)/Presets";
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", "?"), "_OLD");
  EXPECT_EQ(ReadString(target / "a.txt"), "mine");
  EXPECT_EQ(ReadString(target / "B.TXT"), "from 32-bit b");
  EXPECT_FALSE(fs::exists(target / "c.wav"));
  EXPECT_FALSE(fs::exists(target / "folder.txt"));
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Registry Data x64 Exists", 0), 1);

  // Once done, never again.
  WriteProfileString(kSettingsSection, "New File Suffix", "_MINE");
  fs::remove(target / "B.TXT");
  MigrateFrom32BitEdition();
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", "?"), "_MINE");
  EXPECT_FALSE(fs::exists(target / "B.TXT"));
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Registry Data x64 Exists", 0), 1);
}

TEST_F(SettingsBackupTest, PresetsOfPreviousVersionOnlyIntoAnEmptyFolder) {
  const fs::path docs = GetDocumentsFolder();
  const fs::path target = docs / "Velmarod4 (64 bits)/Presets";
  WriteBytes(docs / "Velmarod3/Presets/old.txt", "old preset");
  WriteBytes(target / "mine.txt", "mine");
  MigratePresetsFromPreviousVersion();
  EXPECT_FALSE(fs::exists(target / "old.txt"));

  fs::remove(target / "mine.txt");
  MigratePresetsFromPreviousVersion();
  EXPECT_EQ(ReadString(target / "old.txt"), "old preset");
}

// A suffix holding a control character or "/" is not stored from a backup:
// the suffix keeps its value, and the other lines are imported.
TEST_F(SettingsBackupTest, SuffixesNoFileNameCanHoldAreNotImported) {
  WriteProfileString(kSettingsSection, "New File Suffix", "_KEPT");
  WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  WriteProfileString(kSettingsSection, "Tmp File Suffix", "_TMP");
  std::string file = "\xFF\xFE";
  const std::string lines[] = {
      std::string("1\tNew File Suffix\t_A") + '\0' + "B",
      "1001\tOld File Suffix\t_X@NY",
      "1\tTmp File Suffix\t_T/MP",
      "1\tOther Text\t_A\x01" "B",
      "4\tCPU Sleep\t2",
  };
  for (const std::string& l : lines) file += Utf16Bytes(l + "\r\n").substr(2);
  WriteBytes(scratch_ / "suffixes.rgk", file);
  const SettingsImportResult result = ImportSettingsBackup((scratch_ / "suffixes.rgk").string());
  EXPECT_EQ(result.linesImported, 2);
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", "?"), "_KEPT");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Old File Suffix", "?"), "_OLD");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Tmp File Suffix", "?"), "_TMP");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "CPU Sleep", 0), 2);
}

// At a first start the backup file still holds the settings of an earlier
// session, and this session's end would replace it with the defaults: it is
// kept beside it under the time it was last written, once, and the user is
// told where it is and how to import it.
TEST_F(SettingsBackupTest, AFirstStartKeepsTheEarlierBackupUnderADatedName) {
  const std::string path = GetSettingsBackupPath();
  const std::string earlier = Utf16Bytes("4\tFilter DB 1\t-40\r\n1\tNew File Suffix\t_MINE\r\n");
  WriteBytes(path, earlier);
  // 2026-03-01 18:05:09 local time.
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 2;
  when.tm_mday = 1;
  when.tm_hour = 18;
  when.tm_min = 5;
  when.tm_sec = 9;
  when.tm_isdst = -1;
  const auto setWritten = [&when](const std::string& file) {
    const std::time_t t = std::mktime(&when);
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  setWritten(path);
  const std::string folder = fs::path(path).parent_path().string();
  const std::string kept = folder + "/vdk 2026-03-01 18-05-09.rgk";

  // Not a first start: nothing is kept and nothing said.
  EXPECT_EQ(KeepEarlierSettingsBackup(false), "");
  EXPECT_FALSE(fs::exists(kept));

  const std::string told = KeepEarlierSettingsBackup(true);
  EXPECT_EQ(ReadString(kept), earlier);
  EXPECT_NE(told.find("No settings store was found"), std::string::npos) << told;
  EXPECT_NE(told.find(GetSettingsStorePath()), std::string::npos) << told;
  EXPECT_NE(told.find(ImportSettingsSwitch(kept)), std::string::npos) << told;

  // The session ends: the backup now holds this session's settings, and the
  // earlier ones are still in the kept file.
  WriteProfileInt(kSettingsSection, "Filter DB 1", -150);
  ExportSettingsBackup();
  EXPECT_TRUE(BeginsWith(ReadString(path), Utf16Bytes("4\tFilter DB 1\t-150\r\n")));
  EXPECT_EQ(ReadString(kept), earlier);

  // The same file at a later first start needs no second copy; another file
  // written at the same second gets a name of its own.
  WriteBytes(path, earlier);
  setWritten(path);
  EXPECT_NE(KeepEarlierSettingsBackup(true).find(kept), std::string::npos);
  EXPECT_FALSE(fs::exists(folder + "/vdk 2026-03-01 18-05-09 (2).rgk"));
  const std::string other = Utf16Bytes("4\tFilter DB 1\t-3\r\n");
  WriteBytes(path, other);
  setWritten(path);
  const std::string second = folder + "/vdk 2026-03-01 18-05-09 (2).rgk";
  EXPECT_NE(KeepEarlierSettingsBackup(true).find(second), std::string::npos);
  EXPECT_EQ(ReadString(second), other);
  EXPECT_EQ(ReadString(kept), earlier);
}

// What the end of a session does to the earlier backup file: replaced by this
// session's settings when there was nothing to keep or a copy of it was kept,
// left as it is when a first start could not keep a copy (every dated name
// beside it taken by other files); a session after that one writes it again.
TEST_F(SettingsBackupTest, TheSessionsEndReplacesTheEarlierBackupOnlyWhenItsSettingsAreKept) {
  struct Case {
    const char* name;
    bool firstStart;
    int takenDatedNames;  // beside it, by files of other settings
    bool copyKept;
    bool replacedAtTheEnd;
  };
  const Case cases[] = {
      {"not a first start", false, 0, false, true},
      {"a first start, the dated name free", true, 0, true, true},
      {"a first start, a later dated name free", true, 19, true, true},
      {"a first start, every dated name taken", true, 20, false, false},
  };
  const std::string path = GetSettingsBackupPath();
  const std::string folder = fs::path(path).parent_path().string();
  const std::string earlier = Utf16Bytes("4\tFilter DB 1\t-40\r\n1\tNew File Suffix\t_MINE\r\n");
  const std::string other = Utf16Bytes("4\tFilter DB 1\t-7\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(folder, ec);
    WriteBytes(path, earlier);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    std::tm local{};
    localtime_r(&info.st_mtim.tv_sec, &local);
    char when[32];
    ASSERT_GT(std::strftime(when, sizeof when, "%Y-%m-%d %H-%M-%S", &local), 0u);
    const auto dated = [&](int attempt) {
      return folder + "/vdk " + when + (attempt > 1 ? " (" + std::to_string(attempt) + ")" : "") + ".rgk";
    };
    for (int attempt = 1; attempt <= c.takenDatedNames; ++attempt) WriteBytes(dated(attempt), other);

    const std::string told = KeepEarlierSettingsBackup(c.firstStart);
    const std::string copy = dated(c.takenDatedNames + 1);
    if (c.copyKept) {
      EXPECT_EQ(ReadString(copy), earlier);
      EXPECT_NE(told.find(ImportSettingsSwitch(copy)), std::string::npos) << told;
    } else {
      EXPECT_FALSE(fs::exists(copy));
    }
    if (c.firstStart && !c.copyKept) {
      EXPECT_NE(told.find("The settings of an earlier session are in " + path +
                          ", which could not be copied (no free name beside it): it is left as it is until the next "
                          "session. Start Velmarod with " + ImportSettingsSwitch(path)),
                std::string::npos)
          << told;
    }
    if (!c.firstStart) {
      EXPECT_EQ(told, "");
    }
    for (int attempt = 1; attempt <= c.takenDatedNames; ++attempt) EXPECT_EQ(ReadString(dated(attempt)), other);

    // The session ends.
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "Filter DB 1", -150);
    ExportSettingsBackup();
    if (c.replacedAtTheEnd) {
      EXPECT_TRUE(BeginsWith(ReadString(path), Utf16Bytes("4\tFilter DB 1\t-150\r\n")));
    } else {
      EXPECT_EQ(ReadString(path), earlier);
    }

    // The next session, no first start, ends.
    KeepEarlierSettingsBackup(false);
    ExportSettingsBackup();
    EXPECT_TRUE(BeginsWith(ReadString(path), Utf16Bytes("4\tFilter DB 1\t-150\r\n")));
  }
}

// A backup file that holds no setting, or none at all, is nothing to keep.
TEST_F(SettingsBackupTest, AFirstStartWithoutSettingsInTheBackupKeepsNothing) {
  const std::string path = GetSettingsBackupPath();
  EXPECT_EQ(KeepEarlierSettingsBackup(true), "");
  WriteBytes(path, Utf16Bytes("nothing a program wrote\r\n"));
  EXPECT_EQ(KeepEarlierSettingsBackup(true), "");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"vdk.rgk"});
}

// A settings file a user wrote: every line that names a setting and cannot
// be used is named with its reason (an unknown name with the nearest known
// one, which is not stored), and the other lines are used all the same.
TEST_F(SettingsBackupTest, EveryLineOfAUsersFileThatCannotBeUsedIsNamedWithItsReason) {
  const struct {
    const char* line;
    const char* reason;  // "" when the line is used
  } cases[] = {
      {"4\tNormalise Volume\t1", "no setting is called \"Normalise Volume\"; the nearest is \"Normalize Volume\""},
      {"4\tNormalize Volume\tyes", "\"Normalize Volume\" is a switch, which takes 1 for on or 0 for off, not \"yes\""},
      {"1\tNormalize Vol dB\t-20", "\"Normalize Vol dB\" is a number, so its line begins with 4, not 1"},
      {"4\tOutput Format\t1", "\"Output Format\" is a text, so its line begins with 1, not 4"},
      {"1\tNew File Suffix\t/x", "\"New File Suffix\" cannot be \"/x\": a suffix becomes part of a file name"},
      {"4 Minimize Noise 1", "its fields are not separated by tabs"},
      {"7\tMinimize Noise\t1", "its type 7 is neither 4 (a number) nor 1 (a text)"},
      {"x\tMinimize Noise\t1", "it does not begin with a type"},
      {"4\tStereo Modifiers", "it gives no value for \"Stereo Modifiers\""},
      {"4\tGain Frequency\t99999999999", "\"Gain Frequency\" takes a whole number"},
      {"4\tBalance Channels\t1 or 0", "\"Balance Channels\" is a switch, which takes 1 for on or 0 for off"},
      {"4\tOutput MP3 Bit Rate\t320", ""},
      {"4\tminimize pops\t0", ""},          // names ignore case
      {"4\tCheck DC Level\t1 ", ""},        // a blank after the number
      {"1\tDestination Directory\t", ""},   // an empty text
      {"4\tMain Window Pos Top\t20", ""},   // the program's own values
      {"4\tOTM - Show Splash\t0", ""},
      {"4\tActive Instance\t1", ""},        // passed over without a word
      {"\t\t", ""},                          // tabs alone: a blank line
      {"", ""},
  };
  std::string file;
  for (const auto& c : cases) file += std::string(c.line) + "\n";
  const fs::path path = scratch_ / "run.rgk";
  WriteBytes(path, file);
  const SettingsImportResult result = ImportSettingsBackup(path.string(), true);
  ASSERT_TRUE(result.read);
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (*cases[i].reason == '\0') continue;
    expected.push_back("Line " + std::to_string(i + 1) + " of settings file " + path.string() +
                       " was not used: " + cases[i].reason);
  }
  ASSERT_EQ(result.linesNotUsed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(result.linesNotUsed[i].english.rfind(expected[i], 0), 0u) << result.linesNotUsed[i].english;
    EXPECT_EQ(result.linesNotUsed[i].localized, result.linesNotUsed[i].english);
  }
  EXPECT_EQ(result.linesImported, 6);
  // The misspelt name is not stored; the good lines are, under the names the
  // program reads.
  EXPECT_FALSE(HasValue("Normalise Volume"));
  EXPECT_FALSE(HasValue("Active Instance"));
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Output MP3 Bit Rate", 0), 320);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", 1), 0);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Check DC Level", 0), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Top", 0), 20);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Destination Directory", "x"), "");
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", "kept"), "kept");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Normalize Volume", 5), 5);
}

// An unknown name is answered with the setting whose name takes the fewest
// characters put in, left out or changed to reach, case ignored; among
// equally near ones, the first of the reference.
TEST_F(SettingsBackupTest, AnUnknownNameIsAnsweredWithTheNearestSettingsName) {
  const std::string repeated = [] {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "Normalize Volume";
    return text;
  }();
  const struct {
    std::string name;
    const char* nearest;
  } cases[] = {
      {"Normalise Volume", "Normalize Volume"},
      {"normalize volum", "Normalize Volume"},
      {"NORMALISE VOLUME DB", "Normalize Volume"},
      {"Normalize dB", "Normalize Vol dB"},
      {"Normalize_Volume", "Normalize Volume"},
      {"Normalize  Volume", "Normalize Volume"},
      {" Normalize Volume", "Normalize Volume"},
      {"Minimize Clicks", "Minimize Big Clicks"},
      {"Delete After Process", "Delete After Processing"},
      {"Delete Source", "Remember Dir"},
      {"Output Bit Depth", "Output WAV Bit Depth"},
      {"Output Mp3 Bitrate", "Output MP3 Bit Rate"},
      {"Output Ext Extension", "Output Ext Cmd Extension"},
      {"Output WAV Match", "Output WAV Format"},
      {"Destination Folder", "Destination Directory"},
      {"Filter DB 7", "Filter DB 1"},  // as near as Filter DB 2 to 6: the first
      {"Filter Q 0", "Filter Q 1"},
      {"Filter Rem Freq 10", "Filter Rem Freq 1"},
      {"Filter", "Filter Q 1"},
      {"Stereo Modifier Centre Only", "Stereo Modifiers Center Only"},
      {"Cut Below 30Hz", "Cut Below 20Hz"},
      {"Main Window Position Top", "Minimize Pops"},
      {"Active Instances", "Balance Channels"},
      {"OTM Show Splash", "Old File Suffix"},
      {"x", "Log File"},
      {"Vol\xC3\xBCme normaliz\xC3\xA9", "Output Format"},
      {"Minimize Big Clicks Minimize Pops", "Minimize Big Clicks"},
      {std::string(300, 'a'), "Disable Parallel Processing"},
      {repeated, "Stereo Modifiers Reverse Channels"},
  };
  std::string file;
  for (const auto& c : cases) file += "4\t" + c.name + "\t1\n";
  const fs::path path = scratch_ / "misspelt.rgk";
  WriteBytes(path, file);
  const SettingsImportResult result = ImportSettingsBackup(path.string(), true);
  ASSERT_TRUE(result.read);
  ASSERT_EQ(result.linesNotUsed.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name.substr(0, 40));
    EXPECT_EQ(result.linesNotUsed[i].english,
              "Line " + std::to_string(i + 1) + " of settings file " + path.string() + " was not used: no setting is "
              "called \"" + cases[i].name + "\"; the nearest is \"" + cases[i].nearest + "\".");
  }
  EXPECT_EQ(result.linesImported, 0);
}

// A number outside its setting's range, in a file a user wrote, is stored as
// the value the program uses (the nearer end, or the level a list falls back
// to) and the line is named with the range and that value; numbers within
// their range, and settings without one, pass without a word.
TEST_F(SettingsBackupTest, ANumberOutsideItsRangeIsNamedWithTheRangeAndTheValueUsed) {
  const struct {
    const char* line;
    const char* name;
    int32_t used;
    const char* said;  // "" when nothing is said
  } cases[] = {
      {"4\tDePop Peak Factor\t-5", "DePop Peak Factor", 0, "DePop Peak Factor -5 is outside 0 to 99; 0 was used."},
      {"4\tdepop peak factor\t500", "DePop Peak Factor", 99, "DePop Peak Factor 500 is outside 0 to 99; 99 was used."},
      {"4\tBig Clicks Slope Trigger\t141", "Big Clicks Slope Trigger", 140,
       "Big Clicks Slope Trigger 141 is outside 0 to 140; 140 was used."},
      {"4\tDePop Time Window\t-1", "DePop Time Window", 0, "DePop Time Window -1 is outside 0 to 4; 0 was used."},
      {"4\tDeNoise Noise Trigger\t-2147483648", "DeNoise Noise Trigger", -100,
       "DeNoise Noise Trigger -2147483648 is outside -100 to 100; -100 was used."},
      {"4\tDeNoise Noise Factor\t101", "DeNoise Noise Factor", 100,
       "DeNoise Noise Factor 101 is outside -100 to 100; 100 was used."},
      {"4\tFilter DB 3\t-151", "Filter DB 3", -150, "Filter DB 3 -151 is outside -150 to 150; -150 was used."},
      {"4\tFilter Q 6\t0", "Filter Q 6", 1, "Filter Q 6 0 is outside 1 to 99999; 1 was used."},
      {"4\tCPU Sleep\t7", "CPU Sleep", 0, "CPU Sleep 7 is outside 0 to 3; 0 was used."},
      {"4\tFilter Q 1\t99999", "Filter Q 1", 99999, ""},
      {"4\tDeNoise Noise Factor\t-100", "DeNoise Noise Factor", -100, ""},
      {"4\tNormalize Vol dB\t-300", "Normalize Vol dB", -300, ""},
  };
  const fs::path path = scratch_ / "ranges.rgk";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteBytes(path, "4\tMinimize Pops\t1\n" + std::string(c.line) + "\n");
    const SettingsImportResult result = ImportSettingsBackup(path.string(), true);
    ASSERT_TRUE(result.read);
    EXPECT_EQ(GetProfileInt(kSettingsSection, c.name, 12345), c.used);
    std::vector<std::string> named;
    for (const SettingsLineNotUsed& line : result.linesNotUsed) named.push_back(line.english);
    const bool said = *c.said != '\0';
    EXPECT_EQ(named, said ? std::vector<std::string>{"Line 2 of settings file " + path.string() +
                                                     " was not used as written: " + c.said}
                          : std::vector<std::string>{});
    EXPECT_EQ(result.linesImported, 2);
    EXPECT_EQ(result.linesUsedOtherwise, said ? 1 : 0);
  }
}

// Settings files saved on other systems: UTF-16 in either byte order, by its
// mark, is read as the text it is; a line whose bytes are not text of the
// file's code (a Latin-1 "\xE9" in UTF-8) is named and not used, so that no
// replacement mark reaches a file name.
TEST_F(SettingsBackupTest, SettingsFilesFromOtherSystemsAreReadOrTheirLinesNamed) {
  WriteProfileString(kSettingsSection, "Old File Suffix", "_before");
  const std::string text = "4\tNormalize Volume\t1\r\n1\tOld File Suffix\t_caf\xC3\xA9\r\n";
  const std::u16string units = Utf8ToUtf16(text);
  std::string bigEndian = "\xFE\xFF";
  std::string littleEndian = "\xFF\xFE";
  for (const char16_t u : units) {
    bigEndian += static_cast<char>(u >> 8);
    bigEndian += static_cast<char>(u & 0xFF);
    littleEndian += static_cast<char>(u & 0xFF);
    littleEndian += static_cast<char>(u >> 8);
  }
  for (const auto& [what, bytes] : {std::pair<const char*, std::string>{"UTF-16BE", bigEndian},
                                    std::pair<const char*, std::string>{"UTF-16LE", littleEndian},
                                    std::pair<const char*, std::string>{"UTF-8 with mark", "\xEF\xBB\xBF" + text},
                                    std::pair<const char*, std::string>{"UTF-8", text}}) {
    SCOPED_TRACE(what);
    WriteProfileString(kSettingsSection, "Old File Suffix", "_before");
    WriteProfileInt(kSettingsSection, "Normalize Volume", 0);
    WriteBytes(scratch_ / "other.rgk", bytes);
    const SettingsImportResult result = ImportSettingsBackup((scratch_ / "other.rgk").string(), true);
    ASSERT_TRUE(result.read);
    EXPECT_EQ(result.linesImported, 2);
    EXPECT_TRUE(result.linesNotUsed.empty()) << result.linesNotUsed.front().english;
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Normalize Volume", 0), 1);
    EXPECT_EQ(GetProfileString(kSettingsSection, "Old File Suffix", "?"), "_caf\xC3\xA9");
  }

  // Latin-1 ("ANSI") in a file read as UTF-8, and an unpaired surrogate in
  // UTF-16: named, and the setting keeps its value.
  const std::string latin1 = "4\tNormalize Volume\t1\n1\tOld File Suffix\t_caf\xE9\n";
  // Utf16Bytes writes ASCII as UTF-16LE after its mark; a high surrogate
  // without its low half goes between.
  const std::string surrogate =
      Utf16Bytes("1\tNew File Suffix\t") + "\x34\xD8" + Utf16Bytes("\r\n").substr(2);
  for (const auto& [what, bytes, setting, shown] :
       {std::tuple<const char*, std::string, const char*, const char*>{
            "Latin-1", latin1, "Old File Suffix", "1<tab>Old File Suffix<tab>_caf\xEF\xBF\xBD"},
        std::tuple<const char*, std::string, const char*, const char*>{
            "lone surrogate", surrogate, "New File Suffix", "1<tab>New File Suffix<tab>\xEF\xBF\xBD"}}) {
    SCOPED_TRACE(what);
    WriteProfileString(kSettingsSection, setting, "_before");
    const fs::path path = scratch_ / "ansi.rgk";
    WriteBytes(path, bytes);
    const SettingsImportResult result = ImportSettingsBackup(path.string(), true);
    ASSERT_TRUE(result.read);
    ASSERT_EQ(result.linesNotUsed.size(), 1u);
    const std::string line = std::string(what) == "Latin-1" ? "2" : "1";
    EXPECT_EQ(result.linesNotUsed[0].english,
              "Line " + line + " of settings file " + path.string() +
                  " was not used: it holds bytes that are not UTF-8 or UTF-16 text (a line saved as \"ANSI\" or "
                  "Latin-1, say), shown here as \"" + shown + "\". Save the file as UTF-8 and give it again.");
    EXPECT_EQ(GetProfileString(kSettingsSection, setting, "?"), "_before");
  }
}
