// The help window on a desktop with a window manager, driven with real
// pointer and key input as a user drives it: opened from a dialog's Help
// button it lies beside the dialog and can be scrolled to the end of its
// page while the dialog stays open; its keys act on it alone (Escape hides
// it and leaves the program and the dialog open, Backspace and Alt+Left go
// back a page) and its title follows the page shown.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include "support/CapturedStandardError.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "ui/WxTestSupport.h"
#include "core/HelpWindow.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/Controls.h"
#include "ui/common/HelpFrame.h"
#include "ui/options/DlgOptions.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/OptionsRules.h"

using namespace velmarod;

namespace {

pid_t gWindowManager = 0;

using velmarod::test::CapturedStandardError;
using velmarod::test::RunEventsFor;
using velmarod::test::RunEventsUntil;

class HelpWindowDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!velmarod::test::EnsureXDisplay()) return;
    // The window manager decides which window has the keyboard, as on a desktop.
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
    int status = 0;
    ASSERT_FALSE(gWindowManager > 0 && waitpid(gWindowManager, &status, WNOHANG) == gWindowManager)
        << "openbox is not installed";
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, std::string("OTM - ") + kSmallPopsTipKey, 0);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    LoadGlobalSettings();
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    ResetHelpState();
  }

  static HelpFrame* Help(wxWindow* main) { return InstallWxHelpWindow(main).Frame(); }

  // Waits until the window is on the screen and the window manager is done with it.
  static bool OnScreen(wxWindow* window) {
    const bool shown = RunEventsUntil([window] { return window->IsShownOnScreen(); }, 15000);
    RunEventsFor(600);
    return shown;
  }

  // A click of the left button at a point of the screen, as the user's mouse gives it.
  static void ClickAt(const wxPoint& screen) {
    wxUIActionSimulator input;
    input.MouseMove(screen);
    RunEventsFor(150);
    input.MouseClick();
    RunEventsFor(300);
  }

  static void Key(int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator input;
    input.Char(key, modifiers);
    RunEventsFor(150);
  }

  // A click in the help text's right margin, where no link lies: the reader
  // puts the keyboard into the help window.
  static void ClickIntoTheText(HelpFrame* help) {
    wxHtmlWindow* view = help->HtmlView();
    const wxSize client = view->GetClientSize();
    ClickAt(view->ClientToScreen(wxPoint(client.x - 4, client.y / 2)));
  }

  static bool ShowsTheEndOfThePage(wxHtmlWindow* view) {
    int x = 0, y = 0, unitX = 1, unitY = 1;
    view->GetViewStart(&x, &y);
    view->GetScrollPixelsPerUnit(&unitX, &unitY);
    return y * unitY + view->GetClientSize().y >= view->GetVirtualSize().y - unitY;
  }

  // Pages down with the keyboard until the end of the page shows.
  static bool ScrollToTheEnd(wxHtmlWindow* view) {
    for (int i = 0; i < 30 && !ShowsTheEndOfThePage(view); ++i) Key(WXK_PAGEDOWN);
    return RunEventsUntil([view] { return ShowsTheEndOfThePage(view); }, 2000);
  }

  static std::string Title(wxTopLevelWindow* window) { return window->GetTitle().utf8_string(); }

  // The main window on the screen and its Help pressed: the help window, once
  // the window manager has framed and placed it. When none comes, the failure
  // is told, the main window is ended and the answer is nullptr.
  static HelpFrame* OpenPlacedHelp(CVelmarodDlg* main) {
    if (!OnScreen(main)) ADD_FAILURE() << "the main window did not show";
    main->OnHelp();
    HelpFrame* help = Help(main);
    if (help == nullptr || !OnScreen(help) || !RunEventsUntil([help] { return !help->IsBeingPlaced(); }, 15000)) {
      ADD_FAILURE() << "no help window";
      main->EndDialog(kMainResultCancel);
      return nullptr;
    }
    return help;
  }
};

bool Overlap(const wxRect& a, const wxRect& b) { return a.Intersects(b); }

// The window manager held still while this lives, as a busy desktop's: what
// the program shows meanwhile is framed and placed once it goes.
class HeldWindowManager {
 public:
  HeldWindowManager() : held_(gWindowManager > 0 && kill(gWindowManager, SIGSTOP) == 0) {}
  ~HeldWindowManager() {
    if (held_) kill(gWindowManager, SIGCONT);
  }
  HeldWindowManager(const HeldWindowManager&) = delete;
  HeldWindowManager& operator=(const HeldWindowManager&) = delete;
  bool Held() const { return held_; }

 private:
  const bool held_;
};

}  // namespace

// Each dialog whose Help opens a topic longer than the help window: the
// topic lies beside the dialog, the reader clicks into it and pages to its
// end while the dialog stays open, and Escape there hides the help alone.
TEST_F(HelpWindowDesktopTest, TheHelpOfADialogIsReadBesideItToTheEnd) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  ASSERT_TRUE(OnScreen(main));

  struct Case {
    const char* name;
    const char* page;
    std::function<wxDialog*(wxWindow*)> make;
    std::function<void(wxDialog*)> prepare;  // what the user does before Help
  };
  const Case cases[] = {
      {"Options", "options.htm", [](wxWindow* o) { return new CDlgOptions(o); }, nullptr},
      {"Tape Hiss", "minimizehiss.htm", [](wxWindow* o) { return new DlgOptionsDeNoise(o); }, nullptr},
      {"Small Pops", "smallpops.htm", [](wxWindow* o) { return new CDlgOptionsSmallPops(o); }, nullptr},
      {"Filter Frequencies", "filterfrequencies.htm",
       [](wxWindow* o) { return new CDlgOptionsFilterFrequencies(o); }, nullptr},
      {"Advanced Options", "advancedopt.htm", [](wxWindow* o) { return new CDlgAdvancedOptions(o); },
       [](wxDialog* d) {
         auto* advanced = dynamic_cast<CDlgAdvancedOptions*>(d);
         advanced->Tree()->SelectItem(advanced->TreeItem(0));  // General
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxDialog* dialog = c.make(main);
    bool openAfterEscape = false;
    dialog->CallAfter([&] {
      if (!OnScreen(dialog)) ADD_FAILURE() << "the dialog did not show";
      if (c.prepare) c.prepare(dialog);
      RunEventsFor(100);
      wxWindow* button = dialog->FindWindow(wxID_HELP);
      wxCommandEvent press(wxEVT_BUTTON, wxID_HELP);
      press.SetEventObject(button);
      button->GetEventHandler()->ProcessEvent(press);
      HelpFrame* help = Help(main);
      if (help == nullptr || !OnScreen(help)) {
        ADD_FAILURE() << "no help window";
        dialog->EndModal(wxID_CANCEL);
        return;
      }
      EXPECT_EQ(help->CurrentPage(), GetHelpFolder() + c.page);
      // The screen has room: the topic does not lie under the dialog.
      EXPECT_FALSE(Overlap(help->GetScreenRect(), dialog->GetScreenRect()))
          << "help at " << help->GetScreenRect().x << "," << help->GetScreenRect().y << " size "
          << help->GetSize().x << "x" << help->GetSize().y << ", dialog at " << dialog->GetScreenRect().x << ","
          << dialog->GetScreenRect().y << " size " << dialog->GetSize().x << "x" << dialog->GetSize().y;
      wxHtmlWindow* view = help->HtmlView();
      view->Scroll(0, 0);
      RunEventsFor(100);
      EXPECT_FALSE(ShowsTheEndOfThePage(view)) << "the page fits the window: nothing to scroll";
      ClickIntoTheText(help);
      EXPECT_TRUE(ScrollToTheEnd(view)) << "the help window did not scroll while the dialog was open";
      Key(WXK_ESCAPE);
      EXPECT_TRUE(RunEventsUntil([help] { return !help->IsShown(); }, 3000)) << "Escape did not hide the help";
      openAfterEscape = dialog->IsModal();
      velmarod::test::SaveWindowPicture(dialog, velmarod::test::PictureFolder() + "help-beside-" +
                                                    std::to_string(&c - cases) + ".png");
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    dialog->ShowModal();
    dialog->Destroy();
    RunEventsFor(100);
    EXPECT_TRUE(openAfterEscape) << "Escape in the help window closed the dialog";
  }
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  RunEventsFor(100);
}

// Keys typed in the help window beside the main window act on the help
// window: Escape hides it and the program goes on; Backspace and Alt+Left go
// back a page; the title follows the page. A Help press whose topic is shown
// brings the window back where the reader left it.
TEST_F(HelpWindowDesktopTest, KeysInTheHelpWindowActOnItAlone) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  bool runningAfterEscape = false;
  main->CallAfter([&] {
    if (!OnScreen(main)) ADD_FAILURE() << "the main window did not show";
    main->SetFileList("typed.wav");
    HtmlHelp("::/html/us/options.htm");
    HelpFrame* help = Help(main);
    if (help == nullptr || !OnScreen(help)) {
      ADD_FAILURE() << "no help window";
      main->EndDialog(kMainResultCancel);
      return;
    }
    EXPECT_EQ(Title(help), "Options");

    // A link, then back with each key.
    for (const int modifiers : {wxMOD_NONE, wxMOD_ALT}) {
      const int key = modifiers == wxMOD_NONE ? WXK_BACK : WXK_LEFT;
      SCOPED_TRACE(modifiers == wxMOD_NONE ? "Backspace" : "Alt+Left");
      // As the page's link to it does.
      help->HtmlView()->LoadPage(wxFileSystem::FileNameToURL(wxFileName(GetHelpFolder() + "minimizehiss.htm")));
      RunEventsUntil([help] { return Title(help) == "Minimize Tape Hiss"; }, 5000);
      EXPECT_EQ(Title(help), "Minimize Tape Hiss");
      EXPECT_EQ(help->CurrentPage(), GetHelpFolder() + "minimizehiss.htm");
      ClickIntoTheText(help);
      Key(key, modifiers);
      EXPECT_TRUE(RunEventsUntil([help] { return help->CurrentPage() == GetHelpFolder() + "options.htm"; }, 3000));
      EXPECT_EQ(Title(help), "Options");
    }

    // The topic shown already: the reader's place in it is kept.
    ScrollToTheEnd(help->HtmlView());
    int before = 0, after = 0, x = 0;
    help->HtmlView()->GetViewStart(&x, &before);
    HtmlHelp("::/html/us/options.htm");
    RunEventsFor(200);
    help->HtmlView()->GetViewStart(&x, &after);
    EXPECT_GT(before, 0);
    EXPECT_EQ(after, before);

    ClickIntoTheText(help);
    Key(WXK_ESCAPE);
    EXPECT_TRUE(RunEventsUntil([help] { return !help->IsShown(); }, 3000)) << "Escape did not hide the help";
    RunEventsFor(300);
    runningAfterEscape = !main->IsEnding() && main->IsShown();
    EXPECT_EQ(main->GetFileList(), "typed.wav");
    main->EndDialog(kMainResultCancel);
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  RunEventsFor(100);
  EXPECT_TRUE(runningAfterEscape) << "Escape in the help window ended the program";
}

// The help window closed with its close box and opened again, five times,
// with the window manager framing it anew each time: it comes back at the
// size and place it had, and the place it remembers for the next start stays
// the same; so it does after it was closed while the manager was still
// placing it.
TEST_F(HelpWindowDesktopTest, TheHelpWindowClosedAndOpenedAgainKeepsItsSizeAndPlace) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  std::vector<wxRect> seen;
  std::vector<ScreenRect> stored;
  bool closedWhilePlaced = false;
  main->CallAfter([&] {
    if (!OnScreen(main)) ADD_FAILURE() << "the main window did not show";
    for (int opening = 0; opening < 6; ++opening) {
      main->OnHelp();
      HelpFrame* help = Help(main);
      if (help == nullptr || !OnScreen(help) ||
          !RunEventsUntil([help] { return !help->IsBeingPlaced(); }, 15000)) {
        ADD_FAILURE() << "no help window at opening " << opening;
        break;
      }
      seen.push_back(help->GetScreenRect());
      stored.push_back(ReadStoredHelpRect());
      help->Close();
      RunEventsUntil([help] { return !help->IsShown(); }, 3000);
      RunEventsFor(300);
    }
    // Opened once more with the window manager held still, and closed the
    // moment the manager, let go, has begun to frame and place it: the window
    // is not yet where it will be. Tried again should the placing be over
    // before the close.
    HelpFrame* help = Help(main);
    for (int attempt = 0; help != nullptr && attempt < 3 && !closedWhilePlaced; ++attempt) {
      {
        HeldWindowManager held;
        if (!held.Held()) break;
        main->OnHelp();
      }
      closedWhilePlaced =
          RunEventsUntil([help] { return !help->IsBeingPlaced() || help->GetRect() != help->PlacedRect(); }, 15000) &&
          help->IsBeingPlaced();
      help->Close();
      RunEventsUntil([help] { return !help->IsShown(); }, 3000);
      RunEventsFor(300);
    }
    // Opened again, it comes back where it was.
    main->OnHelp();
    if (help != nullptr && OnScreen(help) && RunEventsUntil([help] { return !help->IsBeingPlaced(); }, 15000)) {
      seen.push_back(help->GetScreenRect());
      stored.push_back(ReadStoredHelpRect());
    }
    main->EndDialog(kMainResultCancel);
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  RunEventsFor(100);
  EXPECT_TRUE(closedWhilePlaced) << "the window was never away from its place while it was placed";
  ASSERT_EQ(seen.size(), 7u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], seen[0]) << "opening " << i << ": " << seen[i].x << "," << seen[i].y << " " << seen[i].width
                                << "x" << seen[i].height << "; first: " << seen[0].x << "," << seen[0].y << " "
                                << seen[0].width << "x" << seen[0].height;
    EXPECT_EQ(stored[i], stored[0]) << "opening " << i;
  }
}

// A rectangle given to the help window while it is hidden is where it comes
// back when it is shown again, once the window manager has framed and placed
// it; not the rectangle it had when it was hidden.
TEST_F(HelpWindowDesktopTest, ARectangleGivenToTheHiddenHelpWindowIsWhereItComesBack) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  wxRect closedAt, given, back;
  main->CallAfter([&] {
    HelpFrame* help = OpenPlacedHelp(main);
    if (help == nullptr) return;
    closedAt = help->GetScreenRect();
    help->Close();
    RunEventsUntil([help] { return !help->IsShown(); }, 3000);
    RunEventsFor(300);
    // Another place and size, well inside the screen.
    given = wxRect(closedAt.x - 120, closedAt.y + 40, closedAt.width - 60, closedAt.height - 80);
    help->SetSize(given);
    help->Show();
    if (OnScreen(help) && RunEventsUntil([help] { return !help->IsBeingPlaced(); }, 15000)) {
      back = help->GetRect();
    }
    main->EndDialog(kMainResultCancel);
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  RunEventsFor(100);
  ASSERT_FALSE(closedAt.IsEmpty()) << "no help window";
  EXPECT_EQ(back, given) << "back at " << back.x << "," << back.y << " " << back.width << "x" << back.height
                         << "; given " << given.x << "," << given.y << " " << given.width << "x" << given.height
                         << "; closed at " << closedAt.x << "," << closedAt.y;
}

// The help window made as small as a window can be, as the toolkit has it
// for a moment while the window manager frames a window just shown, or as
// the user may drag it: the page, longer than the window, has its scroll
// bars, and they are not laid out in less room than they need (the toolkit
// would complain of it). Given a size again, smaller than it had, the page
// fills the window.
TEST_F(HelpWindowDesktopTest, TheHelpMadeTinyLaysOutItsPageOnlyInTheRoomItGets) {
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  std::string complaints;
  wxSize tiny, client, view;
  main->CallAfter([&] {
    HelpFrame* help = OpenPlacedHelp(main);
    if (help == nullptr) return;
    const wxRect placed = help->GetRect();
    const wxRect smaller(placed.x, placed.y, placed.width - 100, placed.height - 100);
    {
      CapturedStandardError err;
      help->SetClientSize(wxSize(2, 1));
      RunEventsUntil([help] { return help->GetClientSize().y < 20; }, 5000);
      RunEventsFor(500);
      tiny = help->GetClientSize();
      help->SetSize(smaller);
      RunEventsUntil([help, smaller] { return help->GetRect() == smaller; }, 5000);
      RunEventsFor(500);
      complaints = err.Text();
    }
    client = help->GetClientSize();
    view = help->HtmlView()->GetSize();
    main->EndDialog(kMainResultCancel);
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  RunEventsFor(100);
  EXPECT_LT(tiny.y, 20) << "the window was not made small";
  EXPECT_EQ(complaints.find("-CRITICAL"), std::string::npos) << complaints;
  EXPECT_GT(client.x, 100);
  EXPECT_GT(client.y, 100);
  EXPECT_EQ(view, client) << "the page does not fill the window given a size again";
}
