// The main window: its initialisation and closing, the processing-state
// switch, the layout for any size, the minimum-size and edge rules, the
// background and the clean-up of session folders.
#include "ui/app/MainWindow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "core/AppFolders.h"
#include "core/HelpWindow.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/app/App.h"
#include "ui/app/ProgramSession.h"
#include "ui/common/Controls.h"
#include "ui/common/MessageBox.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

fs::path WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

using velmarod::test::PictureFolder;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    SetProcessingFlag(0);
  }

  // A window that is shown but whose own loop does not run: the test drives it.
  CVelmarodDlg* OpenWindow() {
    auto* dialog = new CVelmarodDlg();
    GetVelmarodApp().GetWxUi()->SetMainDialog(dialog);
    dialog->Show();
    velmarod::test::RunEventsFor(100);
    return dialog;
  }
  void CloseWindow(CVelmarodDlg* dialog) {
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    dialog->Destroy();
    velmarod::test::RunEventsFor(20);
  }
  // Runs the window as the program does, with body run inside its loop.
  int RunModal(CVelmarodDlg* dialog, std::function<void()> body) {
    GetVelmarodApp().GetWxUi()->SetMainDialog(dialog);
    dialog->CallAfter(std::move(body));
    const int result = dialog->DoModal();
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    velmarod::test::RunEventsFor(20);
    return result;
  }
  static wxRect Rect(CVelmarodDlg* d, int id) { return d->FindWindow(id)->GetRect(); }
};

}  // namespace

TEST_F(MainWindowTest, StartsWithItsControlsAndSavesWhenItCloses) {
  auto* dialog = new CVelmarodDlg();
  dialog->SetCommandLine({"velmarod", "one.wav", "two.mp3"});
  bool checked = false;
  const int result = RunModal(dialog, [&] {
    checked = true;
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitle(), "Velmarod");
    const std::pair<int, const char*> captions[] = {{kIdStart, "&Start"}, {kIdQuit, "&Quit"},   {kIdOptions, "&Options"},
                                                    {kIdHelp, "&Help"},   {kIdBrowse, "&Browse"}, {kIdAll, "&All"}};
    for (const auto& [id, caption] : captions) {
      ASSERT_NE(dialog->Button(id), nullptr);
      EXPECT_EQ(dialog->Button(id)->GetLabel(), caption);
      EXPECT_TRUE(dialog->Button(id)->IsEnabled());
      EXPECT_TRUE(dialog->Button(id)->IsShown());
    }
    EXPECT_EQ(dialog->GetFileList(), "one.wav\r\ntwo.mp3");
    EXPECT_EQ(GetProcessingFlag(), 0);
    // No stored position yet: the window was centred and marked so.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "First Placement", 0), 1);
    velmarod::test::SaveWindowPicture(dialog, PictureFolder() + "main-window-start.png");
    dialog->OnQuit();
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(result, kMainResultCancel);
  // Closing saved the settings, the window's rectangle and the current folder.
  EXPECT_GE(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), 0);
  EXPECT_GT(GetProfileInt(kSettingsSection, "Main Window Pos Right", -1),
            GetProfileInt(kSettingsSection, "Main Window Pos Left", -1));
  EXPECT_EQ(GetProfileString(kSettingsSection, "Current Dir", ""), fs::current_path().string());
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", 0), 0);
}

// Tab goes round the controls in the order they were made in from the
// window's first key, before it has ever been idle: until then GTK went
// round by place, and on a busy machine Tabs typed as soon as the window was
// there put the keyboard on the file list, between Quit and Options.
TEST_F(MainWindowTest, TheTabOrderHoldsBeforeTheWindowWasEverIdle) {
  using ChainFn = int (*)(void*, void**);
  using FreeFn = void (*)(void*);
  const auto chainOf = reinterpret_cast<ChainFn>(dlsym(RTLD_DEFAULT, "gtk_container_get_focus_chain"));
  const auto freeList = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "g_list_free"));
  ASSERT_NE(chainOf, nullptr);
  ASSERT_NE(freeList, nullptr);
  auto* dialog = new CVelmarodDlg();
  // GList as GLib lays it out.
  struct Link {
    void* data;
    Link* next;
    Link* prev;
  };
  void* chain = nullptr;
  const bool set = chainOf(dialog->m_wxwindow, &chain) != 0;
  std::vector<void*> order;
  for (const Link* link = static_cast<const Link*>(chain); link != nullptr; link = link->next) {
    order.push_back(link->data);
  }
  freeList(chain);
  std::vector<void*> made = {dialog->FileListCtrl()->GetHandle()};
  for (int id : {kIdStart, kIdQuit, kIdOptions, kIdHelp, kIdBrowse, kIdAll}) made.push_back(dialog->Button(id)->GetHandle());
  EXPECT_TRUE(set) << "GTK has no Tab order of the window's own";
  EXPECT_EQ(order, made);
  dialog->Destroy();
  velmarod::test::RunEventsFor(20);
}

