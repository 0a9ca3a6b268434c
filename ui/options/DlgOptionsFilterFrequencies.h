#pragma once
// The Filter Frequencies settings: hum removal with its harmonics, the pass
// and band limits, and six notches of frequency, gain and quality.
#include "ui/options/SettingsDialog.h"

namespace velmarod {

class CDlgOptionsFilterFrequencies : public CSettingsDialog {
 public:
  static constexpr int kIdCut50Hz = 1079;
  static constexpr int kIdCut60Hz = 1080;
  static constexpr int kIdRemoveHarmonics = 1084;
  static constexpr int kIdSeparator1 = 1171;
  static constexpr int kIdSeparator2 = 1172;
  static constexpr int kIdLoPass = 1003;
  static constexpr int kIdHiPass = 1004;
  static constexpr int kIdLoPass2 = 1005;
  static constexpr int kIdHiPass2 = 1006;
  static constexpr int kIdFirstNotchFreq = 1007;  // to 1012
  static constexpr int kIdFirstNotchDb = 1013;    // to 1018
  static constexpr int kIdFirstNotchQ = 1019;     // to 1024

  explicit CDlgOptionsFilterFrequencies(wxWindow* parent);

 protected:
  bool StoreFields() override;

 private:
  void FollowHumBoxes();
  wxTextCtrl* DigitsField(int id, const std::string& text, int widthChars);

  wxCheckBox* cut50_ = nullptr;
  wxCheckBox* cut60_ = nullptr;
  wxCheckBox* harmonics_ = nullptr;
  wxTextCtrl* range_[4] = {};
  wxTextCtrl* notchFreq_[6] = {};
  wxTextCtrl* notchDb_[6] = {};
  wxTextCtrl* notchQ_[6] = {};
};

}  // namespace velmarod
