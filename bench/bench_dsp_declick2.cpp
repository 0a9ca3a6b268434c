// Throughput of big clicks methods 2 and 3 and of small pops at high and very
// high precision, in seconds of 44.1 kHz 16-bit mono audio processed per
// second ("audio_s" rate counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "core/Settings.h"
#include "dsp/WavImage.h"
#include "dsp/declick/BigClicks2.h"
#include "dsp/declick/BigClicks3.h"
#include "dsp/declick/SmallPopsHigh.h"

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

template <WavImage* (*Kernel)(WavImage*, int32_t, int32_t, void*)>
void BM_ChannelKernel(benchmark::State& state) {
  WavImage* img = MakeCrackly();
  for (auto _ : state) {
    WavImage* out = Kernel(img, 4096, 0, nullptr);
    benchmark::DoNotOptimize(out);
    FreeWave(out);
  }
  FreeWave(img);
  Report(state);
}
BENCHMARK_TEMPLATE(BM_ChannelKernel, &BigClicks2)->Name("BM_BigClicks2")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ChannelKernel, &BigClicks3)->Name("BM_BigClicks3")->Unit(benchmark::kMillisecond);

void BM_BigClicks3Stereo(benchmark::State& state) {
  WavImage* left = MakeCrackly();
  WavImage* right = MakeCrackly();
  for (auto _ : state) {
    WavImage* l = nullptr;
    WavImage* r = nullptr;
    BigClicks3Stereo(&l, &r, left, right, 4096, 0, nullptr);
    benchmark::DoNotOptimize(l);
    FreeWave(l);
    FreeWave(r);
  }
  FreeWave(left);
  FreeWave(right);
  Report(state);  // seconds of stereo audio
}
BENCHMARK(BM_BigClicks3Stereo)->Unit(benchmark::kMillisecond);

// state.range(0): 2 high precision, 3 very high; defaults otherwise.
void BM_SmallPopsHigh(benchmark::State& state) {
  gSettings.dePopTimeWindow = 2;
  WavImage* img = MakeCrackly();
  const uint32_t word = 24u << 16 | 1u;
  for (auto _ : state) {
    WavImage* out = state.range(0) == 2 ? RemovePops_Q3(img, 0, word) : RemovePops_Q4(img, 0, word);
    benchmark::DoNotOptimize(out);
    FreeWave(out);
  }
  FreeWave(img);
  Report(state);
}
BENCHMARK(BM_SmallPopsHigh)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarod
