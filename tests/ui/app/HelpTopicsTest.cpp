// Every window with a Help button opens a page of the installed help that
// exists and names each control of the window by the label the window shows.
// The pages are installed from this build into a prefix of the test's own and
// found the way the installed program finds them; the topics come from
// pressing each window's Help button and the labels from the window's own
// controls, so a renamed control or a lost page fails here.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "ui/WxTestSupport.h"
#include "core/AppFolders.h"
#include "core/HeadlessUi.h"
#include "core/HelpWindow.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Translate.h"
#include "services/SessionCheck.h"
#include "support/TestEnvironment.h"
#include "ui/advanced/AdvPageDirectories.h"
#include "ui/advanced/AdvPageGeneral.h"
#include "ui/advanced/AdvPageOutput.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/Controls.h"
#include "ui/common/DlgAbout.h"
#include "ui/options/DlgOptions.h"
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/DlgOptionsStereoModifiers.h"
#include "ui/presets/DlgNewPreset.h"
#include "ui/presets/DlgPresets.h"
#include "ui/presets/DlgPreview.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// Records the pages the help is asked to show; arranges nothing.
class RecordingHost : public HelpWindowHost {
 public:
  UiWindow MainWindow() override { return &token_; }
  UiWindow ShowHelpPage(const std::string& pageFile) override {
    pages.push_back(pageFile);
    return &token_;
  }
  bool GetWorkArea(ScreenRect&) override { return false; }
  bool GetDesktopRect(ScreenRect&) override { return false; }
  bool GetMainWindowRect(ScreenRect&) override { return false; }
  bool GetHelpWindowRect(ScreenRect&) override { return false; }
  bool SetHelpWindowRect(const ScreenRect&) override { return false; }
  bool GetMainWindowPlacement(WindowPlacementInfo&) override { return false; }
  bool SetMainWindowPlacement(const WindowPlacementInfo&) override { return false; }
  void ShowLaunchFailure() override {}

  std::vector<std::string> pages;

 private:
  int token_ = 0;
};

// Runs of white space become one blank; none at either end.
std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The words a reader sees on a page: tags removed, entities decoded.
std::string PageText(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') {
      inTag = false;
      text += ' ';
    }
  }
  const std::pair<const char*, const char*> entities[] = {{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"},
                                                          {"&nbsp;", " "},  {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return Squeeze(text);
}

// A control's label as the user reads it: mnemonics and a trailing colon
// gone.
std::string Readable(const wxString& label) {
  std::string text;
  const std::string raw = label.utf8_string();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      if (i + 1 < raw.size() && raw[i + 1] == '&') text += raw[++i];
      continue;
    }
    text += raw[i];
  }
  text = Squeeze(text);
  while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
  return text;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether text holds label as it is written, not as a piece of a longer word.
bool Names(const std::string& text, const std::string& label) {
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    const bool startsWord = at == 0 || !IsWordChar(text[at - 1]) || !IsWordChar(label.front());
    const size_t end = at + label.size();
    const bool endsWord = end == text.size() || !IsWordChar(text[end]) || !IsWordChar(label.back());
    if (startsWord && endsWord) return true;
  }
  return false;
}

bool HasLetter(const std::string& text) {
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Longer texts are notes and messages, not the name of a control.
constexpr size_t kLongestLabel = 60;

// Texts that show a state rather than name a control: the output pages'
// titles say whether their kind is the one chosen, the Directories page shows
// the current folder, the About lines show the running program's version and build.
bool ShowsState(const wxWindow* control) {
  const int id = control->GetId();
  return id == kIdOutputTitle || id == kIdCurrentDirText || id == kIdAboutVersion || id == kIdAboutBuild ||
         id == kIdAboutMaker;
}

// The labels of the shown controls under window: buttons (except OK, Cancel
// and Help, which every window has), check boxes, radio buttons, group boxes
// and labels.
void CollectLabels(wxWindow* window, std::vector<std::string>& labels) {
  for (wxWindow* child : window->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown() || ShowsState(child)) continue;
    std::string label;
    if (dynamic_cast<wxButton*>(child) || dynamic_cast<CCtrlButton*>(child)) {
      label = Readable(child->GetLabel());
      if (label == "OK" || label == "Cancel" || label == "Help") label.clear();
    } else if (dynamic_cast<wxCheckBox*>(child) || dynamic_cast<wxRadioButton*>(child) ||
               dynamic_cast<wxStaticBox*>(child)) {
      label = Readable(child->GetLabel());
    } else if (dynamic_cast<wxStaticText*>(child)) {
      label = Readable(child->GetLabel());
      if (label.size() > kLongestLabel) label.clear();
    }
    if (HasLetter(label)) labels.push_back(label);
    CollectLabels(child, labels);
  }
}

class HelpTopicsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new fs::path(fs::canonical(velmarod::test::MakeTempDir("help-prefix")));
    const std::string command = std::string("\"") + VELMAROD_CMAKE_COMMAND + "\" --install \"" +
                                VELMAROD_BUILD_DIR + "\" --component help --prefix \"" + prefix_->string() +
                                "\" >/dev/null";
    installStatus_ = std::system(command.c_str());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*prefix_, ec);
    delete prefix_;
  }

  void SetUp() override {
    ASSERT_EQ(installStatus_, 0) << "the help pages could not be installed into " << *prefix_;
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    SetProcessingFlag(0);
    // The program as installed into the prefix: it reads the pages there.
    SetHelpFolder("");
    SetProgramFilePath((*prefix_ / VELMAROD_INSTALLED_PROGRAM).string());
    ASSERT_EQ(GetHelpFolder().rfind(prefix_->string(), 0), 0u) << GetHelpFolder();
    previousHost_ = GetHelpWindowHost();
    InstallHelpWindowHost(&host_);
    ResetHelpState();
  }
  void TearDown() override {
    InstallHelpWindowHost(previousHost_);
    SetProgramFilePath("");
    ResetHelpState();
  }

  // Presses the window's Help button and checks the page it opens against
  // the controls of labelled (the window itself unless given).
  void CheckHelpOf(wxWindow* window, const std::string& what, int helpId = wxID_HELP,
                   wxWindow* labelled = nullptr) {
    SCOPED_TRACE(what);
    wxWindow* help = window->FindWindow(helpId);
    ASSERT_NE(help, nullptr) << "no Help button";
    host_.pages.clear();
    wxCommandEvent press(wxEVT_BUTTON, helpId);
    press.SetEventObject(help);
    help->GetEventHandler()->ProcessEvent(press);
    // Some windows hand the command on to the page shown.
    velmarod::test::RunEventsUntil([this] { return !host_.pages.empty(); }, 5000);
    ASSERT_EQ(host_.pages.size(), 1u) << "Help opened no page";
    CheckPage(host_.pages[0], labelled != nullptr ? labelled : window);
  }

  // The page lies in the installed folder, is there, and names every label.
  void CheckPage(const std::string& page, wxWindow* window) {
    EXPECT_EQ(page.rfind(GetHelpFolder(), 0), 0u) << page;
    std::ifstream in(page);
    ASSERT_TRUE(in.good()) << "missing page " << page;
    std::stringstream html;
    html << in.rdbuf();
    const std::string text = PageText(html.str());
    std::vector<std::string> labels;
    CollectLabels(window, labels);
    ASSERT_FALSE(labels.empty());
    for (const std::string& label : labels) {
      EXPECT_TRUE(Names(text, label))
          << fs::path(page).filename().string() << " does not name the control \"" << label << "\"";
    }
  }

  // Builds a window, checks its help, destroys it.
  template <class Dialog, class... Args>
  void CheckDialog(const std::string& what, Args... args) {
    auto* dialog = new Dialog(nullptr, args...);
    CheckHelpOf(dialog, what);
    dialog->Destroy();
    velmarod::test::RunEventsFor(10);
  }

  // The installed page's HTML.
  std::string InstalledPage(const std::string& name) {
    std::ifstream in(GetHelpFolder() + name);
    std::stringstream html;
    html << in.rdbuf();
    return html.str();
  }

  // The page has the section: an anchor of that name around its heading.
  void ExpectSection(const std::string& pageName, const std::string& anchor, const std::string& heading) {
    const std::string html = InstalledPage(pageName);
    const std::string start = "<a name=\"" + anchor + "\">";
    const size_t at = html.find(start);
    ASSERT_NE(at, std::string::npos) << pageName << " has no section " << anchor;
    const size_t end = html.find("</a>", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(PageText(html.substr(at, end - at + 4)), heading) << pageName << "#" << anchor;
  }

  RecordingHost host_;
  HelpWindowHost* previousHost_ = nullptr;
  static fs::path* prefix_;
  static int installStatus_;
};

fs::path* HelpTopicsTest::prefix_ = nullptr;
int HelpTopicsTest::installStatus_ = -1;

TEST_F(HelpTopicsTest, EverySettingsDialogNamesItsControlsInItsInstalledTopic) {
  CheckDialog<CDlgOptionsBigClicks>("Big Clicks");
  CheckDialog<CDlgOptionsSmallPops>("Small Pops");
  CheckDialog<DlgOptionsDeNoise>("Tape Hiss");
  CheckDialog<CDlgOptionsFilterFrequencies>("Filter Frequencies");
  CheckDialog<CDlgOptionsNormalizeFrequency>("Normalize Frequency");
  CheckDialog<CDlgOptionsNormalizeVolume>("Normalize Volume");
  CheckDialog<CDlgOptionsStereoModifiers>("Stereo Modifiers");
}

TEST_F(HelpTopicsTest, TheOptionsDialogNamesItsControlsInBothModes) {
  for (int graphics : {1, 0}) {
    gSettings.displayGraphics = graphics;
    CheckDialog<CDlgOptions>(graphics ? "Options" : "Options, text-only");
  }
}

TEST_F(HelpTopicsTest, EveryAdvancedOptionsPageNamesItsControlsInItsInstalledTopic) {
  gSettings.displayGraphics = 1;
  CDlgAdvancedOptions dialog(nullptr);
  dialog.Show();
  velmarod::test::RunEventsFor(50);
  ASSERT_EQ(dialog.PageCount(), 9);
  for (int i = 0; i < dialog.PageCount(); ++i) {
    dialog.Tree()->SelectItem(dialog.TreeItem(i));
    velmarod::test::RunEventsFor(20);
    ASSERT_EQ(dialog.VisiblePageIndex(), i);
    CheckHelpOf(&dialog, dialog.Tree()->GetItemText(dialog.TreeItem(i)).utf8_string(), wxID_HELP, dialog.Page(i));
  }
  dialog.Hide();
}

TEST_F(HelpTopicsTest, ThePresetsAndPreviewWindowsNameTheirControlsInTheirInstalledTopics) {
  CheckDialog<CDlgPresets>("Presets");
  CheckDialog<CDlgPresetsNew>("New preset");
  CheckDialog<CDlgPreview>("Preview", std::string());
}

TEST_F(HelpTopicsTest, TheMainWindowNamesItsButtonsInItsInstalledTopic) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  InstallHelpWindowHost(&host_);  // the main window brings the help window of its own
  CheckHelpOf(main, "main window", kIdHelp);
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  velmarod::test::RunEventsFor(10);
}

// Records the program's message boxes.
class BoxRecorder : public HeadlessUi {
 public:
  BoxRecorder() : HeadlessUi(sink_, 0) {}
  int ShowMessageBox(UiWindow, const std::string& text, const std::string&, int, int) override {
    texts.push_back(text);
    return IDOK;
  }
  int ShowSystemMessageBox(UiWindow, const std::string& text, const std::string&, int) override {
    texts.push_back(text);
    return IDOK;
  }
  std::vector<std::string> texts;

 private:
  std::ostringstream sink_;
};

// Texts of the program that send the reader to a passage of the help: the
// passage is there, under the heading the text leads one to look for.
TEST_F(HelpTopicsTest, EveryPassageTheProgramSendsReadersToIsInTheInstalledHelp) {
  // The tape-hiss tip and the note of its settings window: how to record.
  EXPECT_NE(TapeHissTipText().find("read the help screen for this option"), std::string::npos);
  auto* hiss = new DlgOptionsDeNoise(nullptr);
  const std::string note = Squeeze(hiss->FindWindow(DlgOptionsDeNoise::kIdNote)->GetLabel().utf8_string());
  hiss->Destroy();
  EXPECT_NE(note.find("you must record your source files in a certain way"), std::string::npos) << note;
  EXPECT_NE(note.find("Please read the help screen"), std::string::npos) << note;
  ExpectSection("minimizehiss.htm", "record", "How to record the hiss-only passage");

  // The small-pops tip: more usage tips.
  EXPECT_NE(SmallPopsTipText().find("See program documentation for more usage tips."), std::string::npos);
  ExpectSection("smallpops.htm", "tips", "Usage tips");

  // The main window's file-type tip: the Input page's masks.
  EXPECT_NE(FileTypesTipText().find("\"Input masks\""), std::string::npos);
  ExpectSection("advancedoptinput.htm", "masks", "Input masks");

  // The notice of an abnormal end: the Troubleshooting section, for a
  // computer that rebooted or hung.
  BoxRecorder boxes;
  WriteProfileInt(kSettingsSection, "Active Instance", 1);
  WriteProfileInt(kSettingsSection, "Log To Registry", 0);
  InstallUserInterface(&boxes);
  CheckPreviousSession();
  GetVelmarodApp().InstallWindowedUi();
  ReleaseSessionLock();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("please read the Troubleshooting section in Velmarod help file"), std::string::npos)
      << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("Log to settings store"), std::string::npos) << boxes.texts[0];
  ExpectSection("troubleshooting.htm", "abnormal",
                "\"Velmarod detected an abnormal termination of its previous session\"");
  ExpectSection("troubleshooting.htm", "hardware", "The computer restarts or stops responding while processing");
  // The final report's decoder failures send the reader there too.
  ExpectSection("troubleshooting.htm", "nodecoder",
                "\"No installed compatible decoder of the system found for the input file\"");
  ExpectSection("troubleshooting.htm", "format",
                "\"Velmarod cannot recognize the internal format for input file\"");
  EXPECT_NE(InstalledPage("index.htm").find("<a href=\"troubleshooting.htm\">Troubleshooting</a>"),
            std::string::npos);
}

// The note for screen-reader users says how the display mode is changed with
// what the program really has: the question at start, brought back by the
// General page's button that shows every switched-off screen again.
TEST_F(HelpTopicsTest, TheScreenReaderNoteNamesOnlyWhatTheProgramOffers) {
  gSettings.displayGraphics = 1;
  CDlgAdvancedOptions dialog(nullptr);
  const std::string enableAll = Readable(dialog.Page(0)->FindWindow(kIdEnableScreens)->GetLabel());
  const std::string text = PageText(InstalledPage("note4scnrdrusr.htm"));
  EXPECT_TRUE(Names(text, enableAll)) << text;
  EXPECT_TRUE(Names(text, "Are you visually disabled (text-only screen reader user)?")) << text;
  // "Display Graphics" is the stored setting's name, not a control of any page.
  EXPECT_FALSE(Names(text, "Display Graphics")) << text;
}

