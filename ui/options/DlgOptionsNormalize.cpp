/*
 * Builds the two normalisation settings dialogs. They share one layout and differ only in which
 * level they edit, which Fields type they read and store, and their title and help page. Each
 * constructor reads its fields from gSettings and makes a level field with a stepper and a number
 * check, both on kUnboundedRange. It adds the balance and clipping switches and passes all of them
 * to LevelLayout. Each StoreFields packs the level text and the two switches into its Fields type,
 * stores it in gSettings and returns true.
 */
#include "ui/options/DlgOptionsNormalize.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Translate.h"

namespace velmarod {

namespace {

// Label, field with stepper, then the two switches below.
wxSizer* LevelLayout(wxWindow* label, wxTextCtrl* field, wxWindow* stepper, wxWindow* balance, wxWindow* clipping) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // The label keeps 8 pixels to its right and the stepper sits 2 pixels after the field.
  row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  row->Add(field, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(stepper, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(row);
  // The switches stack below the level row, 10 and then 8 pixels apart.
  content->Add(balance, 0, wxTOP, 10);
  content->Add(clipping, 0, wxTOP, 8);
  return content;
}

// The levels have no range, but a level that is not a number is refused
// rather than read as 0 (for the volume, 0 dB is as loud as a file can be).
std::optional<std::string> AnyNumber(const std::string& text) { return ValidateNumberText(text, kUnboundedRange); }

}  // namespace

CDlgOptionsNormalizeFrequency::CDlgOptionsNormalizeFrequency(wxWindow* parent)
    : CSettingsDialog(parent, "Normalize Frequency Settings", "normalizefrequency.htm") {
  const NormalizeFrequencyFields fields = NormalizeFrequencyFields::From(gSettings);
  wxStaticText* label = Label(kIdGainLabel, "Gain (dB)");
  gain_ = NumberField(kIdGain, fields.gain);
  wxSpinButton* stepper = Stepper(kIdGainStepper, gain_, kUnboundedRange);
  // The refusal names the field by its translated label, and AnyNumber rejects text that is not a
  // number.
  RequireNumber(gain_, NotANumberMessage(FieldNameOfLabel(Translate("Gain (dB)"))), AnyNumber);
  balance_ = CheckBox(kIdBalance, "&Balance Channels", fields.balanceChannels);
  clipping_ = CheckBox(kIdSuppressClipping, "&Try To Avoid Clipping", fields.suppressClipping);
  // LevelLayout only arranges the controls; FinishLayout takes the sizer it returns.
  FinishLayout(LevelLayout(label, gain_, stepper, balance_, clipping_));
}

bool CDlgOptionsNormalizeFrequency::StoreFields() {
  // Aggregate initialisation fills the members in declaration order: gain text, balance, clipping.
  NormalizeFrequencyFields fields{Text(gain_), balance_->GetValue(), clipping_->GetValue()};
  fields.Store(gSettings);
  return true;
}

CDlgOptionsNormalizeVolume::CDlgOptionsNormalizeVolume(wxWindow* parent)
    : CSettingsDialog(parent, "Normalize Volume Settings", "normalizevolume.htm") {
  const NormalizeVolumeFields fields = NormalizeVolumeFields::From(gSettings);
  wxStaticText* label = Label(kIdLevelLabel, "&Level (dB):");
  level_ = NumberField(kIdLevel, fields.level);
  wxSpinButton* stepper = Stepper(kIdLevelStepper, level_, kUnboundedRange);
  RequireNumber(level_, NotANumberMessage(FieldNameOfLabel(Translate("&Level (dB):"))), AnyNumber);
  // The switch ids are the same in both dialogs, since each dialog has its own window.
  balance_ = CheckBox(kIdBalance, "&Balance Channels", fields.balanceChannels);
  clipping_ = CheckBox(kIdSuppressClipping, "&Try To Avoid Clipping", fields.suppressClipping);
  FinishLayout(LevelLayout(label, level_, stepper, balance_, clipping_));
}

bool CDlgOptionsNormalizeVolume::StoreFields() {
  // Aggregate initialisation fills the members in declaration order: level text, balance,
  // clipping.
  NormalizeVolumeFields fields{Text(level_), balance_->GetValue(), clipping_->GetValue()};
  fields.Store(gSettings);
  return true;
}

}  // namespace velmarod
