// Enter and Escape in each window, sent from each kind of control that can
// have the focus there: every window answers them as its own rules say,
// whatever holds the focus, and a box whose only button is OK closes on
// Escape. The keys go in as the toolkit delivers them, from the focused
// control up to its window.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/advanced/AdvPageGeneral.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/app/App.h"
#include "ui/app/WxUi.h"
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
