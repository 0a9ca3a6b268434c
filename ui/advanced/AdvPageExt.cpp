/*
 * Builds the EXT output page and moves its two settings between the controls and the stored
 * options. MakeControls creates the command field, the extension field with its keyboard filter,
 * the explanation text and the Reset button, all with empty captions. RefreshPage then fills every
 * value and caption, so it must run after MakeControls, whose pointers it uses. SavePage and
 * OnResetDefaults write the settings and show the stored values again.
 */
#include "ui/advanced/AdvPageExt.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/advanced/OutputPageRules.h"

namespace velmarod {

namespace {

// Looks up the English text's translation and turns the UTF-8 result into a toolkit string.
wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

}  // namespace

CDlgAdvancedOptionsOutputExt::CDlgAdvancedOptionsOutputExt(CAdvancedOptionsHost* host)
    : CDlgAdvancedOptionsOutputType(host, "EXT") {}

void CDlgAdvancedOptionsOutputExt::MakeControls() {
  MakeTitle();
  wxRect r = DluRect(7, 24, 292, 14);
  command_ = new wxTextCtrl(this, kIdExtCommand, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(7, 48, 70, 8);
  extensionLabel_ = new wxStaticText(this, kIdExtExtensionLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(80, 46, 60, 14);
  // Typing a path separator into the extension is refused at the keyboard;
  // a pasted one is refused when the page is saved.
  wxTextValidator noSeparators(wxFILTER_EXCLUDE_CHAR_LIST);
  noSeparators.SetCharExcludes("/\\");
  extension_ = new wxTextCtrl(this, kIdExtExtension, wxEmptyString, r.GetPosition(), r.GetSize(), 0, noSeparators);
  r = DluRect(7, 68, 292, 40);
  explanation_ = new wxStaticText(this, kIdExtExplanation, wxEmptyString, r.GetPosition(), r.GetSize(),
                                  wxST_NO_AUTORESIZE);
  r = DluRect(7, 112, 50, 14);
  reset_ = new wxButton(this, kIdExtReset, wxEmptyString, r.GetPosition(), r.GetSize());
  MakeNote(134);
  MakeOkButton(249, 178);
  reset_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnResetDefaults(); });
}

void CDlgAdvancedOptionsOutputExt::RefreshPage() {
  // ChangeValue, unlike SetValue, sends no text-change event, so filling the fields from the
  // settings is not taken for user typing.
  command_->ChangeValue(wxString::FromUTF8(GetOutputExternalCommand()));
  extension_->ChangeValue(wxString::FromUTF8(GetOutputExtCmdExtension()));
  explanation_->SetLabel(wxString::FromUTF8(ExtPageExplanation()));
  // The explanation is held as a plain window, so the cast is needed to reach Wrap; wrapping at
  // the control's own width keeps the text inside its fixed box.
  static_cast<wxStaticText*>(explanation_)->Wrap(explanation_->GetSize().x);
  extensionLabel_->SetLabel(Tr("Output extension:"));
  reset_->SetLabel(Tr("Reset"));
  RefreshTitleAndNote();
}

void CDlgAdvancedOptionsOutputExt::SavePage() {
  if (!SaveExternalOutput(command_->GetValue().utf8_string(), extension_->GetValue().utf8_string())) {
    // When SaveExternalOutput refuses, the field goes back to the extension that is still stored,
    // so it never shows a value that was not kept.
    extension_->ChangeValue(wxString::FromUTF8(GetOutputExtCmdExtension()));
    SystemMessageBox(static_cast<wxWindow*>(BoxOwner()), RefusedExtensionMessage(), Translate("Please Read"),
                     0x10);
  }
  // The base save runs whether or not the extension was refused.
  CDlgAdvancedOptionsChild::SavePage();
}

void CDlgAdvancedOptionsOutputExt::OnResetDefaults() {
  ResetExternalOutputDefaults();
  command_->ChangeValue(wxString::FromUTF8(GetOutputExternalCommand()));
  extension_->ChangeValue(wxString::FromUTF8(GetOutputExtCmdExtension()));
}

}  // namespace velmarod
