// The settings variables, their table and the profile operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <sqlite3.h>

#include <vector>

#include "core/Settings.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// Every setting with a variable and its start value (before the first
// load), written out from the settings list independently of the code's
// table: integers not listed here start at 0, texts start empty.
const std::map<std::string, int32_t> kNonZeroStarts = {
    {"Display Graphics", 1},           {"Check For Updates", 1},
    {"Language ID", 1033},             {"Preview Start", 30},
    {"Preview Duration", 10},          {"Big Clicks Slope Trigger", 70},
    {"Big Clicks Delta", 16},          {"Big Clicks Extra Precision", 1},
    {"Big Clicks Filter Below 38 Hz", 1}, {"DeNoise Ignore Silent Passages", 1},
    {"DePop Peak Factor", 24},         {"DePop Time Window", 2},
    {"Boost High Frequencies", 1},     {"Small Pops Precision", 1},
    {"Filter HiPass Freq", 2147483647}, {"Filter LoPass Freq2", 2147483647},
    {"Filter DB 1", -150},             {"Filter DB 2", -150},
    {"Filter DB 3", -150},             {"Filter DB 4", -150},
    {"Filter DB 5", -150},             {"Filter DB 6", -150},
    {"Filter Q 1", 10},                {"Filter Q 2", 10},
    {"Filter Q 3", 10},                {"Filter Q 4", 10},
    {"Filter Q 5", 10},                {"Filter Q 6", 10},
    {"Normalize Vol dB", -24},         {"Balance Channels", 1},
    {"Supress Clipping", 1},           {"Balance Channels Frequency", 1},
    {"Supress Clipping Frequency", 1}, {"Cut Below 20Hz", 1},
};

// Names of the rows that must be texts; every other row must be an integer. The 11 names here plus
// 82 integers make the 93 rows checked below, and in load order they sit together at rows 28 to
// 38.
const std::set<std::string> kTextSettings = {
    "Old File Suffix", "New File Suffix", "Tmp File Suffix", "Destination Directory",
    "Presets Directory", "Language Directory", "Log Directory", "Log File",
    "Mp3 decoding", "Input Masks", "Snd Play After Processing"};

// A fresh profile of its own for each test.
void UseFreshProfile() {
  // Static, so the count carries over from test to test within the process: each call selects a
  // profile no earlier call has used ("Profile 1", "Profile 2", ...), and no test reads values
  // another test wrote.
  static int counter = 0;
  // Selecting a profile also starts a new session, which clears any write failure already told
  // (see the end of AWriteTheStoreRefusesIsToldOncePerSession).
  SetRegistryProfile("Test Key", "Profile " + std::to_string(++counter));
}

}  // namespace

// Checks the shape of the table as a whole: its row count, unique names, each row's type agreeing
// with kTextSettings, one member pointer of the matching kind, and no variable bound to two rows.
TEST(SettingsTable, HoldsEverySettingOnceWithItsType) {
  const auto table = SettingsTable();
  // Adding or removing a setting changes this count. It also needs kTextSettings (for a text),
  // kNonZeroStarts (for a non-zero start) and the rows list in EveryRowInLoadOrderWithItsDefault
  // to change with it.
  ASSERT_EQ(table.size(), 93u);
  std::set<std::string> names;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    // insert's second member is false when the name is already in the set, so the failure names
    // the duplicate. The comparison here is exact, with case.
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    const bool text = kTextSettings.count(row.name) > 0;
    EXPECT_EQ(row.type, text ? SettingType::Text : SettingType::Int) << row.name;
    // Exactly one of the two pointers is set, and which one follows the type.
    EXPECT_EQ(row.intMember != nullptr, !text) << row.name;
    EXPECT_EQ(row.textMember != nullptr, text) << row.name;
    // Compares each row with every earlier one, so with 93 rows each pair is checked once.
    for (size_t j = 0; j < i; ++j) {
      // The guard matters: two null pointers to members compare equal, so without it every text
      // row would match every other text row on its null intMember.
      if (row.intMember) {
        EXPECT_FALSE(row.intMember == table[j].intMember) << row.name << " / " << table[j].name;
      }
      if (row.textMember) {
        EXPECT_FALSE(row.textMember == table[j].textMember) << row.name << " / " << table[j].name;
      }
    }
  }
  // The table's first and last rows and a few in between, in load order.
  EXPECT_STREQ(table.front().name, "Minimize Big Clicks");
  // Rows 28 and 39 bracket the block of texts. Old File Suffix is its first row, and Language ID
  // is the first integer after its last.
  EXPECT_STREQ(table[28].name, "Old File Suffix");
  EXPECT_STREQ(table[39].name, "Language ID");
  EXPECT_STREQ(table.back().name, "Always Copy Temporary Files");
}

