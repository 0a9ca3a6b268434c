// Enter and Escape in each window, sent from each kind of control that can
// have the focus there: every window answers them as its own rules say,
// whatever holds the focus, and a box whose only button is OK closes on
// Escape. Most keys go in as the toolkit delivers them, from the focused
// control up to its window; the key table sends them through the X server as
// a keyboard does, so that what the toolkit itself does with a key (a check
// box ticked, a button pressed) happens too.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include "ui/WxTestSupport.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/advanced/AdvPageDirectories.h"
#include "ui/advanced/AdvPageGeneral.h"
#include "ui/advanced/AdvPageOutput.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/ProgressWindow.h"
#include "ui/options/DlgOptions.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/Controls.h"
#include "ui/common/MessageBox.h"
#include "ui/presets/DlgPresets.h"
#include "ui/presets/DlgPreview.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

constexpr int kStillOpen = -4242;

void PressKey(wxWindow* target, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  event.SetEventObject(target);
  target->GetEventHandler()->ProcessEvent(event);
}

// A key pressed on the keyboard with the focus on `focus`: its window is made
// the active one, the control given the focus, and the key sent through the X
// server. False when the focus could not be put there.
bool TypeKey(wxWindow* focus, int key) {
  wxWindow* top = wxGetTopLevelParent(focus);
  top->Raise();
  auto* frame = dynamic_cast<wxTopLevelWindow*>(top);
  velmarod::test::RunEventsUntil([frame] { return frame == nullptr || frame->IsActive(); }, 3000);
  focus->SetFocus();
  if (!velmarod::test::RunEventsUntil([focus] { return wxWindow::FindFocus() == focus; }, 3000)) return false;
  wxUIActionSimulator keyboard;
  keyboard.Char(key);
  return true;
}

class WindowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    gSettings.newFileSuffix = "_NEW";
    gSettings.tmpFileSuffix = "_TMP";
    gSettings.oldFileSuffix.clear();
    gSettings.destinationDirectory.clear();
    GetVelmarodApp().InstallWindowedUi();
    GetVelmarodApp().GetWxUi()->SetSoundOutput("fakesink", 60000);  // a busy machine may start slowly
    SetUnattendedMode(0);
    SetProcessingFlag(0);
    previous_ = fs::current_path();
    dir_ = fs::canonical(velmarod::test::MakeTempDir("keys"));
    fs::current_path(dir_);
  }
  void TearDown() override {
    GetVelmarodApp().GetWxUi()->SetSoundOutput("autoaudiosink");
    gSettings.displayGraphics = 1;
    gSettings.presetsDirectory.clear();
    fs::current_path(previous_);
  }

  // Shows dialog modally; once its loop runs, prepare() readies it and names
  // the control that has the focus, and the key is sent from there. Returns
  // the dialog's result, or kStillOpen when the key left it open (the test
  // then closes it itself).
  static int SendWhileModal(wxDialog& dialog, int key, const std::function<wxWindow*()>& prepare) {
    dialog.CallAfter([&dialog, key, prepare] {
      velmarod::test::RunEventsFor(50);
      wxWindow* focus = prepare();
      // A key only reaches a control that has the focus and can take it.
      if (focus == nullptr || !focus->IsEnabled()) {
        ADD_FAILURE() << "no enabled control has the focus";
        dialog.EndModal(kStillOpen);
        return;
      }
      PressKey(focus, key);
      if (!velmarod::test::RunEventsUntil([&dialog] { return !dialog.IsModal(); }, 5000)) {
        dialog.EndModal(kStillOpen);
      }
    });
    return dialog.ShowModal();
  }

  // Shows dialog modally and, once it runs, types the key on the control
  // focus() names; returns the dialog's result, or kStillOpen when the key
  // left it open (it is then closed here).
  static int TypeWhileModal(wxDialog& dialog, int key, const std::function<wxWindow*()>& focus) {
    dialog.CallAfter([&dialog, key, focus] {
      velmarod::test::RunEventsFor(50);
      wxWindow* control = focus();
      if (control == nullptr || !TypeKey(control, key)) {
        ADD_FAILURE() << "the control could not get the focus";
        dialog.EndModal(kStillOpen);
        return;
      }
      // Long enough for a key that closes the window; a window that stays
      // open costs this wait.
      if (!velmarod::test::RunEventsUntil([&dialog] { return !dialog.IsModal(); }, 1500)) {
        dialog.EndModal(kStillOpen);
      }
    });
    return dialog.ShowModal();
  }

  fs::path previous_, dir_;
};

}  // namespace

