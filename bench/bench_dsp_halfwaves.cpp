// Throughput of the half-wave kernels the big-clicks methods share, on the
// band above 600 Hz of the crackly test audio (as method 1 cleans it), in
// seconds of 44.1 kHz 16-bit mono audio per second ("audio_s").
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/DeclickBenchSupport.h"
#include "dsp/WavImage.h"
#include "dsp/declick/BigClicks3.h"
#include "dsp/declick/FilterAudioBand.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {
namespace {

WavePtr HighBand() {
  const WavePtr img = bench::MakeCrackly();
  const AudioBandEdges edges[1] = {{600, kNoUpperEdge}};
  WavePtr band[1];
  FilterAudioBandsOf<int16_t>(img.get(), edges, 1, 512, static_cast<int32_t>(bench::kCracklyRate), band);
  return std::move(band[0]);
}

int32_t CountOf(const WavImage* band) { return static_cast<int32_t>(WavSampleCount(band)); }

// state.range(0), state.range(1): the radii of the references.
void BM_ScanHalfWaves(benchmark::State& state) {
  const WavePtr band = HighBand();
  for (auto _ : state) {
    HalfWaveList list = ScanHalfWaves<int16_t>(WavData(band.get()), CountOf(band.get()),
                                               static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    benchmark::DoNotOptimize(list.data());
  }
  bench::ReportCracklySeconds(state);
}
BENCHMARK(BM_ScanHalfWaves)->Args({5, 11})->Args({3, 15})->Args({3, 19})->Unit(benchmark::kMillisecond);

// state.range(0): 1 for the level rule of method 1 and 2, 3 for method 3's.
void BM_WaveStats(benchmark::State& state) {
  const WavePtr band = HighBand();
  HalfWaveList list = ScanHalfWaves<int16_t>(WavData(band.get()), CountOf(band.get()), 3, 19);
  const int32_t n = static_cast<int32_t>(list.size());
  const int32_t W = LevelWindow(static_cast<int32_t>(bench::kCracklyRate));
  for (auto _ : state) {
    if (state.range(0) == 3) {
      WaveStats3(list.data(), n, W);
    } else {
      WaveStats(list.data(), n, W);
    }
    benchmark::DoNotOptimize(list.data());
  }
  bench::ReportCracklySeconds(state);
}
BENCHMARK(BM_WaveStats)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The whole band kernel of method 1, the periodicity tests included, on a
// fresh copy of the band each time.
void BM_BigClicks1Band(benchmark::State& state) {
  const WavePtr band = HighBand();
  const size_t bytes = WavSampleCount(band.get()) * sizeof(int16_t);
  WavePtr work(MakeWave(WavFormat(band.get()), static_cast<uint32_t>(bytes)));
  for (auto _ : state) {
    std::memcpy(WavData(work.get()), WavData(band.get()), bytes);
    BigClicks1Band<int16_t>(work.get(), 70);
    benchmark::DoNotOptimize(WavData(work.get()));
  }
  bench::ReportCracklySeconds(state);
}
BENCHMARK(BM_BigClicks1Band)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmarod
