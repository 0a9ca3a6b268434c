#pragma once
// Restricts the processors that the calling thread, and the programs it
// starts, may run on to the first `atMost` of those it may use now; gives
// them back at the end of the scope. The built program sizes its worker
// threads and the files it restores at once from what it may use, so that a
// test can bring it to its multithreaded paths with short recordings.
#include <sched.h>

namespace velmarod::test {

class ProcessorLimit {
 public:
  explicit ProcessorLimit(int atMost) {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t use;
    CPU_ZERO(&use);
    for (int c = 0; c < CPU_SETSIZE && count_ < atMost; ++c) {
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &use);
        ++count_;
      }
    }
    restore_ = sched_setaffinity(0, sizeof use, &use) == 0;
    if (!restore_) count_ = CPU_COUNT(&saved_);
  }
  ~ProcessorLimit() {
    if (restore_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  ProcessorLimit(const ProcessorLimit&) = delete;
  ProcessorLimit& operator=(const ProcessorLimit&) = delete;
  // The processors the thread may use now.
  int count() const { return count_; }

 private:
  cpu_set_t saved_;
  int count_ = 0;
  bool restore_ = false;
};

}  // namespace velmarod::test
