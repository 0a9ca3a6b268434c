#include "ui/options/SettingsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/HelpWindow.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/AskedHelp.h"
#include "ui/common/MessageBox.h"

namespace velmarod {

namespace {

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

// The system message box's stop icon and OK button.
constexpr int kStopOk = 0x10;

}  // namespace

void ShowDialogHelpTopic(wxWindow* dialog, const std::string& topicFile, HelpAsked asked) {
  ShowHelpFor(dialog, kHelpTopicPrefix + topicFile, asked);
}

CSettingsDialog::CSettingsDialog(wxWindow* parent, const char* title, const char* helpTopic)
    : wxDialog(parent, wxID_ANY, Tr(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      helpTopic_(helpTopic) {
  Bind(wxEVT_BUTTON, &CSettingsDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CSettingsDialog::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelp(); }, wxID_HELP);
  Bind(wxEVT_CLOSE_WINDOW, &CSettingsDialog::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CSettingsDialog::OnCharHook, this);
  Bind(wxEVT_INIT_DIALOG, &CSettingsDialog::OnInit, this);
}

void CSettingsDialog::FinishLayout(wxSizer* content) {
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  ok_ = new wxButton(this, wxID_OK, Tr("O&K"));
  cancel_ = new wxButton(this, wxID_CANCEL, Tr("&Cancel"));
  auto* help = new wxButton(this, wxID_HELP, Tr("&Help"));
  buttons->AddStretchSpacer();
  buttons->Add(ok_, 0, wxRIGHT, 6);
  buttons->Add(cancel_, 0, wxRIGHT, 6);
  buttons->Add(help, 0);
  ok_->SetDefault();
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, 10);
  outer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(outer);
  // Wide enough for the whole title beside the window manager's buttons.
  const int titleWidth = GetTextExtent(GetTitle()).x + 120;
  if (GetSize().x < titleWidth) SetSize(wxSize(titleWidth, GetSize().y));
  CentreOnParent();
}

wxStaticText* CSettingsDialog::Label(int id, const char* caption) {
  return new wxStaticText(this, id, Tr(caption));
}

wxCheckBox* CSettingsDialog::CheckBox(int id, const char* caption, bool ticked) {
  auto* box = new wxCheckBox(this, id, Tr(caption));
  box->SetValue(ticked);
  return box;
}

wxTextCtrl* CSettingsDialog::NumberField(int id, const std::string& text, int widthChars) {
  auto* field = new wxTextCtrl(this, id, wxString::FromUTF8(text));
  field->SetInitialSize(field->GetSizeFromTextSize(field->GetTextExtent(wxString('0', widthChars)).x));
  return field;
}

wxChoice* CSettingsDialog::List(int id, std::initializer_list<const char*> entries, int selection) {
  auto* list = new wxChoice(this, id);
  for (const char* entry : entries) list->Append(Tr(entry));
  list->SetSelection(selection);  // -1 (wxNOT_FOUND) shows no entry
  return list;
}

wxSpinButton* CSettingsDialog::Stepper(int id, wxTextCtrl* field, IntRange range) {
  auto* spin = new wxSpinButton(this, id, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
  spin->SetRange(0, 2);
  spin->SetValue(1);
  spin->Bind(wxEVT_SPIN, [spin, field, range](wxSpinEvent&) {
    const std::optional<int32_t> stepped = StepFieldValue(Text(field), spin->GetValue(), range);
    if (!stepped) return;
    spin->SetValue(1);
    SetText(field, std::to_string(*stepped));
  });
  return spin;
}

void CSettingsDialog::RequireNumber(wxTextCtrl* field, std::string refusal, NumberCheck check) {
  const std::size_t index = numbers_.size();
  numbers_.push_back(RequiredNumber{field, std::move(refusal), std::move(check)});
  field->Bind(wxEVT_KILL_FOCUS, [this, index](wxFocusEvent& event) {
    event.Skip();
    const RequiredNumber& number = numbers_[index];
    // A number shows as the field keeps it (clamped into its range) at once,
    // wherever the focus went.
    if (const std::optional<std::string> shown = number.check(Text(number.field))) {
      if (*shown != Text(number.field)) SetText(number.field, *shown);
      return;
    }
    if (closing_ || refusing_) return;
    wxWindow* to = event.GetWindow();
    // Decided now, while the window that takes the focus surely exists.
    const bool known = to != nullptr;
    if (known && (to == cancel_ || wxGetTopLevelParent(to) != this)) return;
    // The refusal comes after the focus change is complete, never inside it.
    // A click on OK can arrive before that (its press moved the focus, its
    // release presses it): OK then checks the field first.
    pendingChecks_.push_back(PendingCheck{index, known});
    CallAfter([this] { RunPendingChecks(); });
  });
}

bool CSettingsDialog::RunPendingChecks() {
  while (!pendingChecks_.empty()) {
    const PendingCheck pending = pendingChecks_.front();
    pendingChecks_.erase(pendingChecks_.begin());
    if (closing_ || refusing_) continue;
    const RequiredNumber& number = numbers_[pending.number];
    if (!pending.toKnownControl) {
      wxWindow* now = wxWindow::FindFocus();
      if (now == nullptr || now == cancel_ || now == number.field || wxGetTopLevelParent(now) != this) continue;
    }
    if (!CheckRequired(number)) {
      // The refused field has the focus again; what was left after it is
      // checked when the user leaves it once more.
      pendingChecks_.clear();
      return false;
    }
  }
  return true;
}

bool CSettingsDialog::CheckAllNumbers() {
  for (const RequiredNumber& number : numbers_) {
    if (!CheckRequired(number)) return false;
  }
  return true;
}

bool CSettingsDialog::CheckRequired(const RequiredNumber& number) {
  if (const std::optional<std::string> shown = number.check(Text(number.field))) {
    if (*shown != Text(number.field)) SetText(number.field, *shown);
    return true;
  }
  RefuseField(number.field, number.refusal);
  return false;
}

void CSettingsDialog::RefuseField(wxTextCtrl* field, const std::string& refusal) {
  if (refusing_) return;
  refusing_ = true;
  RunSystemMessageBox(this, refusal, kNotANumberCaption, kStopOk);
  refusing_ = false;
  if (!closing_) field->SetFocus();
}

std::string CSettingsDialog::Text(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

void CSettingsDialog::SetText(wxTextCtrl* field, const std::string& text) {
  field->ChangeValue(wxString::FromUTF8(text));
}

void CSettingsDialog::OnHelp() { ShowDialogHelpTopic(this, helpTopic_, HelpAsked::ByTheUser); }

void CSettingsDialog::OnInit(wxInitDialogEvent& event) {
  event.Skip();
  // The topic opens once the dialog shows.
  if (gSettings.showAutoHelp != 0) CallAfter([this] { ShowDialogHelpTopic(this, helpTopic_, HelpAsked::ByItself); });
}

void CSettingsDialog::OnOk(wxCommandEvent&) {
  if (closing_ || refusing_) return;
  // A field left for OK is checked first, then every number field, before
  // anything is stored: Enter, which leaves no field, checks the same.
  if (!RunPendingChecks()) return;
  if (!CheckAllNumbers()) return;
  if (!StoreFields()) return;
  Finish(wxID_OK);
}

void CSettingsDialog::Finish(int result) {
  closing_ = true;
  if (IsModal()) {
    EndModal(result);
  } else {
    SetReturnCode(result);
    Hide();
  }
}

void CSettingsDialog::OnCancel(wxCommandEvent&) { Finish(wxID_CANCEL); }

void CSettingsDialog::OnClose(wxCloseEvent&) {
  wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
  OnCancel(cancel);
}

void CSettingsDialog::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1) {
    OnHelp();
    return;
  }
  const bool enter = event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER;
  if (enter && event.GetModifiers() == wxMOD_NONE &&
      EnterPressesOk(dynamic_cast<const wxWindow*>(event.GetEventObject()))) {
    // OK wherever the focus is: a list does not drop down on it. A number
    // field keeps the focus; OK checks it with all the others.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    OnOk(ok);
    return;
  }
  event.Skip();
}

}  // namespace velmarod
