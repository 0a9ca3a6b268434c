// Throughput of the Filter Frequencies, Normalize Frequency, Stereo Modifiers
// and Normalize Volume kernels on one chunk-sized mono 16-bit 44.1 kHz image
// (a stereo pair for Stereo Modifiers), on one thread. Reported as seconds of
// audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/AudioError.h"
#include "dsp/Fft.h"
#include "dsp/FftFilter.h"
#include "dsp/FilterFrequencies.h"
#include "dsp/NormalizeFrequency.h"
#include "dsp/NormalizeVolume.h"
#include "dsp/StereoModifiers.h"

using namespace velmarod;

namespace {

// 250,000 samples at 44.1 kHz is about 5.67 seconds, the audio time Rate credits per iteration.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kSamples = 250000;  // one chunk of a stereo 16-bit file

// The shape of every channel kernel.
using Kernel = WavImage* (*)(WavImage*, int32_t, int32_t, void*);

// A 220 Hz tone plus 50 Hz hum plus Gaussian hiss from a fixed seed. The stereo benchmark passes
// different seeds so its two channels differ.
WavePtr MusicImage(unsigned seed) {
  WaveFormatEx f{1, 1, kRate, kRate * 2, 2, 16, 0};
  WavePtr img(MakeWave(f, kSamples * 2));
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0.0, 0.01);
  for (uint32_t i = 0; i < kSamples; ++i) {
    const double v = 0.3 * std::sin(2 * M_PI * 220.0 * i / kRate) + 0.1 * std::sin(2 * M_PI * 50.0 * i / kRate) +
                     hiss(rng);
    PutSample<int16_t>(WavData(img.get()), i, DoubleToSample<int16_t>(v));
  }
  return img;
}

// kIsIterationInvariantRate multiplies the per-iteration audio seconds by the iteration count,
// then divides by elapsed time.
void Rate(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(kSamples) / kRate,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// Resets the error table, FFT throttle and error code before building the image, so every kernel
// starts from the same state. Each output image is freed at the end of its iteration. A null
// result marks the run as failed through SkipWithError.
void RunChannel(benchmark::State& state, Kernel callback, int32_t overlap, void* user) {
  InitAudioErrorTable();
  SetFftThrottle(0);
  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr img = MusicImage(1);
  for (auto _ : state) {
    const WavePtr out(callback(img.get(), overlap, 0, user));
    if (out == nullptr) state.SkipWithError("kernel failed");
  }
  Rate(state);
}

// Both settings records are identical and passed together as user data. They turn on the 50 Hz cut
// and harmonic removal, switch off both pass filters, and set one removal at 3000 Hz with dB -150
// and q 10. The overlap argument is 16384.
void BM_FilterFrequencies(benchmark::State& state) {
  FilterSettings r[2] = {};
  for (FilterSettings& s : r) {
    s.cut50Hz = 1;
    s.removeHarmonics = 1;
    s.hiPassFreq = kFilterOff;
    s.loPassFreq2 = kFilterOff;
    s.remFreq[0] = 3000;
    s.dB[0] = -150;
    s.q[0] = 10;
    s.sampleRate = kRate;
  }
  RunChannel(state, &FilterFrequencies, 16384, r);
}

// Owns the per-channel buffers of kNormFreqBins entries; gains start at 3.0 in every bin. stats
// and gains hold raw pointers into these vectors, so a copy of this struct would still point at
// the original's buffers.
struct FreqRecords {
  std::vector<double> sum[2], gain[2];
  std::vector<int32_t> count[2];
  NormFreqStats stats;
  NormFreqGains gains;
  FreqRecords() {
    for (int c = 0; c < 2; ++c) {
      sum[c].assign(kNormFreqBins, 0.0);
      gain[c].assign(kNormFreqBins, 3.0);
      count[c].assign(kNormFreqBins, 0);
    }
    stats = NormFreqStats{0, {sum[0].data(), sum[1].data()}, {count[0].data(), count[1].data()}};
    gains = NormFreqGains{0, {gain[0].data(), gain[1].data()}, NormFreqSettings{}};
  }
};

// kNormFreqBins is passed as the overlap argument.
void BM_NormFreqCollect(benchmark::State& state) {
  FreqRecords r;
  RunChannel(state, &NormFreqCollect, kNormFreqBins, &r.stats);
}

// range(0) sets supressClipping, so the two runs differ only in that flag.
void BM_NormFreqApply(benchmark::State& state) {
  FreqRecords r;
  r.gains.settings.supressClipping = state.range(0) != 0;
  RunChannel(state, &NormFreqApply, kNormFreqBins, &r.gains);
}

// This benchmark bypasses RunChannel, so it repeats the same setup itself. Both outputs are taken
// into ownership before the null check, so one output is still freed when the other is null.
void BM_StereoModifiers(benchmark::State& state) {
  InitAudioErrorTable();
  SetFftThrottle(0);
  StereoModifierSettings choice;
  choice.lowFrequenciesMono = true;
  choice.reverseChannels = true;
  StereoSpectrumJob job{&StereoModifiersCallback, &choice};
  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr left = MusicImage(1);
  const WavePtr right = MusicImage(2);
  for (auto _ : state) {
    WavImage* outL = nullptr;
    WavImage* outR = nullptr;
    FilterLeftRight(&outL, &outR, left.get(), right.get(), 4096, 0, &job);
    const WavePtr ownedL(outL), ownedR(outR);  // the outputs are this loop's to free
    if (outL == nullptr || outR == nullptr) state.SkipWithError("kernel failed");
  }
  Rate(state);
}

// The sums are zeroed once before the loop and are not reset between iterations.
void BM_ScanEarFrequencies(benchmark::State& state) {
  VolumeScanSums sums{{0, 0}, {0, 0}};
  RunChannel(state, &ScanEarFrequencies, 2048, &sums);
}

// Gain 3.0 is applied to both channels. The limited and clipped runs differ only in which kernel
// is called.
void BM_ApplyVolumeLimited(benchmark::State& state) {
  VolumeGains g{{3.0, 3.0}};
  RunChannel(state, &ApplyVolumeLimited, 2048, &g);
}

void BM_ApplyVolumeClipped(benchmark::State& state) {
  VolumeGains g{{3.0, 3.0}};
  RunChannel(state, &ApplyVolumeClipped, 2048, &g);
}

}  // namespace

// Every registration reports in milliseconds except the plain FFT ones, and only Normalize
// Frequency apply takes an argument.
BENCHMARK(BM_FilterFrequencies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormFreqCollect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormFreqApply)->Arg(0)->Arg(1)->ArgName("supress")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StereoModifiers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEarFrequencies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyVolumeLimited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyVolumeClipped)->Unit(benchmark::kMillisecond);
