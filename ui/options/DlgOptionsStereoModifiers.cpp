/*
 * Builds the Stereo Modifiers dialog from the stored settings and keeps its two exclusive boxes
 * apart while the user clicks. On OK it writes all three ticks back. Each click handler reads
 * every box into a StereoModifiersFields record, lets that record apply the exclusion rule, and
 * shows the record again. The rule therefore lives in the record, not in the controls.
 */
#include "ui/options/DlgOptionsStereoModifiers.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>

namespace velmarod {

CDlgOptionsStereoModifiers::CDlgOptionsStereoModifiers(wxWindow* parent)
    : CSettingsDialog(parent, "Stereo Modifiers (these options work only with stereo sources)",
                      "stereomodifiers.htm") {
  const StereoModifiersFields fields = StereoModifiersFields::From(gSettings);
  lowToMono_ = CheckBox(kIdLowToMono, "Convert &low frequencies to mono", fields.lowToMono);
  centerOnly_ = CheckBox(kIdCenterOnly, "C&enter channel only (mono source digitized as stereo)", fields.centerOnly);
  reverse_ = CheckBox(kIdReverse, "&Reverse channels (switch left with right)", fields.reverseChannels);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(lowToMono_);
  content->Add(centerOnly_, 0, wxTOP, 8);
  content->Add(reverse_, 0, wxTOP, 8);
  // By the time this handler runs, the box already holds its new tick, so Fields() sees it.
  // Ticking low-to-mono while centre-only is ticked unticks centre-only.
  lowToMono_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    StereoModifiersFields now = Fields();
    now.ClickedLowToMono();
    ShowFields(now);
  });
  centerOnly_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    StereoModifiersFields now = Fields();
    now.ClickedCenterOnly();
    ShowFields(now);
  });
  FinishLayout(content);
}

StereoModifiersFields CDlgOptionsStereoModifiers::Fields() const {
  return {lowToMono_->GetValue(), centerOnly_->GetValue(), reverse_->GetValue()};
}

void CDlgOptionsStereoModifiers::ShowFields(const StereoModifiersFields& fields) {
  lowToMono_->SetValue(fields.lowToMono);
  centerOnly_->SetValue(fields.centerOnly);
  reverse_->SetValue(fields.reverseChannels);
}

// Check boxes cannot hold invalid input, so storing never refuses and OK always closes.
bool CDlgOptionsStereoModifiers::StoreFields() {
  Fields().Store(gSettings);
  return true;
}

}  // namespace velmarod
