/*
 * Builds the hiss profile of one channel. InitNoiseInfo allocates a record. CollectNoiseInfo
 * checks its input, copies the image and has CollectNoiseSpectra turn each n-sample block into bin
 * magnitudes held in a NoiseBlockSpectra. FoldNoiseSpectra then feeds those blocks, in image order
 * and under the record's lock, through FoldNoiseBlock, which keeps a ten-deep history per bin and
 * lowers the profile to the smallest mean seen. CollectNoiseCallback folds one spectrum at a time
 * by the same rule. A record needs InitNoiseInfo before any fold, and its sampleRate and
 * squareWavePeak set before limits are made.
 */
#include "dsp/HissProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "dsp/Fft.h"
#include "dsp/FftFilter.h"
#include "dsp/LevelPrimitives.h"

namespace velmarod {

namespace {

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// trunc(v) as an int; values that do not fit (or NaN) become the most
// negative int, as the machine's conversion gives them.
int32_t TruncToInt32(double v) {
  // Written as a negated range test so that NaN, which fails both comparisons, also gives
  // INT32_MIN; 2147483647.9 lies inside the range and truncates to 2147483647.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// std::free of null does nothing, so a record whose allocation stopped part way can be passed;
// nulling the pointers makes a second call free nothing.
void FreeNoiseInfo(NoiseInfo* record) {
  if (record == nullptr) return;
  for (double*& h : record->history) {
    std::free(h);
    h = nullptr;
  }
  std::free(record->profile);
  record->profile = nullptr;
  std::free(record->unseen);
  record->unseen = nullptr;
}

bool NoiseInfoHasArrays(const NoiseInfo* record) {
  if (record == nullptr || record->profile == nullptr || record->unseen == nullptr) return false;
  for (const double* h : record->history) {
    if (h == nullptr) return false;
  }
  return true;
}

void InitNoiseInfo(NoiseInfo* record, const HissSettings& settings) {
  if (record == nullptr) return;
  // Every array is attempted before the check, so the single failure branch frees whatever did get
  // allocated.
  bool ok = true;
  for (double*& h : record->history) {
    h = static_cast<double*>(std::calloc(kNoiseInfoBins, sizeof(double)));
    ok = ok && h != nullptr;
  }
  record->profile = static_cast<double*>(std::calloc(kNoiseInfoBins, sizeof(double)));
  record->unseen = static_cast<int32_t*>(std::malloc(kNoiseInfoBins * sizeof(int32_t)));
  ok = ok && record->profile != nullptr && record->unseen != nullptr;
  if (!ok) {
    FreeNoiseInfo(record);
    // Reports ten history arrays plus the profile (11 doubles) and one int of unseen per bin.
    AppendAudioErrString(kAudioErrorOutOfMemory,
                         static_cast<long long>(kNoiseInfoBins) * (11 * sizeof(double) + sizeof(int32_t)),
                         "allocating hiss profile");
  } else {
    for (int32_t i = 0; i < kNoiseInfoBins; ++i) record->unseen[i] = 1;
  }
  // Settings -100, 0 and 100 give a trigger of 0, 0.5 and 1; factor maps the same way, and
  // CorrectNoiseCallback switches its slope at factor 0.5. Both are set even when allocation
  // failed.
  record->trigger = static_cast<double>(settings.noiseTrigger) / 200.0 + 0.5;
  record->factor = 1.0 - (100.0 - static_cast<double>(settings.noiseFactor)) / 200.0;
  record->ignoreSilentPassages = settings.ignoreSilentPassages;
  record->sampleRate = 0;
  record->squareWavePeak = 0.0;
}

namespace {

// The magnitudes of bins 0..n/2 of one spectrum.
void BlockMagnitudes(uint32_t n, const double* re, const double* im, double* out) {
  const uint32_t half = n / 2;
  for (uint32_t i = 0; i <= half; ++i) out[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

// One block's magnitudes (bins 0..n/2) into the record; the caller holds its
// lock.
void FoldNoiseBlock(NoiseInfo* rec, uint32_t n, const NoiseFoldLimits& limits, const double* magnitude) {
  const int32_t half = static_cast<int32_t>(n / 2);
  for (int32_t i = 0; i <= half; ++i) {
    const double m = magnitude[i];
    // Negated so that a NaN magnitude is skipped; with all limits 0 (setting off), only bins of
    // exactly zero magnitude are left out.
    if (!(m > limits.limit[i])) continue;
    // The first magnitude to pass fills the whole history, so the first mean is m itself rather
    // than m over ten.
    if (rec->unseen[i] == 1) {
      for (double* h : rec->history) h[i] = m;
      rec->profile[i] = m;
      rec->unseen[i] = 0;
    }
    for (int k = 0; k < kNoiseHistoryDepth - 1; ++k) rec->history[k][i] = rec->history[k + 1][i];
    rec->history[kNoiseHistoryDepth - 1][i] = m;
    double sum = 0.0;
    for (const double* h : rec->history) sum += h[i];
    const double mean = sum / 10.0;
    // The profile only ever falls: with a history of nine 4s and a new 14, the mean is 5 and a
    // profile of 4 stays.
    if (mean < rec->profile[i]) rec->profile[i] = mean;
    // Mirrors the profile only; for n = 2048, i = 1024 writes its own bin, and n - i never exceeds
    // 2047.
    if (i > 0) rec->profile[n - i] = rec->profile[i];
  }
}

bool FoldsInto(const NoiseInfo* rec, uint32_t n) {
  // The n bounds keep the stack magnitude array, the limits and the mirrored profile index within
  // kNoiseInfoBins.
  return NoiseInfoHasArrays(rec) && n >= 2 && n <= static_cast<uint32_t>(kNoiseInfoBins);
}

// Spectrum callback that keeps the block's magnitudes; user is the
// NoiseBlockSpectra, which has room for every block of the image.
void KeepBlockMagnitudes(uint32_t n, double* re, double* im, void* user) {
  auto* spectra = static_cast<NoiseBlockSpectra*>(user);
  // Only this thread raises the count, so a relaxed read suffices; the release store publishes the
  // magnitudes just written to any reader that acquires it.
  const size_t held = spectra->blocks.load(std::memory_order_relaxed);
  BlockMagnitudes(n, re, im, spectra->magnitudes.get() + held * (n / 2 + 1));
  spectra->blocks.store(held + 1, std::memory_order_release);
}

}  // namespace

void MakeNoiseFoldLimits(const NoiseInfo* rec, uint32_t n, NoiseFoldLimits* limits) {
  limits->n = n;
  // For a larger n only limits->n is set; FoldsInto rejects such an n before these limits are
  // read.
  if (n > static_cast<uint32_t>(kNoiseInfoBins)) return;
  // Bin of 800 Hz rounded: for n = 2048 at 44100 Hz, 37.15 + 0.5 truncates to 37, and 1600 Hz
  // gives 74.
  const int32_t b800 = TruncToInt32(static_cast<double>(n) * 800.0 / static_cast<double>(rec->sampleRate) + 0.5);
  const int32_t b1600 = TruncToInt32(static_cast<double>(n) * 1600.0 / static_cast<double>(rec->sampleRate) + 0.5);
  const bool ignoreSilence = rec->ignoreSilentPassages;
  // With a peak of 992.09 the threshold is about 0.0794.
  const double threshold = ignoreSilence ? rec->squareWavePeak * 8e-5 : 0.0;
  const double highWeight = std::pow(10.0, -18.0 / 20.0);
  const int32_t half = static_cast<int32_t>(n / 2);
  // The weight is 1 up to 800 Hz, falls linearly in dB to -18 dB at 1600 Hz
  // and stays there.
  for (int32_t i = 0; i <= half; ++i) {
    double w;
    if (i <= b800 || !ignoreSilence) {
      w = 1.0;
    } else if (i > b1600) {
      w = highWeight;
    } else {
      // Reached only when b800 < i <= b1600, so the divisor is never zero. With bins 37 and 74,
      // bin 55 gets -18 x 18 / 37, about -8.76 dB.
      const double t = -18.0 * static_cast<double>(i - b800) / static_cast<double>(b1600 - b800);
      w = std::pow(10.0, t / 20.0);
    }
    limits->limit[i] = w * threshold;
  }
}

void CollectNoiseCallback(uint32_t n, double* re, double* im, void* user) {
  auto* rec = static_cast<NoiseInfo*>(user);
  if (!FoldsInto(rec, n)) return;
  double magnitude[kNoiseInfoBins / 2 + 1];
  BlockMagnitudes(n, re, im, magnitude);
  NoiseFoldLimits limits;
  // This path rebuilds the limits for every block; FoldNoiseSpectra builds them once per call.
  MakeNoiseFoldLimits(rec, n, &limits);
  // Magnitudes and limits are computed before the lock, so it is held only for the fold itself.
  std::lock_guard<std::mutex> hold(rec->lock);
  FoldNoiseBlock(rec, n, limits, magnitude);
}

void FoldNoiseSpectra(NoiseInfo* record, const NoiseFoldLimits& limits, const NoiseBlockSpectra& spectra,
                      size_t first, size_t end) {
  const uint32_t n = spectra.n;
  // Limits made for a different block length are refused.
  if (!FoldsInto(record, n) || limits.n != n) return;
  const size_t bins = n / 2 + 1;
  // Clamped to the blocks published so far; the acquire pairs with the release in
  // KeepBlockMagnitudes. A first at or past end folds nothing.
  end = std::min(end, spectra.blocks.load(std::memory_order_acquire));
  std::lock_guard<std::mutex> hold(record->lock);
  for (size_t b = first; b < end; ++b) FoldNoiseBlock(record, n, limits, spectra.magnitudes.get() + b * bins);
}

void FoldNoiseSpectra(NoiseInfo* record, const NoiseBlockSpectra& spectra) {
  if (!FoldsInto(record, spectra.n)) return;
  NoiseFoldLimits limits;
  MakeNoiseFoldLimits(record, spectra.n, &limits);
  FoldNoiseSpectra(record, limits, spectra, 0, spectra.blocks.load(std::memory_order_acquire));
}

template <class T>
void CollectNoiseSpectra(const WavImage* image, int32_t n, NoiseBlockSpectra* spectra, NoiseBlockHook hook) {
  // Reset before any early return, so a failed call leaves no blocks counted.
  spectra->n = static_cast<uint32_t>(n);
  spectra->blocks.store(0, std::memory_order_relaxed);
  const size_t bufferBytes = static_cast<size_t>(n) * SampleTraits<T>::kBytes;
  const int64_t count = static_cast<int64_t>(WavSampleCount(image));
  std::vector<uint8_t> work;
  try {
    work.resize(bufferBytes);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(bufferBytes), "collecting hiss info");
    return;
  }
  // Blocks rounded up: 5000 samples at n = 2048 need 3 blocks, or 3 x 1025 doubles.
  const size_t kept = static_cast<size_t>((count + n - 1) / n) * static_cast<size_t>(n / 2 + 1);
  // The spectra wait for their turn to be folded, often beyond this chunk.
  spectra->magnitudes = TakeLastingWorkArray<double>(kept);
  if (spectra->magnitudes == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(kept * sizeof(double)),
                         "collecting hiss info");
    return;
  }
  uint8_t* buffer = work.data();
  // Padding of a short image must read as 0 in every type (128 for byte).
  FillSilence<T>(buffer, static_cast<size_t>(n));
  const uint8_t* src = WavData(image);
  // The buffer is silenced once; every block but the last overwrites all n samples, so only the
  // last block's tail reads the padding.
  for (int64_t s = 0; s < count; s += n) {
    const int64_t m = count - s < n ? count - s : n;
    std::memcpy(buffer, src + static_cast<size_t>(s) * SampleTraits<T>::kBytes,
                static_cast<size_t>(m) * SampleTraits<T>::kBytes);
    FftFilterBlock<T>(0, buffer, &KeepBlockMagnitudes, static_cast<uint32_t>(n), spectra);
    if (hook.call != nullptr) hook.call(hook.user);
  }
}

WavImage* CollectNoiseSpectra(WavImage* image, int32_t overlap, int32_t channel, const NoiseInfo* records,
                              NoiseBlockSpectra* spectra, NoiseBlockHook hook) {
  // Emptied before the checks, so an error leaves spectra with no blocks for the fold to take.
  spectra->n = 0;
  spectra->blocks.store(0, std::memory_order_relaxed);
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "CollectNoiseInfo()");
    return nullptr;
  }
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "CollectNoiseInfo()");
    return nullptr;
  }
  if (records == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "user", "CollectNoiseInfo()");
    return nullptr;
  }
  // The record's arrays hold at most kNoiseInfoBins bins; a record exists for
  // channels 0 and 1 only.
  if (!IsPowerOfTwo(overlap) || overlap < 2 || overlap > kNoiseInfoBins || channel < 0 || channel > 1) {
    AppendAudioErrString(kAudioErrorWrongParameter, "CollectNoiseInfo()");
    return nullptr;
  }
  WavePtr copy(CopyWave(image, 1));
  if (copy == nullptr) return nullptr;
  DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    CollectNoiseSpectra<T>(image, overlap, spectra, hook);
  });
  return copy.release();  // the caller owns the copy from here
}

