// Loading and saving the settings variables, the current folder and the main
// window's rectangle.
#include "core/SettingsIo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppFolders.h"
#include "core/HeadlessUi.h"
#include "core/HelpWindow.h"
#include "core/SessionLog.h"
#include "core/MachineMemory.h"
#include "core/SettingsBackup.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// The placement side of the windowed program, recorded.
class FakeWindows : public HelpWindowHost {
 public:
  UiWindow MainWindow() override { return exists ? this : nullptr; }
  UiWindow ShowHelpPage(const std::string&) override { return nullptr; }
  bool GetWorkArea(ScreenRect& area) override {
    area = work;
    return workKnown;
  }
  bool GetDesktopRect(ScreenRect& area) override {
    area = desktop;
    return true;
  }
  bool GetAllScreensRect(ScreenRect& area) override {
    area = screens;
    return true;
  }
  bool GetMainWindowRect(ScreenRect& rect) override {
    rect = normal;
    return true;
  }
  bool GetHelpWindowRect(ScreenRect&) override { return false; }
  bool SetHelpWindowRect(const ScreenRect&) override { return false; }
  bool GetMainWindowPlacement(WindowPlacementInfo& p) override {
    p.normal = normal;
    p.state = WindowShowState::Minimized;
    return true;
  }
  bool SetMainWindowPlacement(const WindowPlacementInfo& p) override {
    placed.push_back(p.normal);
    normal = p.normal;
    return true;
  }
  void ShowLaunchFailure() override {}

  bool exists = true;
  bool workKnown = true;
  ScreenRect work{0, 0, 1920, 1080};
  ScreenRect desktop{0, 0, 1000, 1000};  // the screen of the main window
  ScreenRect screens{0, 0, 1000, 1000};  // all screens together
  ScreenRect normal{10, 20, 810, 620};
  std::vector<ScreenRect> placed;
};

class SettingsIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    SetRegistryProfile("SettingsIo", "P" + std::to_string(++counter));
    InitSettingsDefaults();
    ClearSessionLog();
    startDir_ = fs::current_path();
  }
  void TearDown() override {
    InstallHelpWindowHost(nullptr);
    InstallUserInterface(nullptr);
    fs::current_path(startDir_);
  }
  static void Put(const char* name, int32_t value) { WriteProfileInt(kSettingsSection, name, value); }
  static int32_t Get(const char* name) { return GetProfileInt(kSettingsSection, name, -999999); }
  fs::path startDir_;
};

}  // namespace

TEST_F(SettingsIoTest, EmptyProfileGivesTableDefaults) {
  LoadGlobalSettings();
  const GlobalSettings& s = gSettings;
  EXPECT_EQ(s.minimizeBigClicks, 1);
  EXPECT_EQ(s.minimizePops, 1);
  EXPECT_EQ(s.displayGraphics, 1);
  EXPECT_EQ(s.showAutoHelp, 1);
  EXPECT_EQ(s.rememberDir, 1);
  EXPECT_EQ(s.warnLowDiskSpace, 1);
  EXPECT_EQ(s.ignoreFactChunk, 1);
  EXPECT_EQ(s.restoreAfterProcessing, 1);
  EXPECT_EQ(s.checkForUpdates, 1);
  EXPECT_EQ(s.smallPopsPrecision, 1);
  EXPECT_EQ(s.cpuSleep, HasEnoughMemory() ? 0 : 1);
  EXPECT_EQ(s.newFileSuffix, "_NEW");
  EXPECT_EQ(s.tmpFileSuffix, "_TMP");
  EXPECT_EQ(s.logFile, "velmarod4_log.txt");
  EXPECT_EQ(s.mp3Decoding, "internal");
  EXPECT_EQ(s.inputMasks, "wav;mp3;mp2;mpa;wma");
  EXPECT_EQ(s.filterHiPassFreq, 2147483647);
  EXPECT_EQ(s.filterDB3, -150);
  EXPECT_EQ(s.filterQ6, 10);
  EXPECT_EQ(s.dePopTimeWindow, 2);
  EXPECT_EQ(s.languageID, 1033);
  // Loading writes nothing back.
  EXPECT_TRUE(EnumerateSettingsValues(kSettingsSection).empty());
}