// The playback window has only OK: Enter and Escape both stop the sound and
// close it.
TEST_F(WindowKeysTest, PreviewingClosesOnEnterAndEscapeAndStopsTheSound) {
  velmarod::test::WritePcm16Wav(dir_ / "tone.wav", 2, 44100, std::vector<int16_t>(44100, 1000));
  struct Case {
    int key;
    int result;
  };
  for (const Case& c : {Case{WXK_ESCAPE, wxID_CANCEL}, Case{WXK_RETURN, wxID_OK}, Case{WXK_NUMPAD_ENTER, wxID_OK}}) {
    SCOPED_TRACE(c.key);
    CDlgPreviewing playing(nullptr);
    playing.wavPath = (dir_ / "tone.wav").string();
    bool wasPlaying = false;
    const int result = SendWhileModal(playing, c.key, [&] {
      wasPlaying = playing.IsPlaying();
      wxWindow* ok = playing.FindWindow(wxID_OK);
      ok->SetFocus();
      return ok;
    });
    EXPECT_TRUE(wasPlaying);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(playing.IsPlaying());
    EXPECT_FALSE(GetVelmarodApp().GetWxUi()->Player()->IsPlaying());
  }
}

// The "Please wait" box of a preview cannot be closed by either key.
TEST_F(WindowKeysTest, PleaseWaitIgnoresEnterAndEscape) {
  CDlgPreviewInfo info(nullptr);
  info.Show();
  velmarod::test::RunEventsFor(50);
  for (int key : {WXK_ESCAPE, WXK_RETURN}) {
    PressKey(&info, key);
    velmarod::test::RunEventsFor(50);
    EXPECT_TRUE(info.IsShown()) << key;
  }
  info.Hide();
  velmarod::test::RunEventsFor(20);
}

