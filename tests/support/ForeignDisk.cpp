// Loaded into the built program by tests (LD_PRELOAD) to make a folder behave
// as a disk the user plugged in often does: a FAT or exFAT disk mounted
// through FUSE, NTFS through FUSE, a network share. On such a disk a rename
// cannot be told to refuse a replacement (renameat2 with RENAME_NOREPLACE
// fails with EINVAL), there are no hard links (link fails with EPERM) and no
// extended attributes (ENOTSUP). Every file system call of the program on a
// path (or an open file) below the folder that VELMAROD_FOREIGN_DISK names
// (given without a trailing '/', as the system names it) behaves so; any
// other call goes through unchanged. Plain renames, reads and writes work.
// With VELMAROD_FOREIGN_DISK_LINKS set to 1 the disk keeps hard links (as
// many network shares do) and only lacks the other two.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool Below(const std::string& path) {
  const char* disk = std::getenv("VELMAROD_FOREIGN_DISK");
  if (disk == nullptr || *disk == '\0') return false;
  const size_t n = std::strlen(disk);
  return path.compare(0, n, disk) == 0 && (path.size() == n || path[n] == '/');
}

// The path as the system would look it up from folder (AT_FDCWD: the current one).
std::string Absolute(int folder, const char* path) {
  if (path == nullptr) return "";
  if (path[0] == '/') return path;
  std::string base;
  if (folder == AT_FDCWD) {
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) return path;
    base = here;
  } else {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    char name[4096];
    const ssize_t got = ::readlink(link, name, sizeof name - 1);
    if (got <= 0) return path;
    base.assign(name, static_cast<size_t>(got));
  }
  return base + "/" + path;
}

bool OnDisk(int folder, const char* path) { return Below(Absolute(folder, path)); }
bool OnDisk(const char* path) { return OnDisk(AT_FDCWD, path); }
bool OpenOnDisk(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096];
  const ssize_t got = ::readlink(link, name, sizeof name - 1);
  return got > 0 && Below(std::string(name, static_cast<size_t>(got)));
}

bool KeepsLinks() {
  const char* links = std::getenv("VELMAROD_FOREIGN_DISK_LINKS");
  return links != nullptr && std::strcmp(links, "1") == 0;
}

int Refuse(int err) {
  errno = err;
  return -1;
}

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  using Real = int (*)(int, const char*, int, const char*, unsigned int);
  static const Real real = Next<Real>("renameat2");
  if (flags != 0 && (OnDisk(fromFolder, from) || OnDisk(toFolder, to))) return Refuse(EINVAL);
  return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char* from, const char* to) {
  using Real = int (*)(const char*, const char*);
  static const Real real = Next<Real>("link");
  if (!KeepsLinks() && (OnDisk(from) || OnDisk(to))) return Refuse(EPERM);
  return real(from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const Real real = Next<Real>("linkat");
  if (!KeepsLinks() && (OnDisk(fromFolder, from) || OnDisk(toFolder, to))) return Refuse(EPERM);
  return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  using Real = int (*)(int, const char*, const void*, size_t, int);
  static const Real real = Next<Real>("fsetxattr");
  if (OpenOnDisk(fd)) return Refuse(ENOTSUP);
  return real(fd, name, value, size, flags);
}

extern "C" int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  using Real = int (*)(const char*, const char*, const void*, size_t, int);
  static const Real real = Next<Real>("setxattr");
  if (OnDisk(path)) return Refuse(ENOTSUP);
  return real(path, name, value, size, flags);
}

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  using Real = int (*)(const char*, const char*, const void*, size_t, int);
  static const Real real = Next<Real>("lsetxattr");
  if (OnDisk(path)) return Refuse(ENOTSUP);
  return real(path, name, value, size, flags);
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  using Real = ssize_t (*)(int, const char*, void*, size_t);
  static const Real real = Next<Real>("fgetxattr");
  if (OpenOnDisk(fd)) return Refuse(ENOTSUP);
  return real(fd, name, value, size);
}

extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  using Real = ssize_t (*)(const char*, const char*, void*, size_t);
  static const Real real = Next<Real>("getxattr");
  if (OnDisk(path)) return Refuse(ENOTSUP);
  return real(path, name, value, size);
}

extern "C" ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
  using Real = ssize_t (*)(const char*, const char*, void*, size_t);
  static const Real real = Next<Real>("lgetxattr");
  if (OnDisk(path)) return Refuse(ENOTSUP);
  return real(path, name, value, size);
}

extern "C" int fremovexattr(int fd, const char* name) {
  using Real = int (*)(int, const char*);
  static const Real real = Next<Real>("fremovexattr");
  if (OpenOnDisk(fd)) return Refuse(ENOTSUP);
  return real(fd, name);
}

extern "C" int removexattr(const char* path, const char* name) {
  using Real = int (*)(const char*, const char*);
  static const Real real = Next<Real>("removexattr");
  if (OnDisk(path)) return Refuse(ENOTSUP);
  return real(path, name);
}

extern "C" int lremovexattr(const char* path, const char* name) {
  using Real = int (*)(const char*, const char*);
  static const Real real = Next<Real>("lremovexattr");
  if (OnDisk(path)) return Refuse(ENOTSUP);
  return real(path, name);
}
