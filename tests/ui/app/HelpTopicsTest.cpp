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
#include "core/HelpWindow.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/app/App.h"
#include "ui/options/DlgOptions.h"
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/DlgOptionsStereoModifiers.h"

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

// The labels of the shown controls under window: buttons (except OK, Cancel
// and Help, which every window has), check boxes, radio buttons, group boxes
// and labels.
void CollectLabels(wxWindow* window, std::vector<std::string>& labels) {
  for (wxWindow* child : window->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown()) continue;
    std::string label;
    if (auto* button = dynamic_cast<wxButton*>(child)) {
      const int id = button->GetId();
      if (id != wxID_OK && id != wxID_CANCEL && id != wxID_HELP) label = Readable(button->GetLabel());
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
    SetProgramFilePath((*prefix_ / "bin/velmarod").string());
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

  // Presses the window's Help button and checks the page it opens.
  void CheckHelpOf(wxWindow* window, const std::string& what) {
    SCOPED_TRACE(what);
    wxWindow* help = window->FindWindow(wxID_HELP);
    ASSERT_NE(help, nullptr) << "no Help button";
    host_.pages.clear();
    wxCommandEvent press(wxEVT_BUTTON, wxID_HELP);
    press.SetEventObject(help);
    help->GetEventHandler()->ProcessEvent(press);
    ASSERT_EQ(host_.pages.size(), 1u) << "Help opened no page";
    CheckPage(host_.pages[0], window);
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
  template <class Dialog>
  void CheckDialog(const std::string& what) {
    auto* dialog = new Dialog(nullptr);
    CheckHelpOf(dialog, what);
    dialog->Destroy();
    velmarod::test::RunEventsFor(10);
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

}  // namespace
