// Each message box of the windows, opened as a user opens it: its title and
// the icon that tells how grave it is (stop for a refusal, exclamation for a
// warning that asks, none for a plain question). The questions are answered
// by the keys, never for the user.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/TestEnvironment.h"
#include "ui/WxTestSupport.h"
#include "ui/advanced/AdvPageGeneral.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/app/App.h"
#include "ui/options/DlgOptions.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/presets/DlgNewPreset.h"

using namespace velmarod;

namespace {

// What a box showed: its title and the icon part of its style.
struct Shown {
  std::string title;
  // The style bits masked with wxICON_MASK, so 0 means the box showed no icon.
  long icon = 0;
};

// Notes every message box that opens and answers it with its negative or
// only button, as a user who only reads it would.
class BoxRecorder {
 public:
  // Each modal dialog that opens is handed to the answerer; a dialog that is not a message box is
  // not recorded and gets wxID_NONE, a Yes/No box is answered No and any other box OK, so no
  // question is ever accepted for the user.
  BoxRecorder()
      : answerer_([this](wxDialog* dialog) {
          auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
          if (box == nullptr) return static_cast<int>(wxID_NONE);
          shown.push_back({dialog->GetTitle().utf8_string(), box->GetMessageDialogStyle() & wxICON_MASK});
          return static_cast<int>((box->GetMessageDialogStyle() & wxYES_NO) != 0 ? wxID_NO : wxID_OK);
        }) {}
  // The boxes in the order they opened; the test checks only the first.
  std::vector<Shown> shown;

 private:
  // Declared after shown, so the vector already exists when the answerer starts recording into it.
  velmarod::test::ModalAnswerer answerer_;
};

// One scenario: a name for the failure trace, the steps that open the box, and the title and icon
// the first box must have.
struct BoxCase {
  const char* name;
  std::function<void()> open;  // what the user does until the box shows
  const char* title;
  long icon;
};

// ASSERT_NE in a void helper returns only from SetField, not from the test, so the case goes on
// and fails later if no box opens; ChangeValue sets the text without sending a text-change event.
void SetField(wxWindow* window, int id, const char* text) {
  auto* field = dynamic_cast<wxTextCtrl*>(window->FindWindow(id));
  ASSERT_NE(field, nullptr) << id;
  field->ChangeValue(text);
}

// Cases that queue their action with CallAfter run it inside the dialog's ShowModal loop, so the
// box opens over a modal parent as it does for a user; the action then ends the parent with Cancel
// if it is still modal, so ShowModal returns.
std::vector<BoxCase> BoxCases() {
  return {
      {"text-only page refused",
       [] {
         // 0 selects the text-only page this case opens; the loop and TearDown set the value back
         // to 1.
         gSettings.displayGraphics = 0;
         CDlgVdAdvancedOptions launcher(nullptr);
         CDlgVdAdvancedOptions2 host(&launcher, 7);
         host.OnInitDialog();
         // The temporary suffix is made equal to the new-file suffix the loop sets ("_NEW"), a
         // value the page refuses when OK is pressed.
         SetField(host.Page(), kIdTmpSuffix, "_NEW");
         host.CallAfter([&host] {
           host.OnPageOK();
           if (host.IsModal()) host.EndModal(wxID_CANCEL);
         });
         host.ShowModal();
       },
       "Please Read", wxICON_ERROR},
      {"Advanced Options refused",
       [] {
         CDlgAdvancedOptions container(nullptr);
         SetField(container.Page(7), kIdTmpSuffix, "_NEW");
         container.CallAfter([&container] {
           container.OnOK();
           if (container.IsModal()) container.EndModal(wxID_CANCEL);
         });
         container.ShowModal();
       },
       "Please Read", wxICON_ERROR},
      {"Filter Frequencies switch without a setting",
       [] {
         CDlgOptions options(nullptr);
         options.RowCheckBox(3)->SetValue(true);
         // The ticked row is copied into the options first, so the check that follows sees the
         // switch on with only default settings behind it.
         options.CheckboxesToOptions();
         options.CheckFilterFrequenciesActive();
       },
       "Warning", wxICON_ERROR},
      {"Stereo Modifiers switch without a setting",
       [] {
         CDlgOptions options(nullptr);
         options.RowCheckBox(2)->SetValue(true);
         options.CheckboxesToOptions();
         options.CheckStereoModifiersActive();
       },
       "Warning", wxICON_ERROR},
      {"number refused",
       [] {
         using F = CDlgOptionsFilterFrequencies;
         F dialog(nullptr);
         dialog.CallAfter([&dialog] {
           // Short event runs let the dialog appear and focus reach the field; moving focus on to
           // OK afterwards makes the field's check see "x-5", which is not a number.
           velmarod::test::RunEventsFor(50);
           wxWindow* field = dialog.FindWindow(F::kIdFirstNotchDb);
           field->SetFocus();
           velmarod::test::RunEventsFor(100);
           SetField(&dialog, F::kIdFirstNotchDb, "x-5");
           dialog.FindWindow(wxID_OK)->SetFocus();
           velmarod::test::RunEventsFor(300);
           dialog.EndModal(wxID_CANCEL);
         });
         dialog.ShowModal();
       },
       "Not a number", wxICON_ERROR},
      {"new preset without a name",
       [] {
         CDlgPresetsNew dialog(nullptr);
         // An empty name is what OnOK refuses.
         SetField(&dialog, kIdNewPresetName, "");
         dialog.OnOK();
       },
       "No preset name", wxICON_ERROR},
      {"screens enabled again",
       [] {
         CDlgAdvancedOptions container(nullptr);
         wxWindow* button = container.Page(0)->FindWindow(kIdEnableScreens);
         wxCommandEvent click(wxEVT_BUTTON, kIdEnableScreens);
         click.SetEventObject(button);
         // The click goes straight to the button's handler; no modal parent is needed, since the
         // box opens from the handler itself.
         button->GetEventHandler()->ProcessEvent(click);
       },
       "Velmarod", 0},
      {"reset question",
       [] {
         CDlgAdvancedOptions container(nullptr);
         container.CallAfter([&container] {
           wxCommandEvent click(wxEVT_BUTTON, kIdResetDefaults);
           wxWindow* button = container.Page(0)->FindWindow(kIdResetDefaults);
           click.SetEventObject(button);
           button->GetEventHandler()->ProcessEvent(click);
           container.EndModal(wxID_CANCEL);
         });
         container.ShowModal();
         // The recorder answers the question No, so no reset may be requested.
         EXPECT_EQ(container.resetRequested, 0);
       },
       "Velmarod reset", wxICON_WARNING},
  };
}

class BoxIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needs a running display; the message explains a missing one.
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    // Deleting the stored settings keeps earlier runs from changing what the dialogs show.
    DeleteSettingsKey();
    // Boxes then go through the windowed dialogs that the recorder can see.
    GetVelmarodApp().InstallWindowedUi();
  }
  void TearDown() override { gSettings.displayGraphics = 1; }
};

}  // namespace

