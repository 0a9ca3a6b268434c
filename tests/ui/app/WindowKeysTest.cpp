// Enter and Escape in each window, sent from each kind of control that can
// have the focus there: every window answers them as its own rules say,
// whatever holds the focus, and a box whose only button is OK closes on
// Escape. Most keys go in as the toolkit delivers them, from the focused
// control up to its window; the key table sends them through the X server as
// a keyboard does, so that what the toolkit itself does with a key (a check
// box ticked, a button pressed) happens too.
#include <dlfcn.h>

#include <cstdlib>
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
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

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
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/common/AboutInfo.h"
#include "ui/common/Controls.h"
#include "ui/common/DlgAbout.h"
#include "ui/common/MessageBox.h"
#include "ui/presets/DlgNewPreset.h"
#include "ui/presets/DlgPresets.h"
#include "ui/presets/DlgPreview.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

constexpr int kStillOpen = -4242;
// What a case's answer() returns for a window that is not its business.
constexpr int kNotMine = -4243;

struct KeyCase;

void PressKey(wxWindow* target, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  event.SetEventObject(target);
  target->GetEventHandler()->ProcessEvent(event);
}

// A key pressed on the keyboard with the focus on `focus`: its window is made
// the active one, the control given the focus, and the key sent through the X
// server. False when the focus could not be put there.
// The control's window made the active one and the control given the focus,
// as a user clicking into it does. False when the focus could not be put
// there.
bool PutFocusOn(wxWindow* focus) {
  wxWindow* top = wxGetTopLevelParent(focus);
  top->Raise();
  auto* frame = dynamic_cast<wxTopLevelWindow*>(top);
  velmarod::test::RunEventsUntil([frame] { return frame == nullptr || frame->IsActive(); }, 3000);
  focus->SetFocus();
  if (!velmarod::test::RunEventsUntil([focus] { return wxWindow::FindFocus() == focus; }, 3000)) return false;
  // A box that has just come up takes no key yet. The window may go
  // meanwhile (a key of an earlier case that came late answered it).
  const wxWeakRef<wxWindow> window(top);
  velmarod::test::RunEventsUntil([window] { return !window || TakesInputNow(window->GetHandle()); }, 3000);
  return window && wxWindow::FindFocus() == focus;
}

bool TypeKey(wxWindow* focus, int key) {
  if (!PutFocusOn(focus)) return false;
  wxUIActionSimulator keyboard;
  keyboard.Char(key);
  return true;
}

// The system's own message box (a GTK dialog, not made of the toolkit's
// windows): its window, which of its buttons has the focus, and bringing it
// to the front, through GTK itself.
namespace gtk {

using Fn = void (*)(void*);
using BoolFn = int (*)(void*);
using WidgetFn = void* (*)(void*);
using ResponseFn = int (*)(void*, void*);

template <class F>
F Symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

bool Available() {
  return Symbol<Fn>("gtk_window_present") && Symbol<BoolFn>("gtk_window_is_active") &&
         Symbol<WidgetFn>("gtk_window_get_focus") && Symbol<ResponseFn>("gtk_dialog_get_response_for_widget");
}

void Present(void* window) { Symbol<Fn>("gtk_window_present")(window); }
// Whether the window draws the ring of its keyboard focus.
bool FocusShown(void* window) {
  const auto shown = Symbol<BoolFn>("gtk_window_get_focus_visible");
  return shown != nullptr && window != nullptr && shown(window) != 0;
}
bool IsActive(void* window) { return Symbol<BoolFn>("gtk_window_is_active")(window) != 0; }

// GTK's answers of a dialog's buttons.
constexpr int kYes = -8;
constexpr int kNo = -9;
constexpr int kNoButton = -1;

// The answer of the dialog's button that has the keyboard focus (kYes,
// kNo), kNoButton when the focus is on no button of it.
int FocusedButton(void* dialog) {
  void* focus = Symbol<WidgetFn>("gtk_window_get_focus")(dialog);
  if (focus == nullptr) return kNoButton;
  return Symbol<ResponseFn>("gtk_dialog_get_response_for_widget")(dialog, focus);
}

}  // namespace gtk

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
  // left it open (it is then closed here). The key has waitMs to close the
  // window; when shown() tells that the key did what it does in a window
  // that stays open, a short while more is given to a close that should not
  // come. Where nothing can be seen, a window that stays open costs waitMs.
  static int TypeWhileModal(wxDialog& dialog, int key, const std::function<wxWindow*()>& focus, int waitMs = 1500,
                            const std::function<bool()>& shown = {}) {
    dialog.CallAfter([&dialog, key, focus, waitMs, shown] {
      velmarod::test::RunEventsFor(50);
      wxWindow* control = focus();
      if (control == nullptr || !TypeKey(control, key)) {
        ADD_FAILURE() << "the control could not get the focus";
        dialog.EndModal(kStillOpen);
        return;
      }
      const bool settled =
          velmarod::test::RunEventsUntil([&] { return !dialog.IsModal() || (shown && shown()); }, waitMs);
      if (settled && dialog.IsModal()) velmarod::test::RunEventsFor(300);
      if (dialog.IsModal()) dialog.EndModal(kStillOpen);
    });
    return dialog.ShowModal();
  }

  // Runs a table of keys typed on controls of windows.
  void RunKeyCases(const std::vector<KeyCase>& cases);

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

// Every box opens with its default button focused and the focus ring drawn
// on it, before any key is pressed: the program's own boxes and the
// system's, whichever button is the default.
TEST_F(WindowKeysTest, BoxesOpenWithTheirDefaultButtonMarked) {
  ASSERT_TRUE(gtk::Available());
  // Whether the box showed its focus ring on its default button; the box is
  // then closed.
  auto watch = [](bool& marked, const std::function<bool(wxDialog*)>& onDefault) {
    return [&marked, onDefault](wxDialog* box) {
      box->CallAfter([&marked, onDefault, box] {
        marked = velmarod::test::RunEventsUntil(
            [&] { return gtk::FocusShown(box->GetHandle()) && onDefault(box); }, 3000);
        if (dynamic_cast<wxMessageDialog*>(box) != nullptr) {
          // The system's box runs GTK's own loop: GTK's answer ends it.
          constexpr int kGtkCancel = -6;
          gtk::Symbol<void (*)(void*, int)>("gtk_dialog_response")(box->GetHandle(), kGtkCancel);
        } else {
          box->EndModal(wxID_CANCEL);
        }
      });
      return static_cast<int>(wxID_NONE);
    };
  };
  auto ownDefaultFocused = [](wxDialog* box) {
    auto* button = dynamic_cast<wxButton*>(box->GetDefaultItem());
    return button != nullptr && wxWindow::FindFocus() == button;
  };
  {
    SCOPED_TRACE("the program's Yes/No/Cancel box");
    bool marked = false;
    velmarod::test::ModalAnswerer answer(watch(marked, ownDefaultFocused));
    CDlgMyMessageBox box(nullptr, "Text", "Caption", 3, -1);
    box.Run();
    EXPECT_TRUE(marked);
  }
  {
    SCOPED_TRACE("a notice with its OK");
    bool marked = false;
    velmarod::test::ModalAnswerer answer(watch(marked, ownDefaultFocused));
    RunSystemMessageBox(nullptr, "Text", "Caption", 0x40);
    EXPECT_TRUE(marked);
  }
  {
    SCOPED_TRACE("the Stop question, opened by a click on Stop");
    bool marked = false;
    velmarod::test::ModalAnswerer answer(watch(marked, ownDefaultFocused));
    InitProgressState();
    ProgressControl("", "1");
    CDlgProgress* progress = GetVelmarodApp().GetWxUi()->GetProgressWindow();
    ASSERT_NE(progress, nullptr);
    progress->OnStop();
    EXPECT_TRUE(marked);
    progress->Destroy();
    velmarod::test::RunEventsUntil([] { return !IsProgressWindowAlive(); }, 3000);
  }
  {
    SCOPED_TRACE("the system's Yes/No, No the default");
    bool marked = false;
    velmarod::test::ModalAnswerer answer(
        watch(marked, [](wxDialog* box) { return gtk::FocusedButton(box->GetHandle()) == gtk::kNo; }));
    wxMessageDialog box(nullptr, "Text", "Caption", wxYES_NO | wxNO_DEFAULT | wxICON_NONE);
    box.ShowModal();
    EXPECT_TRUE(marked);
  }
  velmarod::test::RunEventsFor(100);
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

// The presets list opens with nothing selected and the explanation shown;
// the first key that moves in it lands on its first entry (or, for End,
// its last) and selects it, and Space selects the entry under the ring.
TEST_F(WindowKeysTest, TheFirstKeyInThePresetsListSelectsAnEntry) {
  gSettings.presetsDirectory = dir_.string();
  {
    std::u16string text = u"\uFEFFPreset@BDescription Mine\r\nMinimize@BPops 1\r\n";
    std::ofstream(dir_ / "Mine.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  }
  struct Case {
    const char* what;
    int key;
    bool last;  // the last entry rather than the first
  };
  for (const Case& c : {Case{"Space", WXK_SPACE, false}, Case{"Down", WXK_DOWN, false}, Case{"Up", WXK_UP, false},
                        Case{"Home", WXK_HOME, false}, Case{"End", WXK_END, true}}) {
    SCOPED_TRACE(c.what);
    CDlgPresets dialog;
    wxListCtrl* list = dialog.List();
    bool keyDone = false;
    list->Bind(wxEVT_KEY_UP, [&](wxKeyEvent& event) {
      keyDone = keyDone || event.GetKeyCode() == c.key;
      event.Skip();
    });
    const int result = TypeWhileModal(
        dialog, c.key,
        [&]() -> wxWindow* {
          EXPECT_EQ(list->GetSelectedItemCount(), 0);
          EXPECT_FALSE(dialog.UseButton()->IsEnabled());
          return list;
        },
        10000, [&] { return keyDone; });
    EXPECT_EQ(result, kStillOpen);
    EXPECT_TRUE(keyDone);
    const long expected = c.last ? list->GetItemCount() - 1 : 0;
    EXPECT_EQ(list->GetItemState(expected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED),
              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    dialog.UpdateSelectionView();
    EXPECT_TRUE(dialog.UseButton()->IsEnabled());
  }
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
  // For a window that stays open: true once the key's effect is there.
  std::function<bool(wxDialog*)> shown = {};
  // Answers a window the key opened (wxID_NONE lets it show; it is then
  // answered by keys), or kNotMine. A window nobody expects is a fault.
  std::function<int(wxDialog*)> answer = {};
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
      // container's OK. It has no Cancel: Escape does what its close box
      // does, OK, and keeps the changes.
      {"Advanced Options, check box, Enter", Container(0), OnPage(kIdRememberDir), WXK_RETURN, kStillOpen, remember,
       untick, [] {}},
      {"Advanced Options, check box, Escape", Container(0), OnPage(kIdRememberDir), WXK_ESCAPE, wxID_OK, remember,
       untick, [] { EXPECT_EQ(gSettings.rememberDir, 0); }},
      {"Advanced Options, text field, Enter", Container(7), OnPage(kIdNewSuffix), WXK_RETURN, kStillOpen, suffix, type},
      {"Advanced Options, list, Enter", Container(2), OnPage(kIdOutputFormatList), WXK_RETURN, kStillOpen, {}},
      {"Advanced Options, tree, Enter", Container(0),
       [](wxDialog* w) { return static_cast<wxWindow*>(dynamic_cast<CDlgAdvancedOptions*>(w)->Tree()); }, WXK_RETURN,
       wxID_OK, remember, untick, [] { EXPECT_EQ(gSettings.rememberDir, 0); }},
      {"Advanced Options, tree, Escape", Container(0),
       [](wxDialog* w) { return static_cast<wxWindow*>(dynamic_cast<CDlgAdvancedOptions*>(w)->Tree()); }, WXK_ESCAPE,
       wxID_OK, remember, untick, [] { EXPECT_EQ(gSettings.rememberDir, 0); }},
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

// A user preset, saved as the program saves one, that switches "Minimize
// Pops" on.
void WriteUserPreset(const fs::path& folder, const std::string& name) {
  const std::u16string text = u"\uFEFFPreset@BDescription Mine\r\nMinimize@BPops 1\r\n";
  std::ofstream(folder / (name + ".txt"), std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
}

// A box of the program answered from the keyboard: the key typed with the
// focus on one of its buttons. `answered` counts the boxes closed so.
void AnswerByKey(wxDialog* box, int button, int key, const std::shared_ptr<int>& answered) {
  box->CallAfter([box, button, key, answered] {
    velmarod::test::RunEventsFor(50);
    wxWindow* control = box->FindWindow(button);
    if (control == nullptr || !TypeKey(control, key)) {
      ADD_FAILURE() << "the box's button could not get the focus";
      box->EndModal(wxID_CANCEL);
      return;
    }
    if (!velmarod::test::RunEventsUntil([box] { return !box->IsModal(); }, 10000)) {
      ADD_FAILURE() << "the key left the box \"" << box->GetTitle().utf8_string() << "\" open";
      box->EndModal(wxID_CANCEL);
      return;
    }
    ++*answered;
  });
}

// What a box looked like.
struct SeenBox {
  std::string caption;
  long icon;
};

template <class D>
D* As(wxDialog* window) {
  return dynamic_cast<D*>(window);
}

// The presets dialog: Enter is "Use selected" (nothing happens while nothing
// is selected) except on a button, which it presses; Escape is Cancel. The
// New preset dialog: Enter is OK except in the description, where it starts
// a new line, and on Cancel; a missing name is refused with a stop box, the
// dialog staying open; Escape is Cancel.
std::vector<KeyCase> PresetsKeyCases() {
  const fs::path folder = velmarod::test::MakeTempDir("key-presets-table");
  const auto newOpened = std::make_shared<int>(0);
  const auto answered = std::make_shared<int>(0);
  const auto boxes = std::make_shared<std::vector<SeenBox>>();
  const auto prepare = [=] {
    *newOpened = 0;
    *answered = 0;
    boxes->clear();
    gSettings.presetsDirectory = folder.string();
    fs::remove(folder / "Keys.txt");
    WriteUserPreset(folder, "Mine");
    gSettings.minimizePops = 0;
    WriteProfileInt(kSettingsSection, "Minimize Pops", 0);
  };
  const auto presets = [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    window.reset(new CDlgPresets());
  };
  // The user preset, listed first, selected as a click would.
  const auto select = [](wxDialog* window) {
    auto* dialog = As<CDlgPresets>(window);
    dialog->List()->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EXPECT_TRUE(velmarod::test::RunEventsUntil(
        [dialog] { return dialog->UseButton()->IsEnabled() && dialog->DeleteButton()->IsEnabled(); }, 3000));
  };
  // Nothing selected after an entry was, as Ctrl+Space leaves it.
  const auto unselect = [select](wxDialog* window) {
    auto* dialog = As<CDlgPresets>(window);
    select(window);
    for (long i = 0; i < dialog->List()->GetItemCount(); ++i) dialog->List()->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    EXPECT_TRUE(velmarod::test::RunEventsUntil([dialog] { return !dialog->UseButton()->IsEnabled(); }, 3000));
  };
  const auto applied = [] { EXPECT_EQ(gSettings.minimizePops, 1); };
  const auto notApplied = [] { EXPECT_EQ(gSettings.minimizePops, 0); };
  const auto newPreset = [newOpened](wxDialog* shown) {
    if (As<CDlgPresetsNew>(shown) == nullptr) return kNotMine;
    ++*newOpened;
    return static_cast<int>(wxID_CANCEL);
  };
  const auto nothingOpened = [=] {
    notApplied();
    EXPECT_EQ(*newOpened, 0);
    EXPECT_TRUE(fs::exists(folder / "Mine.txt"));
  };

  const auto fresh = [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    auto* dialog = new CDlgPresetsNew();
    dialog->SetListedNames({"Mine", "Vinyl, standard"});
    window.reset(dialog);
  };
  const auto named = [](const char* name) {
    return [name](wxDialog* window) {
      As<CDlgPresetsNew>(window)->NameCtrl()->ChangeValue(name);
      auto* description = As<CDlgPresetsNew>(window)->DescriptionCtrl();
      description->ChangeValue("First line");
      description->SetInsertionPointEnd();
    };
  };
  // The boxes of New preset, answered from the keyboard.
  const auto byKey = [=](int key) {
    return [=](wxDialog* shown) {
      auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
      if (box == nullptr) return kNotMine;
      boxes->push_back({box->GetCaption().utf8_string(), box->GetMessageDialogStyle() & wxICON_MASK});
      AnswerByKey(shown, wxID_OK, key, answered);
      return static_cast<int>(wxID_NONE);
    };
  };
  const auto saved = [=] {
    EXPECT_TRUE(fs::exists(folder / "Keys.txt"));
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, kProgramTitle);  // "Success. New preset was created."
    EXPECT_EQ(*answered, 1);
  };
  const auto notSaved = [=] {
    EXPECT_FALSE(fs::exists(folder / "Keys.txt"));
    EXPECT_TRUE(boxes->empty());
  };
  // The refusal of an empty name: a stop box, answered, and the dialog
  // still open.
  const auto refused = [=] {
    EXPECT_FALSE(fs::exists(folder / "Keys.txt"));
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "No preset name");
    EXPECT_EQ((*boxes)[0].icon, wxICON_ERROR);
  };
  const auto boxAnswered = [answered](wxDialog*) { return *answered == 1; };
  const auto newLine = [](wxDialog* window) {
    return As<CDlgPresetsNew>(window)->DescriptionCtrl()->GetValue() == "First line\n";
  };

  return {
      {"Presets, list, Enter", presets, Id(kIdPresetsList), WXK_RETURN, wxID_OK, prepare, select, applied},
      {"Presets, list as it opens, Enter", presets, Id(kIdPresetsList), WXK_RETURN, kStillOpen, prepare, {},
       nothingOpened},
      {"Presets, list with nothing selected, Enter", presets, Id(kIdPresetsList), WXK_RETURN, kStillOpen, prepare,
       unselect, nothingOpened},
      {"Presets, list, Escape", presets, Id(kIdPresetsList), WXK_ESCAPE, wxID_CANCEL, prepare, select, nothingOpened},
      {"Presets, Use selected, Enter", presets, Id(kIdPresetsUse), WXK_RETURN, wxID_OK, prepare, select, applied},
      {"Presets, Use selected, Escape", presets, Id(kIdPresetsUse), WXK_ESCAPE, wxID_CANCEL, prepare, select,
       nothingOpened},
      {"Presets, New preset, Enter", presets, Id(kIdPresetsNew), WXK_RETURN, kStillOpen, prepare, select, notApplied,
       [newOpened](wxDialog*) { return *newOpened == 1; }, newPreset},
      {"Presets, New preset, Escape", presets, Id(kIdPresetsNew), WXK_ESCAPE, wxID_CANCEL, prepare, select,
       nothingOpened, {}, newPreset},
      {"Presets, Delete, Enter", presets, Id(kIdPresetsDelete), WXK_RETURN, kStillOpen, prepare, select, notApplied,
       [folder](wxDialog* window) {
         return !fs::exists(folder / "Mine.txt") && As<CDlgPresets>(window)->List()->GetItemText(0) != "Mine";
       }},
      {"Presets, Delete, Escape", presets, Id(kIdPresetsDelete), WXK_ESCAPE, wxID_CANCEL, prepare, select,
       nothingOpened},
      {"Presets, Cancel, Enter", presets, Id(wxID_CANCEL), WXK_RETURN, wxID_CANCEL, prepare, select, nothingOpened},

      {"New preset, name, Enter", fresh, Id(kIdNewPresetName), WXK_RETURN, wxID_OK, prepare, named("Keys"), saved, {},
       byKey(WXK_RETURN)},
      {"New preset, empty name, Enter, the box answered by Enter", fresh, Id(kIdNewPresetName), WXK_RETURN,
       kStillOpen, prepare, named(""), refused, boxAnswered, byKey(WXK_RETURN)},
      {"New preset, empty name, Enter, the box answered by Escape", fresh, Id(kIdNewPresetName), WXK_RETURN,
       kStillOpen, prepare, named(""), refused, boxAnswered, byKey(WXK_ESCAPE)},
      {"New preset, name, Escape", fresh, Id(kIdNewPresetName), WXK_ESCAPE, wxID_CANCEL, prepare, named("Keys"),
       notSaved, {}, byKey(WXK_RETURN)},
      {"New preset, description, Enter", fresh, Id(kIdNewPresetDescription), WXK_RETURN, kStillOpen, prepare,
       named("Keys"), notSaved, newLine, byKey(WXK_RETURN)},
      {"New preset, description, Escape", fresh, Id(kIdNewPresetDescription), WXK_ESCAPE, wxID_CANCEL, prepare,
       named("Keys"), notSaved, {}, byKey(WXK_RETURN)},
      {"New preset, OK, Enter", fresh, Id(wxID_OK), WXK_RETURN, wxID_OK, prepare, named("Keys"), saved, {},
       byKey(WXK_RETURN)},
      {"New preset, OK, Escape", fresh, Id(wxID_OK), WXK_ESCAPE, wxID_CANCEL, prepare, named("Keys"), notSaved, {},
       byKey(WXK_RETURN)},
      {"New preset, Cancel, Enter", fresh, Id(wxID_CANCEL), WXK_RETURN, wxID_CANCEL, prepare, named("Keys"), notSaved,
       {}, byKey(WXK_RETURN)},
  };
}

// The preview dialog: Enter is Play wherever the focus is but on Quit (the
// dialog stays open for the next preview), Escape is Quit, which keeps Start
// and Length as typed.
std::vector<KeyCase> PreviewKeyCases() {
  const auto played = std::make_shared<int>(0);
  const auto prepare = [played] {
    *played = 0;
    gSettings.previewStart = 0;
    gSettings.previewDuration = 1;
    if (!fs::exists("tone.wav")) {
      velmarod::test::WritePcm16Wav("tone.wav", 2, 44100, std::vector<int16_t>(2 * 44100, 1000));
    }
  };
  const auto preview = [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    window.reset(new CDlgPreview(nullptr, "tone.wav\r\n"));
  };
  // The playback window shows that the excerpt was prepared and played; it
  // has keys of its own, tested above.
  const auto playback = [played](wxDialog* shown) {
    if (As<CDlgPreviewing>(shown) == nullptr) return kNotMine;
    ++*played;
    return static_cast<int>(wxID_OK);
  };
  const auto playedOnce = [played](wxDialog*) { return *played == 1; };
  const auto notPlayed = [played] { EXPECT_EQ(*played, 0); };
  const auto typeStart = [](wxDialog* window) { As<CDlgPreview>(window)->StartEdit()->ChangeValue("1200"); };
  // The file selected as a click would, which makes it the list's current item.
  const auto select = [](wxDialog* window) {
    As<CDlgPreview>(window)->FileList()->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  };
  const auto quitKeptTheStart = [played] {
    EXPECT_EQ(*played, 0);
    EXPECT_EQ(gSettings.previewStart, 1200);
  };
  return {
      {"Preview, list, Enter", preview, Id(kIdPreviewFileList), WXK_RETURN, kStillOpen, prepare, {}, {}, playedOnce,
       playback},
      {"Preview, list with an item clicked, Enter", preview, Id(kIdPreviewFileList), WXK_RETURN, kStillOpen, prepare,
       select, {}, playedOnce, playback},
      {"Preview, list, Escape", preview, Id(kIdPreviewFileList), WXK_ESCAPE, wxID_CANCEL, prepare, typeStart,
       quitKeptTheStart, {}, playback},
      {"Preview, Start, Enter", preview, Id(kIdPreviewStart), WXK_RETURN, kStillOpen, prepare, {}, {}, playedOnce,
       playback},
      {"Preview, Start, Escape", preview, Id(kIdPreviewStart), WXK_ESCAPE, wxID_CANCEL, prepare, typeStart,
       quitKeptTheStart, {}, playback},
      {"Preview, Start's arrows, Enter", preview, Id(kIdPreviewStartSpin), WXK_RETURN, kStillOpen, prepare, {}, {},
       playedOnce, playback},
      {"Preview, Length's arrows, Escape", preview, Id(kIdPreviewLengthSpin), WXK_ESCAPE, wxID_CANCEL, prepare, {},
       notPlayed, {}, playback},
      {"Preview, Play, Enter", preview, Id(wxID_OK), WXK_RETURN, kStillOpen, prepare, {}, {}, playedOnce, playback},
      {"Preview, Play, Escape", preview, Id(wxID_OK), WXK_ESCAPE, wxID_CANCEL, prepare, {}, notPlayed, {}, playback},
      {"Preview, Quit, Enter", preview, Id(wxID_CANCEL), WXK_RETURN, wxID_CANCEL, prepare, {}, notPlayed, {},
       playback},
  };
}

// The About box: Enter on OK is OK, on the web link it opens the link and
// the box stays (the link on the text-only About page too); Escape is
// Cancel. `opened` is the file the desktop's
// opener writes each target it is given into.
std::vector<KeyCase> AboutKeyCases(const fs::path& opened) {
  const auto prepare = [opened] { fs::remove(opened); };
  const auto about = [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    window.reset(new CAboutDlg(nullptr));
  };
  const auto linkOpened = [opened](wxDialog*) {
    std::ifstream in(opened);
    std::string line;
    return std::getline(in, line) && line == kAboutWebSite;
  };
  const auto nothingOpened = [opened] { EXPECT_FALSE(fs::exists(opened)); };
  return {
      {"About, OK, Enter", about, Id(wxID_OK), WXK_RETURN, wxID_OK, prepare, {}, nothingOpened},
      {"About, OK, Escape", about, Id(wxID_OK), WXK_ESCAPE, wxID_CANCEL, prepare, {}, nothingOpened},
      {"About, link, Enter", about, Id(kIdAboutWebLink), WXK_RETURN, kStillOpen, prepare, {}, {}, linkOpened},
      {"About, link, Escape", about, Id(kIdAboutWebLink), WXK_ESCAPE, wxID_CANCEL, prepare, {}, nothingOpened},
      // The same link on the text-only About page: a button there too.
      {"text-only About page, link, Enter", TextOnlyPage(8), OnPage(kIdAboutWebLink), WXK_RETURN, kStillOpen, prepare,
       {}, {}, linkOpened},
  };
}

// The text-only launcher: Enter presses the focused button (a page button
// opens its page), Escape and Close close it.
std::vector<KeyCase> LauncherKeyCases() {
  const auto pages = std::make_shared<std::vector<int>>();
  const auto prepare = [pages] {
    pages->clear();
    gSettings.displayGraphics = 0;
  };
  const auto launcher = [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    window.reset(new CDlgVdAdvancedOptions(nullptr));
  };
  const auto page = [pages](wxDialog* shown) {
    auto* host = As<CDlgVdAdvancedOptions2>(shown);
    if (host == nullptr) return kNotMine;
    pages->push_back(host->PageIndex());
    return static_cast<int>(wxID_CANCEL);
  };
  const auto opened = [pages](int index) {
    return [pages, index](wxDialog*) { return *pages == std::vector<int>{index}; };
  };
  const auto noPage = [pages] { EXPECT_TRUE(pages->empty()); };
  const auto button = [](int index) {
    return [index](wxDialog* window) -> wxWindow* { return As<CDlgVdAdvancedOptions>(window)->PageButton(index); };
  };
  return {
      {"launcher, General, Enter", launcher, button(0), WXK_RETURN, kStillOpen, prepare, {}, {}, opened(0), page},
      {"launcher, Suffixes, Enter", launcher, button(7), WXK_RETURN, kStillOpen, prepare, {}, {}, opened(7), page},
      {"launcher, About, Enter", launcher, button(8), WXK_RETURN, kStillOpen, prepare, {}, {}, opened(8), page},
      {"launcher, page button, Escape", launcher, button(2), WXK_ESCAPE, wxID_CANCEL, prepare, {}, noPage, {}, page},
      {"launcher, Close, Enter", launcher, Id(wxID_CANCEL), WXK_RETURN, wxID_CANCEL, prepare, {}, noPage, {}, page},
      {"launcher, Close, Escape", launcher, Id(wxID_CANCEL), WXK_ESCAPE, wxID_CANCEL, prepare, {}, noPage, {}, page},
  };
}

// A number field holding text that is no number, Enter typed in it: the
// "Not a number" box names the field, the dialog stays open with the focus
// back in the field, and nothing is stored. One field of each settings
// dialog that has number fields, and each kind of field of Filter
// Frequencies.
std::vector<KeyCase> NumberFieldKeyCases() {
  const auto refusals = std::make_shared<std::vector<std::string>>();
  const auto refusal = [refusals](wxDialog* shown) {
    auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
    if (box == nullptr || box->GetCaption() != "Not a number") return kNotMine;
    refusals->push_back(box->GetMessage().utf8_string());
    return static_cast<int>(wxID_OK);
  };
  const auto typed = [](int id, const char* text) {
    return [id, text](wxDialog* window) { dynamic_cast<wxTextCtrl*>(window->FindWindow(id))->ChangeValue(text); };
  };
  // The box was answered and the field had the focus again while the
  // dialog was open.
  const auto focusBack = std::make_shared<bool>(false);
  const auto refusedIn = [refusals, focusBack](int id) {
    return [refusals, focusBack, id](wxDialog* window) {
      if (window->IsModal() && refusals->size() == 1 && wxWindow::FindFocus() == window->FindWindow(id)) {
        *focusBack = true;
      }
      return *focusBack;
    };
  };
  struct Field {
    const char* name;
    std::function<void(std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>&)> open;
    int id;
    const char* text;
    const char* called;
    int32_t GlobalSettings::*setting;
    int32_t stored;
  };
  using FF = CDlgOptionsFilterFrequencies;
  const Field fields[] = {
      {"Big Clicks, Slope Trigger", Plain<CDlgOptionsBigClicks>(), CDlgOptionsBigClicks::kIdSlopeTrigger, "x",
       "\"Slope Trigger\" field", &GlobalSettings::bigClicksSlopeTrigger, 70},
      {"Small Pops, Trigger", Plain<CDlgOptionsSmallPops>(), CDlgOptionsSmallPops::kIdPeakFactor, "",
       "\"Trigger\" field", &GlobalSettings::dePopPeakFactor, 24},
      {"Tape Hiss, Factor", Plain<DlgOptionsDeNoise>(), DlgOptionsDeNoise::kIdNoiseFactor, "-",
       "\"Factor (-100 to 100)\" field", &GlobalSettings::deNoiseNoiseFactor, 5},
      {"Filter Frequencies, remove above", Plain<FF>(), FF::kIdHiPass, "12k", "\"Remove frequencies above\" field",
       &GlobalSettings::filterHiPassFreq, 15000},
      {"Filter Frequencies, notch Hz", Plain<FF>(), FF::kIdFirstNotchFreq, "1-2", "Hz field of row 1",
       &GlobalSettings::filterRemFreq1, 440},
      {"Filter Frequencies, notch dB", Plain<FF>(), FF::kIdFirstNotchDb, "x", "dB field of row 1", &GlobalSettings::filterDB1, -6},
      {"Filter Frequencies, notch dB", Plain<FF>(), FF::kIdFirstNotchDb + 5, "1-2", "dB field of row 6", &GlobalSettings::filterDB6,
       12},
      {"Filter Frequencies, notch Q", Plain<FF>(), FF::kIdFirstNotchQ + 2, "", "Q field of row 3", &GlobalSettings::filterQ3, 7},
      {"Normalize Frequency, Gain", Plain<CDlgOptionsNormalizeFrequency>(), CDlgOptionsNormalizeFrequency::kIdGain,
       "abc", "\"Gain (dB)\" field", &GlobalSettings::gainFrequency, 3},
      {"Normalize Volume, Level", Plain<CDlgOptionsNormalizeVolume>(), CDlgOptionsNormalizeVolume::kIdLevel, "abc",
       "\"Level (dB)\" field", &GlobalSettings::normalizeVolDB, -24},
  };
  std::vector<KeyCase> cases;
  for (const Field& f : fields) {
    const std::string expected = std::string("Please enter a valid number in the ") + f.called;
    cases.push_back({f.name, f.open, Id(f.id), WXK_RETURN, kStillOpen,
                     [refusals, focusBack, f] {
                       refusals->clear();
                       *focusBack = false;
                       gSettings.*f.setting = f.stored;
                     },
                     typed(f.id, f.text),
                     [refusals, f, expected] {
                       EXPECT_EQ(*refusals, std::vector<std::string>{expected});
                       EXPECT_EQ(gSettings.*f.setting, f.stored);
                     },
                     refusedIn(f.id), refusal});
  }
  return cases;
}

// The final report ends on Escape as on Cancel, whether its text or its OK
// has the focus; Enter on OK is OK.
std::vector<KeyCase> FinalReportKeyCases() {
  const auto report = [](std::unique_ptr<wxDialog>&, std::unique_ptr<wxDialog>& window) {
    window.reset(new CDlgFinalReport(nullptr, "Could not open file a.wav\nCould not open file b.wav\n",
                                     "Final Report - Errors Found"));
  };
  return {
      {"Final Report, text, Escape", report, Id(kBoxTextId), WXK_ESCAPE, wxID_CANCEL, {}},
      {"Final Report, OK, Escape", report, Id(wxID_OK), WXK_ESCAPE, wxID_CANCEL, {}},
      {"Final Report, OK, Enter", report, Id(wxID_OK), WXK_RETURN, wxID_OK, {}},
  };
}

}  // namespace

void WindowKeysTest::RunKeyCases(const std::vector<KeyCase>& cases) {
  // No walk of the table makes GTK complain.
  velmarod::test::GtkWarningWatch gtkWarnings;
  struct Report {
    const velmarod::test::GtkWarningWatch& watch;
    ~Report() {
      for (const std::string& message : watch.Messages()) ADD_FAILURE() << message;
    }
  } report{gtkWarnings};
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    gSettings.newFileSuffix = "_NEW";
    gSettings.tmpFileSuffix = "_TMP";
    if (c.prepare) c.prepare();
    std::unique_ptr<wxDialog> owner, window;
    c.open(owner, window);
    velmarod::test::ModalAnswerer answers([&](wxDialog* shown) -> int {
      if (shown == window.get()) return static_cast<int>(wxID_NONE);
      // The tips some windows offer are not what is tested here.
      if (dynamic_cast<CDlgOneTime*>(shown) != nullptr) return static_cast<int>(wxID_OK);
      if (c.answer) {
        const int answer = c.answer(shown);
        if (answer != kNotMine) return answer;
      }
      ADD_FAILURE() << "the key opened \"" << shown->GetTitle().utf8_string() << "\"";
      return static_cast<int>(wxID_CANCEL);
    });
    bool checkBefore = false;
    wxCheckBox* check = nullptr;
    const bool closes = c.result != kStillOpen;
    std::function<bool()> shown;
    if (c.shown) shown = [&] { return c.shown(window.get()); };
    const int result = TypeWhileModal(
        *window, c.key,
        [&]() -> wxWindow* {
          wxWindow* control = c.focus(window.get());
          // What the user did comes after the window is active and the
          // control has the focus, as the user's own typing would: a focus
          // still moving when the window is activated would otherwise check
          // (and change) a field the test has just filled.
          if (c.touch) {
            if (control != nullptr && control->IsEnabled()) PutFocusOn(control);
            velmarod::test::RunEventsFor(100);
            c.touch(window.get());
          }
          check = dynamic_cast<wxCheckBox*>(control);
          if (check != nullptr) checkBefore = check->GetValue();
          return control;
        },
        closes || shown ? 10000 : 1500, shown);
    EXPECT_EQ(result, c.result);
    if (!closes && c.shown) {
      EXPECT_TRUE(c.shown(window.get())) << "the key did not do its work";
    }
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

// Enter and Escape typed on each kind of control of each window.
TEST_F(WindowKeysTest, EnterAndEscapeTypedOnEachKindOfControl) { RunKeyCases(KeyCases()); }

TEST_F(WindowKeysTest, EnterInANumberFieldHoldingNoNumberIsRefused) { RunKeyCases(NumberFieldKeyCases()); }

TEST_F(WindowKeysTest, FinalReportClosesOnEscapeFromItsTextAndItsOk) { RunKeyCases(FinalReportKeyCases()); }

// With an empty file list nothing can be played and the list takes no
// focus: the preview opens with the focus on Quit, so that Escape and Enter
// answer at once, without a Tab first.
TEST_F(WindowKeysTest, PreviewWithoutFilesAnswersEscapeAndEnterAtOnce) {
  for (const int key : {WXK_ESCAPE, WXK_RETURN}) {
    SCOPED_TRACE(key);
    gSettings.previewStart = 3;
    CDlgPreview preview(nullptr, "");
    wxWindow* focusAtOpening = nullptr;
    bool typed = false;
    preview.CallAfter([&] {
      velmarod::test::RunEventsUntil([&] { return preview.IsActive(); }, 3000);
      velmarod::test::RunEventsFor(100);
      focusAtOpening = wxWindow::FindFocus();
      // The key goes wherever the dialog put the focus.
      typed = wxUIActionSimulator().Char(key);
      if (!velmarod::test::RunEventsUntil([&] { return !preview.IsModal(); }, 3000)) preview.EndModal(kStillOpen);
    });
    EXPECT_EQ(preview.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(typed);
    EXPECT_EQ(focusAtOpening, preview.FindWindow(wxID_CANCEL));
    EXPECT_EQ(gSettings.previewStart, 3);
  }
}

// The presets dialog and the New preset dialog it opens.
TEST_F(WindowKeysTest, PresetsDialogsTakeEnterAndEscapeOnEachKindOfControl) { RunKeyCases(PresetsKeyCases()); }

TEST_F(WindowKeysTest, PreviewTakesEnterAsPlayAndEscapeAsQuitOnEachKindOfControl) {
  RunKeyCases(PreviewKeyCases());
}

TEST_F(WindowKeysTest, AboutBoxAndTextOnlyLauncherTakeEnterAndEscapeOnEachControl) {
  // A desktop opener that only writes down what it was given.
  const fs::path bin = velmarod::test::MakeTempDir("key-opener");
  const fs::path opened = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  RunKeyCases(AboutKeyCases(opened));
  setenv("PATH", path.c_str(), 1);
  RunKeyCases(LauncherKeyCases());
}

// The first start's question "Please answer", a box of the system, answered
// from the keyboard: it opens with No, the default, focused; Enter there and
// Escape keep the graphical mode; Yes reached by Tab or by its mnemonic and
// taken chooses text-only mode. The note that follows is closed.
TEST_F(WindowKeysTest, FirstRunQuestionAnsweredByTheKeys) {
  ASSERT_TRUE(gtk::Available());
  // A question the keys leave open is failed and closed in seconds.
  struct ShortGuard {
    velmarod::test::ModalTimeGuard* guard = velmarod::test::GetModalTimeGuard();
    int before = guard->LimitSeconds();
    ShortGuard() { guard->SetLimitSeconds(10); }
    ~ShortGuard() { guard->SetLimitSeconds(before); }
  } shortGuard;
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", 100);
  enum class To { Stay, TabToYes };
  struct Case {
    const char* name;
    To move;
    int key;
    int modifiers;
    int displayGraphics;
  };
  const Case cases[] = {
      {"Enter on No", To::Stay, WXK_RETURN, wxMOD_NONE, 1},
      {"Escape", To::Stay, WXK_ESCAPE, wxMOD_NONE, 1},
      {"Tab to Yes, Enter", To::TabToYes, WXK_RETURN, wxMOD_NONE, 0},
      {"Alt+Y", To::Stay, 'y', wxMOD_ALT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
    // The mode the answer must set, not the one it keeps.
    WriteProfileInt(kSettingsSection, "Display Graphics", 1 - c.displayGraphics);
    int questions = 0, notes = 0;
    int firstFocus = gtk::kNoButton, lastFocus = gtk::kNoButton;
    bool ringShown = false;
    bool typed = false;
    velmarod::test::ModalAnswerer answers([&](wxDialog* shown) -> int {
      if (dynamic_cast<CDlgOneTime*>(shown) != nullptr) {
        ++notes;
        return static_cast<int>(wxID_OK);
      }
      auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
      if (box == nullptr || box->GetCaption() != "Please answer" || questions++ > 0) {
        ADD_FAILURE() << "unexpected window \"" << shown->GetTitle().utf8_string() << "\"";
        return static_cast<int>(wxID_CANCEL);
      }
      // The box is made and run by GTK once this returns.
      wxTheApp->CallAfter([&, shown] {
        void* window = nullptr;
        const bool up = velmarod::test::RunEventsUntil(
            [&] {
              window = shown->GetHandle();
              if (window != nullptr && !gtk::IsActive(window)) gtk::Present(window);
              return window != nullptr && gtk::IsActive(window);
            },
            10000);
        if (!up) return;  // the guard of the test binary closes it, and the test fails below
        velmarod::test::RunEventsUntil([window] { return TakesInputNow(window); }, 3000);
        velmarod::test::RunEventsFor(50);
        firstFocus = gtk::FocusedButton(window);
        ringShown = gtk::FocusShown(window);
        wxUIActionSimulator keyboard;
        if (c.move == To::TabToYes) {
          for (int tab = 0; tab < 4 && gtk::FocusedButton(window) != gtk::kYes; ++tab) {
            const int before = gtk::FocusedButton(window);
            keyboard.Char(WXK_TAB);
            velmarod::test::RunEventsUntil([&] { return gtk::FocusedButton(window) != before; }, 3000);
          }
        }
        lastFocus = gtk::FocusedButton(window);
        typed = keyboard.Char(c.key, c.modifiers);
      });
      return static_cast<int>(wxID_NONE);
    });
    auto* main = new CVelmarodDlg();
    GetVelmarodApp().GetWxUi()->SetMainDialog(main);
    main->Show();
    velmarod::test::RunEventsFor(100);
    main->OnInitDialog();
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(typed);
    EXPECT_EQ(firstFocus, gtk::kNo) << "No is the default";
    // Before any key: the button Enter presses is marked as the focused one.
    EXPECT_TRUE(ringShown) << "the focus ring on No is not drawn";
    if (c.move == To::TabToYes) {
      EXPECT_EQ(lastFocus, gtk::kYes);
    }
    EXPECT_EQ(gSettings.displayGraphics, c.displayGraphics);
    EXPECT_EQ(notes, 1);
    main->screenReaderNotePending = 0;
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    main->Destroy();
    velmarod::test::RunEventsFor(50);
  }
  gSettings.displayGraphics = 1;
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
    bool typed = false, answered = false;
    velmarod::test::ModalAnswerer keys([&](wxDialog* shown) {
      auto* question = dynamic_cast<CDlgStopQuestion*>(shown);
      if (question == nullptr) return static_cast<int>(wxID_CANCEL);
      question->CallAfter([&, question] {
        velmarod::test::RunEventsFor(50);
        typed = TypeKey(question->FindWindow(c.focus), c.key);
        answered = velmarod::test::RunEventsUntil([question] { return !question->IsModal(); }, 3000);
        if (!answered) question->Answer(false);
      });
      return static_cast<int>(wxID_NONE);
    });
    window->OnStop();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(answered);
    EXPECT_EQ(GetUserAbort(), c.abort);
    if (wxWeakRef<CDlgProgress> left(GetVelmarodApp().GetWxUi()->GetProgressWindow()); left) left->Destroy();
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