TEST_F(SettingsIoTest, ComputedDefaults) {
  Put("Display Graphics", 0);
  LoadGlobalSettings();
  EXPECT_EQ(gSettings.showAutoHelp, 0);

  struct Case {
    int32_t extra;  // -1: not stored
    int32_t drums;
    int32_t stored;
    int32_t expected;
  };
  const Case cases[] = {{0, 1, -1, 2}, {-1, 1, -1, 1}, {0, 0, -1, 0}, {0, 1, 3, 3}, {1, 1, 0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SetRegistryProfile("SettingsIo", "Pops " + std::to_string(++n));
    if (c.extra >= 0) Put("Small Pops Extra Precision", c.extra);
    Put("Small Pops Low Freq Drums Fix", c.drums);
    if (c.stored >= 0) Put("Small Pops Precision", c.stored);
    LoadGlobalSettings();
    EXPECT_EQ(gSettings.smallPopsPrecision, c.expected) << "case " << n;
  }
}

TEST_F(SettingsIoTest, LegacyLogFileNameRepairedExactlyOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"velmarod3_log.txt", "velmarod4_log.txt"},
      {"Velmarod3_log.txt", "Velmarod3_log.txt"},
      {"velmarod3_log.htm", "velmarod3_log.htm"},
  };
  int n = 0;
  for (const auto& [stored, expected] : cases) {
    SetRegistryProfile("SettingsIo", "Log " + std::to_string(++n));
    WriteProfileString(kSettingsSection, "Log File", stored);
    LoadGlobalSettings();
    EXPECT_EQ(gSettings.logFile, expected);
    EXPECT_EQ(GetProfileString(kSettingsSection, "Log File", "?"), expected);
  }
}

TEST_F(SettingsIoTest, SecondLoadUsesFixedOrCurrentDefaults) {
  Put("Minimize Big Clicks", 0);
  Put("DePop Peak Factor", 50);
  LoadGlobalSettings();
  ASSERT_EQ(gSettings.minimizeBigClicks, 0);
  ASSERT_EQ(gSettings.dePopPeakFactor, 50);
  DeleteSettingsValue(kSettingsSection, "Minimize Big Clicks");
  DeleteSettingsValue(kSettingsSection, "DePop Peak Factor");
  LoadGlobalSettings();
  EXPECT_EQ(gSettings.minimizeBigClicks, 1);
  EXPECT_EQ(gSettings.dePopPeakFactor, 50);
}

// Every setting that the processing code uses as a count, an index or a
// limit, with the range the settings dialogs allow. A value from the store or
// from a settings backup file outside it is brought to the nearer end; one
// inside it is kept as it is.
struct ClampedSetting {
  const char* name;
  int32_t GlobalSettings::*member;
  int32_t low;
  int32_t high;
};
const ClampedSetting kClampedSettings[] = {
    {"Big Clicks Slope Trigger", &GlobalSettings::bigClicksSlopeTrigger, 0, 140},
    {"DePop Peak Factor", &GlobalSettings::dePopPeakFactor, 0, 99},
    {"DePop Time Window", &GlobalSettings::dePopTimeWindow, 0, 4},
    {"DeNoise Noise Trigger", &GlobalSettings::deNoiseNoiseTrigger, -100, 100},
    {"DeNoise Noise Factor", &GlobalSettings::deNoiseNoiseFactor, -100, 100},
    {"Filter DB 1", &GlobalSettings::filterDB1, -150, 150},
    {"Filter DB 2", &GlobalSettings::filterDB2, -150, 150},
    {"Filter DB 3", &GlobalSettings::filterDB3, -150, 150},
    {"Filter DB 4", &GlobalSettings::filterDB4, -150, 150},
    {"Filter DB 5", &GlobalSettings::filterDB5, -150, 150},
    {"Filter DB 6", &GlobalSettings::filterDB6, -150, 150},
    {"Filter Q 1", &GlobalSettings::filterQ1, 1, 99999},
    {"Filter Q 2", &GlobalSettings::filterQ2, 1, 99999},
    {"Filter Q 3", &GlobalSettings::filterQ3, 1, 99999},
    {"Filter Q 4", &GlobalSettings::filterQ4, 1, 99999},
    {"Filter Q 5", &GlobalSettings::filterQ5, 1, 99999},
    {"Filter Q 6", &GlobalSettings::filterQ6, 1, 99999},
};

// How a stored value reaches the settings: straight from the store, or
// through a settings backup file (here UTF-8 with its byte-order mark) that is
// imported and loaded, as the "/cfg=" switch does.
enum class Route { Store, Backup };

