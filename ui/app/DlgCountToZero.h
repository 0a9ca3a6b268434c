#pragma once
// "Shut Down": the countdown shown before the computer is switched off at the
// end of a run. It ends by itself with OK when the count reaches 0; "Shut Down
// Now" ends it with OK at once; "Cancel" or Escape end it with Cancel. It has
// no close box: the two buttons are the only answers.
#include <wx/dialog.h>
#include <wx/timer.h>

#include "services/Shutdown.h"

class wxTextCtrl;

namespace velmarod {

inline constexpr int kIdCountdownLine = 1003;

class CDlgCountToZero : public wxDialog {
 public:
  // stepMs: how long one step of the count lasts (a second; tests shorten it).
  explicit CDlgCountToZero(int seconds, int stepMs = 1000);

  // Starts the count, then runs the dialog. When the count cannot be started
  // the dialog is not shown and the answer is OK, so the shutdown goes ahead.
  int ShowModal() override;

  wxTextCtrl* CountdownLine() const { return line_; }
  bool Counting() const { return timer_.IsRunning(); }

 private:
  void OnTimer(wxTimerEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void Finish(int result);

  CountToZero count_;
  int stepMs_;
  wxTimer timer_;
  wxTextCtrl* line_ = nullptr;
};

// The countdown of the windowed program: the dialog, modal and without a parent.
class WindowedShutdownCountdown : public ShutdownCountdown {
 public:
  bool Run(int seconds) override;
};

// The one the windowed program installs.
ShutdownCountdown& GetWindowedShutdownCountdown();

}  // namespace velmarod
