// Throughput of the complex FFT at the block lengths the spectral steps use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/Fft.h"

namespace {

// The input signal is built once outside the timed loop, so each iteration times only one
// transform of n samples. SetItemsProcessed counts samples, so the reported rate is samples per
// second.
void BM_FftForward(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<double> re(n), reOut(n), imOut(n);
  for (uint32_t i = 0; i < n; ++i) re[i] = std::sin(i * 0.01) + 0.3 * std::sin(i * 0.7);
  for (auto _ : state) {
    velmarod::FFT(0, re.data(), nullptr, reOut.data(), imOut.data(), n);
    // DoNotOptimize and ClobberMemory stop the compiler from dropping a transform whose outputs
    // are never read.
    benchmark::DoNotOptimize(reOut.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The inverse call writes back into re and im. Every iteration after the first therefore
// transforms the previous round trip's result, not the original sine.
void BM_FftRoundTrip(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<double> re(n), im(n), reOut(n), imOut(n);
  for (uint32_t i = 0; i < n; ++i) re[i] = std::sin(i * 0.01);
  for (auto _ : state) {
    velmarod::FFT(0, re.data(), nullptr, reOut.data(), imOut.data(), n);
    velmarod::FFT(1, reOut.data(), imOut.data(), re.data(), im.data(), n);
    benchmark::DoNotOptimize(re.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

}  // namespace

// Every length is a power of two, from 2048 to 32768.
BENCHMARK(BM_FftForward)->Arg(2048)->Arg(4096)->Arg(16384)->Arg(32768);
BENCHMARK(BM_FftRoundTrip)->Arg(2048)->Arg(4096)->Arg(16384)->Arg(32768);
