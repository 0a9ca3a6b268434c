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

constexpr uint32_t kRate = 44100;
constexpr int64_t kSeconds = 600;

const bench::ScratchHome gHome("batch");

// Music-like tones with hiss, hum, a DC offset and clicks, as a canonical WAV.
void WriteRecording(const std::filesystem::path& p) {
  const int64_t frames = kSeconds * kRate;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  std::mt19937 rng(7);
  std::normal_distribution<double> hiss(0.0, 0.01);
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      double v = 0.25 * std::sin(2 * M_PI * 220.0 * f / kRate + c) + 0.1 * std::sin(2 * M_PI * 1375.0 * f / kRate) +
                 hiss(rng) + 0.05 * std::sin(2 * M_PI * 50.0 * f / kRate) + 0.01;
      if (f % 9973 == 0) v += 0.5;
      v = std::max(-1.0, std::min(1.0, v));
      samples[static_cast<size_t>(2 * f + c)] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
  }
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  put32(dataBytes + 36);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(2);
  put32(kRate);
  put32(kRate * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
}

void BM_BatchRunAllOperations(benchmark::State& state) {
  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::filesystem::path work = gHome.dir / "work";
  std::filesystem::current_path(work);
  if (!std::filesystem::exists(work / "record.wav")) WriteRecording(work / "record.wav");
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
