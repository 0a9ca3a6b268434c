// The Advanced Options container under a real toolkit: its tree and pages,
// page switching that saves and refreshes every page, OK with its checks or
// the reset hand-over, the keys that cannot close it, the focus moves between
// its panels, and the main window's menu entry that opens it.
#include "ui/advanced/DlgAdvancedOptions.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/msgdlg.h>

#include "AdvancedOptionsFixture.h"
#include "ui/WxTestSupport.h"
#include "core/AppFolders.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/app/App.h"
#include "ui/common/Controls.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ModalAnswerer;

namespace {

using velmarod::test::PictureFolder;

// A page that counts what the container asks of it.
struct PageLog {
  std::vector<std::string> calls;
};

class CountingPage : public CDlgAdvancedOptionsChild {
 public:
  CountingPage(CAdvancedOptionsHost* host, int index, PageLog* log, std::function<void()> onSave)
      : CDlgAdvancedOptionsChild(host), index_(index), log_(log), onSave_(std::move(onSave)) {}
  bool OnInitDialog() override {
    CDlgAdvancedOptionsChild::OnInitDialog();
    edit_ = new wxTextCtrl(this, 1003, "", DluRect(7, 7, 100, 12).GetPosition());
    MakeOkButton(7, 30);
    return true;
  }
  void SavePage() override {
    log_->calls.push_back("save " + std::to_string(index_));
    if (onSave_) {
      onSave_();
    }
    CDlgAdvancedOptionsChild::SavePage();
  }
  void RefreshPage() override { log_->calls.push_back("refresh " + std::to_string(index_)); }
  void OnHelp() override { log_->calls.push_back("help " + std::to_string(index_)); }
  void OnHelpAsked() override { log_->calls.push_back("asked help " + std::to_string(index_)); }
  wxTextCtrl* edit_ = nullptr;

 private:
  int index_;
  PageLog* log_;
  std::function<void()> onSave_;
};

class DlgAdvancedOptionsTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  CDlgAdvancedOptions::PageMaker Counting(std::function<void(int)> onSave = {}) {
    return [this, onSave](int index, CAdvancedOptionsHost* host) -> CDlgAdvancedOptionsChild* {
      auto save = onSave ? std::function<void()>([onSave, index] { onSave(index); }) : std::function<void()>();
      return new CountingPage(host, index, &log_, save);
    };
  }

  // Runs the dialog modally with body inside its loop; returns its result.
  static int RunModal(CDlgAdvancedOptions& dialog, std::function<void()> body) {
    dialog.CallAfter(std::move(body));
    return dialog.ShowModal();
  }

  PageLog log_;
};

TEST_F(DlgAdvancedOptionsTest, OpensWithNinePagesAndTheGeneralPageShown) {
  CDlgAdvancedOptions dialog(nullptr);
  EXPECT_EQ(dialog.GetTitle(), "Advanced Options");
  ASSERT_EQ(dialog.PageCount(), 9);
  const char* texts[] = {"General", "Input", "Output", "WAV", "MP3", "EXT", "Directories", "Suffixes", "About"};
  CTreeCtrl2* tree = dialog.Tree();
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(texts[i]);
    ASSERT_TRUE(dialog.TreeItem(i).IsOk());
    EXPECT_EQ(tree->GetItemText(dialog.TreeItem(i)), texts[i]);
    const wxTreeItemId parent = tree->GetItemParent(dialog.TreeItem(i));
    if (i >= 3 && i <= 5) {
      EXPECT_TRUE(parent == dialog.TreeItem(2));
    } else {
      EXPECT_TRUE(parent == tree->GetRootItem());
    }
    EXPECT_EQ(dialog.Page(i)->IsShown(), i == 0);
  }
  EXPECT_TRUE(tree->IsExpanded(dialog.TreeItem(2)));
  EXPECT_EQ(dialog.VisiblePageIndex(), 0);
  ASSERT_NE(dialog.OkButton(), nullptr);
  EXPECT_EQ(dialog.OkButton()->GetLabel(), "O&K");
  auto* help = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_HELP));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->GetLabel(), "&Help");
  // Each page sits between the tree and the buttons, and in graphical mode
  // has no OK button of its own: the container's serves.
  const wxRect area = dialog.PageArea();
  EXPECT_GT(area.GetLeft(), tree->GetRect().GetRight());
  EXPECT_LT(area.GetRight(), dialog.OkButton()->GetRect().GetLeft());
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(dialog.Page(i)->GetRect(), area) << i;
    EXPECT_EQ(dialog.Page(i)->FindWindow(wxID_OK), nullptr) << i;
  }
}

