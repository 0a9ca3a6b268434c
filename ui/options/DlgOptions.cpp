#include "ui/options/DlgOptions.h"

#include <vector>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/weakref.h>

#include "core/HelpWindow.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/advanced/DlgTextOnlyOptions.h"
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/DlgOptionsStereoModifiers.h"
#include "ui/presets/DlgPresets.h"
#include "ui/presets/DlgPreview.h"
#include "ui/common/AskedHelp.h"
#include "ui/common/MessageBox.h"
#include "ui/common/ToolkitTypes.h"
#include "ui/options/SettingsDialog.h"

namespace velmarod {

namespace {

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

constexpr int kStopOk = 0x10;
// Rows whose operation needs one of its settings active to do anything.
constexpr int kStereoRow = 2;
constexpr int kFilterRow = 3;
constexpr int kHissRow = 4;

}  // namespace

CDlgOptions::CDlgOptions(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Tr("Velmarod Options"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  const bool graphical = gSettings.displayGraphics != 0;
  auto* rows = new wxFlexGridSizer(3, 6, 8);
  rows->AddGrowableCol(0);
  const auto table = OptionRows();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OptionRow& row = table[i];
    checks_[i] = new wxCheckBox(this, row.checkId, Tr(row.caption));
    auto* setup = new wxButton(this, row.setupId, Tr(row.setupCaption));
    helpButtons_[i] = new wxButton(this, row.helpButtonId,
                                   wxString::FromUTF8(OptionRowHelpCaption(gSettings.displayGraphics)),
                                   wxDefaultPosition, wxDefaultSize, graphical ? wxBU_EXACTFIT : 0);
    // The captions are alike from row to row: a screen reader names the
    // row's operation and the button's Alt key with each.
    SetAccessibleName(setup->GetHandle(), OptionRowSetupName(i));
    SetAccessibleName(helpButtons_[i]->GetHandle(), OptionRowHelpName(i));
    if (graphical) {
      const wxSize setupSize = setup->GetBestSize();
      helpButtons_[i]->SetMinSize(wxSize(setupSize.y + 4, setupSize.y));
    }
    rows->Add(checks_[i], 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    rows->Add(setup, 0, wxEXPAND);
    rows->Add(helpButtons_[i], 0, wxEXPAND);
  }

  auto* ok = new wxButton(this, wxID_OK, Tr("O&K"));
  auto* cancel = new wxButton(this, wxID_CANCEL, Tr("&Cancel"));
  // The presets dialog keeps its English caption in every language.
  auto* presets = new wxButton(this, kIdPresets, "&Presets");
  auto* advanced = new wxButton(this, kIdAdvanced, Tr("&Advanced"));
  auto* help = new wxButton(this, wxID_HELP, Tr("&Help"));
  auto* preview = new wxButton(this, kIdPreview, Tr("Previe&w"));
  ok->SetDefault();

  auto* side = new wxBoxSizer(wxVERTICAL);
  for (wxButton* button : {ok, cancel, presets, advanced, help, preview}) side->Add(button, 0, wxEXPAND | wxBOTTOM, 6);

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(rows, 1, wxALL, 12);
  body->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
            wxEXPAND | wxTOP | wxBOTTOM, 12);
  body->Add(side, 0, wxALL, 12);
  SetSizerAndFit(body);
  CentreOnParent();

  OptionsToCheckboxes();
  SetRowKeys();
  Bind(wxEVT_BUTTON, &CDlgOptions::OnButton, this);
  Bind(wxEVT_MENU, &CDlgOptions::OnRowKey, this);
  Bind(wxEVT_CHECKBOX, &CDlgOptions::OnCheckBox, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgOptions::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgOptions::OnCharHook, this);
  Bind(wxEVT_INIT_DIALOG, &CDlgOptions::OnInit, this);
}

void CDlgOptions::SetRowKeys() {
  // "?" shows no letter and three Setup buttons share one caption: their Alt
  // keys live in the accelerator table rather than in the captions.
  std::vector<wxAcceleratorEntry> entries;
  const auto table = OptionRows();
  for (std::size_t i = 0; i < table.size(); ++i) {
    entries.emplace_back(wxACCEL_ALT, OptionRowHelpKey(i), table[i].helpButtonId);
    if (table[i].setupAltKey != 0) entries.emplace_back(wxACCEL_ALT, table[i].setupAltKey, table[i].setupId);
  }
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

void CDlgOptions::OnRowKey(wxCommandEvent& event) {
  // An Alt key stands for its button, and does nothing while that is
  // disabled or hidden.
  if (FindOptionRow(event.GetId()) == nullptr) {
    event.Skip();
    return;
  }
  wxWindow* button = FindWindow(event.GetId());
  if (dynamic_cast<wxButton*>(button) == nullptr || !button->IsEnabled() || !button->IsShown()) return;
  wxCommandEvent click(wxEVT_BUTTON, event.GetId());
  click.SetEventObject(button);
  OnButton(click);
}

void CDlgOptions::OnInit(wxInitDialogEvent& event) {
  event.Skip();
  AutoHelp();
}

void CDlgOptions::AutoHelp() {
  if (gSettings.showAutoHelp != 0) OnHelp();
}

void CDlgOptions::OptionsToCheckboxes() {
  const OptionSwitches switches = SwitchesFromSettings(gSettings);
  for (int i = 0; i < 7; ++i) checks_[i]->SetValue(switches.on[i]);
}

void CDlgOptions::CheckboxesToOptions() {
  OptionSwitches switches;
  for (int i = 0; i < 7; ++i) switches.on[i] = checks_[i]->GetValue();
  StoreSwitches(switches, gSettings);
}

int CDlgOptions::WarnAndTurnOff(int row, const std::string& text, int32_t GlobalSettings::*member) {
  RunSystemMessageBox(this, text, Translate("Warning"), kStopOk);
  gSettings.*member = 0;
  checks_[row]->SetValue(false);
  return 0;
}

int CDlgOptions::CheckFilterFrequenciesActive() {
  if (IsFilterFrequenciesActive(gSettings) || !checks_[kFilterRow]->GetValue()) return 1;
  return WarnAndTurnOff(kFilterRow, FilterFrequenciesInactiveWarning(), &GlobalSettings::filterFrequencies);
}

int CDlgOptions::CheckStereoModifiersActive() {
  if (IsStereoModifiersActive(gSettings) || !checks_[kStereoRow]->GetValue()) return 1;
  return WarnAndTurnOff(kStereoRow, StereoModifiersInactiveWarning(), &GlobalSettings::stereoModifiers);
}

void CDlgOptions::Finish(int result) {
  if (IsModal()) {
    EndModal(result);
  } else {
    SetReturnCode(result);
    Hide();
  }
}

void CDlgOptions::OnOK() {
  CheckboxesToOptions();
  if (CheckFilterFrequenciesActive() == 0) return;
  if (CheckStereoModifiersActive() == 0) return;
  Finish(wxID_OK);
}

void CDlgOptions::OnCancel() {
  // The switches are not stored; what the settings dialogs stored stays.
  Finish(wxID_CANCEL);
}

void CDlgOptions::OnHelp() { ShowHelpFor(this, OptionsHelpTopic(gSettings.displayGraphics), HelpAsked::ByItself); }

void CDlgOptions::OnHelpAsked() {
  ShowHelpFor(this, OptionsHelpTopic(gSettings.displayGraphics), HelpAsked::ByTheUser);
}

void CDlgOptions::OnRowHelp(int row) {
  ShowDialogHelpTopic(this, OptionRows()[row].helpTopic, HelpAsked::ByTheUser);
}

void CDlgOptions::OnSetup(int row) {
  // Owned by this dialog, so that it always opens above it.
  switch (row) {
    case 0: CDlgOptionsBigClicks(this).ShowModal(); break;
    case 1: CDlgOptionsSmallPops(this).ShowModal(); break;
    case kStereoRow: CDlgOptionsStereoModifiers(this).ShowModal(); break;
    case kFilterRow: CDlgOptionsFilterFrequencies(this).ShowModal(); break;
    case kHissRow: DlgOptionsDeNoise(this).ShowModal(); break;
    case 5: CDlgOptionsNormalizeFrequency(this).ShowModal(); break;
    case 6: CDlgOptionsNormalizeVolume(this).ShowModal(); break;
    default: return;
  }
  if (row == kFilterRow) CheckFilterFrequenciesActive();
  if (row == kStereoRow) CheckStereoModifiersActive();
  AutoHelp();
}

void CDlgOptions::OnPresets() {
  // The presets work on the switches as they are ticked now, and the boxes
  // show what a preset applied leaves.
  CheckboxesToOptions();
  {
    // Owned by this dialog, so that it always opens above it.
    CDlgPresets presets(this);
    presets.ShowModal();
  }
  OptionsToCheckboxes();
  AutoHelp();
  CheckboxesToOptions();
}

void CDlgOptions::OnAdvanced() {
  int reset = 0;
  if (gSettings.displayGraphics == 0) {
    // Text-only mode: a launcher with one button per page.
    CDlgVdAdvancedOptions launcher(this);
    launcher.ShowModal();
    reset = launcher.resetRequested;
  } else {
    CDlgAdvancedOptions advanced(this);
    advanced.ShowModal();
    reset = advanced.resetRequested;
  }
  if (reset != 0) {
    // The user reset the whole program: Cancel hands that to the main window.
    resetRequested = 1;
    CallAfter([this] { OnCancel(); });
    return;
  }
  AutoHelp();
}

void CDlgOptions::OnPreview() {
  {
    CDlgPreview preview(this, fileList);
    // The switches as they are on screen, saved or not.
    int32_t* const flags[7] = {&preview.bigClicks,         &preview.smallPops, &preview.stereoModifiers,
                               &preview.filters,           &preview.hiss,      &preview.normalizeFrequency,
                               &preview.normalizeVolume};
    for (int i = 0; i < 7; ++i) *flags[i] = checks_[i]->GetValue() ? 1 : 0;
    preview.ShowModal();
  }
  AutoHelp();
}

namespace {
// The keyboard goes back to the button that opened a dialog once that
// dialog has closed: the toolkit, and the help shown afterwards, would
// leave it on the window's first control.
class FocusBackTo {
 public:
  explicit FocusBackTo(wxWindow* opener) : opener_(opener) {}
  ~FocusBackTo() {
    if (opener_ && opener_->IsEnabled() && opener_->IsShownOnScreen()) opener_->SetFocus();
  }
  FocusBackTo(const FocusBackTo&) = delete;
  FocusBackTo& operator=(const FocusBackTo&) = delete;

 private:
  wxWeakRef<wxWindow> opener_;
};
}  // namespace

void CDlgOptions::OnButton(wxCommandEvent& event) {
  const int id = event.GetId();
  switch (id) {
    case wxID_OK: OnOK(); return;
    case wxID_CANCEL: OnCancel(); return;
    case wxID_HELP: OnHelpAsked(); return;
    case kIdPresets: {
      const FocusBackTo back(FindWindow(id));
      OnPresets();
      return;
    }
    case kIdAdvanced: {
      const FocusBackTo back(FindWindow(id));
      OnAdvanced();
      return;
    }
    case kIdPreview: {
      const FocusBackTo back(FindWindow(id));
      OnPreview();
      return;
    }
    default: break;
  }
  const auto table = OptionRows();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].setupId == id) {
      const FocusBackTo back(FindWindow(id));
      OnSetup(static_cast<int>(i));
      return;
    }
    if (table[i].helpButtonId == id) {
      OnRowHelp(static_cast<int>(i));
      return;
    }
  }
  event.Skip();
}

void CDlgOptions::OnCheckBox(wxCommandEvent& event) {
  if (event.GetId() == OptionRows()[kHissRow].checkId && checks_[kHissRow]->GetValue()) {
    ShowOneTimeMessage(static_cast<wxWindow*>(this), TapeHissTipText(), TapeHissTipTitle(), kSettingsSection,
                       kTapeHissTipKey, 370, 220);
  }
  event.Skip();
}

void CDlgOptions::OnClose(wxCloseEvent&) { OnCancel(); }

void CDlgOptions::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1) {
    OnHelpAsked();
    return;
  }
  event.Skip();
}

}  // namespace velmarod
