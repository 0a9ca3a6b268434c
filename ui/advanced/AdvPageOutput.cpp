/*
 * Builds the Output page, whose one list picks the destination kind and writes it to the settings
 * store on every change, and the base shared by the WAV, MP3 and EXT pages. That base's
 * OnInitDialog calls the subclass's MakeControls and then RefreshPage. The subclass uses
 * MakeTitle, MakeNote and RefreshTitleAndNote to place and label the shared title line and note.
 */
#include "ui/advanced/AdvPageOutput.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>

#include "core/Settings.h"
#include "core/Translate.h"
#include "ui/advanced/OutputPageRules.h"

namespace velmarod {

namespace {

wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

}  // namespace

bool CDlgAdvancedOptionsOutput::OnInitDialog() {
  CDlgAdvancedOptionsChild::OnInitDialog();
  wxRect r = DluRect(7, 9, 90, 8);
  new wxStaticText(this, kIdOutputFormatLabel, Tr("Select output format:"), r.GetPosition(), r.GetSize());
  r = DluRect(100, 7, 60, 14);
  list_ = new wxChoice(this, kIdOutputFormatList, r.GetPosition(), r.GetSize());
  for (const std::string& item : OutputFormatItems()) list_->Append(wxString::FromUTF8(item));
  // The list position comes from the stored output format, mapped by OutputFormatSelection.
  list_->SetSelection(OutputFormatSelection(GetOutputFormat()));
  r = DluRect(7, 30, 292, 30);
  auto* note = new wxStaticText(this, kIdOutputNote, wxEmptyString, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
  // Outside graphical mode the note stays empty; because the note is created with a fixed size (no
  // auto-resize), Wrap can fit the text to the rectangle's width.
  if (IsGraphicalMode()) {
    note->SetLabel(wxString::FromUTF8(OutputPageNote()));
    note->Wrap(r.width);
  }
  MakeOkButton(249, 66);
  list_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnFormatSelChange(); });
  return true;
}

void CDlgAdvancedOptionsOutput::SavePage() {
  WriteProfileString(kSettingsSection, "Output Format", OutputFormatToStore(list_->GetSelection(), GetOutputFormat()));
  CDlgAdvancedOptionsChild::SavePage();
}

// Each change of the list saves at once, without waiting for OK.
void CDlgAdvancedOptionsOutput::OnFormatSelChange() { SavePage(); }

// ---- the WAV, MP3 and EXT pages' shared part -----------------------------------------

CDlgAdvancedOptionsOutputType::CDlgAdvancedOptionsOutputType(CAdvancedOptionsHost* host, const char* kind)
    : CDlgAdvancedOptionsChild(host), kind_(kind) {}

bool CDlgAdvancedOptionsOutputType::OnInitDialog() {
  CDlgAdvancedOptionsChild::OnInitDialog();
  // The controls must exist before RefreshPage, which sets their labels and selections.
  MakeControls();
  if (!IsGraphicalMode() && note_ != nullptr) {
    note_->Disable();
  }
  RefreshPage();
  return true;
}

void CDlgAdvancedOptionsOutputType::MakeTitle() {
  const wxRect r = DluRect(7, 7, 292, 10);
  title_ = new wxStaticText(this, kIdOutputTitle, wxEmptyString, r.GetPosition(), r.GetSize());
  title_->SetFont(title_->GetFont().Bold());
}

void CDlgAdvancedOptionsOutputType::MakeNote(int y) {
  const wxRect r = DluRect(7, y, 292, 20);
  note_ = new wxStaticText(this, kIdOutputTypeNote, wxEmptyString, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
}

void CDlgAdvancedOptionsOutputType::RefreshTitleAndNote() {
  title_->SetLabel(wxString::FromUTF8(OutputPageTitle(kind_, GetOutputFormat())));
  // note_ stays null for a page whose MakeControls never calls MakeNote, so both places that use
  // the note check it first.
  if (IsGraphicalMode() && note_ != nullptr) {
    note_->SetLabel(wxString::FromUTF8(OutputTypePageNote()));
    note_->Wrap(note_->GetSize().x);
  }
}

}  // namespace velmarod
