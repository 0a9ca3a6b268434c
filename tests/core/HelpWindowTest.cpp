#include "core/HelpWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/AppFolders.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace velmarod {
// Readable rectangles in failure messages.
std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
  return out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
}  // namespace velmarod

namespace {

const ScreenRect kWork{0, 0, 1920, 1040};

// Windows as plain rectangles: what the help code asks for and what it does.
class FakeHost : public HelpWindowHost {
 public:
  UiWindow MainWindow() override { return hasMain ? &mainToken : nullptr; }
  UiWindow ShowHelpPage(const std::string& pageFile) override {
    pages.push_back(pageFile);
    return canShow ? &helpToken : nullptr;
  }
  bool GetWorkArea(ScreenRect& area) override {
    if (!workOk) return false;
    area = work;
    return true;
  }
  bool GetDesktopRect(ScreenRect& area) override {
    if (!desktopOk) return false;
    area = desktop;
    return true;
  }
  bool GetMainWindowRect(ScreenRect& rect) override {
    rect = placement.normal;
    return true;
  }
  bool GetHelpWindowRect(ScreenRect& rect) override {
    rect = help;
    return true;
  }
  bool SetHelpWindowRect(const ScreenRect& rect) override {
    help = rect;
    ++helpMoves;
    return true;
  }
  bool GetMainWindowPlacement(WindowPlacementInfo& p) override {
    p = placement;
    return true;
  }
  bool SetMainWindowPlacement(const WindowPlacementInfo& p) override {
    placement = p;
    ++mainMoves;
    return true;
  }
  void ShowLaunchFailure() override { ++launchFailures; }
  bool GetOpenDialogRect(ScreenRect& rect) override {
    if (!dialogOpen) return false;
    rect = dialog;
    return true;
  }
  void MoveOpenDialog(const ScreenRect& rect) override { dialog = rect; }

  bool hasMain = true;
  bool canShow = true;
  bool workOk = true;
  bool desktopOk = true;
  ScreenRect work = kWork;
  ScreenRect desktop{0, 0, 1920, 1080};
  ScreenRect help;  // where the help window is (unknown before it is placed)
  bool dialogOpen = false;
  ScreenRect dialog;
  WindowPlacementInfo placement{{100, 100, 900, 700}, WindowShowState::Normal};
  std::vector<std::string> pages;
  int helpMoves = 0;
  int mainMoves = 0;
  int launchFailures = 0;
  int mainToken = 0;
  int helpToken = 0;
};

class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    ResetHelpState();
    SetHelpFolder("");
    ClearSessionLog();
    InstallHelpWindowHost(&host_);
  }
  void TearDown() override { InstallHelpWindowHost(nullptr); }
  FakeHost host_;
};

TEST(PlaceHelpRect, DefaultPlaceRightOfTheCentre) {
  struct Case {
    ScreenRect stored;
    ScreenRect work;
    ScreenRect expected;
    bool byDefault;
  };
  const std::vector<Case> cases = {
      // nothing stored: 980..1566 across, 220..820 down
      {{}, kWork, {980, 220, 1566, 820}, true},
      // a narrow work area: the default width is kept, ending at the right edge
      {{}, {0, 0, 1024, 768}, {438, 84, 1024, 684}, true},
      // a work area narrower than the default width
      {{}, {0, 0, 500, 400}, {0, 0, 500, 400}, true},
      // a work area that does not start at 0 (a panel on the left and at the top)
      {{}, {64, 32, 1984, 1072}, {1044, 252, 1630, 852}, true},
      // a stored rectangle inside the work area is used unchanged
      {{1200, 100, 1800, 900}, kWork, {1200, 100, 1800, 900}, false},
      // left edge right of the work area: default across, stored top and bottom kept
      {{2000, 100, 2500, 900}, kWork, {980, 100, 1566, 900}, true},
      // empty width: default across
      {{700, 100, 700, 900}, kWork, {980, 100, 1566, 900}, true},
      // top above the work area: default down, stored left and right kept
      {{1200, -5, 1800, 900}, kWork, {1200, 220, 1800, 820}, true},
      // top not above the bottom
      {{1200, 500, 1800, 500}, kWork, {1200, 220, 1800, 820}, true},
  };
  for (const Case& c : cases) {
    bool byDefault = !c.byDefault;
    EXPECT_EQ(PlaceHelpRect(c.stored, c.work, byDefault), c.expected) << c.stored << " in " << c.work;
    EXPECT_EQ(byDefault, c.byDefault) << c.stored;
  }
}

