// What the read-back of a deleting run costs beyond decoding: the measure of
// the samples as they pass (the level tally alone, and with the profile of
// where the sound lies), as the WAV reader hands over 16-bit stereo and as the
// MPEG decoder hands over its fixed-point samples, and the comparison of a
// destination's profile with its source's, for a 10- and a 60-minute stereo
// 44.1 kHz recording (a generated piece of 37 seconds of notes and hiss,
// looped), the destination 6 dB down and 50 ms late as a coding makes it.
//
// Counters: audio_s_per_s for the measures (seconds of stereo audio measured
// per second, on one thread); for the comparison its time per call and
// heap_peak_MiB, the most memory it held on the heap beyond the two profiles
// (every operator new of the process is counted while it runs).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/SampleLevels.h"
#include "dsp/SoundProfile.h"

namespace {

std::atomic<int64_t> gHeapNow{0};
std::atomic<int64_t> gHeapPeak{0};

__attribute__((noinline)) void* Counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const int64_t now = gHeapNow.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = gHeapPeak.load();
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

// Out of line: the compiler would otherwise see free() meet a pointer from operator new.
__attribute__((noinline)) void Uncounted(void* p) {
  if (p == nullptr) return;
  gHeapNow.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Counted(std::malloc(std::max<size_t>(n, 1))); }
void* operator new[](size_t n) { return Counted(std::malloc(std::max<size_t>(n, 1))); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

using namespace velmarod;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kPieceSeconds = 37.0;
constexpr size_t kChunkFrames = 16384;  // 64 KiB of 16-bit stereo, as the WAV read-back reads

// A piece of chords (two or three voices, a new one every 0.15 to 0.45 s,
// eight harmonics each, panned) over hiss, stereo 16-bit, interleaved.
const std::vector<int16_t>& Piece() {
  static const std::vector<int16_t> piece = [] {
    const size_t frames = static_cast<size_t>(kPieceSeconds * kRate);
    std::vector<double> mix(2 * frames, 0.0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double notes[] = {55, 73.4, 82.4, 98, 110, 146.8, 164.8, 196, 220, 293.7, 329.6, 392, 440, 587.3, 659.3};
    for (double start = 0.0; start < kPieceSeconds;) {
      const double length = 0.15 + 0.3 * u(rng);
      const int voices = 2 + static_cast<int>(u(rng) * 2);
      for (int v = 0; v < voices; ++v) {
        const double f = notes[static_cast<int>(u(rng) * 15)];
        const double a = 0.04 + 0.08 * u(rng);
        const double pan = 0.2 + 0.6 * u(rng);
        const size_t from = static_cast<size_t>(start * kRate);
        const size_t to = std::min(frames, static_cast<size_t>((start + 2 * length) * kRate));
        for (int h = 1; h <= 8; ++h) {
          const double w = 2.0 * std::numbers::pi * h * f / kRate;
          const double amplitude = a / std::pow(h, 1.2);
          for (size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i - from) / kRate;
            const double x = amplitude * std::exp(-4.0 * t) * std::min(1.0, 200.0 * t) * std::sin(w * (i - from));
            mix[2 * i] += pan * x;
            mix[2 * i + 1] += (1.0 - pan) * x;
          }
        }
      }
      start += length;
    }
    std::normal_distribution<double> hiss(0.0, 0.003);
    std::vector<int16_t> samples(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) {
      samples[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i] + hiss(rng), -1.0, 1.0) * 32767.0));
    }
    return samples;
  }();
  return piece;
}

// Interleaved samples from frame `from` of the looped piece, scaled by gain.
void Looped(size_t from, size_t frames, double gain, std::vector<int16_t>& out) {
  const std::vector<int16_t>& piece = Piece();
  const size_t pieceFrames = piece.size() / 2;
  out.resize(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    const size_t at = (from + f) % pieceFrames;
    for (size_t c = 0; c < 2; ++c) {
      out[2 * f + c] = static_cast<int16_t>(std::lround(piece[2 * at + c] * gain));
    }
  }
}

