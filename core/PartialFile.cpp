#include "core/PartialFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/EntryContext.h"
#include "core/FileOps.h"
#include "core/OwnFileMark.h"
#include "core/Paths.h"
#include "core/RenameWithoutReplacing.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"

namespace velmarod {

namespace {

constexpr const char* kPartMarker = ".part-";
constexpr const char* kCommandOutputMark = ".out";

// A name part cut at a character boundary to at most maxBytes bytes.
std::string CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The parts that partial names of a destination are made of:
// folder + stem + ".part-XXXXXX" + extension.
struct PartialNameParts {
  std::string folder, stem, extension;
};

PartialNameParts PartsOf(const std::string& destination) {
  PartialNameParts p;
  p.folder = GetFolderPart(destination);
  const std::string name = GetFileNamePart(destination);
  const size_t dot = name.find_last_of('.');
  p.stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  p.extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // "stem.part-XXXXXX.out.ext" must stay within the 255 bytes of a file name.
  constexpr size_t kNameMax = 255;
  constexpr size_t kMarker = 16;  // ".part-XXXXXX" and ".out"
  p.extension = CutUtf8(p.extension, 32);
  p.stem = CutUtf8(p.stem, kNameMax - kMarker - p.extension.size());
  return p;
}

using Identity = EntryContext::Identity;

// What an entry committed, the free names its finished files took (by the
// destination they were meant for) and the one file its destination's name
// may lose (AllowReplacing): the calling entry's own while several entries
// are in flight, else the process's.
EntryContext& CommitState() {
  static EntryContext processWide;
  EntryContext* context = CurrentEntryContext();
  return context != nullptr ? *context : processWide;
}

// Whether path names the file AllowReplacing noted.
bool IsReplaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.replaceable && st.st_dev == state.replaceableId.dev && st.st_ino == state.replaceableId.ino;
}

// Moves from onto to without replacing anything; EEXIST when to is taken.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  return velmarod::RenameWithoutReplacing(from.c_str(), to.c_str());
}

// Moves from onto to, which holds the file AllowReplacing noted. The two
// names are exchanged in one step and the file that came from to is deleted
// only when it is that very file; another file that took the name in the
// meantime gets it back. EEXIST when to holds another file.
bool ReplaceNotedFile(const std::string& from, const std::string& to) {
  if (!IsReplaceable(to)) {
    errno = EEXIST;
    return false;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No exchange on this file system: the name is looked at just before.
    return IsReplaceable(to) ? std::rename(from.c_str(), to.c_str()) == 0 : (errno = EEXIST, false);
  }
  if (IsReplaceable(from)) {
    ::unlink(from.c_str());
    return true;
  }
  ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
  errno = EEXIST;
  return false;
}

// "stem (n).ext" beside destination.
std::string FreeNameCandidate(const std::string& destination, int n) {
  const std::string folder = GetFolderPart(destination);
  const std::string name = GetFileNamePart(destination);
  const size_t dot = name.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return folder + stem + " (" + std::to_string(n) + ")" + extension;
}

// The partial files this process writes, each with the descriptor that holds
// its lock until it is committed or discarded.
std::mutex gHeldLock;
std::map<std::string, int> gHeld;

void ReleaseHeld(const std::string& partial) {
  std::lock_guard<std::mutex> hold(gHeldLock);
  const auto it = gHeld.find(partial);
  if (it == gHeld.end()) return;
  ::close(it->second);
  gHeld.erase(it);
}

bool SameInode(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Locks the file without waiting: 1 taken, 0 another process holds it, -1
// no answer (the file system cannot lock it, or it is gone).
int TryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? 0 : -1;
  }
  return 1;
}

