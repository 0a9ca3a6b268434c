// Throughput of big clicks methods 2 and 3 and of small pops at high and very
// high precision, in seconds of 44.1 kHz 16-bit mono audio processed per
// second ("audio_s" rate counter).
#include <benchmark/benchmark.h>

#include "bench/DeclickBenchSupport.h"
#include "dsp/WavImage.h"
#include "dsp/declick/BigClicks2.h"
#include "dsp/declick/BigClicks3.h"
#include "dsp/declick/SmallPopsHigh.h"

namespace velmarod {
namespace {

template <WavImage* (*Kernel)(WavImage*, int32_t, int32_t, void*)>
void BM_ChannelKernel(benchmark::State& state) {
  bench::TimeChannelKernel(state, [](WavImage* img) { return Kernel(img, 4096, 0, nullptr); });
}
BENCHMARK_TEMPLATE(BM_ChannelKernel, &BigClicks2)->Name("BM_BigClicks2")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChannelKernel, &BigClicks3)->Name("BM_BigClicks3")->Unit(benchmark::kMillisecond);

void BM_BigClicks3Stereo(benchmark::State& state) {
  bench::TimeStereoKernel(state, [](WavImage** l, WavImage** r, WavImage* left, WavImage* right) {
    BigClicks3Stereo(l, r, left, right, 4096, 0, nullptr);
  });
}
BENCHMARK(BM_BigClicks3Stereo)->Unit(benchmark::kMillisecond);

// state.range(0): 2 high precision, 3 very high; defaults otherwise.
void BM_SmallPopsHigh(benchmark::State& state) {
  SmallPopsSettings settings;
  settings.timeWindow = 2;
  settings.peakFactor = 24;
  settings.boostHighFrequencies = true;
  const bool high = state.range(0) == 2;
  bench::TimeChannelKernel(state, [&settings, high](WavImage* img) {
    return high ? RemovePops_Q3(img, 0, settings) : RemovePops_Q4(img, 0, settings);
  });
}
BENCHMARK(BM_SmallPopsHigh)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarod
