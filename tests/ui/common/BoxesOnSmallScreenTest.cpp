// Every kind of box of the program, each with the longest text it shows, on a
// 1024 x 768 screen with a window manager: the box lies wholly on the screen
// and every control of it lies inside it, whether it has no parent or is
// centred over a window near the screen's corner.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "ui/WxTestSupport.h"
#include "batch/Preview.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "platform/SettingsStore.h"
#include "services/SessionCheck.h"
#include "support/TestEnvironment.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/advanced/InputPageRules.h"
#include "ui/advanced/OutputPageRules.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/common/MessageBox.h"
#include "ui/options/OptionsRules.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// The screen size is requested for the suite, checked against the real display in SetUp, used as
// the bounds every box must fit, and used to place the parent window near the corner.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// One box as the program opens it: `open` shows it modally with the parent
// given (or none).
struct BoxCase {
  // Used in the trace message and, with spaces and commas turned to dashes, in the name of the
  // saved picture.
  std::string name;
  // Must open the box and return only after the box has closed, since CheckEveryBox reads the
  // results as soon as this call returns.
  std::function<void(wxWindow* parent)> open;
};

// Builds a fresh list on each call; the three helpers copy their arguments into closures, so every
// case can be opened again without parent or caller state.
std::vector<BoxCase> EveryBox() {
  // The caption and flag values go to SystemMessageBox unchanged.
  auto system = [](std::string text, std::string caption, int type) {
    return [=](wxWindow* parent) { SystemMessageBox(parent, text, caption, type); };
  };
  auto own = [](std::string text, std::string caption, int type, int width) {
    return [=](wxWindow* parent) { MyMessageBoxEx(parent, text, caption, type, width); };
  };
  // The box lives in the closure's scope, so it is destroyed once Run returns.
  auto oneTime = [](std::string text, std::string title, int width, int height) {
    return [=](wxWindow* parent) {
      CDlgOneTime box(parent, text, title, width, height);
      box.Run();
    };
  };
  // Three translated paragraphs joined by blank lines, reused for two cases that show the same
  // long text with different buttons.
  const std::string emptyList =
      Translate("Please click the Browse button and choose the files you want to process.") + "\n\n" +
      Translate("If you prefer, you can also drag and drop your audio files to the program main screen.") + "\n\n" +
      Translate("Note: all source audio files must be in the same folder.");
  // Sixty long lines, numbered 0 to 59, so the final report holds far more text than fits on a
  // 768-pixel-high screen.
  std::string report;
  for (int i = 0; i < 60; ++i) {
    report += "Error processing file very long name of a recording number " + std::to_string(i) +
              ".wav: the file could not be decoded because its format is not supported\n";
  }
  return {
      {"Stereo Modifiers not active", system(StereoModifiersInactiveWarning(), Translate("Warning"), 0x10)},
      {"Filter Frequencies not active", system(FilterFrequenciesInactiveWarning(), Translate("Warning"), 0x10)},
      {"upper limit in kHz, option on", system(KhzUpperLimitWarningText(19, true), Translate("Warning"), 0x30)},
      {"upper limit in kHz, option off", system(KhzUpperLimitWarningText(19, false), Translate("Warning"), 0x30)},
      {"two empty suffixes", system(AdvancedCheckText(3), Translate("Please Read"), 0x10)},
      {"refused text-only page", system(RefusedPageOkText(3, 7), Translate("Please Read"), 0x10)},
      {"refused extension", system(RefusedExtensionMessage(), Translate("Please Read"), 0x10)},
      {"reset backup question",
       system(Translate("Do you want to create a backup preset with your current settings for Minimize Big Clicks, "
                        "Minimize Small Pops, Stereo Modifiers, Filter Frequencies, Minimize Tape Hiss and "
                        "normalizers?"),
              Translate("Velmarod reset"), 0x134)},
      {"Open without a file manager",
       [](wxWindow* parent) {
         // A nested folder whose names contain spaces gives the box a long path to show.
         const fs::path folder = test::MakeTempDir("folders") / "a destination folder" / "with recordings";
         const char* path = std::getenv("PATH");
         const std::string oldPath = path != nullptr ? path : "";
         // PATH points at an empty temporary folder while the call runs, so no program to open the
         // folder can be found there; the old value is put back afterwards.
         setenv("PATH", test::MakeTempDir("no-opener").c_str(), 1);
         OpenFolderInExplorer(parent, folder.string());
         setenv("PATH", oldPath.c_str(), 1);
       }},
      {"abnormal end of the last session",
       [](wxWindow*) {
         // Writes these settings before CheckPreviousSession so that it opens its box, then
         // releases the session lock so later cases start clean.
         WriteProfileInt(kSettingsSection, "Log To Registry", 0);
         WriteProfileInt(kSettingsSection, "Active Instance", 1);
         CheckPreviousSession();
         ReleaseSessionLock();
       }},
      {"empty file list", own(emptyList, "Empty file list", 0, 400)},
      {"preview cannot be played",
       own(PreviewCannotPlayText("no element \"autoaudiosink\" could be made because the sound server refused "
                                 "the connection with a long explanation"),
           kProgramTitle, 0, -1)},
      {"retry, ignore, abort", own(emptyList, "Please Read", 2, -1)},
      {"greeting note, graphical", oneTime(FirstRunNoteText(true), "A Small Note From Us", 390, 350)},
      {"greeting note, text-only", oneTime(FirstRunNoteText(false), "A Small Note From Us", 390, 350)},
      {"tape hiss tip", oneTime(TapeHissTipText(), TapeHissTipTitle(), 370, 220)},
      {"small pops tip", oneTime(SmallPopsTipText(), SmallPopsTipTitle(), 360, 190)},
      {"file types tip", oneTime(FileTypesTipText(), "Supported File Types", 280, 180)},
      {"auto detect tip", oneTime(AutoDetectTipText(), kAutoDetectTipTitle, 360, 380)},
      {"final report", [report](wxWindow* parent) { ShowFinalReportDialog(parent, report, "Final Report - Errors Found"); }},
  };
}