// Names given on the command line are read in the folder the command was
// given in, not in the folder remembered from the last session; a start
// without arguments goes back to the remembered folder.
TEST_F(MainWindowTest, CommandLineNamesAreReadInTheFolderTheCommandWasGivenIn) {
  const fs::path startFolder = fs::current_path();
  const fs::path remembered = fs::canonical(velmarod::test::MakeTempDir("remembered"));
  const fs::path given = fs::canonical(velmarod::test::MakeTempDir("given"));
  struct Case {
    std::vector<std::string> args;
    fs::path expected;
  };
  for (const Case& c : {Case{{"velmarod", "one.wav"}, given}, Case{{"velmarod"}, remembered}}) {
    SCOPED_TRACE(c.args.size());
    WriteProfileInt(kSettingsSection, "Remember Dir", 1);
    WriteProfileString(kSettingsSection, "Current Dir", remembered.string());
    fs::current_path(given);
    auto* dialog = new CVelmarodDlg();
    dialog->SetCommandLine(c.args, given.string());
    fs::path during;
    RunModal(dialog, [&] {
      during = fs::current_path();
      dialog->OnQuit();
    });
    EXPECT_EQ(during, c.expected);
  }
  fs::current_path(startFolder);
}

// "Show Auto Help" opens the help beside a window someone looks at; an
// unattended run has no reader, so it opens nothing.
TEST_F(MainWindowTest, AutomaticHelpOpensOnlyWhenSomeoneIsThere) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 1);
    ResetHelpState();
    SetUnattendedStart(unattended);
    auto* dialog = new CVelmarodDlg();
    RunModal(dialog, [&] {
      velmarod::test::RunEventsFor(100);
      dialog->OnQuit();
    });
    SetUnattendedStart(false);
    EXPECT_EQ(RememberHelpTopic(""), unattended ? "" : "::/html/us/whatisthat.htm");
  }
}

TEST_F(MainWindowTest, QuitAfterAResetDeletesTheSettingsAndSavesNothing) {
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  ExportSettingsBackup();
  ASSERT_TRUE(fs::exists(GetSettingsBackupPath()));
  auto* dialog = new CVelmarodDlg();
  int reset = 0;
  RunModal(dialog, [&] {
    dialog->resetRequested = 1;
    dialog->OnQuit();
    reset = dialog->resetRequested;
  });
  EXPECT_EQ(reset, 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", 0), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", -5), -5);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), -1);
  EXPECT_FALSE(fs::exists(GetSettingsBackupPath()));
}

TEST_F(MainWindowTest, ProcessingStateSwitch) {
  CVelmarodDlg* dialog = OpenWindow();
  SetMainButtonsStop(GetMainWindow());
  EXPECT_EQ(GetProcessingFlag(), 1);
  EXPECT_EQ(dialog->Button(kIdStart)->GetLabel(), "&Stop");
  EXPECT_TRUE(dialog->Button(kIdStart)->IsEnabled());
  for (int id : {kIdQuit, kIdOptions, kIdHelp, kIdBrowse, kIdAll}) {
    EXPECT_FALSE(dialog->Button(id)->IsEnabled()) << id;
  }
  // The chunk engine may disable Start/Stop for a moment and restore it.
  EnableStartStopButton(false);
  EXPECT_FALSE(IsStartStopButtonEnabled());
  EnableStartStopButton(true);
  EXPECT_TRUE(IsStartStopButtonEnabled());
  SetMainButtonsStart(GetMainWindow());
  EXPECT_EQ(GetProcessingFlag(), 0);
  EXPECT_EQ(dialog->Button(kIdStart)->GetLabel(), "&Start");
  for (int id : {kIdQuit, kIdOptions, kIdHelp, kIdBrowse, kIdAll}) {
    EXPECT_TRUE(dialog->Button(id)->IsEnabled()) << id;
  }
  // The run's view of the file list goes both ways with CR LF.
  SetMainFileList("a.wav\r\nb.wav");
  EXPECT_EQ(dialog->FileListCtrl()->GetValue(), "a.wav\nb.wav");
  EXPECT_EQ(GetMainFileList(), "a.wav\r\nb.wav");
  CloseWindow(dialog);
}

// Escape or the window's close box end the question without an answer here;
// only "Yes" switches a sighted user's next start to text-only mode.
TEST_F(MainWindowTest, FirstRunQuestionClosedWithoutAnAnswerKeepsTheGraphicalMode) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  for (const int answer : {wxID_CANCEL, wxID_NO, wxID_YES}) {
    SCOPED_TRACE(answer);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
    gSettings.displayGraphics = 1;
    bool asked = false;
    velmarod::test::ModalAnswerer answerer([&](wxDialog* shown) -> int {
      if (dynamic_cast<wxMessageDialogBase*>(shown) != nullptr && !asked) {
        asked = true;
        return answer;
      }
      return wxID_OK;  // the note and anything after it
    });
    CVelmarodDlg* dialog = OpenWindow();
    dialog->OnInitDialog();
    EXPECT_TRUE(asked);
    EXPECT_EQ(gSettings.displayGraphics, answer == wxID_YES ? 0 : 1);
    dialog->screenReaderNotePending = 0;
    CloseWindow(dialog);
  }
  gSettings.displayGraphics = 1;
}

TEST_F(MainWindowTest, FirstRunGreetingForAScreenReaderUser) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  struct Seen {
    std::string caption;
    std::string message;
    long style;
  };
  std::vector<Seen> boxes;
  int notes = 0;
  velmarod::test::ModalAnswerer answer([&](wxDialog* shown) {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(shown)) {
      boxes.push_back({box->GetCaption().utf8_string(), box->GetMessage().utf8_string(),
                       box->GetMessageDialogStyle()});
      return boxes.size() == 1 ? wxID_YES : wxID_OK;
    }
    if (auto* note = dynamic_cast<CDlgOneTime*>(shown)) {
      ++notes;
      note->SetBoxTicked(true);  // "Do not show this screen again"
      return wxID_OK;
    }
    ADD_FAILURE() << "unexpected dialog " << shown->GetTitle().utf8_string();
    return wxID_CANCEL;
  });
  CVelmarodDlg* dialog = OpenWindow();
  dialog->OnInitDialog();

  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(notes, 1);
  // The question: Yes and No, No the default, and no icon at all.
  EXPECT_EQ(boxes[0].caption, "Please answer");
  EXPECT_EQ(boxes[0].message, "Are you visually disabled (text-only screen reader user)?");
  EXPECT_EQ(boxes[0].style & (wxYES_NO | wxOK | wxCANCEL), wxYES_NO);
  EXPECT_NE(boxes[0].style & wxNO_DEFAULT, 0);
  EXPECT_EQ(boxes[0].style & wxICON_MASK, wxICON_NONE);
  // The box was ticked: the notice that says how to get the screen back, also without an icon.
  EXPECT_EQ(boxes[1].caption, "Please Read");
  EXPECT_EQ(boxes[1].message,
            "You chose not to see the opening screen.\n\nNext time you run the program (not this session), you "
            "will be able to reactivate this screen, if you want, by clicking \"Options\", then \"Advanced\" "
            "and then the \"Enable All Screens\" button.");
  EXPECT_EQ(boxes[1].style & (wxYES_NO | wxOK | wxCANCEL), wxOK);
  EXPECT_EQ(boxes[1].style & wxICON_MASK, wxICON_NONE);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "OTM - Show Splash", 1), 0);

  // Text-only mode: no automatic help, stored at once, and the posted Help
  // shows the screen-reader note once.
  EXPECT_EQ(gSettings.displayGraphics, 0);
  EXPECT_EQ(gSettings.showAutoHelp, 0);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Show Auto Help", 1), 0);
  EXPECT_EQ(dialog->screenReaderNotePending, 1);
  EXPECT_TRUE(velmarod::test::RunEventsUntil([dialog] { return dialog->screenReaderNotePending == 0; }, 3000));
  EXPECT_EQ(RememberHelpTopic(""), "::/html/us/note4scnrdrusr.htm");
  CloseWindow(dialog);
}

TEST_F(MainWindowTest, InnerPumpTakesTheEndRequestOnceWhenTheWindowClosesDuringWork) {
  auto* dialog = new CVelmarodDlg();
  bool reached = false;
  RunModal(dialog, [&] {
    // The window is closed while work runs inside one of its handlers.
    dialog->EndDialog(kMainResultCancel);
    ASSERT_TRUE(dialog->IsEnding());
    WxUi* ui = GetVelmarodApp().GetWxUi();
    // The pump that stops at the end request leaves it waiting...
    EXPECT_EQ(ui->PeekPendingMessage(), PendingMessage::Quit);
    PumpMessages();
    EXPECT_EQ(ui->PeekPendingMessage(), PendingMessage::Quit);
    // ...the one that takes everything takes it like any other message, so
    // the tight loops that use it still come back.
    ui->DispatchPendingMessage();
    ASSERT_NE(ui->PeekPendingMessage(), PendingMessage::Quit);
    PumpPendingMessages();
    reached = true;
  });
  EXPECT_TRUE(reached);
}

TEST_F(MainWindowTest, F1OpensHelpEvenWhileARunHasTheHelpButtonDisabled) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  ResetHelpState();
  CVelmarodDlg* dialog = OpenWindow();
  SetMainButtonsStop(GetMainWindow());
  ASSERT_FALSE(dialog->Button(kIdHelp)->IsEnabled());
  wxKeyEvent f1(wxEVT_CHAR_HOOK);
  f1.m_keyCode = WXK_F1;
  f1.SetEventObject(dialog);
  dialog->GetEventHandler()->ProcessEvent(f1);
  EXPECT_EQ(RememberHelpTopic(""), "::/html/us/whatisthat.htm");
  // Escape is Quit, which a run keeps disabled: the window stays.
  wxKeyEvent escape(wxEVT_CHAR_HOOK);
  escape.m_keyCode = WXK_ESCAPE;
  escape.SetEventObject(dialog);
  dialog->GetEventHandler()->ProcessEvent(escape);
  EXPECT_FALSE(dialog->IsEnding());
  SetMainButtonsStart(GetMainWindow());
  CloseWindow(dialog);
}

TEST_F(MainWindowTest, LayoutFollowsTheWindowSize) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  CVelmarodDlg* dialog = OpenWindow();
  dialog->SetSize(100, 100, 600, 420);
  velmarod::test::RunEventsUntil([dialog] { return dialog->GetSize() == wxSize(600, 420); }, 2000);
  dialog->UpdateLayout();
  const wxSize outer = dialog->GetSize();
  ASSERT_EQ(outer, wxSize(600, 420));
  const wxRect start = Rect(dialog, kIdStart);
  EXPECT_EQ(start.GetRight() + 1, 600 - 30);
  int above = start.GetBottom() + 1;
  for (int id : {kIdQuit, kIdOptions, kIdHelp}) {
    const wxRect r = Rect(dialog, id);
    EXPECT_EQ(r.x, start.x) << id;
    EXPECT_EQ(r.y, above + 6) << id;
    above = r.GetBottom() + 1;
  }
  const wxRect browse = Rect(dialog, kIdBrowse), all = Rect(dialog, kIdAll), group = Rect(dialog, kIdGroup);
  const wxRect list = Rect(dialog, kIdFileList);
  EXPECT_EQ(browse.GetBottom() + 1, 420 - 51);
  EXPECT_EQ(all.y, browse.y);
  EXPECT_EQ(group.GetRight() + 1, start.x - 12);
  EXPECT_EQ(group.GetBottom() + 1, browse.y - 10);
  EXPECT_NEAR((browse.x + all.GetRight() + 1) / 2, (group.x + group.GetRight() + 1) / 2, 1);

  // Wider by 100: the column moves 100, the pair about 50.
  dialog->SetSize(100, 100, 700, 420);
  velmarod::test::RunEventsUntil([dialog] { return dialog->GetSize() == wxSize(700, 420); }, 2000);
  dialog->UpdateLayout();
  EXPECT_EQ(Rect(dialog, kIdStart).x, start.x + 100);
  EXPECT_EQ(Rect(dialog, kIdFileList).width, list.width + 100);
  EXPECT_NEAR(Rect(dialog, kIdBrowse).x, browse.x + 50, 1);
  EXPECT_EQ(Rect(dialog, kIdGroup).width, group.width + 100);
  CloseWindow(dialog);
}