WavImage* CollectNoiseInfo(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  NoiseInfo* records = static_cast<NoiseInfo*>(user);
  NoiseBlockSpectra spectra;
  // Channel and pointers are checked inside CollectNoiseSpectra; records + channel is used only
  // once it has returned a copy.
  WavImage* copy = CollectNoiseSpectra(image, overlap, channel, records, &spectra);
  if (copy != nullptr) FoldNoiseSpectra(records + channel, spectra);
  return copy;
}

double GetSquareWaveSpectrumPeak(SampleFormatCode code, int32_t n) {
  // Codes 7..12 map onto 1..6.
  if (code >= 7 && code <= 12) code -= 6;
  const double A = GetFullScaleValue(code);
  // Blocks shorter than 100 samples have no period to draw.
  if (!IsPowerOfTwo(n) || n < 100) return 0.0;
  const int32_t p = n / 100;
  const int32_t h = p / 2;
  std::vector<double> x, re, im;
  try {
    x.resize(n);
    re.resize(n);
    im.resize(n);
  } catch (const std::bad_alloc&) {
    return 0.0;
  }
  x[0] = 0.0;
  // For n = 2048, p = 20 and h = 10: ten samples at +A, then ten at -A; x[0] is 0.
  for (int32_t i = 1; i < n; ++i) x[i] = i % p < h ? A : -A;
  FFT(0, x.data(), nullptr, re.data(), im.data(), static_cast<uint32_t>(n));
  double peak = 0.0;
  for (int32_t i = 0; i <= n / 2; ++i) {
    const double m = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    if (m > peak) peak = m;
  }
  return peak;
}

// Explicit instantiations for every sample type let other files link to the template defined here.
#define VELMAROD_INSTANTIATE(T) template void CollectNoiseSpectra<T>(const WavImage*, int32_t, NoiseBlockSpectra*, NoiseBlockHook);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
