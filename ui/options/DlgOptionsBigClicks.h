#pragma once
// The Big Clicks settings: the slope trigger with its stepper, the 38 Hz
// filter and the precision (which of the first two methods).
#include "ui/options/SettingsDialog.h"

namespace velmarod {

class CDlgOptionsBigClicks : public CSettingsDialog {
 public:
  static constexpr int kIdSlopeLabel = 1067;
  static constexpr int kIdSlopeTrigger = 1003;
  static constexpr int kIdSlopeStepper = 1068;
  static constexpr int kIdFilterBelow38Hz = 1070;
  static constexpr int kIdPrecisionLabel = 1136;
  static constexpr int kIdPrecision = 1129;

  explicit CDlgOptionsBigClicks(wxWindow* parent);

 protected:
  bool StoreFields() override;

 private:
  wxTextCtrl* slope_ = nullptr;
  wxCheckBox* filter38_ = nullptr;
  wxChoice* precision_ = nullptr;
};

}  // namespace velmarod