// Cut short by a screen too low for it, a page with less room than it needs
// shows its scroll bar in a room of its own beside the page: the toolkit's
// overlay bar, shown only while the pointer moves over the page, left the
// page looking whole while its lower part was cut off.
TEST_F(DlgAdvancedOptionsTest, APageCutShortShowsItsScrollBarBesideIt) {
  CDlgAdvancedOptions dialog(nullptr);
  dialog.Show();
  velmarod::test::RunEventsFor(300);
  CDlgAdvancedOptionsChild* general = dialog.Page(0);
  ASSERT_TRUE(general->IsShown());
  wxRect area = dialog.PageArea();
  area.height /= 2;
  general->ShowPageIn(area);
  velmarod::test::RunEventsFor(300);
  ASSERT_GT(general->GetVirtualSize().y, general->GetClientSize().y) << "the page cut short has room enough";
  const int inside = general->GetSize().x - general->GetWindowBorderSize().x;
  EXPECT_LT(general->GetClientSize().x, inside) << "the scroll bar lies over the page, or is not shown";
  dialog.Hide();
}

TEST_F(DlgAdvancedOptionsTest, EveryEntryShowsItsOwnPage) {
  CDlgAdvancedOptions dialog(nullptr);
  dialog.Show();
  velmarod::test::RunEventsFor(50);
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8}) {
    dialog.Tree()->SelectItem(dialog.TreeItem(i));
    velmarod::test::RunEventsFor(20);
    EXPECT_EQ(dialog.VisiblePageIndex(), i);
    bool saysSo = false;
    for (wxWindow* child : dialog.Page(i)->GetChildren()) {
      saysSo = saysSo || child->GetLabel() == "There is nothing on this page yet.";
    }
    EXPECT_FALSE(saysSo) << i;
  }
  dialog.Hide();
}

// Cut short by a low screen, each page scrolls; walked to through the tree,
// a page opens at its start, and not scrolled to whichever of its fields
// last had the focus.
TEST_F(DlgAdvancedOptionsTest, APageOpenedFromTheTreeShowsItsStart) {
  gSettings.showAutoHelp = 1;
  CDlgAdvancedOptions dialog(nullptr);
  wxRect low = dialog.PageArea();
  low.height = std::max(low.height / 4, 1);
  for (int i = 0; i < dialog.PageCount(); ++i) dialog.Page(i)->ShowPageIn(low);
  RunModal(dialog, [&dialog] {
    velmarod::test::RunEventsFor(300);
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 0}) {
      SCOPED_TRACE(AdvancedPageTreeText(i));
      dialog.Tree()->SetFocus();
      dialog.Tree()->SelectItem(dialog.TreeItem(i));
      velmarod::test::RunEventsFor(300);
      CDlgAdvancedOptionsChild* page = dialog.Page(i);
      EXPECT_TRUE(page->IsShown());
      int x = -1, y = -1;
      page->GetViewStart(&x, &y);
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
    }
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(DlgAdvancedOptionsTest, ChangingThePageSavesAndRefreshesEveryPageFirst) {
  CDlgAdvancedOptions dialog(nullptr, Counting());
  dialog.Show();
  velmarod::test::RunEventsFor(50);
  log_.calls.clear();
  dialog.Tree()->SelectItem(dialog.TreeItem(6));
  velmarod::test::RunEventsFor(20);
  std::vector<std::string> expected;
  for (int i = 0; i < 9; ++i) {
    expected.push_back("save " + std::to_string(i));
    expected.push_back("refresh " + std::to_string(i));
  }
  EXPECT_EQ(log_.calls, expected);
  EXPECT_EQ(dialog.VisiblePageIndex(), 6);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(dialog.Page(i)->IsShown(), i == 6) << i;
  }
  dialog.Hide();
}

