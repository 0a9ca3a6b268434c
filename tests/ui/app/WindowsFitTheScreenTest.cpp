// Every window of the program fits the screen it opens on: on a 1024 x 768
// screen at normal scale, and on a 1280 x 900 screen at double scale
// (GDK_SCALE=2, as on high-density screens, where the screen holds 640 x 450
// of the toolkit's pixels). Each window, opened over the main window with a
// window manager placing it, lies wholly on the screen, and its default
// button shows inside it, not cut by its edge nor scrolled away.
//
// The scale is read once, when the toolkit starts: the double-scale case runs
// this binary again, with the scale and the screen set in its environment.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/ChildProgram.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/app/App.h"
#include "ui/app/DlgCountToZero.h"
#include "ui/app/MainWindow.h"
#include "ui/app/ProgressWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/Controls.h"
#include "ui/common/DlgAbout.h"
#include "ui/common/MessageBox.h"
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

// The screen this process runs on: "WIDTHxHEIGHT" from the environment of a
// parent test, else 1024 x 768.
wxSize ScreenOfThisRun() {
  const char* given = std::getenv("VELMAROD_TEST_SCREEN");
  int width = 0, height = 0;
  if (given != nullptr && std::sscanf(given, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
    return wxSize(width, height);
  }
  return wxSize(1024, 768);
}

std::string Describe(const wxRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// The button Enter presses: the window's default item, else the button of
// its affirmative id; the main window's is Browse.
wxWindow* DefaultButtonOf(wxTopLevelWindow* window) {
  if (wxWindow* button = window->GetDefaultItem()) return button;
  if (auto* main = dynamic_cast<CVelmarodDlg*>(window)) return main->Button(kIdBrowse);
  if (auto* dialog = dynamic_cast<wxDialog*>(window)) {
    if (auto* button = wxDynamicCast(window->FindWindow(dialog->GetAffirmativeId()), wxButton)) return button;
  }
  return nullptr;
}

// What is wrong with the window as it shows (empty when nothing).
std::vector<std::string> Faults(wxTopLevelWindow* window, bool hasDefaultButton) {
  std::vector<std::string> faults;
  const wxRect screen = wxDisplay(0u).GetGeometry();
  const wxRect outer = window->GetScreenRect();
  if (std::getenv("VELMAROD_TEST_TELL") != nullptr) {
    std::printf("%s: %s on %s\n", window->GetTitle().utf8_string().c_str(), Describe(outer).c_str(),
                Describe(screen).c_str());
  }
  if (!screen.Contains(outer)) {
    faults.push_back("lies at " + Describe(outer) + ", beyond the screen " + Describe(screen));
  }
  if (!hasDefaultButton) return faults;
  wxWindow* button = DefaultButtonOf(window);
  if (button == nullptr || !button->IsShownOnScreen()) {
    faults.push_back("has no default button showing");
    return faults;
  }
  // Inside the visible part of every window that holds it.
  const wxRect shown = button->GetScreenRect();
  for (wxWindow* holder = button->GetParent(); holder != nullptr; holder = holder->GetParent()) {
    const wxRect visible(holder->ClientToScreen(wxPoint(0, 0)), holder->GetClientSize());
    if (!visible.Contains(shown)) {
      faults.push_back("its default button \"" + wxControl::RemoveMnemonics(button->GetLabel()).utf8_string() + "\" at " + Describe(shown) +
                       " is cut off by its holder's visible area " + Describe(visible));
      break;
    }
    if (holder == window) break;
  }
  if (!screen.Contains(shown)) faults.push_back("its default button lies beyond the screen");
  return faults;
}

// Every scrolled part of the window that shows less than it holds can be
// scrolled to its far end.
void CheckScrolledParts(wxWindow* window, std::vector<std::string>& faults) {
  for (wxWindow* child : window->GetChildren()) {
    if (!child->IsShownOnScreen()) continue;
    if (auto* area = dynamic_cast<wxScrollHelper*>(child)) {
      const wxSize holds = child->GetVirtualSize();
      const wxSize shows = child->GetClientSize();
      if (holds.x > shows.x || holds.y > shows.y) {
        area->Scroll(1000000, 1000000);
        const wxPoint start = area->CalcUnscrolledPosition(wxPoint(0, 0));
        if (start.x + shows.x < holds.x || start.y + shows.y < holds.y) {
          faults.push_back("a part showing " + std::to_string(shows.x) + "x" + std::to_string(shows.y) + " of " +
                           std::to_string(holds.x) + "x" + std::to_string(holds.y) +
                           " cannot be scrolled to its end");
        }
        area->Scroll(0, 0);
      }
    }
    CheckScrolledParts(child, faults);
  }
}

std::vector<std::string> Look(wxTopLevelWindow* window, bool hasDefaultButton, const std::string& what) {
  test::RunEventsUntil([window] { return window->IsShownOnScreen(); }, 15000);
  // What the window manager does after mapping it (placing, decorating).
  test::RunEventsFor(700);
  // A picture of the whole screen, for a person to look at.
  const char* scale = std::getenv("GDK_SCALE");
  std::string name = "fit-scale" + std::string(scale != nullptr ? scale : "1") + "-" + what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
  }
  wxImage picture;
  if (test::GrabScreen(wxDisplay(0u).GetGeometry(), picture)) {
    picture.SaveFile(wxString::FromUTF8(test::PictureFolder() + name + ".png"), wxBITMAP_TYPE_PNG);
  }
  std::vector<std::string> faults = Faults(window, hasDefaultButton);
  CheckScrolledParts(window, faults);
  return faults;
}

std::vector<std::string> OpenAndLook(wxTopLevelWindow* window, bool hasDefaultButton, const std::string& what) {
  std::vector<std::string> faults;
  if (auto* dialog = dynamic_cast<wxDialog*>(window)) {
    test::ModalAnswerer letShow([dialog](wxDialog* shown) {
      // Notes a window shows over itself (a one-time tip) are closed at once.
      return static_cast<int>(shown == dialog ? wxID_NONE : wxID_OK);
    });
    dialog->CallAfter([&faults, dialog, hasDefaultButton, what] {
      faults = Look(dialog, hasDefaultButton, what);
      dialog->EndModal(wxID_CANCEL);
    });
    dialog->ShowModal();
    dialog->Destroy();
  } else {
    window->Show();
    faults = Look(window, hasDefaultButton, what);
    window->Destroy();
  }
  test::RunEventsFor(50);
  return faults;
}

class WindowsFitTheScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const wxSize screen = ScreenOfThisRun();
    test::RequestPrivateScreen(screen.x, screen.y, true);
    ASSERT_TRUE(test::StartToolkit()) << test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    LoadGlobalSettings();
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
    GetVelmarodApp().GetWxUi()->SetSoundOutput("fakesink");
    SetUnattendedMode(0);
  }
};

}  // namespace