class BoxesOnSmallScreenTest : public ::testing::Test {
 protected:
  // Runs once before any test of the suite, so both tests share one private 1024 x 768 screen.
  static void SetUpTestSuite() { test::RequestPrivateScreen(kScreenWidth, kScreenHeight, true); }
  void SetUp() override {
    ASSERT_TRUE(test::StartToolkit()) << test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    // Checking the geometry here means a display of another size fails at once instead of giving
    // misleading bound checks.
    const wxRect screen = wxDisplay(0u).GetGeometry();
    ASSERT_EQ(screen, wxRect(0, 0, kScreenWidth, kScreenHeight));
  }
};

// LookAndClose fills this from inside the box's event loop; CheckEveryBox reports it only after
// the box has closed.
struct Seen {
  int boxes = 0;
  std::vector<std::string> faults;
};

// Looks at the box once the window manager has placed it, then closes it.
void LookAndClose(wxDialog* box, Seen& seen, const std::string& picture) {
  // Waits for the box to show, then lets events run for a while longer so the window manager can
  // move it into place.
  test::RunEventsUntil([box] { return box->IsShownOnScreen(); }, 5000);
  test::RunEventsFor(400);
  ++seen.boxes;
  const wxRect screen(0, 0, kScreenWidth, kScreenHeight);
  const wxRect outer = box->GetScreenRect();
  const std::string title = box->GetTitle().utf8_string();
  // Contains needs the whole rectangle inside the screen; a box at x = 900 and 200 wide ends at
  // 1099, past the right edge at 1023, so it is reported.
  if (!screen.Contains(outer)) {
    seen.faults.push_back("\"" + title + "\" lies at " + std::to_string(outer.x) + "," + std::to_string(outer.y) +
                          " size " + std::to_string(outer.width) + "x" + std::to_string(outer.height) +
                          ", beyond the screen");
  }
  // Child rectangles are in client coordinates, so the client area is taken from the origin; only
  // direct, shown children are checked.
  const wxRect client(wxPoint(0, 0), box->GetClientSize());
  for (wxWindow* child : box->GetChildren()) {
    if (!child->IsShown()) continue;
    const wxRect r = child->GetRect();
    if (!client.Contains(r)) {
      std::string what = child->GetLabel().utf8_string().substr(0, 40);
      seen.faults.push_back("\"" + title + "\": control \"" + what + "\" at " + std::to_string(r.x) + "," +
                            std::to_string(r.y) + " size " + std::to_string(r.width) + "x" +
                            std::to_string(r.height) + " is cut by the box's edge (client " +
                            std::to_string(client.width) + "x" + std::to_string(client.height) + ")");
    }
  }
  // A system box is no wider than its text and its row of buttons need: no
  // empty strip beside the text, which stands broken into lines already.
  if (dynamic_cast<wxMessageDialogBase*>(box) != nullptr) {
    // textRight is one past the right edge of the widest text, and the buttons' span runs from the
    // leftmost left edge to one past the rightmost right edge.
    int textRight = 0, buttonsLeft = client.width, buttonsRight = 0;
    for (wxWindow* child : box->GetChildren()) {
      if (!child->IsShown()) continue;
      const wxRect r = child->GetRect();
      if (dynamic_cast<wxStaticText*>(child) != nullptr) textRight = std::max(textRight, r.GetRight() + 1);
      if (dynamic_cast<wxButton*>(child) != nullptr) {
        buttonsLeft = std::min(buttonsLeft, r.x);
        buttonsRight = std::max(buttonsRight, r.GetRight() + 1);
      }
    }
    constexpr int kMargin = 10, kSlack = 8;
    // For example, textRight 300 and buttons from 100 to 280 give max(310, 200) = 310, so a client
    // width of 318 passes and 319 is reported; a box with no static text is skipped.
    const int needed = std::max(textRight + kMargin, buttonsRight - buttonsLeft + 2 * kMargin);
    if (textRight > 0 && client.width > needed + kSlack) {
      seen.faults.push_back("\"" + title + "\" is " + std::to_string(client.width) + " wide where its text and buttons need " +
                            std::to_string(needed));
    }
  }
  test::SaveWindowPicture(box, test::PictureFolder() + picture + ".png");
  // Ending the modal loop lets the open call return to CheckEveryBox.
  box->EndModal(wxID_OK);
}

