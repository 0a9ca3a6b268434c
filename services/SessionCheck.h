#pragma once
// The start-up check for an abnormal end of the previous session, the
// instance lock that makes a second running instance skip it, the crash log
// recovered from the registry mirror of the session log, and opening a folder
// in the desktop's file manager.
//
// "Active Instance" is 1 while a session runs: the check sets it at start and
// the application's clean exit sets it back to 0 (the last running copy's).
// Several copies may run at once, so each session also keeps a record of its
// own beside the store, held locked while it runs and removed by its clean
// end: a record that nobody holds belongs to a session that did not end
// cleanly (a crash, a kill, a power cut), whichever copies ended beside it.
#include <functional>
#include <string>

#include "core/UserInterface.h"

namespace velmarod {

// Name of the lock that tells a second instance that another one runs.
inline constexpr const char* kSessionLockName = "VELMAROD-592DA024-5ED6-4769-8CBD-8C363F5E0E3D";
// The file the mirrored session log is recovered into, in GetLogFileFolder().
inline constexpr const char* kRegistryLogFileName = "Velmarod_RegistryLog.txt";
// Put between the session log and the decoding-graph log in that file.
inline constexpr const char* kGraphLogMarker = "\n\n=========== Begin independent graph build log\n\n";

// A named lock shared by every running instance, in place of a named mutex:
// a lock file under the configuration folder held with flock() for as long as
// the object lives. The kernel drops the lock when the process ends in any way
// (SIGKILL included), so a crash never leaves a stale lock behind.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Opens (creating when needed) the lock of that name and holds it shared.
  // Returns false when the lock file cannot be used; then AlreadyExisted() is
  // false, as a failing mutex counts as the absence of another instance.
  // With holdWhileAlone, a holder that finds no other keeps the lock
  // exclusively until Share(): every other Acquire of the name waits so long.
  bool Acquire(const std::string& name, bool holdWhileAlone = false);
  // Holds the lock shared from now on (after Acquire); false when it cannot.
  bool Share();
  // True when another holder (another instance, or another InstanceLock of
  // this process) already held the lock when Acquire ran.
  bool AlreadyExisted() const { return alreadyExisted_; }
  bool IsHeld() const { return fd_ >= 0; }
  void Release();

  // The lock file used for a name: <configuration folder>/<name>.lock.
  static std::string PathFor(const std::string& name);

 private:
  int fd_ = -1;
  bool alreadyExisted_ = false;
};

// The texts of the "Log data recovered" notice shown after the crash log was
// written (all translated already).
struct CrashLogDialogTexts {
  std::string caption;      // "Log data recovered"
  std::string writtenLine;  // "The file Velmarod_RegistryLog.txt was successfully written to this directory:"
  std::string folder;       // the folder, ending in '/'
  std::string openLabel;    // "&Open" (opens the folder)
  std::string explanation;  // why the file matters and where to send it
};
CrashLogDialogTexts MakeCrashLogDialogTexts(const std::string& folder);

// Shows the "Log data recovered" notice modally. The windowed program installs
// its dialog; without one the texts go to a plain message box.
using CrashLogDialogFunction = std::function<void(const CrashLogDialogTexts&)>;
void SetCrashLogDialog(CrashLogDialogFunction show);
void ShowCrashLogDialog(const CrashLogDialogTexts& texts);

// The check run once at start-up, after the profile is selected and before the
// update check: takes the instance lock (kept until ReleaseSessionLock or the
// end of the process), reports an abnormal end of an earlier session when
// this is the only instance, recovers the mirrored log into
// "Velmarod_RegistryLog.txt", makes this session's record and finally writes
// "Active Instance" = 1. A store refused at start (CheckSettingsStore) is
// not read: an abnormal end is then told at a later start.
void CheckPreviousSession();
// Drops the lock taken by CheckPreviousSession (the application's last step),
// and this session's record with it; a record that RecordCleanSessionEnd did
// not remove stays and tells the next start of an abnormal end.
void ReleaseSessionLock();

// Tells the next start that this session ended normally: its record is
// removed, and the last running copy sets "Active Instance" back to 0. When
// the store refuses that write (another program holds it locked, its disk is
// full), an empty file beside the store says it instead
// (CleanEndMarkerPath), so that a normal end is never announced as an
// abnormal one; CheckPreviousSession takes that file, when it is a file and
// can be removed, as a clean end. An unattended run records its end before
// its log file and final report are written, so that a refusal is told in
// both.
void RecordCleanSessionEnd();
// Whether RecordCleanSessionEnd ran since the last CheckPreviousSession.
bool CleanSessionEndRecorded();
// The file that stands for "Active Instance" = 0 after the store refused it.
std::string CleanEndMarkerPath();
// The folder of the sessions' records, ending in '/': one empty file per
// session, beside the settings store.
std::string SessionRecordsFolder();

// Opens the folder in the desktop's file manager, creating it first when it
// is missing ("" is the current folder). 1 when opened; 0 after a failure that
// has been logged and shown to the user.
int OpenFolderInExplorer(UiWindow owner, const std::string& folder);

// The reason text for a result code of the desktop opener (see
// ShellOpenTarget): the fixed texts of the table, else "Unknown error %d.".
std::string ShellOpenErrorText(int code);

}  // namespace velmarod
