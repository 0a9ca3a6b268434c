#pragma once
// The Small Pops settings: trigger with its stepper, time window, precision
// and three switches, and the usage tip offered once the dialog has painted.
#include <wx/timer.h>

#include "ui/options/SettingsDialog.h"

namespace velmarod {

class CDlgOptionsSmallPops : public CSettingsDialog {
 public:
  static constexpr int kIdTriggerLabel = 1071;
  static constexpr int kIdPeakFactor = 1003;
  static constexpr int kIdPeakStepper = 1072;
  static constexpr int kIdTimeWindowLabel = 1127;
  static constexpr int kIdTimeWindow = 1128;
  static constexpr int kIdPrecisionLabel = 1136;
  static constexpr int kIdPrecision = 1129;
  static constexpr int kIdBoostHigh = 1073;
  static constexpr int kIdHighOnly = 1077;
  static constexpr int kIdPulley = 1076;

  explicit CDlgOptionsSmallPops(wxWindow* parent);

  int painted = 0;
  int tipShown = 0;

 protected:
  bool StoreFields() override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnTipTimer(wxTimerEvent& event);

  wxTextCtrl* peak_ = nullptr;
  wxChoice* timeWindow_ = nullptr;
  wxChoice* precision_ = nullptr;
  wxCheckBox* boost_ = nullptr;
  wxCheckBox* highOnly_ = nullptr;
  wxCheckBox* pulley_ = nullptr;
  wxTimer tipTimer_;
};

}  // namespace velmarod
