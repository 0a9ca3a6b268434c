// Small pops at high (Q3) and very high (Q4) precision. Both precisions are
// one template over the sample type and a configuration that fixes the band
// count, the FFT block, the split's cross-fade, which bands are limited with
// "Small Pops High Frequencies Only" and which are boosted, and the routine
// names of their messages.
#include "dsp/declick/SmallPopsHigh.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <memory>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/declick/SmallPops.h"
#include "dsp/declick/SmallPopsHighBands.h"

namespace velmarod {

namespace {

// The largest "DePop Time Window" the dialog and the command line give; larger
// stored values are taken as this one so the window cannot outgrow its int.
constexpr int32_t kMaxTimeWindow = 4;
constexpr int32_t kShortestWindow = 32;
// Band 1 is raised by 15/14 whether or not it was limited.
constexpr int kBand1Num = 15, kBand1Den = 14;
constexpr int kBoostDen = 30;
// Junction overlap of the small-pops step: very high precision's re-filter
// fades each band in over 8192 samples.
constexpr int32_t kStepOverlap = 2048;
constexpr int32_t kVeryHighStepOverlap = 8192;

struct HighPrecision {
  static constexpr int32_t kBands = kQ3Bands;
  static constexpr int32_t kBlock = kQ3Block;
  static constexpr int32_t kFade = 256;
  static constexpr int32_t kLimitedWithHighOnly = 5;  // bands 5..7 with "High Frequencies Only"
  static constexpr int32_t kFirstBoosted = 7;
  static constexpr const char* kStatus = "Minimizing Small Pops (high precision)";
  static constexpr const char* kEntry = "RemovePops_Q3(Q3)";
  static constexpr const char* kEntryShort = "RemovePops_Q3";
  static constexpr const char* kSplit = "DePopSplitBands(Q3)";
  static constexpr const char* kFilterBand = "FilterBand(Q3)";
  static constexpr const char* kRefilter = "DePopQ3FilterBand()";
  static constexpr const char* kAux = "DePopAux(Q3)";
  static constexpr const char* kBand = "DePopBand(Q3)";
  static constexpr const char* kInner = "_DePopBand(Q3)";
};

struct VeryHighPrecision {
  static constexpr int32_t kBands = kQ4Bands;
  static constexpr int32_t kBlock = kQ4Block;
  static constexpr int32_t kFade = 3276;
  static constexpr int32_t kLimitedWithHighOnly = 7;  // bands 7..9 with "High Frequencies Only"
  static constexpr int32_t kFirstBoosted = 7;
  static constexpr const char* kStatus = "Minimizing Small Pops (very high precision)";
  static constexpr const char* kEntry = "RemovePops_Q4(Q4)";
  static constexpr const char* kEntryShort = "RemovePops_Q4";
  static constexpr const char* kSplit = "DePopSplitBands(Q4)";
  static constexpr const char* kFilterBand = "FilterBand(Q4)";
  static constexpr const char* kRefilter = "DePopQ4FilterBand()";
  static constexpr const char* kAux = "DePopAux(Q4)";
  static constexpr const char* kBand = "DePopBand(Q4)";
  static constexpr const char* kInner = "_DePopBand(Q4)";
};

inline bool ErrorSet() { return GetAudioErrorCode() != kAudioErrorNone; }

template <class T>
inline double At(const uint8_t* data, int64_t i) {
  return SampleToDouble(LoadSample<T>(data, static_cast<size_t>(i)));
}

template <class T>
inline int64_t SampleCountOf(const WavImage* image) {
  return static_cast<int64_t>(WavDataBytes(image) / SampleTraits<T>::kBytes);
}

inline void ZeroBinPair(double* re, double* im, int32_t n, int32_t k) {
  re[k] = im[k] = 0.0;
  re[(n - k) % n] = im[(n - k) % n] = 0.0;
}

// A new image with the source's header and every sample silent; empty after
// recording kAudioErrorOutOfMemory with `when`.
WavePtr SilentCopy(const WavImage* image, const char* when) {
  const size_t bytes = WavBlockBytes(image);
  WavePtr out(static_cast<WavImage*>(TakeWorkBlock(bytes)));
  if (out == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(bytes), when);
    return nullptr;
  }
  std::memcpy(out.get(), image, kWavHeaderBytes);
  FillWaveSilence(out.get());
  return out;
}

// Bins of band b's spectrum outside the band are cleared. The edges are
// unscaled periods; edge bins beyond the Nyquist bin are taken as the Nyquist
// bin, so a band whose edges lie above it is simply empty.
template <class Cfg>
void FilterBand(int32_t b, int32_t shortPeriod, int32_t longPeriod, double* re, double* im, int32_t rate) {
  if (ErrorSet()) return;
  if (static_cast<uint32_t>(b) >= static_cast<uint32_t>(Cfg::kBands)) {
    AppendAudioErrString(kAudioErrorWrongParameter, Cfg::kFilterBand);
    return;
  }
  constexpr int32_t n = Cfg::kBlock;
  constexpr int32_t half = n / 2;
  double* r = re + static_cast<size_t>(b) * n;
  double* i = im + static_cast<size_t>(b) * n;
  r[0] = i[0] = 0.0;
  const uint32_t R = static_cast<uint32_t>(rate);
  if (b >= 1) {
    int32_t e = n / DePopScaledPeriod(longPeriod, R);
    if (e > half) e = half;
    for (int32_t k = 1; k <= e; ++k) ZeroBinPair(r, i, n, k);
  }
  if (b <= Cfg::kBands - 2) {
    const int32_t e = n / DePopScaledPeriod(shortPeriod, R);
    if (e < half) {
      for (int32_t k = e + 1; k <= half; ++k) ZeroBinPair(r, i, n, k);
    }
  }
}

// Stores one block's output into an image, the first `fade` samples
// cross-faded linearly from what the image already holds there.
template <class T>
void StoreBlock(uint8_t* dst, int64_t s, int64_t count, const double* y, int32_t n, int32_t fade) {
  for (int32_t d = 0; d < n && s + d < count; ++d) {
    const size_t at = static_cast<size_t>(s + d);
    double v;
    if (d < fade) {
      const double old = At<T>(dst, static_cast<int64_t>(at));
      v = (old * static_cast<double>(fade - d) + y[d] * static_cast<double>(d)) / static_cast<double>(fade);
    } else {
      v = y[d];
    }
    PutSample<T>(dst, at, DoubleToSample<T>(v));
  }
}

template <class T, class Cfg>
WaveBands SplitBands(const WavImage* image, bool pulleyTurntable) {
  if (ErrorSet()) return {};
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", Cfg::kSplit);
    return {};
  }
  const int64_t count = SampleCountOf<T>(image);
  if (count == 0) {
    AppendAudioErrString(kAudioErrorWrongParameter, Cfg::kSplit);
    return {};
  }
  constexpr int32_t nb = Cfg::kBands;
  constexpr int32_t n = Cfg::kBlock;
  constexpr int32_t half = n / 2;
  WaveBands bands;
  try {
    bands.resize(nb);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(nb * sizeof(WavImage*)),
                         "multiband filter (allocating base array)");
    return {};
  }
  for (int32_t b = 0; b < nb; ++b) {
    bands[b] = SilentCopy(image, "smoothing file");
    if (bands[b] == nullptr) return {};
  }
  // The block, its spectrum, the band spectra and one inverse transform live
  // on the heap: at very high precision they come to several megabytes.
  std::vector<double> x, specRe, specIm, re, im, yRe, yIm;
  try {
    x.resize(n);
    specRe.resize(n);
    specIm.resize(n);
    re.resize(static_cast<size_t>(nb) * n);
    im.resize(static_cast<size_t>(nb) * n);
    yRe.resize(n);
    yIm.resize(n);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(WavBlockBytes(image)), "smoothing file");
    return {};
  }

  const uint32_t R = WavSampleRate(image);
  const int32_t rate = static_cast<int32_t>(R);
  const uint8_t* src = WavData(image);
  for (int64_t s = 0; s < count; s += n - Cfg::kFade) {
    for (int32_t d = 0; d < n; ++d) x[d] = s + d < count ? At<T>(src, s + d) : 0.0;
    FFT(0, x.data(), nullptr, specRe.data(), specIm.data(), n);
    specRe[0] = specIm[0] = 0.0;
    for (int32_t b = 0; b < nb; ++b) {
      std::memcpy(&re[static_cast<size_t>(b) * n], specRe.data(), n * sizeof(double));
      std::memcpy(&im[static_cast<size_t>(b) * n], specIm.data(), n * sizeof(double));
    }
    for (int32_t j = 0; j < nb; ++j) {
      // Band nb-1-j lies between the periods p_(j-1) (upper edge, unused for
      // the top band) and p_j (lower edge, unused for band 0).
      const int32_t upper = j == 0 ? 7 : DePopEdgePeriod(j - 1);
      FilterBand<Cfg>(nb - 1 - j, upper, DePopEdgePeriod(j), re.data(), im.data(), rate);
    }
    if (pulleyTurntable) {
      const int32_t u = static_cast<int32_t>(static_cast<double>(R) * 4.0 / 44100.0 + 0.5);
      for (int32_t m = 0; m <= u && m <= half; ++m) {
        const double f = u == 0 ? 0.4
                                : (static_cast<double>(u - m) * 0.2 + static_cast<double>(m) * 0.6) /
                                      static_cast<double>(u);
        re[m] *= f;
        im[m] *= f;
        if (m >= 1 && m < half) {
          re[n - m] *= f;
          im[n - m] *= f;
        }
      }
    }
    for (int32_t b = 0; b < nb; ++b) {
      FFT(1, &re[static_cast<size_t>(b) * n], &im[static_cast<size_t>(b) * n], yRe.data(), yIm.data(), n);
      StoreBlock<T>(WavData(bands[b].get()), s, count, yRe.data(), n, Cfg::kFade);
    }
  }
  return bands;
}

// Bins a band's re-filter keeps beyond each of its edges.
constexpr int32_t kRefilterEdgeMargin = 2;

template <class T, class Cfg>
WavImage* Refilter(const WavImage* image, int32_t lo, int32_t hi, int32_t n) {
  if (ErrorSet()) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", Cfg::kRefilter);
    return nullptr;
  }
  const int64_t count = SampleCountOf<T>(image);
  if (count == 0 || n < 4 || (n & (n - 1)) != 0) {
    AppendAudioErrString(kAudioErrorWrongParameter, Cfg::kRefilter);
    return nullptr;
  }
  const long long bytes = static_cast<long long>(WavBlockBytes(image));
  WavePtr out = SilentCopy(image, "filtering audio band");
  if (out == nullptr) return nullptr;
  std::vector<double> x, xi, sr, si;
  try {
    x.assign(n, 0.0);
    xi.assign(n, 0.0);
    sr.assign(n, 0.0);
    si.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, bytes, "filtering audio band");
    return nullptr;
  }
  const int32_t half = n / 2;
  const int32_t fade = n / 4;
  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(out.get());
  for (int64_t s = 0; s < count; s += n - fade) {
    for (int32_t d = 0; d < n; ++d) x[d] = s + d < count ? At<T>(src, s + d) : 0.0;
    FFT(0, x.data(), nullptr, sr.data(), si.data(), static_cast<uint32_t>(n));
    sr[0] = si[0] = 0.0;
    // The split hands a tone that lies on a band edge half to each band; this
    // filter works on its own block grid, where that half is smeared across
    // the edge again. Cut exactly at the edge, each band would keep only half
    // of its half and the tone would come out 6 dB down, so each band keeps
    // a few bins beyond its edges.
    if (lo != 0) {
      int32_t e = n / lo - kRefilterEdgeMargin;
      if (e > half) e = half;
      for (int32_t k = 0; k <= e; ++k) ZeroBinPair(sr.data(), si.data(), n, k);
    }
    if (hi != 0 && n / hi + 1 + kRefilterEdgeMargin <= half) {
      for (int32_t k = n / hi + 1 + kRefilterEdgeMargin; k <= half; ++k) ZeroBinPair(sr.data(), si.data(), n, k);
    }
    FFT(1, sr.data(), si.data(), x.data(), xi.data(), static_cast<uint32_t>(n));
    StoreBlock<T>(dst, s, count, x.data(), n, fade);
  }
  return out.release();  // the caller owns the result from here
}

