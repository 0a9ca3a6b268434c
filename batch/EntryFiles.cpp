#include "batch/EntryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include <gio/gio.h>

#include "batch/SourceDeletionMeasures.h"
#include "batch/TrashLeftovers.h"
#include "batch/TrashRefusal.h"
#include "codec/SampleChecksums.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/RenameWithoutReplacing.h"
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

// Whether the file open (and locked) on fd may be taken over as one a run
// that ended left under a temporary name: it carries the program's mark, or
// it is empty (a run ended between naming and marking it), which holds
// nothing to lose.
bool IsLeftOver(int fd) {
  struct stat st {};
  return CarriesOwnFileMark(fd) || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0);
}

// Tries the exclusive lock without waiting: Held, InUse or Failed.
TemporaryWavLock::Result LockNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? TemporaryWavLock::Result::InUse : TemporaryWavLock::Result::Failed;
  }
  return TemporaryWavLock::Result::Held;
}

// What a move to the trash came to, copied out of GLib's error.
struct TrashMove {
  bool trashed = false;
  bool notSupported = false;
  bool nameTooLong = false;
  bool permissionDenied = false;
  std::string message;
};

// The move to the trash, alone in a function of its own that frees what it
// is handed back. When the move itself fails after its note in the trash was
// written, GLib 2.74 drops two strings of that note (the escaped name and the
// note's text); the leak check is told to pass over allocations made under
// this one function, and nothing of ours is allocated here but the message
// copied out.
[[gnu::noinline]] TrashMove MoveToTrashThroughGio(GFile* file) {
  TrashMove move;
  GError* error = nullptr;
  move.trashed = g_file_trash(file, nullptr, &error) != 0;
  if (error != nullptr) {
    move.notSupported = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_SUPPORTED;
    move.nameTooLong = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_FILENAME_TOO_LONG;
    move.permissionDenied = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED;
    if (error->message != nullptr) move.message = error->message;
    g_error_free(error);
  }
  return move;
}