// Start values are the ones before any load: InitSettingsDefaults must set the same values a
// default-constructed GlobalSettings holds.
TEST(SettingsTable, StartValuesBeforeTheFirstLoad) {
  // Scramble every variable, then give them their start values again.
  for (const auto& row : SettingsTable()) {
    // 12345 and "scrambled" are no row's start value, so a row that InitSettingsDefaults leaves
    // alone keeps them and fails below.
    if (row.intMember) gSettings.*row.intMember = 12345;
    if (row.textMember) gSettings.*row.textMember = "scrambled";
  }
  InitSettingsDefaults();
  // Comparing both objects against the same expected value ties the member initializers to
  // InitSettingsDefaults. A start changed in only one of them fails here.
  const GlobalSettings fresh;  // what the program starts with before any code runs
  for (const auto& row : SettingsTable()) {
    if (row.intMember) {
      const auto it = kNonZeroStarts.find(row.name);
      // Filter DB 6 is listed, so it expects -150. Minimize Pops is not listed, so it expects 0.
      const int32_t expected = it == kNonZeroStarts.end() ? 0 : it->second;
      EXPECT_EQ(gSettings.*row.intMember, expected) << row.name;
      EXPECT_EQ(fresh.*row.intMember, expected) << row.name;
    } else {
      EXPECT_EQ(gSettings.*row.textMember, "") << row.name;
      EXPECT_EQ(fresh.*row.textMember, "") << row.name;
    }
  }
  // These checks go by field name rather than through the table, so a pointer bound to the wrong
  // field also shows.
  EXPECT_EQ(gSettings.checkForUpdates, 1);
  EXPECT_EQ(gSettings.dePopTimeWindow, 2);
  EXPECT_EQ(gSettings.filterDB6, -150);
  // Its row is Fixed with a default of 1, so the start value and the load default differ.
  // TypesAndDefaultsAreTheTables relies on this row to show the reference prints the load default.
  EXPECT_EQ(gSettings.minimizeBigClicks, 0);  // a fixed default of 1 applies at load only
  EXPECT_EQ(gSettings.newFileSuffix, "");
}

