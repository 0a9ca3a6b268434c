/*
 * Builds the Filter Frequencies settings dialog and writes its fields back to gSettings, refusing
 * a field the store rejects. Hum switches come first, and the harmonics switch follows the 50 Hz
 * and 60 Hz choices through HarmonicsUsable. Below them are four pass and band limit fields and a
 * six-row table of notch frequency, gain and Q. Frequency and Q fields drop non-digit keys through
 * DigitsField, while the gain field takes any typing. Every field gets a number check whose
 * refusal names it. FilterFrequenciesFields::Store reports a refused field by index: 0 to 3 for a
 * range field, 4 and up for a notch frequency row.
 */
#include "ui/options/DlgOptionsFilterFrequencies.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Format.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// Keys a digits-only field lets through: digits, and every key that edits
// or moves rather than types (Backspace, Delete, arrows, Tab, Ctrl shortcuts).
bool DigitOrEditingKey(const wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // Control and Alt chords pass, so shortcuts such as paste still work; pasted text is not
  // filtered here, and the number check on each field still applies.
  if (key >= '0' && key <= '9') return true;
  if (event.ControlDown() || event.AltDown()) return true;
  // Codes below WXK_SPACE are control characters such as Backspace, Tab and Enter, and codes from
  // WXK_START up are special keys such as arrows and Home. For example, '7' passes at the first
  // test, while 'a' fails every test and is swallowed.
  return key < WXK_SPACE || key == WXK_DELETE || key >= WXK_START;
}

// The refusal of one of the four range fields names it by its label; the
// band's two ends share one, and are told apart as its first and second.
std::string RangeFieldRefusal(int index) {
  static const char* const labels[3] = {"Remove frequencies &below", "Remove frequencies &above",
                                        "Remove frequencies bet&ween:"};
  // Indices 0 and 1 have their own labels. For index 3, the band label's field name is filled into
  // the translated "second %s".
  if (index < 2) return NotANumberMessage(FieldNameOfLabel(Translate(labels[index])));
  const std::string band = FieldNameOfLabel(Translate(labels[2]));
  return NotANumberMessage(index == 2 ? FormatLocalized("first %s", Translate("first %s"), band)
                                      : FormatLocalized("second %s", Translate("second %s"), band));
}

}  // namespace

CDlgOptionsFilterFrequencies::CDlgOptionsFilterFrequencies(wxWindow* parent)
    : CSettingsDialog(parent, "Filter Frequencies Settings", "filterfrequencies.htm") {
  const FilterFrequenciesFields fields = FilterFrequenciesFields::Open(gSettings);
  auto* content = new wxBoxSizer(wxVERTICAL);

  auto* hum = new wxBoxSizer(wxHORIZONTAL);
  cut50_ = CheckBox(kIdCut50Hz, "Remove &50 Hz", fields.cut50Hz);
  cut60_ = CheckBox(kIdCut60Hz, "Remove &60 Hz", fields.cut60Hz);
  harmonics_ = CheckBox(kIdRemoveHarmonics, "Remove all audible harmonics", fields.removeHarmonics);
  // The stored enabled state is applied directly and FollowHumBoxes is not called here, so until a
  // hum box is toggled the enablement comes from fields.harmonicsEnabled alone.
  harmonics_->Enable(fields.harmonicsEnabled);
  hum->Add(cut50_, 0, wxRIGHT, 16);
  hum->Add(cut60_, 0, wxRIGHT, 16);
  hum->Add(harmonics_);
  content->Add(hum);
  cut50_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { FollowHumBoxes(); });
  cut60_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { FollowHumBoxes(); });

  const bool graphical = gSettings.displayGraphics != 0;
  // Screen readers read the separator lines out; text-only mode leaves them out.
  if (graphical) content->Add(new wxStaticLine(this, kIdSeparator1), 0, wxEXPAND | wxTOP | wxBOTTOM, 8);

  // The grid has five columns so the band row fits label, field, "and", field and "Hz"; the two
  // single-limit rows pad their last two cells with spacers.
  auto* limits = new wxFlexGridSizer(5, 6, 6);
  // Each call makes a new "Hz" text, because a window can sit in only one sizer.
  auto hz = [this] { return new wxStaticText(this, wxID_ANY, "Hz"); };
  // The order matches the ids kIdLoPass to kIdHiPass2 and the refusal indices 0 to 3 used by
  // RangeFieldRefusal and StoreFields.
  const std::string rangeTexts[4] = {fields.loPass, fields.hiPass, fields.loPass2, fields.hiPass2};
  for (int i = 0; i < 4; ++i) {
    range_[i] = DigitsField(kIdLoPass + i, rangeTexts[i], 10);
    RequireNumber(range_[i], RangeFieldRefusal(i), ValidateFrequencyText);
  }
  limits->Add(Label(1081, "Remove frequencies &below"), 0, wxALIGN_CENTER_VERTICAL);
  limits->Add(range_[0]);
  limits->Add(hz(), 0, wxALIGN_CENTER_VERTICAL);
  limits->AddSpacer(0);
  limits->AddSpacer(0);
  limits->Add(Label(1082, "Remove frequencies &above"), 0, wxALIGN_CENTER_VERTICAL);
  limits->Add(range_[1]);
  limits->Add(hz(), 0, wxALIGN_CENTER_VERTICAL);
  limits->AddSpacer(0);
  limits->AddSpacer(0);
  limits->Add(Label(1083, "Remove frequencies bet&ween:"), 0, wxALIGN_CENTER_VERTICAL);
  limits->Add(range_[2]);
  limits->Add(Label(1085, "and"), 0, wxALIGN_CENTER_VERTICAL);
  limits->Add(range_[3]);
  limits->Add(hz(), 0, wxALIGN_CENTER_VERTICAL);
  content->Add(limits, 0, graphical ? 0 : wxTOP, 10);

  if (graphical) content->Add(new wxStaticLine(this, kIdSeparator2), 0, wxEXPAND | wxTOP | wxBOTTOM, 8);
  content->Add(Label(1086, "Boost/attenuate specific frequencies:"), 0, graphical ? 0 : wxTOP, 10);
  // A row of column heads comes first, then one row of three fields per notch.
  auto* notches = new wxFlexGridSizer(3, 4, 12);
  for (const char* head : {"Hz", "dB", "Q"}) notches->Add(new wxStaticText(this, wxID_ANY, head));
  for (int i = 0; i < 6; ++i) {
    // Row i takes ids base plus i; for example, row 5 gets 1012, 1018 and 1024.
    notchFreq_[i] = DigitsField(kIdFirstNotchFreq + i, fields.notchFreq[i], 10);
    // The gain field takes any text so that a minus sign can be typed.
    notchDb_[i] = NumberField(kIdFirstNotchDb + i, fields.notchDb[i], 6);
    notchQ_[i] = DigitsField(kIdFirstNotchQ + i, fields.notchQ[i], 6);
    notches->Add(notchFreq_[i]);
    notches->Add(notchDb_[i]);
    notches->Add(notchQ_[i]);
    // A field of the table is called by its column's head and its row.
    RequireNumber(notchFreq_[i], NotANumberInRowMessage("Hz", i + 1), ValidateFrequencyText);
    RequireNumber(notchDb_[i], NotANumberInRowMessage("dB", i + 1),
                  [](const std::string& text) { return ValidateNumberText(text, kFilterDbRange); });
    RequireNumber(notchQ_[i], NotANumberInRowMessage("Q", i + 1),
                  [](const std::string& text) { return ValidateNumberText(text, kFilterQRange); });
  }
  content->Add(notches, 0, wxTOP, 6);
  auto* qNote = Label(1169,
                      "If you don't know what Q means, please use the default number 10 or check the program "
                      "documentation.");
  // The note wraps to the minimum width of the limits grid, so it does not widen the dialog past
  // that block.
  qNote->Wrap(limits->CalcMin().x);
  content->Add(qNote, 0, wxTOP, 10);
  FinishLayout(content);
}

wxTextCtrl* CDlgOptionsFilterFrequencies::DigitsField(int id, const std::string& text, int widthChars) {
  wxTextCtrl* field = NumberField(id, text, widthChars);
  // Calling Skip lets the key reach the field; a key that is not skipped is dropped.
  field->Bind(wxEVT_CHAR, [](wxKeyEvent& event) {
    if (DigitOrEditingKey(event)) event.Skip();
  });
  return field;
}

void CDlgOptionsFilterFrequencies::FollowHumBoxes() {
  // When harmonics are unusable the box is unticked as well as disabled, because StoreFields reads
  // its tick regardless of enablement. When usable it is only re-enabled and keeps its tick.
  if (!HarmonicsUsable(cut50_->GetValue(), cut60_->GetValue())) {
    harmonics_->SetValue(false);
    harmonics_->Enable(false);
  } else {
    harmonics_->Enable(true);
  }
}

bool CDlgOptionsFilterFrequencies::StoreFields() {
  FilterFrequenciesFields fields;
  fields.cut50Hz = cut50_->GetValue();
  fields.cut60Hz = cut60_->GetValue();
  fields.removeHarmonics = harmonics_->GetValue();
  fields.loPass = Text(range_[0]);
  fields.hiPass = Text(range_[1]);
  fields.loPass2 = Text(range_[2]);
  fields.hiPass2 = Text(range_[3]);
  for (int i = 0; i < 6; ++i) {
    fields.notchFreq[i] = Text(notchFreq_[i]);
    fields.notchDb[i] = Text(notchDb_[i]);
    fields.notchQ[i] = Text(notchQ_[i]);
  }
  // Store returns the index of a field it refuses, or nothing. For example, index 5 refers to
  // notchFreq_[1] and is reported as row 2 (5 - 3).
  if (const std::optional<int> refused = fields.Store(gSettings)) {
    if (*refused < 4) {
      RefuseField(range_[*refused], RangeFieldRefusal(*refused));
    } else {
      RefuseField(notchFreq_[*refused - 4], NotANumberInRowMessage("Hz", *refused - 3));
    }
    // The refused field has been marked with its message, and false is returned instead of true.
    return false;
  }
  return true;
}

}  // namespace velmarod