// A page whose save rebuilds the tree (as the input page does when its masks
// change) must not pull the item from under the selection handler.
TEST_F(DlgAdvancedOptionsTest, ARebuildAskedForWhilePagesSaveWaitsForTheSelectionHandler) {
  CDlgAdvancedOptions* container = nullptr;
  CDlgAdvancedOptions dialog(nullptr, Counting([&container](int index) {
                               if (index == 1 && container != nullptr) {
                                 container->BuildOptionsTree();
                               }
                             }));
  container = &dialog;
  dialog.Show();
  velmarod::test::RunEventsFor(50);
  for (int target : {7, 3, 0, 8}) {
    SCOPED_TRACE(target);
    dialog.Tree()->SelectItem(dialog.TreeItem(target));
    velmarod::test::RunEventsFor(30);
    EXPECT_EQ(dialog.VisiblePageIndex(), target);
    EXPECT_TRUE(dialog.Page(target)->IsShown());
    // The tree was rebuilt afterwards and shows the page on show as selected.
    const wxTreeItemId selected = dialog.Tree()->GetSelection();
    ASSERT_TRUE(selected.IsOk());
    EXPECT_TRUE(selected == dialog.TreeItem(target));
    EXPECT_EQ(dialog.Tree()->GetItemText(selected), AdvancedPageTreeText(target));
  }
  // Outside the handler a rebuild happens at once, keeping the selection.
  // (Item handles may be reused by the toolkit, so the old text shows it.)
  dialog.Tree()->SetItemText(dialog.TreeItem(0), "old");
  dialog.BuildOptionsTree();
  EXPECT_EQ(dialog.Tree()->GetItemText(dialog.TreeItem(0)), "General");
  EXPECT_EQ(dialog.Tree()->GetCount(), 9u);
  EXPECT_TRUE(dialog.Tree()->GetSelection() == dialog.TreeItem(8));
  EXPECT_EQ(dialog.VisiblePageIndex(), 8);
  dialog.Hide();
}

TEST_F(DlgAdvancedOptionsTest, OkSavesEveryPageAndClosesWhenTheChecksPass) {
  CDlgAdvancedOptions dialog(nullptr, Counting());
  int boxes = 0;
  ModalAnswerer answer([&](wxDialog* d) {
    if (d == &dialog) return static_cast<int>(wxID_NONE);
    ++boxes;
    return static_cast<int>(wxID_OK);
  });
  log_.calls.clear();
  const int result = RunModal(dialog, [&] { dialog.OnOK(); });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "save 8"), 1);
  EXPECT_EQ(log_.calls.front(), "save 0");
}

