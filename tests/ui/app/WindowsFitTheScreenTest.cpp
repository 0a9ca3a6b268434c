// Every window of the program fits the screen it opens on: on a 1024 x 768
// screen at normal scale, and on a 1280 x 900 screen at double scale
// (GDK_SCALE=2, as on high-density screens, where the screen holds 640 x 450
// of the toolkit's pixels). Each window, opened over the main window with a
// window manager placing it, lies wholly on the screen, and its default
// button shows inside it, not cut by its edge nor scrolled away.
//
// The scale is read once, when the toolkit starts: the double-scale case runs
// this binary again, with the scale and the screen set in its environment.
#include <dlfcn.h>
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
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>

#include "ui/DesktopProgram.h"
#include "ui/WxTestSupport.h"
#include "core/HelpWindow.h"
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
#include "ui/common/HelpFrame.h"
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

// Whether this process's screen has a window manager: yes, unless a parent
// test said otherwise.
bool WindowManagerOfThisRun() {
  const char* given = std::getenv("VELMAROD_TEST_WINDOW_MANAGER");
  return given == nullptr || std::string(given) != "0";
}

class WindowsFitTheScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const wxSize screen = ScreenOfThisRun();
    test::RequestPrivateScreen(screen.x, screen.y, WindowManagerOfThisRun());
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

// At a scale above 1 a window's width may come out a pixel short of the one
// given, where its frame's edges do not divide by the scale.
constexpr int kWidthSlack = 1;

// The main window on the screen with its help beside it, as at a first
// start with the help following every window.
class BesideTheHelpTest : public WindowsFitTheScreenTest {
 protected:
  void SetUp() override {
    WindowsFitTheScreenTest::SetUp();
    if (HasFatalFailure()) return;
    WriteProfileInt(kSettingsSection, "Show Auto Help", 1);
    gSettings.showAutoHelp = 1;
    ResetHelpState();
    main_ = new CVelmarodDlg();
    GetVelmarodApp().GetWxUi()->SetMainDialog(main_);
    main_->Show();
    ASSERT_TRUE(test::RunEventsUntil([this] { return main_->IsShownOnScreen(); }, 15000));
    ShowMainHelp();
    help_ = InstallWxHelpWindow(main_).Frame();
    ASSERT_NE(help_, nullptr);
    ASSERT_TRUE(Settled()) << "the help was not placed";
  }
  void TearDown() override {
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    if (main_ != nullptr) main_->Destroy();
    test::RunEventsFor(50);
  }

  // The main window's topic, as the main window shows it when a dialog over
  // it has closed.
  static void ShowMainHelp() { HtmlHelp("::/html/us/mainscreen.htm"); }

  // The help on the screen, placed and still.
  bool Settled() {
    if (!test::RunEventsUntil([this] { return help_->IsShownOnScreen() && !help_->IsBeingPlaced(); }, 15000)) {
      return false;
    }
    test::RunEventsFor(300);
    return true;
  }

  // The width of the help on the screen, and the one remembered for the
  // next start.
  int HelpWidth() const { return help_->GetSize().x; }
  static int StoredHelpWidth() { return ReadStoredHelpRect().Width(); }

  CVelmarodDlg* main_ = nullptr;
  HelpFrame* help_ = nullptr;
};

// The controls of the window, all the way down, that show.
void ShownControlsOf(wxWindow* window, std::vector<wxWindow*>& controls) {
  for (wxWindow* child : window->GetChildren()) {
    if (!child->IsShown()) continue;
    if (dynamic_cast<wxControl*>(child) != nullptr) controls.push_back(child);
    ShownControlsOf(child, controls);
  }
}

std::string NameOf(wxWindow* control) {
  const std::string label = wxControl::RemoveMnemonics(control->GetLabel()).utf8_string();
  return std::string(wxString(control->GetClassInfo()->GetClassName()).utf8_string()) +
         (label.empty() ? "" : " \"" + label + "\"");
}

// What of the page cannot be seen with the page at its start: a page that
// scrolls sideways, a control (a label, a field, a button) that lies beyond
// the page's sides or the screen's, a caption cut short.
std::vector<std::string> HiddenPartsOf(CDlgAdvancedOptionsChild* page) {
  std::vector<std::string> hidden;
  const wxSize shows = page->GetClientSize();
  if (page->GetVirtualSize().x > shows.x) {
    hidden.push_back("scrolls sideways: " + std::to_string(page->GetVirtualSize().x) + " pixels wide in " +
                     std::to_string(shows.x));
  }
  page->Scroll(0, 0);
  const wxRect visible(page->ClientToScreen(wxPoint(0, 0)), shows);
  const wxRect screen = wxDisplay(0u).GetGeometry();
  std::vector<wxWindow*> controls;
  ShownControlsOf(page, controls);
  for (wxWindow* control : controls) {
    const wxRect at = control->GetScreenRect();
    if (at.GetLeft() < visible.GetLeft() || at.GetRight() > visible.GetRight()) {
      hidden.push_back(NameOf(control) + " at " + Describe(at) + " lies beyond the page's sides " +
                       Describe(visible));
    } else if (at.GetLeft() < screen.GetLeft() || at.GetRight() > screen.GetRight()) {
      hidden.push_back(NameOf(control) + " at " + Describe(at) + " lies beyond the screen");
    }
    const bool captioned = dynamic_cast<wxStaticText*>(control) != nullptr ||
                           dynamic_cast<wxCheckBox*>(control) != nullptr || dynamic_cast<wxButton*>(control) != nullptr;
    if (captioned && !control->GetLabel().empty() && control->GetBestSize().x > at.width) {
      hidden.push_back(NameOf(control) + " is " + std::to_string(at.width) + " pixels wide for a caption of " +
                       std::to_string(control->GetBestSize().x));
    }
  }
  return hidden;
}

void SaveScreenPicture(const std::string& what) {
  wxImage picture;
  if (!test::GrabScreen(wxDisplay(0u).GetGeometry(), picture)) return;
  const char* scale = std::getenv("GDK_SCALE");
  const std::string name = what + "-scale" + (scale != nullptr ? scale : "1") +
                           (WindowManagerOfThisRun() ? "" : "-bare") + ".png";
  picture.SaveFile(wxString::FromUTF8(test::PictureFolder() + name), wxBITMAP_TYPE_PNG);
}

}  // namespace

// Each page of the Advanced Options, walked to through the tree with the
// help following it: the page shows its labels and its fields together,
// without scrolling sideways, whatever room the help takes beside it; and
// once the dialog is closed, the help comes back at its own width.
TEST_F(BesideTheHelpTest, EveryAdvancedOptionsPageShowsItsLabelsAndFieldsWithTheHelpOpen) {
  const wxSize screen = ScreenOfThisRun();
  const char* scale = std::getenv("GDK_SCALE");
  SCOPED_TRACE("screen " + std::to_string(screen.x) + "x" + std::to_string(screen.y) + " at scale " +
               (scale != nullptr ? scale : "1"));
  const int ownWidth = HelpWidth();
  const int storedWidth = StoredHelpWidth();
  test::ModalAnswerer closeNotes([](wxDialog* shown) {
    return static_cast<int>(dynamic_cast<CDlgAdvancedOptions*>(shown) != nullptr ? wxID_NONE : wxID_OK);
  });
  CDlgAdvancedOptions dialog(main_);
  dialog.CallAfter([this, &dialog] {
    test::RunEventsUntil([&dialog] { return dialog.IsShownOnScreen(); }, 15000);
    EXPECT_TRUE(Settled()) << "the help did not follow the dialog";
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 0}) {
      const std::string page = AdvancedPageTreeText(i);
      dialog.Tree()->SetFocus();
      dialog.Tree()->SelectItem(dialog.TreeItem(i));
      test::RunEventsFor(200);
      EXPECT_TRUE(Settled()) << page << ": the help did not follow the page";
      for (const std::string& fault : HiddenPartsOf(dialog.Page(i))) ADD_FAILURE() << page << ": " << fault;
      if (!wxDisplay(0u).GetGeometry().Contains(dialog.GetScreenRect())) {
        ADD_FAILURE() << page << ": the dialog at " << Describe(dialog.GetScreenRect()) << " is off the screen";
      }
      if (i == 7) SaveScreenPicture("advanced-suffixes-beside-help");
    }
    dialog.EndModal(wxID_OK);
  });
  dialog.ShowModal();
  ShowMainHelp();
  ASSERT_TRUE(Settled());
  EXPECT_NEAR(HelpWidth(), ownWidth, kWidthSlack) << "the help did not come back at its own width";
  EXPECT_NEAR(StoredHelpWidth(), storedWidth, kWidthSlack) << "the room the help gave up is remembered as its size";
}