// Whether `trashed` is a name the trash gives a file called `base`: the name
// itself, or, when the trash held one of that name already, a number put in
// after the part before the first dot ("take.2.wav", "notes.3").
bool TrashNameOfBase(const std::string& trashed, const std::string& base) {
  if (trashed == base) return true;
  const size_t dot = base.find('.');
  const std::string head = dot == std::string::npos ? base : base.substr(0, dot);
  const std::string tail = dot == std::string::npos ? std::string() : base.substr(dot);
  if (trashed.size() <= head.size() + tail.size() + 1 || trashed.compare(0, head.size(), head) != 0 ||
      trashed[head.size()] != '.' || trashed.compare(trashed.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string number = trashed.substr(head.size() + 1, trashed.size() - tail.size() - head.size() - 1);
  return std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The name the trash gave the file that was `source` (its device and inode
// as they were), found in the trashes it could have gone to; "" when it is
// not found.
std::string NameInTheTrash(const std::string& source, const struct stat& was) {
  const std::string base = GetFileNamePart(source);
  std::vector<std::string> folders;
  const char* data = g_get_user_data_dir();
  if (data != nullptr && *data != '\0') folders.push_back(std::string(data) + "/Trash/files");
  // A source named from the current folder ("take.wav", as an unattended
  // run in the recordings' folder names it) has no folder in its name: its
  // disk's top is found from where it is.
  std::error_code ec;
  const std::filesystem::path where = std::filesystem::absolute(source, ec);
  const std::string top = ec ? std::string() : TopFolderOfDisk(where.lexically_normal().parent_path().string());
  if (!top.empty()) {
    const std::string uid = std::to_string(static_cast<unsigned long>(::getuid()));
    const std::string at = top == "/" ? std::string() : top;
    folders.push_back(at + "/.Trash/" + uid + "/files");
    folders.push_back(at + "/.Trash-" + uid + "/files");
  }
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (!TrashNameOfBase(name, base)) continue;
      struct stat now {};
      if (::lstat((folder + "/" + name).c_str(), &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino) {
        found = name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace

TemporaryWavLock::~TemporaryWavLock() { Release(); }

TemporaryWavLock::Result TemporaryWavLock::Acquire(const std::string& path) {
  Release();
  // A few rounds: between opening a name and locking it, the run that held
  // it may delete or replace it; the lock must be on what the name names.
  for (int round = 0; round < 50; ++round) {
    bool created = false;
    // Marked (and locked) before it has its name: should the run be killed,
    // the next one can tell the file it leaves from a recording that has the
    // same name, and another run never finds it unmarked or free.
    int fd = CreateOwnFile(path, true);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      bool again = false;
      const Result found = OpenLeftOver(path, fd, again, writer_);
      if (again) continue;
      if (found != Result::Held) return found;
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
    // Replaced under the name since it was looked at: looked at again.
    if (!SameInode(fd, path, &dev_, &ino_) || (!created && !IsLeftOver(fd))) {
      ::close(fd);
      continue;
    }
    // Taken over from a killed run: the file is this run's now, and its
    // record (on a disk that keeps no mark) goes with this run's end.
    if (!created) MarkAsOwnFile(fd);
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
  errno = EBUSY;
  return Result::Failed;
}

TemporaryWavLock::Result TemporaryWavLock::OpenLeftOver(const std::string& path, int& fd, bool& again,
                                                        pid_t& writer) {
  fd = -1;
  writer = 0;
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (probe < 0) {
    if (errno == ENOENT) {
      again = true;
      return Result::Failed;
    }
    // A link (never the program's own), or a file this user may not read.
    if (errno == ELOOP || !CarriesOwnFileMark(path)) {
      errno = EEXIST;
      return Result::NotOurs;
    }
    return Result::Failed;
  }
  struct stat st {};
  if (::fstat(probe, &st) != 0) {
    const int err = errno;
    ::close(probe);
    errno = err;
    return Result::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a folder under the name is no temporary file of this
    // program, as a socket (which cannot be opened) is not: the user's, for
    // the user to rename or move.
    ::close(probe);
    errno = EEXIST;
    return Result::NotOurs;
  }
  // A run that holds the file is working with it: it is that run's. So is
  // one that its record names a running copy of the program as writing,
  // whatever the lock says.
  Result lock = LockNow(probe);
  const int lockErr = errno;
  writer = OwnFileWriter(probe);
  errno = lockErr;
  if (lock == Result::Held && writer != 0) {
    lock = Result::InUse;
    errno = EWOULDBLOCK;
  }
  if (lock != Result::Held || !IsLeftOver(probe)) {
    // Numbered anew since (a FUSE disk mounted again, which the lock of the
    // run on the old mount does not reach), the file is known to its record
    // by its name and bytes: while that run still works on it, it is
    // that run's, not a file of the user's.
    if (lock == Result::Held && (writer = OwnFileWriterKnownByName(probe)) != 0) {
      lock = Result::InUse;
      errno = EWOULDBLOCK;
    }
    const int err = lock != Result::Held ? errno : EEXIST;
    // On a disk that keeps no mark, a file without a record may still be one
    // that a killed run left before its record was written: that cannot be
    // told, and is said as such.
    const Result notOurs = KeepsOwnFileMarks(probe) ? Result::NotOurs : Result::Unproven;
    ::close(probe);
    errno = err;
    return lock != Result::Held ? lock : notOurs;
  }
  // A temporary WAV of this program that no run holds: a killed run left
  // it, and this run takes it over. One made read-only meanwhile is
  // replaced by a new one.
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && SameInode(probe, path)) {
    const bool removed = RemoveFileForce(path) == 0;
    ::close(probe);
    again = removed;
    return Result::Failed;
  }
  const int err = errno;
  ::close(probe);
  if (fd < 0 && err == ENOENT) again = true;
  errno = err;
  return fd >= 0 ? Result::Held : Result::Failed;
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
  // The file the decoder deleted takes its record along.
  ForgetOwnFileRecord(dev_, ino_);
  fd_ = fd;
  dev_ = dev;
  ino_ = ino;
  // This run's decoder wrote the file under the name it holds.
  MarkAsOwnFile(fd_);
  return true;
}

bool TemporaryWavLock::CarryToken() {
  if (!Follow()) return false;
  // Through the name: a file made without one is known to the system by the
  // name it had then, which its record does not hold.
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool carries = SameInode(fd, path_) && SameInode(fd_, path_) && PutOwnFileToken(fd);
  ::close(fd);
  return carries;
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
  int removed = -1;
  struct stat st {};
  if (Holds()) {
    removed = RemoveFileForce(path_);
  } else if (fd_ >= 0 && dirFd_ >= 0 && FolderGone() &&
             ::fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
             st.st_ino == ino_) {
    removed = ::unlinkat(dirFd_, name_.c_str(), 0);
  } else {
    errno = ENOENT;
  }
  if (removed == 0) ForgetOwnFileRecord(dev_, ino_);
  return removed;
}

bool TemporaryWavLock::FolderGone() const {
  if (dirFd_ < 0) return false;
  struct stat held {}, named {};
  if (::fstat(dirFd_, &held) != 0) return false;
  if (::stat(folder_.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
  return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
}

std::string TemporaryWavLock::RenameHeldTo(const std::string& to) {
  if (!Holds()) {
    errno = ENOENT;
    return "";
  }
  // Whatever the pipeline wrote reaches the disk before the file takes the
  // destination's name: a crash never leaves a short file under that name.
  abruptEnd_.Forget();
  const int fd = fd_;
  const std::string now = MoveOntoDestination(path_, to, [fd] { return ::fsync(fd) == 0 ? 0 : errno; });
  if (now.empty()) {
    const int err = errno;
    abruptEnd_.Register(path_);
    errno = err;
    return "";
  }
  // Under its new name the file is no temporary any more: it loses the mark
  // that would let a run take it over. Only now: a run killed before the
  // rename leaves a temporary WAV that the next run can prove its own.
  RemoveOwnFileMark(fd_);
  return now;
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
  writer_ = 0;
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
      onLocalDisk_ = OnLocalDiskKind(fd);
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
  onLocalDisk_ = false;
}

bool OutputFormatMakesDestination(const std::string& outputFormat) {
  return outputFormat == "WAV" || outputFormat == "MP3" || outputFormat == "EXT";
}

EntryNames BuildEntryNames(const std::string& entry, const std::string& outputFormat,
                           const std::string& trimmedFolder, const std::string& oldSuffix,
                           const std::string& newSuffix, const std::string& tmpSuffix,
                           const std::string& temporaryExtension, const std::string& extCmdExtension) {
  EntryNames n;
  // The listed name keeps its case: the file system tells song.wav from song.WAV.
  // A name without extension gets no trailing "." either: here that would be
  // another name, and the listed file would be renamed to it.
  n.source = FindExtensionDot(entry) < 0 ? entry + oldSuffix : AddSuffixToFileName(entry, oldSuffix);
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

std::string NameKey(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : full).lexically_normal().string();
}

bool EntriesShareAName(const std::string& firstEntry, const EntryNames& first, const std::string& secondEntry,
                       const EntryNames& second) {
  auto key = [](const std::string& name) {
    std::string k = NameKey(name);
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return k;
  };
  const std::string firstNames[] = {key(firstEntry), key(first.source), key(first.destination), key(first.temporary)};
  for (const std::string* name : {&secondEntry, &second.source, &second.destination, &second.temporary}) {
    const std::string k = key(*name);
    for (const std::string& other : firstNames) {
      if (k == other) return true;
    }
  }
  return false;
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameWithoutReplacing(from.c_str(), to.c_str());
}

bool RemoveStaleTemporaryWav(const std::string& temporary, std::vector<std::string>* scratchDeleted) {
  if (!NameTaken(temporary)) return false;
  TemporaryWavLock stale;
  if (stale.Acquire(temporary) != TemporaryWavLock::Result::Held) return false;
  if (stale.Created()) {
    stale.RemoveHeld();  // gone meanwhile: the one made here goes too
    return false;
  }
  // Cleared while the name is held: no run can be making them now.
  if (scratchDeleted != nullptr) *scratchDeleted = RemoveStaleScratchFiles(temporary);
  return stale.RemoveHeld() == 0;
}

std::vector<std::string> RemoveStaleScratchFiles(const std::string& temporary) {
  std::vector<std::string> removed;
  const std::string folderPart = GetFolderPart(temporary);
  const std::string folder = folderPart.empty() ? std::string(".") : folderPart;
  const std::string head = GetFileNamePart(RemoveExtension(temporary)) + "-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return removed;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    // "HEAD-XXXXXX" with an extension or none, as CreateFreshFileBeside names them.
    if (name.size() < head.size() + kRandomChars || name.compare(0, head.size(), head) != 0) continue;
    if (!IsRandomPart(name.substr(head.size(), kRandomChars))) continue;
    const size_t after = head.size() + kRandomChars;
    if (after != name.size() && name[after] != '.') continue;
    const std::string path = folderPart + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only a file that carries the program's mark is the program's: a file
    // of the user's that merely has such a name stays. An empty one (a run
    // ended between naming and marking it) holds nothing to lose.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsLeftOver(fd) && SameInode(fd, path) &&
        ::unlink(path.c_str()) == 0) {
      removed.push_back(path);
      RemoveOwnFileMark(fd);
    }
    ::close(fd);
  }
  return removed;
}

EntryFiles::~EntryFiles() {
  ForgetRenameBackForAbruptEnd(names_.source);
  ForgetRenameBackForAbruptEnd(WavPackCorrectionFileOf(names_.source));
  ForbidReplacing();
}

bool EntryFiles::SourceNameTakenByAnotherFile() const {
  return names_.source != entry_ && NameTaken(entry_) && NameTaken(names_.source) &&
         !SameFile(IdentityOf(entry_), IdentityOf(names_.source));
}

bool EntryFiles::DestinationIsListedFileToBeRenamed() const {
  return names_.source != entry_ && NamesSameFile(names_.destination, entry_);
}

void EntryFiles::ClearMarkLeftOnDestination() {
  const int fd = ::open(names_.destination.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  // A run still holds its finished file locked until the mark is off.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (CarriesOwnFileMark(fd) || HasOwnFileRecord(fd)) &&
      LockNow(fd) == TemporaryWavLock::Result::Held) {
    RemoveOwnFileMark(fd);
  }
  ::close(fd);
}

TemporaryWavLock::Result EntryFiles::ClaimTemporary() {
  ClearMarkLeftOnDestination();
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
  if (!listedFileUnderSourceName_) {
    ForgetRenameBackForAbruptEnd(names_.source);
    return;
  }
  TakeCorrectionFileName();
}

void EntryFiles::TakeCorrectionFileName() {
  // Only the name of a WavPack file, whose encoder writes a correction file
  // beside it under its name with "c" added: there alone is it found.
  if (LowerCase(GetExtensionUpper(entry_)) != "wv") return;
  const std::string listed = WavPackCorrectionFileOf(entry_);
  const std::string source = WavPackCorrectionFileOf(names_.source);
  RegisterRenameBackForAbruptEnd(source, listed);
  // A run stopped after the rename left it under the source name already.
  const bool renamed = RenameNoReplace(listed, source);
  correctionUnderSourceName_ = renamed || (errno == ENOENT && NameTaken(source) && !NameTaken(listed));
  if (!correctionUnderSourceName_) ForgetRenameBackForAbruptEnd(source);
}

void EntryFiles::TakeUpRecordingUnderSourceName() {
  if (names_.source == entry_) return;
  // Ended at once, the recording takes the listed name back only where no
  // file has it: never over the destination.
  RegisterRenameBackForAbruptEnd(names_.source, entry_);
  listedFileUnderSourceName_ = true;
  TakeCorrectionFileName();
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
    // Its correction file with it, wherever a file can take its name back.
    if (correctionUnderSourceName_ &&
        RenameNoReplace(WavPackCorrectionFileOf(names_.source), WavPackCorrectionFileOf(entry_))) {
      correctionUnderSourceName_ = false;
    }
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

EntryFiles::NameBack EntryFiles::WhereTheRefusedFileIs() const {
  NameBack r;
  if (names_.source != entry_ && !NameTaken(entry_) && NameTaken(names_.source)) r.kind = NameBack::Kind::LeftThere;
  return r;
}

std::string EntryFiles::CommitTemporaryAsDestination() {
  const std::string now = temporaryLock_.RenameHeldTo(names_.destination);
  if (!now.empty()) NoteCommittedOutput(now);
  return now;
}

void EntryFiles::AllowReplacingOldDestination() {
  // The recording itself is never an old destination.
  if (NamesSameFile(names_.destination, entry_) || NamesSameFile(names_.destination, names_.source)) return;
  AllowReplacing(names_.destination);
}

void EntryFiles::AllowReplacingProvenDestination() { AllowReplacing(names_.destination); }

bool EntryFiles::RemoveOwnDestination() {
  const std::string& destination = names_.destination;
  if (!IsCommittedOutput(destination) && !temporaryLock_.IsHeldFile(destination)) return false;
  return RemoveFileForce(destination) == 0;
}

void EntryFiles::RemoveCommittedDestination() {
  for (const std::string& name : {names_.destination, DivertedDestination(names_.destination)}) {
    if (!name.empty() && IsCommittedOutput(name)) RemoveFileForce(name);
  }
}

EntryFiles::SourceRemoval EntryFiles::RemoveFile(const std::string& path) {
  SourceRemoval r;
  struct stat was {};
  const bool known = ::lstat(path.c_str(), &was) == 0;
  GFile* file = g_file_new_for_path(path.c_str());
  TrashMove move;
  {
    // Should the run end in the middle of the move, a later one can clear
    // what the move left in the trash.
    const TrashMoveNote note(path);
    move = MoveToTrashThroughGio(file);
  }
  g_object_unref(file);
  if (move.trashed) {
    r.kind = SourceRemoval::Kind::Trashed;
    // A file of the same name already in the trash makes the trash give
    // this one another: taken back by its own name, the other would return.
    if (known) r.nameInTrash = NameInTheTrash(path, was);
    return r;
  }
  // "Not supported" is said both for a disk that can hold no trash (a system
  // mount, a disk whose top folder takes no trash folder), where the source
  // is deleted outright since there is nowhere to move it, and for a trash
  // folder that is there but cannot be written, where it stays until the
  // user has mended the trash.
  r.why = move.message;
  if (move.nameTooLong) {
    // The trash notes each file in a file of its name with ".trashinfo"
    // added, and a name has at most 255 bytes: the system's "File name too
    // long" would send the user looking at the wrong name.
    const char* english =
        "its name is too long for the trash, which keeps a note of each file under the file's name with "
        "\".trashinfo\" added (%d bytes, where a name may have at most 255): give it a shorter name";
    r.why = FormatLocalized(english, Translate(english),
                            static_cast<int>(GetFileNamePart(path).size() + std::strlen(".trashinfo")));
    return r;
  }
  if (move.permissionDenied) {
    // A folder of the trash the user may not write (its files folder alone,
    // say) is told with its mend; the source's own folder, or anything
    // else, in the system's words.
    const TrashRefusal refusal = WhyTrashRefused(path, r.why);
    if (refusal.folderFault) r.why = refusal.why;
    return r;
  }
  if (!move.notSupported) {
    // A trash folder that is not what it must be (a file in place of its
    // files folder) is named with its mend; any other reason is the system's.
    const TrashRefusal refusal = WhyTrashRefused(path, r.why);
    if (!refusal.noTrashOnDisk && refusal.folderFault) r.why = refusal.why;
    return r;
  }
  const TrashRefusal refusal = WhyTrashRefused(path, r.why);
  if (!refusal.noTrashOnDisk) {
    r.why = refusal.why;
    return r;
  }
  if (RemoveFileForce(path) == 0) {
    r.kind = SourceRemoval::Kind::Deleted;
  } else {
    r.kind = SourceRemoval::Kind::NotDeleted;
    r.why = GetCrtErrorText();
  }
  return r;
}

bool MoveFileToTrash(const std::string& path, std::string& why) {
  GFile* file = g_file_new_for_path(path.c_str());
  TrashMove move;
  {
    const TrashMoveNote note(path);
    move = MoveToTrashThroughGio(file);
  }
  g_object_unref(file);
  why = move.message;
  return move.trashed;
}

EntryFiles::SourceRemoval EntryFiles::RemoveSource() { return RemoveFile(names_.source); }

EntryFiles::SourceRemoval EntryFiles::RemoveCorrectionFile(const std::string& path) { return RemoveFile(path); }

}  // namespace velmarod
