// The whole unattended batch on a ten-minute stereo 16-bit 44.1 kHz
// recording with all seven restoration operations ticked: decoding to the
// temporary WAV, every step, and the destination. Reported as seconds of
// audio per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "batch/RunBatch.h"
#include "bench/BatchRecording.h"
#include "bench/ScratchHome.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "core/UserInterface.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 600;

const bench::ScratchHome gHome("batch");

void BM_BatchRunAllOperations(benchmark::State& state) {
  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::filesystem::path work = gHome.dir / "work";
  std::filesystem::current_path(work);
  if (!std::filesystem::exists(work / "record.wav")) bench::WriteRecording(work / "record.wav", kSeconds);
  std::ostringstream sink;
  HeadlessUi ui(sink, 1000);
  InstallUserInterface(&ui);
  LoadGlobalSettings();
  for (int32_t* op : {&gSettings.minimizeBigClicks, &gSettings.minimizePops, &gSettings.filterFrequencies,
                      &gSettings.minimizeNoise, &gSettings.normalizeFrequency, &gSettings.normalizeVolume,
                      &gSettings.stereoModifiers}) {
    *op = 1;
  }
  gSettings.warnLowDiskSpace = 0;
  gSettings.restoreAfterProcessing = 0;
  gSettings.createLogFiles = 0;
  SetUnattendedMode(0);
  bool failed = false;
  for (auto _ : state) {
    SetMainFileList("record.wav");
    RunBatch(ui.GetMainWindow());
    const BatchRunOutcome outcome = GetLastBatchOutcome();
    if (outcome.problem || outcome.succeeded != 1) failed = true;
  }
  InstallUserInterface(nullptr);
  if (failed) state.SkipWithError("the batch run did not succeed");
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchRunAllOperations)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
