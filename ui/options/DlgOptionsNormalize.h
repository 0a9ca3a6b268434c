#pragma once
// The two normalisation settings dialogs: a level with its stepper and the
// balance and clipping switches. The level has no range.
#include "ui/options/SettingsDialog.h"

namespace velmarod {

class CDlgOptionsNormalizeFrequency : public CSettingsDialog {
 public:
  static constexpr int kIdGainLabel = 1093;
  static constexpr int kIdGain = 1094;
  static constexpr int kIdGainStepper = 1095;
  static constexpr int kIdBalance = 1096;
  static constexpr int kIdSuppressClipping = 1097;

  explicit CDlgOptionsNormalizeFrequency(wxWindow* parent);

 protected:
  bool StoreFields() override;

 private:
  wxTextCtrl* gain_ = nullptr;
  wxCheckBox* balance_ = nullptr;
  wxCheckBox* clipping_ = nullptr;
};

class CDlgOptionsNormalizeVolume : public CSettingsDialog {
 public:
  static constexpr int kIdLevelLabel = 1098;
  static constexpr int kIdLevel = 1099;
  static constexpr int kIdLevelStepper = 1100;
  static constexpr int kIdBalance = 1096;
  static constexpr int kIdSuppressClipping = 1097;

  explicit CDlgOptionsNormalizeVolume(wxWindow* parent);

 protected:
  bool StoreFields() override;

 private:
  wxTextCtrl* level_ = nullptr;
  wxCheckBox* balance_ = nullptr;
  wxCheckBox* clipping_ = nullptr;
};

}  // namespace velmarod
