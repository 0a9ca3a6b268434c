// Throughput of the Filter Frequencies, Normalize Frequency, Normalize Volume
// and Stereo Modifiers steps on a ten-minute stereo 16-bit 44.1 kHz
// recording, with one worker (single-thread mode), two, and every processor.
// Reported as seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/WavImage.h"
#include "engine/ChunkPass.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"

using namespace velmarod;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kSeconds = 600;

// The benchmark's scratch folder, removed when the program ends.
const std::filesystem::path& ScratchDir() {
  struct Scratch {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmarod-bench-engine-ops";
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

// A recording with music, hiss, clicks and a DC offset, made once.
const std::string& RecordingPath() {
  static const std::string path = [] {
    const auto dir = ScratchDir();
    std::filesystem::create_directories(dir);
    const auto p = (dir / "source.wav").string();
    const int64_t frames = kSeconds * kRate;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> hiss(0.0, 0.01);
    for (int64_t f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) {
        double v = 0.3 * std::sin(2 * M_PI * 220.0 * f / kRate + c) + 0.1 * std::sin(2 * M_PI * 1375.0 * f / kRate) +
                   hiss(rng) + 0.1 * std::sin(2 * M_PI * 50.0 * f / kRate);
        if (f % 9973 == 0) v += 0.5;
        v = std::max(-1.0, std::min(1.0, v));
        samples[static_cast<size_t>(2 * f + c)] = static_cast<int16_t>(std::lround(v * 32767.0));
      }
    }
    WavImageHeader h{};
    std::memcpy(h.riffId, "RIFF", 4);
    std::memcpy(h.waveId, "WAVE", 4);
    std::memcpy(h.fmtId, "fmt ", 4);
    std::memcpy(h.dataId, "data", 4);
    h.fmtSize = 18;
    h.format = WaveFormatEx{1, 2, kRate, kRate * 4, 4, 16, 0};
    h.dataBytes = static_cast<uint32_t>(samples.size() * 2);
    h.riffSize = h.dataBytes + 38;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&h), sizeof(h));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return p;
  }();
  return path;
}

// A fresh copy of the recording for one run of a step.
std::string FreshCopy() {
  const auto copy = std::filesystem::path(RecordingPath()).replace_filename("work.wav");
  std::filesystem::copy_file(RecordingPath(), copy, std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

// threads 1: single-thread mode; otherwise the process is held to that many
// processors (0: all of them) so the scheduler's thread limit follows.
void UseThreads(int threads) {
  InitAudioErrorTable();
  gSettings.cpuSleep = 0;
  gSettings.disableParallelProcessing = threads == 1 ? 1 : 0;
  static cpu_set_t all = [] {
    cpu_set_t s;
    sched_getaffinity(0, sizeof(s), &s);
    return s;
  }();
  cpu_set_t use = all;
  if (threads > 1) {
    CPU_ZERO(&use);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < threads; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &use);
        ++taken;
      }
    }
  }
  sched_setaffinity(0, sizeof(use), &use);
}

template <class Step>
void RunStep(benchmark::State& state, Step step) {
  UseThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = FreshCopy();
    SetAudioErrorCode(0);
    ClearSessionLog();
    FILE* f = std::fopen(path.c_str(), "r+b");
    state.ResumeTiming();
    const int result = step(f, path);
    state.PauseTiming();
    std::fclose(f);
    if (result != 0) state.SkipWithError("step failed");
    state.ResumeTiming();
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
  UseThreads(0);
}

void BM_FilterFrequencies(benchmark::State& state) {
  gSettings.filterCut50Hz = 1;
  gSettings.filterRemoveHarmonics = 1;
  gSettings.filterRemFreq1 = 3000;
  RunStep(state, [](FILE* f, const std::string& path) { return DoFilters<int16_t>(f, path); });
}
void BM_NormalizeFrequency(benchmark::State& state) {
  RunStep(state, [](FILE* f, const std::string& path) { return NormalizeFrequency<int16_t>(f, path); });
}
void BM_NormalizeVolume(benchmark::State& state) {
  gSettings.supressClipping = static_cast<int32_t>(state.range(1));
  RunStep(state, [](FILE* f, const std::string& path) { return Normalize<int16_t>(f, path); });
}
void BM_StereoModifiers(benchmark::State& state) {
  gSettings.stereoModifiersLF2MN = 1;
  gSettings.stereoModifiersReverseChannels = 1;
  RunStep(state, [](FILE* f, const std::string& path) { return StereoModifiers<int16_t>(f, path); });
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
