// The rules of the Advanced Options, without a screen: the checks of OK in
// their order, the real-path comparison with the program's log folder, the
// logging boxes, the processor-use list, the backup preset's name and the
// trimming of folder fields.
#include "ui/advanced/AdvancedRules.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/AppFolders.h"
#include "core/Settings.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// Fixture for FirstFailingAdvancedCheck. Each test starts in its own scratch source folder as the
// current folder. It uses the default settings with no destination, "_NEW" and "_TMP" as the new
// and temporary suffixes, and no old suffix, so only the fields a case changes decide the result.
class AdvancedChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    // The folders are made canonical so that source_, which later stands for the current folder,
    // holds no link and no relative part.
    source_ = fs::canonical(velmarod::test::MakeTempDir("source"));
    destination_ = fs::canonical(velmarod::test::MakeTempDir("destination"));
    fs::current_path(source_);
    InitSettingsDefaults();
    gSettings.destinationDirectory.clear();
    gSettings.newFileSuffix = "_NEW";
    gSettings.oldFileSuffix.clear();
    gSettings.tmpFileSuffix = "_TMP";
    // The log folder and a "session" folder inside it are created so that the log-folder tests
    // have a real folder inside it to name and to link to.
    logFolder_ = GetAppDataLogFolder();
    fs::create_directories(fs::path(logFolder_) / "session");
  }
  // The tests change the process-wide current folder, so it is restored here; otherwise later
  // tests would run inside a scratch folder.
  void TearDown() override { fs::current_path(start_); }

  fs::path start_, source_, destination_;
  std::string logFolder_;
};

