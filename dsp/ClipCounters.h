#pragma once
// The counters of produced and clamped samples that the kernels add to.
// Each file being restored has a set of its own (several files may be
// restored at once); without an entry (the preview, tests) the
// process-wide set serves. Kernels tally per call and add the tally once.
#include <atomic>

#include "core/ClipCounterSet.h"

namespace velmarod {

// The set of the entry the calling thread works for, else the process-wide one.
ClipCounterSet& Clips();

// Atomic add through a compare-and-exchange loop.
inline void AddToCounter(std::atomic<double>& counter, double amount) {
  double old = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(old, old + amount, std::memory_order_relaxed)) {
  }
}

}  // namespace velmarod
