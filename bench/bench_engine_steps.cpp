// Throughput of each restoration step of the chunk engine on a ten-minute
// stereo 16-bit 44.1 kHz recording, with one worker (single-thread mode),
// two, and every processor. Reported as seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "engine/ChunkPass.h"
#include "engine/ClickPopSteps.h"
#include "engine/DcLevelStep.h"
#include "engine/HissStep.h"
#include "engine/StepCallbacks.h"

using namespace velmarod;

namespace {

// Music, hiss and clicks with a DC offset, made once.
bench::EngineRecording& Recording() {
  static bench::EngineRecording recording("velmarod-bench-engine", [](int64_t) { return 0.02; });
  return recording;
}

void BM_DcRemoval(benchmark::State& state) {
  bench::RunStep(state, Recording(), [](FILE* f, const std::string& path) {
    const PassDescription pass{.statusText = "Removing DC Level",
                               .callbacks = {.perChannel = &ApplyDCLevel<int16_t>},
                               .overlap = 2048,
                               .user = UserWordAsUser(DcCorrectionWord(0x028F028Fu))};
    return ProcessFileByChunks<int16_t>(f, path, pass);
  });
}
void BM_Hiss(benchmark::State& state) {
  bench::RunStep(state, Recording(),
                 [](FILE* f, const std::string& path) { return DeNoise<int16_t>(f, path, 3, nullptr); });
}
void BM_BigClicks(benchmark::State& state) {
  bench::RunStep(state, Recording(), [](FILE* f, const std::string& path) { return DoBigClicks<int16_t>(f, path); });
}
void BM_SmallPops(benchmark::State& state) {
  bench::RunStep(state, Recording(), [](FILE* f, const std::string& path) { return DoSmallPops<int16_t>(f, path); });
}

void Threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

}  // namespace

BENCHMARK(BM_DcRemoval)->Apply(Threads);
BENCHMARK(BM_Hiss)->Apply(Threads);
BENCHMARK(BM_BigClicks)->Apply(Threads);
BENCHMARK(BM_SmallPops)->Apply(Threads);
