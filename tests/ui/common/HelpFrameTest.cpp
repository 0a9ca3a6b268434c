/*
 * Tests the help window and several dialog helpers against a live toolkit on an X display. The
 * toolkit is started once for the whole process, and each test gets fresh settings, help state and
 * session log, plus an 800 x 600 main frame that the help window is installed over. HtmlHelp opens
 * a topic in a HelpFrame that is reused after closing, and the rectangles it stores for the help
 * and main windows are checked against the first display's work area. A wxModalDialogHook answers
 * every modal dialog at once, so message boxes and file or folder pickers never wait for a user,
 * and it records the messages they would have shown.
 */
#include "ui/common/HelpFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/filedlg.h>

#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "ui/common/DialogHelpers.h"
#include "ui/XvfbDisplay.h"

using namespace velmarod;

namespace velmarod {
// Lets gtest print a ScreenRect in failure messages as (left,top,right,bottom); it is declared in
// the velmarod namespace so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
  return out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
}  // namespace velmarod

namespace {

bool StartToolkitOnce() {
  // The state is set to failed before the attempt, so a start that fails is reported by every
  // later suite instead of being tried again; argc and argv are static so that they stay valid for
  // as long as the toolkit runs.
  static int state = 0;  // 0 not tried, 1 running, 2 failed
  if (state == 0) {
    state = 2;
    if (test::EnsureXDisplay()) {
      InitializeCoreServices();
      wxApp::SetInstance(new wxApp());
      static int argc = 1;
      static char name[] = "help-frame-test";
      static char* argv[] = {name, nullptr};
      if (wxEntryStart(argc, argv) && wxTheApp->CallOnInit()) state = 1;
    }
  }
  return state == 1;
}

// Lets the toolkit handle what is pending for a while (window mapping, sizes).
void Settle(int ms = 200) {
  // Activating a local loop lets Pending and Dispatch run without the application's main loop.
  // Each pass dispatches every native event, then the toolkit's queued events, then sleeps 5 ms,
  // until the time is up.
  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (loop.Pending()) loop.Dispatch();
    wxTheApp->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Answers every modal dialog at once and remembers what it was shown.
class AnswerModals : public wxModalDialogHook {
 public:
  // The hook is registered for as long as the object lives. Enter counts each dialog, stores the
  // text of message boxes, passes the dialog to the optional callback, and returns the answer,
  // which ShowModal then returns without waiting.
  explicit AnswerModals(std::function<void(wxDialog*)> look = nullptr, int answer = wxID_OK)
      : look_(std::move(look)), answer_(answer) {
    Register();
  }
  ~AnswerModals() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    ++count;
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) messages.push_back(std::string(box->GetMessage().utf8_str()));
    if (look_) look_(dialog);
    return answer_;
  }
  void Exit(wxDialog*) override {}
  int count = 0;
  std::vector<std::string> messages;

 private:
  std::function<void(wxDialog*)> look_;
  int answer_;
};

class HelpFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StartToolkitOnce()) << test::XDisplayError(); }

  // The main frame is shown and settled before the help window is installed, so the window has its
  // place on the screen when the help window's placement reads it.
  void SetUp() override {
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    ResetHelpState();
    SetHelpFolder("");
    ClearSessionLog();
    main_ = new wxFrame(nullptr, wxID_ANY, "Velmarod", wxPoint(100, 100), wxSize(800, 600));
    main_->Show();
    Settle();
    InstallWxHelpWindow(main_);
  }
  void TearDown() override {
    // The help window is uninstalled before its main frame is destroyed, and the short settle lets
    // the pending destruction finish before the next test.
    InstallWxHelpWindow(nullptr);
    main_->Destroy();
    Settle(50);
  }

  static ScreenRect WorkArea() { return ToScreenRect(wxDisplay(0u).GetClientArea()); }

  wxFrame* main_ = nullptr;
};