// One limiter pass. The output starts as a copy of the input, so the samples
// after the last whole window (up to 2w of them, or the whole band when it is
// shorter than one window) keep the input's values rather than dropping out.
template <class T, class Cfg>
WavImage* LimiterPass(const WavImage* image, int32_t window, int32_t peakFactor) {
  if (ErrorSet()) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", Cfg::kInner);
    return nullptr;
  }
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, Cfg::kInner);
    return nullptr;
  }
  const int64_t count = SampleCountOf<T>(image);
  if (count == 0) {
    AppendAudioErrString(kAudioErrorWrongParameter, Cfg::kInner);
    return nullptr;
  }
  const size_t bytes = WavBlockBytes(image);
  WavePtr out(static_cast<WavImage*>(TakeWorkBlock(bytes)));
  if (out == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(bytes), "depopping band");
    return nullptr;
  }
  std::memcpy(out.get(), image, bytes);

  const int64_t w = DePopHalfWidth(WavSampleRate(image), window);
  const int64_t span = 2 * w + 1;
  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(out.get());
  for (int64_t s = 0; s + 2 * w <= count - 2; s += 2 * w) {
    double sum = 0.0;
    for (int64_t k = s; k < s + span; ++k) sum += std::fabs(At<T>(src, k));
    const double a = sum / static_cast<double>(span);
    const double t = static_cast<double>(peakFactor) * a / 10.0;
    for (int64_t k = s; k < s + span; ++k) {
      const T raw = LoadSample<T>(src, static_cast<size_t>(k));
      const double x = SampleToDouble(raw);
      if (std::fabs(x) > t) {
        PutSample<T>(dst, static_cast<size_t>(k), DoubleToSample<T>(x > 0.0 ? t : -t));
      } else {
        // A sample shared with the previous window takes this window's
        // decision, so the input is written back even where it was limited.
        PutSample<T>(dst, static_cast<size_t>(k), raw);
      }
    }
  }
  return out.release();  // the caller owns the result from here
}

template <class T, class Cfg>
WavImage* LimitTwice(const WavImage* image, int32_t window, int32_t peakFactor) {
  if (ErrorSet()) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", Cfg::kBand);
    return nullptr;
  }
  WavePtr first(LimiterPass<T, Cfg>(image, window, peakFactor));
  if (first == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pHdr", Cfg::kBand);
    return nullptr;
  }
  WavImage* second = LimiterPass<T, Cfg>(first.get(), window, peakFactor);
  first.reset();
  if (second == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pHdr", Cfg::kBand);
    return nullptr;
  }
  return second;
}

template <class T, class Cfg>
WavImage* LimitAllWindows(const WavImage* image, int32_t peakFactor, int32_t timeWindow) {
  if (ErrorSet()) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", Cfg::kAux);
    return nullptr;
  }
  int32_t t = timeWindow;
  if (t > kMaxTimeWindow) t = kMaxTimeWindow;
  int32_t window = kShortestWindow;
  for (int32_t i = 0; i < t; ++i) window *= 4;

  const WavImage* current = image;
  WavePtr held;  // the last round's result, the next round's input
  while (window >= kShortestWindow) {
    WavePtr r(LimitTwice<T, Cfg>(current, window, peakFactor));
    held.reset();
    if (r == nullptr) {
      AppendAudioErrString(kAudioErrorNullParameter, "pSbd", Cfg::kAux);
      return nullptr;
    }
    held = std::move(r);
    current = held.get();
    window /= 4;
  }
  // The shortest window always runs, so there is a result here.
  return held.release();  // the caller owns the result from here
}