TEST_F(DlgAdvancedOptionsTest, OkRefusesAFailingCheckAndStaysOpen) {
  const std::string logFolder = GetAppDataLogFolder();
  fs::create_directories(fs::path(logFolder) / "inside");
  struct Case {
    std::string destination, newSuffix;
    std::string message;
  };
  const Case cases[] = {
      {logFolder + "inside", "_NEW", "Logging to application data subfolder is not allowed."},
      {logFolder + "inside/", "_NEW", "Logging to application data subfolder is not allowed."},
      {"", "a/b", "File suffixes cannot contain the character \"/\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination + " " + c.newSuffix);
    gSettings.destinationDirectory = c.destination;
    gSettings.newFileSuffix = c.newSuffix;
    CDlgAdvancedOptions dialog(nullptr, Counting());
    std::string message, caption;
    long style = 0;
    ModalAnswerer answer([&](wxDialog* d) {
      if (d == &dialog) return static_cast<int>(wxID_NONE);
      if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) {
        message = box->GetMessage().utf8_string();
        caption = box->GetTitle().utf8_string();
        style = box->GetMessageDialogStyle();
      }
      return static_cast<int>(wxID_OK);
    });
    bool stayedOpen = false;
    const int result = RunModal(dialog, [&] {
      dialog.OnOK();
      stayedOpen = dialog.IsModal();
      // The user puts things right and presses OK again.
      gSettings.destinationDirectory.clear();
      gSettings.newFileSuffix = "_NEW";
      dialog.OnOK();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(caption, "Please Read");
    EXPECT_NE(style & wxICON_ERROR, 0);
    // The failed OK had already stored the pages' values.
  }
}

TEST_F(DlgAdvancedOptionsTest, AfterAResetRequestOkClosesWithoutSavingOrChecking) {
  gSettings.tmpFileSuffix.clear();  // would fail check 4
  CDlgAdvancedOptions dialog(nullptr, Counting());
  int boxes = 0;
  ModalAnswerer answer([&](wxDialog* d) {
    if (d == &dialog) return static_cast<int>(wxID_NONE);
    ++boxes;
    return static_cast<int>(wxID_OK);
  });
  log_.calls.clear();
  const int result = RunModal(dialog, [&] {
    dialog.resetRequested = 1;
    dialog.PostHostCommand(wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(boxes, 0);
  EXPECT_TRUE(log_.calls.empty());
}

// The window has no Cancel: a Cancel command does nothing, and Escape does
// what its close box does, OK with its checks, so that the keyboard alone
// can leave the window. A failing check keeps it open with its message.
TEST_F(DlgAdvancedOptionsTest, CancelLeavesItOpenAndEscapeIsOk) {
  for (const bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "checks pass" : "a check fails");
    gSettings.tmpFileSuffix = passes ? "_TMP" : "";  // check 4: a suffix for temporary files
    CDlgAdvancedOptions dialog(nullptr, Counting());
    std::vector<std::string> boxes;
    ModalAnswerer answer([&](wxDialog* d) {
      if (d == &dialog) return static_cast<int>(wxID_NONE);
      if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) boxes.push_back(box->GetMessage().utf8_string());
      return static_cast<int>(wxID_OK);
    });
    log_.calls.clear();
    bool openAfterCancel = false, openAfterEscape = false;
    const int result = RunModal(dialog, [&] {
      dialog.PostHostCommand(wxID_CANCEL);
      velmarod::test::RunEventsFor(20);
      openAfterCancel = dialog.IsModal() && dialog.IsShown();
      wxKeyEvent escape(wxEVT_CHAR_HOOK);
      escape.m_keyCode = WXK_ESCAPE;
      escape.SetEventObject(dialog.Tree());
      dialog.Tree()->GetEventHandler()->ProcessEvent(escape);
      velmarod::test::RunEventsFor(20);
      openAfterEscape = dialog.IsModal();
      if (openAfterEscape) {
        gSettings.tmpFileSuffix = "_TMP";
        dialog.EndModal(wxID_CANCEL);
      }
    });
    EXPECT_TRUE(openAfterCancel);
    EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "save 0"), 1);
    if (passes) {
      EXPECT_FALSE(openAfterEscape);
      EXPECT_EQ(result, wxID_OK);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_TRUE(openAfterEscape);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], "You must specify a suffix for temporary files");
    }
  }
}

// A window manager that draws a close box on it all the same makes that box
// OK: it saves every page and closes when the checks pass, and stays open
// with the check's message when one fails.
TEST_F(DlgAdvancedOptionsTest, AWindowManagersCloseBoxIsOk) {
  for (const bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "checks pass" : "a check fails");
    gSettings.tmpFileSuffix = passes ? "_TMP" : "";  // check 4: a suffix for temporary files
    CDlgAdvancedOptions dialog(nullptr, Counting());
    std::vector<std::string> boxes;
    ModalAnswerer answer([&](wxDialog* d) {
      if (d == &dialog) return static_cast<int>(wxID_NONE);
      if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) boxes.push_back(box->GetMessage().utf8_string());
      return static_cast<int>(wxID_OK);
    });
    log_.calls.clear();
    bool openAfterClose = false;
    const int result = RunModal(dialog, [&] {
      // What the toolkit sends when the window manager's close box is pressed.
      wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog.GetId());
      close.SetEventObject(&dialog);
      close.SetCanVeto(true);
      dialog.GetEventHandler()->ProcessEvent(close);
      velmarod::test::RunEventsFor(20);
      openAfterClose = dialog.IsModal();
      if (openAfterClose) {
        gSettings.tmpFileSuffix = "_TMP";
        dialog.EndModal(wxID_CANCEL);
      }
    });
    EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "save 0"), 1);
    if (passes) {
      EXPECT_FALSE(openAfterClose);
      EXPECT_EQ(result, wxID_OK);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_TRUE(openAfterClose);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], "You must specify a suffix for temporary files");
    }
  }
}

