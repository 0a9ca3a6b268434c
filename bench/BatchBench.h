#pragma once
// The set-up of the whole-run benchmarks: their recording (music-like tones
// with hiss, hum, a DC offset and clicks, stereo 16-bit 44.1 kHz, as a
// canonical WAV) in the scratch home's work folder, a window without a
// screen, and the stored settings with the chosen operations ticked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <vector>

#include "batch/RunBatch.h"
#include "bench/ScratchHome.h"
#include "core/HeadlessUi.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "core/UserInterface.h"

namespace velmarod::bench {

inline void WriteRecording(const std::filesystem::path& p, int64_t seconds) {
  constexpr uint32_t kRate = 44100;
  const int64_t frames = seconds * kRate;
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

// The recording written (once) as record.wav in the home's work folder,
// made current; the operations ticked, the others not; no disk warning, no
// log files, no window to restore.
class BatchBench {
 public:
  BatchBench(const ScratchHome& home, int64_t seconds, std::initializer_list<int32_t GlobalSettings::*> ticked)
      : ui_(sink_, 1000) {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    work = home.dir / "work";
    std::filesystem::current_path(work);
    if (!std::filesystem::exists(work / "record.wav")) WriteRecording(work / "record.wav", seconds);
    InstallUserInterface(&ui_);
    LoadGlobalSettings();
    for (int32_t GlobalSettings::*op : {&GlobalSettings::minimizeBigClicks, &GlobalSettings::minimizePops,
                                        &GlobalSettings::filterFrequencies, &GlobalSettings::minimizeNoise,
                                        &GlobalSettings::normalizeFrequency, &GlobalSettings::normalizeVolume,
                                        &GlobalSettings::stereoModifiers}) {
      gSettings.*op = std::find(ticked.begin(), ticked.end(), op) != ticked.end() ? 1 : 0;
    }
    gSettings.warnLowDiskSpace = 0;
    gSettings.restoreAfterProcessing = 0;
    gSettings.createLogFiles = 0;
    SetUnattendedMode(0);
  }
  ~BatchBench() { InstallUserInterface(nullptr); }
  BatchBench(const BatchBench&) = delete;
  BatchBench& operator=(const BatchBench&) = delete;

  // One run over the recording; false when it did not succeed.
  bool Run() {
    SetMainFileList("record.wav");
    RunBatch(ui_.GetMainWindow());
    const BatchRunOutcome outcome = GetLastBatchOutcome();
    return !outcome.problem && outcome.succeeded == 1;
  }

  std::filesystem::path work;

 private:
  std::ostringstream sink_;
  HeadlessUi ui_;
};

}  // namespace velmarod::bench