TEST_F(HelpFrameTest, TopicOpensBesideTheMainWindowAndIsRemembered) {
  // A topic of the form ::/html/us/<page> opens <page> from the help folder, as the CurrentPage
  // check shows.
  UiWindow shown = HtmlHelp("::/html/us/options.htm");
  ASSERT_NE(shown, nullptr);
  Settle();
  HelpFrame* frame = InstallWxHelpWindow(main_).Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(shown, static_cast<wxWindow*>(frame));
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->CurrentPage(), GetHelpFolder() + "options.htm");
  EXPECT_EQ(std::string(frame->HtmlView()->GetOpenedPageTitle().utf8_str()), "Options");

  const ScreenRect stored = ReadStoredHelpRect();
  const ScreenRect work = WorkArea();
  // The exact figures hold only on a 1280 x 1024 work area: the help window is 1246 - 660 = 586
  // wide, and the main window's left would be 660 - 20 - 800 = -160, which is held at the work
  // area's left, 0, giving 0..800.
  if (work == ScreenRect{0, 0, 1280, 1024}) {
    // The test server's own screen: worked out by hand.
    EXPECT_EQ(stored, (ScreenRect{660, 212, 1246, 812}));
    EXPECT_EQ(ReadStoredMainWindowRect(), (ScreenRect{0, 212, 800, 812}));
  }
  EXPECT_EQ(stored.Width(), kHelpDefaultWidth);
  EXPECT_GE(stored.left, work.left);
  EXPECT_LE(stored.right, work.right);
  EXPECT_EQ(ToScreenRect(frame->GetRect()), stored);
  // The main window keeps its size and goes left of the help window, as far as the screen allows.
  const ScreenRect mainRect = ReadStoredMainWindowRect();
  EXPECT_EQ(ToScreenRect(main_->GetRect()), mainRect);
  EXPECT_EQ(mainRect.Width(), 800);
  EXPECT_EQ(mainRect.Height(), 600);
  // The main window goes 20 pixels left of the help window, with its width of 800 taken off, but
  // never further left than the work area.
  EXPECT_EQ(mainRect.left, std::max(work.left, stored.left - 20 - 800));
  // The text of the page is shown, not its mark-up.
  const std::string text(frame->HtmlView()->ToText().utf8_str());
  EXPECT_NE(text.find("The Options window chooses"), std::string::npos) << text;
  EXPECT_EQ(text.find("<p>"), std::string::npos) << text;
}

TEST_F(HelpFrameTest, ClosingOnlyHidesTheWindowAndTheNextTopicReusesIt) {
  ASSERT_NE(HtmlHelp("::/html/us/presets.htm"), nullptr);
  HelpFrame* frame = InstallWxHelpWindow(main_).Frame();
  ASSERT_NE(frame, nullptr);
  // Close hides the frame rather than destroying it, so the same pointer is still valid and is
  // shown again by the next HtmlHelp call.
  Settle();  // mapped on the screen, as it is by the time a user closes it
  frame->Close();
  Settle();
  EXPECT_FALSE(frame->IsShown());
  // An empty topic reopens the last one shown, here presets.htm, in the same frame.
  ASSERT_NE(HtmlHelp(""), nullptr);  // the last topic again
  EXPECT_EQ(InstallWxHelpWindow(main_).Frame(), frame);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->CurrentPage(), GetHelpFolder() + "presets.htm");
}

TEST_F(HelpFrameTest, MissingPageTellsTheUserAndOpensNothing) {
  // With the default answer of OK, exactly one message box is expected, and no window is returned.
  AnswerModals answer;
  EXPECT_EQ(HtmlHelp("::/html/us/nosuchpage.htm"), nullptr);
  EXPECT_EQ(answer.count, 1);
  ASSERT_EQ(answer.messages.size(), 1u);
  EXPECT_EQ(answer.messages[0], "Failed to launch help.");
}

TEST_F(HelpFrameTest, WithoutMainWindowNothingOpens) {
  InstallWxHelpWindow(nullptr);
  // Without a main window HtmlHelp returns null and writes the quoted line to the session log
  // instead of showing a message.
  EXPECT_EQ(HtmlHelp("::/html/us/options.htm"), nullptr);
  EXPECT_NE(GetSessionLog().find("pParent == NULL in ::HtmlHelp(csTopic). No help screen displayed."),
            std::string::npos);
}