template <class T, class Cfg>
WavImage* RemovePopsBands(const WavImage* image, const SmallPopsSettings& settings) {
  if (ErrorSet()) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", Cfg::kEntry);
    return nullptr;
  }
  const uint32_t q = static_cast<uint32_t>(settings.peakFactor);
  const bool boost = settings.boostHighFrequencies;
  SetProgressStatus(Translate(Cfg::kStatus));

  WaveBands bands = SplitBands<T, Cfg>(image, settings.pulleyTurntable);
  if (bands.empty()) return nullptr;
  WavePtr out(CopyWave(bands[0].get(), 1));
  if (out == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pDst", Cfg::kEntryShort);
    return nullptr;
  }

  constexpr int32_t nb = Cfg::kBands;
  const uint32_t R = WavSampleRate(image);
  const int32_t peakFactor = static_cast<int32_t>(q);
  for (int32_t i = 1; i < nb; ++i) {
    // The re-filter keeps exactly the bins the split gave band i.
    const int32_t lo = DePopScaledPeriod(DePopEdgePeriod(nb - 1 - i), R);
    const int32_t hi = i == nb - 1 ? 0 : DePopScaledPeriod(DePopEdgePeriod(nb - 2 - i), R);
    if (!settings.highFrequenciesOnly || i >= Cfg::kLimitedWithHighOnly) {
      // Each result takes the band's place, freeing the image it replaces.
      WavePtr limited(LimitAllWindows<T, Cfg>(bands[i].get(), peakFactor, settings.timeWindow));
      if (limited == nullptr) {
        AppendAudioErrString(kAudioErrorNullParameter, "ppHdr[ixBand]", Cfg::kEntryShort);
        return nullptr;
      }
      bands[i] = std::move(limited);
      WavePtr filtered(Refilter<T, Cfg>(bands[i].get(), lo, hi, Cfg::kBlock));
      if (filtered == nullptr) {
        AppendAudioErrString(kAudioErrorNullParameter, "ppHdr[ixBand]", Cfg::kEntryShort);
        return nullptr;
      }
      bands[i] = std::move(filtered);
    }
    if (i == 1) {
      Volume(bands[i].get(), kBand1Num, kBand1Den);
      if (ErrorSet()) return nullptr;
    }
    if (i >= Cfg::kFirstBoosted && boost) {
      const int32_t g = DePopBoostNumerator(q);
      if (g != 0) {
        Volume(bands[i].get(), g, kBoostDen);
        if (ErrorSet()) return nullptr;
      }
    }
    if (Add(out.get(), bands[i].get(), 0, 0) == nullptr || ErrorSet()) return nullptr;
  }
  return out.release();  // the caller owns the result from here
}

template <class Fn>
WavImage* DispatchEntry(const WavImage* image, const char* routine, Fn&& fn) {
  if (ErrorSet()) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", routine);
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), std::forward<Fn>(fn));
}

}  // namespace

int32_t SmallPopsStepOverlap(int32_t precision) {
  return precision == 3 ? kVeryHighStepOverlap : kStepOverlap;
}

int32_t DePopEdgePeriod(int32_t j) { return 6 * PowerOfTwo(j) - j; }

int32_t DePopScaledPeriod(int32_t period, uint32_t rate) {
  const double v = static_cast<double>(period) * static_cast<double>(rate) / 44100.0 + 0.5;
  if (!(v < 2147483647.0)) return 2147483647;
  const int32_t p = v > 0.0 ? static_cast<int32_t>(v) : 0;
  return p < 1 ? 1 : p;
}

int64_t DePopHalfWidth(uint32_t rate, int32_t window) {
  const int64_t w = static_cast<int64_t>(static_cast<double>(rate) * static_cast<double>(window) / 44100.0 + 0.5);
  return w < 1 ? 1 : w;
}

int32_t DePopBoostNumerator(uint32_t peakFactor) {
  if (peakFactor > 34) return 0;
  if (peakFactor < 22) return 50;
  return InterpolateInt(static_cast<int32_t>(peakFactor), 22, 34, 50, 30);
}

// ---- high precision ----

