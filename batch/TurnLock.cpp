/*
 * Hands a lock to its waiters by the precedence of the current thread's entry, and lets one long
 * file at a time hold back every other restoration turn. A TurnLock waiter sleeps until the lock
 * is free and its entry sorts last in waiting_; unlock wakes every waiter to check again.
 */
#include "batch/TurnLock.h"

#include <iterator>

#include "core/EntryContext.h"

namespace velmarod {

void TurnLock::lock() {
  EntryContext* context = CurrentEntryContext();
  const uint64_t precedence = context != nullptr ? context->precedence.load() : 0;
  std::unique_lock<std::mutex> hold(mutex_);
  // The arrival count is negated so that, of two waiters of equal precedence, the earlier one
  // sorts later and goes first.
  const auto mine = waiting_.emplace(precedence, -++arrivals_).first;
  turn_.wait(hold, [&] { return !busy_ && std::next(mine) == waiting_.end(); });
  waiting_.erase(mine);
  busy_ = true;
}

void TurnLock::unlock() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
  }
  // Every waiter is woken, since only the one now last in order may go on.
  turn_.notify_all();
}

size_t TurnLock::Waiting() {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_.size();
}

namespace {
struct LongFiles {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = false;
};
LongFiles& TheLongFiles() {
  static LongFiles* files = new LongFiles;  // outlives every thread that waits on it
  return *files;
}
}  // namespace

RestorationTurn::RestorationTurn(bool longFile) {
  LongFiles& files = TheLongFiles();
  std::unique_lock<std::mutex> hold(files.mutex);
  // A turn that had to wait goes on without holding, even for a long file.
  if (files.holding) {
    files.released.wait(hold, [&files] { return !files.holding; });
  } else if (longFile) {
    files.holding = holding_ = true;
  }
}

RestorationTurn::~RestorationTurn() {
  if (!holding_) return;
  LongFiles& files = TheLongFiles();
  {
    std::lock_guard<std::mutex> hold(files.mutex);
    files.holding = false;
  }
  files.released.notify_all();
}

bool RestorationTurn::OthersHeldBack() {
  LongFiles& files = TheLongFiles();
  std::lock_guard<std::mutex> hold(files.mutex);
  return files.holding;
}

}  // namespace velmarod