// Boxes whose only button is OK: Escape is their OK, from the button and,
// in a tip, from its check box, which keeps its tick.
TEST_F(WindowKeysTest, BoxesWithASingleOkCloseOnEscape) {
  {
    CDlgMyMessageBox box(nullptr, "Text", "Caption", 0, -1);
    EXPECT_EQ(SendWhileModal(box, WXK_ESCAPE, [&] { return box.ButtonAt(kBoxButton1); }), IDOK);
  }
  {
    // Yes and No: no answer is taken for the user.
    CDlgMyMessageBox box(nullptr, "Text", "Caption", 4, -1);
    EXPECT_EQ(SendWhileModal(box, WXK_ESCAPE, [&] { return box.ButtonAt(kBoxButton1); }), kStillOpen);
  }
  for (bool ticked : {false, true}) {
    CDlgOneTime tip(nullptr, "A tip.", "Tip", 370, 220);
    const int result = SendWhileModal(tip, WXK_ESCAPE, [&]() -> wxWindow* {
      tip.SetBoxTicked(ticked);
      wxWindow* check = tip.FindWindow(kBoxCheckId);
      check->SetFocus();
      return check;
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(tip.IsBoxTicked(), ticked);
  }
}

// Boxes with two or three buttons, the program's own and the system's: Enter
// presses the button that has the focus, once, whichever it is (a toolkit
// assertion, such as a box ended twice, fails the test too).
TEST_F(WindowKeysTest, BoxesTakeEnterAsTheFocusedButton) {
  struct Case {
    const char* name;
    int type;
    int place;     // the button in the program's own box
    int systemId;  // the same button in the system's box
    int result;
  };
  const Case cases[] = {
      {"Yes/No, Yes", 4, kBoxButton1, wxID_YES, IDYES},
      {"Yes/No, No", 4, kBoxButton3, wxID_NO, IDNO},
      {"Yes/No/Cancel, Yes", 3, kBoxButton1, wxID_YES, IDYES},
      {"Yes/No/Cancel, No", 3, kBoxButton3, wxID_NO, IDNO},
      {"Yes/No/Cancel, Cancel", 3, kBoxButton2, wxID_CANCEL, IDCANCEL},
      {"OK/Cancel, OK", 1, kBoxButton1, wxID_OK, IDOK},
      {"OK/Cancel, Cancel", 1, kBoxButton2, wxID_CANCEL, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      CDlgMyMessageBox box(nullptr, "Text", "Caption", c.type, -1);
      EXPECT_EQ(TypeWhileModal(box, WXK_RETURN, [&] { return static_cast<wxWindow*>(box.ButtonAt(c.place)); }),
                c.result);
      // The key's release and anything queued behind it reach the closed box.
      velmarod::test::RunEventsFor(200);
    }
    bool typed = false;
    velmarod::test::ModalAnswerer keys([&](wxDialog* box) {
      box->CallAfter([&, box] {
        velmarod::test::RunEventsFor(50);
        wxWindow* button = box->FindWindow(c.systemId);
        typed = button != nullptr && TypeKey(button, WXK_RETURN);
        if (!velmarod::test::RunEventsUntil([box] { return !box->IsModal(); }, 1500) && box->IsModal()) {
          box->EndModal(wxID_NONE);
        }
      });
      return static_cast<int>(wxID_NONE);
    });
    EXPECT_EQ(RunSystemMessageBox(nullptr, "Text", "Caption", c.type), c.result);
    velmarod::test::RunEventsFor(200);
    EXPECT_TRUE(typed);
  }
}

// A text-only Advanced Options page: Enter is the page's OK wherever the
// focus is (a text field, a check box), Escape closes without saving; a
// check box never changes on Enter.
TEST_F(WindowKeysTest, TextOnlyPageTakesEnterAsItsOkAndEscapeAsLeaving) {
  gSettings.displayGraphics = 0;
  struct Case {
    const char* name;
    int page;
    int control;  // the control given the focus
    int key;
    bool saves;   // the page's OK ran: its window closed after saving
  };
  const Case cases[] = {
      {"text field, Enter", 7, kIdNewSuffix, WXK_RETURN, true},
      {"text field, keypad Enter", 7, kIdNewSuffix, WXK_NUMPAD_ENTER, true},
      {"text field, Escape", 7, kIdNewSuffix, WXK_ESCAPE, false},
      {"check box, Enter", 0, kIdRememberDir, WXK_RETURN, true},
      {"check box, Escape", 0, kIdRememberDir, WXK_ESCAPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings.newFileSuffix = "_NEW";
    gSettings.rememberDir = 1;
    CDlgVdAdvancedOptions launcher(nullptr);
    CDlgVdAdvancedOptions2 host(&launcher, c.page);
    host.OnInitDialog();
    bool checkBefore = false;
    wxCheckBox* check = nullptr;
    const int result = SendWhileModal(host, c.key, [&]() -> wxWindow* {
      wxWindow* control = host.Page()->FindWindow(c.control);
      if (auto* text = dynamic_cast<wxTextCtrl*>(control)) text->ChangeValue("_TYPED");
      check = dynamic_cast<wxCheckBox*>(control);
      if (check != nullptr) {
        check->SetValue(false);  // a change that only the page's save stores
        checkBefore = check->GetValue();
      }
      control->SetFocus();
      return control;
    });
    EXPECT_EQ(result, wxID_CANCEL) << "the page's window stayed open";
    if (check != nullptr) {
      EXPECT_EQ(check->GetValue(), checkBefore);
      EXPECT_EQ(gSettings.rememberDir, c.saves ? 0 : 1);
    } else {
      EXPECT_EQ(gSettings.newFileSuffix, c.saves ? "_TYPED" : "_NEW");
    }
  }
}

// After Delete in the presets dialog nothing is selected and Delete is
// disabled: the focus moves on, so that Escape still closes the dialog.
TEST_F(WindowKeysTest, PresetsDialogAnswersEscapeAfterDelete) {
  const fs::path folder = velmarod::test::MakeTempDir("key-presets");
  gSettings.presetsDirectory = folder.string();
  {
    std::u16string text = u"\uFEFFPreset@BDescription Mine\r\nMinimize@BPops 1\r\n";
    std::ofstream(folder / "Mine.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  }
  CDlgPresets dialog;
  const int result = SendWhileModal(dialog, WXK_ESCAPE, [&]() -> wxWindow* {
    EXPECT_EQ(dialog.List()->GetItemText(0), "Mine");
    dialog.List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    velmarod::test::RunEventsUntil([&] { return dialog.DeleteButton()->IsEnabled(); }, 2000);
    dialog.DeleteButton()->SetFocus();
    velmarod::test::RunEventsFor(50);
    dialog.OnDelete();
    velmarod::test::RunEventsUntil([&] { return !dialog.DeleteButton()->IsEnabled(); }, 2000);
    velmarod::test::RunEventsFor(50);
    EXPECT_FALSE(fs::exists(folder / "Mine.txt"));
    return wxWindow::FindFocus();
  });
  EXPECT_EQ(result, wxID_CANCEL);
}

namespace {

// One key typed with the focus on one control of one window.
struct KeyCase {
  const char* name;
  // Opens the window (owner: a window it needs above it, or null).
  std::function<void(std::unique_ptr<wxDialog>& owner, std::unique_ptr<wxDialog>& window)> open;
  std::function<wxWindow*(wxDialog*)> focus;
  int key;
  int result;                       // the window's result, kStillOpen when it stays
  std::function<void()> prepare;    // settings before opening
  std::function<void(wxDialog*)> touch = {};  // what the user did before the key
  std::function<void()> check = {};           // what must hold afterwards
};

wxWindow* PageControl(wxDialog* window, int id) {
  if (auto* host = dynamic_cast<CDlgVdAdvancedOptions2*>(window)) return host->Page()->FindWindow(id);
  auto* container = dynamic_cast<CDlgAdvancedOptions*>(window);
  return container->Page(container->VisiblePageIndex())->FindWindow(id);
}

std::function<void(std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>&)> TextOnlyPage(int page) {
  return [page](std::unique_ptr<wxDialog>& owner, std::unique_ptr<wxDialog>& window) {
    gSettings.displayGraphics = 0;
    auto* launcher = new CDlgVdAdvancedOptions(nullptr);
    owner.reset(launcher);
    auto* host = new CDlgVdAdvancedOptions2(launcher, page);
    host->OnInitDialog();
    window.reset(host);
  };
}

std::function<void(std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>&)> Container(int page) {
  return [page](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    auto* container = new CDlgAdvancedOptions(nullptr);
    container->Tree()->SelectItem(container->TreeItem(page));
    window.reset(container);
  };
}

template <class D>
std::function<void(std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>&)> Plain() {
  return [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) { window.reset(new D(nullptr)); };
}

auto Id(int id) {
  return [id](wxDialog* window) { return window->FindWindow(id); };
}
auto OnPage(int id) {
  return [id](wxDialog* window) { return PageControl(window, id); };
}
void SetCheck(wxDialog* window, int id, bool ticked) {
  dynamic_cast<wxCheckBox*>(PageControl(window, id))->SetValue(ticked);
}

std::vector<KeyCase> KeyCases() {
  const auto remember = [] { gSettings.rememberDir = 1; };
  const auto logFolder = [] { gSettings.logDirectory = "/tmp/velmarod-logs"; };
  const auto suffix = [] { gSettings.newFileSuffix = "_NEW"; };
  const auto untick = [](wxDialog* w) { SetCheck(w, kIdRememberDir, false); };
  const auto type = [](wxDialog* w) { dynamic_cast<wxTextCtrl*>(PageControl(w, kIdNewSuffix))->ChangeValue("_TYPED"); };
  using FF = CDlgOptionsFilterFrequencies;
  return {
      // The text-only form: Enter is the page's OK (save and close) except on
      // a button, which it presses; Escape closes without saving.
      {"text-only page, check box, Enter", TextOnlyPage(0), OnPage(kIdRememberDir), WXK_RETURN, wxID_CANCEL, remember,
       untick, [] { EXPECT_EQ(gSettings.rememberDir, 0); }},
      {"text-only page, check box, Escape", TextOnlyPage(0), OnPage(kIdRememberDir), WXK_ESCAPE, wxID_CANCEL,
       remember, untick, [] { EXPECT_EQ(gSettings.rememberDir, 1); }},
      {"text-only page, text field, Enter", TextOnlyPage(7), OnPage(kIdNewSuffix), WXK_RETURN, wxID_CANCEL, suffix,
       type, [] { EXPECT_EQ(gSettings.newFileSuffix, "_TYPED"); }},
      {"text-only page, text field, Escape", TextOnlyPage(7), OnPage(kIdNewSuffix), WXK_ESCAPE, wxID_CANCEL, suffix,
       type, [] { EXPECT_EQ(gSettings.newFileSuffix, "_NEW"); }},
      {"text-only page, button, Enter", TextOnlyPage(6), OnPage(kIdLogDefault), WXK_RETURN, kStillOpen, logFolder,
       {}, [] { EXPECT_EQ(gSettings.logDirectory, ""); }},
      {"text-only page, button, Escape", TextOnlyPage(6), OnPage(kIdLogDefault), WXK_ESCAPE, wxID_CANCEL, logFolder,
       {}, [] { EXPECT_EQ(gSettings.logDirectory, "/tmp/velmarod-logs"); }},
      {"text-only page, list, Enter", TextOnlyPage(2), OnPage(kIdOutputFormatList), WXK_RETURN, wxID_CANCEL, {}},
      {"text-only page, list, Escape", TextOnlyPage(2), OnPage(kIdOutputFormatList), WXK_ESCAPE, wxID_CANCEL, {}},
      // The tree container: Enter in a page is the page's OK, which does
      // nothing there (a box keeps its tick); on the tree or OK it is the
      // container's OK. Escape never closes it.
      {"Advanced Options, check box, Enter", Container(0), OnPage(kIdRememberDir), WXK_RETURN, kStillOpen, remember,
       untick, [] {}},
      {"Advanced Options, check box, Escape", Container(0), OnPage(kIdRememberDir), WXK_ESCAPE, kStillOpen, remember,
       untick, [] {}},
      {"Advanced Options, text field, Enter", Container(7), OnPage(kIdNewSuffix), WXK_RETURN, kStillOpen, suffix, type},
      {"Advanced Options, list, Enter", Container(2), OnPage(kIdOutputFormatList), WXK_RETURN, kStillOpen, {}},
      {"Advanced Options, tree, Enter", Container(0),
       [](wxDialog* w) { return static_cast<wxWindow*>(dynamic_cast<CDlgAdvancedOptions*>(w)->Tree()); }, WXK_RETURN,
       wxID_OK, remember, untick, [] { EXPECT_EQ(gSettings.rememberDir, 0); }},
      {"Advanced Options, tree, Escape", Container(0),
       [](wxDialog* w) { return static_cast<wxWindow*>(dynamic_cast<CDlgAdvancedOptions*>(w)->Tree()); }, WXK_ESCAPE,
       kStillOpen, {}},
      {"Advanced Options, OK button, Enter", Container(0), Id(wxID_OK), WXK_RETURN, wxID_OK, {}},
      // The Options dialog and a settings dialog: Enter is OK, Escape Cancel.
      {"Options, check box, Enter", Plain<CDlgOptions>(), Id(1050), WXK_RETURN, wxID_OK, {}},
      {"Options, check box, Escape", Plain<CDlgOptions>(), Id(1050), WXK_ESCAPE, wxID_CANCEL, {}},
      {"Options, button, Escape", Plain<CDlgOptions>(), Id(CDlgOptions::kIdAdvanced), WXK_ESCAPE, wxID_CANCEL, {}},
      {"Filter Frequencies, text field, Enter", Plain<FF>(), Id(FF::kIdHiPass), WXK_RETURN, wxID_OK,
       [] { gSettings.filterHiPassFreq = 15000; },
       [](wxDialog* w) { dynamic_cast<wxTextCtrl*>(w->FindWindow(FF::kIdHiPass))->ChangeValue("16000"); },
       [] { EXPECT_EQ(gSettings.filterHiPassFreq, 16000); }},
      {"Filter Frequencies, text field, Escape", Plain<FF>(), Id(FF::kIdHiPass), WXK_ESCAPE, wxID_CANCEL,
       [] { gSettings.filterHiPassFreq = 15000; },
       [](wxDialog* w) { dynamic_cast<wxTextCtrl*>(w->FindWindow(FF::kIdHiPass))->ChangeValue("16000"); },
       [] { EXPECT_EQ(gSettings.filterHiPassFreq, 15000); }},
      {"Filter Frequencies, check box, Enter", Plain<FF>(), Id(FF::kIdCut50Hz), WXK_RETURN, wxID_OK,
       [] { gSettings.filterCut50Hz = 0; }, {}, [] { EXPECT_EQ(gSettings.filterCut50Hz, 0); }},
      {"Small Pops, list, Enter", Plain<CDlgOptionsSmallPops>(), Id(CDlgOptionsSmallPops::kIdTimeWindow), WXK_RETURN,
       wxID_OK, {}},
      {"Small Pops, list, Escape", Plain<CDlgOptionsSmallPops>(), Id(CDlgOptionsSmallPops::kIdTimeWindow), WXK_ESCAPE,
       wxID_CANCEL, {}},
  };
}

}  // namespace

// Enter and Escape typed on each kind of control of each window.
TEST_F(WindowKeysTest, EnterAndEscapeTypedOnEachKindOfControl) {
  // The tip the Small Pops dialog offers is not what is tested here.
  velmarod::test::ModalAnswerer tips([](wxDialog* dialog) {
    return dynamic_cast<CDlgOneTime*>(dialog) != nullptr ? static_cast<int>(wxID_OK) : static_cast<int>(wxID_NONE);
  });
  for (const KeyCase& c : KeyCases()) {
    SCOPED_TRACE(c.name);
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    gSettings.newFileSuffix = "_NEW";
    gSettings.tmpFileSuffix = "_TMP";
    if (c.prepare) c.prepare();
    std::unique_ptr<wxDialog> owner, window;
    c.open(owner, window);
    bool checkBefore = false;
    wxCheckBox* check = nullptr;
    const int result = TypeWhileModal(*window, c.key, [&]() -> wxWindow* {
      if (c.touch) c.touch(window.get());
      wxWindow* control = c.focus(window.get());
      check = dynamic_cast<wxCheckBox*>(control);
      if (check != nullptr) checkBefore = check->GetValue();
      return control;
    });
    EXPECT_EQ(result, c.result);
    // Enter never ticks or unticks a box; only Space does.
    if (check != nullptr) {
      EXPECT_EQ(check->GetValue(), checkBefore);
    }
    if (c.check) c.check();
    window.reset();
    owner.reset();
    velmarod::test::RunEventsFor(20);
    gSettings.displayGraphics = 1;
  }
}

// The Stop question of a run, answered by the keyboard: Escape is No and the
// run goes on, whatever button has the focus; Enter presses the focused
// button.
TEST_F(WindowKeysTest, StopQuestionAnsweredByTheKeys) {
  struct Case {
    int key;
    int focus;  // wxID_YES or wxID_NO
    int abort;
  };
  for (const Case& c : {Case{WXK_ESCAPE, wxID_YES, 0}, Case{WXK_ESCAPE, wxID_NO, 0}, Case{WXK_RETURN, wxID_NO, 0},
                        Case{WXK_RETURN, wxID_YES, 1}}) {
    SCOPED_TRACE(std::to_string(c.key) + (c.focus == wxID_YES ? " on Yes" : " on No"));
    InitProgressState();
    SetUserAbort(0);
    ProgressControl("", "1");
    CDlgProgress* window = GetVelmarodApp().GetWxUi()->GetProgressWindow();
    ASSERT_NE(window, nullptr);
    window->OnStop();
    ASSERT_NE(window->StopQuestion(), nullptr);
    velmarod::test::RunEventsFor(50);
    ASSERT_TRUE(TypeKey(window->StopQuestion()->FindWindow(c.focus), c.key));
    EXPECT_TRUE(velmarod::test::RunEventsUntil([window] { return window->StopQuestion() == nullptr; }, 3000));
    EXPECT_EQ(GetUserAbort(), c.abort);
    if (window->StopQuestion() != nullptr) window->StopQuestion()->Answer(false);
    window->Destroy();
    velmarod::test::RunEventsUntil([] { return !IsProgressWindowAlive(); }, 3000);
    SetUserAbort(0);
  }
}

// The main window: Escape is Quit wherever the focus is; Enter in the file
// list starts a new line (the list is typed into), on a painted button it
// presses that button.
TEST_F(WindowKeysTest, MainWindowTakesEscapeAsQuitAndEnterAsTheFocusedControlsOwn) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  struct Case {
    const char* name;
    int focus;
    int key;
    bool quits;
    const char* list;  // what the file list holds afterwards
  };
  const Case cases[] = {
      {"file list, Escape", kIdFileList, WXK_ESCAPE, true, "a.wav"},
      {"file list, Enter", kIdFileList, WXK_RETURN, false, "a.wav\n"},
      {"button, Escape", kIdOptions, WXK_ESCAPE, true, "a.wav"},
      {"Quit button, Enter", kIdQuit, WXK_RETURN, true, "a.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No dialog is opened by any of these keys.
    velmarod::test::ModalAnswerer none([](wxDialog* dialog) {
      ADD_FAILURE() << "a key opened \"" << dialog->GetTitle().utf8_string() << "\"";
      return static_cast<int>(wxID_CANCEL);
    });
    auto* main = new CVelmarodDlg();
    GetVelmarodApp().GetWxUi()->SetMainDialog(main);
    bool quit = false;
    std::string list;
    main->CallAfter([&, main] {
      velmarod::test::RunEventsFor(100);
      auto* files = dynamic_cast<wxTextCtrl*>(main->FindWindow(kIdFileList));
      files->ChangeValue("a.wav");
      files->SetInsertionPointEnd();
      ASSERT_TRUE(TypeKey(main->FindWindow(c.focus), c.key));
      quit = velmarod::test::RunEventsUntil([main] { return main->IsEnding(); }, 1000);
      list = files->GetValue().utf8_string();
      if (!quit) main->OnQuit();
    });
    main->DoModal();
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    velmarod::test::RunEventsFor(20);
    EXPECT_EQ(quit, c.quits);
    if (!c.quits) {
      EXPECT_EQ(list, c.list);
    }
  }
}