TEST(FitHelpRect, KeepsTheWidthWherePossible) {
  EXPECT_EQ(FitHelpRect({1500, 100, 2086, 700}, kWork), (ScreenRect{1334, 100, 1920, 700}));
  EXPECT_EQ(FitHelpRect({1200, 100, 1800, 1200}, kWork), (ScreenRect{1200, 100, 1800, 1040}));
  EXPECT_EQ(FitHelpRect({-100, 0, 2100, 500}, kWork), (ScreenRect{0, 0, 1920, 500}));
  EXPECT_EQ(FitHelpRect({1200, 100, 1800, 900}, kWork), (ScreenRect{1200, 100, 1800, 900}));
}

TEST(PlaceMainBesideHelp, BesideADefaultHelpWindowWithAGapOfTwenty) {
  const ScreenRect help{980, 220, 1566, 820};
  const ScreenRect normal{100, 100, 900, 700};
  EXPECT_EQ(PlaceMainBesideHelp(help, kWork, normal, normal, true), (ScreenRect{160, 220, 960, 820}));
  // taller than the help window: centred on it, never above the work area
  EXPECT_EQ(PlaceMainBesideHelp(help, kWork, normal, {0, 0, 700, 1000}, true), (ScreenRect{260, 20, 960, 1020}));
  // wider than the room on the left: starts at the work area's edge
  EXPECT_EQ(PlaceMainBesideHelp(help, kWork, normal, {0, 0, 1200, 400}, true), (ScreenRect{0, 320, 1200, 720}));
}

