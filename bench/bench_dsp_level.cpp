// Throughput of the level primitives the restoration kernels call on every
// band of every chunk: the sum of two 16-bit images and the scaling of one by
// a fraction, on one chunk-sized mono 16-bit 44.1 kHz image, on one thread.
// Reported as seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/AudioError.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/WavImage.h"

using namespace velmarod;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSamples = 250000;  // one chunk of a stereo 16-bit file

// A band-like signal: a quiet tone with hiss, as a split band carries.
WavePtr BandImage(unsigned seed, double level) {
  WaveFormatEx f{1, 1, kRate, kRate * 2, 2, 16, 0};
  WavePtr img(MakeWave(f, kSamples * 2));
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0.0, level / 4);
  for (uint32_t i = 0; i < kSamples; ++i) {
    const double v = level * std::sin(2 * M_PI * 3000.0 * i / kRate) + hiss(rng);
    PutSample<int16_t>(WavData(img.get()), i, DoubleToSample<int16_t>(v));
  }
  return img;
}

void Rate(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(kSamples) / kRate,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// Each pass starts from a fresh copy of the first image (the copy is timed
// too, the same in every build).
void BM_AddShort(benchmark::State& state) {
  InitAudioErrorTable();
  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr a = BandImage(1, 0.3), b = BandImage(2, 0.05), work = BandImage(1, 0.3);
  const int subtract = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::memcpy(WavData(work.get()), WavData(a.get()), kSamples * 2);
    if (Add(work.get(), b.get(), 0, subtract) == nullptr) state.SkipWithError("Add failed");
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_AddShort)->Arg(0)->Arg(1);

// state.range(0) / state.range(1): the fraction.
void BM_VolumeShort(benchmark::State& state) {
  InitAudioErrorTable();
  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr a = BandImage(3, 0.05), work = BandImage(3, 0.05);
  const int num = static_cast<int>(state.range(0)), den = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::memcpy(WavData(work.get()), WavData(a.get()), kSamples * 2);
    Volume(work.get(), num, den);
    benchmark::ClobberMemory();
  }
  Rate(state);
}
BENCHMARK(BM_VolumeShort)->Args({15, 14})->Args({11, 10})->Args({50, 30})->Args({3, 1});

}  // namespace