TEST_F(BoxIconsTest, EachBoxHasItsTitleAndIcon) {
  for (const BoxCase& c : BoxCases()) {
    SCOPED_TRACE(c.name);
    // Every case starts from the defaults with Auto Help off, so no help screen opens beside the
    // box, and with fixed suffixes that some cases rely on.
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    gSettings.newFileSuffix = "_NEW";
    gSettings.tmpFileSuffix = "_TMP";
    BoxRecorder boxes;
    c.open();
    // Gives boxes queued by CallAfter time to open and be recorded.
    velmarod::test::RunEventsFor(20);
    // ASSERT ends the whole loop at the first case that opened no box.
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.front().title, c.title);
    EXPECT_EQ(boxes.shown.front().icon, c.icon);
    // Reset after every case, since only the text-only case changes it.
    gSettings.displayGraphics = 1;
  }
}

// The reset question answered by the keyboard: Escape never answers Yes (the
// whole program would be reset and closed), whatever button has the focus.
TEST_F(BoxIconsTest, ResetQuestionAnsweredByTheKeys) {
  struct Case {
    int key;
    int focus;
  };
  // Escape with the focus on either button, and Return with the focus on No; every one of these
  // must leave the reset unrequested.
  for (const Case& c : {Case{WXK_ESCAPE, wxID_YES}, Case{WXK_ESCAPE, wxID_NO}, Case{WXK_RETURN, wxID_NO}}) {
    SCOPED_TRACE(std::to_string(c.key) + (c.focus == wxID_YES ? " on Yes" : " on No"));
    InitSettingsDefaults();
    gSettings.showAutoHelp = 0;
    gSettings.newFileSuffix = "_NEW";
    gSettings.tmpFileSuffix = "_TMP";
    bool seen = false, typed = false;
    // The answerer returns wxID_NONE for the box, so the box runs its own modal loop and takes
    // real key presses queued on it through CallAfter.
    velmarod::test::ModalAnswerer keys([&](wxDialog* box) {
      if (dynamic_cast<wxMessageDialogBase*>(box) == nullptr) return static_cast<int>(wxID_NONE);
      seen = true;
      box->CallAfter([&, box] {
        velmarod::test::RunEventsFor(50);
        wxWindow* button = box->FindWindow(c.focus);
        // Raised and waited on until active, so the simulated key reaches this box and not another
        // window.
        box->Raise();
        velmarod::test::RunEventsUntil([box] { return box->IsActive(); }, 3000);
        if (button != nullptr) {
          button->SetFocus();
          // typed notes only whether focus reached the chosen button within 3000 ms; the key is
          // sent either way, and the test fails if focus never arrived.
          typed = velmarod::test::RunEventsUntil([button] { return wxWindow::FindFocus() == button; }, 3000);
          wxUIActionSimulator keyboard;
          keyboard.Char(c.key);
        }
        // A box that a key left open is closed with No.
        if (!velmarod::test::RunEventsUntil([box] { return !box->IsModal(); }, 1500) && box->IsModal()) {
          // The wait gives the key 1500 ms to close the box before No closes it.
          box->EndModal(wxID_NO);
        }
      });
      return static_cast<int>(wxID_NONE);
    });
    CDlgAdvancedOptions container(nullptr);
    container.CallAfter([&container] {
      wxWindow* button = container.Page(0)->FindWindow(kIdResetDefaults);
      wxCommandEvent click(wxEVT_BUTTON, kIdResetDefaults);
      click.SetEventObject(button);
      button->GetEventHandler()->ProcessEvent(click);
      if (container.IsModal()) container.EndModal(wxID_CANCEL);
    });
    container.ShowModal();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(typed);
    // Whatever key closed the box, the reset must not have been requested.
    EXPECT_EQ(container.resetRequested, 0);
  }
}