TEST_F(MainWindowTest, TooSmallSnapsBackAndIsStored) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  CVelmarodDlg* dialog = OpenWindow();
  dialog->SetSize(150, 120, 500, 400);
  velmarod::test::RunEventsFor(100);
  const wxSize minimum = dialog->MinimumClientSize();
  const wxSize restored = dialog->RestoredOuterSize();
  EXPECT_GE(minimum.x, kMinimumClientWidth);
  EXPECT_GE(minimum.y, kMinimumClientHeight);
  EXPECT_EQ(restored, minimum + wxSize(20, 40));
  dialog->SetClientSize(minimum.x - 1, 300);
  EXPECT_TRUE(velmarod::test::RunEventsUntil([dialog, restored] { return dialog->GetSize() == restored; }, 2000))
      << dialog->GetSize().x << "x" << dialog->GetSize().y;
  const int left = GetProfileInt(kSettingsSection, "Main Window Pos Left", -1);
  const int top = GetProfileInt(kSettingsSection, "Main Window Pos Top", -1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Right", -1) - left, restored.x);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Bottom", -1) - top, restored.y);
  EXPECT_GE(left, 20);
  EXPECT_GE(top, 20);
  // At that size every control is whole: the Browse and All pair under the
  // list inside the window, the button column right of the group.
  dialog->UpdateLayout();
  const wxRect browse = Rect(dialog, kIdBrowse), all = Rect(dialog, kIdAll), group = Rect(dialog, kIdGroup);
  const wxSize client = dialog->GetClientSize();
  EXPECT_GE(browse.x, group.x);
  EXPECT_LE(all.GetRight(), group.GetRight());
  EXPECT_LT(group.GetRight(), Rect(dialog, kIdStart).x);
  EXPECT_LE(Rect(dialog, kIdStart).GetRight(), client.x);
  EXPECT_LE(all.GetBottom(), client.y);
  CloseWindow(dialog);
}

// A window that stands in for a maximised one: the desktop's state is
// given by the test, as there is no window manager here to maximise it.
class MaximisableDlg : public CVelmarodDlg {
 public:
  bool IsMaximized() const override { return maximized; }
  bool maximized = false;
};

// The stored position of a maximised window is the rectangle it returns to,
// not the screen it fills; a normal window stores where it is.
TEST_F(MainWindowTest, AMaximisedWindowStoresTheRectangleItReturnsTo) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  auto* dialog = new MaximisableDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(dialog);
  dialog->Show();
  // The places below are the test's, not the window manager's first ones.
  ASSERT_TRUE(velmarod::test::RunEventsUntil([&] { return !dialog->IsBeingPlaced(); }, 10000));
  auto settle = [dialog](const wxRect& rect) {
    dialog->SetSize(rect);
    EXPECT_TRUE(velmarod::test::RunEventsUntil([&] { return dialog->GetRect() == rect; }, 2000))
        << dialog->GetRect().x << "," << dialog->GetRect().y;
    velmarod::test::RunEventsFor(50);
  };
  auto stored = [] {
    return wxRect(wxPoint(GetProfileInt(kSettingsSection, "Main Window Pos Left", -1),
                          GetProfileInt(kSettingsSection, "Main Window Pos Top", -1)),
                  wxPoint(GetProfileInt(kSettingsSection, "Main Window Pos Right", -1) - 1,
                          GetProfileInt(kSettingsSection, "Main Window Pos Bottom", -1) - 1));
  };
  settle(wxRect(120, 110, 520, 400));
  dialog->maximized = true;
  settle(wxRect(0, 0, 900, 700));
  SaveGlobalSettings();
  EXPECT_EQ(stored(), wxRect(120, 110, 520, 400));

  dialog->maximized = false;
  settle(wxRect(130, 140, 500, 380));
  SaveGlobalSettings();
  EXPECT_EQ(stored(), wxRect(130, 140, 500, 380));
  CloseWindow(dialog);
}

