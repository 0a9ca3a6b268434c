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

// A file long enough to be restored on the worker threads keeps every other
// file from beginning its restoration while it is restored: the worker
// threads already use every processor, and its output, which takes long to
// write when it is encoded, starts sooner. Only one long file holds the
// others back at a time (the first to come, the longest of those in flight,
// as sources are decoded longest first); once it is restored, the others go
// on side by side, and a long file that waited holds nothing back. For the
// scope of an object.
class RestorationTurn {
 public:
  explicit RestorationTurn(bool longFile);
  ~RestorationTurn();
  RestorationTurn(const RestorationTurn&) = delete;
  RestorationTurn& operator=(const RestorationTurn&) = delete;
  // Whether a long file holds the others back now (for tests).
  static bool OthersHeldBack();

 private:
  bool holding_ = false;
};

}  // namespace velmarod
