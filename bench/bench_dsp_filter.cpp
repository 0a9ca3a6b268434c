// Throughput of the FFT block filters in samples per second: the block
// kernels alone, and the whole-image filters with their two grids over a
// chunk-sized image, as the spectral steps call them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/FftFilter.h"

using namespace velmarod;

namespace {

// Zeroes bin 0 and halves bins n/4 through n - n/4 inclusive. For n = 2048 that is bins 512 to
// 1536. For every k in that range, n - k is also in it, so each bin and its mirror are scaled
// alike.
void HalveHighBins(uint32_t n, double* re, double* im, void*) {
  re[0] = im[0] = 0.0;
  for (uint32_t k = n / 4; k <= n - n / 4; ++k) {
    re[k] *= 0.5;
    im[k] *= 0.5;
  }
}

// Averages bins 1 to 10 of left and right. Each mirror bin n - k gets the same real part and the
// negated imaginary part, so both channels keep conjugate symmetry. The k < n/2 bound keeps very
// short blocks from reaching their middle bin.
void MixLowBins(uint32_t n, double* reL, double* imL, double* reR, double* imR, void*) {
  for (uint32_t k = 1; k < 11 && k < n / 2; ++k) {
    const double re = (reL[k] + reR[k]) / 2, im = (imL[k] + imR[k]) / 2;
    reL[k] = reR[k] = re;
    imL[k] = imR[k] = im;
    reL[n - k] = reR[n - k] = re;
    imL[n - k] = imR[n - k] = -im;
  }
}

// Builds a mono 16-bit 44.1 kHz PCM image of `samples` frames at 2 bytes each. The two sines
// together peak at 0.6, so the conversion never nears full scale.
WavePtr ShortImage(size_t samples) {
  WaveFormatEx f{};
  f.wFormatTag = kWaveFormatPcm;
  f.nChannels = 1;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 88200;
  WavePtr img(MakeWave(f, static_cast<uint32_t>(samples * 2)));
  for (size_t i = 0; i < samples; ++i)
    PutSample<int16_t>(WavData(img.get()), i,
                       DoubleToSample<int16_t>(0.5 * std::sin(i * 0.031) + 0.1 * std::sin(i * 1.3)));
  return img;
}

// The image holds exactly one block of n samples, and the block kernel gets its raw sample
// pointer. The image is built once, so the timing covers only the filtering.
void BM_FftFilterBlock(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const WavePtr img = ShortImage(n);
  for (auto _ : state) {
    FftFilterBlock(SampleType::Short, 1, WavData(img.get()), &HalveHighBins, n, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The two channels are separate images with identical content. The counted items are frames, one
// per left/right pair.
void BM_FftFilterBlockLR(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const WavePtr l = ShortImage(n);
  const WavePtr r = ShortImage(n);
  for (auto _ : state) {
    FftFilterBlockLR(SampleType::Short, 1, WavData(l.get()), WavData(r.get()), &MixLowBins, n, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);  // frames
}

// A chunk of about 1,000,000 bytes of 16-bit stereo: 250,000 frames.
constexpr size_t kChunkFrames = 250000;

// The image is always kChunkFrames long, while n sets only the block length. The returned image is
// freed at the end of each iteration, so its allocation is inside the timing.
void BM_FilterSingleBand(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const WavePtr img = ShortImage(kChunkFrames);
  for (auto _ : state) {
    const WavePtr out(FilterSingleBand(img.get(), &HalveHighBins, n, nullptr));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunkFrames);
}

// The job pairs the stereo callback with null user data. The outputs arrive through the two
// out-pointers and start as null in every iteration.
void BM_FilterLeftRight(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const WavePtr l = ShortImage(kChunkFrames);
  const WavePtr r = ShortImage(kChunkFrames);
  StereoSpectrumJob job{&MixLowBins, nullptr};
  for (auto _ : state) {
    WavImage* nl = nullptr;
    WavImage* nr = nullptr;
    FilterLeftRight(&nl, &nr, l.get(), r.get(), n, 0, &job);
    const WavePtr ownedL(nl), ownedR(nr);  // the outputs are this loop's to free
    benchmark::DoNotOptimize(nl);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunkFrames);  // frames
}

}  // namespace

// The block benchmarks vary only the block length. The whole-image filters run at one or two
// lengths on the chunk-sized image.
BENCHMARK(BM_FftFilterBlock)->Arg(2048)->Arg(4096)->Arg(16384);
BENCHMARK(BM_FftFilterBlockLR)->Arg(4096);
BENCHMARK(BM_FilterSingleBand)->Arg(2048)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLeftRight)->Arg(4096)->Unit(benchmark::kMillisecond);