TEST_F(MainWindowTest, EdgeRuleMovesTheWindowOffTheTopLeftEdges) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  CVelmarodDlg* dialog = OpenWindow();
  dialog->SetSize(5, 3, 420, 300);
  velmarod::test::RunEventsFor(100);
  dialog->UpdateLayout();
  velmarod::test::RunEventsFor(100);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), 20);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Left", -1), 20);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Main Window Pos Right", -1), 20 + 420);
  EXPECT_EQ(dialog->GetPosition(), wxPoint(20, 20));
  CloseWindow(dialog);
}

// The help opened at a first start puts the window beside it, and a wide
// window then reaches the left edge of the screen. The window keeps off that
// edge at once, and the place it stores is the one every later start gives
// it again: a window nobody moved does not creep from one start to the next.
TEST_F(MainWindowTest, ThePlaceBesideTheHelpIsTheOneTheNextStartKeeps) {
  ResetHelpState();
  CVelmarodDlg* dialog = OpenWindow();
  const wxRect work = wxDisplay(0u).GetClientArea();
  // Wider than the room left of a help window placed by default.
  dialog->SetSize(wxRect(work.x + 100, work.y + 100, work.width / 2 + 40, 300));
  velmarod::test::RunEventsFor(100);
  dialog->OnHelp();
  velmarod::test::RunEventsFor(200);
  const wxRect placed = dialog->GetRect();
  const ScreenRect stored = ReadStoredMainWindowRect();
  EXPECT_GE(placed.x, work.x + 20);
  EXPECT_GE(placed.y, work.y + 20);
  EXPECT_EQ(stored, (ScreenRect{placed.x, placed.y, placed.GetRight() + 1, placed.GetBottom() + 1}));

  // What every start does: the stored place, then a layout pass.
  LoadGlobalSettings();
  dialog->UpdateLayout();
  velmarod::test::RunEventsFor(100);
  EXPECT_EQ(dialog->GetRect(), placed);
  EXPECT_EQ(ReadStoredMainWindowRect(), stored);
  CloseWindow(dialog);
}

TEST_F(MainWindowTest, PaintsTheBlueGradient) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  CVelmarodDlg* dialog = OpenWindow();
  dialog->SetSize(100, 100, 480, 320);
  dialog->Raise();
  velmarod::test::RunEventsFor(300);
  const std::string path = PictureFolder() + "main-window.png";
  // The screen shows the window once the server has drawn it; wait for that.
  wxImage picture;
  const wxPoint client = dialog->ClientToScreen(wxPoint(0, 0)) - dialog->GetScreenPosition();
  velmarod::test::RunEventsUntil([&] {
    if (!velmarod::test::SaveWindowPicture(dialog, path)) {
      return false;
    }
    picture.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    return picture.IsOk() && picture.GetBlue(client.x + 2, client.y + 3) == 192;
  }, 5000);
  ASSERT_TRUE(picture.IsOk());
  // The picture starts at the window's outer corner.
  const int y = client.y + 3;
  // Left of the group box: strip 0, blue 192.
  EXPECT_EQ(picture.GetRed(client.x + 2, y), 0);
  EXPECT_EQ(picture.GetGreen(client.x + 2, y), 0);
  EXPECT_EQ(picture.GetBlue(client.x + 2, y), 192);
  // The last strip at the right edge: blue 6 (strips are laid over the outer width).
  const int lastX = client.x + GradientStripRect(79, 480, 320).left + 1;
  if (lastX < picture.GetWidth()) {
    EXPECT_EQ(picture.GetBlue(lastX, y), 6);
  }
  // Strip 60 reads 128.
  const int x60 = client.x + GradientStripRect(60, 480, 320).left + 2;
  EXPECT_EQ(picture.GetBlue(x60, client.y + dialog->GetClientSize().y - 3), 128);
  CloseWindow(dialog);
}