bool IsEmpty(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Opens a regular file (never through a link) for a lock test; -1 when not.
int OpenForLockTest(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool IsRandomPart(const std::string& text) {
  if (text.size() != kRandomChars) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string CreatePartialFile(const std::string& destination) {
  const PartialNameParts p = PartsOf(destination);
  const std::string pattern = p.folder + p.stem + kPartMarker + "XXXXXX" + p.extension;
  // A few rounds: a run cleaning up stale partial files may take a fresh one
  // in the instant before it is locked.
  for (int round = 0; round < 20; ++round) {
    std::string path = pattern;
    // Locked and marked before it has its name: only a file that carries
    // the mark (or an empty one) is ever deleted as one a killed run left, a
    // recording may have a name of this form too. It gets the permissions
    // any new file of the user gets. It is registered for an abrupt end
    // before that end can come: a second stop while it is made deletes it
    // too, instead of leaving a cut file that plays.
    BeginRegisteredFileMaking();
    const int fd = CreateOwnFileWithFreshName(path, p.extension.size(), true);
    if (fd >= 0) RegisterForAbruptEnd(path);
    EndRegisteredFileMaking();
    if (fd < 0) return "";
    if (!SameInode(fd, path)) {
      // No longer the file made here: another run's to delete, not this one's.
      ForgetForAbruptEnd(path);
      ::close(fd);
      continue;
    }
    std::lock_guard<std::mutex> hold(gHeldLock);
    gHeld[path] = fd;
    return path;
  }
  errno = EBUSY;
  return "";
}

std::string CommandOutputName(const std::string& partial) {
  const std::string name = GetFileNamePart(partial);
  const size_t marker = name.rfind(kPartMarker);
  if (marker == std::string::npos) return partial + kCommandOutputMark;
  const size_t end = marker + std::char_traits<char>::length(kPartMarker) + kRandomChars;
  return GetFolderPart(partial) + name.substr(0, end) + kCommandOutputMark + name.substr(end);
}

bool CommitPartialFile(const std::string& partial, const std::string& destination) {
  // No output takes its final name while the user is asked whether to stop
  // the run (an output written on a thread of its own meets the question
  // only here and between its blocks).
  WaitWhileRunHeld();
  // The partial name stays registered for an abrupt end until it is gone
  // (renamed or deleted below): a process ended in between leaves no partial
  // file behind, and the rename of a cut file cannot happen after it.
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
  int err = errno;
  // Its bytes are final: on a disk that keeps no mark its record notes them,
  // so that the next run still knows the file as its own (and deletes it)
  // should this one be killed before the rename and the disk be mounted
  // again, which numbers its files anew.
  if (ok) NoteOwnFileContent(fd);
  if (ok && MoveOntoDestination(partial, destination, [fd] { return ::fsync(fd) == 0 ? 0 : errno; }).empty()) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    ForgetOwnFileRecord(partial);
    ::unlink(partial.c_str());
    ForgetForAbruptEnd(partial);
    ReleaseHeld(partial);
    errno = err;
    return false;
  }
  // The mark stays on the file up to its rename: a run killed before it
  // leaves a partial file that the next run can prove its own and delete.
  // Under the destination's name the file is the user's, and loses it at
  // once (through the descriptor, which follows the file to its new name).
  RemoveOwnFileMark(fd);
  ::close(fd);
  ForgetForAbruptEnd(partial);
  // The lock goes only now that the partial name is free again.
  ReleaseHeld(partial);
  {
    EntryContext& state = CommitState();
    std::lock_guard<std::mutex> hold(state.lock);
    state.committed.push_back({st.st_dev, st.st_ino});
  }
  return true;
}

void DiscardPartialFile(const std::string& partial) {
  if (partial.empty()) return;
  ForgetForAbruptEnd(partial);
  ForgetOwnFileRecord(partial);
  ::unlink(partial.c_str());
  ReleaseHeld(partial);
}

std::vector<std::string> RemoveStalePartialFiles(const std::string& destination) {
  std::vector<std::string> removed;
  const PartialNameParts p = PartsOf(destination);
  const std::string folder = p.folder.empty() ? std::string(".") : p.folder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return removed;
  const std::string head = p.stem + kPartMarker;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  // The command outputs first, while the partial files that prove them the
  // program's are still there.
  std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
    return name.find(std::string(kCommandOutputMark) + ".") != std::string::npos ||
           (name.size() >= 4 && name.compare(name.size() - 4, 4, kCommandOutputMark) == 0);
  });
  for (const std::string& name : names) {
    if (name.size() < head.size() + kRandomChars || name.compare(0, head.size(), head) != 0) continue;
    if (!IsRandomPart(name.substr(head.size(), kRandomChars))) continue;
    const std::string tail = name.substr(head.size() + kRandomChars);
    const bool commandOutput = tail == kCommandOutputMark + p.extension;
    if (tail != p.extension && !commandOutput) continue;
    const std::string path = p.folder + name;
    // A command's output is held through the partial file it belongs to.
    const std::string holder = commandOutput ? p.folder + head + name.substr(head.size(), kRandomChars) + p.extension
                                             : path;
    // Only a partial file that carries the program's mark is the program's:
    // a file that merely has such a name is the user's and stays, and so
    // does a command output whose partial file is not there to prove it. An
    // empty partial file (a run ended between naming and marking it) holds
    // nothing to lose and goes too.
    const int fd = OpenForLockTest(holder);
    if (fd < 0) continue;
    // Removed only while this process holds the lock, so that no run can be
    // writing it, and only when the name still stands for the locked file.
    if (TryLock(fd) == 1 && (CarriesOwnFileMark(fd) || (!commandOutput && IsEmpty(fd))) &&
        (commandOutput || SameInode(fd, path)) && ::unlink(path.c_str()) == 0) {
      removed.push_back(path);
      if (!commandOutput) RemoveOwnFileMark(fd);
    }
    ::close(fd);
  }
  return removed;
}

