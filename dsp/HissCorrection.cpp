#include "dsp/HissCorrection.h"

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
  std::vector<uint8_t> work;
  try {
    work.resize(static_cast<size_t>(n) * SampleTraits<T>::kBytes);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes),
                         "correcting noise (allocating temp area)");
    return nullptr;
  }
  uint8_t* buffer = work.data();
  WavePtr owned(static_cast<WavImage*>(TakeWorkBlock(blockBytes)));
  if (owned == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "smoothing file");
    return nullptr;
  }
  WavImage* result = owned.get();
  std::memcpy(result, image, kWavHeaderBytes);
  FillWaveSilence(result);

  const int64_t len = static_cast<int64_t>(WavSampleCount(image));
  const size_t bytes = SampleTraits<T>::kBytes;
  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(result);
  const double f = static_cast<double>(n) * 0.5;

  // First grid: blocks at 0, n, 2n, ... copied straight into the result.
  if (len - n >= 1) {
    for (int64_t s = 0; s < len - n; s += n) {
      std::memcpy(buffer, src + static_cast<size_t>(s) * bytes, static_cast<size_t>(n) * bytes);
      correction->blockIndex = static_cast<int32_t>(s / n);
      FftFilterBlock<T>(1, buffer, &CorrectNoiseCallback, static_cast<uint32_t>(n), correction);
      std::memcpy(dst + static_cast<size_t>(s) * bytes, buffer, static_cast<size_t>(n) * bytes);
    }
  }
  // Second grid, half a block later, blended in with a triangular weight.
  for (int64_t e = n / 2; e < len - n; e += n) {
    std::memcpy(buffer, src + static_cast<size_t>(e) * bytes, static_cast<size_t>(n) * bytes);
    correction->blockIndex = static_cast<int32_t>((e - n / 2) / n);
    FftFilterBlock<T>(1, buffer, &CorrectNoiseCallback, static_cast<uint32_t>(n), correction);
    for (int32_t i = 0; i < n; ++i) {
      const double wgt = (f - std::fabs(static_cast<double>(i) - f)) / f;
      const size_t at = static_cast<size_t>(e + i);
      const double r = SampleToDouble(LoadSample<T>(dst, at)) * (1.0 - wgt) +
                       SampleToDouble(LoadSample<T>(buffer, static_cast<size_t>(i))) * wgt;
      PutSample<T>(dst, at, StoreSample<T>(r));
    }
  }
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
  correction.blockCount = static_cast<int32_t>(len / n);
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
