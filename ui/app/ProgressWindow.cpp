/*
 * Builds the progress frame of a run and keeps it in step with the shared progress state. The
 * timer started in the constructor calls Tick, which serves minimise and restore requests, closes
 * on a user abort or a close request, and otherwise copies the snapshot into read-only fields.
 * Stop, a bare Escape and the close box all lead to OnStop, which holds the run while a modal
 * CDlgStopQuestion waits, and raises the user-abort flag on Yes. CloseWindow is the only path that
 * destroys the frame; while the question waits it only records the request.
 */
#include "ui/app/ProgressWindow.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Progress.h"
#include "core/Translate.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/Layout.h"
#include "ui/common/MessageBox.h"
#include "ui/common/ShownNames.h"

namespace velmarod {
namespace {

// Turns wxRect's origin-and-size form into LayoutRect's edges: a rect at 10,20 sized 30 by 40
// becomes left 10, top 20, right 40, bottom 60.
LayoutRect ToLayout(const wxRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// The control is only rewritten when the shown text differs, so ticks with unchanged progress
// leave it alone; ChangeValue sends no text-change event.
void SetIfChanged(wxTextCtrl* ctrl, const std::string& text) {
  const wxString value = LegibleText(text);
  if (ctrl->GetValue() != value) {
    ctrl->ChangeValue(value);
  }
}

}  // namespace

CDlgProgress::CDlgProgress(wxWindow* mainWindow)
    : wxFrame(nullptr, wxID_ANY, "Processing", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      mainWindow_(mainWindow),
      timer_(this) {
  // The controls lie on a panel of the window's size, in an area that
  // scrolls where the screen is too small for the window.
  const PlacedArea placed = MakePlacedArea(this);
  wxPanel* panel = placed.panel;
  // The full client size, 316 by 87 dialog units, is kept for FitPlacedArea at the end, so that
  // the window is sized for all the controls.
  const wxSize full = DialogUnitsRect(panel, 0, 0, 316, 87).GetSize();

  auto place = [panel](int x, int y, int w, int h) { return DialogUnitsRect(panel, x, y, w, h); };
  const long readOnly = wxTE_READONLY | wxBORDER_NONE;
  wxRect r = place(133, 66, 50, 14);
  // Created first so that it takes the focus first.
  stop_ = new wxButton(panel, kProgressStopId, wxString::FromUTF8(Translate("&Stop")), r.GetPosition(), r.GetSize());
  r = place(7, 7, 302, 12);
  line1_ = new wxTextCtrl(panel, 1004, "", r.GetPosition(), r.GetSize(), readOnly);
  r = place(7, 25, 252, 12);
  line2_ = new wxTextCtrl(panel, 1003, "", r.GetPosition(), r.GetSize(), readOnly);
  r = place(264, 25, 45, 12);
  elapsed_ = new wxTextCtrl(panel, 1131, "", r.GetPosition(), r.GetSize(), readOnly | wxTE_RIGHT);
  r = place(7, 44, 279, 14);
  bar_ = new wxGauge(panel, 1135, 100, r.GetPosition(), r.GetSize(), wxGA_HORIZONTAL | wxGA_SMOOTH);
  // The bar starts hidden; Tick shows it only once a snapshot carries a percent.
  bar_->Hide();
  r = place(290, 45, 19, 12);
  percent_ = new wxTextCtrl(panel, 1132, "", r.GetPosition(), r.GetSize(), readOnly | wxTE_RIGHT);
  // The percent needs room for "100%" in the toolkit's font.
  const int percentWidth = percent_->GetTextExtent("100%").x + FromDIP(8);
  // The field only grows, and to the left: its right edge stays where the layout put it, so the
  // extra width goes toward the bar.
  if (percentWidth > r.width) {
    percent_->SetSize(r.x + r.width - percentWidth, r.y, percentWidth, r.height);
  }
  // Borderless read-only fields take the panel's colour, so they read as labels.
  for (wxTextCtrl* ctrl : {line1_, line2_, elapsed_, percent_}) {
    ctrl->SetBackgroundColour(panel->GetBackgroundColour());
  }

  stop_->Bind(wxEVT_BUTTON, &CDlgProgress::OnStopButton, this);
  Bind(wxEVT_TIMER, &CDlgProgress::OnTimer, this);
  Bind(wxEVT_ICONIZE, &CDlgProgress::OnIconize, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgProgress::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgProgress::OnCharHook, this);
  stop_->SetFocus();
  FitPlacedArea(this, placed, full);

  // The alive flag is set only once every control exists; CloseWindow or the destructor clears it.
  timer_.Start(kProgressTimerMs);
  SetProgressWindowAlive(true);
}

// When CloseWindow has run it has already cleared the alive flag, so the flag is only cleared here
// for a frame destroyed some other way.
CDlgProgress::~CDlgProgress() {
  timer_.Stop();
  if (!closing_) {
    SetProgressWindowAlive(false);
  }
}

void CDlgProgress::OnTimer(wxTimerEvent&) { Tick(); }

// Each request is taken and served on its own, returning before any refresh, so a minimise,
// restore or abort is acted on within one tick and the texts wait for the next.
void CDlgProgress::Tick() {
  if (closing_) {
    return;
  }
  if (TakeProgressMinimizeRequest()) {
    Iconize(true);
    return;
  }
  if (TakeProgressRestoreRequest()) {
    Iconize(false);
    Raise();
    return;
  }
  if (GetUserAbort() != 0) {
    CloseWindow();
    return;
  }

  const ProgressSnapshot snap = GetProgressSnapshot();
  SetIfChanged(line1_, snap.line1);
  SetIfChanged(line2_, snap.line2);
  // No percent hides both the percent and the bar and empties the percent text, so a later percent
  // starts from a blank field.
  if (snap.percent == kProgressNoPercent) {
    SetIfChanged(percent_, "");
    percent_->Hide();
    bar_->Hide();
  } else {
    percent_->Show();
    bar_->Show();
    SetIfChanged(percent_, FormatProgressPercent(snap.percent));
    bar_->SetValue(snap.percent);
  }

  // The time the question whether to stop waited is no time of the file.
  const uint32_t elapsed = GetProgressElapsedMs();
  // A second or less is not shown; the field keeps its last text until the time passes 1000 ms.
  if (elapsed > 1000) {
    SetIfChanged(elapsed_, FormatProgressElapsed(elapsed));
  }

  // A negative coordinate means no placement has been stored yet; once placed, the window's centre
  // is stored in the progress state as the placement.
  if ((snap.placementX < 0 || snap.placementY < 0) && mainWindow_ != nullptr) {
    const ProgressPlacement placed =
        PlaceProgressOverMain(ToLayout(GetScreenRect()), ToLayout(mainWindow_->GetScreenRect()));
    Move(placed.rect.left, placed.rect.top);
    // Over the main window, but never off the screen.
    KeepOnScreen(this);
    SetProgressPlacement(placed.ownCentre.x, placed.ownCentre.y);
  }

  // A close request is served after the refresh, so the last lines are shown before the window
  // goes.
  if (snap.closeRequest) {
    CloseWindow();
  }
}

void CDlgProgress::OnStopButton(wxCommandEvent&) { OnStop(); }

void CDlgProgress::OnStop() {
  // A second Stop while the question waits only raises it; question_ points to the dialog on the
  // stack just while ShowModal runs, and is null again before the dialog is destroyed.
  if (question_ != nullptr) {
    question_->Raise();
    return;
  }
  SetRunHeld(true);
  int answer = wxID_NO;
  {
    CDlgStopQuestion question(this);
    question_ = &question;
    answer = question.ShowModal();
    question_ = nullptr;
  }
  // The stop is in place before anything of the run goes on again.
  if (answer == wxID_YES) SetUserAbort(1);
  SetRunHeld(false);
  // A close that arrived while the question waited is carried out now, after the answer and after
  // the hold is released.
  if (closeAfterQuestion_) CloseWindow();
}

void CDlgProgress::OnIconize(wxIconizeEvent& event) {
  // Minimising this window minimises the main window too, when that is a top-level window; a
  // restore is not passed on, and Skip lets the default handling go on.
  if (event.IsIconized() && mainWindow_ != nullptr) {
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(mainWindow_)) {
      top->Iconize(true);
    }
  }
  event.Skip();
}

// Hidden during a run, the window could not be brought back, and with it
// the only Stop the run has: Escape and the close box ask what Stop asks.
void CDlgProgress::OnClose(wxCloseEvent& event) {
  // A close that cannot be vetoed, or one arriving while already closing, goes straight to
  // CloseWindow.
  if (event.CanVeto() && !closing_) {
    event.Veto();
    OnStop();
    return;
  }
  CloseWindow();
}

void CDlgProgress::OnCharHook(wxKeyEvent& event) {
  // Only a bare Escape asks; Escape with any modifier, and every other key, goes on through Skip.
  if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
    OnStop();
    return;
  }
  event.Skip();
}

// closing_ makes later ticks, closes and the destructor's flag reset do nothing. Hide takes the
// window off the screen at once, while Destroy leaves the deletion to the event loop.
void CDlgProgress::CloseWindow() {
  if (closing_) {
    return;
  }
  // The question belongs to this window and waits in a loop of its own:
  // the window goes once it is answered.
  if (question_ != nullptr) {
    closeAfterQuestion_ = true;
    return;
  }
  closing_ = true;
  timer_.Stop();
  SetProgressWindowAlive(false);
  Hide();
  Destroy();
}

// The getters read back what the controls show, as UTF-8.
std::string CDlgProgress::Line1Text() const { return line1_->GetValue().utf8_string(); }
std::string CDlgProgress::Line2Text() const { return line2_->GetValue().utf8_string(); }
std::string CDlgProgress::PercentText() const { return percent_->GetValue().utf8_string(); }
std::string CDlgProgress::ElapsedText() const { return elapsed_->GetValue().utf8_string(); }
// True only when both are shown, which Tick always changes together.
bool CDlgProgress::IsPercentShown() const { return percent_->IsShown() && bar_->IsShown(); }
int CDlgProgress::BarValue() const { return bar_->GetValue(); }

// ---- CDlgStopQuestion -------------------------------------------------------------------

CDlgStopQuestion::CDlgStopQuestion(CDlgProgress* owner)
    : CQuestionDialog(owner, wxID_ANY, wxString::FromUTF8(Translate("Stop Activated")), wxDefaultPosition,
                      wxDefaultSize, wxCAPTION | wxCLOSE_BOX) {
  // Yes is the default, focused and affirmative button and No the escape id, so Enter answers Yes
  // and Escape answers No.
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(Translate("Do you really want to interrupt?"))),
             0, wxALL, FromDIP(12));
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* yes = new wxButton(this, wxID_YES, wxString::FromUTF8(Translate("&Yes")));
  auto* no = new wxButton(this, wxID_NO, wxString::FromUTF8(Translate("&No")));
  buttons->Add(yes, 0, wxRIGHT, FromDIP(8));
  buttons->Add(no, 0);
  sizer->Add(buttons, 0, wxALIGN_CENTRE | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(12));
  SetSizerAndFit(sizer);
  yes->SetDefault();
  yes->SetFocus();
  SetAffirmativeId(wxID_YES);
  SetEscapeId(wxID_NO);
  yes->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(true); });
  no->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Answer(false); });
  Bind(wxEVT_CLOSE_WINDOW, &CDlgStopQuestion::OnClose, this);
  CentreOnParent();
}

void CDlgStopQuestion::Answer(bool yes) {
  // EndModal is called only while the dialog is modal, so an answer or a close after it has ended
  // is ignored.
  if (IsModal()) EndModal(yes ? wxID_YES : wxID_NO);
}

// The close box answers No and does not veto, so the close goes on.
void CDlgStopQuestion::OnClose(wxCloseEvent&) { Answer(false); }

}  // namespace velmarod
