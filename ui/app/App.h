#pragma once
// The application object: it runs the whole session on the GUI thread in a
// fixed order (instance lock, settings profile, crash check, update check,
// reset or migration, main window, clean-exit bookkeeping).
#include <string>
#include <vector>

#include <wx/app.h>

namespace velmarod {

class CVelmarodDlg;
class StopSignalReader;
class WxUi;

class CVelmarodApp : public wxApp {
 public:
  CVelmarodApp();
  ~CVelmarodApp() override;

  bool OnInit() override;   // the toolkit's own start; the session runs in OnRun
  int OnRun() override;     // InitInstance
  int OnExit() override;

  // The session, in order; returns the process's exit status.
  int InitInstance();

  // The name of the instance lock taken for the whole session.
  static constexpr const char* kInstanceMutexName = "{4393604B-212E-438b-95A3-55F7D5A48418}";

  // The main window while it runs, else null.
  CVelmarodDlg* GetMainDialog() const { return mainDialog_; }
  WxUi* GetWxUi() const { return ui_; }

  // The arguments the session runs with (the program first) in place of the
  // process's own; tests start sessions with arguments of their own.
  void SetArguments(const std::vector<std::string>& args) { arguments_ = args; }

  // Installs the windowed user interface (done by InitInstance; tests that
  // drive single windows call it themselves).
  void InstallWindowedUi();

 private:
  // Ctrl-C (SIGINT), SIGTERM or SIGHUP: the first one is answered by
  // OnEndRequestSignal in the event loop (not in signal context), a second
  // one ends the program at once (core/StopSignals.h).
  void HandleStopSignals();
  static void OnEndRequestSignal(int signal);
  friend class StopSignalReader;

  CVelmarodDlg* mainDialog_ = nullptr;
  // The system asked the program to end before its main window ran.
  bool endRequested_ = false;
  WxUi* ui_ = nullptr;
  std::vector<std::string> arguments_;
};

CVelmarodApp& GetVelmarodApp();

// The program's start with a screen: makes the application object and runs
// the session; returns the process's exit status.
int RunGuiApplication(int argc, char** argv);

}  // namespace velmarod
