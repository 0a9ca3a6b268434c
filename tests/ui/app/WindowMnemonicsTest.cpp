// The Alt letters of each window: no two controls that show at once in one
// window share a letter (Alt and the letter would then only move the focus
// between them, and never press the button or tick the box).
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/control.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/WxTestSupport.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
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
#include "ui/options/OptionsRules.h"
#include "ui/presets/DlgNewPreset.h"
#include "ui/presets/DlgPresets.h"
#include "ui/presets/DlgPreview.h"

using namespace velmarod;

namespace {

// The letter after a single '&' of a caption, in lower case; 0 for none.
char MnemonicOf(const std::string& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

bool ShownWithin(const wxWindow* window, const wxWindow* top) {
  for (const wxWindow* w = window; w != nullptr && w != top; w = w->GetParent()) {
    if (!w->IsShown()) return false;
  }
  return true;
}

void Collect(const wxWindow* top, const wxWindow* window, std::map<char, std::set<std::string>>& letters) {
  for (const wxWindow* child : window->GetChildren()) {
    if (child->IsTopLevel()) continue;
    if (auto* control = dynamic_cast<const wxControl*>(child); control != nullptr && ShownWithin(control, top)) {
      const std::string caption = control->GetLabel().utf8_string();
      if (const char letter = MnemonicOf(caption)) letters[letter].insert(caption);
    }
    Collect(top, child, letters);
  }
}

// Every letter that two or more shown controls of the window share, with
// their captions.
std::map<char, std::set<std::string>> SharedLetters(const wxWindow* window) {
  std::map<char, std::set<std::string>> letters;
  Collect(window, window, letters);
  std::erase_if(letters, [](const auto& entry) { return entry.second.size() < 2; });
  return letters;
}

struct WindowCase {
  std::string name;
  std::function<std::unique_ptr<wxWindow>()> open;
};

std::vector<WindowCase> Windows() {
  std::vector<WindowCase> windows = {
      {"main window", [] { return std::unique_ptr<wxWindow>(new CVelmarodDlg()); }},
      {"Options", [] { return std::unique_ptr<wxWindow>(new CDlgOptions(nullptr)); }},
      {"Big Clicks", [] { return std::unique_ptr<wxWindow>(new CDlgOptionsBigClicks(nullptr)); }},
      {"Small Pops", [] { return std::unique_ptr<wxWindow>(new CDlgOptionsSmallPops(nullptr)); }},
      {"Tape Hiss", [] { return std::unique_ptr<wxWindow>(new DlgOptionsDeNoise(nullptr)); }},
      {"Stereo Modifiers", [] { return std::unique_ptr<wxWindow>(new CDlgOptionsStereoModifiers(nullptr)); }},
      {"Filter Frequencies", [] { return std::unique_ptr<wxWindow>(new CDlgOptionsFilterFrequencies(nullptr)); }},
      {"Normalize Frequency", [] { return std::unique_ptr<wxWindow>(new CDlgOptionsNormalizeFrequency(nullptr)); }},
      {"Normalize Volume", [] { return std::unique_ptr<wxWindow>(new CDlgOptionsNormalizeVolume(nullptr)); }},
      {"Presets", [] { return std::unique_ptr<wxWindow>(new CDlgPresets(nullptr)); }},
      {"New preset", [] { return std::unique_ptr<wxWindow>(new CDlgPresetsNew(nullptr)); }},
      {"Preview", [] { return std::unique_ptr<wxWindow>(new CDlgPreview(nullptr, "")); }},
      {"About", [] { return std::unique_ptr<wxWindow>(new CAboutDlg(nullptr)); }},
  };
  for (int page = 0; page < kAdvancedPageCount; ++page) {
    windows.push_back({std::string("Advanced Options, page ") + AdvancedPageTreeText(page), [page] {
                         auto* container = new CDlgAdvancedOptions(nullptr);
                         container->Tree()->SelectItem(container->TreeItem(page));
                         return std::unique_ptr<wxWindow>(container);
                       }});
  }
  return windows;
}

class WindowMnemonicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
  }
};

}  // namespace

