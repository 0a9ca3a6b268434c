#pragma once
// The Stereo Modifiers settings: low frequencies to mono and centre channel
// only, which exclude each other, and the independent channel swap.
#include "ui/options/SettingsDialog.h"

namespace velmarod {

class CDlgOptionsStereoModifiers : public CSettingsDialog {
 public:
  static constexpr int kIdLowToMono = 1077;
  static constexpr int kIdCenterOnly = 1078;
  static constexpr int kIdReverse = 1132;

  explicit CDlgOptionsStereoModifiers(wxWindow* parent);

 protected:
  bool StoreFields() override;

 private:
  StereoModifiersFields Fields() const;
  void ShowFields(const StereoModifiersFields& fields);

  wxCheckBox* lowToMono_ = nullptr;
  wxCheckBox* centerOnly_ = nullptr;
  wxCheckBox* reverse_ = nullptr;
};

}  // namespace velmarod