TEST_F(HelpFrameTest, CenterWindowInWorkAreaPlacesAndReports) {
  auto* window = new wxFrame(nullptr, wxID_ANY, "centred", wxPoint(0, 0), wxSize(400, 300));
  ScreenRect placed;
  CenterWindowInWorkArea(window, placed, "test");
  Settle();
  const ScreenRect work = WorkArea();
  EXPECT_EQ(placed.Width(), 400);
  EXPECT_EQ(placed.Height(), 300);
  // The centre is taken with integer division and half of the window's own size is taken off it;
  // on a 1280-wide area starting at 0 that gives 640 - 200 = 440.
  EXPECT_EQ(placed.left, (work.left + work.right) / 2 - 200);
  EXPECT_EQ(placed.top, (work.top + work.bottom) / 2 - 150);
  EXPECT_EQ(ToScreenRect(window->GetRect()), placed);
  EXPECT_TRUE(window->IsShown());
  window->Destroy();
}

TEST_F(HelpFrameTest, ComboSelectedTextIsEmptyWithoutSelection) {
  auto* dialog = new wxDialog(main_, wxID_ANY, "page");
  const wxString items[] = {"WAV", "MP3", "EXT"};
  auto* combo = new wxComboBox(dialog, 1100, wxEmptyString, wxDefaultPosition, wxDefaultSize, 3, items,
                               wxCB_READONLY);
  auto* choice = new wxChoice(dialog, 1101, wxDefaultPosition, wxDefaultSize, 3, items);
  // No selection yet gives an empty string; the helper reads both the read-only combo box and the
  // choice, and an id that names no control also gives an empty string.
  EXPECT_EQ(GetComboSelectedText(dialog, 1100), "");
  combo->SetSelection(1);
  choice->SetSelection(2);
  EXPECT_EQ(GetComboSelectedText(dialog, 1100), "MP3");
  EXPECT_EQ(GetComboSelectedText(dialog, 1101), "EXT");
  EXPECT_EQ(GetComboSelectedText(dialog, 9999), "");
  dialog->Destroy();
}

TEST_F(HelpFrameTest, CrashLogNoticeShowsTheFolderAsPlainText) {
  std::string shownFolder;
  std::string caption;
  AnswerModals answer([&](wxDialog* dialog) {
    caption = std::string(dialog->GetTitle().utf8_str());
    // The & in the folder name checks that the label is shown as plain text: if it were read as a
    // mnemonic marker, GetLabelText would return /home/ab/logs/.
    if (auto* folder = wxDynamicCast(dialog->FindWindow(1175), wxStaticText)) {
      shownFolder = std::string(folder->GetLabelText().utf8_str());
    }
  });
  InstallWxDialogHelpers();
  ShowCrashLogDialog(MakeCrashLogDialogTexts("/home/a&b/logs/"));
  SetCrashLogDialog(nullptr);
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(caption, "Log data recovered");
  EXPECT_EQ(shownFolder, "/home/a&b/logs/");
}

TEST_F(HelpFrameTest, CancelledPickersWriteNothingAndKeepTheCurrentFolder) {
  const std::string before = std::string(wxGetCwd().utf8_str());
  // Both pickers are answered with cancel: the file browse then returns 0 and leaves the text
  // control's value alone, the folder browse returns an empty string, and the working folder is
  // unchanged.
  AnswerModals cancel(nullptr, wxID_CANCEL);
  auto* dialog = new wxDialog(main_, wxID_ANY, "main");
  auto* list = new wxTextCtrl(dialog, 1003, "kept.wav");
  EXPECT_EQ(BrowseFileIntoDlgItem(dialog, 1003, "Choose one or more audio files", "Wave files|*.wav|",
                                  wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST),
            0);
  EXPECT_EQ(std::string(list->GetValue().utf8_str()), "kept.wav");
  EXPECT_EQ(BrowseForFolder("Select log folder"), "");
  EXPECT_EQ(cancel.count, 2);
  EXPECT_EQ(std::string(wxGetCwd().utf8_str()), before);
  dialog->Destroy();
}

}  // namespace