TEST_F(WindowMnemonicsTest, NoTwoControlsOfAWindowShareALetter) {
  // Opening the Small Pops dialog offers a tip once; it is not looked at here.
  velmarod::test::ModalAnswerer tips([](wxDialog*) { return static_cast<int>(wxID_OK); });
  for (const WindowCase& w : Windows()) {
    SCOPED_TRACE(w.name);
    std::unique_ptr<wxWindow> window = w.open();
    velmarod::test::RunEventsFor(20);
    EXPECT_TRUE(SharedLetters(window.get()).empty()) << testing::PrintToString(SharedLetters(window.get()));
    window.release()->Destroy();
    velmarod::test::RunEventsFor(20);
  }
}

// Every button and tick box of the Options dialog has an Alt key of its own,
// in graphical and in text-only mode: the "?" and Setup buttons too, which
// only Tab reached. A caption's letter is its key; the buttons whose
// captions show none ("?", and "Setup" in three rows) have theirs in the
// dialog's accelerator table, which gives each the command of its button.
TEST_F(WindowMnemonicsTest, EveryButtonAndTickBoxOfTheOptionsHasAKeyOfItsOwn) {
  for (const int32_t graphical : {1, 0}) {
    SCOPED_TRACE(graphical);
    gSettings.displayGraphics = graphical;
    CDlgOptions options(nullptr);
    const wxAcceleratorTable* table = options.GetAcceleratorTable();
    // The command Alt and the key give through the table; -1 for none.
    const auto tableCommand = [table](int key) {
      wxKeyEvent event(wxEVT_KEY_DOWN);
      event.m_keyCode = std::toupper(key);
      event.m_altDown = true;
      return table->GetCommand(event);
    };
    std::map<int, std::vector<std::string>> keys;
    std::vector<std::string> without;
    int controls = 0;
    for (const wxWindow* child : options.GetChildren()) {
      if (dynamic_cast<const wxButton*>(child) == nullptr && dynamic_cast<const wxCheckBox*>(child) == nullptr) continue;
      ++controls;
      const std::string caption = child->GetLabel().utf8_string();
      int key = MnemonicOf(caption);
      if (key == 0) {
        for (int k : std::string("0123456789abcdefghijklmnopqrstuvwxyz")) {
          if (tableCommand(k) == child->GetId()) key = k;
        }
      }
      if (key == 0) without.push_back(caption);
      else keys[key].push_back(caption);
    }
    EXPECT_EQ(controls, 7 * 3 + 6);
    EXPECT_TRUE(without.empty()) << testing::PrintToString(without);
    std::erase_if(keys, [](const auto& entry) { return entry.second.size() < 2; });
    EXPECT_TRUE(keys.empty()) << testing::PrintToString(keys);
    // The captions themselves are the plain ones: "?" (or "Help") and "Setup".
    for (const OptionRow& row : OptionRows()) {
      EXPECT_EQ(options.FindWindow(row.helpButtonId)->GetLabel(), graphical != 0 ? "?" : "Help");
      const std::string setup = options.FindWindow(row.setupId)->GetLabel().utf8_string();
      EXPECT_EQ(setup.find('('), std::string::npos) << setup;
    }
  }
  gSettings.displayGraphics = 1;
}

// The text-only launcher and each page window alone.
TEST_F(WindowMnemonicsTest, TextOnlyWindowsShareNoLetter) {
  gSettings.displayGraphics = 0;
  velmarod::test::ModalAnswerer notes([](wxDialog*) { return static_cast<int>(wxID_OK); });
  CDlgVdAdvancedOptions launcher(nullptr);
  EXPECT_TRUE(SharedLetters(&launcher).empty());
  for (int page = 0; page < kAdvancedPageCount; ++page) {
    SCOPED_TRACE(page);
    CDlgVdAdvancedOptions2 host(&launcher, page);
    host.OnInitDialog();
    std::map<char, std::set<std::string>> given;
    EXPECT_EQ(SharedLetters(&host), given);
  }
  gSettings.displayGraphics = 1;
}
