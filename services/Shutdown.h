#pragma once
// Switching the computer off at the end of a batch run: a ten-second
// countdown the user can cut short or cancel, then the power-off request and
// the immediate end of the program.
//
// The power-off goes through an installed PowerControl only. The program
// installs the system one (logind) at start-up; with none installed no
// power-off is ever requested, so tests cannot reach the machine's power.
#include <functional>
#include <iosfwd>
#include <string>

namespace velmarod {

// The countdown's state, shared by the windowed dialog and the text one.
class CountToZero {
 public:
  void Start(int seconds) { remaining_ = seconds; }
  // One second passed; true when the count has reached 0.
  bool Tick() { return --remaining_ <= 0; }
  int Remaining() const { return remaining_; }
  // "Will shut down in %d seconds", translated.
  std::string Text() const;

 private:
  int remaining_ = 0;
};

// The countdown the user sees. The windowed program installs its dialog.
class ShutdownCountdown {
 public:
  virtual ~ShutdownCountdown() = default;
  // True when it ended with OK (elapsed or "Shut Down Now"), false when cancelled.
  virtual bool Run(int seconds) = 0;
};

// The countdown without a screen: prints each line to out, waits one second
// per step through sleepOneSecond (which pumps messages in the program). It
// cannot be cancelled.
class TextShutdownCountdown : public ShutdownCountdown {
 public:
  using SleepFunction = void (*)();
  TextShutdownCountdown(std::ostream& out, SleepFunction sleepOneSecond);
  bool Run(int seconds) override;

 private:
  std::ostream& out_;
  SleepFunction sleep_;
};

// What the shutdown needs of the system.
class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // True when this user may switch the machine off.
  virtual bool EnableShutdownPrivilege() = 0;
  // Asks for the power-off; the result is not examined.
  virtual void RequestPowerOff() = 0;
  // Ends the program at once with the exit code.
  virtual void EndProcess(int exitCode) = 0;
};

// logind's PowerOff, asked through busctl started without a shell; the
// program ends with std::exit.
PowerControl& SystemPowerControl();

// Installs (not owned; nullptr uninstalls). Without a countdown the text one
// on standard error runs; without a power control nothing is powered off and
// the program ends through std::exit.
void InstallShutdownCountdown(ShutdownCountdown* countdown);
void InstallPowerControl(PowerControl* control);

// What a program ending for a shutdown still has to say, and the status it
// ends with: an unattended run prints its final report and ends with its own
// status, so a script whose machine stays on is not told that failed files
// succeeded. Run once, after the countdown was confirmed; without one the
// program ends with status 0. nullptr removes it.
using ShutdownFarewell = std::function<int()>;
void SetShutdownFarewell(ShutdownFarewell farewell);

// Runs the countdown; true unless the user cancelled.
int RunShutdownCountdown(int seconds);
// True when the system offers a power-off service (systemd is running).
int IsWindowsNT();
// True when the installed power control may switch the machine off.
int EnableShutdownPrivilege();
// Returns only when the user cancelled the countdown (or when an installed
// control's EndProcess returns, as a test's does); otherwise runs the
// farewell, writes "Active Instance" = 0 when the power-off may be requested,
// requests it and ends the program with the farewell's status.
void ShutDownComputer();

}  // namespace velmarod
