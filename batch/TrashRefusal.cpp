#include "batch/TrashRefusal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/ShellCommand.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(static_cast<unsigned long>(uid));
}

// What keeps this user from using one folder of the trash, as a sentence
// part with the mend; "" when nothing does (or the folder is not there).
std::string FolderFault(const std::string& trash, const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) {
    const char* english = "%s is no folder: move it away, so that the trash folder can be made there";
    return FormatLocalized(english, Translate(english), folder);
  }
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    // Left by a run as another user, typically one under sudo.
    const char* english =
        "the trash folder %s cannot be written (it belongs to %s): give it back to your user (%s)";
    return FormatLocalized(english, Translate(english), trash, UserName(st.st_uid), GiveToUserCommand(UserName(me), trash));
  }
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int err = errno;
    if (err == EROFS) {
      const char* english = "the trash folder %s cannot be written (%s): its disk is mounted read-only";
      return FormatLocalized(english, Translate(english), trash, GetSystemErrorText(err));
    }
    const char* english =
        "the trash folder %s cannot be written (%s): give your user the right to write it (%s)";
    return FormatLocalized(english, Translate(english), trash, GetSystemErrorText(err), AllowOwnerCommand(trash));
  }
  return "";
}

// The trash folder refused although its disk holds it: what is wrong with
// it (or with its two inner folders), else what the system said.
TrashRefusal RefusingTrash(const std::string& trash, const std::string& systemSays) {
  TrashRefusal r;
  r.folder = trash;
  for (const std::string& folder : {trash, trash + "/info", trash + "/files"}) {
    r.why = FolderFault(trash, folder);
    r.folderFault = !r.why.empty();
    if (r.folderFault) return r;
  }
  // An inner folder that is not there and cannot be made: what the system
  // meets when it makes it (a folder made here goes again).
  for (const std::string& folder : {trash + "/info", trash + "/files"}) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::rmdir(folder.c_str());
      continue;
    }
    const int made = errno;
    if (IsDiskFullErrno(made)) {
      const char* english = "the trash folder %s cannot be written: its disk is full: free some room on it";
      r.why = FormatLocalized(english, Translate(english), trash);
      r.folderFault = true;
      return r;
    }
  }
  const char* english = "the trash folder %s does not take it (%s)";
  r.why = FormatLocalized(english, Translate(english), trash, systemSays);
  return r;
}

// No trash folder of this user is on the disk whose top folder is top, and
// the system could not make one (it said systemSays): why, with the mend.
// Only a disk that can never hold a trash (a system mount) lets a source be
// deleted outright; a full disk, one out of inodes, a read-only one or a top
// folder the user may not write keeps it.
TrashRefusal TrashNotMade(const std::string& top, const std::string& trash, const std::string& systemSays) {
  TrashRefusal r;
  r.folder = trash;
  const std::string topFolder = top.empty() ? std::string("/") : top;
  struct statvfs disk {};
  const bool measured = ::statvfs(topFolder.c_str(), &disk) == 0;
  // Root may use the blocks and inodes kept back for it.
  const bool root = ::geteuid() == 0;
  if (measured && (disk.f_flag & ST_RDONLY) != 0) {
    const char* english = "the trash folder %s cannot be made: its disk is mounted read-only";
    r.why = FormatLocalized(english, Translate(english), trash);
    r.folderFault = true;
    return r;
  }
  if (::faccessat(AT_FDCWD, topFolder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
    struct stat st {};
    const std::string owner = ::stat(topFolder.c_str(), &st) == 0 ? UserName(st.st_uid) : std::string("?");
    const std::string me = UserName(::geteuid());
    const char* english =
        "the trash folder %s cannot be made: the top folder %s of its disk belongs to %s, and your user may not "
        "write it (make the trash folder for your user: %s)";
    r.why = FormatLocalized(english, Translate(english), trash, topFolder, owner, MakeFolderForUserCommand(me, trash));
    r.folderFault = true;
    return r;
  }
  if (measured && disk.f_files > 0 && (root ? disk.f_ffree : disk.f_favail) == 0) {
    const char* english =
        "the trash folder %s cannot be made: its disk has room for no more files (it has no free inodes left): "
        "delete some files on it";
    r.why = FormatLocalized(english, Translate(english), trash);
    r.folderFault = true;
    return r;
  }
  // What the system meets when it makes the folder: the free blocks a disk
  // reports are no proof that one can be had (ext4 keeps some back from
  // root too). A folder made here goes again: the trash makes its own.
  int made = 0;
  if (::mkdir(trash.c_str(), 0700) == 0) {
    ::rmdir(trash.c_str());
  } else {
    made = errno;
  }
  r.folderFault = true;
  if (IsDiskFullErrno(made) || (measured && (root ? disk.f_bfree : disk.f_bavail) == 0)) {
    const char* english = "the trash folder %s cannot be made: its disk is full: free some room on it";
    r.why = FormatLocalized(english, Translate(english), trash);
    return r;
  }
  if (made == EROFS) {
    const char* english = "the trash folder %s cannot be made: its disk is mounted read-only";
    r.why = FormatLocalized(english, Translate(english), trash);
    return r;
  }
  // The system's reason, and the folder made by hand as the way out.
  const std::string reason = made != 0 ? GetSystemErrorText(made) : systemSays;
  const char* english =
      "the trash folder %s cannot be made (%s): make it for your user (%s), and check that it can be "
      "written";
  r.why = FormatLocalized(english, Translate(english), trash, reason, MakePrivateFolderCommand(trash));
  return r;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

}  // namespace

TrashRefusal WhyTrashRefused(const std::string& path, const std::string& systemSays) {
  struct stat file {}, home {};
  if (::lstat(path.c_str(), &file) != 0) {
    TrashRefusal r;
    r.why = systemSays;
    return r;
  }
  // A file of the home disk goes to the trash of the user's data folder,
  // which the desktop makes as it needs it: that disk always holds a trash.
  if (::stat(g_get_home_dir(), &home) == 0 && home.st_dev == file.st_dev) {
    return RefusingTrash(std::string(g_get_user_data_dir()) + "/Trash", systemSays);
  }
  // Any other disk keeps a trash folder of each user at its top, and only a
  // system mount (every tmpfs among them) never does.
  GUnixMountEntry* mount = g_unix_mount_for(AbsolutePath(path).c_str(), nullptr);
  if (mount == nullptr) {
    TrashRefusal r;
    r.why = systemSays;
    return r;
  }
  if (g_unix_mount_is_system_internal(mount)) {
    g_unix_mount_free(mount);
    TrashRefusal r;
    r.noTrashOnDisk = true;
    return r;
  }
  std::string top = g_unix_mount_get_mount_path(mount);
  g_unix_mount_free(mount);
  if (top.size() > 1 && top.back() == '/') top.pop_back();
  if (top == "/") top.clear();
  const std::string uid = std::to_string(static_cast<unsigned long>(::geteuid()));
  std::vector<std::string> candidates;
  struct stat shared {};
  // A shared trash folder of the disk (sticky, like /tmp) holds one folder per user.
  if (::lstat((top + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
    candidates.push_back(top + "/.Trash/" + uid);
  }
  candidates.push_back(top + "/.Trash-" + uid);
  for (const std::string& trash : candidates) {
    struct stat st {};
    if (::lstat(trash.c_str(), &st) == 0) return RefusingTrash(trash, systemSays);
  }
  return TrashNotMade(top, top + "/.Trash-" + uid, systemSays);
}

}  // namespace velmarod
