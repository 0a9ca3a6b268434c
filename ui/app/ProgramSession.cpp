#include "ui/app/ProgramSession.h"

#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "services/SessionCheck.h"
#include "services/UpdateCheck.h"

namespace velmarod {
namespace {

// The lock file that marks a session folder as belonging to a running process.
constexpr const char* kSessionLockFile = "instance.lock";
constexpr int kMbOk = 0x00;
constexpr int kMbIconInformation = 0x40;

// A session folder without a lock file this young may belong to an instance
// that is just starting.
constexpr time_t kUnlockedFolderGraceSeconds = 60;

int gSessionLockFd = -1;
std::string gSessionFolder;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// Whether the session folder at path (not a link: the caller checked) may be
// deleted: it is our own, or no running process holds its lock.
bool SessionFolderIsFree(const std::string& path, const struct stat& info) {
  const int fd = ::open((path + "/" + kSessionLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No lock file: left by a run that ended before locking, or one that is
    // starting right now; only old folders count as left behind.
    return std::time(nullptr) - info.st_mtime > kUnlockedFolderGraceSeconds;
  }
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

void RemoveSessionFolder(const std::string& path) {
  DeleteFolderTree(path + "/");
  ::rmdir(path.c_str());
}

}  // namespace

void LockSessionFolder(const std::string& folder) {
  if (folder.empty() || gSessionLockFd >= 0) {
    return;
  }
  const std::string dir = WithoutTrailingSlash(folder);
  const int fd = ::open((dir + "/" + kSessionLockFile).c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  gSessionLockFd = fd;
  gSessionFolder = dir;
}

void CleanSessionFolders() {
  const std::string root = WithoutTrailingSlash(GetAppDataLogFolder());
  if (root.empty()) {
    return;
  }
  struct stat rootInfo {};
  if (::lstat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
    return;  // missing, or a link: nothing is followed
  }
  const std::string own = gSessionFolder;
  if (gSessionLockFd >= 0) {
    ::close(gSessionLockFd);
    gSessionLockFd = -1;
    gSessionFolder.clear();
  }
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(root.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string path = root + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      ::unlink(path.c_str());  // a file, or a link removed as a link
      continue;
    }
    if (path == own || SessionFolderIsFree(path, info)) {
      RemoveSessionFolder(path);
    }
  }
}

bool BeginProgramSession() {
  // A first start with the settings of an earlier session still in the
  // backup file: they are kept before anything can replace them, and the
  // user learns where they are.
  const std::string keptBackup = KeepEarlierSettingsBackup(SettingsStoreWasCreated());
  if (!keptBackup.empty()) {
    const std::string caption = Translate("Please Read");
    if (IsUnattendedRun()) AppendToSessionLog("\n" + LogTimeStamp() + "[" + caption + "] " + keptBackup);
    SystemMessageBox(nullptr, keptBackup, caption, kMbOk | kMbIconInformation);
  }
  CheckPreviousSession();
  if (CheckForUpdates() != 0) return true;

  // Room for many open files, then a pending reset or the migrations.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 2048) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 2048 ? 2048 : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (GetProfileInt(kSettingsSection, "Reset", 0) != 0) {
    DeleteSettingsValue(kSettingsSection, "Reset");
  } else {
    MigrateFrom32BitEdition();
    MigratePresetsFromPreviousVersion();
  }

  // Locked from the start: another instance's clean-up takes any unlocked
  // folder older than a minute, and a run often lasts longer.
  const std::string sessionFolder = GetSessionLogFolder();
  if (!sessionFolder.empty()) {
    CreateFolderTree(sessionFolder + "dummy.txt");
    LockSessionFolder(sessionFolder);
  }
  return false;
}

void EndProgramSession(bool resetRequested) {
  // What tells the next start that this one ended normally (an unattended
  // run has recorded it before its report).
  if (!CleanSessionEndRecorded()) RecordCleanSessionEnd();
  WriteProfileString(kSettingsSection, "Previous Session Log", "");
  WriteProfileString(kSettingsSection, "Previous Session Graph Log", "");
  if (!resetRequested) {
    ExportSettingsBackup();
  }
  ReleaseSessionLock();
  CleanSessionFolders();
}

}  // namespace velmarod
