#include "core/RemoveOnAbruptEnd.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/RenameWithoutReplacing.h"

namespace velmarod {
namespace {

// A fixed table, so that the signal handler reads plain memory and never
// meets a lock or an allocation. A run holds a handful of such files at once.
constexpr int kSlots = 128;
constexpr size_t kPathBytes = 4096;

enum : int { kFree = 0, kWriting = 1, kReady = 2 };

// Initialised in full, so that the table is zero bytes the program never
// touches at its start (a constructor would touch each of its pages).
struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes] = {};
};

Slot gSlots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

// The threads that register and forget names take turns (the signal handler
// never waits for it, and only reads): a name is never read while another
// thread writes it, and a thread that looks for its own slot by name never
// has to take the other slots out of the handler's reach to do it.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

// The slot now holding path, or -1.
int Take(const std::string& path) {
  if (path.empty() || path.size() >= kPathBytes) return -1;
  const std::lock_guard<std::mutex> hold(TableLock());
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(kReady);
    return i;
  }
  return -1;
}

void Free(int slot) {
  const std::lock_guard<std::mutex> hold(TableLock());
  // Leaving the ready state first: the handler never deletes a name that is
  // being handed back.
  gSlots[slot].state.store(kWriting);
  gSlots[slot].state.store(kFree);
}

}  // namespace

void RemoveOnAbruptEnd::Register(const std::string& path) {
  Forget();
  slot_ = Take(path);
}

void RemoveOnAbruptEnd::Forget() {
  if (slot_ < 0) return;
  Free(slot_);
  slot_ = -1;
}

void RegisterForAbruptEnd(const std::string& path) { Take(path); }

void ForgetForAbruptEnd(const std::string& path) {
  int found = -1;
  {
    const std::lock_guard<std::mutex> hold(TableLock());
    for (int i = 0; i < kSlots && found < 0; ++i) {
      if (gSlots[i].state.load() == kReady && path == gSlots[i].path) found = i;
    }
  }
  if (found >= 0) Free(found);
}

namespace {
// The external commands of the outputs being written at once.
constexpr int kGroups = 64;
std::atomic<int> gProcessGroups[kGroups];
}  // namespace

void RegisterProcessGroupForAbruptEnd(int group) {
  if (group <= 0) return;
  for (std::atomic<int>& g : gProcessGroups) {
    int expected = 0;
    if (g.compare_exchange_strong(expected, group)) return;
  }
}

void ForgetProcessGroupForAbruptEnd(int group) {
  if (group <= 0) return;
  for (std::atomic<int>& g : gProcessGroups) {
    int expected = group;
    if (g.compare_exchange_strong(expected, 0)) return;
  }
}

namespace {

struct RenameBack {
  std::atomic<int> state{kFree};
  char now[kPathBytes] = {};
  char back[kPathBytes] = {};
};

// One for each entry in flight whose recording has its old-suffix name.
constexpr int kRenameBacks = 64;
RenameBack gRenameBacks[kRenameBacks];

// Renames without replacing anything (safe inside a signal handler).
void RenameBackNow(const char* now, const char* back) { RenameWithoutReplacing(now, back); }

}  // namespace

void RegisterRenameBackForAbruptEnd(const std::string& now, const std::string& back) {
  ForgetRenameBackForAbruptEnd(now);
  if (now.empty() || back.empty() || now.size() >= kPathBytes || back.size() >= kPathBytes) return;
  const std::lock_guard<std::mutex> hold(TableLock());
  for (RenameBack& r : gRenameBacks) {
    int expected = kFree;
    if (!r.state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(r.now, now.c_str(), now.size() + 1);
    std::memcpy(r.back, back.c_str(), back.size() + 1);
    r.state.store(kReady);
    return;
  }
}

void ForgetRenameBackForAbruptEnd(const std::string& now) {
  // Only the slots of that name leave the ready state: the other entries'
  // recordings get their names back whenever the end comes.
  const std::lock_guard<std::mutex> hold(TableLock());
  for (RenameBack& r : gRenameBacks) {
    if (r.state.load() != kReady || now != r.now) continue;
    r.state.store(kWriting);
    r.state.store(kFree);
  }
}

namespace {
std::atomic<int> gMakeState{kFree};
char gMakePath[kPathBytes];
}  // namespace

void MakeFileOnAbruptEnd(const std::string& path) {
  const std::lock_guard<std::mutex> hold(TableLock());
  gMakeState.store(kWriting);
  if (path.empty() || path.size() >= kPathBytes) {
    gMakeState.store(kFree);
    return;
  }
  std::memcpy(gMakePath, path.c_str(), path.size() + 1);
  gMakeState.store(kReady);
}

void RemoveRegisteredFilesNow() {
  // First the writer, so that it cannot make a file again once it is deleted.
  for (const std::atomic<int>& g : gProcessGroups) {
    const int group = g.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  const int savedForMark = errno;
  if (gMakeState.load() == kReady) {
    // Without waiting: a pipe under the name must not hold the end.
    const int fd = ::open(gMakePath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  errno = savedForMark;
  for (Slot& s : gSlots) {
    if (s.state.load() == kReady) ::unlink(s.path);
  }
  // After the partial files: a cut destination under the listed name is gone
  // by now, and the recording can take that name again.
  const int saved = errno;
  for (const RenameBack& r : gRenameBacks) {
    if (r.state.load() == kReady) RenameBackNow(r.now, r.back);
  }
  errno = saved;
}

namespace {
std::atomic<int> gGroupStarting{0};
std::atomic<int> gDeferredSignal{0};

[[noreturn]] void EndNow(int signal) {
  RemoveRegisteredFilesNow();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while a handler runs: let it through so that it acts at once.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}
}  // namespace

void BeginProcessGroupStart() { gGroupStarting.fetch_add(1); }

void EndProcessGroupStart(int group) {
  RegisterProcessGroupForAbruptEnd(group);
  // The last start to end carries out an abrupt end that came meanwhile.
  if (gGroupStarting.fetch_sub(1) != 1) return;
  // The signal is noted before the handler looks at the start: either it
  // saw the start still going and left the end to this thread, or it ends
  // the process itself.
  const int signal = gDeferredSignal.exchange(0);
  if (signal != 0) EndNow(signal);
}

void BeginRegisteredFileMaking() {
  gGroupStarting.fetch_add(1);
  if (gDeferredSignal.load() == 0) return;
  // The process is ending: the end is carried out here, or by the handler
  // that saw no making under way; either way nothing more is made.
  EndProcessGroupStart(0);
  for (;;) ::pause();
}

void EndRegisteredFileMaking() { EndProcessGroupStart(0); }

void EndAbruptlyBySignal(int signal) {
  gDeferredSignal.store(signal);
  if (gGroupStarting.load() != 0) return;
  EndNow(signal);
}

int RegisteredFileCount() {
  int n = 0;
  for (const Slot& s : gSlots) n += s.state.load() == kReady ? 1 : 0;
  return n;
}

}  // namespace velmarod
