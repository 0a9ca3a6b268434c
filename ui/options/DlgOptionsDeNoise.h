#pragma once
// The Minimize Tape Hiss settings: noise trigger and factor with their
// steppers, and the two switches, the first of which follows the second.
#include "ui/options/SettingsDialog.h"

namespace velmarod {

class DlgOptionsDeNoise : public CSettingsDialog {
 public:
  static constexpr int kIdTriggerLabel = 1071;
  static constexpr int kIdNoiseTrigger = 1003;
  static constexpr int kIdTriggerStepper = 1088;
  static constexpr int kIdFactorLabel = 1087;
  static constexpr int kIdNoiseFactor = 1004;
  static constexpr int kIdFactorStepper = 1089;
  static constexpr int kIdIgnoreSilent = 1132;
  static constexpr int kIdRestrictPrediction = 1090;
  static constexpr int kIdNote = 1092;

  explicit DlgOptionsDeNoise(wxWindow* parent);

 protected:
  bool StoreFields() override;

 private:
  void FollowRestrictPrediction();

  wxTextCtrl* trigger_ = nullptr;
  wxTextCtrl* factor_ = nullptr;
  wxCheckBox* ignoreSilent_ = nullptr;
  wxCheckBox* restrict_ = nullptr;
};

}  // namespace velmarod