bool IsCommittedOutput(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0) return false;
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  for (const Identity& id : state.committed) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  }
  return false;
}

void ForgetCommittedOutputs() {
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.committed.clear();
  state.diverted.clear();
}

void NoteCommittedOutput(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.committed.push_back({st.st_dev, st.st_ino});
}

void AllowReplacing(const std::string& destination) {
  struct stat st {};
  const bool there = ::lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.replaceable = there;
  state.replaceableId = {st.st_dev, st.st_ino};
}

void ForbidReplacing() {
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.replaceable = false;
}

void WatchCommits(CommitWatcher* watcher) {
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.commitWatcher = watcher;
}

void StopWatchingCommits(CommitWatcher* watcher) {
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.commitWatcher == watcher) state.commitWatcher = nullptr;
}

namespace {

std::string MoveOntoDestinationUnwatched(const std::string& from, const std::string& destination) {
  if (RenameWithoutReplacing(from, destination)) return destination;
  if (errno != EEXIST) return "";
  if (ReplaceNotedFile(from, destination)) return destination;
  if (errno != EEXIST) return "";
  // Another file has the name: it stays, and the finished file is kept
  // under a free name beside it.
  for (int n = 2; n < 1000; ++n) {
    const std::string candidate = FreeNameCandidate(destination, n);
    if (RenameWithoutReplacing(from, candidate)) {
      EntryContext& state = CommitState();
      std::lock_guard<std::mutex> hold(state.lock);
      state.diverted[destination] = candidate;
      return candidate;
    }
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

}  // namespace

std::string MoveOntoDestination(const std::string& from, const std::string& destination) {
  return MoveOntoDestination(from, destination, {});
}

std::string MoveOntoDestination(const std::string& from, const std::string& destination,
                                const std::function<int()>& onDisk) {
  CommitWatcher* watcher = nullptr;
  {
    EntryContext& state = CommitState();
    std::lock_guard<std::mutex> hold(state.lock);
    watcher = state.commitWatcher;
  }
  // The watcher reads the finished file while its bytes go to the disk: the
  // two waits overlap, and the file is moved only once both are over.
  std::optional<std::future<int>> synced;
  if (onDisk && watcher != nullptr) {
    try {
      synced.emplace(std::async(std::launch::async, onDisk));
    } catch (const std::system_error&) {
      // No thread to spare: one after the other.
    }
  }
  int diskErr = 0;
  if (onDisk && !synced) diskErr = onDisk();
  if (watcher != nullptr) watcher->BeforeCommit(from, destination);
  if (synced) diskErr = synced->get();
  std::string now;
  if (diskErr == 0) {
    now = MoveOntoDestinationUnwatched(from, destination);
  } else {
    errno = diskErr;
  }
  const int err = errno;
  if (watcher != nullptr) watcher->AfterCommit(destination, now);
  errno = err;
  return now;
}

std::string DivertedDestination(const std::string& destination) {
  EntryContext& state = CommitState();
  std::lock_guard<std::mutex> hold(state.lock);
  const auto it = state.diverted.find(destination);
  return it == state.diverted.end() ? std::string() : it->second;
}

}  // namespace velmarod