// The levels of `minutes` of the looped piece, `delay` frames of silence
// first, as the WAV read-back measures them.
std::unique_ptr<SampleLevels> Measured(int minutes, size_t delay, double gain) {
  auto levels = std::make_unique<SampleLevels>();
  levels->profile.Start(kRate);
  const size_t frames = static_cast<size_t>(minutes) * 60 * kRate;
  std::vector<int16_t> chunk;
  for (size_t at = 0; at < frames; at += kChunkFrames) {
    const size_t n = std::min(kChunkFrames, frames - at);
    const size_t silent = at < delay ? std::min(n, delay - at) : 0;
    Looped(at + silent - delay, n - silent, gain, chunk);
    chunk.insert(chunk.begin(), 2 * silent, int16_t{0});
    MeasureSamples(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * 2, 1, 16, 2, *levels);
  }
  return levels;
}

struct Pair {
  std::unique_ptr<SampleLevels> source, destination;
};

const Pair& ProfilesOf(int minutes) {
  static std::map<int, Pair> made;
  Pair& pair = made[minutes];
  if (!pair.source) {
    pair.source = Measured(minutes, 0, 1.0);
    pair.destination = Measured(minutes, kRate / 20, 0.5);
  }
  return pair;
}

void BM_CompareSound(benchmark::State& state) {
  const Pair& pair = ProfilesOf(static_cast<int>(state.range(0)));
  int64_t peak = 0;
  bool held = true;
  double lag = 0.0;
  for (auto _ : state) {
    gHeapPeak.store(gHeapNow.load());
    const int64_t before = gHeapNow.load();
    const SoundComparison c = CompareSound(pair.source->profile, pair.destination->profile);
    peak = std::max(peak, gHeapPeak.load() - before);
    held = held && c.Holds() && c.judged;
    lag = c.lagSeconds;
    benchmark::DoNotOptimize(c);
  }
  if (!held) state.SkipWithError("the quieter, later recording did not hold its sound");
  state.counters["heap_peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["lag_ms"] = lag * 1000.0;
}
BENCHMARK(BM_CompareSound)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// One minute of the piece measured in chunks as the WAV read-back does,
// without the profile (the level tally alone) and with it.
void BM_MeasureSamples16(benchmark::State& state) {
  const bool profiled = state.range(0) != 0;
  std::vector<int16_t> minute;
  Looped(0, 60 * kRate, 1.0, minute);
  for (auto _ : state) {
    SampleLevels levels;
    if (profiled) levels.profile.Start(kRate);
    for (size_t at = 0; at < minute.size(); at += 2 * kChunkFrames) {
      const size_t n = std::min(2 * kChunkFrames, minute.size() - at);
      MeasureSamples(reinterpret_cast<const uint8_t*>(minute.data() + at), n * 2, 1, 16, 2, levels);
    }
    benchmark::DoNotOptimize(levels);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeasureSamples16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same minute as the MPEG decoder hands it over: each channel of a frame
// of 1152 samples in turn, fixed point with 28 fraction bits.
void BM_MeasureFixedPoint(benchmark::State& state) {
  const bool profiled = state.range(0) != 0;
  std::vector<int16_t> minute;
  Looped(0, 60 * kRate, 1.0, minute);
  const size_t frames = minute.size() / 2;
  std::vector<int32_t> left(frames), right(frames);
  for (size_t i = 0; i < frames; ++i) {
    left[i] = minute[2 * i] * (1 << 13);
    right[i] = minute[2 * i + 1] * (1 << 13);
  }
  for (auto _ : state) {
    SampleLevels levels;
    if (profiled) levels.profile.Start(kRate);
    for (size_t at = 0; at < frames; at += 1152) {
      const size_t n = std::min<size_t>(1152, frames - at);
      MeasureFixedPointSamples(left.data() + at, n, 28, 0, levels);
      MeasureFixedPointSamples(right.data() + at, n, 28, 1, levels);
    }
    benchmark::DoNotOptimize(levels);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeasureFixedPoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
