// Throughput of the click and pop kernels, in seconds of 44.1 kHz 16-bit mono
// audio processed per second ("audio_s" rate counter).
#include <benchmark/benchmark.h>

#include "bench/DeclickBenchSupport.h"
#include "dsp/WavImage.h"
#include "dsp/declick/BigClicks1.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {
namespace {

void BM_BigClicks1(benchmark::State& state) {
  bench::TimeChannelKernel(state, [](WavImage* img) { return BigClicks1(img, 512, 0, nullptr); });
}
BENCHMARK(BM_BigClicks1)->Unit(benchmark::kMillisecond);

void BM_BigClicks1Stereo(benchmark::State& state) {
  bench::TimeStereoKernel(state, [](WavImage** l, WavImage** r, WavImage* left, WavImage* right) {
    BigClicks1Stereo(l, r, left, right, 512, 0, nullptr);
  });
}
BENCHMARK(BM_BigClicks1Stereo)->Unit(benchmark::kMillisecond);

// state.range(0): the small-pops precision (0 low, 1 normal).
void BM_SmallPops(benchmark::State& state) {
  SmallPopsSettings settings;
  settings.precision = static_cast<int32_t>(state.range(0));
  settings.timeWindow = 2;
  settings.peakFactor = 24;
  settings.boostHighFrequencies = true;
  SmallPopsSettings* user = &settings;
  bench::TimeChannelKernel(state, [user](WavImage* img) { return MinimizeSmallPops(img, 2048, 0, user); });
}
BENCHMARK(BM_SmallPops)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarod
