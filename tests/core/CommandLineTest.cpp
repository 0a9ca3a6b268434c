// The command line: file names, switches and the values kept for the session.
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/HeadlessUi.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

struct Box {
  std::string text;
  std::string caption;
  int type;
};

class RecordingUi : public HeadlessUi {
 public:
  explicit RecordingUi(std::ostream& out) : HeadlessUi(out, 0) {}
  int ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type, int) override {
    boxes.push_back({text, caption, type});
    return IDOK;
  }
  std::vector<Box> boxes;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    SetRegistryProfile("CommandLine", "P" + std::to_string(++counter));
    InitSettingsDefaults();
    ResetCommandLineValues();
    SetUnattendedMode(0);
    ClearSessionLog();
    InstallUserInterface(&ui_);
  }
  void TearDown() override { InstallUserInterface(nullptr); }

  std::string Parse(std::vector<std::string> args, int* openBrowser = nullptr) {
    args.insert(args.begin(), "velmarod");
    int ob = -1;
    std::string list = ParseCommandLine(args, ob);
    if (openBrowser) *openBrowser = ob;
    return list;
  }

  // A settings backup file with the given lines.
  fs::path BackupFile(const std::string& lines) {
    const fs::path path = test::MakeTempDir("cfg") / "my settings.rgk";
    std::string bytes = "\xFF\xFE";
    for (char c : lines) {
      bytes += c;
      bytes += '\0';
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::ostringstream out_;
  RecordingUi ui_{out_};
};

}  // namespace

TEST_F(CommandLineTest, FileNamesAndOpenBrowser) {
  int openBrowser = -1;
  EXPECT_EQ(Parse({}, &openBrowser), "");
  EXPECT_EQ(openBrowser, 0);
  gSettings.openBrowserWindowOnStart = 1;
  EXPECT_EQ(Parse({""}, &openBrowser), "");
  EXPECT_EQ(openBrowser, 1);
  EXPECT_EQ(Parse({"/tbm", "a.wav", "", "My Song.MP3"}, &openBrowser), "a.wav\r\nMy Song.MP3");
  EXPECT_EQ(openBrowser, 0);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(CommandLineTest, TimeWindowSwitch) {
  const std::pair<const char*, int> cases[] = {{"/W4", 4}, {"/w0", 0}, {"/w2x", 2}, {"/w3", 3}};
  for (const auto& [arg, expected] : cases) {
    gSettings.dePopTimeWindow = 9;
    Parse({arg});
    EXPECT_EQ(gSettings.dePopTimeWindow, expected) << arg;
  }
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(CommandLineTest, InvalidSwitchesAreReportedAndParsingGoesOn) {
  const std::vector<std::string> invalid = {"/w5", "/wx", "/w", "/TBM", "/", "/bc2delta", "/ext3=x",
                                            "/tbm2", "/Smbfn", "/FL=x"};
  std::vector<std::string> args = invalid;
  args.push_back("after.wav");
  EXPECT_EQ(Parse(args), "after.wav");
  ASSERT_EQ(ui_.boxes.size(), invalid.size());
  for (size_t i = 0; i < invalid.size(); ++i) {
    EXPECT_EQ(ui_.boxes[i].text, "Invalid switch:" + invalid[i]);
    EXPECT_EQ(ui_.boxes[i].caption, "Error");
    EXPECT_EQ(ui_.boxes[i].type, 0x10);  // stop icon, one OK button
  }
  EXPECT_EQ(gSettings.dePopTimeWindow, 2);
  EXPECT_EQ(GetUnattendedMode(), 0);
  // Each one is kept, so that an unattended run of this line does not start.
  std::string expected;
  for (const std::string& arg : invalid) expected += "Invalid switch:" + arg + "\n";
  EXPECT_EQ(GetCommandLineFailures(), expected);
  Parse({"/w1", "a.wav"});
  EXPECT_EQ(GetCommandLineFailures(), "");
}

// The file list ends an entry at its carriage return: a name holding one
// would be cut into two names, and is refused whole, with the reason (an
// unattended run does not start). A line feed alone ends no entry: a name
// holding one is taken as it is.
TEST_F(CommandLineTest, ANameHoldingACarriageReturnIsRefusedWholeAndOneHoldingALineFeedIsTaken) {
  EXPECT_EQ(Parse({"a.wav", "b.wav\rc.wav", "d\ne.wav", "g\r\nh.wav", "f.wav"}), "a.wav\r\nd\ne.wav\r\nf.wav");
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, "File name \"b.wav\\rc.wav\" holds a line break, which no name in the file list can hold.");
  EXPECT_EQ(ui_.boxes[1].text,
            "File name \"g\\r\\nh.wav\" holds a line break, which no name in the file list can hold.");
  EXPECT_EQ(GetCommandLineFailures(), ui_.boxes[0].text + "\n" + ui_.boxes[1].text + "\n");
  ui_.boxes.clear();
  EXPECT_EQ(Parse({"\nd.wav", "e.wav\n"}), "\nd.wav\r\ne.wav\n");
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(GetCommandLineFailures(), "");
}

// A file's absolute path begins with "/" too: what no switch takes is a file
// name when it names a file or has a folder part before any "=".
TEST_F(CommandLineTest, AbsolutePathsAreFileNames) {
  const std::string root = "/" + velmarod::test::MakeTempDir("abs").filename().string();
  const std::string existing = velmarod::test::MakeTempDir("abs").string() + "/take.wav";
  std::ofstream(existing) << "x";
  const std::vector<std::string> args = {"/tbm", "/fl=/home/me/list.txt", "/a=b/c.wav", root, "/home/me/My Song.wav",
                                         existing};
  EXPECT_EQ(Parse(args), "/home/me/My Song.wav\r\n" + existing);
  EXPECT_EQ(GetUnattendedMode(), 1);
  // "/a=b/c.wav" has its second "/" after the "=", and a bare "/name" that is
  // not a file stay mistyped switches.
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, "Invalid switch:/a=b/c.wav");
  EXPECT_EQ(ui_.boxes[1].text, "Invalid switch:" + root);
}

