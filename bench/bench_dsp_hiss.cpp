// Throughput of the hiss kernels, in seconds of 44.1 kHz 16-bit mono audio
// per second ("audio_s" rate counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "dsp/HissCorrection.h"
#include "dsp/HissProfile.h"
#include "dsp/WavImage.h"

namespace velmarod {
namespace {

// At 44100 Hz, five seconds is 220,500 samples. Report multiplies the iteration count by kSeconds.
constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 5.0;

WavePtr MakeHissy() {
  const size_t count = static_cast<size_t>(kRate * kSeconds);
  // The initialiser gives one channel, 16 bits and a block align of 2 bytes, which matches the
  // count * 2 bytes allocated.
  WaveFormatEx wf{1, 1, kRate, kRate * 2, 2, 16, 0};
  WavePtr img(MakeWave(wf, static_cast<uint32_t>(count * 2)));
  // The fixed seed makes every run time the same tone-plus-noise signal.
  std::mt19937 gen(2);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (size_t i = 0; i < count; ++i) {
    const double v = 0.3 * std::sin(2 * 3.141592653589793 * 440.0 * i / kRate) + noise(gen);
    PutSample<int16_t>(WavData(img.get()), i, DoubleToSample<int16_t>(v));
  }
  return img;
}

// Holds two NoiseInfo records, each initialised from default HissSettings. Each gets the test rate
// and a square-wave peak computed for 2048, the block length both benchmarks pass. The destructor
// releases both through FreeNoiseInfo.
struct Records {
  NoiseInfo r[2];
  Records() {
    for (auto& x : r) {
      InitNoiseInfo(&x, HissSettings{});
      x.sampleRate = static_cast<int32_t>(kRate);
      x.squareWavePeak = GetSquareWaveSpectrumPeak(6, 2048);
    }
  }
  ~Records() {
    for (auto& x : r) FreeNoiseInfo(&x);
  }
};

// kIsRate divides the total audio seconds, five per iteration, by elapsed time. This yields
// seconds of audio per second.
void Report(benchmark::State& state) {
  state.counters["audio_s"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CollectNoiseInfo(benchmark::State& state) {
  const WavePtr img = MakeHissy();
  Records rec;
  for (auto _ : state) {
    // Each collected image is freed when the iteration ends, so its allocation is timed too.
    const WavePtr out(CollectNoiseInfo(img.get(), 2048, 0, rec.r));
    benchmark::DoNotOptimize(out.get());
  }
  Report(state);
}
BENCHMARK(BM_CollectNoiseInfo)->Unit(benchmark::kMillisecond);

void BM_CorrectNoise(benchmark::State& state) {
  const WavePtr img = MakeHissy();
  Records rec;
  // One scan fills the records the correction reads; its image is not wanted.
  WavePtr(CollectNoiseInfo(img.get(), 2048, 0, rec.r)).reset();
  for (auto _ : state) {
    // The records filled by the single scan above are passed unchanged to every correction call.
    const WavePtr out(CorrectNoise(img.get(), 2048, 0, rec.r));
    benchmark::DoNotOptimize(out.get());
  }
  Report(state);
}
BENCHMARK(BM_CorrectNoise)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarod
