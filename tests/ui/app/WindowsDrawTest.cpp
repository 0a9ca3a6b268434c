// Every window of the program draws its content as soon as it appears, on a
// desktop with a window manager: each is opened over the main window, left
// where the desktop puts it, and its client area is read back from the
// screen once it is mapped. A window that shows one flat colour (a black or
// empty rectangle) fails.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <wx/frame.h>
#include <wx/msgdlg.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/app/App.h"
#include "ui/app/DlgCountToZero.h"
#include "ui/app/MainWindow.h"
#include "ui/app/ProgressWindow.h"
#include "ui/app/WxUi.h"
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

pid_t gWindowManager = 0;

class WindowsDrawTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!velmarod::test::EnsureXDisplay()) return;
    // A window manager places, decorates and maps the windows, as on a
    // desktop; where one already runs, this one leaves at once.
    gWindowManager = velmarod::test::StartWindowManager();
  }
  static void TearDownTestSuite() {
    if (gWindowManager > 0) {
      kill(gWindowManager, SIGTERM);
      waitpid(gWindowManager, nullptr, 0);
      gWindowManager = 0;
    }
  }
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    // The Small Pops tip is a window of the table itself.
    WriteProfileInt(kSettingsSection, std::string("OTM - ") + kSmallPopsTipKey, 0);
    LoadGlobalSettings();
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
    GetVelmarodApp().GetWxUi()->SetSoundOutput("fakesink");
    SetUnattendedMode(0);
  }
};

// How many pixels of the image differ from its most common colour.
int PixelsOffTheMainColour(const wxImage& image) {
  std::map<unsigned long, int> counts;
  const unsigned char* data = image.GetData();
  const int n = image.GetWidth() * image.GetHeight();
  for (int i = 0; i < n; ++i) {
    ++counts[(static_cast<unsigned long>(data[3 * i]) << 16) | (data[3 * i + 1] << 8) | data[3 * i + 2]];
  }
  int most = 0;
  for (const auto& [colour, count] : counts) most = std::max(most, count);
  return n - most;
}

struct Seen {
  bool shown = false;
  int offColour = -1;
  wxSize client;
};

// Waits until the window is on the screen and its events are handled, then
// reads its client area from the screen.
Seen Look(wxTopLevelWindow* window, const std::string& name) {
  Seen seen;
  seen.shown = velmarod::test::RunEventsUntil([window] { return window->IsShownOnScreen(); }, 15000);
  // What the window manager does after mapping (placing, decorating) and the
  // first paint: a generous wait, as the machine may be busy.
  velmarod::test::RunEventsFor(600);
  seen.client = window->GetClientSize();
  const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
  wxImage picture;
  if (velmarod::test::GrabScreen(wxRect(origin, seen.client), picture)) {
    seen.offColour = PixelsOffTheMainColour(picture);
    picture.SaveFile(wxString::FromUTF8(velmarod::test::PictureFolder() + "drawn-" + name + ".png"),
                     wxBITMAP_TYPE_PNG);
  }
  return seen;
}

// Shows a dialog modally over the owner, looks at it and closes it; other
// windows are shown, looked at and destroyed.
Seen OpenAndLook(wxTopLevelWindow* window, const std::string& name) {
  Seen seen;
  if (auto* dialog = dynamic_cast<wxDialog*>(window)) {
    velmarod::test::ModalAnswerer letShow([](wxDialog*) { return static_cast<int>(wxID_NONE); });
    dialog->CallAfter([&seen, dialog, name] {
      seen = Look(dialog, name);
      dialog->EndModal(wxID_CANCEL);
    });
    dialog->ShowModal();
    dialog->Destroy();
  } else {
    window->Show();
    seen = Look(window, name);
    window->Destroy();
  }
  velmarod::test::RunEventsFor(50);
  return seen;
}

}  // namespace

