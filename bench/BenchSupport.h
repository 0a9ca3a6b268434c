// Shared pieces of the chunk-engine benchmarks: a ten-minute stereo 16-bit
// 44.1 kHz recording made once in a scratch folder, a fresh copy of it for
// each run, the number of workers, and the timed loop around one step.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/WavImage.h"

namespace velmarod::bench {

constexpr uint32_t kRate = 44100;
constexpr int64_t kSeconds = 600;

// A new empty folder below the temporary folder, named from prefix.
inline std::filesystem::path MakeUniqueFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  return pattern;
}

// A scratch folder below the temporary folder holding the recording: music
// tones, hiss and clicks, plus a term of the benchmark's own choosing (hum, a
// DC offset...). The recording is written on first use; the folder goes when
// this object does.
class EngineRecording {
 public:
  // lastTerm(frame) is added to each sample after the tones and the hiss.
  // The folder is made unique (folderName plus a random suffix), so two
  // benchmark runs at once never share a recording.
  EngineRecording(const std::string& folderName, std::function<double(int64_t)> lastTerm)
      : dir_(MakeUniqueFolder(folderName)), lastTerm_(std::move(lastTerm)) {}
  ~EngineRecording() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  EngineRecording(const EngineRecording&) = delete;
  EngineRecording& operator=(const EngineRecording&) = delete;

  const std::string& Path() {
    if (path_.empty()) path_ = Write();
    return path_;
  }

  // A fresh copy of the recording for one run of a step.
  std::string FreshCopy() {
    const auto copy = std::filesystem::path(Path()).replace_filename("work.wav");
    std::filesystem::copy_file(Path(), copy, std::filesystem::copy_options::overwrite_existing);
    return copy.string();
  }

 private:
  std::string Write() const {
    std::filesystem::create_directories(dir_);
    const auto p = (dir_ / "source.wav").string();
    const int64_t frames = kSeconds * kRate;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    std::mt19937 rng(1);
    std::normal_distribution<double> hiss(0.0, 0.01);
    for (int64_t f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) {
        double v = 0.3 * std::sin(2 * M_PI * 220.0 * f / kRate + c) + 0.1 * std::sin(2 * M_PI * 1375.0 * f / kRate) +
                   hiss(rng) + lastTerm_(f);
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
  }

  std::filesystem::path dir_;
  std::function<double(int64_t)> lastTerm_;
  std::string path_;
};

// threads 1: single-thread mode; otherwise the process is held to that many
// processors (0: all of them) so the scheduler's thread limit follows.
inline void UseThreads(int threads) {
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

// Times step(file, path) on a fresh copy of the recording per iteration, with
// state.range(0) as the worker count (see UseThreads).
template <class Step>
void RunStep(benchmark::State& state, EngineRecording& recording, Step step) {
  UseThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = recording.FreshCopy();
    SetAudioErrorCode(kAudioErrorNone);
    ClearSessionLog();
    FILE* f = std::fopen(path.c_str(), "r+b");
    state.ResumeTiming();
    const int result = step(f, path);
    state.PauseTiming();
    std::fclose(f);
    if (result != 0) {
      // The timer stays paused: a skipped benchmark must not resume it.
      state.SkipWithError(("step failed with code " + std::to_string(result)).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
  UseThreads(0);
}

}  // namespace velmarod::bench