TEST_F(DlgAdvancedOptionsTest, ArrowKeysMoveTheFocusBetweenThePanels) {
  CDlgAdvancedOptions dialog(nullptr, Counting());
  bool toTree = false, toOk = false, toPage = false, treeFirst = false;
  RunModal(dialog, [&] {
    velmarod::test::RunEventsFor(50);  // the tree takes the focus as the dialog opens
    treeFirst = wxWindow::FindFocus() == dialog.Tree();
    auto* page = static_cast<CountingPage*>(dialog.Page(0));
    auto release = [](wxWindow* on, int key) {
      wxKeyEvent up(wxEVT_KEY_UP);
      up.m_keyCode = key;
      up.SetEventObject(on);
      on->GetEventHandler()->ProcessEvent(up);
      velmarod::test::RunEventsFor(30);
    };
    page->edit_->SetFocus();
    release(page->edit_, WXK_LEFT);
    toTree = wxWindow::FindFocus() == dialog.Tree();
    page->edit_->SetFocus();
    release(page->edit_, WXK_RIGHT);
    toOk = wxWindow::FindFocus() == dialog.OkButton();
    release(dialog.OkButton(), WXK_LEFT);
    wxWindow* focus = wxWindow::FindFocus();
    toPage = focus != nullptr && (focus == page || focus->GetParent() == page);
    dialog.OnOK();
  });
  EXPECT_TRUE(treeFirst);
  EXPECT_TRUE(toTree);
  EXPECT_TRUE(toOk);
  EXPECT_TRUE(toPage);
}

// Inside a text field the arrows move the caret; only an arrow pressed with
// the caret already at that end leaves the field.
TEST_F(DlgAdvancedOptionsTest, ArrowKeysInATextFieldMoveTheCaretFirst) {
  CDlgAdvancedOptions dialog(nullptr, Counting());
  std::vector<bool> inTree;
  RunModal(dialog, [&] {
    auto* page = static_cast<CountingPage*>(dialog.Page(0));
    auto press = [&](int key) {
      for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_KEY_UP}) {
        wxKeyEvent e(type);
        e.m_keyCode = key;
        e.SetEventObject(page->edit_);
        page->edit_->GetEventHandler()->ProcessEvent(e);
      }
      velmarod::test::RunEventsFor(30);
      inTree.push_back(wxWindow::FindFocus() == dialog.Tree());
    };
    velmarod::test::RunEventsFor(50);  // the tree takes the focus as the dialog opens
    page->edit_->ChangeValue("abc");
    page->edit_->SetFocus();
    velmarod::test::RunEventsFor(30);
    page->edit_->SetInsertionPoint(1);
    press(WXK_LEFT);  // the caret is inside: the key is the field's
    page->edit_->SetInsertionPoint(0);
    press(WXK_LEFT);  // at the start: on to the tree
    dialog.OnOK();
  });
  EXPECT_EQ(inTree, (std::vector<bool>{false, true}));
}

TEST_F(DlgAdvancedOptionsTest, HelpGoesToTheVisiblePageAndAutoHelpFollowsTheTree) {
  CDlgAdvancedOptions dialog(nullptr, Counting());
  std::vector<std::string> helps;
  bool treeKeptFocus = false;
  RunModal(dialog, [&] {
    velmarod::test::RunEventsFor(50);
    auto helpsOnly = [this] {
      std::vector<std::string> out;
      for (const std::string& call : log_.calls) {
        if (call.find("help") != std::string::npos) out.push_back(call);
      }
      return out;
    };
    log_.calls.clear();
    wxCommandEvent click(wxEVT_BUTTON, wxID_HELP);
    wxWindow* help = dialog.FindWindow(wxID_HELP);
    click.SetEventObject(help);
    help->GetEventHandler()->ProcessEvent(click);
    velmarod::test::RunEventsFor(20);
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    f1.SetEventObject(dialog.Tree());
    dialog.Tree()->GetEventHandler()->ProcessEvent(f1);
    velmarod::test::RunEventsFor(20);
    gSettings.showAutoHelp = 0;
    dialog.Tree()->SetFocus();
    dialog.Tree()->SelectItem(dialog.TreeItem(4));
    velmarod::test::RunEventsFor(20);
    gSettings.showAutoHelp = 1;
    dialog.Tree()->SelectItem(dialog.TreeItem(7));
    velmarod::test::RunEventsFor(50);
    treeKeptFocus = wxWindow::FindFocus() == dialog.Tree();
    helps = helpsOnly();
    dialog.OnOK();
  });
  // Help and F1 are asked for; the tree's topic follows by itself.
  EXPECT_EQ(helps, (std::vector<std::string>{"asked help 0", "asked help 0", "help 7"}));
  EXPECT_TRUE(treeKeptFocus);
}