TEST_F(WindowsDrawTest, EveryWindowShowsItsContentWhenItFirstAppears) {
  // The main window, as the program shows it; the others open over it.
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  velmarod::test::RunEventsUntil([main] { return main->IsShownOnScreen(); }, 15000);
  const Seen mainSeen = Look(main, "main");
  EXPECT_TRUE(mainSeen.shown);
  EXPECT_GT(mainSeen.offColour, 200) << "main window";

  const std::string text = "Please enter a valid number in the dB field";
  struct Case {
    const char* name;
    std::function<wxTopLevelWindow*(wxWindow* owner)> make;
  };
  const Case cases[] = {
      {"options", [](wxWindow* o) { return new CDlgOptions(o); }},
      {"big-clicks", [](wxWindow* o) { return new CDlgOptionsBigClicks(o); }},
      {"small-pops", [](wxWindow* o) { return new CDlgOptionsSmallPops(o); }},
      {"stereo", [](wxWindow* o) { return new CDlgOptionsStereoModifiers(o); }},
      {"filters", [](wxWindow* o) { return new CDlgOptionsFilterFrequencies(o); }},
      {"hiss", [](wxWindow* o) { return new DlgOptionsDeNoise(o); }},
      {"normalize-frequency", [](wxWindow* o) { return new CDlgOptionsNormalizeFrequency(o); }},
      {"normalize-volume", [](wxWindow* o) { return new CDlgOptionsNormalizeVolume(o); }},
      {"advanced", [](wxWindow* o) { return new CDlgAdvancedOptions(o); }},
      {"advanced-text-only", [](wxWindow* o) { return new CDlgVdAdvancedOptions(o); }},
      {"presets", [](wxWindow* o) { return new CDlgPresets(o); }},
      {"new-preset", [](wxWindow* o) { return new CDlgPresetsNew(o); }},
      {"preview", [](wxWindow* o) { return new CDlgPreview(o, "a.wav\r\nb.wav"); }},
      {"preview-wait", [](wxWindow* o) {
         auto* wait = new CDlgPreviewInfo(o);
         wait->SetLine("Preparing preview, step 1/3");
         return wait;
       }},
      {"previewing", [](wxWindow* o) { return new CDlgPreviewing(o); }},
      {"about", [](wxWindow* o) { return new CAboutDlg(o); }},
      {"progress", [](wxWindow* o) { return new CDlgProgress(o); }},
      {"shutdown-count", [](wxWindow*) { return new CDlgCountToZero(30); }},
      {"box",
       [](wxWindow* o) {
         return new CDlgMyMessageBox(o, "No audio files were found in the current folder", "", 0, -1);
       }},
      {"box-two-buttons", [text](wxWindow* o) { return new CDlgMyMessageBox(o, text, "Warning", 4, -1); }},
      {"one-time-tip", [](wxWindow* o) {
         return new CDlgOneTime(o, "By default, Velmarod displays only the input file types.", "Supported File Types",
                                280, 180);
       }},
      {"one-time-note", [](wxWindow*) {
         return new CDlgOneTime(nullptr, "If you want to clean the WAV files from your vinyl recordings.",
                                "A Small Note From Us", 390, 350);
       }},
      {"final-report", [](wxWindow* o) { return new CDlgFinalReport(o, "All files processed.\n", "Final Report"); }},
      {"notice", [](wxWindow* o) { return new CDlgMsgModeless(o, "Please wait", "Preparing preview, step 1/3"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = OpenAndLook(c.make(main), c.name);
    EXPECT_TRUE(seen.shown);
    EXPECT_GT(seen.client.x, 0);
    EXPECT_GT(seen.offColour, 20) << "the client area shows one flat colour";
  }

  // The system's boxes, each type with its icon, over the main window.
  for (const int type : {0x00, 0x10, 0x30, 0x24, 0x41}) {
    SCOPED_TRACE(::testing::Message() << "system box 0x" << std::hex << type);
    Seen seen;
    velmarod::test::ModalAnswerer letShow([](wxDialog*) { return static_cast<int>(wxID_NONE); });
    wxTheApp->CallAfter([&seen, type] {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* box = dynamic_cast<wxDialog*>(w);
        if (box == nullptr || !box->IsModal()) continue;
        seen = Look(box, "system-box-" + std::to_string(type));
        box->EndModal(wxID_CANCEL);
        return;
      }
    });
    RunSystemMessageBox(main, text, "Not a number", type);
    EXPECT_TRUE(seen.shown);
    EXPECT_GT(seen.offColour, 20) << "the client area shows one flat colour";
  }

  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  velmarod::test::RunEventsFor(50);
}

// The place the window had is where it comes back, also on a start that
// greets the user before the window shows.
TEST_F(WindowsDrawTest, TheStoredPlaceIsKeptOnAStartThatGreetsTheUser) {
  for (const bool greeting : {false, true}) {
    SCOPED_TRACE(greeting ? "with the greeting" : "without the greeting");
    WriteProfileInt(kSettingsSection, "Main Window Pos Left", 140);
    WriteProfileInt(kSettingsSection, "Main Window Pos Top", 160);
    WriteProfileInt(kSettingsSection, "Main Window Pos Right", 140 + 520);
    WriteProfileInt(kSettingsSection, "Main Window Pos Bottom", 160 + 330);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", greeting ? 1 : 0);
    velmarod::test::ModalAnswerer answer([](wxDialog* shown) {
      return static_cast<int>(dynamic_cast<wxMessageDialogBase*>(shown) != nullptr ? wxID_NO : wxID_OK);
    });
    auto* main = new CVelmarodDlg();
    GetVelmarodApp().GetWxUi()->SetMainDialog(main);
    wxPoint shownAt;
    main->CallAfter([main, &shownAt] {
      velmarod::test::RunEventsUntil([main] { return main->IsShownOnScreen(); }, 15000);
      // The window manager maps, places and decorates it.
      velmarod::test::RunEventsFor(1500);
      shownAt = main->GetPosition();
      main->EndDialog(kMainResultCancel);
    });
    main->DoModal();
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    velmarod::test::RunEventsFor(50);
    EXPECT_EQ(shownAt, wxPoint(140, 160));
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Left", -1), 140);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), 160);
  }
}