void StoreByRoute(Route route, const std::string& name, int32_t value, const fs::path& scratch) {
  if (route == Route::Store) {
    WriteProfileInt(kSettingsSection, name, value);
    return;
  }
  const fs::path file = scratch / "in.rgk";
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF" "4\t" << name << "\t" << value << "\r\n";
  ASSERT_EQ(ImportSettingsBackup(file.string()).linesImported, 1) << name << " " << value;
}

TEST_F(SettingsIoTest, LoadedValuesAreBroughtIntoTheirRangeFromBelowAndAbove) {
  const fs::path scratch = test::MakeTempDir("ranges");
  for (Route route : {Route::Store, Route::Backup}) {
    SCOPED_TRACE(route == Route::Store ? "from the store" : "from a backup file");
    for (const ClampedSetting& c : kClampedSettings) {
      const struct {
        int32_t stored;
        int32_t expected;
      } rows[] = {
          {c.low - 1, c.low},  {INT32_MIN, c.low}, {c.low, c.low},   {c.low + 1, c.low + 1},
          {c.high - 1, c.high - 1}, {c.high, c.high}, {c.high + 1, c.high}, {INT32_MAX, c.high},
      };
      for (const auto& row : rows) {
        StoreByRoute(route, c.name, row.stored, scratch);
        LoadGlobalSettings();
        EXPECT_EQ(gSettings.*c.member, row.expected) << c.name << " stored " << row.stored;
      }
    }
  }
}

TEST_F(SettingsIoTest, ValuesWithoutARangeOrWithTheirOwnRuleStayAsStored) {
  struct Case {
    const char* name;
    int32_t GlobalSettings::*member;
    int32_t stored;
    int32_t expected;
  };
  const Case cases[] = {
      // A level outside the four the General page offers reads as "Normal".
      {"CPU Sleep", &GlobalSettings::cpuSleep, 9, 0},
      {"CPU Sleep", &GlobalSettings::cpuSleep, -1, 0},
      {"CPU Sleep", &GlobalSettings::cpuSleep, 3, 3},
      {"CPU Sleep", &GlobalSettings::cpuSleep, 0, 0},
      // Values whose readers define every value, or that have no range, stay.
      {"Small Pops Precision", &GlobalSettings::smallPopsPrecision, 7, 7},
      {"Big Clicks Extra Precision", &GlobalSettings::bigClicksExtraPrecision, 2, 2},
      {"Normalize Vol dB", &GlobalSettings::normalizeVolDB, -300, -300},
      {"Filter HiPass Freq", &GlobalSettings::filterHiPassFreq, 123456789, 123456789},
  };
  for (const Case& c : cases) {
    Put(c.name, c.stored);
    LoadGlobalSettings();
    EXPECT_EQ(gSettings.*c.member, c.expected) << c.name << " stored " << c.stored;
  }
}

TEST_F(SettingsIoTest, SaveWritesEveryVariableInItsOrder) {
  Put("Small Pops Extra Precision", 0);
  Put("Small Pops Low Freq Drums Fix", 1);
  LoadGlobalSettings();
  gSettings.dePopTimeWindow = 4;
  gSettings.newFileSuffix = "_X";
  SaveGlobalSettings();

  const std::vector<ProfileValue> values = EnumerateSettingsValues(kSettingsSection);
  std::vector<std::string> written;
  for (const ProfileValue& v : values) {
    if (v.name != "Small Pops Extra Precision" && v.name != "Small Pops Low Freq Drums Fix") {
      written.push_back(v.name);
    }
  }
  ASSERT_EQ(written.size(), 1u + SettingsTable().size());
  EXPECT_EQ(written.front(), "Current Dir");
  EXPECT_EQ(written[1], "Remember Dir");
  EXPECT_EQ(written[2], "Display Graphics");
  EXPECT_EQ(written.back(), "Language ID");
  EXPECT_EQ(written[written.size() - 2], "Snd Play After Processing");
  EXPECT_EQ(written[written.size() - 12], "Old File Suffix");
  for (const SettingDescriptor& row : SettingsTable()) {
    EXPECT_EQ(std::count(written.begin(), written.end(), std::string(row.name)), 1) << row.name;
  }
  EXPECT_EQ(GetProfileString(kSettingsSection, "Current Dir", "?"), fs::current_path().string());
  EXPECT_EQ(Get("DePop Time Window"), 4);
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", "?"), "_X");
  // The legacy values are read, never written.
  EXPECT_EQ(Get("Small Pops Extra Precision"), 0);
  EXPECT_EQ(Get("Small Pops Low Freq Drums Fix"), 1);

  // Load and save again: the same values.
  const auto before = EnumerateSettingsValues(kSettingsSection);
  LoadGlobalSettings();
  SaveGlobalSettings();
  const auto after = EnumerateSettingsValues(kSettingsSection);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].intValue, after[i].intValue) << before[i].name;
    EXPECT_EQ(before[i].text, after[i].text) << before[i].name;
  }
}

