/*
 * Builds the Small Pops settings dialog, stores it back into gSettings and shows a one-time tip
 * once the dialog is on screen. The constructor fills a SmallPopsFields snapshot into a trigger
 * field with a stepper, two choice lists and three switches. It then starts a repeating 200 ms
 * timer. OnPaint marks the dialog as painted. OnTipTimer waits for that mark and for the dialog to
 * be shown and not closing, then stops the timer and opens the tip through ShowOneTimeMessage.
 * StoreFields copies the controls into a fresh SmallPopsFields, stores it and returns true.
 */
#include "ui/options/DlgOptionsSmallPops.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Translate.h"
#include "core/UserInterface.h"

namespace velmarod {

CDlgOptionsSmallPops::CDlgOptionsSmallPops(wxWindow* parent)
    : CSettingsDialog(parent, "Small Pops Settings", "smallpops.htm"), tipTimer_(this, 1) {
  const SmallPopsFields fields = SmallPopsFields::From(gSettings);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->Add(Label(kIdTriggerLabel, "&Trigger:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* peakRow = new wxBoxSizer(wxHORIZONTAL);
  peak_ = NumberField(kIdPeakFactor, fields.peakFactor);
  peakRow->Add(peak_, 0, wxALIGN_CENTER_VERTICAL);
  peakRow->Add(Stepper(kIdPeakStepper, peak_, kPeakFactorRange), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  grid->Add(peakRow);
  grid->Add(Label(kIdTimeWindowLabel, "Time &window:"), 0, wxALIGN_CENTER_VERTICAL);
  // The time window is stored as the list index, 0 for Tiniest to 4 for Big.
  timeWindow_ = List(kIdTimeWindow, {"Tiniest", "Tiny", "Small", "Normal", "Big"}, fields.timeWindow);
  grid->Add(timeWindow_, 0, wxEXPAND);
  grid->Add(Label(kIdPrecisionLabel, "&Precision:"), 0, wxALIGN_CENTER_VERTICAL);
  // The precision is stored as the list index, 0 for Low to 3 for Very High.
  precision_ = List(kIdPrecision,
                    {"Low (fast, poor sound)", "Normal (balanced speed and quality)", "High (slower, better sound)",
                     "Very High (slowest, best sound)"},
                    fields.precision);
  grid->Add(precision_, 0, wxEXPAND);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(grid);
  boost_ = CheckBox(kIdBoostHigh, "C&ompensate high frequencies", fields.boostHighFrequencies);
  highOnly_ = CheckBox(kIdHighOnly, "Process high &frequencies only", fields.highFrequenciesOnly);
  pulley_ = CheckBox(kIdPulley, "P&ulley turntable", fields.pulleyTurntable);
  // Each switch sits 8 pixels below the previous control.
  for (wxCheckBox* box : {boost_, highOnly_, pulley_}) content->Add(box, 0, wxTOP, 8);
  RequireNumber(peak_, NotANumberMessage(FieldNameOfLabel(Translate("&Trigger:"))),
                [](const std::string& text) { return ValidateNumberText(text, kPeakFactorRange); });
  FinishLayout(content);

  // The tip waits until the dialog has been painted, so it opens over it.
  Bind(wxEVT_PAINT, &CDlgOptionsSmallPops::OnPaint, this);
  // Binding to id 1 ties the handler to tipTimer_ alone.
  Bind(wxEVT_TIMER, &CDlgOptionsSmallPops::OnTipTimer, this, 1);
  // This starts at 0 so no timer tick can open the tip before the first paint.
  painted = 0;
  // The timer is not one-shot, so it keeps ticking every 200 ms until OnTipTimer stops it.
  tipTimer_.Start(200);
}

void CDlgOptionsSmallPops::OnPaint(wxPaintEvent&) {
  // A paint handler must create a wxPaintDC even when it draws nothing, or the window is not
  // marked as painted and paint events repeat.
  wxPaintDC dc(this);
  painted = 1;
}

void CDlgOptionsSmallPops::OnTipTimer(wxTimerEvent& event) {
  if (painted == 1 && tipShown == 0 && IsShown() && !IsClosing()) {
    // The flag is set and the timer stopped before the message opens, so a tick that arrives while
    // the message is up cannot open a second one.
    tipShown = 1;
    tipTimer_.Stop();
    ShowOneTimeMessage(static_cast<wxWindow*>(this), SmallPopsTipText(), SmallPopsTipTitle(), kSettingsSection,
                       kSmallPopsTipKey, 360, 190);
  }
  // Skip lets other handlers see the timer event too.
  event.Skip();
}

bool CDlgOptionsSmallPops::StoreFields() {
  SmallPopsFields fields;
  // The text is taken as typed; the trigger check was registered in the constructor.
  fields.peakFactor = Text(peak_);
  fields.timeWindow = timeWindow_->GetSelection();
  fields.precision = precision_->GetSelection();
  fields.boostHighFrequencies = boost_->GetValue();
  fields.highFrequenciesOnly = highOnly_->GetValue();
  fields.pulleyTurntable = pulley_->GetValue();
  fields.Store(gSettings);
  return true;
}

}  // namespace velmarod