TEST(SettingsTable, LoadDefaultsAndTheirKinds) {
  struct Expect {
    const char* name;
    SettingDefaultKind kind;
    int32_t intDefault;
    const char* textDefault;
  };
  // Covers all three kinds. Fixed rows carry their own load default, Current rows load with the
  // value they start with, and Computed rows are worked out by the loader, so their intDefault is
  // not checked.
  const Expect cases[] = {
      {"Minimize Big Clicks", SettingDefaultKind::Fixed, 1, nullptr},
      {"Minimize Pops", SettingDefaultKind::Fixed, 1, nullptr},
      {"Stereo Modifiers", SettingDefaultKind::Fixed, 0, nullptr},
      {"Remember Dir", SettingDefaultKind::Fixed, 1, nullptr},
      {"Warn Low Disk Space", SettingDefaultKind::Fixed, 1, nullptr},
      {"Ignore Fact Chunk", SettingDefaultKind::Fixed, 1, nullptr},
      {"Restore After Processing", SettingDefaultKind::Fixed, 1, nullptr},
      {"Big Clicks Extra Precision", SettingDefaultKind::Fixed, 1, nullptr},
      {"Display Graphics", SettingDefaultKind::Current, 1, nullptr},
      {"Filter HiPass Freq", SettingDefaultKind::Current, 2147483647, nullptr},
      {"Normalize Vol dB", SettingDefaultKind::Current, -24, nullptr},
      {"Always Copy Temporary Files", SettingDefaultKind::Current, 0, nullptr},
      {"Show Auto Help", SettingDefaultKind::Computed, 0, nullptr},
      {"Small Pops Precision", SettingDefaultKind::Computed, 0, nullptr},
      {"CPU Sleep", SettingDefaultKind::Computed, 0, nullptr},
      {"Old File Suffix", SettingDefaultKind::Fixed, 0, ""},
      {"New File Suffix", SettingDefaultKind::Fixed, 0, "_NEW"},
      {"Tmp File Suffix", SettingDefaultKind::Fixed, 0, "_TMP"},
      {"Log File", SettingDefaultKind::Fixed, 0, "velmarod4_log.txt"},
      {"Mp3 decoding", SettingDefaultKind::Fixed, 0, "internal"},
      {"Input Masks", SettingDefaultKind::Fixed, 0, "wav;mp3;mp2;mpa;wma"},
  };
  for (const auto& c : cases) {
    const SettingDescriptor* row = FindSetting(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->defaultKind, c.kind) << c.name;
    // A text case is told apart by a non-null textDefault. Old File Suffix carries "" rather than
    // nullptr, so its empty default is still compared as text.
    if (c.textDefault) {
      EXPECT_STREQ(row->textDefault, c.textDefault) << c.name;
    } else if (c.kind != SettingDefaultKind::Computed) {
      EXPECT_EQ(row->intDefault, c.intDefault) << c.name;
    }
  }
  // Every "current" row loads with the value it starts with.
  for (const auto& row : SettingsTable()) {
    // For example, Normalize Vol dB is Current and both its intDefault and intStart are -24.
    if (row.defaultKind == SettingDefaultKind::Current) {
      EXPECT_EQ(row.intDefault, row.intStart) << row.name;
    }
  }
  // The lookup ignores case: both spellings return the same row pointer.
  EXPECT_EQ(FindSetting("depop time WINDOW"), FindSetting("DePop Time Window"));
  // Output settings live in OutputSettingsTable, not SettingsTable. The getters in
  // OutputSettingsReadAtEachUse read them from the profile instead.
  EXPECT_EQ(FindSetting("Output Format"), nullptr);  // output settings have no variable
}

TEST(Profile, WritesLandInTheSelectedProfile) {
  // The constants are the key and profile name the two checks below expect.
  SetRegistryProfile(kRegistryKey, kProfileName);
  EXPECT_EQ(GetRegistryKey(), "Quillmark");
  EXPECT_EQ(GetRegistryProfileName(), "Velmarod4 (64 bits)");
  ASSERT_TRUE(WriteProfileInt("Settings", "Reset", 1));
  // The store for a key and profile is the file config/<key>/<profile>.sqlite under the test root.
  const auto file = test::TestRoot() / "config" / "Quillmark" / "Velmarod4 (64 bits).sqlite";
  ASSERT_TRUE(std::filesystem::exists(file));
  // A second, separate connection reads the file directly, so the value must already be in the
  // file, not only held by the profile functions.
  SettingsStore direct(file.string());
  EXPECT_EQ(direct.GetInt("Settings", "Reset", 0), 1);

  // Another profile does not see it; selecting the first one again does.
  SetRegistryProfile("Quillmark", "Other Profile");
  // 0 here is the reader's own default, returned because this profile has no value.
  EXPECT_EQ(GetProfileInt("Settings", "Reset", 0), 0);
  SetRegistryProfile("Quillmark", "Velmarod4 (64 bits)");
  EXPECT_EQ(GetProfileInt("Settings", "Reset", 0), 1);
  // Removes the value so later tests that select this profile do not find it.
  DeleteSettingsValue("Settings", "Reset");
  EXPECT_EQ(GetProfileInt("Settings", "Reset", 0), 0);
}

