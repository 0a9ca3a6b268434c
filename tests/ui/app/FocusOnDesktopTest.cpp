// Where the keyboard focus goes when a user clicks and presses Enter, on a
// desktop with a window manager, with the clicks and keys sent through the X
// server as a mouse and a keyboard send them: a click on the main window's
// background leaves the focus where it was, and Enter pressed on any control
// of a settings dialog refuses a number field holding no number with the
// same box as OK.
//
// The scale is read once, when the toolkit starts: the double-scale cases run
// this binary again, with the scale and the screen set in its environment.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/MessageBox.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsSmallPops.h"

using namespace velmarod;

namespace {

constexpr int kStillOpen = -4242;

// "WIDTHxHEIGHT" from the environment of a parent test, else 1024 x 768.
wxSize ScreenOfThisRun() {
  const char* given = std::getenv("VELMAROD_TEST_SCREEN");
  int width = 0, height = 0;
  if (given != nullptr && std::sscanf(given, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
    return {width, height};
  }
  return {1024, 768};
}

class FocusOnDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const wxSize screen = ScreenOfThisRun();
    test::RequestPrivateScreen(screen.x, screen.y, true);
  }
  void SetUp() override {
    ASSERT_TRUE(test::StartToolkit()) << test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.displayGraphics = 1;
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
  }
};

// Gives the window the front and the control the focus, as a click into the
// window would; false when that could not be done.
bool PutFocusOn(wxWindow* control) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(control));
  top->Raise();
  test::RunEventsUntil([top] { return top->IsActive(); }, 5000);
  control->SetFocus();
  return test::RunEventsUntil([control] { return wxWindow::FindFocus() == control; }, 5000);
}

// A click as a hand makes it: the button is held a moment before it is
// released, and the program runs meanwhile.
void ClickAt(const wxPoint& onScreen) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(onScreen);
  test::RunEventsFor(50);
  mouse.MouseDown();
  test::RunEventsFor(150);
  mouse.MouseUp();
}

std::string NameOf(wxWindow* window) {
  if (window == nullptr) return "nothing";
  const wxString label = window->GetLabel();
  return "control " + std::to_string(window->GetId()) + (label.empty() ? "" : " \"" + label.utf8_string() + "\"");
}

}  // namespace