template <class T>
WaveBands DePopSplitBands_Q3(const WavImage* image, bool pulleyTurntable) {
  return SplitBands<T, HighPrecision>(image, pulleyTurntable);
}
void FilterBand_Q3(int32_t band, int32_t shortPeriod, int32_t longPeriod, double* re, double* im, int32_t rate) {
  FilterBand<HighPrecision>(band, shortPeriod, longPeriod, re, im, rate);
}
template <class T>
WavImage* DePopQ3FilterBand(const WavImage* image, int32_t lo, int32_t hi, int32_t n) {
  return Refilter<T, HighPrecision>(image, lo, hi, n);
}
template <class T>
WavImage* DePopAux_Q3(const WavImage* image, int32_t peakFactor, int32_t timeWindow) {
  return LimitAllWindows<T, HighPrecision>(image, peakFactor, timeWindow);
}
template <class T>
WavImage* DePopBand_Q3(const WavImage* image, int32_t window, int32_t peakFactor) {
  return LimitTwice<T, HighPrecision>(image, window, peakFactor);
}
template <class T>
WavImage* DePopBandInner_Q3(const WavImage* image, int32_t window, int32_t peakFactor) {
  return LimiterPass<T, HighPrecision>(image, window, peakFactor);
}
template <class T>
WavImage* RemovePops_Q3(const WavImage* image, const SmallPopsSettings& settings) {
  return RemovePopsBands<T, HighPrecision>(image, settings);
}

WavImage* RemovePops_Q3(const WavImage* image, int32_t /*channel*/, const SmallPopsSettings& settings) {
  return DispatchEntry(image, HighPrecision::kEntry, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return RemovePops_Q3<T>(image, settings);
  });
}

// ---- very high precision ----

template <class T>
WaveBands DePopSplitBands_Q4(const WavImage* image, bool pulleyTurntable) {
  return SplitBands<T, VeryHighPrecision>(image, pulleyTurntable);
}
void FilterBand_Q4(int32_t band, int32_t highEdgePeriod, int32_t lowEdgePeriod, double* re, double* im,
                   int32_t rate) {
  FilterBand<VeryHighPrecision>(band, highEdgePeriod, lowEdgePeriod, re, im, rate);
}
template <class T>
WavImage* DePopQ4FilterBand(const WavImage* image, int32_t lo, int32_t hi, int32_t n) {
  return Refilter<T, VeryHighPrecision>(image, lo, hi, n);
}
template <class T>
WavImage* DePopAux_Q4(const WavImage* image, int32_t peakFactor, int32_t timeWindow) {
  return LimitAllWindows<T, VeryHighPrecision>(image, peakFactor, timeWindow);
}
template <class T>
WavImage* DePopBand_Q4(const WavImage* image, int32_t window, int32_t peakFactor) {
  return LimitTwice<T, VeryHighPrecision>(image, window, peakFactor);
}
template <class T>
WavImage* DePopBandInner_Q4(const WavImage* image, int32_t window, int32_t peakFactor) {
  return LimiterPass<T, VeryHighPrecision>(image, window, peakFactor);
}
template <class T>
WavImage* RemovePops_Q4(const WavImage* image, const SmallPopsSettings& settings) {
  return RemovePopsBands<T, VeryHighPrecision>(image, settings);
}

WavImage* RemovePops_Q4(const WavImage* image, int32_t /*channel*/, const SmallPopsSettings& settings) {
  return DispatchEntry(image, VeryHighPrecision::kEntry, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return RemovePops_Q4<T>(image, settings);
  });
}

#define VELMAROD_INSTANTIATE(T)                                                     \
  template WaveBands DePopSplitBands_Q3<T>(const WavImage*, bool);                  \
  template WavImage* DePopQ3FilterBand<T>(const WavImage*, int32_t, int32_t, int32_t); \
  template WavImage* DePopAux_Q3<T>(const WavImage*, int32_t, int32_t);             \
  template WavImage* DePopBand_Q3<T>(const WavImage*, int32_t, int32_t);            \
  template WavImage* DePopBandInner_Q3<T>(const WavImage*, int32_t, int32_t);       \
  template WavImage* RemovePops_Q3<T>(const WavImage*, const SmallPopsSettings&);   \
  template WaveBands DePopSplitBands_Q4<T>(const WavImage*, bool);                  \
  template WavImage* DePopQ4FilterBand<T>(const WavImage*, int32_t, int32_t, int32_t); \
  template WavImage* DePopAux_Q4<T>(const WavImage*, int32_t, int32_t);             \
  template WavImage* DePopBand_Q4<T>(const WavImage*, int32_t, int32_t);            \
  template WavImage* DePopBandInner_Q4<T>(const WavImage*, int32_t, int32_t);       \
  template WavImage* RemovePops_Q4<T>(const WavImage*, const SmallPopsSettings&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
