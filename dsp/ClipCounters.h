#pragma once
// Process-wide counters of produced and clamped samples. Kernels on every
// worker thread add to them at once; the steps that report clipping reset and
// read them after the workers have finished. Kernels tally per call and add
// the tally once.
#include <atomic>

namespace velmarod {

extern std::atomic<double> SamplesProduced;  // 1 per sample stored
extern std::atomic<double> ClipsFftFilter;   // samples clamped by the FFT block filters
extern std::atomic<double> ClipsAdd;         // samples clamped by Add and the DC-level step
extern std::atomic<double> ClipsVolume;      // samples clamped by Volume
extern std::atomic<double> ClipsNyquist;     // samples clamped by InterpolateNyquist
extern std::atomic<double> ClipsFreqNorm;    // overs found by Normalize Frequency
extern std::atomic<double> ClipsVolNorm;     // samples clamped by Normalize Volume

// Atomic add through a compare-and-exchange loop.
inline void AddToCounter(std::atomic<double>& counter, double amount) {
  double old = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(old, old + amount, std::memory_order_relaxed)) {
  }
}

}  // namespace velmarod
