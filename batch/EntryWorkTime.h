#pragma once
// The time one list entry was worked on: the spans in which its own threads
// worked on it (its start and finish on the run's thread, its decoding and
// restoration, the writing of its output, the read-back of its destination)
// added up on the run clock. What lies between the spans is left out: the
// waits for a turn (the decoder, a longer file's restoration), for the
// entries before it to finish, and, as the run clock stands still then, for
// the answer whether to stop. This is the processing time of its success
// line: a short file behind a long one tells its own time, not the long one's.
//
// The spans follow one another on different threads, each handed on to the
// next through the run's own synchronisation (a thread started or joined, a
// flag under a mutex); the values are atomic all the same.
#include <atomic>
#include <cstdint>

#include "core/RunFlags.h"

namespace velmarod {

class EntryWorkTime {
 public:
  // A span of work begins (false, and nothing changes, when one is open
  // already) or ends.
  bool Begin() {
    if (open_.exchange(true)) return false;
    begin_ = GetRunClockMs();
    return true;
  }
  void End() {
    if (!open_.exchange(false)) return;
    worked_ += GetRunClockMs() - begin_.load();
  }
  // Milliseconds worked so far, an open span included.
  uint32_t Ms() const { return worked_.load() + (open_.load() ? GetRunClockMs() - begin_.load() : 0u); }

  // Counts the scope as a span of work, but for the stretches between
  // Pause and Resume (inside a span already, it leaves that one as it is).
  class Span {
   public:
    explicit Span(EntryWorkTime& time) : time_(time), opened_(time.Begin()) {}
    ~Span() { Pause(); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    void Pause() {
      if (opened_) time_.End();
      opened_ = false;
    }
    void Resume() {
      if (!opened_) opened_ = time_.Begin();
    }

   private:
    EntryWorkTime& time_;
    bool opened_;
  };

 private:
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> begin_{0};
  std::atomic<uint32_t> worked_{0};
};

}  // namespace velmarod
