/*
 * Keeps two atomic flags of a run and a hold that pauses its worker threads. SetRunHeld changes
 * the hold under one mutex and wakes the waiters when it ends. The same mutex guards the held-time
 * totals that GetRunClockMs subtracts from a steady clock.
 */
#include "core/RunFlags.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmarod {
namespace {

std::atomic<int> gUserAbort{0};
std::atomic<int> gProcessing{0};

std::mutex gHoldMutex;
std::condition_variable gHoldEnded;
bool gHeld = false;
std::thread::id gHolder;
std::atomic<unsigned> gHoldsEnded{0};
// Milliseconds of the holds that have ended, and when the current one began.
uint64_t gHeldMs = 0;
uint64_t gHoldStartMs = 0;

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

int GetUserAbort() { return gUserAbort.load(); }
void SetUserAbort(int value) { gUserAbort.store(value); }

int GetProcessingFlag() { return gProcessing.load(); }
void SetProcessingFlag(int value) { gProcessing.store(value); }

void SetRunHeld(bool held) {
  {
    std::lock_guard<std::mutex> lock(gHoldMutex);
    // Setting the state it already has is ignored, so a repeated release neither counts a second
    // hold nor adds time.
    if (held == gHeld) return;
    gHeld = held;
    gHolder = std::this_thread::get_id();
    if (held) {
      gHoldStartMs = SteadyMs();
    } else {
      gHeldMs += SteadyMs() - gHoldStartMs;
      gHoldsEnded.fetch_add(1);
    }
  }
  // Notified after the lock is released, so woken waiters do not block on it at once.
  if (!held) gHoldEnded.notify_all();
}

bool IsRunHeld() {
  std::lock_guard<std::mutex> lock(gHoldMutex);
  return gHeld;
}

void WaitWhileRunHeld() {
  std::unique_lock<std::mutex> lock(gHoldMutex);
  gHoldEnded.wait(lock, [] { return !gHeld || gHolder == std::this_thread::get_id(); });
}

unsigned RunHoldsEnded() { return gHoldsEnded.load(); }

uint32_t GetRunClockMs() {
  std::lock_guard<std::mutex> lock(gHoldMutex);
  const uint64_t now = SteadyMs();
  const uint64_t held = gHeldMs + (gHeld ? now - gHoldStartMs : 0);
  // Example: 10000 ms on the steady clock with 3000 held gives 7000. The cast keeps the low 32
  // bits, so differences of two readings still work across a wrap.
  return static_cast<uint32_t>(now - held);
}

}  // namespace velmarod