TEST_F(MainWindowTest, ClosingDeletesOnlyFreeSessionFolders) {
  const fs::path logRoot = GetAppDataLogFolder();
  fs::create_directories(logRoot);
  const fs::path own = WithoutSlash(GetSessionLogFolder());
  fs::create_directories(own);
  std::ofstream(own / "graph.png") << "picture";
  LockSessionFolder(own.string() + "/");

  // Another running instance: its folder's lock is held.
  const fs::path running = logRoot / "0000beef";
  fs::create_directories(running);
  std::ofstream(running / "graph.png") << "theirs";
  const int otherLock = ::open((running / "instance.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(otherLock, 0);
  ASSERT_EQ(::flock(otherLock, LOCK_EX | LOCK_NB), 0);

  // A folder left behind by a run that ended: its lock file is free.
  const fs::path ended = logRoot / "0000dead";
  fs::create_directories(ended);
  std::ofstream(ended / "instance.lock") << "";
  std::ofstream(ended / "old.png") << "old";

  // An old folder from before session locks, and a link to a folder outside.
  const fs::path old = logRoot / "00001234";
  fs::create_directories(old);
  std::ofstream(old / "x.txt") << "x";
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(old.c_str(), times), 0);
  const fs::path outside = velmarod::test::MakeTempDir("outside");
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, logRoot / "0000link");

  CleanSessionFolders();

  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(running / "graph.png"));
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(fs::symlink_status(logRoot / "0000link")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  ::close(otherLock);

  // Once that instance has ended, the next clean-up takes its folder too.
  CleanSessionFolders();
  EXPECT_FALSE(fs::exists(running));
}

TEST_F(MainWindowTest, LogFolderThatIsALinkIsLeftAlone) {
  const fs::path logRoot = WithoutSlash(GetAppDataLogFolder());
  fs::remove_all(logRoot);
  const fs::path target = velmarod::test::MakeTempDir("elsewhere");
  fs::create_directories(target / "0000aaaa");
  std::ofstream(target / "0000aaaa" / "file.txt") << "data";
  fs::create_directories(logRoot.parent_path());
  fs::create_directory_symlink(target, logRoot);
  CleanSessionFolders();
  EXPECT_TRUE(fs::exists(target / "0000aaaa" / "file.txt"));
  fs::remove(logRoot);
}

// Browse offers exactly the files All lists, whatever the letter case of
// their extension: the file chooser's own filter is asked about each file.
TEST_F(MainWindowTest, BrowseOffersTheFilesAllFinds) {
  using Chooser = void*;
  struct FilterInfo {  // GtkFileFilterInfo
    int contains;
    const char* filename;
    const char* uri;
    const char* displayName;
    const char* mimeType;
  };
  using GetFilterFn = void* (*)(Chooser);
  using FilterFn = int (*)(void*, const FilterInfo*);
  using NameFn = const char* (*)(void*);
  const auto getFilter = reinterpret_cast<GetFilterFn>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filter"));
  const auto filter = reinterpret_cast<FilterFn>(dlsym(RTLD_DEFAULT, "gtk_file_filter_filter"));
  const auto filterName = reinterpret_cast<NameFn>(dlsym(RTLD_DEFAULT, "gtk_file_filter_get_name"));
  ASSERT_TRUE(getFilter && filter && filterName);

  const fs::path startFolder = fs::current_path();
  const fs::path folder = velmarod::test::MakeTempDir("browse-case");
  const std::vector<std::string> files = {"B.WAV", "a.wav", "c.mp3", "d.Mp3", "e.WmA", "f.txt", "g.wav.txt"};
  for (const std::string& name : files) {
    std::ofstream(folder / name) << "x";
  }
  fs::create_directory(folder / "h.wav");
  fs::current_path(folder);
  WriteProfileInt(kSettingsSection, "OTM - Display Supported File Types Help", 0);

  struct Case {
    const char* masks;
    const char* shown;
  };
  const Case cases[] = {{"wav;mp3;mp2;mpa;wma", "*.wav,*.mp3,*.mp2,*.mpa,*.wma"}, {"WAV;Mp3", "*.wav,*.mp3"}};
  CVelmarodDlg* dialog = OpenWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks);
    gSettings.inputMasks = c.masks;
    dialog->SetFileList("");
    dialog->OnAll();
    const std::string allList = dialog->GetFileList();
    std::vector<std::string> offered;
    std::string shownName;
    int choosers = 0;
    {
      velmarod::test::ModalAnswerer answer([&](wxDialog* shown) {
        if (dynamic_cast<wxFileDialog*>(shown) == nullptr) {
          return static_cast<int>(wxID_OK);
        }
        ++choosers;
        void* current = getFilter(shown->GetHandle());
        if (current == nullptr) {
          return static_cast<int>(wxID_CANCEL);
        }
        shownName = filterName(current);
        for (const std::string& name : files) {
          const FilterInfo info{4 /* display name */, nullptr, nullptr, name.c_str(), nullptr};
          if (filter(current, &info) != 0) {
            offered.push_back(name);
          }
        }
        return static_cast<int>(wxID_CANCEL);
      });
      dialog->OnBrowse();
    }
    ASSERT_EQ(choosers, 1);
    EXPECT_EQ(shownName, std::string("Audio formats (") + c.shown + ")");
    std::vector<std::string> all;
    SplitString(allList, all, '\n');
    for (std::string& name : all) {
      if (!name.empty() && name.back() == '\r') name.pop_back();
    }
    std::sort(all.begin(), all.end());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, all);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "B.WAV"), offered.end());
  }
  CloseWindow(dialog);
  fs::current_path(startFolder);
}

