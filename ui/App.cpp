#include "ui/App.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/msgdlg.h>

#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "services/SessionCheck.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/Startup.h"
#include "services/SystemInfo.h"
#include "core/Translate.h"
#include "services/UpdateCheck.h"
#include "core/UserInterface.h"
#include "ui/DialogHelpers.h"
#include "ui/MainWindow.h"
#include "ui/WxUi.h"

namespace velmarod {
namespace {

// The lock file that marks a session folder as belonging to a running process.
constexpr const char* kSessionLockFile = "instance.lock";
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

// The user's music folder: XDG_MUSIC_DIR of the user-dirs file, else ~/Music.
std::string MusicFolder() {
  const char* home = std::getenv("HOME");
  const std::string homeDir = home != nullptr ? home : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string configDir = config != nullptr && config[0] != '\0' ? config : homeDir + "/.config";
  std::ifstream dirs(configDir + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_MUSIC_DIR=";
    if (line.compare(0, key.size(), key) != 0) {
      continue;
    }
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) {
      value = homeDir + value.substr(5);
    }
    if (!value.empty() && value.front() == '/') {
      return value;
    }
  }
  return homeDir.empty() ? std::string() : homeDir + "/Music";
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

// ---- The application object --------------------------------------------------------

CVelmarodApp::CVelmarodApp() = default;

CVelmarodApp::~CVelmarodApp() {
  if (GetUserInterface() == ui_) {
    InstallUserInterface(nullptr);
  }
  delete ui_;
}

CVelmarodApp& GetVelmarodApp() { return *static_cast<CVelmarodApp*>(wxTheApp); }

bool CVelmarodApp::OnInit() {
  // The toolkit's own start only; the command line belongs to the session.
  return true;
}

int CVelmarodApp::OnRun() { return InitInstance(); }

int CVelmarodApp::OnExit() { return wxApp::OnExit(); }

void CVelmarodApp::InstallWindowedUi() {
  if (ui_ == nullptr) {
    ui_ = new WxUi();
  }
  InstallUserInterface(ui_);
  InstallWxDialogHelpers();
}

int CVelmarodApp::InitInstance() {
  InitializeCoreServices();
  std::error_code folderError;
  const std::string commandFolder = std::filesystem::current_path(folderError).string();
  std::vector<std::string> args = arguments_;
  if (args.empty()) {
    for (int i = 0; i < argc; ++i) {
      args.push_back(argv[i].utf8_string());
    }
  }
  // Nothing of an unattended start waits for an answer, from its first notice on.
  SetUnattendedStart(ArgumentsAskForUnattendedRun(args));

  // 1. The instance lock; a second instance goes on starting all the same.
  InstanceLock instanceLock;
  instanceLock.Acquire(kInstanceMutexName);

  // 2. The oldest system the program runs on.
  if (IsWindowsXPOrLater() == 0) {
    const std::string text =
        Translate("This 64 bits version of Velmarod has many improvements over the previous versions, but in order "
                  "to work properly it requires Linux 3.2 (64 bits) or newer.") +
        "\n\n" +
        Translate("This version MAY (not necessarily will) work in a limited way with older 64 bits versions of "
                  "Linux, but it was not extensively tested with these older 64 bits versions of Linux.");
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Incompatible system version", wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
    return 1;
  }

  // 3. The windowed user interface replaces the headless one.
  InstallWindowedUi();

  // 4. Read before the profile is selected, so it gives its default 1: every
  // session starts in the music folder.
  gSettings.rememberDir = GetProfileInt(kSettingsSection, "Remember Dir", 1);
  if (gSettings.rememberDir != 0) {
    const std::string music = MusicFolder();
    struct stat info {};
    if (!music.empty() && ::stat(music.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      if (::chdir(music.c_str()) != 0) {
        // The current folder stays as it is.
      }
    }
  }

  // 5. to 7.
  SetRegistryProfile(kRegistryKey, kProfileName);
  CheckPreviousSession();
  const bool updateAccepted = CheckForUpdates() != 0;

  bool resetSession = false;
  int exitStatus = 0;
  if (!updateAccepted) {
    // 8. Room for many open files, then a pending reset or the migrations.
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

    // 9. and 10. The main window is the session.
    auto* dialog = new CVelmarodDlg();
    dialog->SetCommandLine(args, commandFolder);
    mainDialog_ = dialog;
    ui_->SetMainDialog(dialog);
    SetTopWindow(dialog);
    const int result = dialog->DoModal();
    resetSession = result == kMainResultCancel && dialog->resetRequested != 0;
    const bool unattended = GetUnattendedMode() != 0;
    ui_->SetMainDialog(nullptr);
    mainDialog_ = nullptr;
    SetTopWindow(nullptr);
    DeletePendingObjects();

    if (unattended) {
      // Whoever started it reads the outcome where they started it.
      exitStatus = ReportUnattendedRun(std::cerr);
    }
  }

  // 11. and 12. The clean-exit bookkeeping that tells the next start this one
  // ended normally.
  WriteProfileInt(kSettingsSection, "Active Instance", 0);
  WriteProfileString(kSettingsSection, "Previous Session Log", "");
  WriteProfileString(kSettingsSection, "Previous Session Graph Log", "");
  if (!resetSession) {
    ExportSettingsBackup();
  }
  ReleaseSessionLock();
  return exitStatus;
}

int RunGuiApplication(int argc, char** argv) {
  InitializeCoreServices();
  wxApp::SetInstance(new CVelmarodApp());
  return wxEntry(argc, argv);
}

}  // namespace velmarod
