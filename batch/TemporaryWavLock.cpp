#include "batch/TemporaryWavLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/FileOps.h"
#include "core/Paths.h"

namespace velmarod {

namespace {

bool SameInode(int fd, const std::string& path, dev_t* dev = nullptr, ino_t* ino = nullptr) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  if (dev) *dev = held.st_dev;
  if (ino) *ino = held.st_ino;
  return true;
}

// Tries the exclusive lock without waiting: Held, InUse or Failed.
TemporaryWavLock::Result LockNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? TemporaryWavLock::Result::InUse : TemporaryWavLock::Result::Failed;
  }
  return TemporaryWavLock::Result::Held;
}

}  // namespace

TemporaryWavLock::~TemporaryWavLock() { Release(); }

TemporaryWavLock::Result TemporaryWavLock::Acquire(const std::string& path) {
  Release();
  // A few rounds: between opening a name and locking it, the run that held
  // it may delete or replace it; the lock must be on what the name names.
  for (int round = 0; round < 50; ++round) {
    bool created = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0 && (errno == EACCES || errno == EPERM || errno == ELOOP)) {
        // A read-only file or a link under the name: a left-over that the
        // run replaces as it always did, unless a run holds it.
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (probe >= 0) {
          const Result r = LockNow(probe);
          const int err = errno;
          ::close(probe);
          if (r != Result::Held) {
            errno = err;
            return r;
          }
        }
        if (RemoveFileForce(path) != 0) return Result::Failed;
        continue;
      }
      if (fd < 0) return Result::Failed;
    } else {
      return Result::Failed;
    }
    const Result r = LockNow(fd);
    if (r != Result::Held) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EINVAL;
      return Result::Failed;
    }
    if (SameInode(fd, path, &dev_, &ino_)) {
      fd_ = fd;
      path_ = path;
      created_ = created;
      std::string folder = GetFolderPart(path);
      folder_ = folder.empty() ? std::string(".") : std::move(folder);
      name_ = GetFileNamePart(path);
      dirFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      abruptEnd_.Register(path);
      return Result::Held;
    }
    ::close(fd);
  }
  errno = EBUSY;
  return Result::Failed;
}

bool TemporaryWavLock::Empty() { return fd_ >= 0 && Holds() && ::ftruncate(fd_, 0) == 0; }

bool TemporaryWavLock::Holds() const { return fd_ >= 0 && SameInode(fd_, path_); }

bool TemporaryWavLock::IsHeldFile(const std::string& path) const { return fd_ >= 0 && SameInode(fd_, path); }

bool TemporaryWavLock::Follow() {
  if (fd_ < 0) return false;
  if (Holds()) return true;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  dev_t dev = 0;
  ino_t ino = 0;
  if (LockNow(fd) != Result::Held || !SameInode(fd, path_, &dev, &ino)) {
    ::close(fd);
    return false;
  }
  ::close(fd_);
  fd_ = fd;
  dev_ = dev;
  ino_ = ino;
  return true;
}

bool TemporaryWavLock::LostToAnotherRun() {
  if (fd_ < 0 || Holds()) return false;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return false;
  if (Follow()) return false;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool locked = LockNow(fd) == Result::InUse;
  ::close(fd);
  return locked;
}

int TemporaryWavLock::RemoveHeld() {
  if (Holds()) return RemoveFileForce(path_);
  struct stat st {};
  if (fd_ >= 0 && dirFd_ >= 0 && FolderGone() && ::fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == dev_ && st.st_ino == ino_) {
    return ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  errno = ENOENT;
  return -1;
}

bool TemporaryWavLock::FolderGone() const {
  if (dirFd_ < 0) return false;
  struct stat held {}, named {};
  if (::fstat(dirFd_, &held) != 0) return false;
  if (::stat(folder_.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
  return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
}

bool TemporaryWavLock::RenameHeldTo(const std::string& to) {
  if (!Holds()) {
    errno = ENOENT;
    return false;
  }
  // Whatever the pipeline wrote reaches the disk before the file takes the
  // destination's name: a crash never leaves a short file under that name.
  ::fsync(fd_);
  // Under its new name the file is no temporary any more.
  abruptEnd_.Forget();
  if (std::rename(path_.c_str(), to.c_str()) == 0) return true;
  const int err = errno;
  abruptEnd_.Register(path_);
  errno = err;
  return false;
}

void TemporaryWavLock::Release() {
  abruptEnd_.Forget();
  if (fd_ >= 0) ::close(fd_);
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = -1;
  dirFd_ = -1;
  folder_.clear();
  name_.clear();
  path_.clear();
  created_ = false;
}

void SourceClaim::Take(const std::vector<std::string>& names) {
  Release();
  for (const std::string& name : names) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    int locked = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
      }
    }
    if (locked == 0) {
      fd_ = fd;
    } else {
      ::close(fd);
    }
    return;
  }
}

bool SourceClaim::SharedWithAnotherRun() {
  if (fd_ < 0) return false;
  // An exclusive lock is granted only when no other open of the file holds
  // one; it is turned back into the shared one at once.
  int r;
  while ((r = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool held = r != 0 && errno == EWOULDBLOCK;
  // A failed conversion may have dropped the shared lock: it is taken again.
  ::flock(fd_, LOCK_SH | LOCK_NB);
  return held;
}

void SourceClaim::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velmarod