TEST(PlaceMainBesideHelp, MovedSidewaysOnlyWhenHiddenBehindTheHelpWindow) {
  struct Case {
    ScreenRect help;
    ScreenRect main;
    ScreenRect expected;
  };
  const std::vector<Case> cases = {
      // not hidden: left of the help window
      {{1200, 100, 1800, 900}, {100, 100, 900, 700}, {100, 100, 900, 700}},
      // not hidden: its top line lies below the help window
      {{1200, 100, 1800, 500}, {1250, 490, 1750, 800}, {1250, 490, 1750, 800}},
      // hidden, room on the left: left of the help window with a gap of 40
      {{1200, 100, 1800, 900}, {1250, 200, 1750, 600}, {660, 200, 1160, 600}},
      // hidden, room only on the right
      {{100, 100, 700, 900}, {150, 200, 650, 600}, {740, 200, 1240, 600}},
      // hidden, no room either side, more on the left: at the left edge
      {{600, 100, 1400, 900}, {650, 200, 1350, 600}, {0, 200, 700, 600}},
      // hidden, no room either side, more on the right: at the right edge
      {{500, 100, 1300, 900}, {550, 200, 1250, 600}, {1220, 200, 1920, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceMainBesideHelp(c.help, kWork, c.main, c.main, false), c.expected) << c.help << " " << c.main;
  }
}

TEST(PlaceHelpBesideDialog, MovesOnlyAHelpWindowThatCoversTheDialog) {
  struct Case {
    const char* what;
    ScreenRect help;
    ScreenRect dialog;
    ScreenRect expectedHelp;
    ScreenRect expectedDialog;
  };
  const std::vector<Case> cases = {
      {"apart: unchanged", {980, 220, 1566, 820}, {200, 300, 900, 700}, {980, 220, 1566, 820}, {200, 300, 900, 700}},
      {"touching edges only: unchanged", {980, 220, 1566, 820}, {400, 300, 980, 700}, {980, 220, 1566, 820},
       {400, 300, 980, 700}},
      {"below the dialog: unchanged", {980, 720, 1566, 1000}, {700, 300, 1100, 720}, {980, 720, 1566, 1000},
       {700, 300, 1100, 720}},
      {"covering, room on the right", {980, 220, 1566, 820}, {500, 300, 1100, 700}, {1120, 220, 1706, 820},
       {500, 300, 1100, 700}},
      {"covering, room only on the left", {700, 100, 1286, 900}, {1200, 300, 1900, 700}, {594, 100, 1180, 900},
       {1200, 300, 1900, 700}},
      {"covering, the right a pixel short", {980, 220, 1566, 820}, {700, 300, 1315, 700}, {94, 220, 680, 820},
       {700, 300, 1315, 700}},
      {"no full width either side: the wider side, narrowed", {438, 84, 1024, 684}, {500, 200, 1400, 600},
       {1420, 84, 1920, 684}, {500, 200, 1400, 600}},
      {"too little either side: the dialog moves to the left edge", {980, 220, 1566, 820}, {250, 300, 1650, 700},
       {1420, 220, 1920, 820}, {0, 300, 1400, 700}},
      {"too little either side: the dialog moves to the right edge", {300, 220, 886, 820}, {270, 300, 1720, 700},
       {0, 220, 450, 820}, {470, 300, 1920, 700}},
      {"no room even so: unchanged", {438, 84, 1024, 684}, {100, 100, 1800, 600}, {438, 84, 1024, 684},
       {100, 100, 1800, 600}},
  };
  for (const Case& c : cases) {
    const HelpBesideDialog placed = PlaceHelpBesideDialog(c.help, c.dialog, kWork);
    EXPECT_EQ(placed.help, c.expectedHelp) << c.what;
    EXPECT_EQ(placed.dialog, c.expectedDialog) << c.what;
  }
}

// A dialog too wide to leave the help half its default width even at the
// screen's edge (Advanced Options on a 1024-pixel screen, or at scale 2 on
// 1920 x 1080) keeps its width and its place, and the help keeps its own:
// the dialog lies in front of it. A dialog with room beside it narrows the
// help, never itself.
TEST(PlaceHelpBesideDialog, ADialogTooWideForTheHelpBesideItKeepsItsWidth) {
  struct Case {
    const char* what;
    ScreenRect work;
    ScreenRect help;
    ScreenRect dialog;
    ScreenRect expectedHelp;
    ScreenRect expectedDialog;
  };
  const ScreenRect small{0, 0, 1024, 768};
  const std::vector<Case> cases = {
      {"Advanced Options at 1024 x 768", small, {438, 84, 1024, 684}, {1, 150, 909, 640}, {438, 84, 1024, 684},
       {1, 150, 909, 640}},
      {"the same at scale 2 (960 x 540)", {0, 0, 960, 540}, {437, 0, 960, 540}, {26, 20, 934, 510},
       {437, 0, 960, 540}, {26, 20, 934, 510}},
      {"more room on the left", small, {0, 84, 586, 684}, {110, 150, 1018, 640}, {0, 84, 586, 684},
       {110, 150, 1018, 640}},
      {"a pixel too wide to leave the help half its width", small, {438, 84, 1024, 684}, {1, 150, 713, 640},
       {438, 84, 1024, 684}, {1, 150, 713, 640}},
      {"just narrow enough: moved aside, its width kept", small, {438, 84, 1024, 684}, {1, 150, 712, 640},
       {731, 84, 1024, 684}, {0, 150, 711, 640}},
      {"room beside it: the help narrowed, the dialog kept", small, {438, 84, 1024, 684}, {100, 150, 700, 640},
       {720, 84, 1024, 684}, {100, 150, 700, 640}},
  };
  for (const Case& c : cases) {
    const HelpBesideDialog placed = PlaceHelpBesideDialog(c.help, c.dialog, c.work);
    EXPECT_EQ(placed.help, c.expectedHelp) << c.what;
    EXPECT_EQ(placed.dialog, c.expectedDialog) << c.what;
  }
}

TEST_F(HelpWindowTest, HelpAskedForFromADialogOpensBesideIt) {
  host_.dialogOpen = true;
  host_.dialog = {700, 300, 1200, 700};  // where the default place would cover it
  HtmlHelp("::/html/us/minimizehiss.htm");
  EXPECT_EQ(host_.help, (ScreenRect{1220, 220, 1806, 820}));
  // The place it was given beside the dialog is not its own.
  EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{980, 220, 1566, 820}));
  EXPECT_EQ(host_.dialog, (ScreenRect{700, 300, 1200, 700}));  // it had room beside it
  // A dialog with no room beside it moves aside.
  host_.help = {980, 220, 1566, 820};
  host_.dialog = {250, 300, 1650, 700};
  HtmlHelp("::/html/us/advancedopt.htm");
  EXPECT_EQ(host_.dialog, (ScreenRect{0, 300, 1400, 700}));
  EXPECT_EQ(host_.help, (ScreenRect{1420, 220, 1920, 820}));
  // Closed dialog: the help goes back to its own place and width.
  host_.dialogOpen = false;
  HtmlHelp("::/html/us/options.htm");
  EXPECT_EQ(host_.help, (ScreenRect{980, 220, 1566, 820}));
  // Too wide to move aside: the dialog keeps its width and place, the help
  // its own rectangle behind it.
  host_.dialogOpen = true;
  host_.help = {980, 220, 1566, 820};
  host_.dialog = {50, 300, 1800, 700};
  HtmlHelp("::/html/us/advancedopt.htm");
  EXPECT_EQ(host_.dialog, (ScreenRect{50, 300, 1800, 700}));
  EXPECT_EQ(host_.help, (ScreenRect{980, 220, 1566, 820}));
}