// A path setting that is "~" or begins with "~/" names the home folder, as in
// a shell; no other "~" does, and without a home folder nothing changes.
TEST(HomeFolderInPaths, ATildeAtTheStartIsTheHomeFolder) {
  const char* before = std::getenv("HOME");
  const std::string saved = before != nullptr ? before : "";
  const struct {
    const char* home;  // nullptr: HOME set to a relative path, which names no folder
    const char* path;
    const char* expanded;
  } cases[] = {
      {"/home/ann", "~/restored", "/home/ann/restored"},
      {"/home/ann/", "~/restored", "/home/ann/restored"},
      {"/home/ann", "~", "/home/ann"},
      {"/home/ann", "~/", "/home/ann/"},
      {"/home/ann", "~ann/restored", "~ann/restored"},
      {"/home/ann", "~restored", "~restored"},
      {"/home/ann", "/music/~/x", "/music/~/x"},
      {"/home/ann", "./~/restored", "./~/restored"},
      {"/home/ann", " ~/restored", " ~/restored"},
      {"/home/ann", "", ""},
      {"/", "~/music", "/music"},
      {nullptr, "~/restored", "~/restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with HOME " + (c.home != nullptr ? c.home : "relative"));
    setenv("HOME", c.home != nullptr ? c.home : "relative/home", 1);
    EXPECT_EQ(ExpandHomeFolder(c.path), c.expanded);
  }
  setenv("HOME", saved.c_str(), 1);
}

// Every path setting is read for use with "~" as the home folder; the store
// keeps what the user wrote, also after a save, while it names the same place.
TEST_F(SettingsIoTest, PathSettingsAreReadWithTheHomeFolderAndStoredAsWritten) {
  const std::string home = GetHomeFolder();
  ASSERT_FALSE(home.empty());
  const struct {
    const char* name;
    std::string GlobalSettings::*member;
    const char* stored;
    std::string used;
  } cases[] = {
      {"Destination Directory", &GlobalSettings::destinationDirectory, "~/restored", home + "restored"},
      {"Log Directory", &GlobalSettings::logDirectory, "~", home.substr(0, home.size() - 1)},
      {"Presets Directory", &GlobalSettings::presetsDirectory, "~/my presets/", home + "my presets/"},
      {"Language Directory", &GlobalSettings::languageDirectory, "~/lang/", home + "lang/"},
      {"Snd Play After Processing", &GlobalSettings::sndPlayAfterProcessing, "~/done.wav", home + "done.wav"},
      // Texts that are no path keep their "~".
      {"New File Suffix", &GlobalSettings::newFileSuffix, "~/", "~/"},
      {"Log File", &GlobalSettings::logFile, "~log.txt", "~log.txt"},
  };
  for (const auto& c : cases) WriteProfileString(kSettingsSection, c.name, c.stored);
  LoadGlobalSettings();
  for (const auto& c : cases) EXPECT_EQ(gSettings.*c.member, c.used) << c.name;
  EXPECT_EQ(GetLogFileFolder(), home);
  SaveGlobalSettings();
  for (const auto& c : cases) {
    EXPECT_EQ(GetProfileString(kSettingsSection, c.name, "?"), c.stored) << c.name;
    EXPECT_EQ(gSettings.*c.member, c.used) << c.name;
  }
  // A path changed in a window is stored as it was typed, and used with the
  // home folder from then on; one changed to another place replaces the "~".
  gSettings.destinationDirectory = "~/elsewhere";
  gSettings.logDirectory = "/var/tmp";
  SaveGlobalSettings();
  EXPECT_EQ(GetProfileString(kSettingsSection, "Destination Directory", "?"), "~/elsewhere");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Log Directory", "?"), "/var/tmp");
  EXPECT_EQ(gSettings.destinationDirectory, home + "elsewhere");
}