// The help says what a run does: several files are restored at once unless
// parallel processing is disabled, a source is taken away only into the
// trash and only on proof, the old-file suffix is taken before the source is
// read, and Stop asks and then ends every file in flight. What it said of an
// older program (one file after another, sources deleted) is gone.
TEST_F(HelpTopicsTest, TheHelpSaysHowARunTreatsTheFilesAndTheirSources) {
  struct Row {
    const char* page;
    std::vector<const char*> said;
    std::vector<const char*> notSaid;
  };
  const Row rows[] = {
      {"index.htm", {"several at once"}, {"one file after another"}},
      {"whatisthat.htm",
       {"several at once", "one after another when Disable parallel processing is ticked", "in the order of the list"},
       {"Files are processed one after another"}},
      {"mainscreen.htm", {"several at once", "every file in flight ends"}, {"stop after the current step"}},
      {"progress.htm",
       {"really want to interrupt", "every file in flight", "keeps, or gets back, its own name",
        "The time the question waited is not counted"},
       {"the unfinished destination file is removed and the source stays as it was"}},
      {"advancedopt.htm",
       {"moves each source file to the desktop's trash", "read back whole", "restores one file at a time",
        "Several files may still be restored at once"},
       {"deletes each source file", "uses one processor only", "use one processor and pause"}},
      {"advancedoptsuffixes.htm",
       {"takes this suffix before it is read", "gets its own name back", "The temporary suffix must be set"},
       {"renamed with this suffix after it was restored", "The new-file and temporary suffixes must be set"}},
      {"advancedoptoutput.htm",
       {"Rates from 4,000 to 768,000 Hz are written", "stops a run before any file is touched", "16-bit samples"},
       {}},
      {"troubleshooting.htm",
       {"only into the desktop's trash", "gets its own name back", "restores one file at a time",
        "still takes its room"},
       {"never changed by a run unless", "the program then uses one processor only"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    const std::string text = PageText(InstalledPage(row.page));
    for (const char* claim : row.said) EXPECT_TRUE(Names(text, claim)) << claim << " not in: " << text;
    for (const char* claim : row.notSaid) EXPECT_FALSE(Names(text, claim)) << claim << " in: " << text;
  }
}

// Text-only mode changes labels and the help window, not the look: the main
// window keeps its coloured background and drawn buttons, and the pages that
// describe the mode say nothing else.
TEST_F(HelpTopicsTest, TheTextOnlyModeIsNotSaidToDropPicturesOrColours) {
  for (const char* page : {"note4scnrdrusr.htm", "mainscreencmds.htm"}) {
    SCOPED_TRACE(page);
    const std::string text = PageText(InstalledPage(page));
    for (const char* claim : {"no pictures", "without pictures", "coloured controls", "no colours"}) {
      EXPECT_FALSE(Names(text, claim)) << claim << " in: " << text;
    }
  }
  EXPECT_TRUE(Names(PageText(InstalledPage("note4scnrdrusr.htm")), "keeps its coloured background"));
}

}  // namespace

// What the texts tell the user to use is what this program has: the main
// window's own menu (right-click, Shift+F10) holds Advanced Options and
// About, there is no title-bar menu of ours and no PDF manual; the help is
// opened with F1 or a window's Help button.
TEST_F(HelpTopicsTest, TheTextsSendTheUserOnlyToWhatThisProgramHas) {
  for (const char* page : {"mainscreen.htm", "advancedopt.htm"}) {
    SCOPED_TRACE(page);
    const std::string text = PageText(InstalledPage(page));
    EXPECT_TRUE(Names(text, "right-click")) << text;
    EXPECT_TRUE(Names(text, "Shift+F10")) << text;
    EXPECT_FALSE(Names(text, "title bar")) << text;
    EXPECT_FALSE(Names(text, "window menu")) << text;
  }
  for (const char* page : {"mainscreen.htm", "mainscreencmds.htm"}) {
    SCOPED_TRACE(page);
    const std::string text = PageText(InstalledPage(page));
    EXPECT_TRUE(Names(text, Readable(wxString::FromUTF8(Translate("Advanced &Options"))))) << text;
    EXPECT_TRUE(Names(text, "About Velmarod")) << text;
  }
  // Where the power-off box is greyed, the page says why, as the box's tip does.
  EXPECT_TRUE(Names(PageText(InstalledPage("advancedopt.htm")), "the box is greyed and its tip says so"));

  auto* main = new CVelmarodDlg();
  const std::string help = Readable(main->FindWindow(kIdHelp)->GetLabel());
  main->Destroy();
  velmarod::test::RunEventsFor(10);
  for (const bool graphical : {true, false}) {
    SCOPED_TRACE(graphical ? "graphical" : "text-only");
    const std::string note = FirstRunNoteText(graphical);
    EXPECT_EQ(note.find("PDF"), std::string::npos) << note;
    EXPECT_EQ(note.find("manual"), std::string::npos) << note;
    if (!graphical) {
      EXPECT_TRUE(Names(note, "F1")) << note;
      EXPECT_TRUE(Names(note, help + " button")) << note;
    }
  }
}