// The room the help gives up for one dialog after another (Presets, then
// Preview over it, then a smaller one) is never taken for its own size: each
// dialog narrows it from its own width, the width it comes back at once no
// dialog needs the room and the one remembered for the next start. A size
// the user gives it while it makes room is its own.
TEST_F(HelpWindowTest, TheRoomTheHelpGivesADialogIsNeverItsOwnSize) {
  const ScreenRect own{438, 84, 1024, 684};
  host_.work = {0, 0, 1024, 768};
  host_.placement.normal = {0, 100, 400, 500};
  HtmlHelp("::/html/us/mainscreen.htm");
  ASSERT_EQ(host_.help, own);
  struct Step {
    const char* what;
    ScreenRect dialog;  // {} for none open
    ScreenRect help;
  };
  const Step steps[] = {
      {"Presets: the help narrowed to its right", {300, 200, 650, 500}, {670, 84, 1024, 684}},
      {"a wider dialog: narrowed further", {300, 200, 700, 500}, {720, 84, 1024, 684}},
      {"a smaller one: the help narrowed from its own width", {300, 200, 500, 500}, {520, 84, 1024, 684}},
      {"more room on the left: the help there", {360, 200, 720, 500}, {0, 84, 340, 684}},
      {"no dialog: its own place and width", {}, own},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    host_.dialogOpen = step.dialog != ScreenRect{};
    host_.dialog = step.dialog;
    HtmlHelp("::/html/us/presets.htm");
    EXPECT_EQ(host_.help, step.help);
    EXPECT_EQ(ReadStoredHelpRect(), own);
  }
  // Resized by the user while it makes room: that is its size from now on.
  host_.dialogOpen = true;
  host_.dialog = {300, 200, 650, 500};
  HtmlHelp("::/html/us/preview.htm");
  ASSERT_EQ(host_.help, (ScreenRect{670, 84, 1024, 684}));
  const ScreenRect resized{600, 84, 1024, 684};
  host_.help = resized;
  host_.dialogOpen = false;
  HtmlHelp("::/html/us/mainscreen.htm");
  EXPECT_EQ(host_.help, resized);
  EXPECT_EQ(ReadStoredHelpRect(), resized);
  // The next start opens it at the size the user gave it.
  ResetHelpState();
  host_.help = {};
  HtmlHelp("::/html/us/mainscreen.htm");
  EXPECT_EQ(host_.help, resized);
}

TEST_F(HelpWindowTest, FirstRequestPlacesBothWindowsAndRemembersThem) {
  UiWindow window = HtmlHelp("::/html/us/options.htm");
  EXPECT_EQ(window, &host_.helpToken);
  ASSERT_EQ(host_.pages.size(), 1u);
  EXPECT_EQ(host_.pages[0], GetHelpFolder() + "options.htm");
  EXPECT_EQ(host_.help, (ScreenRect{980, 220, 1566, 820}));
  EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{980, 220, 1566, 820}));
  EXPECT_EQ(host_.placement.normal, (ScreenRect{160, 220, 960, 820}));
  EXPECT_EQ(ReadStoredMainWindowRect(), (ScreenRect{160, 220, 960, 820}));

  // The next request takes the help window where it is now; nothing moves.
  host_.help = {1300, 50, 1900, 1000};
  HtmlHelp("");
  EXPECT_EQ(host_.pages.back(), GetHelpFolder() + "options.htm");  // the last topic again
  EXPECT_EQ(host_.help, (ScreenRect{1300, 50, 1900, 1000}));
  EXPECT_EQ(ReadStoredHelpRect(), (ScreenRect{1300, 50, 1900, 1000}));
  EXPECT_EQ(host_.mainMoves, 1);
}