void CheckEveryBox(wxWindow* parent, const std::string& where) {
  for (const BoxCase& c : EveryBox()) {
    SCOPED_TRACE(c.name + " " + where);
    Seen seen;
    // "upper limit in kHz, option on" becomes "small-screen-upper-limit-in-kHz--option-on".
    std::string picture = "small-screen-" + c.name + (parent != nullptr ? " over a window" : "");
    for (char& ch : picture) {
      if (ch == ' ' || ch == ',') ch = '-';
    }
    // Each callback defers LookAndClose with CallAfter, so the box first gets shown by its own
    // modal loop; seen may be taken by reference because open blocks until the box closes.
    test::ModalAnswerer answer([&seen, picture](wxDialog* box) {
      box->CallAfter([box, &seen, picture] { LookAndClose(box, seen, picture); });
      return static_cast<int>(wxID_NONE);
    });
    c.open(parent);
    // A case that never opens a box fails here, in addition to any fault collected for a box that
    // did open.
    EXPECT_GE(seen.boxes, 1) << "no box opened";
    for (const std::string& fault : seen.faults) ADD_FAILURE() << fault;
    // Lets the closed box finish going away before the next case opens.
    test::RunEventsFor(50);
  }
}

}  // namespace

TEST_F(BoxesOnSmallScreenTest, EveryBoxWithoutAParentLiesOnTheScreen) { CheckEveryBox(nullptr, "without a parent"); }

// A box is centred over its parent; a parent in the screen's lower right
// corner must not push it off the screen.
TEST_F(BoxesOnSmallScreenTest, EveryBoxOverAWindowInTheCornerLiesOnTheScreen) {
  // The frame spans 684..1004 across and 508..738 down, so a box centred over it would run past
  // the lower right corner unless it is moved back onto the screen.
  auto* parent = new wxFrame(nullptr, wxID_ANY, "Velmarod", wxPoint(kScreenWidth - 340, kScreenHeight - 260),
                             wxSize(320, 230));
  parent->Show();
  test::RunEventsUntil([parent] { return parent->IsShownOnScreen(); }, 5000);
  test::RunEventsFor(300);
  CheckEveryBox(parent, "over a window in the corner");
  // Destroy only schedules deletion, so events run briefly afterwards.
  parent->Destroy();
  test::RunEventsFor(50);
}
