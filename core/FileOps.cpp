#include "core/FileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cstring>
#include <vector>

#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/OwnFileMark.h"
#include "core/OwnedResources.h"
#include "core/Paths.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"

namespace velmarod {
namespace {

constexpr int kMaxFolderDepth = 100;

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' and '?' matching without regard to ASCII case.
bool MatchWildcard(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern != '\0' && FoldCase(*pattern) == FoldCase(*name))) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// A pattern ending in ".*" also matches names without any dot, as "*.*"
// has always meant "every file".
bool MatchFileMask(const std::string& mask, const std::string& name) {
  if (MatchWildcard(mask.c_str(), name.c_str())) return true;
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0) {
    return MatchWildcard(mask.substr(0, mask.size() - 2).c_str(), name.c_str());
  }
  return false;
}

// Deletes `name` in the folder `dirFd`; on failure makes a regular file
// writable by its owner and tries once more. A symbolic link is opened with
// O_NOFOLLOW, so its target's mode is never changed.
int RemoveEntryForce(int dirFd, const char* name) {
  if (::unlinkat(dirFd, name, 0) == 0) return 0;
  int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    ::close(fd);
  }
  return ::unlinkat(dirFd, name, 0) == 0 ? 0 : -1;
}

bool IsDirectoryEntry(int dirFd, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Empties the folder open as `dirFd` (which it takes over and closes).
// Sub-folders are opened relative to their parent with O_NOFOLLOW, so a
// symbolic link is never entered, and a folder swapped for a link between the
// listing and the descent is removed as a link instead.
void EmptyFolderAt(int dirFd, int depth) {
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> files;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!IsDirectoryEntry(dirFd, entry)) {
      files.push_back(name);
      continue;
    }
    if (depth + 1 > kMaxFolderDepth) continue;  // a level beyond the limit is left in place
    int subFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subFd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) files.push_back(name);
      continue;
    }
    EmptyFolderAt(subFd, depth + 1);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
  for (const auto& name : files) RemoveEntryForce(dirFd, name.c_str());
  ::closedir(dir);
}

}  // namespace

bool SyncFolderOf(const std::string& path) {
  std::string folder = GetFolderPart(path);
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result = ::fsync(fd);
  // Some file systems cannot sync a folder at all; there is nothing to wait for.
  if (result != 0 && (errno == EINVAL || errno == EOPNOTSUPP)) result = 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return result == 0;
}

std::string CreateFreshFileBeside(const std::string& path, const std::string& extension) {
  std::string pattern = RemoveExtension(path) + "-XXXXXX" + extension;
  // A scratch file of the run, marked before it has its name: should the run
  // be killed, the next one can tell it from a file of the user's that has
  // such a name.
  const int fd = CreateOwnFileWithFreshName(pattern, extension.size(), false, 0600);
  if (fd < 0) return "";
  ::close(fd);
  return pattern;
}

int RemoveFileForce(const std::string& path) {
  if (path.empty()) return -1;
  // A file the program made for itself on a disk that keeps no mark takes
  // its record along, once it is gone: a run ended in between leaves a
  // record of no file, which the next run deletes, never a file that no
  // record proves the program's.
  struct stat st {};
  const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const int removed = RemoveEntryForce(AT_FDCWD, path.c_str());
  if (removed == 0 && regular) ForgetOwnFileRecord(st.st_dev, st.st_ino);
  return removed;
}

namespace {

// The file systems of local disks this program knows: one file is one inode,
// named as written, and a lock taken on it is seen by every process.
bool IsLocalDiskKind(uint64_t kind) {
  switch (kind) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
      return true;
    default:
      return false;
  }
}

}  // namespace

bool OnLocalDiskKind(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return IsLocalDiskKind(static_cast<uint64_t>(fs.f_type));
}

namespace {

// Disks that hold names as written, letter case and all: a name they open
// is a name their folders hold. On any other kind the folder is asked.
bool DiskKeepsLetterCase(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  return IsLocalDiskKind(static_cast<uint64_t>(fs.f_type));
}

bool EqualIgnoringAsciiCase(const char* a, const std::string& b) {
  const size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string SpellingOnDisk(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || DiskKeepsLetterCase(folder)) return path;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return path;
  std::string other;
  int others = 0;
  bool exact = false;
  while (const dirent* e = ::readdir(dir)) {
    if (leaf == e->d_name) {
      exact = true;
      break;
    }
    if (EqualIgnoringAsciiCase(e->d_name, leaf)) {
      other = e->d_name;
      ++others;
    }
  }
  ::closedir(dir);
  // Two names that differ only in case: the disk keeps case after all, and
  // the name opened is neither of them.
  if (exact || others != 1) return path;
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + other;
}

int FileExists(const std::string& path) {
  // The name as it is: '*' and '?' are ordinary characters of a Linux name,
  // and a finished file with one in its name must not pass for a missing one.
  if (path.empty()) return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 0 : 1;
}

int64_t GetFileLength(const std::string& path) {
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  }
  LogLine("Cannot get file length. File %s.", GetFileNamePart(path));
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  int64_t length = 0;
  if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) length = static_cast<int64_t>(st.st_size);
  ::close(fd);
  LogLine("Could get file length using old method. File %s.", GetFileNamePart(path));
  return length;
}

uint64_t GetDiskFreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

int CreateFolderTree(const std::string& path) {
  if (path.size() < 2) return 0;
  std::string full = path;
  if (full[0] != '/') {
    // Relative to the current folder; made absolute so that every component,
    // the first included, is created.
    const MallocPtr<char> cwd(::getcwd(nullptr, 0));
    if (!cwd) return 0;
    std::string current = cwd.get();
    if (current.empty() || current.back() != '/') current += '/';
    full = current + full;
  }
  const size_t last = full.rfind('/');
  full.resize(last + 1);  // the text after the last '/' is a file name
  for (size_t sep = full.find('/', 1); sep != std::string::npos; sep = full.find('/', sep + 1)) {
    const std::string folder = full.substr(0, sep);
    if (FileExists(folder)) {
      errno = ENOTDIR;
      return 0;
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return 0;
  }
  // "Already exists" may also have been a dangling link or something else
  // that is not a folder: the result says whether the folders are there.
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return 0;
  }
  return 1;
}

int DeleteFolderTree(const std::string& folder) {
  if (folder.empty()) return 0;
  // The folder given is the one to empty, whatever links lead to it; nothing
  // below it is followed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;  // a missing folder: nothing to do
  EmptyFolderAt(fd, 1);
  return 1;
}

int DeleteFilesInFolder(const std::string& pattern) {
  const std::string folder = GetFolderPart(pattern);
  if (folder.empty()) return 0;
  const std::string mask = GetFileNamePart(pattern);
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 1;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return 1;
  }
  std::vector<std::string> matches;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Folders, and links to folders, are not files.
    if (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    if (MatchFileMask(mask, name)) matches.push_back(name);
  }
  for (const auto& name : matches) RemoveEntryForce(dirFd, name.c_str());
  ::closedir(dir);
  return 1;
}

namespace {

constexpr size_t kProbeBytes = 8;
constexpr unsigned char kProbeByte = 0xFF;

// Whether name is one CreateTempFileIn gives ("vd<pid>_XXXXXX"), and of which
// process.
bool IsProbeName(const char* name, pid_t& pid) {
  if (name[0] != 'v' || name[1] != 'd') return false;
  const char* at = name + 2;
  long long digits = 0;
  int count = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    if (++count > 10) return false;
    digits = digits * 10 + (*at - '0');
  }
  if (count == 0 || *at != '_' || digits <= 0 || digits > 0x7FFFFFFF) return false;
  ++at;
  for (int i = 0; i < 6; ++i, ++at) {
    const char c = *at;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  if (*at != '\0') return false;
  pid = static_cast<pid_t>(digits);
  return true;
}

}  // namespace

void RemoveProbesOfEndedRuns(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int at = ::dirfd(dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    pid_t pid = 0;
    if (!IsProbeName(e->d_name, pid) || pid == ::getpid()) continue;
    // Its process still runs (or runs as another user): it is probing now.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    names.emplace_back(e->d_name);
  }
  for (const std::string& name : names) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    unsigned char bytes[kProbeBytes + 1];
    ssize_t got = -1;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size <= static_cast<off_t>(kProbeBytes)) {
      do {
        got = ::read(fd, bytes, sizeof bytes);
      } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    // Only what the probe writes, or less of it: such a file holds nothing
    // that anyone could lose.
    if (got < 0 || got != held.st_size) continue;
    bool probeBytes = true;
    for (ssize_t i = 0; i < got; ++i) probeBytes = probeBytes && bytes[i] == kProbeByte;
    struct stat named {};
    if (probeBytes && ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && named.st_size == held.st_size) {
      ::unlinkat(at, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

int IsFolderWritable(const std::string& folder) {
  std::string name;
  std::string where = folder;
  if (!where.empty() && !IsRootOrEndsWithBackslash(where) && where.back() != '/') where += '/';
  // A file without a name, where the disk makes one: a process ended
  // between the probe's making and its removal leaves nothing behind.
  int fd = ::open(where.empty() ? "." : where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A named probe instead; one that a run ended at once left stays there
    // beside the user's files until a later probe takes it away.
    RemoveProbesOfEndedRuns(where);
    fd = CreateTempFileIn(where, name);
  }
  if (fd < 0) return 0;
  const unsigned char probe[kProbeBytes] = {kProbeByte, kProbeByte, kProbeByte, kProbeByte,
                                            kProbeByte, kProbeByte, kProbeByte, kProbeByte};
  ssize_t written;
  do {
    written = ::write(fd, probe, sizeof probe);
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  if (!name.empty()) ::unlink(name.c_str());
  return written == static_cast<ssize_t>(sizeof probe) ? 1 : 0;
}

bool CopyFileWatchingStop(const std::string& from, const std::string& to, bool replace) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0644;
  // Without replace, O_EXCL makes sure that the file is this call's own.
  const bool stoodThere = replace && ::access(to.c_str(), F_OK) == 0;
  const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | (replace ? O_TRUNC : O_EXCL), mode);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> buffer(kBlock);
  int err = 0;
  for (;;) {
    if (GetUserAbort() != 0) {
      err = ECANCELED;
      break;
    }
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got && err == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      done += put;
    }
    if (err != 0) break;
  }
  ::close(in);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0) return true;
  if (!stoodThere) ::unlink(to.c_str());
  errno = err;
  return false;
}

std::string DumpFileStart(const std::string& path, int64_t maxBytes) {
  const int64_t length = GetFileLength(path);
  if (length == 0) return "Zero bytes in file \"" + path + "\"";
  const OwnedFile file(path, "rbe");
  if (!file) return "Cannot open \"" + path + "\": " + GetCrtErrorText();
  const int64_t wanted = maxBytes < 0 ? 0 : (length < maxBytes ? length : maxBytes);
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(static_cast<size_t>(wanted), 0);
  } catch (const std::bad_alloc&) {
    return "Not enough memory for creating file dump for \"" + path + "\"";
  }
  errno = 0;
  const size_t got = wanted > 0 ? std::fread(buffer.data(), 1, buffer.size(), file.get()) : 0;
  std::string result;
  if (got == 0) {
    result = "Cannot read from file \"" + path + "\": " + GetCrtErrorText();
  } else {
    result = HexDump(buffer.data(), got, true);
  }
  return result;
}

void LogFileSize(const std::string& prefix, const std::string& path) {
  const uint64_t size = static_cast<uint64_t>(GetFileLength(path));
  LogLine(prefix + "Size of file " + GetFileNamePart(path) + " is " + std::to_string(size) + " bytes");
}

}  // namespace velmarod
