#pragma once
// A lock taken in turns: of the threads waiting for it, the one of the
// highest precedence goes first, and among equals the one that came first.
// With std::unique_lock. The precedence is that of the calling thread's
// entry (EntryContext), else 0.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace velmarod {

class TurnLock {
 public:
  void lock();
  void unlock();
  // Threads waiting now (for tests).
  size_t Waiting();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::set<std::pair<uint64_t, int64_t>> waiting_;  // precedence, minus the arrival
  int64_t arrivals_ = 0;
  bool busy_ = false;
};

}  // namespace velmarod
