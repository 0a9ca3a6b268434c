// Shared pieces of the click and pop benchmarks: five seconds of crackly
// 44.1 kHz 16-bit mono audio, the loops that time a kernel on it, and the
// "audio_s" rate counter (seconds of audio processed per second).
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "dsp/WavImage.h"

namespace velmarod::bench {

constexpr uint32_t kCracklyRate = 44100;
constexpr double kCracklySeconds = 5.0;

// Music-like test audio: two tones, noise, and a click every ~50 ms.
inline WavePtr MakeCrackly() {
  const size_t count = static_cast<size_t>(kCracklyRate * kCracklySeconds);
  WaveFormatEx wf{1, 1, kCracklyRate, kCracklyRate * 2, 2, 16, 0};
  WavePtr img(MakeWave(wf, static_cast<uint32_t>(count * 2)));
  std::mt19937 gen(1);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (size_t i = 0; i < count; ++i) {
    double v = 0.3 * std::sin(2 * 3.141592653589793 * 220.0 * i / kCracklyRate) +
               0.1 * std::sin(2 * 3.141592653589793 * 1760.0 * i / kCracklyRate) + noise(gen);
    if (i % 2205 < 3) v += 0.5;
    PutSample<int16_t>(WavData(img.get()), i, DoubleToSample<int16_t>(v));
  }
  return img;
}

inline void ReportCracklySeconds(benchmark::State& state) {
  state.counters["audio_s"] =
      benchmark::Counter(kCracklySeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Times kernel(image) -> new image on the crackly audio.
template <class Kernel>
void TimeChannelKernel(benchmark::State& state, Kernel kernel) {
  const WavePtr img = MakeCrackly();
  for (auto _ : state) {
    const WavePtr out(kernel(img.get()));
    benchmark::DoNotOptimize(out.get());
  }
  ReportCracklySeconds(state);
}

// Times kernel(&leftOut, &rightOut, left, right) on two crackly channels;
// the counter is in seconds of stereo audio.
template <class Kernel>
void TimeStereoKernel(benchmark::State& state, Kernel kernel) {
  const WavePtr left = MakeCrackly();
  const WavePtr right = MakeCrackly();
  for (auto _ : state) {
    WavImage* l = nullptr;
    WavImage* r = nullptr;
    kernel(&l, &r, left.get(), right.get());
    const WavePtr ownedL(l), ownedR(r);  // the outputs are this loop's to free
    benchmark::DoNotOptimize(l);
  }
  ReportCracklySeconds(state);
}

}  // namespace velmarod::bench
