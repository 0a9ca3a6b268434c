#include "dsp/HissCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "dsp/FftFilter.h"

namespace velmarod {

namespace {

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

void CorrectNoiseCallback(uint32_t n, double* re, double* im, void* user) {
  auto* corr = static_cast<NoiseCorrection*>(user);
  double* g = corr->Gains(corr->blockIndex);
  NoiseInfo& w = corr->working;
  const uint32_t half = n / 2;

  re[0] = 0.0;
  im[0] = 0.0;
  if (g[1] >= 0.0) {
    // The overlapping block of the first grid already decided the gains.
    for (uint32_t i = 1; i <= half; ++i) {
      const double a = std::fabs(g[i]);
      re[i] *= a;
      im[i] *= a;
      re[n - i] = re[i];
      im[n - i] = -im[i];
    }
    return;
  }
  for (uint32_t i = 1; i <= half; ++i) {
    const double m = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    if (w.unseen[i] == 1) {
      for (double* h : w.history) h[i] = m;
      w.unseen[i] = 0;
    } else {
      for (int k = 0; k < kNoiseHistoryDepth - 1; ++k) w.history[k][i] = w.history[k + 1][i];
      w.history[kNoiseHistoryDepth - 1][i] = m;
    }
    double sum = 0.0;
    for (const double* h : w.history) sum += h[i];
    const double d = sum / 10.0;
    const double p = w.profile[i];
    const double A = w.trigger * 40.0 * p;
    if (p > 0.0 && d != 0.0 && A > d) {
      const double Ld = std::log10(d);
      const double LA = std::log10(A);
      if (LA > Ld) {
        const double k = w.factor <= 0.5 ? 2.0 * w.factor + 1.0 : 6.0 * w.factor - 1.0;
        const double F = (LA - Ld) * 20.0 * k;
        const double gain = std::pow(10.0, LA - F / 20.0) / d;
        g[i] = gain;
        re[i] *= gain;
        im[i] *= gain;
      }
    }
    re[n - i] = re[i];
    im[n - i] = -im[i];
  }
}

template <class T>
WavImage* CorrectNoise(const WavImage* image, int32_t n, NoiseCorrection* correction) {
  if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
  const size_t blockBytes = WavBlockBytes(image);
  const size_t bytes = SampleTraits<T>::kBytes;
  // The block being corrected, and a corrected block of the second grid
  // whose end waits for the last block of the first grid.
  std::vector<uint8_t> work;
  try {
    work.resize(2 * static_cast<size_t>(n) * bytes);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes),
                         "correcting noise (allocating temp area)");
    return nullptr;
  }
  uint8_t* buffer = work.data();
  uint8_t* waiting = buffer + static_cast<size_t>(n) * bytes;
  WavePtr owned(static_cast<WavImage*>(TakeWorkBlock(blockBytes)));
  if (owned == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "smoothing file");
    return nullptr;
  }
  WavImage* result = owned.get();
  std::memcpy(result, image, kWavHeaderBytes);
  FillWaveSilence(result);

  const int64_t len = static_cast<int64_t>(WavSampleCount(image));
  const int64_t block = n;
  const int64_t half = block / 2;
  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(result);

  // Both grids reach the last sample: the first from 0 in steps of n, the
  // second from n/2, blended in with a triangular weight; a grid's last
  // block reads silence past the end of the image. Block b of the second
  // grid uses the gains of block b of the first, which starts n/2 before
  // it. The running history meets the blocks in the order they are
  // corrected, so the blocks that end before the last sample go first, as
  // they always have (the first grid's, then the second's), and the last
  // block of each grid after them: every sample before the last block of
  // either grid comes out as it did when the grids stopped short of the end.
  const int64_t firstBlocks = (len + block - 1) / block;
  const int64_t secondBlocks = len > half ? (len - half + block - 1) / block : 0;
  const int64_t lastStart = (firstBlocks - 1) * block;  // the first grid's last block
  const auto correct = [&](int64_t b, int64_t start) {
    LoadBlock<T>(buffer, src + static_cast<size_t>(start) * bytes, std::min(block, len - start),
                 static_cast<uint32_t>(n));
    correction->blockIndex = static_cast<int32_t>(b);
    FftFilterBlock<T>(1, buffer, &CorrectNoiseCallback, static_cast<uint32_t>(n), correction);
  };
  const auto first = [&](int64_t b) {
    const int64_t s = b * block;
    correct(b, s);
    std::memcpy(dst + static_cast<size_t>(s) * bytes, buffer, static_cast<size_t>(std::min(block, len - s)) * bytes);
  };
  // Blends block b of the second grid into the samples before `end`; returns
  // where the block starts.
  const auto second = [&](int64_t b, int64_t end) {
    const int64_t e = half + b * block;
    correct(b, e);
    BlendBlock<T>(dst, e, buffer, static_cast<uint32_t>(n), 0, std::min(block, end - e));
    return e;
  };

  for (int64_t b = 0; b + 1 < firstBlocks; ++b) first(b);
  // A second-grid block that reaches into the first grid's last block
  // blends its samples there once that block is in place.
  int64_t waitingStart = -1;
  for (int64_t b = 0; b + 1 < secondBlocks; ++b) {
    const int64_t e = second(b, lastStart);
    if (e + block > lastStart) {
      std::memcpy(waiting, buffer, static_cast<size_t>(n) * bytes);
      waitingStart = e;
    }
  }
  if (firstBlocks > 0) first(firstBlocks - 1);
  if (waitingStart >= 0) {
    BlendBlock<T>(dst, waitingStart, waiting, static_cast<uint32_t>(n), lastStart - waitingStart,
                  std::min(block, len - waitingStart));
  }
  if (secondBlocks > 0) second(secondBlocks - 1, len);

  // Fade-in over the first 2000 samples.
  const int64_t m = len < 2000 ? len : 2000;
  for (int64_t i = 0; i < m; ++i) {
    const double v = SampleToDouble(LoadSample<T>(dst, static_cast<size_t>(i))) * static_cast<double>(i) /
                     static_cast<double>(m);
    PutSample<T>(dst, static_cast<size_t>(i), StoreSample<T>(v));
  }
  return owned.release();  // the caller owns the corrected image from here
}

WavImage* CorrectNoise(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "CorrectNoise()");
    return nullptr;
  }
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "CorrectNoise()");
    return nullptr;
  }
  if (user == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "user", "CorrectNoise()");
    return nullptr;
  }
  // The profile holds kNoiseInfoBins bins; records exist for channels 0 and 1.
  if (!IsPowerOfTwo(overlap) || overlap < 2 || overlap > kNoiseInfoBins || channel < 0 || channel > 1) {
    AppendAudioErrString(kAudioErrorWrongParameter, "CorrectNoise()");
    return nullptr;
  }
  const NoiseInfo* source = static_cast<const NoiseInfo*>(user) + channel;
  const int32_t n = overlap;
  const int64_t len = static_cast<int64_t>(WavSampleCount(image));

  NoiseCorrection correction;
  correction.gainsPerBlock = n / 2 + 1;
  correction.blockCount = static_cast<int32_t>((len + n - 1) / n);  // the first grid's blocks
  try {
    correction.blockGains.assign(static_cast<size_t>(correction.blockCount) * correction.gainsPerBlock, -1.0);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(WavBlockBytes(image)),
                         "correcting noise (allocating temp area)");
    return nullptr;
  }
  correction.blockIndex = 0;

  // Its choices are the source record's, taken over below.
  InitNoiseInfo(&correction.working, HissSettings{});
  if (!NoiseInfoHasArrays(&correction.working)) return nullptr;
  if (source->profile != nullptr) {
    std::memcpy(correction.working.profile, source->profile, kNoiseInfoBins * sizeof(double));
  }
  correction.working.trigger = source->trigger;
  correction.working.factor = source->factor;
  correction.working.sampleRate = source->sampleRate;
  correction.working.squareWavePeak = source->squareWavePeak;
  correction.working.ignoreSilentPassages = source->ignoreSilentPassages;

  WavImage* result = DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return CorrectNoise<T>(image, n, &correction);
  });
  FreeNoiseInfo(&correction.working);
  return result;
}

#define VELMAROD_INSTANTIATE(T) template WavImage* CorrectNoise<T>(const WavImage*, int32_t, NoiseCorrection*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