TEST_F(SettingsIoTest, CurrentFolderSavedWhenShortAndRestoredWhenRemembered) {
  const fs::path remembered = test::MakeTempDir("remembered");
  WriteProfileString(kSettingsSection, "Current Dir", remembered.string());
  Put("Remember Dir", 0);
  LoadGlobalSettings();
  EXPECT_EQ(fs::current_path(), startDir_);
  Put("Remember Dir", 1);
  LoadGlobalSettings();
  EXPECT_EQ(fs::current_path(), fs::canonical(remembered));

  // A folder longer than 255 characters leaves "Current Dir" as it was.
  fs::path deep = test::MakeTempDir("deep");
  while (deep.string().size() <= 300) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  fs::current_path(deep);
  WriteProfileString(kSettingsSection, "Current Dir", "/old");
  SaveGlobalSettings();
  EXPECT_EQ(GetProfileString(kSettingsSection, "Current Dir", "?"), "/old");

  // A folder that is gone leaves the current folder as it is.
  WriteProfileString(kSettingsSection, "Current Dir", "/no/such/folder/here");
  LoadGlobalSettings();
  EXPECT_EQ(fs::current_path(), deep);
}

TEST_F(SettingsIoTest, MainWindowPlacement) {
  LoadGlobalSettings();
  EXPECT_NE(GetSessionLog().find("pMainWindow = NULL in LoadGlobalSettings()"), std::string::npos);

  std::ostringstream out;
  HeadlessUi ui(out, 0);
  InstallUserInterface(&ui);
  ClearSessionLog();
  LoadGlobalSettings();
  EXPECT_NE(GetSessionLog().find("pMainWindow->m_hWnd = NULL in LoadGlobalSettings()"), std::string::npos);

  FakeWindows windows;
  InstallHelpWindowHost(&windows);
  // Stored position at the top-left corner: moved there.
  Put("Main Window Pos Top", 0);
  Put("Main Window Pos Left", 0);
  Put("Main Window Pos Right", 700);
  Put("Main Window Pos Bottom", 500);
  LoadGlobalSettings();
  ASSERT_EQ(windows.placed.size(), 1u);
  EXPECT_EQ(windows.placed[0], (ScreenRect{0, 0, 700, 500}));

  // No stored position: centred unless auto help is on.
  Put("Main Window Pos Top", -1);
  windows.normal = ScreenRect{5, 5, 805, 605};
  Put("Show Auto Help", 1);
  LoadGlobalSettings();
  EXPECT_EQ(windows.placed.size(), 1u);
  Put("Show Auto Help", 0);
  LoadGlobalSettings();
  ASSERT_EQ(windows.placed.size(), 2u);
  EXPECT_EQ(windows.placed[1], (ScreenRect{560, 240, 1360, 840}));
  // A window wider than the area starts at its edge.
  windows.normal = ScreenRect{0, 0, 3000, 600};
  LoadGlobalSettings();
  EXPECT_EQ(windows.placed.back(), (ScreenRect{0, 240, 3000, 840}));

  // Save stores the normal rectangle of a minimised window.
  windows.normal = ScreenRect{11, 22, 333, 444};
  SaveGlobalSettings();
  EXPECT_EQ(Get("Main Window Pos Top"), 22);
  EXPECT_EQ(Get("Main Window Pos Bottom"), 444);
  EXPECT_EQ(Get("Main Window Pos Left"), 11);
  EXPECT_EQ(Get("Main Window Pos Right"), 333);
}