TEST(Profile, ClosingTheStoreLeavesOnlyItsFileAndItOpensAgainOnUse) {
  SetRegistryProfile(kRegistryKey, kProfileName);
  ASSERT_TRUE(WriteProfileString("Settings", "Log File", "closed.txt"));
  const auto file = test::TestRoot() / "config" / "Quillmark" / "Velmarod4 (64 bits).sqlite";
  // With no connection open, SQLite removes the -wal and -shm files beside the database, which the
  // next two checks expect.
  CloseSettingsStore();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
  // Reading reopens the store without a separate open call, and the value written before the close
  // is still there.
  EXPECT_EQ(GetProfileString("Settings", "Log File", ""), "closed.txt");
  DeleteSettingsValue("Settings", "Log File");
  CloseSettingsStore();
}

TEST(Profile, MissingValuesGiveTheReadersDefaultAndWriteNothing) {
  UseFreshProfile();
  // A missing value gives whatever default the caller passes: 1 here, -1 on the next line.
  EXPECT_EQ(GetProfileInt("Settings", "Remember Dir", 1), 1);
  EXPECT_EQ(GetProfileInt("Settings", "Main Window Pos Top", -1), -1);
  EXPECT_EQ(GetProfileString("Settings", "Current Dir", ""), "");
  EXPECT_EQ(GetProfileString("Settings", "Log File", "velmarod4_log.txt"), "velmarod4_log.txt");
  // Reads that found nothing have stored nothing, so the section is still empty.
  EXPECT_TRUE(EnumerateSettingsValues("Settings").empty());

  ASSERT_TRUE(WriteProfileString("Settings", "Log File", "mine.txt"));
  ASSERT_TRUE(WriteProfileInt("Settings", "Filter DB 1", -150));
  // Both the section and the value name are matched without case.
  EXPECT_EQ(GetProfileString("settings", "LOG FILE", ""), "mine.txt");
  // The stored type must match the reader. A text read as an integer, or an integer read as text,
  // gives the caller's default with no conversion.
  EXPECT_EQ(GetProfileInt("Settings", "Log File", 9), 9);            // text read as integer
  EXPECT_EQ(GetProfileString("Settings", "Filter DB 1", "d"), "d");  // integer read as text
  EXPECT_EQ(GetProfileInt("Settings", "Filter DB 1", 0), -150);
}

namespace {

// Holds every message the listener receives. The test clears it first, and its size shows how
// often a failure was told.
std::vector<std::string> gToldWriteFailures;
void RecordWriteFailure(const std::string& text) { gToldWriteFailures.push_back(text); }

}  // namespace

