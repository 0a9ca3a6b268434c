/*
 * Counts SIGINT, SIGTERM and SIGHUP in one atomic shared by a single handler. The first signal
 * goes to the stored callback; any later one calls EndAbruptlyBySignal. Install resets the count
 * before setting the handler and unblocking, while Reinstall keeps the count.
 */
#include "core/StopSignals.h"

#include <signal.h>

#include <atomic>

#include "core/RemoveOnAbruptEnd.h"

namespace velmarod {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gReceived{0};
std::atomic<FirstStopSignalAction> gFirst{nullptr};
// The handler reads both atomics, which is allowed there only when they need no lock.
static_assert(std::atomic<int>::is_always_lock_free, "read inside the signal handler");
static_assert(std::atomic<FirstStopSignalAction>::is_always_lock_free, "read inside the signal handler");

extern "C" void OnStopSignal(int signal) {
  // fetch_add returns the count from before this signal, so only the first signal after a reset
  // sees 0.
  if (gReceived.fetch_add(1) == 0) {
    const FirstStopSignalAction first = gFirst.load();
    if (first != nullptr) first(signal);
    return;
  }
  EndAbruptlyBySignal(signal);
}

}  // namespace

namespace {

void SetStopSignalActions() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // While one of them is handled the other two wait, so that two signals in
  // quick succession are counted one after the other.
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // SA_RESTART makes system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallStopSignalHandlers(FirstStopSignalAction first) {
  // Both values are stored before the handler is set and the signals are unblocked, so a held-back
  // signal finds them ready.
  gReceived.store(0);
  gFirst.store(first);
  SetStopSignalActions();
  LetStopSignalsThrough();
}

void LetStopSignalsThrough() {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : kStopSignals) sigaddset(&stop, signal);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

void ReinstallStopSignalHandlers(FirstStopSignalAction first) {
  gFirst.store(first);
  SetStopSignalActions();
}

void RestoreDefaultStopSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
  gFirst.store(nullptr);
}

int StopSignalsReceived() { return gReceived.load(); }

int StartChildWithNoSignalBlocked(posix_spawnattr_t* attributes, short flags) {
  sigset_t none;
  sigemptyset(&none);
  const int masked = ::posix_spawnattr_setsigmask(attributes, &none);
  if (masked != 0) return masked;
  return ::posix_spawnattr_setflags(attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
}

}  // namespace velmarod
