// The whole unattended batch on a ten-minute stereo 16-bit 44.1 kHz
// recording with all seven restoration operations ticked: decoding to the
// temporary WAV, every step, and the destination. Reported as seconds of
// audio per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/BatchBench.h"
#include "bench/ScratchHome.h"
#include "core/Settings.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 600;

const bench::ScratchHome gHome("batch");

void BM_BatchRunAllOperations(benchmark::State& state) {
  bench::BatchBench batch(gHome, kSeconds,
                          {&GlobalSettings::minimizeBigClicks, &GlobalSettings::minimizePops,
                           &GlobalSettings::filterFrequencies, &GlobalSettings::minimizeNoise,
                           &GlobalSettings::normalizeFrequency, &GlobalSettings::normalizeVolume,
                           &GlobalSettings::stereoModifiers});
  bool failed = false;
  for (auto _ : state) {
    if (!batch.Run()) failed = true;
  }
  if (failed) state.SkipWithError("the batch run did not succeed");
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchRunAllOperations)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
