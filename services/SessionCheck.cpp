#include "services/SessionCheck.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/DialogHelpers.h"
#include "core/FileOps.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "core/Translate.h"
#include "platform/SettingsStore.h"

namespace velmarod {
namespace {

constexpr int kMbOk = 0x00;
constexpr int kMbIconStop = 0x10;
constexpr int kMbIconExclamation = 0x30;

// The lock of the running session, held until the process ends or the
// application releases it at its clean exit.
std::mutex gLockMutex;
InstanceLock* gSessionLock = nullptr;

// Set once this session's clean end is recorded.
std::atomic<bool> gCleanEndRecorded{false};

// This session's record (see SessionRecordsFolder): its path and the
// descriptor that holds it locked, -1 when it has none.
std::mutex gRecordMutex;
std::string gRecordPath;
int gRecordFd = -1;
// Whether this session's "Active Instance" = 1 reached the store: only then
// does a refused write of the 0 at its clean end leave the clean-end mark.
bool gActiveWritten = false;

std::mutex gDialogMutex;
CrashLogDialogFunction gCrashLogDialog;

std::string CurrentFolderOrEmpty() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::string();
  return cwd.string();
}

// Writes the recovered log file; on failure appends the reason to notice and
// returns false.
bool WriteRegistryLogFile(const std::string& path, const std::string& text, std::string& notice) {
  RemoveFileForce(path);
  TextFileWriter writer;
  if (!writer.Open(path, TextFileWriter::Mode::Truncate)) {
    const int error = errno;
    notice += Translate("Velmarod could not save the previous session log to disk. ") + "\n\n" +
              Translate("File : ") + path + "\n\n" + Translate("The system informs: ") +
              GetSystemErrorText(error) + "\n\n";
    return false;
  }
  const bool written = writer.Write(text);
  const bool closed = writer.Close();
  if (!written || !closed) {
    notice += Translate("Velmarod could not write the previous session data to the log file. ") + "\n\n";
    return false;
  }
  return true;
}

// Nobody answers a box during an unattended run: the notice is also kept in
// the session log, so that the run's log file tells it.
void LogNoticeOfUnattendedRun(const std::string& caption, const std::string& notice) {
  if (IsUnattendedRun()) AppendToSessionLog("\n" + LogTimeStamp() + "[" + caption + "] " + notice);
}

void ShowNotice(const std::string& notice) {
  LogNoticeOfUnattendedRun(Translate("Please Read"), notice);
  SystemMessageBox(nullptr, notice, Translate("Please Read"), kMbOk | kMbIconExclamation);
}

// The report of an abnormal end; only the first running instance gets here.
void ReportAbnormalEnd() {
  std::string notice = Translate(
      "You see this message because Velmarod detected an abnormal termination of its previous session. ");

  // The settings are not loaded yet: read what the log folder depends on.
  gSettings.logDirectory =
      ExpandHomeFolder(GetProfileString(kSettingsSection, "Log Directory", gSettings.logDirectory));
  gSettings.destinationDirectory =
      ExpandHomeFolder(GetProfileString(kSettingsSection, "Destination Directory", gSettings.destinationDirectory));
  gSettings.logToRegistry = GetProfileInt(kSettingsSection, "Log To Registry", 0);

  if (gSettings.logToRegistry == 0) {
    notice += Translate(
        "It's not possible for Velmarod to know what happened, so we have to show you all possible reasons.");
    notice += "\n\n";
    notice += Translate(
        "1) If you ended Velmarod yourself (with \"Force Quit\" of your desktop, xkill or kill), or your computer "
        "was switched off or lost power while Velmarod was processing, or you restarted it with its power or "
        "reset button, you can ignore this message, click OK and start the program normally.");
    notice += "\n\n";
    notice += Translate(
        "2) If Velmarod closed by itself, its windows gone without a word, or the terminal it was started from "
        "showed a message like \"Segmentation fault (core dumped)\", please enable the advanced option \"Log to "
        "settings store\" and let the problem happen again. Next time you run Velmarod (after repeating the "
        "problem), Velmarod should create a special log file. Please email this special log file to us, "
        "informing what happened. ");
    notice += "\n\n";
    notice += Translate(
        "3) If however your computer restarted by itself or froze, interrupting all programs while Velmarod "
        "was processing, you may have a hardware condition. If this happens to you, please read the "
        "Troubleshooting section in Velmarod help file.");
    ShowNotice(notice);
    return;
  }

  std::string log = GetProfileString(kSettingsSection, "Previous Session Log", "");
  const std::string graphLog = GetProfileString(kSettingsSection, "Previous Session Graph Log", "");
  if (!graphLog.empty()) {
    log += kGraphLogMarker;
    log += graphLog;
  }
  notice += "\n\n";
  if (log.empty()) {
    notice += Translate(
        "Although the advanced option \"Log to settings store\" is enabled, no previous session log data was found "
        "in the settings store. ");
    ShowNotice(notice);
    return;
  }

  const std::string folder = GetLogFileFolder();
  const std::string path = folder + kRegistryLogFileName;
  if (!WriteRegistryLogFile(path, log, notice)) {
    ShowNotice(notice);
    return;
  }
  ShowCrashLogDialog(MakeCrashLogDialogTexts(folder));
}

// The previous session was ended at once by its user (a second stop
// signal), so it is no abnormal end; but with "Log To Registry" on, its
// mirrored log is the only record of that cut run (of the sources it moved
// to the trash among others): it is saved as the file of a crash's log is,
// without the notice.
void KeepLogOfSessionEndedAtOnce() {
  if (GetProfileInt(kSettingsSection, "Log To Registry", 0) == 0) return;
  std::string log = GetProfileString(kSettingsSection, "Previous Session Log", "");
  const std::string graphLog = GetProfileString(kSettingsSection, "Previous Session Graph Log", "");
  if (!graphLog.empty()) {
    log += kGraphLogMarker;
    log += graphLog;
  }
  if (log.empty()) return;
  // The settings are not loaded yet: read what the log folder depends on.
  gSettings.logDirectory =
      ExpandHomeFolder(GetProfileString(kSettingsSection, "Log Directory", gSettings.logDirectory));
  gSettings.destinationDirectory =
      ExpandHomeFolder(GetProfileString(kSettingsSection, "Destination Directory", gSettings.destinationDirectory));
  const std::string path = GetLogFileFolder() + kRegistryLogFileName;
  std::string why;
  if (WriteRegistryLogFile(path, log, why)) {
    LogLine("The log of the previous session, which was ended at once, was saved in %s", path);
  } else {
    LogLine("The log of the previous session, which was ended at once, could not be saved in %s", path);
  }
}

// Whether nobody holds the file locked: its session has ended. A file that
// cannot be opened counts as held, so that nothing is taken for a crash on
// a guess.
bool NobodyHolds(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  return r == 0;
}

// The records of the folder, other than this session's own, split into
// those of running sessions and those of sessions that ended without
// removing theirs. Only regular files are records: anything else put there
// tells nothing.
struct SessionRecords {
  std::vector<std::string> running;
  std::vector<std::string> ended;
};
SessionRecords ReadSessionRecords(const std::string& own) {
  SessionRecords records;
  const std::string folder = SessionRecordsFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return records;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = folder + entry->d_name;
    struct stat info {};
    if (entry->d_name[0] == '.' || path == own || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    (NobodyHolds(path) ? records.ended : records.running).push_back(path);
  }
  ::closedir(dir);
  return records;
}

// Removes a file and says whether it is gone: a record or a mark that stays
// is told again at the next start rather than hiding a later crash.
bool Removed(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// The clean-end mark of a session that recorded its end beside the store:
// honoured only when it is a file and it could be removed, so that a mark
// that stays (or a folder of its name) never silences a later crash.
bool TakeCleanEndMark() {
  const std::string mark = CleanEndMarkerPath();
  struct stat info {};
  if (::lstat(mark.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return Removed(mark);
}

// Makes this session's record and holds it locked until the session ends.
void CreateOwnRecord() {
  const std::string folder = SessionRecordsFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::lock_guard<std::mutex> hold(gRecordMutex);
  if (gRecordFd >= 0) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string path = folder + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return;
  }
  gRecordFd = fd;
  gRecordPath = path;
  // A second stop signal ends the process at once, as its user asked: the
  // record goes with it, so that the next start tells of no abnormal end.
  RegisterForAbruptEnd(path);
}

// Removes this session's record: the session ended cleanly. Removed while
// still held, so that no other start sees it unheld.
void RemoveOwnRecord() {
  std::lock_guard<std::mutex> hold(gRecordMutex);
  if (gRecordPath.empty()) return;
  if (!Removed(gRecordPath)) {
    LogLine("The session record %s could not be removed: %s", gRecordPath, GetSystemErrorText(errno));
  }
  ForgetForAbruptEnd(gRecordPath);
  gRecordPath.clear();
  if (gRecordFd >= 0) ::close(gRecordFd);
  gRecordFd = -1;
}

// Lets go of this session's record; a record still there says that the
// session did not end cleanly.
void LetGoOfOwnRecord() {
  std::lock_guard<std::mutex> hold(gRecordMutex);
  ForgetForAbruptEnd(gRecordPath);
  if (gRecordFd >= 0) ::close(gRecordFd);
  gRecordFd = -1;
}

// This session's record while it holds it, else "".
std::string HeldRecordPath() {
  std::lock_guard<std::mutex> hold(gRecordMutex);
  return gRecordFd >= 0 ? gRecordPath : std::string();
}

}  // namespace

InstanceLock::~InstanceLock() { Release(); }

std::string InstanceLock::PathFor(const std::string& name) {
  std::string safe;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    safe += (c == '/' || u < 0x20) ? '_' : c;
  }
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  return SettingsStore::ConfigFolder() + "/" + safe + ".lock";
}

bool InstanceLock::Acquire(const std::string& name, bool holdWhileAlone) {
  Release();
  const std::string path = PathFor(name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Every holder keeps a shared lock; whoever can take it exclusively is alone.
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    alreadyExisted_ = false;
  } else if (errno == EWOULDBLOCK) {
    alreadyExisted_ = true;
  } else {
    close(fd);
    return false;
  }
  fd_ = fd;
  if (holdWhileAlone && !alreadyExisted_) return true;
  if (!Share()) {
    close(fd);
    fd_ = -1;
    alreadyExisted_ = false;
    return false;
  }
  return true;
}

bool InstanceLock::Share() {
  if (fd_ < 0) return false;
  // Converting to (or taking) the shared lock waits at most for another
  // instance's own exclusive hold.
  int r;
  do {
    r = flock(fd_, LOCK_SH);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    close(fd_);  // drops the lock
    fd_ = -1;
  }
  alreadyExisted_ = false;
}

CrashLogDialogTexts MakeCrashLogDialogTexts(const std::string& folder) {
  CrashLogDialogTexts texts;
  texts.caption = Translate("Log data recovered");
  texts.writtenLine = Translate("The file Velmarod_RegistryLog.txt was successfully written to this directory:");
  texts.folder = folder;
  texts.openLabel = Translate("&Open");
  texts.explanation =
      Translate("We need this file to identify what happened before the system abnormally terminated the previous "
                "session.") +
      "\n\n" +
      Translate("Please send us the file Velmarod_RegistryLog.txt when contacting us to inform the problem.");
  return texts;
}

void SetCrashLogDialog(CrashLogDialogFunction show) {
  std::lock_guard<std::mutex> hold(gDialogMutex);
  gCrashLogDialog = std::move(show);
}

void ShowCrashLogDialog(const CrashLogDialogTexts& texts) {
  CrashLogDialogFunction show;
  {
    std::lock_guard<std::mutex> hold(gDialogMutex);
    show = gCrashLogDialog;
  }
  // The dialog waits for its OK; with nobody there the text is only written.
  if (show && !IsUnattendedRun()) {
    show(texts);
    return;
  }
  const std::string text = texts.writtenLine + "\n" + texts.folder + "\n\n" + texts.explanation;
  LogNoticeOfUnattendedRun(texts.caption, text);
  SystemMessageBox(nullptr, text, texts.caption, kMbOk | kMbIconExclamation);
}

void CheckPreviousSession() {
  bool otherInstance = false;
  InstanceLock* lock = nullptr;
  {
    std::lock_guard<std::mutex> hold(gLockMutex);
    // A second call in the same process counts as a second instance, as a
    // second creation of a named mutex would.
    auto made = std::make_unique<InstanceLock>();
    // Alone, the lock stays exclusive while the records are read: a copy
    // starting meanwhile waits, and makes its record only afterwards.
    if (made->Acquire(kSessionLockName, true)) {
      otherInstance = made->AlreadyExisted();
      if (gSessionLock == nullptr) {
        lock = gSessionLock = made.release();  // kept until ReleaseSessionLock
      } else {
        otherInstance = true;
      }
    }
  }
  gCleanEndRecorded.store(false);
  // A store refused at start is read as empty: a crash found now could not
  // be told with its log, and is left for a start that can.
  bool crashed = false;
  bool endedAtOnce = false;
  if (!otherInstance && GetSettingsStoreProblem().empty()) {
    const SessionRecords records = ReadSessionRecords(HeldRecordPath());
    if (!records.ended.empty()) {
      // A session that did not remove its record did not end cleanly,
      // whatever the copies that ran beside it recorded.
      crashed = true;
      for (const std::string& path : records.ended) Removed(path);
      TakeCleanEndMark();
    } else if (records.running.empty() && GetProfileInt(kSettingsSection, "Active Instance", 0) != 0) {
      // No record at all (a session of an earlier version, or one whose
      // record could not be made): the flag alone tells, unless the session
      // that left it recorded its clean end beside the store.
      endedAtOnce = TakeCleanEndMark();
      crashed = !endedAtOnce;
    }
  }
  CreateOwnRecord();
  if (lock != nullptr) lock->Share();
  if (crashed) ReportAbnormalEnd();
  if (endedAtOnce) KeepLogOfSessionEndedAtOnce();
  gActiveWritten = WriteProfileInt(kSettingsSection, "Active Instance", 1);
  // An end at once (a second stop signal) cannot write to the store; the
  // clean-end mark beside it says for it what a clean end would write.
  MakeFileOnAbruptEnd(gActiveWritten ? CleanEndMarkerPath() : std::string());
}

std::string CleanEndMarkerPath() { return GetSettingsStorePath() + ".ended-cleanly"; }

std::string SessionRecordsFolder() { return GetSettingsStorePath() + ".sessions/"; }

void RecordCleanSessionEnd() {
  gCleanEndRecorded.store(true);
  MakeFileOnAbruptEnd("");
  RemoveOwnRecord();
  // The flag speaks for every running copy: only the last one clears it.
  if (!ReadSessionRecords("").running.empty()) return;
  if (WriteProfileInt(kSettingsSection, "Active Instance", 0) || !gActiveWritten) return;
  // Creating an empty file needs no free block of the disk, and no lock of
  // the store. Without waiting: a pipe under the name must not hold the end.
  const int fd = ::open(CleanEndMarkerPath().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

bool CleanSessionEndRecorded() { return gCleanEndRecorded.load(); }

void ReleaseSessionLock() {
  // A record still there now was not removed by a clean end: it stays, and
  // tells the next start.
  LetGoOfOwnRecord();
  std::lock_guard<std::mutex> hold(gLockMutex);
  delete gSessionLock;
  gSessionLock = nullptr;
}

std::string ShellOpenErrorText(int code) {
  switch (code) {
    case 0: return "The operating system is out of memory or resources.";
    case 2: return "The specified file was not found.";
    case 3: return "The specified path was not found.";
    case 5: return "The operating system denied access to the specified file.";
    case 8: return "There was not enough memory to complete the operation.";
    case 11: return "The .exe file is invalid (non-Microsoft Win32 .exe or error in .exe image).";
    case 26: return "A sharing violation occurred.";
    case 27: return "The file name association is incomplete or invalid.";
    case 28: return "The DDE transaction could not be completed because the request timed out.";
    case 29: return "The DDE transaction failed.";
    case 30:
      return "The Dynamic Data Exchange (DDE) transaction could not be completed because other DDE transactions "
             "were being processed.";
    case 31:
      return "There is no application associated with the given file name extension. This error will also be "
             "returned if you attempt to print a file that is not printable.";
    case 32: return "The specified DLL was not found.";
    default: return "Unknown error " + std::to_string(code) + ".";
  }
}

int OpenFolderInExplorer(UiWindow owner, const std::string& folderIn) {
  std::string folder = folderIn;
  if (folder.empty()) {
    folder = CurrentFolderOrEmpty();
    if (folder.empty()) {
      const int error = errno;
      std::string logText = "Cannot get current directory.";
      std::string boxText = Translate("Cannot get current directory.");
      if (error != 0) {
        const std::string reason = GetSystemErrorText(error);
        logText += " The system informs: " + reason;
        boxText += " " + Translate("The system informs: ") + reason;
      }
      LogLine(logText);
      SystemMessageBox(owner, boxText, Translate("Cannot open folder"), kMbOk | kMbIconStop);
      return 0;
    }
  }
  if (folder.back() != '/') folder += '/';
  // A relative folder is opened as seen from the current folder; made absolute
  // it can also never be taken for an option of the opener.
  if (folder[0] != '/') {
    const std::string cwd = CurrentFolderOrEmpty();
    if (!cwd.empty()) folder = cwd + (cwd.back() == '/' ? "" : "/") + folder;
  }
  if (folder.size() + 3 >= PATH_MAX) {
    LogLine("Cannot get current directory. Path too long to be parsed.");
    SystemMessageBox(owner, Translate("Cannot get current directory. Path too long to be parsed."),
                     Translate("Cannot open folder"), kMbOk | kMbIconStop);
    return 0;
  }
  CreateFolderTree(folder + "$.$");
  const int result = ShellOpenTarget(folder);
  if (result > 32) return 1;
  if (result == kNoOpenerForTarget) {
    // Nothing on this desktop opens folders: say so, and where the folder is,
    // so that the user can reach it another way.
    const std::string shown = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    LogLine("Cannot open folder %s: no file manager was found.", shown);
    SystemMessageBox(owner, Translate("Cannot open the folder: no file manager was found.") + "\n\n" + shown,
                     Translate("Cannot open folder"), kMbOk | kMbIconStop);
    return 0;
  }
  const std::string reason = ShellOpenErrorText(result);
  LogLine("Cannot open folder. Reason informed by the system: %s", reason);
  SystemMessageBox(owner, Translate("Cannot open folder. Reason informed by the system: ") + reason,
               Translate("Cannot open folder"), kMbOk | kMbIconStop);
  return 0;
}

}  // namespace velmarod
