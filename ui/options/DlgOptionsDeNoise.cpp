/*
 * Builds the Minimize Tape Hiss settings dialog, which shows two number fields with steppers in a
 * framed grid, two switches and a wrapped note, and stores them back into gSettings. One lambda
 * builds each labelled field with its stepper and number check, so both fields share kNoiseRange.
 * The ignore-silent switch is driven by the Restrict Prediction switch through
 * FollowRestrictPrediction. That method runs once while the dialog is built and again on each
 * toggle. StoreFields copies the controls into a fresh DeNoiseFields, stores it and returns true.
 */
#include "ui/options/DlgOptionsDeNoise.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Translate.h"

namespace velmarod {

DlgOptionsDeNoise::DlgOptionsDeNoise(wxWindow* parent)
    : CSettingsDialog(parent, "Minimize Tape Hiss Settings", "minimizehiss.htm") {
  const DeNoiseFields fields = DeNoiseFields::From(gSettings);
  auto* frame = new wxStaticBoxSizer(wxVERTICAL, this);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  // Each call fills one grid row, the label and then the field with its stepper, and returns the
  // field so the caller can keep it.
  auto addField = [&](int labelId, const char* caption, int fieldId, const std::string& text, int stepperId) {
    grid->Add(Label(labelId, caption), 0, wxALIGN_CENTER_VERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxTextCtrl* field = NumberField(fieldId, text);
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(Stepper(stepperId, field, kNoiseRange), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
    grid->Add(row);
    // The refusal names the field by its translated caption, and the text is checked against the
    // same kNoiseRange as the stepper.
    RequireNumber(field, NotANumberMessage(FieldNameOfLabel(Translate(caption))),
                  [](const std::string& text) { return ValidateNumberText(text, kNoiseRange); });
    return field;
  };
  trigger_ = addField(kIdTriggerLabel, "&Noise Trigger (-100 to 100):", kIdNoiseTrigger, fields.noiseTrigger,
                      kIdTriggerStepper);
  factor_ = addField(kIdFactorLabel, "&Factor (-100 to 100):", kIdNoiseFactor, fields.noiseFactor, kIdFactorStepper);
  frame->Add(grid, 0, wxALL, 6);
  ignoreSilent_ = CheckBox(kIdIgnoreSilent, "Detect and ignore non-tape passages", fields.ignoreSilentPassages);
  restrict_ = CheckBox(kIdRestrictPrediction,
                       "&Restrict Prediction (enable only if necessary, read help for details)",
                       fields.restrictPrediction);
  frame->Add(ignoreSilent_, 0, wxLEFT | wxRIGHT | wxTOP, 6);
  frame->Add(restrict_, 0, wxALL, 6);
  auto* note = Label(kIdNote,
                     "NOTE: This option is automatic and self-adaptive. However, you must record your source files in "
                     "a certain way to avoid strange sounds or no hiss attenuation. Please read the help screen "
                     "before using this option.");
  // The note wraps to the Restrict Prediction checkbox's width plus 40 pixels, so its width
  // follows the controls rather than the length of its own text.
  note->Wrap(restrict_->GetBestSize().x + 40);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(frame, 0, wxEXPAND);
  content->Add(note, 0, wxTOP, 10);
  restrict_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { FollowRestrictPrediction(); });
  // No checkbox event fires for the initial value, so this call applies the rules once to the
  // state read from gSettings.
  FollowRestrictPrediction();
  FinishLayout(content);
}

void DlgOptionsDeNoise::FollowRestrictPrediction() {
  const bool restrict = restrict_->GetValue();
  // At construction this replaces the ignore-silent value read from gSettings with
  // IgnoreSilentTicked's result. Afterwards the user can change it only while IgnoreSilentEnabled
  // allows.
  ignoreSilent_->SetValue(IgnoreSilentTicked(restrict));
  ignoreSilent_->Enable(IgnoreSilentEnabled(restrict));
}

bool DlgOptionsDeNoise::StoreFields() {
  DeNoiseFields fields;
  fields.noiseTrigger = Text(trigger_);
  fields.noiseFactor = Text(factor_);
  // The switch is read even while disabled, so the value the rules set is what gets stored.
  fields.ignoreSilentPassages = ignoreSilent_->GetValue();
  fields.restrictPrediction = restrict_->GetValue();
  fields.Store(gSettings);
  return true;
}

}  // namespace velmarod
