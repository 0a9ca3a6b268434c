/*
 * Builds the Big Clicks settings dialog from a snapshot of gSettings and writes the controls back
 * into gSettings. The constructor lays out a two-column grid: the slope field with its stepper,
 * the 38 Hz switch and the precision list. It also registers a number check on the slope field
 * that uses the stepper's range. StoreFields copies the controls into a fresh BigClicksFields,
 * stores it and returns true without checks of its own.
 */
#include "ui/options/DlgOptionsBigClicks.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Translate.h"

namespace velmarod {

CDlgOptionsBigClicks::CDlgOptionsBigClicks(wxWindow* parent)
    : CSettingsDialog(parent, "Big Clicks Settings", "bigclicks.htm") {
  const BigClicksFields fields = BigClicksFields::From(gSettings);
  // Two columns with 8-pixel gaps: labels on the left, controls on the right.
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->Add(Label(kIdSlopeLabel, "&Slope Trigger:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* slopeRow = new wxBoxSizer(wxHORIZONTAL);
  slope_ = NumberField(kIdSlopeTrigger, fields.slopeTrigger);
  slopeRow->Add(slope_, 0, wxALIGN_CENTER_VERTICAL);
  slopeRow->Add(Stepper(kIdSlopeStepper, slope_, kSlopeTriggerRange), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  grid->Add(slopeRow);
  // The empty cell fills the left column, so the checkbox lands in the right column under the
  // slope field.
  grid->AddSpacer(0);
  filter38_ = CheckBox(kIdFilterBelow38Hz, "Filter below 38 Hz", fields.filterBelow38Hz);
  grid->Add(filter38_);
  grid->Add(Label(kIdPrecisionLabel, "&Precision:"), 0, wxALIGN_CENTER_VERTICAL);
  precision_ = List(kIdPrecision, {"Low (fast, poor sound)", "Normal (balanced speed and quality)"}, fields.precision);
  grid->Add(precision_, 0, wxEXPAND);
  // The typed text is checked against kSlopeTriggerRange, the same range that bounds the stepper,
  // and the refusal names the field by its translated label.
  RequireNumber(slope_, NotANumberMessage(FieldNameOfLabel(Translate("&Slope Trigger:"))),
                [](const std::string& text) { return ValidateNumberText(text, kSlopeTriggerRange); });
  FinishLayout(grid);
}

bool CDlgOptionsBigClicks::StoreFields() {
  BigClicksFields fields;
  fields.slopeTrigger = Text(slope_);
  fields.filterBelow38Hz = filter38_->GetValue();
  // The stored precision is the list index: 0 for Low, 1 for Normal.
  fields.precision = precision_->GetSelection();
  fields.Store(gSettings);
  return true;
}

}  // namespace velmarod