// Each case lists settings and the number of the first check that fails, with 0 meaning none
// fails. The cases show 3 when there is no new or old suffix and no destination apart from the
// current folder, 4 when the temporary suffix is empty, 5 to 7 when two suffixes are equal, 8 when
// a suffix holds "/", and 9 when a suffix holds a control character.
TEST_F(AdvancedChecksTest, ChecksRunInTheirOrder) {
  struct Case {
    const char* what;
    std::string destination, oldSuffix, newSuffix, tmpSuffix;
    int expected;
  };
  const std::string dest = destination_.string();
  // The ".." case reaches source_ through destination_'s parent, so it expects both scratch
  // folders to share one parent, and it must still count as the current folder.
  const Case cases[] = {
      {"defaults", "", "", "_NEW", "_TMP", 0},
      {"fixed destination, no suffixes", dest, "", "", "_TMP", 0},
      {"no suffixes, no destination", "", "", "", "_TMP", 3},
      {"no suffixes, destination is the current folder", source_.string(), "", "", "_TMP", 3},
      {"no suffixes, current folder spelled with ..", (destination_ / ".." / source_.filename()).string(), "", "",
       "_TMP", 3},
      {"no temporary suffix", "", "", "_NEW", "", 4},
      {"old equals new", "", "_X", "_X", "_TMP", 5},
      {"new equals temporary", "", "", "_TMP", "_TMP", 6},
      {"old equals temporary, new empty", dest, "_TMP", "", "_TMP", 7},
      {"new suffix with a separator", "", "", "a/b", "_TMP", 8},
      {"old suffix with a separator", "", "../x", "_NEW", "_TMP", 8},
      {"temporary suffix with a separator", "", "", "_NEW", "/_TMP", 8},
      {"new suffix with a NUL", "", "", std::string("_A") + '\0' + "B", "_TMP", 9},
      {"old suffix with a tab", "", "_O\tLD", "_NEW", "_TMP", 9},
      {"temporary suffix with a line break", "", "", "_NEW", "_TMP\n", 9},
      // An earlier check wins over a later one.
      {"no suffixes and no temporary suffix", "", "", "", "", 3},
      {"old equals new equals temporary", "", "_T", "_T", "_T", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All four fields are set on every pass, so no value from the previous case carries over.
    gSettings.destinationDirectory = c.destination;
    gSettings.oldFileSuffix = c.oldSuffix;
    gSettings.newFileSuffix = c.newSuffix;
    gSettings.tmpFileSuffix = c.tmpSuffix;
    EXPECT_EQ(FirstFailingAdvancedCheck(), c.expected);
  }
}

// When ReadOnlyFolder reports itself unusable, the test skips rather than asserting 1.
TEST_F(AdvancedChecksTest, AReadOnlyDestinationFailsTheFirstCheck) {
  velmarod::test::ReadOnlyFolder readOnly(velmarod::test::MakeTempDir("ro") / "folder");
  if (!readOnly.usable()) {
    GTEST_SKIP() << "no read-only folder can be made here";
  }
  gSettings.destinationDirectory = readOnly.path().string();
  gSettings.newFileSuffix.clear();  // check 3 would fail too: check 1 comes first
  EXPECT_EQ(FirstFailingAdvancedCheck(), 1);
}

// logFolder_ is expected to end in a separator, which is why dropping its last character still
// names it. For a log folder of ".../P/Log/", the first parent_path gives ".../P/Log" and the
// second gives ".../P". So product is the folder above Log, and the doubled-slash spelling
// rebuilds the same path from kProductFolderName.
TEST_F(AdvancedChecksTest, ADestinationInsideTheLogFolderIsRefusedHoweverItIsSpelled) {
  const fs::path log = fs::path(logFolder_);
  const fs::path product = log.parent_path().parent_path();
  const fs::path link = velmarod::test::MakeTempDir("links") / "to-log";
  // A link to the session folder makes the check resolve links rather than compare text.
  fs::create_directory_symlink(log / "session", link);
  const std::string spellings[] = {
      (log / "session").string(),
      (log / "session").string() + "/",
      logFolder_,
      logFolder_.substr(0, logFolder_.size() - 1),
      (log / "session" / ".." / "session").string(),
      product.parent_path().string() + "//" + kProductFolderName + "//Log//session",
      link.string(),
      link.string() + "/",
  };
  for (const std::string& destination : spellings) {
    SCOPED_TRACE(destination);
    gSettings.destinationDirectory = destination;
    EXPECT_EQ(FirstFailingAdvancedCheck(), 2);
  }
  // Beside the log folder, or above it, is fine; so is another folder whose
  // name only starts like it, or differs in letter case.
  fs::create_directories(product / "Logbook");
  // These folders are created so that the checks compare against existing folders.
  fs::create_directories(product / "LOG");
  for (const fs::path& other : {product, product / "Logbook", product / "LOG"}) {
    SCOPED_TRACE(other.string());
    gSettings.destinationDirectory = other.string();
    EXPECT_EQ(FirstFailingAdvancedCheck(), 0);
  }
}

// With no destination the current folder is where the check applies, so a current folder inside
// the log folder fails check 2; TearDown restores the folder afterwards.
TEST_F(AdvancedChecksTest, TheCurrentFolderInsideTheLogFolderIsRefusedWithoutADestination) {
  fs::current_path(fs::path(logFolder_) / "session");
  EXPECT_EQ(FirstFailingAdvancedCheck(), 2);
}

// A folder counts as inside itself even with a trailing slash, and a path that doesn't exist yet
// still counts if it lies inside. "a/b/../.." resolves to base, above "a", so it is outside. "ab"
// merely shares a prefix with "a" and is outside. An empty path on either side gives false.
TEST(AdvancedRulesTest, IsInsideFolderComparesRealPaths) {
  const fs::path base = fs::canonical(velmarod::test::MakeTempDir("inside"));
  fs::create_directories(base / "a" / "b");
  EXPECT_TRUE(IsInsideFolder((base / "a" / "b").string(), (base / "a").string()));
  EXPECT_TRUE(IsInsideFolder((base / "a").string(), (base / "a/").string()));
  EXPECT_TRUE(IsInsideFolder((base / "a" / "missing" / "deeper").string(), (base / "a").string()));
  EXPECT_FALSE(IsInsideFolder((base / "a" / "b" / ".." / "..").string(), (base / "a").string()));
  EXPECT_FALSE(IsInsideFolder((base / "ab").string(), (base / "a").string()));
  EXPECT_FALSE(IsInsideFolder("", (base / "a").string()));
  EXPECT_FALSE(IsInsideFolder((base / "a").string(), ""));
}

// Check 0 gives empty text. Checks 3, 8 and 9 are matched by a phrase only, and the text of 3 must
// not mention "Windows".
TEST(AdvancedRulesTest, CheckTextsCarryTheirMessages) {
  EXPECT_EQ(AdvancedCheckText(0), "");
  EXPECT_EQ(AdvancedCheckText(1),
            "Destination folder is read only or the logged user has no permission to write. \n\nPlease choose a "
            "different folder.");
  EXPECT_EQ(AdvancedCheckText(2), "Logging to application data subfolder is not allowed.\n\nPlease choose a different folder.");
  EXPECT_NE(AdvancedCheckText(3).find("make sure to define a fixed destination folder"), std::string::npos);
  EXPECT_EQ(AdvancedCheckText(3).find("Windows"), std::string::npos);
  EXPECT_EQ(AdvancedCheckText(4), "You must specify a suffix for temporary files");
  EXPECT_EQ(AdvancedCheckText(5), "Suffixes for old and new files must be different");
  EXPECT_EQ(AdvancedCheckText(6), "Suffixes for temporary and new files must be different");
  EXPECT_EQ(AdvancedCheckText(7), "Suffixes for old and temporary files must be different");
  EXPECT_NE(AdvancedCheckText(8).find("\"/\""), std::string::npos);
  EXPECT_NE(AdvancedCheckText(9).find("control characters"), std::string::npos);
}

// Each BoxState reads {checked, enabled}. With log files on, a ticked zipped html greys erase, and
// a ticked log to registry greys both erase and zipped html. With log files off, all three are
// greyed but keep their ticks.
TEST(AdvancedRulesTest, LoggingBoxesAtOpening) {
  using B = BoxState;
  struct Case {
    bool create, zipped, erase, registry;
    LoggingBoxes expected;
  };
  const Case cases[] = {
      // Without log files the three others are disabled but keep their ticks.
      {false, true, true, true, {B{false, true}, B{true, false}, B{true, false}, B{true, false}}},
      {true, false, false, false, {B{true, true}, B{false, true}, B{false, true}, B{false, true}}},
      {true, true, false, false, {B{true, true}, B{true, true}, B{false, false}, B{false, true}}},
      {true, true, true, true, {B{true, true}, B{true, false}, B{true, false}, B{true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.create << c.zipped << c.erase << c.registry);
    EXPECT_EQ(InitialLoggingBoxes(c.create, c.zipped, c.erase, c.registry), c.expected);
  }
}

TEST(AdvancedRulesTest, LoggingClicks) {
  using B = BoxState;
  // Each step sets a box's tick the way a click would, then applies the rule for that click. The
  // last step shows that unticking log files unticks and greys the other three.
  LoggingBoxes boxes = InitialLoggingBoxes(false, false, false, true);
  boxes.createLog.checked = true;
  boxes = ApplyLoggingClick(boxes, LoggingClick::CreateLog);
  EXPECT_EQ(boxes, (LoggingBoxes{B{true, true}, B{true, true}, B{true, false}, B{false, true}}));

  boxes.zippedHtml.checked = false;
  boxes = ApplyLoggingClick(boxes, LoggingClick::ZippedHtml);
  EXPECT_EQ(boxes, (LoggingBoxes{B{true, true}, B{false, true}, B{true, true}, B{false, true}}));

  boxes.zippedHtml.checked = true;
  boxes = ApplyLoggingClick(boxes, LoggingClick::ZippedHtml);
  EXPECT_EQ(boxes.eraseLog, (B{true, false}));

  boxes.logToRegistry.checked = true;
  boxes = ApplyLoggingClick(boxes, LoggingClick::LogToRegistry);
  EXPECT_EQ(boxes, (LoggingBoxes{B{true, true}, B{false, false}, B{true, false}, B{true, true}}));

  boxes.logToRegistry.checked = false;
  boxes = ApplyLoggingClick(boxes, LoggingClick::LogToRegistry);
  EXPECT_EQ(boxes, (LoggingBoxes{B{true, true}, B{true, true}, B{true, false}, B{false, true}}));

  boxes.createLog.checked = false;
  boxes = ApplyLoggingClick(boxes, LoggingClick::CreateLog);
  EXPECT_EQ(boxes, (LoggingBoxes{B{false, true}, B{false, false}, B{false, false}, B{false, false}}));
}

TEST(AdvancedRulesTest, CpuListIsMappedByPosition) {
  // Values 0 to 3 map to the same position, and anything else, such as 4, -1 or the largest int,
  // maps to 0; indexes outside 0 to 3 likewise map back to 0.
  const std::pair<int, int> toIndex[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {2147483647, 0}};
  for (const auto& [value, index] : toIndex) {
    EXPECT_EQ(CpuSleepListIndex(value), index) << value;
  }
  const std::pair<int, int> toValue[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, 0}, {4, 0}};
  for (const auto& [index, value] : toValue) {
    EXPECT_EQ(CpuSleepFromListIndex(index), value) << index;
  }
}

TEST(AdvancedRulesTest, BackupPresetNameHoldsTheLocalTime) {
  // tm_year counts from 1900 and tm_mon from zero, so 4 prints as month 05. Fields are zero-padded
  // to two digits, so 3 minutes prints as "03".
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 59;
  EXPECT_EQ(BackupPresetName(t), "Backup 2024-05-07 14:03:59");
}

TEST(AdvancedRulesTest, TrimWhiteSpaceAtBothEnds) {
  // Spaces, tabs, carriage returns and line feeds are removed only at the ends. Inner spaces stay,
  // and all-white or empty input gives "".
  EXPECT_EQ(TrimWhiteSpace("  /music/out \t\r\n"), "/music/out");
  EXPECT_EQ(TrimWhiteSpace("/a b/c"), "/a b/c");
  EXPECT_EQ(TrimWhiteSpace(" \t "), "");
  EXPECT_EQ(TrimWhiteSpace(""), "");
}

}  // namespace