// Opening the dialog with the automatic help on moves the help to the topic
// of the page it shows, with the keyboard left in the tree; with the help
// off, opening shows no topic.
TEST_F(DlgAdvancedOptionsTest, OpeningMovesTheAutomaticHelpToThePageShown) {
  struct Case {
    int32_t autoHelp;
    std::vector<std::string> helps;
  };
  for (const Case& c : {Case{1, {"help 0"}}, Case{0, {}}}) {
    SCOPED_TRACE(c.autoHelp);
    gSettings.showAutoHelp = c.autoHelp;
    CDlgAdvancedOptions dialog(nullptr, Counting());
    std::vector<std::string> helps;
    bool inTree = false;
    RunModal(dialog, [&] {
      velmarod::test::RunEventsUntil([&] { return wxWindow::FindFocus() == dialog.Tree(); }, 5000);
      velmarod::test::RunEventsFor(50);
      for (const std::string& call : log_.calls) {
        if (call.rfind("help", 0) == 0) helps.push_back(call);
      }
      inTree = wxWindow::FindFocus() == dialog.Tree();
      dialog.OnOK();
    });
    EXPECT_EQ(helps, c.helps);
    EXPECT_TRUE(inTree);
    log_.calls.clear();
  }
  gSettings.showAutoHelp = 0;
}

TEST_F(DlgAdvancedOptionsTest, TextOnlyModeKeepsThePagesOwnOkButtonsAndShowsTheNote) {
  gSettings.displayGraphics = 0;
  CDlgAdvancedOptions dialog(nullptr, Counting());
  std::vector<std::string> notes;
  ModalAnswerer answer([&](wxDialog* d) {
    if (d == &dialog) return static_cast<int>(wxID_NONE);
    notes.push_back(d->GetTitle().utf8_string());
    return static_cast<int>(wxID_OK);
  });
  bool pageOkShown = false, pageInTheGap = false;
  const int result = RunModal(dialog, [&] {
    velmarod::test::RunEventsFor(50);
    wxWindow* pageOk = dialog.Page(0)->FindWindow(wxID_OK);
    pageOkShown = pageOk != nullptr && pageOk->IsShown();
    pageInTheGap = dialog.Page(0)->GetRect().GetLeft() > dialog.Tree()->GetRect().GetRight();
    // The page's own OK does not close the container.
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(pageOk);
    pageOk->GetEventHandler()->ProcessEvent(click);
    velmarod::test::RunEventsFor(20);
    EXPECT_TRUE(dialog.IsModal());
    dialog.OnOK();
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_TRUE(pageOkShown);
  EXPECT_TRUE(pageInTheGap);
  EXPECT_EQ(notes, std::vector<std::string>{"Note"});
}

TEST_F(DlgAdvancedOptionsTest, Picture) {
  CDlgAdvancedOptions dialog(nullptr);
  RunModal(dialog, [&] {
    velmarod::test::RunEventsFor(200);
    velmarod::test::SaveWindowPicture(&dialog, PictureFolder() + "advanced-options.png");
    dialog.OnOK();
  });
}

class AdvancedFromMainWindowTest : public DlgAdvancedOptionsTest {};

TEST_F(AdvancedFromMainWindowTest, WindowMenuOpensTheContainerAndHandsOnAReset) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  int opened = 0;
  ModalAnswerer answer([&](wxDialog* d) {
    if (auto* advanced = dynamic_cast<CDlgAdvancedOptions*>(d)) {
      ++opened;
      if (opened == 1) {
        advanced->CallAfter([advanced] { advanced->OnOK(); });
      } else {
        advanced->CallAfter([advanced] {
          advanced->resetRequested = 1;
          advanced->OnOK();
        });
      }
      return static_cast<int>(wxID_NONE);
    }
    return static_cast<int>(wxID_OK);
  });
  main->CallAfter([&] {
    // While a run is on, the entry does nothing.
    SetProcessingFlag(1);
    main->OnSysCommand(kIdSysAdvancedOptions);
    SetProcessingFlag(0);
    EXPECT_EQ(opened, 0);
    main->OnSysCommand(kIdSysAdvancedOptions);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(main->resetRequested, 0);
    main->OnSysCommand(kIdSysAdvancedOptions);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(main->resetRequested, 1);
    // The posted Quit ends the program with the settings deleted.
  });
  const int result = main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  velmarod::test::RunEventsFor(20);
  EXPECT_EQ(result, kMainResultCancel);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", 0), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", -5), -5);
}

}  // namespace