TEST_F(HelpWindowTest, StoredHelpRectangleIsUsedOnTheFirstRequest) {
  WriteStoredHelpRect({1200, 100, 1800, 900});
  host_.placement.normal = {1250, 200, 1750, 600};  // hidden behind it
  HtmlHelp("::/html/us/presets.htm");
  EXPECT_EQ(host_.help, (ScreenRect{1200, 100, 1800, 900}));
  EXPECT_EQ(host_.placement.normal, (ScreenRect{660, 200, 1160, 600}));
  EXPECT_EQ(ReadStoredMainWindowRect(), (ScreenRect{660, 200, 1160, 600}));
}

TEST_F(HelpWindowTest, MaximisedOrMinimisedMainWindowIsNeverMoved) {
  for (auto state : {WindowShowState::Maximized, WindowShowState::Minimized}) {
    ResetHelpState();
    host_.placement = {{100, 100, 900, 700}, state};
    HtmlHelp("::/html/us/whatisthat.htm");
    EXPECT_EQ(host_.help, (ScreenRect{980, 220, 1566, 820}));
    EXPECT_EQ(host_.mainMoves, 0);
    EXPECT_EQ(host_.placement.normal, (ScreenRect{100, 100, 900, 700}));
  }
}

TEST_F(HelpWindowTest, WithoutWorkAreaTheDesktopIsUsed) {
  host_.workOk = false;
  host_.desktop = {0, 0, 1024, 768};
  HtmlHelp("::/html/us/options.htm");
  EXPECT_EQ(host_.help, (ScreenRect{438, 84, 1024, 684}));
  EXPECT_NE(GetSessionLog().find("Failed to get work area in ::HtmlHelp(csTopic)"), std::string::npos);

  ClearSessionLog();
  host_.desktopOk = false;
  const int movesBefore = host_.helpMoves;
  EXPECT_EQ(HtmlHelp("::/html/us/options.htm"), &host_.helpToken);
  EXPECT_EQ(host_.helpMoves, movesBefore);
  EXPECT_NE(GetSessionLog().find("Cannot get desktop useful area in ::HtmlHelp(csTopic). No help screen displayed."),
            std::string::npos);
}

TEST_F(HelpWindowTest, FailuresBeforeTheWindowOpensAreLogged) {
  host_.hasMain = false;
  EXPECT_EQ(HtmlHelp("::/html/us/options.htm"), nullptr);
  EXPECT_TRUE(host_.pages.empty());
  EXPECT_NE(GetSessionLog().find("pParent == NULL in ::HtmlHelp(csTopic). No help screen displayed."),
            std::string::npos);

  InstallHelpWindowHost(nullptr);
  EXPECT_EQ(HtmlHelp("::/html/us/options.htm"), nullptr);
  EXPECT_NE(GetSessionLog().find("pApp == NULL in ::HtmlHelp(csTopic). No help screen displayed."),
            std::string::npos);
  InstallHelpWindowHost(&host_);

  host_.hasMain = true;
  host_.canShow = false;
  EXPECT_EQ(HtmlHelp("::/html/us/options.htm"), nullptr);
  EXPECT_EQ(host_.launchFailures, 1);
  EXPECT_EQ(host_.helpMoves, 0);
}

TEST_F(HelpWindowTest, TopicsNameOnlyPagesInsideTheHelpFolder) {
  SetHelpFolder("/opt/velmarod/help");
  EXPECT_EQ(HelpPagePath("::/html/us/mainscreen.htm"), "/opt/velmarod/help/mainscreen.htm");
  EXPECT_EQ(HelpPagePath(""), "/opt/velmarod/help/index.htm");
  EXPECT_EQ(HelpPagePath("::/html/us/../../../etc/passwd"), "/opt/velmarod/help/passwd");
  EXPECT_EQ(HelpPagePath("::/html/us/.."), "");
  EXPECT_EQ(HelpPagePath("::/html/us/a b.htm"), "");
  EXPECT_EQ(HelpPagePath("::/html/us/"), "");
  SetHelpFolder("");
}

// A file with some text, and the folders above it.
void PutFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "<html><title>x</title></html>\n";
}

std::string WithSlash(const fs::path& folder) { return folder.string() + "/"; }

TEST(FindHelpFolder, TheInstalledPagesComeFirstAndTheBuildTreeIsTheFallback) {
  const fs::path root = velmarod::test::MakeTempDir("helplayout");
  const std::string installed = "../share/velmarod/help/";
  // Installed: <prefix>/bin/velmarod and <prefix>/share/velmarod/help/index.htm.
  PutFile(root / "prefix/bin/velmarod");
  PutFile(root / "prefix/share/velmarod/help/index.htm");
  // Run from the build tree: the source tree's pages.
  PutFile(root / "build/ui/velmarod");
  PutFile(root / "source/resources/help/index.htm");
  // Installed without its pages (a help folder without the index page).
  PutFile(root / "broken/bin/velmarod");
  PutFile(root / "broken/share/velmarod/help/options.htm");
  const std::string source = WithSlash(root / "source/resources/help");

  struct Case {
    std::string program;
    std::string buildFolder;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {(root / "prefix/bin/velmarod").string(), source, WithSlash(root / "prefix/share/velmarod/help")},
      {(root / "build/ui/velmarod").string(), source, source},
      {(root / "broken/bin/velmarod").string(), source, source},
      {"", source, source},
      // The fallback always ends in '/'.
      {(root / "build/ui/velmarod").string(), (root / "source/resources/help").string(), source},
      {(root / "build/ui/velmarod").string(), "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindHelpFolder(c.program, installed, c.buildFolder), c.expected) << c.program;
  }
  // The installed pages are found whatever the relative way there is.
  PutFile(root / "opt/lib/velmarod/bin/velmarod");
  PutFile(root / "opt/doc/pages/index.htm");
  EXPECT_EQ(FindHelpFolder((root / "opt/lib/velmarod/bin/velmarod").string(), "../../../doc/pages", source),
            WithSlash(root / "opt/doc/pages"));
}

TEST_F(HelpWindowTest, AnInstalledProgramReadsThePagesOfItsPrefix) {
  const fs::path prefix = velmarod::test::MakeTempDir("prefix");
  const fs::path program = prefix / VELMAROD_INSTALLED_PROGRAM;
  PutFile(program);
  fs::path pages = (program.parent_path() / InstalledHelpFolderFromProgram()).lexically_normal();
  if (pages.filename().empty()) pages = pages.parent_path();  // without its trailing slash
  PutFile(pages / "index.htm");
  PutFile(pages / "options.htm");
  ASSERT_TRUE(pages.string().rfind(prefix.string(), 0) == 0) << pages;  // inside the prefix

  // Before the program is "installed" there, the build tree's pages are read.
  const std::string buildFolder = GetHelpFolder();
  EXPECT_TRUE(fs::exists(buildFolder + "index.htm")) << buildFolder;
  EXPECT_NE(buildFolder, WithSlash(pages));

  SetProgramFilePath(program.string());
  EXPECT_EQ(GetHelpFolder(), WithSlash(pages));
  EXPECT_EQ(HelpPagePath("::/html/us/options.htm"), (pages / "options.htm").string());
  HtmlHelp("::/html/us/options.htm");
  ASSERT_EQ(host_.pages.size(), 1u);
  EXPECT_EQ(host_.pages[0], (pages / "options.htm").string());
  SetProgramFilePath("");
  EXPECT_EQ(GetHelpFolder(), buildFolder);
}

TEST_F(HelpWindowTest, EveryTopicOfTheProgramHasAPage) {
  const std::vector<std::string> topics = {
      "mainscreen.htm",     "mainscreencmds.htm",     "whatisthat.htm",         "note4scnrdrusr.htm",
      "options.htm",        "optionstxt.htm",         "bigclicks.htm",          "smallpops.htm",
      "filterfrequencies.htm", "minimizehiss.htm",    "normalizefrequency.htm", "normalizevolume.htm",
      "stereomodifiers.htm", "advancedopt.htm",       "advancedoptinput.htm",   "advancedoptoutput.htm",
      "advancedoptdirectories.htm", "advancedoptsuffixes.htm", "advancedoptabout.htm", "presets.htm",
      "presetsnew.htm",     "preview.htm",            "progress.htm"};
  for (const std::string& topic : topics) {
    const std::string path = HelpPagePath("::/html/us/" + topic);
    std::ifstream page(path);
    ASSERT_TRUE(page.good()) << path;
    std::stringstream content;
    content << page.rdbuf();
    EXPECT_NE(content.str().find("<title>"), std::string::npos) << path;
    EXPECT_GT(content.str().size(), 300u) << path;
  }
  EXPECT_TRUE(fs::exists(HelpPagePath("")));
}

TEST_F(HelpWindowTest, SaveMainWindowPosStoresAndAppliesThePlacement) {
  EXPECT_EQ(SaveMainWindowPos(nullptr), 0);
  const WindowPlacementInfo placement{{10, 20, 810, 620}, WindowShowState::Normal};
  host_.hasMain = false;
  EXPECT_EQ(SaveMainWindowPos(&placement), 0);
  EXPECT_EQ(ReadStoredMainWindowRect(), ScreenRect{});
  host_.hasMain = true;
  EXPECT_EQ(SaveMainWindowPos(&placement), 1);
  EXPECT_EQ(ReadStoredMainWindowRect(), (ScreenRect{10, 20, 810, 620}));
  EXPECT_EQ(host_.placement.normal, (ScreenRect{10, 20, 810, 620}));
}

}  // namespace