// Every argument is tested against the switches wherever it stands, before,
// between or after the file names; after "--" every argument is a file name,
// whatever it looks like. "-h" or "--help" asks for the usage only when it is
// the one argument given; beside others it is a file name.
TEST_F(CommandLineTest, SwitchesAreTakenWhereverTheyStandAndAfterDoubleDashEveryArgumentIsAFileName) {
  struct Case {
    std::vector<std::string> args;
    const char* list;
    int unattended;
    int stereoModifiersFirst;
    const char* listFile;
    std::vector<ArgumentRole> roles;  // of args, in order
    std::vector<std::string> invalid;  // the switches reported as invalid
  };
  using R = ArgumentRole;
  const Case cases[] = {
      {{"take.wav", "/tbm"}, "take.wav", 1, 0, "", {R::FileName, R::Switch}, {}},
      {{"a.wav", "/smbfn", "b.wav", "/fl=list.txt"}, "a.wav\r\nb.wav", 0, 1, "list.txt",
       {R::FileName, R::Switch, R::FileName, R::Switch}, {}},
      {{"/tbm", "a.wav", "-h", "--help", "--", "/smbfn"}, "a.wav\r\n-h\r\n--help\r\n/smbfn", 1, 0, "",
       {R::Switch, R::FileName, R::FileName, R::FileName, R::EndOfSwitches, R::FileName}, {}},
      {{"a.wav", "--", "/tbm", "--", "/fl=x"}, "a.wav\r\n/tbm\r\n--\r\n/fl=x", 0, 0, "",
       {R::FileName, R::EndOfSwitches, R::FileName, R::FileName, R::FileName}, {}},
      {{"-h"}, "", 0, 0, "", {R::Help}, {}},
      {{"--help"}, "", 0, 0, "", {R::Help}, {}},
      {{"", "-h", ""}, "", 0, 0, "", {R::Ignored, R::Help, R::Ignored}, {}},
      {{"/tbm", "-h"}, "-h", 1, 0, "", {R::Switch, R::FileName}, {}},
      {{"-h", "a.wav"}, "-h\r\na.wav", 0, 0, "", {R::FileName, R::FileName}, {}},
      {{"--help", "--"}, "--help", 0, 0, "", {R::FileName, R::EndOfSwitches}, {}},
      {{"--", "-h"}, "-h", 0, 0, "", {R::EndOfSwitches, R::FileName}, {}},
      {{"a.wav", "/bogus", "", "b.wav", "/TBM"}, "a.wav\r\nb.wav", 0, 0, "",
       {R::FileName, R::InvalidSwitch, R::Ignored, R::FileName, R::InvalidSwitch},
       {"Invalid switch:/bogus", "Invalid switch:/TBM"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    ResetCommandLineValues();
    SetUnattendedMode(0);
    ui_.boxes.clear();
    EXPECT_EQ(Parse(c.args), c.list);
    EXPECT_EQ(GetUnattendedMode(), c.unattended);
    EXPECT_EQ(GetStereoModifiersFirst(), c.stereoModifiersFirst);
    EXPECT_EQ(GetListFileName(), c.listFile);
    std::vector<std::string> boxes;
    for (const Box& box : ui_.boxes) boxes.push_back(box.text);
    EXPECT_EQ(boxes, c.invalid);
    std::vector<std::string> withProgram = c.args;
    withProgram.insert(withProgram.begin(), "velmarod");
    const std::vector<ArgumentRole> roles = ArgumentRoles(withProgram);
    ASSERT_EQ(roles.size(), withProgram.size());
    EXPECT_EQ(roles[0], R::Ignored);
    EXPECT_EQ(std::vector<ArgumentRole>(roles.begin() + 1, roles.end()), c.roles);
    EXPECT_EQ(ArgumentsAskForUnattendedRun(withProgram), c.unattended == 1);
  }
}

TEST_F(CommandLineTest, InvalidSwitchWithoutInterfaceGoesToStandardError) {
  InstallUserInterface(nullptr);
  testing::internal::CaptureStderr();
  Parse({"/bogus"});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid switch:/bogus"), std::string::npos);
}

TEST_F(CommandLineTest, ValueSwitchesKeepTheirValuesAsGiven) {
  EXPECT_EQ(GetTemporaryExtension(), "WAV");
  EXPECT_EQ(GetUnattendedExtension(), "WAV");
  EXPECT_EQ(GetListFileName(), "");
  EXPECT_EQ(GetBigClicksDeltaSwitch(), 20);
  Parse({"/ext2=", "/ext1=", "/fl=", "/bc2delta=", "/cfg="});
  EXPECT_EQ(GetTemporaryExtension(), "WAV");
  EXPECT_EQ(GetUnattendedExtension(), "WAV");
  EXPECT_EQ(GetListFileName(), "");
  EXPECT_EQ(GetBigClicksDeltaSwitch(), 20);

  Parse({"/ext2=Flac", "/ext1=mP3", "/fl=Lists/My List.TXT", "/bc2delta=35"});
  EXPECT_EQ(GetTemporaryExtension(), "Flac");
  EXPECT_EQ(GetUnattendedExtension(), "mP3");
  EXPECT_EQ(GetListFileName(), "Lists/My List.TXT");
  EXPECT_EQ(GetBigClicksDeltaSwitch(), 35);
  Parse({"/bc2delta=abc", "/bc2delta=99999999999"});
  EXPECT_EQ(GetBigClicksDeltaSwitch(), 35);
  Parse({"/bc2delta=-7x"});
  EXPECT_EQ(GetBigClicksDeltaSwitch(), -7);
  Parse({"/fl=*"});
  EXPECT_EQ(GetListFileName(), "*");
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(CommandLineTest, UnattendedAndStereoModifiersFirst) {
  EXPECT_EQ(GetStereoModifiersFirst(), 0);
  Parse({"/tbm", "/smbfn", "/smbfn"});
  EXPECT_EQ(GetUnattendedMode(), 1);
  EXPECT_EQ(GetStereoModifiersFirst(), 1);
  EXPECT_EQ(GetSessionLog(), "\n/smbfn is active\n/smbfn is active");
}

TEST_F(CommandLineTest, SettingsFileAndTimeWindowActInArgumentOrder) {
  const fs::path cfg = BackupFile("4\tDePop Time Window\t3\r\n4\tOpen Browser Window On Start\t1\r\n"
                                  "4\tDePop Peak Factor\t500\r\n");
  int openBrowser = -1;
  Parse({"/cfg=" + cfg.string(), "/w1"}, &openBrowser);
  EXPECT_EQ(gSettings.dePopTimeWindow, 1);
  EXPECT_EQ(gSettings.openBrowserWindowOnStart, 1);
  EXPECT_EQ(openBrowser, 0);  // as it was when the call began
  // Imported values are brought into range before anything reads them.
  EXPECT_EQ(gSettings.dePopPeakFactor, 99);

  Parse({"/w1", "/cfg=" + cfg.string()}, &openBrowser);
  EXPECT_EQ(gSettings.dePopTimeWindow, 3);
  EXPECT_EQ(openBrowser, 1);

  // The value brought into range is named each time the file is given.
  ASSERT_EQ(ui_.boxes.size(), 2u);
  for (const Box& box : ui_.boxes) {
    EXPECT_NE(box.text.find("DePop Peak Factor 500 is outside 0 to 99; 99 was used."), std::string::npos) << box.text;
  }
  EXPECT_EQ(GetCommandLineFailures(), "");

  // A file that cannot be read: the settings are loaded again all the same.
  gSettings.dePopTimeWindow = 0;
  Parse({"/cfg=/no/such/file.rgk"});
  EXPECT_EQ(gSettings.dePopTimeWindow, 3);
}

// A settings file that cannot be read or gives no setting is not passed over in
// silence: the user is told (a message box), the log says it, and the failure
// is kept for the unattended run, which must not start with other settings.
TEST_F(CommandLineTest, AnUnusableSettingsFileIsShownLoggedAndKept) {
  const fs::path junk = BackupFile("not a settings line\r\n9\tUnknown Type\t1\r\n");
  const fs::path good = BackupFile("4\tDePop Time Window\t2\r\n");
  struct Case {
    std::string path;
    std::string expected;  // the box's text
  };
  const Case cases[] = {
      {"/no/such/file.rgk", "Could not read settings file /no/such/file.rgk.\nReason: No such file or directory"},
      {"/dev/zero", "Could not read settings file /dev/zero.\nReason: not a regular file"},
      // Each of its lines with the reason it could not be used.
      {junk.string(), "Settings file " + junk.string() + " holds no valid setting line.\nLine 1 of settings file " +
                          junk.string() +
                          " was not used: its fields are not separated by tabs. A line is the type (4 for a number, "
                          "1 for a text), a tab, the setting's name, a tab and its value; blanks belong to the name "
                          "or the value.\nLine 2 of settings file " +
                          junk.string() + " was not used: its type 9 is neither 4 (a number) nor 1 (a text)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ui_.boxes.clear();
    ClearSessionLog();
    Parse({"/cfg=" + c.path, "a.wav"});
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, c.expected);
    EXPECT_EQ(ui_.boxes[0].caption, "Error");
    EXPECT_EQ(ui_.boxes[0].type & 0xF0, 0x10);
    EXPECT_NE(GetSessionLog().find(c.expected), std::string::npos) << GetSessionLog();
    EXPECT_EQ(GetCommandLineFailures(), c.expected + "\n");
  }

  // Each unusable file gets its line; a usable one adds none. A new command
  // line starts without the failures of the last one.
  ui_.boxes.clear();
  Parse({"/cfg=/no/such/one", "/cfg=" + good.string(), "/cfg=" + junk.string()});
  EXPECT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(gSettings.dePopTimeWindow, 2);
  EXPECT_EQ(GetCommandLineFailures().rfind(
                "Could not read settings file /no/such/one.\nReason: No such file or directory\nSettings file " +
                    junk.string() + " holds no valid setting line.\nLine 1 of settings file ",
                0),
            0u);
  Parse({"/cfg=" + good.string()});
  EXPECT_EQ(GetCommandLineFailures(), "");

  // Nobody answers a box in an unattended run: the text is only logged and kept.
  ui_.boxes.clear();
  ClearSessionLog();
  Parse({"/tbm", "/cfg=/no/such/file.rgk"});
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_NE(GetSessionLog().find("Could not read settings file /no/such/file.rgk."), std::string::npos);
  EXPECT_NE(GetCommandLineFailures(), "");
  SetUnattendedMode(0);
  SetUnattendedStart(true);  // "/tbm" later on the command line
  Parse({"/cfg=" + junk.string(), "/tbm"});
  SetUnattendedStart(false);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_NE(GetCommandLineFailures(), "");
}

// In the windows, the lines of a usable settings file that cannot be used
// are shown in one box, logged and kept for the report; the others are used.
TEST_F(CommandLineTest, TheLinesOfASettingsFileThatCannotBeUsedAreShownInOneBox) {
  const fs::path file = BackupFile(
      "4\tDePop Time Window\t3\r\n4\tNormalise Volume\t1\r\n4\tNormalize Volume\tyes\r\n4\tDePop Peak Factor\t2.5\r\n"
      "4\tNormalize Vol dB\t-20.5\r\n4\tFilter HiPass Freq\t12k\r\n");
  ui_.boxes.clear();
  ClearSessionLog();
  Parse({"/cfg=" + file.string()});
  EXPECT_EQ(gSettings.dePopTimeWindow, 3);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // Each number is told with the values and the unit of its own setting;
  // on and off only for a switch.
  auto Line = [&](int n) { return "Line " + std::to_string(n) + " of settings file " + file.string(); };
  const std::string expected =
      Line(2) + " was not used: no setting is called \"Normalise Volume\"; the nearest is \"Normalize Volume\".\n" +
      Line(3) + " was not used: \"Normalize Volume\" is a switch, which takes 1 for on or 0 for off, not \"yes\".\n" +
      Line(4) + " was not used: \"DePop Peak Factor\" takes a whole number from 0 to 99, not \"2.5\".\n" + Line(5) +
      " was not used: \"Normalize Vol dB\" takes a whole number, not \"-20.5\": any whole number of dB relative to "
      "full scale (negative is below it; 0 is full scale).\n" +
      Line(6) + " was not used: \"Filter HiPass Freq\" takes a whole number, not \"12k\": a frequency in Hz; "
      "2147483647 is off.\n";
  EXPECT_EQ(ui_.boxes[0].text, expected);
  EXPECT_EQ(GetSettingsLinesNotUsed(), expected);
  EXPECT_NE(GetSessionLog().find("no setting is called \"Normalise Volume\""), std::string::npos);
  // The run may start: the lines are named in its report, not a reason to stop.
  EXPECT_EQ(GetCommandLineFailures(), "");
}

// In an unattended run, a settings file with a line that could not be used as
// written withholds the deletion of every source for the session, and says so
// once; the stored choice stays, and a later command line without such lines
// deletes again. Without deletion, or in the windows, nothing is added.
TEST_F(CommandLineTest, LinesNotUsedAsWrittenWithholdTheDeletionOfAnUnattendedRun) {
  const std::string withheld =
      "Delete After Processing was not applied: the settings file had lines that could not be used as written.";
  const struct {
    const char* what;
    std::string lines;
    bool unattended;
    bool withholds;
  } cases[] = {
      {"a value outside its range", "4\tDePop Peak Factor\t-5\r\n", true, true},
      {"two lines, said once", "4\tDePop Peak Factor\t500\r\n4\tNormalise Volume\t1\r\n", true, true},
      {"an unknown name", "4\tNormalise Volume\t1\r\n4\tMinimize Pops\t1\r\n", true, true},
      {"every line used", "4\tDePop Peak Factor\t30\r\n", true, false},
      // Written with another value than the line gives: a bit depth WAV files
      // do not have, a bit rate or a sample rate MP3 files do not have.
      {"a WAV bit depth of 20", "4\tOutput WAV Bit Depth\t20\r\n", true, true},
      {"a big-clicks method that is not one", "4\tBig Clicks Extra Precision\t5\r\n", true, true},
      {"an MP3 bit rate of 1000", "4\tOutput MP3 Bit Rate\t1000\r\n", true, true},
      {"an MP3 bit rate of 100", "4\tOutput MP3 Bit Rate\t100\r\n", true, true},
      {"an MP3 sample rate of 96000", "4\tOutput MP3 Sample Rate\t96000\r\n", true, true},
      {"values the files are written with",
       "4\tOutput WAV Bit Depth\t24\r\n4\tOutput MP3 Bit Rate\t80\r\n4\tOutput MP3 Sample Rate\t22050\r\n", true,
       false},
      {"deletion off", "4\tDePop Peak Factor\t-5\r\n4\tDelete After Processing\t0\r\n", true, false},
      {"the windows", "4\tDePop Peak Factor\t-5\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
    LoadGlobalSettings();
    const fs::path file = BackupFile(c.lines);
    std::vector<std::string> args = {"/cfg=" + file.string()};
    if (c.unattended) args.push_back("/tbm");
    Parse(args);
    const std::string said = GetSettingsLinesNotUsed();
    const size_t at = said.find(withheld);
    EXPECT_EQ(at != std::string::npos, c.withholds) << said;
    if (at != std::string::npos) {
      EXPECT_EQ(said.find(withheld, at + 1), std::string::npos) << said;
    }
    EXPECT_EQ(SourceDeletionWithheld(), c.withholds);
    const bool deletes = std::string(c.what) != "deletion off";
    EXPECT_EQ(gSettings.deleteAfterProcessing, c.withholds || !deletes ? 0 : 1);
    // A load, and a save, keep it withheld and leave the store as the user set it.
    LoadGlobalSettings();
    SaveGlobalSettings();
    EXPECT_EQ(gSettings.deleteAfterProcessing, c.withholds || !deletes ? 0 : 1);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Delete After Processing", -1), deletes ? 1 : 0);
    SetUnattendedMode(0);
  }
  // The next command line starts afresh from the stored choice.
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  Parse({"/cfg=" + BackupFile("4\tDePop Peak Factor\t-5\r\n").string(), "/tbm"});
  EXPECT_TRUE(SourceDeletionWithheld());
  Parse({"/cfg=" + BackupFile("4\tDePop Peak Factor\t30\r\n").string(), "/tbm"});
  EXPECT_FALSE(SourceDeletionWithheld());
  EXPECT_EQ(gSettings.deleteAfterProcessing, 1);
  SetUnattendedMode(0);
}

// A settings file's "Current Dir" (every backup the program writes holds
// one) moves the folder the settings load works in; a later /cfg= of the
// same command line is still taken in the folder the command was given in,
// as the file names are.
TEST_F(CommandLineTest, ALaterSettingsFileIsTakenInTheFolderTheCommandWasGivenIn) {
  const fs::path start = test::MakeTempDir("given-in");
  const fs::path elsewhere = test::MakeTempDir("remembered");
  std::ofstream(start / "own.rgk") << "4\tRemember Dir\t1\n1\tCurrent Dir\t" << elsewhere.string() << "\n";
  std::ofstream(start / "n.rgk") << "4\tDePop Peak Factor\t31\n";
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  fs::current_path(start);
  const std::string list = Parse({"/tbm", "/cfg=own.rgk", "/cfg=n.rgk", "music.wav"});
  const fs::path after = fs::current_path(ec);
  fs::current_path(before, ec);
  EXPECT_EQ(GetCommandLineFailures(), "");
  EXPECT_EQ(gSettings.dePopTimeWindow, 2);
  EXPECT_EQ(gSettings.dePopPeakFactor, 31);
  EXPECT_EQ(list, "music.wav");
  EXPECT_EQ(after, start);
  SetUnattendedMode(0);
}

// The shell expands no "~" after "/cfg=": a file not found by a name that
// begins with "~/" is told with the name the shell would have expanded.
TEST_F(CommandLineTest, ASettingsFileNamedWithATildeIsToldWithTheHomeFolder) {
  Parse({"/tbm", "/cfg=~/run settings.rgk"});
  const std::string said = GetCommandLineFailures();
  EXPECT_NE(said.find("Could not read settings file ~/run settings.rgk."), std::string::npos) << said;
  EXPECT_NE(said.find("The shell does not expand a \"~\" after /cfg=, so the program looked for ~/run settings.rgk "
                      "in the current folder: write /cfg=\"$HOME\"/'run settings.rgk' instead."),
            std::string::npos)
      << said;
  // A name that no shell would expand is told without it.
  Parse({"/tbm", "/cfg=no-such-settings.rgk"});
  EXPECT_EQ(GetCommandLineFailures().find("expand"), std::string::npos) << GetCommandLineFailures();
  SetUnattendedMode(0);
}