// All where another run of the program holds every audio file of the folder
// (its lock on its sources): the notice says so, instead of claiming that
// the folder holds none; one file free is listed as ever.
TEST_F(MainWindowTest, AllSaysWhenTheFoldersAudioFilesAreInUseByAnotherRun) {
  struct Case {
    const char* what;
    std::vector<const char*> held;
    std::vector<const char*> free;
    const char* notice;  // nullptr: none, the free files are listed
  };
  const char* const inUse =
      "No audio files of the current folder could be listed: another run of Velmarod is using them (files in use: "
      "2). Wait until that run has finished, then click All again.";
  const Case cases[] = {
      {"all held", {"a.wav", "b.wav"}, {}, inUse},
      {"one free", {"a.wav"}, {"c.wav"}, nullptr},
      {"none at all", {}, {}, "No audio files were found in the current folder"},
  };
  const fs::path before = fs::current_path();
  gSettings.inputMasks = "wav;mp3";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVelmarodDlg* dialog = OpenWindow();
    fs::current_path(velmarod::test::MakeTempDir("held-audio"));
    std::vector<int> locks;
    for (const char* name : c.held) {
      std::ofstream(name) << "RIFF";
      const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_SH), 0);  // as a run holds its source
      locks.push_back(fd);
    }
    for (const char* name : c.free) std::ofstream(name) << "RIFF";
    std::vector<std::string> texts;
    velmarod::test::ModalAnswerer answer([&](wxDialog* shown) {
      auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
      if (shown->GetTitle() != "Supported File Types") {
        texts.push_back(box != nullptr ? box->GetMessage().utf8_string() : std::string());
      }
      return static_cast<int>(wxID_OK);
    });
    dialog->OnAll();
    for (const int fd : locks) ::close(fd);
    if (c.notice != nullptr) {
      EXPECT_EQ(texts, std::vector<std::string>{c.notice});
      EXPECT_EQ(dialog->GetFileList(), "");
    } else {
      EXPECT_TRUE(texts.empty()) << testing::PrintToString(texts);
      EXPECT_EQ(dialog->GetFileList(), "c.wav");
    }
    CloseWindow(dialog);
    fs::current_path(before);
  }
}

// All in a folder without audio files: the tip, then the notice, titled with
// the program's name as it has no caption of its own.
TEST_F(MainWindowTest, AllInAnEmptyFolderSaysSoInABoxTitledWithTheProgramName) {
  const fs::path before = fs::current_path();
  fs::current_path(velmarod::test::MakeTempDir("no-audio"));
  std::vector<std::string> titles, texts;
  velmarod::test::ModalAnswerer answer([&](wxDialog* shown) {
    titles.push_back(shown->GetTitle().utf8_string());
    auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
    texts.push_back(box != nullptr ? box->GetMessage().utf8_string() : std::string());
    return static_cast<int>(wxID_OK);
  });
  CVelmarodDlg* dialog = OpenWindow();
  dialog->OnAll();
  fs::current_path(before);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], "Supported File Types");
  EXPECT_EQ(titles[1], "Velmarod");
  EXPECT_EQ(texts[1], "No audio files were found in the current folder");
  CloseWindow(dialog);
}
