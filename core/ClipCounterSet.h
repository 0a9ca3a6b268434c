#pragma once
// Counters of produced and clamped samples of one file's restoration.
// Kernels on every worker thread add to them at once; the steps that report
// clipping reset and read them after the workers have finished.
#include <atomic>

namespace velmarod {

struct ClipCounterSet {
  std::atomic<double> produced{0.0};  // 1 per sample stored
  std::atomic<double> fftFilter{0.0}; // samples clamped by the FFT block filters
  std::atomic<double> add{0.0};       // samples clamped by Add and the DC-level step
  std::atomic<double> volume{0.0};    // samples clamped by Volume
  std::atomic<double> nyquist{0.0};   // samples clamped by InterpolateNyquist
  std::atomic<double> freqNorm{0.0};  // overs found by Normalize Frequency
  std::atomic<double> volNorm{0.0};   // samples clamped by Normalize Volume

  // What the steps that weigh their overs found, kept to the end of the
  // file's restoration (the counters above start again at each step): the
  // share of the samples (0 to 1) that Normalize Volume and Normalize
  // Frequency took beyond full scale, clipped or lowered by their limiters,
  // as their report lines count it.
  std::atomic<double> volNormBeyond{0.0};
  std::atomic<double> freqNormBeyond{0.0};
};

}  // namespace velmarod