// A copy started while another runs opens its windows 48 pixels down and to
// the right of where it would open alone, back up or left where the work
// area ends; alone, or for a rectangle that is no place, nothing moves.
TEST(PlaceOfThisCopy, MovesAWindowOffTheOtherCopysWithinTheWorkArea) {
  const ScreenRect work{0, 30, 1024, 768};
  struct Case {
    const char* what;
    bool otherCopy;
    ScreenRect alone, expected;
  };
  const Case cases[] = {
      {"alone", false, {100, 100, 500, 400}, {100, 100, 500, 400}},
      {"another copy runs", true, {100, 100, 500, 400}, {148, 148, 548, 448}},
      {"against the right and bottom edges", true, {600, 400, 1024, 768}, {552, 352, 976, 720}},
      {"as large as the work area", true, {0, 30, 1024, 768}, {0, 30, 1024, 768}},
      {"no place stored", true, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SetAnotherCopyRuns(c.otherCopy);
    EXPECT_EQ(PlaceOfThisCopy(c.alone, work), c.expected) << c.what;
  }
  SetAnotherCopyRuns(false);
}

// A remembered place that puts part of the window off the work area comes
// back onto it at its size; one inside stays; a window larger than the area
// keeps its size with its corner at the area's.
TEST(OnTheWorkArea, BringsAPlacePartlyOffTheAreaBackOntoIt) {
  const ScreenRect work{0, 30, 1024, 768};
  struct Case {
    const char* what;
    ScreenRect stored, expected;
  };
  const Case cases[] = {
      {"inside", {82, 300, 510, 591}, {82, 300, 510, 591}},
      {"against the edges", {596, 477, 1024, 768}, {596, 477, 1024, 768}},
      {"below the bottom", {82, 587, 510, 878}, {82, 477, 510, 768}},
      {"past the right edge", {900, 100, 1328, 391}, {596, 100, 1024, 391}},
      {"past both", {1500, 900, 1928, 1191}, {596, 477, 1024, 768}},
      {"above the area", {82, 10, 510, 301}, {82, 30, 510, 321}},
      {"larger than the area", {50, 60, 1250, 900}, {0, 30, 1200, 870}},
      {"no place stored", {-1, -1, -1, -1}, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(OnTheWorkArea(c.stored, work), c.expected) << c.what;
  EXPECT_EQ(OnTheWorkArea(ScreenRect{82, 587, 510, 878}, ScreenRect{-1, -1, -1, -1}), (ScreenRect{82, 587, 510, 878}))
      << "no work area";
}