// Every window at the scale of this process: normal, unless a parent test
// gave another.
TEST_F(WindowsFitTheScreenTest, EveryWindowLiesOnTheScreenWithItsDefaultButtonShowing) {
  const wxSize screen = ScreenOfThisRun();
  const char* scale = std::getenv("GDK_SCALE");
  SCOPED_TRACE("screen " + std::to_string(screen.x) + "x" + std::to_string(screen.y) + " at scale " +
               (scale != nullptr ? scale : "1"));

  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  for (const std::string& fault : Look(main, true, "main window")) ADD_FAILURE() << "main window " << fault;

  struct Case {
    const char* name;
    bool hasDefaultButton;
    std::function<wxTopLevelWindow*(wxWindow* owner)> make;
  };
  const std::string longNote = FirstRunNoteText(true);
  const Case cases[] = {
      {"Options", true, [](wxWindow* o) { return new CDlgOptions(o); }},
      {"Big Clicks", true, [](wxWindow* o) { return new CDlgOptionsBigClicks(o); }},
      {"Small Pops", true, [](wxWindow* o) { return new CDlgOptionsSmallPops(o); }},
      {"Stereo Modifiers", true, [](wxWindow* o) { return new CDlgOptionsStereoModifiers(o); }},
      {"Filter Frequencies", true, [](wxWindow* o) { return new CDlgOptionsFilterFrequencies(o); }},
      {"Tape Hiss", true, [](wxWindow* o) { return new DlgOptionsDeNoise(o); }},
      {"Normalize Frequency", true, [](wxWindow* o) { return new CDlgOptionsNormalizeFrequency(o); }},
      {"Normalize Volume", true, [](wxWindow* o) { return new CDlgOptionsNormalizeVolume(o); }},
      {"Advanced Options", true, [](wxWindow* o) { return new CDlgAdvancedOptions(o); }},
      {"Advanced Options, text-only launcher", false, [](wxWindow* o) { return new CDlgVdAdvancedOptions(o); }},
      {"Presets", true, [](wxWindow* o) { return new CDlgPresets(o); }},
      {"New Preset", true, [](wxWindow* o) { return new CDlgPresetsNew(o); }},
      {"Preview", true, [](wxWindow* o) { return new CDlgPreview(o, "a.wav\r\nb.wav"); }},
      {"Please wait", false,
       [](wxWindow* o) {
         auto* wait = new CDlgPreviewInfo(o);
         wait->SetLine("Preparing preview, step 1/3");
         return wait;
       }},
      {"Previewing", false, [](wxWindow* o) { return new CDlgPreviewing(o); }},
      {"About", true, [](wxWindow* o) { return new CAboutDlg(o); }},
      {"Progress", false, [](wxWindow* o) { return new CDlgProgress(o); }},
      {"Shutdown countdown", true, [](wxWindow*) { return new CDlgCountToZero(30); }},
      {"greeting note", true,
       [longNote](wxWindow*) { return new CDlgOneTime(nullptr, longNote, "A Small Note From Us", 390, 350); }},
      {"Tape Hiss tip", true,
       [](wxWindow* o) { return new CDlgOneTime(o, TapeHissTipText(), TapeHissTipTitle(), 370, 220); }},
      {"message box", true,
       [](wxWindow* o) {
         return new CDlgMyMessageBox(o, FilterFrequenciesInactiveWarning(), "Warning", 4, -1);
       }},
      {"final report", true,
       [](wxWindow* o) { return new CDlgFinalReport(o, "All files processed.\n", "Final Report"); }},
      {"modeless notice", false,
       [](wxWindow* o) { return new CDlgMsgModeless(o, "Please wait", "Preparing preview, step 1/3"); }},
  };
  for (const Case& c : cases) {
    for (const std::string& fault : OpenAndLook(c.make(main), c.hasDefaultButton, c.name)) {
      ADD_FAILURE() << c.name << " " << fault;
    }
  }

  // The system's box, with its longest text.
  std::vector<std::string> boxFaults;
  test::ModalAnswerer letShow([&boxFaults](wxDialog* box) {
    box->CallAfter([box, &boxFaults] {
      boxFaults = Look(box, true, "system box");
      box->EndModal(wxID_OK);
    });
    return static_cast<int>(wxID_NONE);
  });
  RunSystemMessageBox(main, StereoModifiersInactiveWarning(), "Warning", 0x10);
  for (const std::string& fault : boxFaults) ADD_FAILURE() << "system box " << fault;

  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  test::RunEventsFor(50);
}

namespace {

// This binary again, with the scale set before its toolkit starts and the
// screen given: the test above passes there.
void RunAtDoubleScaleOn(const char* screen) {
  int status = 0;
  std::string output;
  ASSERT_TRUE(test::RunTestsAgain(std::filesystem::read_symlink("/proc/self/exe"),
                                  "WindowsFitTheScreenTest.EveryWindowLiesOnTheScreenWithItsDefaultButtonShowing",
                                  {{"GDK_SCALE", "2"}, {"VELMAROD_TEST_SCREEN", screen}}, std::chrono::seconds(100),
                                  status, output))
      << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace

// The same at double scale on 1280 x 900.
TEST(WindowsFitTheScreenAtDoubleScale, EveryWindowLiesOnTheScreenWithItsDefaultButtonShowing) {
  RunAtDoubleScaleOn("1280x900");
}

// And on a small screen at double scale, 1024 x 768 (512 x 384 of the
// toolkit's pixels), where the progress window and the first start's note
// cannot show whole: they are shrunk to the screen and scroll.
TEST(WindowsFitTheScreenAtDoubleScale, EveryWindowLiesOnASmallScreenWithItsDefaultButtonShowing) {
  RunAtDoubleScaleOn("1024x768");
}