// Places remembered on a screen of another size (another resolution, or the
// desktop's scale factor changed between two sessions) are not reused: the
// main window takes its first-start place and the help window its default
// one. Places without a noted screen, and places of this screen, are kept.
TEST_F(SettingsIoTest, PlacesOfAnotherScreenAreForgottenAtStart) {
  std::ostringstream out;
  HeadlessUi ui(out, 0);
  InstallUserInterface(&ui);
  FakeWindows windows;
  InstallHelpWindowHost(&windows);
  Put("Show Auto Help", 0);

  // Saved on a screen of 640x450 (1280x900 at scale 2).
  windows.screens = ScreenRect{0, 0, 640, 450};
  windows.desktop = windows.screens;
  windows.normal = ScreenRect{0, 100, 408, 363};
  SaveGlobalSettings();
  WriteStoredHelpRect(ScreenRect{54, 0, 640, 450});
  EXPECT_EQ(Get("Places Screen Width"), 640);
  EXPECT_EQ(Get("Places Screen Height"), 450);

  // The same screen: the window goes back where it was.
  windows.placed.clear();
  LoadGlobalSettings();
  ASSERT_EQ(windows.placed.size(), 1u);
  EXPECT_EQ(windows.placed[0], (ScreenRect{0, 100, 408, 363}));
  EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{54, 0, 640, 450}));

  // The main window opening on another screen of the same desktop (a second
  // monitor) is no change of screens: the places stay.
  windows.desktop = ScreenRect{640, 0, 2560, 1080};
  windows.placed.clear();
  LoadGlobalSettings();
  ASSERT_EQ(windows.placed.size(), 1u);
  EXPECT_EQ(windows.placed[0], (ScreenRect{0, 100, 408, 363}));

  // The next session at scale 1: centred in the work area as on a first
  // start, and nothing of the old places is left for the help window.
  windows.screens = ScreenRect{0, 0, 1280, 900};
  windows.desktop = windows.screens;
  windows.placed.clear();
  LoadGlobalSettings();
  ASSERT_EQ(windows.placed.size(), 1u);
  EXPECT_EQ(windows.placed[0], (ScreenRect{756, 409, 1164, 672}));
  EXPECT_EQ(Get("Main Window Pos Top"), -999999);
  EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{-1, -1, -1, -1}));

  // A store from before the screen was noted keeps its places.
  DeleteSettingsValue(kSettingsSection, "Places Screen Width");
  DeleteSettingsValue(kSettingsSection, "Places Screen Height");
  Put("Main Window Pos Top", 30);
  Put("Main Window Pos Left", 40);
  Put("Main Window Pos Right", 440);
  Put("Main Window Pos Bottom", 330);
  windows.placed.clear();
  LoadGlobalSettings();
  ASSERT_EQ(windows.placed.size(), 1u);
  EXPECT_EQ(windows.placed[0], (ScreenRect{40, 30, 440, 330}));
}

// Which changes of the screens make the remembered places meaningless: any
// change of their size, in either direction alone as in both. Places taken on
// 1280x900 are offered to the next start on each of these screens.
TEST_F(SettingsIoTest, PlacesAreForgottenWhenEitherSideOfTheScreensChanged) {
  std::ostringstream out;
  HeadlessUi ui(out, 0);
  InstallUserInterface(&ui);
  FakeWindows windows;
  InstallHelpWindowHost(&windows);
  Put("Show Auto Help", 0);

  const ScreenRect kept{40, 30, 440, 330};
  const ScreenRect centred{760, 390, 1160, 690};  // in the 1920x1080 work area
  const struct {
    const char* change;
    ScreenRect screens;
    bool forgotten;
  } rows[] = {
      {"none", {0, 0, 1280, 900}, false},
      {"the same size elsewhere on the desktop", {1280, 0, 2560, 900}, false},
      {"only the width", {0, 0, 1920, 900}, true},
      {"only the height", {0, 0, 1280, 1080}, true},
      {"only the width, narrower", {0, 0, 1024, 900}, true},
      {"only the height, lower", {0, 0, 1280, 768}, true},
      {"both", {0, 0, 1920, 1080}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("screens changed: ") + row.change);
    windows.screens = ScreenRect{0, 0, 1280, 900};
    windows.normal = kept;
    SaveGlobalSettings();
    WriteStoredHelpRect(ScreenRect{500, 0, 1280, 900});
    ASSERT_EQ(Get("Places Screen Width"), 1280);
    ASSERT_EQ(Get("Places Screen Height"), 900);

    windows.screens = row.screens;
    windows.placed.clear();
    LoadGlobalSettings();
    ASSERT_EQ(windows.placed.size(), 1u);
    if (row.forgotten) {
      EXPECT_EQ(windows.placed[0], centred);
      EXPECT_EQ(Get("Main Window Pos Top"), -999999);
      EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{-1, -1, -1, -1}));
      EXPECT_NE(GetSessionLog().find("forgotten on this one of " + std::to_string(row.screens.Width()) + "x" +
                                     std::to_string(row.screens.Height())),
                std::string::npos);
    } else {
      EXPECT_EQ(windows.placed[0], kept);
      EXPECT_EQ(Get("Main Window Pos Top"), 30);
      EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{500, 0, 1280, 900}));
    }
    ClearSessionLog();
  }
}