// The first write the store refuses is told once, naming the store and the
// reason; the writes after it are not told again, and a deletion that finds
// nothing to delete is no failure.
TEST(Profile, AWriteTheStoreRefusesIsToldOncePerSession) {
  UseFreshProfile();
  gToldWriteFailures.clear();
  SetSettingsWriteFailureListener(&RecordWriteFailure);
  ASSERT_TRUE(WriteProfileInt("Settings", "A", 1));
  // Deleting a value that was never stored is neither a failure nor a message.
  DeleteSettingsValue("Settings", "Never Stored");
  EXPECT_TRUE(gToldWriteFailures.empty());
  EXPECT_EQ(GetSettingsWriteFailure(), "");

  sqlite3* other = nullptr;
  // A second connection to the same store file. BEGIN IMMEDIATE takes its write lock, so writes
  // from the profile functions fail with "database is locked" until the rollback below.
  ASSERT_EQ(sqlite3_open_v2(GetSettingsStorePath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Three writes and two deletions all meet the lock, yet only the first refusal is told.
  EXPECT_FALSE(WriteProfileInt("Settings", "B", 2));
  EXPECT_FALSE(WriteProfileString("Settings", "C", "x"));
  EXPECT_FALSE(AppendProfileString("Settings", "D", "y"));
  DeleteSettingsValue("Settings", "A");
  DeleteSettingsKey();
  // Releases the lock so the write at 416 can succeed.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  ASSERT_EQ(gToldWriteFailures.size(), 1u);
  const std::string& told = gToldWriteFailures.front();
  // rfind from position 0 returning 0 is a starts-with test, so the message may go on after the
  // quoted sentence.
  EXPECT_EQ(told.rfind("A setting could not be saved: the settings store " + GetSettingsStorePath() +
                           " could not be written (database is locked).",
                       0),
            0u)
      << told;
  // The stored failure is the same text the listener got.
  EXPECT_EQ(GetSettingsWriteFailure(), told);
  // The store takes writes again; a new session starts with nothing told.
  EXPECT_TRUE(WriteProfileInt("Settings", "B", 2));
  // A later successful write is not told, and the count stays at the first failure.
  EXPECT_EQ(gToldWriteFailures.size(), 1u);
  UseFreshProfile();
  EXPECT_EQ(GetSettingsWriteFailure(), "");
  // Detaches the listener so later tests do not push into the vector.
  SetSettingsWriteFailureListener(nullptr);
}

TEST(Profile, EnumerateAppendAndDelete) {
  UseFreshProfile();
  ASSERT_TRUE(WriteProfileString("Settings", "New File Suffix", "_NEW"));
  ASSERT_TRUE(WriteProfileInt("Settings", "Filter DB 1", -150));
  // Each append adds to the end of the stored text, and the first creates it. The two calls give
  // "\n10:00:00 a\n10:00:01 b", as checked at 439.
  ASSERT_TRUE(AppendProfileString("Settings", "Previous Session Log", "\n10:00:00 a"));
  ASSERT_TRUE(AppendProfileString("Settings", "Previous Session Log", "\n10:00:01 b"));
  // This value is in another section, used at 448 to show that DeleteSettingsKey leaves other
  // sections alone.
  ASSERT_TRUE(WriteProfileInt("Window", "Left", 3));

  const auto values = EnumerateSettingsValues("Settings");
  // Only the Settings section is listed, and in the order the values were first written.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "New File Suffix");
  EXPECT_EQ(values[0].type, kProfileTypeText);
  EXPECT_EQ(values[0].text, "_NEW");
  EXPECT_EQ(values[1].name, "Filter DB 1");
  EXPECT_EQ(values[1].type, kProfileTypeInt);
  EXPECT_EQ(values[1].intValue, -150);
  EXPECT_EQ(values[2].text, "\n10:00:00 a\n10:00:01 b");

  // Deletion also ignores case: "filter db 1" removes "Filter DB 1", leaving 2 of the 3 values.
  DeleteSettingsValue("Settings", "filter db 1");
  DeleteSettingsValue("Settings", "No Such Value");  // nothing happens
  EXPECT_EQ(EnumerateSettingsValues("Settings").size(), 2u);

  DeleteSettingsKey();
  EXPECT_TRUE(EnumerateSettingsValues("Settings").empty());
  EXPECT_EQ(GetProfileString("Settings", "New File Suffix", "gone"), "gone");
  EXPECT_EQ(GetProfileInt("Window", "Left", 0), 3);  // other sections stay
}

TEST(Profile, OutputSettingsReadAtEachUse) {
  UseFreshProfile();
  // On a profile with nothing stored, each getter returns its own default.
  EXPECT_EQ(GetOutputFormat(), "WAV");
  EXPECT_EQ(GetOutputWavFormat(), 1);
  EXPECT_EQ(GetOutputWavMatchInput(), 1);
  EXPECT_EQ(GetOutputWavSampleRate(), 44100);
  EXPECT_EQ(GetOutputWavChannels(), 2);
  EXPECT_EQ(GetOutputWavBitDepth(), 16);
  EXPECT_EQ(GetOutputWavIsFloat(), 0);
  EXPECT_EQ(GetOutputMp3SampleRate(), 44100);
  EXPECT_EQ(GetOutputMp3Channels(), 2);
  EXPECT_EQ(GetOutputMp3BitRate(), 128);
  EXPECT_EQ(GetOutputExternalCommand(), "cp \"%src\" \"%dst\"");
  EXPECT_EQ(GetOutputExtCmdExtension(), "XYZ");

  ASSERT_TRUE(WriteProfileString("Settings", "Output Format", "MP3"));
  ASSERT_TRUE(WriteProfileInt("Settings", "Output MP3 Bit Rate", 320));
  ASSERT_TRUE(WriteProfileInt("Settings", "Output WAV Format", 0));
  // The new values show at once with no load step, because each getter reads the profile when
  // called.
  EXPECT_EQ(GetOutputFormat(), "MP3");
  EXPECT_EQ(GetOutputMp3BitRate(), 320);
  EXPECT_EQ(GetOutputWavFormat(), 0);
}

// Every setting with a variable, in load order, written out from the settings
// list on its own: the loader and the saver walk the table in this order, and
// the stored name and load default of each row are what older profiles hold.
TEST(SettingsTable, EveryRowInLoadOrderWithItsDefault) {
  // F is a fixed load default, C loads with the current (start) value, and X is computed by the
  // loader.
  enum K { F, C, X };  // fixed default, current value, computed by the loader
  struct Row {
    const char* name;
    K kind;
    int32_t intDefault;     // integers: load default (fixed) or start value (current)
    const char* text;       // texts: load default; nullptr for integers
  };
  const Row rows[] = {
      {"Minimize Big Clicks", F, 1, nullptr},
      {"Minimize Pops", F, 1, nullptr},
      {"Filter Frequencies", F, 0, nullptr},
      {"Minimize Noise", F, 0, nullptr},
      {"Normalize Frequency", F, 0, nullptr},
      {"Normalize Volume", F, 0, nullptr},
      {"Stereo Modifiers", F, 0, nullptr},
      {"Display Graphics", C, 1, nullptr},
      {"Show Auto Help", X, 0, nullptr},
      {"Remember Dir", F, 1, nullptr},
      {"Create Log Files", F, 0, nullptr},
      {"Create Log Zipped Html", F, 0, nullptr},
      {"Erase Log B4 Clicking Start", F, 0, nullptr},
      {"Log To Registry", F, 0, nullptr},
      {"Warn Low Disk Space", F, 1, nullptr},
      {"Never DirectShow", F, 0, nullptr},
      {"Ignore Fact Chunk", F, 1, nullptr},
      {"Open Browser Window On Start", F, 0, nullptr},
      {"Minimize After Start", F, 0, nullptr},
      {"Restore After Processing", F, 1, nullptr},
      {"Exit After Processing", F, 0, nullptr},
      {"Lower Priority When Processing", F, 0, nullptr},
      {"Display Current Preset", F, 0, nullptr},
      {"Check For Updates", F, 1, nullptr},
      {"Disable Parallel Processing", F, 0, nullptr},
      {"Check DC Level", F, 0, nullptr},
      {"ShutDown After Processing", F, 0, nullptr},
      {"Delete After Processing", F, 0, nullptr},
      {"Old File Suffix", F, 0, ""},
      {"New File Suffix", F, 0, "_NEW"},
      {"Tmp File Suffix", F, 0, "_TMP"},
      {"Destination Directory", F, 0, ""},
      {"Presets Directory", F, 0, ""},
      {"Language Directory", F, 0, ""},
      {"Log Directory", F, 0, ""},
      {"Log File", F, 0, "velmarod4_log.txt"},
      {"Mp3 decoding", F, 0, "internal"},
      {"Input Masks", F, 0, "wav;mp3;mp2;mpa;wma"},
      {"Snd Play After Processing", F, 0, ""},
      {"Language ID", C, 1033, nullptr},
      {"Preview Start", C, 30, nullptr},
      {"Preview Duration", C, 10, nullptr},
      {"Big Clicks Slope Trigger", C, 70, nullptr},
      {"Big Clicks Delta", C, 16, nullptr},
      {"Big Clicks Extra Precision", F, 1, nullptr},
      {"Big Clicks Filter Below 38 Hz", C, 1, nullptr},
      {"DeNoise Noise Trigger", C, 0, nullptr},
      {"DeNoise Noise Factor", C, 0, nullptr},
      {"DeNoise Ignore Silent Passages", C, 1, nullptr},
      {"DeNoise Restrict Prediction", C, 0, nullptr},
      {"DePop Peak Factor", C, 24, nullptr},
      {"DePop Time Window", C, 2, nullptr},
      {"Boost High Frequencies", C, 1, nullptr},
      {"Small Pops High Frequencies Only", C, 0, nullptr},
      {"Small Pops Pulley Turntable", C, 0, nullptr},
      {"Small Pops Precision", X, 0, nullptr},
      {"Filter Cut 60Hz", C, 0, nullptr},
      {"Filter Cut 50Hz", C, 0, nullptr},
      {"Filter Remove Harmonics", C, 0, nullptr},
      {"Filter LoPass Freq", C, 0, nullptr},
      {"Filter HiPass Freq", C, 2147483647, nullptr},
      {"Filter LoPass Freq2", C, 2147483647, nullptr},
      {"Filter HiPass Freq2", C, 0, nullptr},
      {"Filter Rem Freq 1", C, 0, nullptr},
      {"Filter Rem Freq 2", C, 0, nullptr},
      {"Filter Rem Freq 3", C, 0, nullptr},
      {"Filter Rem Freq 4", C, 0, nullptr},
      {"Filter Rem Freq 5", C, 0, nullptr},
      {"Filter Rem Freq 6", C, 0, nullptr},
      {"Filter DB 1", C, -150, nullptr},
      {"Filter DB 2", C, -150, nullptr},
      {"Filter DB 3", C, -150, nullptr},
      {"Filter DB 4", C, -150, nullptr},
      {"Filter DB 5", C, -150, nullptr},
      {"Filter DB 6", C, -150, nullptr},
      {"Filter Q 1", C, 10, nullptr},
      {"Filter Q 2", C, 10, nullptr},
      {"Filter Q 3", C, 10, nullptr},
      {"Filter Q 4", C, 10, nullptr},
      {"Filter Q 5", C, 10, nullptr},
      {"Filter Q 6", C, 10, nullptr},
      {"Normalize Vol dB", C, -24, nullptr},
      {"Balance Channels", C, 1, nullptr},
      {"Supress Clipping", C, 1, nullptr},
      {"Gain Frequency", C, 0, nullptr},
      {"Balance Channels Frequency", C, 1, nullptr},
      {"Supress Clipping Frequency", C, 1, nullptr},
      {"Stereo Modifiers LF2MN", C, 0, nullptr},
      {"Stereo Modifiers Center Only", C, 0, nullptr},
      {"Stereo Modifiers Reverse Channels", C, 0, nullptr},
      {"Cut Below 20Hz", C, 1, nullptr},
      {"CPU Sleep", X, 0, nullptr},
      {"Always Copy Temporary Files", C, 0, nullptr},
  };
  const auto table = SettingsTable();
  // Any row added, dropped or moved shows here or in the name check of the same index below.
  ASSERT_EQ(table.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& want = rows[i];
    const SettingDescriptor& row = table[i];
    // Exact spelling: the store compares without case, but the saver writes
    // the name as it stands and the backup file keeps it.
    EXPECT_STREQ(row.name, want.name) << "row " << i;
    // Every text row must be Fixed, with the listed default.
    if (want.text != nullptr) {
      EXPECT_EQ(row.type, SettingType::Text) << want.name;
      EXPECT_EQ(row.defaultKind, SettingDefaultKind::Fixed) << want.name;
      // A null textDefault prints as "(none)", so a missing default fails against the expected ""
      // rather than passing for it.
      EXPECT_STREQ(row.textDefault ? row.textDefault : "(none)", want.text) << want.name;
      continue;
    }
    EXPECT_EQ(row.type, SettingType::Int) << want.name;
    // Maps the short kind letter to the table's enum.
    const SettingDefaultKind kind = want.kind == F   ? SettingDefaultKind::Fixed
                                    : want.kind == C ? SettingDefaultKind::Current
                                                     : SettingDefaultKind::Computed;
    EXPECT_EQ(row.defaultKind, kind) << want.name;
    // A computed default has no table value to compare, so only F and C rows check intDefault.
    if (want.kind != X) {
      EXPECT_EQ(row.intDefault, want.intDefault) << want.name;
    }
  }
}