// The blue background beside the list, under the buttons and beside the
// two list buttons is clicked twice each with the focus on Options: the
// focus stays there, and Enter then opens the Options dialog, as it did
// before the clicks; the program goes on.
TEST_F(FocusOnDesktopTest, AClickOnTheMainWindowsBackgroundLeavesTheFocusWhereItWas) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  std::vector<std::string> opened;
  test::ModalAnswerer answers([&opened](wxDialog* dialog) {
    opened.push_back(dialog->GetTitle().utf8_string());
    return static_cast<int>(wxID_CANCEL);
  });
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  std::vector<std::string> focusAfterClicks;
  std::string optionsName;
  bool focused = false, ended = false;
  main->CallAfter([&, main] {
    test::RunEventsUntil([main] { return main->IsActive() && !main->IsBeingPlaced(); }, 10000);
    test::RunEventsFor(300);
    wxWindow* options = main->FindWindow(kIdOptions);
    optionsName = NameOf(options);
    focused = PutFocusOn(options);
    const MainControlRects r = main->ControlRects();
    const wxSize client = main->GetClientSize();
    // Points of the background, in the window's client area.
    const wxPoint points[] = {
        {(r.group.right + r.start.left) / 2, (r.list.top + r.list.bottom) / 2},  // between the list and the buttons
        {(r.start.left + r.start.right) / 2, (r.help.bottom + client.y) / 2},    // under the buttons
        {(r.browse.right + r.all.left) / 2, (r.browse.top + r.browse.bottom) / 2},  // between Browse and All
    };
    for (const wxPoint& point : points) {
      for (int click = 0; click < 2; ++click) {
        ClickAt(main->ClientToScreen(point));
        test::RunEventsFor(250);
        focusAfterClicks.push_back(NameOf(wxWindow::FindFocus()));
      }
    }
    wxUIActionSimulator().Char(WXK_RETURN);
    test::RunEventsUntil([&opened] { return !opened.empty(); }, 5000);
    test::RunEventsFor(200);
    ended = main->IsEnding();
    if (!ended) main->OnQuit();
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  test::RunEventsFor(50);

  ASSERT_TRUE(focused) << "Options could not be given the focus";
  EXPECT_EQ(focusAfterClicks, std::vector<std::string>(6, optionsName));
  EXPECT_EQ(opened, std::vector<std::string>{"Velmarod Options"}) << "Enter pressed what has the focus";
  EXPECT_FALSE(ended) << "the program ended";
}

namespace {

struct RefusalCase {
  const char* name;
  std::function<wxDialog*()> open;
  int field;    // the number field "abc" is typed into
  int clicked;  // the control clicked before Enter
  const char* refusal;
};

}  // namespace

// "abc" typed into a number field, a click on another control of the same
// dialog, then Enter: a "Not a number" box that names the field comes to
// the front and is answered with Enter, the dialog stays open with the focus
// back in the field, and nothing is stored.
TEST_F(FocusOnDesktopTest, EnterOnAnotherControlRefusesANonNumberAsOkDoes) {
  using FF = CDlgOptionsFilterFrequencies;
  using SP = CDlgOptionsSmallPops;
  const RefusalCase cases[] = {
      {"Filter Frequencies: dB of row 1, then the band's second end", [] { return new FF(nullptr); },
       FF::kIdFirstNotchDb, FF::kIdLoPass + 3, "Please enter a valid number in the dB field of row 1"},
      {"Filter Frequencies: Q of row 4, then the band's first end", [] { return new FF(nullptr); },
       FF::kIdFirstNotchQ + 3, FF::kIdLoPass2, "Please enter a valid number in the Q field of row 4"},
      {"Small Pops: Trigger, then Pulley turntable", [] { return new SP(nullptr); }, SP::kIdPeakFactor, SP::kIdPulley,
       "Please enter a valid number in the \"Trigger\" field"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    const GlobalSettings before = gSettings;
    std::vector<std::string> refusals;
    int boxesInFront = 0;
    std::unique_ptr<wxDialog> dialog(c.open());
    test::ModalAnswerer answers([&](wxDialog* shown) -> int {
      if (shown == dialog.get()) return static_cast<int>(wxID_NONE);
      auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
      if (box == nullptr || box->GetCaption() != "Not a number") return static_cast<int>(wxID_OK);  // tips
      refusals.push_back(box->GetMessage().utf8_string());
      // Shown as the user sees it, then answered with Enter as the user does.
      wxTheApp->CallAfter([&, shown] {
        if (test::RunEventsUntil([shown] { return shown->IsShownOnScreen() && shown->IsActive(); }, 5000)) {
          ++boxesInFront;
          test::RunEventsFor(100);
          wxUIActionSimulator().Char(WXK_RETURN);
        }
        if (!test::RunEventsUntil([shown] { return !shown->IsModal(); }, 3000)) shown->EndModal(wxID_OK);
      });
      return static_cast<int>(wxID_NONE);
    });
    bool focused = false, openAfterEnter = false;
    std::string focusAtEnd;
    dialog->CallAfter([&] {
      test::RunEventsFor(100);
      auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(c.field));
      wxWindow* other = dialog->FindWindow(c.clicked);
      focused = PutFocusOn(field);
      if (!focused) {
        dialog->EndModal(kStillOpen);
        return;
      }
      field->SelectAll();
      wxUIActionSimulator keyboard;
      keyboard.Text("abc");
      test::RunEventsUntil([field] { return field->GetValue() == "abc"; }, 3000);
      ClickAt(other->GetScreenRect().GetPosition() + wxPoint(other->GetSize().y / 2, other->GetSize().y / 2));
      test::RunEventsFor(500);
      keyboard.Char(WXK_RETURN);
      test::RunEventsUntil([&] { return !refusals.empty(); }, 5000);
      test::RunEventsFor(500);
      openAfterEnter = dialog->IsModal();
      focusAtEnd = NameOf(wxWindow::FindFocus());
      if (dialog->IsModal()) dialog->EndModal(kStillOpen);
    });
    const int result = dialog->ShowModal();
    dialog.reset();
    test::RunEventsFor(50);

    ASSERT_TRUE(focused) << "the field could not be given the focus";
    EXPECT_EQ(result, kStillOpen);
    EXPECT_TRUE(openAfterEnter);
    ASSERT_FALSE(refusals.empty()) << "nothing said why the dialog stayed open";
    for (const std::string& refusal : refusals) EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(boxesInFront, static_cast<int>(refusals.size())) << "a box did not come to the front";
    EXPECT_EQ(focusAtEnd, "control " + std::to_string(c.field)) << "the focus is not back in the field";
    EXPECT_EQ(gSettings.dePopPeakFactor, before.dePopPeakFactor);
    EXPECT_EQ(gSettings.filterDB1, before.filterDB1);
    EXPECT_EQ(gSettings.filterQ4, before.filterQ4);
  }
}

// The same at double scale, on a 1920 x 1080 screen (960 x 540 of the
// toolkit's pixels).
TEST(FocusOnDesktopAtDoubleScale, ClicksAndEnterActAsAtNormalScale) {
  int status = 0;
  std::string output;
  ASSERT_TRUE(test::RunTestsAgain(std::filesystem::read_symlink("/proc/self/exe"), "FocusOnDesktopTest.*",
                                  {{"GDK_SCALE", "2"}, {"VELMAROD_TEST_SCREEN", "1920x1080"}},
                                  std::chrono::seconds(100), status, output))
      << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}
