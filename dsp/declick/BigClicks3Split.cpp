/*
 * Splits a sample image into eight frequency bands with overlapping 1024-point FFT blocks. Each
 * block is read, its DC bin zeroed, and its spectrum copied once per band. FilterBand_BGC then
 * clears each band's outside bins, band 0 optionally loses low bins, and each band is transformed
 * back and cross-faded into its own image. Edge bins come from the two divisor functions through
 * BgcEdgeBin, which scales a period at 44100 Hz to the image's rate.
 */
#include "dsp/declick/BigClicks3Split.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"

namespace velmarod {

namespace {

constexpr int32_t kHalf = kBgcBlock / 2;
constexpr int32_t kHop = kBgcBlock - kBgcFade;  // 896
constexpr int32_t kRumbleHz = 38;

// trunc(v x rate / 44100 + 0.5) for a positive v.
int32_t ScaleToRate(int32_t v, int32_t rate) {
  const double x = static_cast<double>(v) * static_cast<double>(rate) / 44100.0 + 0.5;
  // A NaN or oversized value saturates to the int maximum, which BgcEdgeBin turns into bin 0.
  if (!(x < 2147483647.0)) return 2147483647;
  return x > 0.0 ? static_cast<int32_t>(x) : 0;
}

inline void ZeroBin(double* re, double* im, int32_t k) {
  re[k] = 0.0;
  im[k] = 0.0;
}

}  // namespace

int32_t BgcUpperDivisor(int32_t band) {
  const int32_t j = 7 - band;
  return 6 * PowerOfTwo(j - 1) - j + 1;
}

// Band m's lower divisor equals band m - 1's upper divisor (both 6 x 2^j - j for j = 7 - m), so
// neighbouring bands share an edge bin; band 1's lower and band 0's upper are both 378.
int32_t BgcLowerDivisor(int32_t band) {
  const int32_t j = 7 - band;
  return 6 * PowerOfTwo(j) - j;
}

int32_t BgcEdgeBin(int32_t divisor, int32_t rate) {
  int32_t period = ScaleToRate(divisor, rate);
  if (period < 1) period = 1;
  // Longer periods give lower bins: at 44100 Hz the divisor 378 gives bin 1024 / 378 = 2; at 48000
  // Hz the divisor 6 rounds to period 7 and bin 146.
  const int32_t bin = kBgcBlock / period;
  return bin > kHalf ? kHalf : bin;
}

void FilterBand_BGC(int32_t band, int32_t a, int32_t b, double* re, double* im, int32_t rate) {
  if (GetAudioErrorCode() != kAudioErrorNone) return;
  if (static_cast<uint32_t>(band) > 7u) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FilterBand(BGC)");
    return;
  }
  double* r = re + static_cast<size_t>(band) * kBgcBlock;
  double* i = im + static_cast<size_t>(band) * kBgcBlock;
  ZeroBin(r, i, 0);
  if (band > 0) {
    const int32_t lo = BgcEdgeBin(b, rate);
    // At 44100 Hz band 1 clears bins 1..2 here and 6..512 below, keeping 3..5, just the bins above
    // band 0's 1..2.
    for (int32_t k = 1; k <= lo; ++k) {
      ZeroBin(r, i, k);
      ZeroBin(r, i, kBgcBlock - k);
    }
  }
  if (band < 7) {
    const int32_t hi = BgcEdgeBin(a, rate);
    for (int32_t k = hi + 1; k <= kHalf; ++k) {
      ZeroBin(r, i, k);
      ZeroBin(r, i, kBgcBlock - k);
    }
  }
}

template <class T>
WaveBands BGCSplitBands(const WavImage* image, bool filterBelow38Hz) {
  if (GetAudioErrorCode() != kAudioErrorNone) return {};
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BGCSplitBands");
    return {};
  }
  // Integer division drops a trailing partial sample.
  const int64_t n = static_cast<int64_t>(WavDataBytes(image) / SampleTraits<T>::kBytes);
  if (n == 0) {
    AppendAudioErrString(kAudioErrorWrongParameter, "BGCSplitBands");
    return {};
  }
  const size_t arrayBytes = kBgcBandCount * sizeof(WavImage*);
  WaveBands bands;
  try {
    bands.resize(kBgcBandCount);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(arrayBytes),
                         "multiband filter (allocating base array)");
    return {};
  }
  const size_t blockBytes = WavBlockBytes(image);
  for (int32_t m = 0; m < kBgcBandCount; ++m) {
    // Each band image has the source's block size and header and starts silent, so the first block
    // cross-fades in from silence.
    bands[m].reset(static_cast<WavImage*>(TakeWorkBlock(blockBytes)));
    if (bands[m] == nullptr) {
      AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "smoothing file");
      return {};
    }
    std::memcpy(bands[m].get(), image, kWavHeaderBytes);
    FillWaveSilence(bands[m].get());
  }

  // Fixed scratch of the call: the block, its spectrum, the eight band
  // spectra and one inverse transform.
  std::vector<double> x, specRe, specIm, re, im, yRe, yIm;
  try {
    x.resize(kBgcBlock);
    specRe.resize(kBgcBlock);
    specIm.resize(kBgcBlock);
    re.resize(static_cast<size_t>(kBgcBandCount) * kBgcBlock);
    im.resize(static_cast<size_t>(kBgcBandCount) * kBgcBlock);
    yRe.resize(kBgcBlock);
    yIm.resize(kBgcBlock);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "smoothing file");
    return {};
  }

  const int32_t rate = static_cast<int32_t>(WavSampleRate(image));
  const uint8_t* src = WavData(image);
  for (int64_t k = 0; k < n; k += kHop) {
    for (int32_t i = 0; i < kBgcBlock; ++i) {
      // Past the last sample the block is zero-padded.
      x[i] = k + i < n ? SampleToDouble(LoadSample<T>(src, static_cast<size_t>(k + i))) : 0.0;
    }
    FFT(0, x.data(), nullptr, specRe.data(), specIm.data(), kBgcBlock);
    specRe[0] = specIm[0] = 0.0;
    for (int32_t m = 0; m < kBgcBandCount; ++m) {
      std::memcpy(&re[static_cast<size_t>(m) * kBgcBlock], specRe.data(), kBgcBlock * sizeof(double));
      std::memcpy(&im[static_cast<size_t>(m) * kBgcBlock], specIm.data(), kBgcBlock * sizeof(double));
    }
    for (int32_t j = 0; j < kBgcBandCount; ++j) {
      const int32_t m = 7 - j;
      FilterBand_BGC(m, BgcUpperDivisor(m), BgcLowerDivisor(m), re.data(), im.data(), rate);
    }
    if (filterBelow38Hz) {
      // Only the lower-half bins are cleared, so band 0 keeps half its
      // amplitude below 38 Hz rather than losing it.
      int32_t cut = ScaleToRate(kRumbleHz, rate);
      // At 44100 Hz cut is 38, so entries 0..37 of band 0's slice are cleared; the cap keeps the
      // loop within bins 0..512.
      if (cut > kHalf + 1) cut = kHalf + 1;
      for (int32_t b = 0; b < cut; ++b) ZeroBin(re.data(), im.data(), b);
    }
    for (int32_t m = 0; m < kBgcBandCount; ++m) {
      FFT(1, &re[static_cast<size_t>(m) * kBgcBlock], &im[static_cast<size_t>(m) * kBgcBlock], yRe.data(),
          yIm.data(), kBgcBlock);
      uint8_t* dst = WavData(bands[m].get());
      // The block stops at n, so the last block never writes past the image.
      for (int32_t i = 0; i < kBgcBlock && k + i < n; ++i) {
        const size_t at = static_cast<size_t>(k + i);
        double v;
        // The previous block ended 128 samples past this block's start, so only these samples hold
        // its output; at i = 0 that output is kept whole.
        if (i < kBgcFade) {
          const double old = SampleToDouble(LoadSample<T>(dst, at));
          v = (static_cast<double>(i) * yRe[i] + static_cast<double>(kBgcFade - i) * old) /
              static_cast<double>(kBgcFade);
        } else {
          v = yRe[i];
        }
        PutSample<T>(dst, at, DoubleToSample<T>(v));
      }
    }
  }
  return bands;
}

WaveBands BGCSplitBands(const WavImage* image, bool filterBelow38Hz) {
  if (image == nullptr) {
    // The error code is only checked on the null path; a non-null image leaves that check to the
    // template.
    if (GetAudioErrorCode() != kAudioErrorNone) return {};
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BGCSplitBands");
    return {};
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return BGCSplitBands<T>(image, filterBelow38Hz);
  });
}

// Instantiates the template for each type VELMAROD_FOR_EACH_SAMPLE_TYPE lists, so the dispatcher
// above can link.
#define VELMAROD_INSTANTIATE(T) template WaveBands BGCSplitBands<T>(const WavImage*, bool);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
