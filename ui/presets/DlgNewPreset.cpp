/*
 * Builds the "New Preset" dialog, checks the name typed into it and saves the preset. The
 * constructor lays out the introduction, the name and description fields and the OK, Cancel and
 * Help row, then binds the handlers. OK and Help reach OnOK and ShowHelp through OnButton, and F1
 * reaches ShowHelp through OnCharHook. OnOK checks the name against the names given to
 * SetListedNames, so without them only an empty name is refused. Only a name that passes reaches
 * SaveNewPreset, and the dialog closes only when the save succeeds.
 */
#include "ui/presets/DlgNewPreset.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/HelpWindow.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "presets/PresetActions.h"
#include "presets/PresetFiles.h"
#include "ui/common/AskedHelp.h"
#include "ui/common/MessageBox.h"

namespace velmarod {

namespace {

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

constexpr int kStopIcon = 0x10;

}  // namespace

CDlgPresetsNew::CDlgPresetsNew(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Tr("New Preset"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  // One width in dialog units serves the wrapped introduction and both fields, so all three scale
  // with the dialog font.
  const int width = ConvertDialogToPixels(wxSize(230, 0)).x;

  auto* intro = new wxStaticText(this, kIdNewPresetIntro,
                                 Tr("Enter a unique name and a description for your new preset. When you click OK, "
                                    "Velmarod will save the current options and their settings as the new preset."));
  intro->Wrap(width);
  top->Add(intro, 0, wxALL | wxEXPAND, 10);

  top->Add(new wxStaticText(this, kIdNewPresetNameLabel, Tr("Name:")), 0, wxLEFT | wxRIGHT, 10);
  name_ = new wxTextCtrl(this, kIdNewPresetName, wxEmptyString, wxDefaultPosition, wxSize(width, -1));
  top->Add(name_, 0, wxALL | wxEXPAND, 10);

  top->Add(new wxStaticText(this, kIdNewPresetDescriptionLabel, Tr("Description:")), 0, wxLEFT | wxRIGHT, 10);
  description_ = new wxTextCtrl(this, kIdNewPresetDescription, wxEmptyString, wxDefaultPosition,
                                wxSize(width, ConvertDialogToPixels(wxSize(0, 48)).y), wxTE_MULTILINE);
  // Proportion 1 means only the description grows when the resizable dialog is made taller.
  top->Add(description_, 1, wxALL | wxEXPAND, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, Tr("O&K"));
  buttons->Add(ok, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, Tr("&Cancel")), 0, wxRIGHT, 6);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_HELP, Tr("&Help")), 0);
  top->Add(buttons, 0, wxALL | wxEXPAND, 10);

  ok->SetDefault();
  SetSizerAndFit(top);
  Centre();
  // The name field takes the focus first, so typing starts with the name.
  name_->SetFocus();

  Bind(wxEVT_BUTTON, &CDlgPresetsNew::OnButton, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgPresetsNew::OnCharHook, this);
  // CallAfter holds the automatic help until the event loop runs, so it opens once the dialog is
  // showing.
  if (gSettings.showAutoHelp != 0) CallAfter([this] { ShowHelp(HelpAsked::ByItself); });
}

void CDlgPresetsNew::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case wxID_OK: OnOK(); break;
    case wxID_HELP: ShowHelp(HelpAsked::ByTheUser); break;
    // Cancel is passed on to wxDialog's own handling, which ends the dialog with wxID_CANCEL.
    default: event.Skip(); break;
  }
}

void CDlgPresetsNew::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1) {
    ShowHelp(HelpAsked::ByTheUser);
    return;
  }
  // Every other key, Escape and Enter included, goes on to the dialog's default handling.
  event.Skip();
}

void CDlgPresetsNew::ShowHelp(HelpAsked asked) { ShowHelpFor(this, kNewPresetHelpTopic, asked); }

void CDlgPresetsNew::OnOK() {
  // Taken exactly as typed: a leading blank makes a different name.
  const std::string name = name_->GetValue().utf8_string();
  const std::string description = description_->GetValue().utf8_string();
  // An empty or taken name shows a stop box and returns without closing, so the typed text stays
  // for correction.
  switch (CheckNewPresetName(name, listedNames_)) {
    case NewPresetNameCheck::Empty:
      RunSystemMessageBox(this, Translate("Please enter a unique preset name before clicking OK, or click Cancel to give up."),
                          Translate("No preset name"), kStopIcon);
      return;
    case NewPresetNameCheck::Taken:
      RunSystemMessageBox(this,
                          Translate("There is other preset with this name. Please enter a unique preset name before "
                                    "clicking OK, or click Cancel to give up."),
                          Translate("Preset name already exists"), kStopIcon);
      return;
    case NewPresetNameCheck::Ok:
      break;
  }
  if (SaveNewPreset(name, description)) EndModal(wxID_OK);
}

bool CDlgPresetsNew::SaveNewPreset(const std::string& name, const std::string& description) {
  std::string message;
  const bool ok = CreatePresetFile(name, description, message);
  // The message from CreatePresetFile is shown after both success and failure, with an empty
  // caption; only a failure gets the stop icon.
  RunSystemMessageBox(this, message, "", ok ? 0 : kStopIcon);
  return ok;
}

}  // namespace velmarod