// The help makes room for one dialog after another (the Advanced Options,
// Presets, Preview opened over Presets) and comes back at its own width
// after each; the width remembered for the next start stays its own, and the
// next start opens it at that width.
TEST_F(BesideTheHelpTest, TheHelpKeepsItsWidthAfterAdvancedOptionsPresetsAndPreview) {
  // The screen's width of the window, and the one remembered (a pixel less
  // where a scale above 1 counts a frame edge short).
  const int ownWidth = HelpWidth();
  const int storedWidth = StoredHelpWidth();
  ASSERT_NEAR(storedWidth, ownWidth, kWidthSlack);
  // The dialog shown, its help asked for, `inside` done, and the dialog closed.
  std::function<void(wxDialog*, const char*, std::function<void()>)> openWithItsHelp =
      [this](wxDialog* dialog, const char* topic, std::function<void()> inside) {
        dialog->CallAfter([this, dialog, topic, inside] {
          test::RunEventsUntil([dialog] { return dialog->IsShownOnScreen(); }, 15000);
          HtmlHelp(topic);
          EXPECT_TRUE(Settled()) << topic;
          if (inside) inside();
          dialog->EndModal(wxID_CANCEL);
        });
        dialog->ShowModal();
        dialog->Destroy();
        test::RunEventsFor(50);
      };
  test::ModalAnswerer closeNotes([](wxDialog* shown) {
    const bool ours = dynamic_cast<CDlgAdvancedOptions*>(shown) != nullptr ||
                      dynamic_cast<CDlgPresets*>(shown) != nullptr || dynamic_cast<CDlgPreview*>(shown) != nullptr;
    return static_cast<int>(ours ? wxID_NONE : wxID_OK);
  });
  struct Step {
    const char* what;
    std::function<void()> open;
  };
  const Step steps[] = {
      {"Advanced Options",
       [&] { openWithItsHelp(new CDlgAdvancedOptions(main_), "::/html/us/advancedopt.htm", nullptr); }},
      {"Presets", [&] { openWithItsHelp(new CDlgPresets(main_), "::/html/us/presets.htm", nullptr); }},
      {"Preview over Presets",
       [&] {
         auto* presets = new CDlgPresets(main_);
         openWithItsHelp(presets, "::/html/us/presets.htm", [&openWithItsHelp, presets] {
           SaveScreenPicture("preview-over-presets-beside-help");
           openWithItsHelp(new CDlgPreview(presets, "a.wav\r\nb.wav"), "::/html/us/preview.htm", nullptr);
         });
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.open();
    ShowMainHelp();
    ASSERT_TRUE(Settled());
    EXPECT_NEAR(HelpWidth(), ownWidth, kWidthSlack);
    EXPECT_NEAR(StoredHelpWidth(), storedWidth, kWidthSlack);
  }
  // The next start.
  help_->Hide();
  ResetHelpState();
  ShowMainHelp();
  ASSERT_TRUE(Settled());
  EXPECT_NEAR(HelpWidth(), ownWidth, kWidthSlack);
}

// Browse's file chooser lies on the screen, its Cancel and Open with it,
// also where it would open larger than the screen and no window manager
// keeps it there.
TEST_F(WindowsFitTheScreenTest, TheFileChooserLiesOnTheScreen) {
  const wxSize screen = ScreenOfThisRun();
  SCOPED_TRACE("screen " + std::to_string(screen.x) + "x" + std::to_string(screen.y) +
               (WindowManagerOfThisRun() ? " with" : " without") + " a window manager");
  test::desktop::XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  ASSERT_TRUE(test::RunEventsUntil([main] { return main->IsShownOnScreen(); }, 15000));
  std::string fault = "the chooser did not show";
  // The toolkit's file dialog tells of its showing twice: it is looked at once.
  bool looking = false;
  test::ModalAnswerer answer([&](wxDialog* shown) {
    if (dynamic_cast<wxFileDialog*>(shown) == nullptr) return static_cast<int>(wxID_OK);  // the tip before it
    if (looking) return static_cast<int>(wxID_NONE);
    looking = true;
    shown->CallAfter([&, shown] {
      // The chooser's own window on the X server.
      using WindowFn = void* (*)(void*);
      using XidFn = unsigned long (*)(void*);
      static const auto windowOf = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
      static const auto xid = reinterpret_cast<XidFn>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
      unsigned long window = 0;
      int left = 0, top = 0, right = 0, bottom = 0;
      // Shown, then sized and placed by the toolkit (and the manager): it
      // is looked at until it lies on the screen, or for a while.
      test::RunEventsUntil(
          [&] {
            void* gdkWindow = windowOf != nullptr ? windowOf(shown->GetHandle()) : nullptr;
            window = gdkWindow != nullptr && xid != nullptr ? xid(gdkWindow) : 0;
            if (window == 0 || !x.FrameRect(window, left, top, right, bottom)) return false;
            return left >= 0 && top >= 0 && right <= screen.x && bottom <= screen.y;
          },
          5000);
      test::RunEventsFor(500);
      if (window == 0 || !x.FrameRect(window, left, top, right, bottom)) {
        fault = "the chooser was not found on the screen";
      } else if (left < 0 || top < 0 || right > screen.x || bottom > screen.y) {
        fault = "the chooser lies at " + std::to_string(left) + "," + std::to_string(top) + " to " +
                std::to_string(right) + "," + std::to_string(bottom) + ", beyond the screen";
      } else {
        fault.clear();
      }
      SaveScreenPicture("chooser");
      // Cancel, as the chooser's own button gives it.
      using ResponseFn = void (*)(void*, int);
      static const auto respond = reinterpret_cast<ResponseFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
      if (respond != nullptr) respond(shown->GetHandle(), -6 /* GTK_RESPONSE_CANCEL */);
    });
    return static_cast<int>(wxID_NONE);
  });
  main->OnBrowse();
  EXPECT_EQ(fault, "");
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  test::RunEventsFor(50);
}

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

// This binary again, running one test of it, with the scale set before its
// toolkit starts, the screen given and with or without a window manager:
// the test passes there.
void RunAgain(const char* test, const char* scale, const char* screen, bool windowManager = true) {
  int status = 0;
  std::string output;
  ASSERT_TRUE(test::RunTestsAgain(std::filesystem::read_symlink("/proc/self/exe"), test,
                                  {{"GDK_SCALE", scale},
                                   {"VELMAROD_TEST_SCREEN", screen},
                                   {"VELMAROD_TEST_WINDOW_MANAGER", windowManager ? "1" : "0"}},
                                  std::chrono::seconds(100), status, output))
      << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

void RunAtDoubleScaleOn(const char* screen) {
  RunAgain("WindowsFitTheScreenTest.EveryWindowLiesOnTheScreenWithItsDefaultButtonShowing", "2", screen);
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

// The Advanced Options beside the help on a 1920 x 1080 screen at double
// scale (960 x 540 of the toolkit's pixels).
TEST(BesideTheHelpAtDoubleScale, EveryAdvancedOptionsPageShowsItsLabelsAndFieldsWithTheHelpOpen) {
  RunAgain("BesideTheHelpTest.EveryAdvancedOptionsPageShowsItsLabelsAndFieldsWithTheHelpOpen", "2", "1920x1080");
}

TEST(BesideTheHelpAtDoubleScale, TheHelpKeepsItsWidthAfterAdvancedOptionsPresetsAndPreview) {
  RunAgain("BesideTheHelpTest.TheHelpKeepsItsWidthAfterAdvancedOptionsPresetsAndPreview", "2", "1920x1080");
}

// The file chooser without a window manager, on 1024 x 768 at normal scale
// and on 1920 x 1080 at double scale.
TEST(TheFileChooserWithoutAWindowManager, LiesOnASmallScreen) {
  RunAgain("WindowsFitTheScreenTest.TheFileChooserLiesOnTheScreen", "1", "1024x768", false);
}

TEST(TheFileChooserWithoutAWindowManager, LiesOnTheScreenAtDoubleScale) {
  RunAgain("WindowsFitTheScreenTest.TheFileChooserLiesOnTheScreen", "2", "1920x1080", false);
}
