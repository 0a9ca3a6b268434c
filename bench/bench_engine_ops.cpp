// Throughput of the Filter Frequencies, Normalize Frequency, Normalize Volume
// and Stereo Modifiers steps on a ten-minute stereo 16-bit 44.1 kHz
// recording, with one worker (single-thread mode), two, and every processor.
// Reported as seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "engine/ChunkPass.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"

using namespace velmarod;

namespace {

// Music, hiss and clicks with 50 Hz hum, made once.
bench::EngineRecording& Recording() {
  static bench::EngineRecording recording("velmarod-bench-engine-ops",
                                          [](int64_t f) { return 0.1 * std::sin(2 * M_PI * 50.0 * f / bench::kRate); });
  return recording;
}

void BM_FilterFrequencies(benchmark::State& state) {
  gSettings.filterCut50Hz = 1;
  gSettings.filterRemoveHarmonics = 1;
  gSettings.filterRemFreq1 = 3000;
  bench::RunStep(state, Recording(), [](FILE* f, const std::string& path) { return DoFilters<int16_t>(f, path); });
}
void BM_NormalizeFrequency(benchmark::State& state) {
  bench::RunStep(state, Recording(),
                 [](FILE* f, const std::string& path) { return NormalizeFrequency<int16_t>(f, path); });
}
void BM_NormalizeVolume(benchmark::State& state) {
  gSettings.supressClipping = static_cast<int32_t>(state.range(1));
  bench::RunStep(state, Recording(), [](FILE* f, const std::string& path) { return Normalize<int16_t>(f, path); });
}
void BM_StereoModifiers(benchmark::State& state) {
  gSettings.stereoModifiersLF2MN = 1;
  gSettings.stereoModifiersReverseChannels = 1;
  bench::RunStep(state, Recording(),
                 [](FILE* f, const std::string& path) { return StereoModifiers<int16_t>(f, path); });
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
void ThreadsAndLimiter(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{1, 2, 0}, {0, 1}})->ArgNames({"threads", "limiter"})->Unit(benchmark::kMillisecond)
      ->UseRealTime()->Iterations(1);
}

}  // namespace

BENCHMARK(BM_FilterFrequencies)->Apply(Threads);
BENCHMARK(BM_NormalizeFrequency)->Apply(Threads);
BENCHMARK(BM_NormalizeVolume)->Apply(ThreadsAndLimiter);
BENCHMARK(BM_StereoModifiers)->Apply(Threads);
