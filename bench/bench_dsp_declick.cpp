// Throughput of the click and pop kernels, in seconds of 44.1 kHz 16-bit mono
// audio processed per second ("audio_s" rate counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/Settings.h"
#include "dsp/WavImage.h"
#include "dsp/declick/BigClicks1.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {
namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 5.0;

// Music-like test audio: two tones, noise, and a click every ~50 ms.
WavImage* MakeCrackly() {
  const size_t count = static_cast<size_t>(kRate * kSeconds);
  WaveFormatEx wf{1, 1, kRate, kRate * 2, 2, 16, 0};
  WavImage* img = MakeWave(wf, static_cast<uint32_t>(count * 2));
  std::mt19937 gen(1);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (size_t i = 0; i < count; ++i) {
    double v = 0.3 * std::sin(2 * 3.141592653589793 * 220.0 * i / kRate) +
               0.1 * std::sin(2 * 3.141592653589793 * 1760.0 * i / kRate) + noise(gen);
    if (i % 2205 < 3) v += 0.5;
    PutSample<int16_t>(WavData(img), i, DoubleToSample<int16_t>(v));
  }
  return img;
}

void Report(benchmark::State& state) {
  state.counters["audio_s"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BigClicks1(benchmark::State& state) {
  WavImage* img = MakeCrackly();
  for (auto _ : state) {
    WavImage* out = BigClicks1(img, 512, 0, nullptr);
    benchmark::DoNotOptimize(out);
    FreeWave(out);
  }
  FreeWave(img);
  Report(state);
}
BENCHMARK(BM_BigClicks1)->Unit(benchmark::kMillisecond);

void BM_BigClicks1Stereo(benchmark::State& state) {
  WavImage* left = MakeCrackly();
  WavImage* right = MakeCrackly();
  for (auto _ : state) {
    WavImage* l = nullptr;
    WavImage* r = nullptr;
    BigClicks1Stereo(&l, &r, left, right, 512, 0, nullptr);
    benchmark::DoNotOptimize(l);
    FreeWave(l);
    FreeWave(r);
  }
  FreeWave(left);
  FreeWave(right);
  Report(state);  // seconds of stereo audio
}
BENCHMARK(BM_BigClicks1Stereo)->Unit(benchmark::kMillisecond);

// state.range(0): "Small Pops Precision" (0 low, 1 normal).
void BM_SmallPops(benchmark::State& state) {
  gSettings.smallPopsPrecision = static_cast<int32_t>(state.range(0));
  gSettings.dePopTimeWindow = 2;
  WavImage* img = MakeCrackly();
  void* user = SmallPopsUserWordAsUser(24u << 16 | 1u);
  for (auto _ : state) {
    WavImage* out = MinimizeSmallPops(img, 2048, 0, user);
    benchmark::DoNotOptimize(out);
    FreeWave(out);
  }
  FreeWave(img);
  Report(state);
}
BENCHMARK(BM_SmallPops)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarod
