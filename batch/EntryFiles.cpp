#include "batch/EntryFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "batch/SourceMayBeDeleted.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/Translate.h"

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

EntryNames BuildEntryNames(const std::string& entry, const std::string& outputFormat,
                           const std::string& trimmedFolder, const std::string& oldSuffix,
                           const std::string& newSuffix, const std::string& tmpSuffix,
                           const std::string& temporaryExtension, const std::string& extCmdExtension) {
  EntryNames n;
  // The listed name keeps its case: the file system tells song.wav from song.WAV.
  // A name without extension gets no trailing "." either: here that would be
  // another name, and the listed file would be renamed to it.
  n.source = entry.find('.') == std::string::npos ? entry + oldSuffix : AddSuffixToFileName(entry, oldSuffix);
  if (outputFormat == "WAV") {
    n.outputExtension = temporaryExtension;
  } else if (outputFormat == "EXT") {
    n.outputExtension = extCmdExtension;
  } else {
    n.outputExtension = outputFormat;
  }
  n.destination = LowercaseExtension(ChangeExtension(AddSuffixToFileName(entry, newSuffix), n.outputExtension));
  n.temporary = ChangeExtension(AddSuffixToFileName(entry, tmpSuffix), temporaryExtension);
  if (!trimmedFolder.empty()) {
    n.destination = MakeDestinationPath(n.destination, trimmedFolder);
    n.temporary = MakeDestinationPath(n.temporary, trimmedFolder);
  }
  return n;
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool RemoveStaleTemporaryWav(const std::string& temporary) {
  if (!NameTaken(temporary)) return false;
  TemporaryWavLock stale;
  if (stale.Acquire(temporary) != TemporaryWavLock::Result::Held) return false;
  if (stale.Created()) {
    stale.RemoveHeld();  // gone meanwhile: the one made here goes too
    return false;
  }
  return stale.RemoveHeld() == 0;
}

EntryFiles::~EntryFiles() { ForgetRenameBackForAbruptEnd(); }

bool EntryFiles::SourceNameTakenByAnotherFile() const {
  return names_.source != entry_ && NameTaken(entry_) && NameTaken(names_.source) &&
         !SameFile(IdentityOf(entry_), IdentityOf(names_.source));
}

bool EntryFiles::DestinationIsListedFileToBeRenamed() const {
  return names_.source != entry_ && NamesSameFile(names_.destination, entry_);
}

TemporaryWavLock::Result EntryFiles::ClaimTemporary() {
  // The file that will be processed: the one under the source name, else the
  // listed one, which is renamed to it.
  sourceClaim_.Take({names_.source, entry_});
  lockResult_ = temporaryLock_.Acquire(names_.temporary);
  lockErrno_ = errno;
  return lockResult_;
}

void EntryFiles::TakeSourceName() {
  const std::string& source = names_.source;
  if (source == entry_) return;
  // Ended at once (a second Stop signal) from the rename on, the process
  // gives the recording its listed name back as it goes, as an entry that
  // ends without a result does. Registered first: the end can come the
  // moment the rename is done.
  RegisterRenameBackForAbruptEnd(source, entry_);
  // Taking the old suffix never replaces a file of that name. When only
  // the file of that name is there (a run stopped after the rename), it is
  // the one processed.
  if (RenameNoReplace(entry_, source)) {
    listedFileUnderSourceName_ = true;
  } else {
    sourceRenameErrno_ = errno;
    listedFileUnderSourceName_ = sourceRenameErrno_ == ENOENT && NameTaken(source);
  }
  if (!listedFileUnderSourceName_) ForgetRenameBackForAbruptEnd();
}

EntryFiles::NameBack EntryFiles::GiveListedFileItsNameBack() {
  NameBack r;
  if (!listedFileUnderSourceName_) return r;
  r.kind = NameBack::Kind::Kept;
  if (sourceClaim_.SharedWithAnotherRun()) {
    // Renamed under another run, the file would vanish from its hands.
    r.why = Translate("another run is working on it");
  } else if (RenameNoReplace(names_.source, entry_)) {
    r.kind = NameBack::Kind::Back;
  } else if (errno == ENOENT) {
    r.kind = NameBack::Kind::Gone;
  } else if (errno == EEXIST) {
    const char* english = "another file now has the name %s";
    r.why = FormatLocalized(english, Translate(english), entry_);
  } else {
    r.why = GetSystemErrorText(errno);
  }
  return r;
}

bool EntryFiles::CommitTemporaryAsDestination() { return temporaryLock_.RenameHeldTo(names_.destination); }

bool EntryFiles::RemoveOwnDestination() {
  const std::string& destination = names_.destination;
  if (!IsCommittedOutput(destination) && !temporaryLock_.IsHeldFile(destination)) return false;
  return RemoveFileForce(destination) == 0;
}

void EntryFiles::RemoveCommittedDestination() {
  if (IsCommittedOutput(names_.destination)) RemoveFileForce(names_.destination);
}

int EntryFiles::DeleteSource() { return RemoveFileForce(names_.source); }

}  // namespace velmarod
