/*
 * Shows a modal countdown dialog and drives it with a timer owned by the dialog. The constructor
 * builds the read-only count line and the two buttons. ShowModal starts the timer for the modal
 * run. Each tick advances count_ and redraws the line, and at zero the dialog ends with OK.
 * Buttons and Escape end it early. Every way out goes through Finish, which stops the timer before
 * ending the modal run. WindowedShutdownCountdown runs one dialog per call and turns its answer
 * into true for OK.
 */
#include "ui/app/DlgCountToZero.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "core/Translate.h"

namespace velmarod {

namespace {

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

}  // namespace

CDlgCountToZero::CDlgCountToZero(int seconds, int stepMs)
    : wxDialog(nullptr, wxID_ANY, Tr("Shut Down"), wxDefaultPosition, wxDefaultSize, wxCAPTION),
      stepMs_(stepMs),
      timer_(this) {
  count_.Start(seconds);

  line_ = new wxTextCtrl(this, kIdCountdownLine, wxString::FromUTF8(count_.Text()), wxDefaultPosition,
                         wxDefaultSize, wxTE_READONLY);
  // Wide enough for the longest line of the count in the font in use, and
  // never narrower than the dialog's design.
  const int widest = line_->GetTextExtent(wxString::FromUTF8(count_.Text())).x;
  const int designed = ConvertDialogToPixels(wxSize(121, 14)).x;
  // Width is the larger of the 121-dialog-unit design and the text plus a 24-pixel margin: text
  // 150 px wide gives max(designed, 174).
  line_->SetMinSize(wxSize(std::max(designed, widest + 24), -1));

  auto* now = new wxButton(this, wxID_OK, Tr("Shut Down Now"));
  auto* cancel = new wxButton(this, wxID_CANCEL, Tr("Cancel"));
  now->SetMinSize(wxSize(std::max(now->GetBestSize().x, ConvertDialogToPixels(wxSize(62, 0)).x), -1));
  cancel->SetMinSize(wxSize(std::max(cancel->GetBestSize().x, ConvertDialogToPixels(wxSize(50, 0)).x), -1));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(now, 0, wxRIGHT, 8);
  buttons->Add(cancel, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(line_, 0, wxALL | wxEXPAND, 10);
  top->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 10);
  SetSizerAndFit(top);
  Centre();

  now->SetDefault();
  now->SetFocus();
  Bind(wxEVT_TIMER, &CDlgCountToZero::OnTimer, this);
  Bind(wxEVT_BUTTON, &CDlgCountToZero::OnButton, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgCountToZero::OnCharHook, this);
}

int CDlgCountToZero::ShowModal() {
  // When the timer cannot start, no step would ever reach zero, so OK is returned without showing
  // anything.
  if (!timer_.Start(stepMs_)) return wxID_OK;
  const int result = wxDialog::ShowModal();
  // Stops the timer however the modal run ended, so no tick reaches the dialog after it is closed.
  timer_.Stop();
  return result;
}

void CDlgCountToZero::OnTimer(wxTimerEvent&) {
  const bool reachedZero = count_.Tick();
  line_->SetValue(wxString::FromUTF8(count_.Text()));
  if (reachedZero) Finish(wxID_OK);
}

void CDlgCountToZero::OnButton(wxCommandEvent& event) {
  if (event.GetId() == wxID_OK || event.GetId() == wxID_CANCEL) {
    Finish(event.GetId());
    return;
  }
  // Other ids go on to other handlers.
  event.Skip();
}

void CDlgCountToZero::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    Finish(wxID_CANCEL);
    return;
  }
  event.Skip();
}

void CDlgCountToZero::Finish(int result) {
  timer_.Stop();
  // EndModal is only valid during the modal run; outside it, Finish only stops the timer.
  if (IsModal()) EndModal(result);
}

bool WindowedShutdownCountdown::Run(int seconds) {
  CDlgCountToZero dialog(seconds);
  return dialog.ShowModal() == wxID_OK;
}

ShutdownCountdown& GetWindowedShutdownCountdown() {
  // A function-local static: one countdown object for the whole program, created on first use.
  static WindowedShutdownCountdown countdown;
  return countdown;
}

}  // namespace velmarod
