#pragma once
// The application object: it runs the whole session on the GUI thread in a
// fixed order (instance lock, settings profile, crash check, update check,
// reset or migration, main window, clean-exit bookkeeping).
#include <string>

#include <wx/app.h>

namespace velmarod {

class CVelmarodDlg;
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

  // The main window while it runs, else null.
  CVelmarodDlg* GetMainDialog() const { return mainDialog_; }
  WxUi* GetWxUi() const { return ui_; }

  // Installs the windowed user interface (done by InitInstance; tests that
  // drive single windows call it themselves).
  void InstallWindowedUi();

 private:
  CVelmarodDlg* mainDialog_ = nullptr;
  WxUi* ui_ = nullptr;
};

CVelmarodApp& GetVelmarodApp();

// The instance lock: held from start to end of a session. A second instance
// goes on starting; only whether the lock was taken differs.
class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // True when this process holds the lock (no other instance did).
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The session folder of this process stays locked while the process runs, so
// that another instance's clean-up leaves it alone.
void LockSessionFolder(const std::string& folder);
// Deletes this process's session folder and those of earlier runs whose
// process has ended; folders of running instances and anything behind a
// symbolic link are left alone.
void CleanSessionFolders();

// The program's start with a screen: makes the application object and runs
// the session; returns the process's exit status.
int RunGuiApplication(int argc, char** argv);

}  // namespace velmarod
