#include "dsp/declick/FilterAudioBand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"
#include "dsp/declick/FadedBlock.h"

namespace velmarod {

namespace {

// trunc(v) as a 32-bit int; a value that does not fit (or NaN) becomes the
// most negative int, as the machine's conversion does, so that it clamps to 0.
int32_t TruncToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

int32_t BandEdgeBin(int32_t hz, int32_t n, int32_t rate) {
  int32_t bin = TruncToInt32(static_cast<double>(hz) * static_cast<double>(n) / static_cast<double>(rate) + 0.5);
  if (bin < 0) bin = 0;
  if (bin > n / 2) bin = n / 2;
  return bin;
}

namespace {

// Work arrays of the band filters, kept per thread between calls.
struct BandWork {
  std::vector<double> x, re, im, bandRe, bandIm, y;
};
thread_local BandWork tBandWork;

// The bins first..last of 0..n/2 a band keeps: never the DC bin, nothing up
// to a when a is above 0, nothing above b when b is above 0 (none when first
// is above last).
struct KeptBins {
  int32_t first, last;
};
KeptBins BandBins(int32_t a, int32_t b, int32_t half) {
  return {a > 0 ? a + 1 : 1, b > 0 && b < half ? b : half};
}

}  // namespace

template <class T>
bool FilterAudioBandsOf(const WavImage* image, const AudioBandEdges* bands, int bandCount, int32_t n, int32_t rate,
                        WavePtr* out) {
  for (int i = 0; i < bandCount; ++i) out[i].reset();
  if (GetAudioErrorCode() != kAudioErrorNone) return false;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "FilterAudioBand()");
    return false;
  }
  // A block length the transform cannot take would leave its output undefined.
  if (!IsPowerOfTwo(n)) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FilterAudioBand()");
    return false;
  }
  const size_t blockBytes = WavBlockBytes(image);
  auto freeAll = [&] {
    for (int i = 0; i < bandCount; ++i) out[i].reset();
  };
  for (int i = 0; i < bandCount; ++i) {
    out[i].reset(static_cast<WavImage*>(TakeWorkBlock(blockBytes)));
    if (out[i] == nullptr) {
      AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "smoothing file");
      freeAll();
      return false;
    }
    std::memcpy(out[i].get(), image, kWavHeaderBytes);
    FillWaveSilence(out[i].get());
  }

  const int32_t half = n / 2;
  BandWork& w = tBandWork;
  std::vector<KeptBins> kept;
  try {
    for (auto* v : {&w.x, &w.re, &w.im, &w.y}) {
      if (v->size() < static_cast<size_t>(n)) v->resize(n);
    }
    const size_t spectra = static_cast<size_t>(bandCount) * static_cast<size_t>(half + 1);
    for (auto* v : {&w.bandRe, &w.bandIm}) {
      if (v->size() < spectra) v->resize(spectra);
    }
    kept.resize(static_cast<size_t>(bandCount));
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "filtering audio band");
    freeAll();
    return false;
  }
  for (int i = 0; i < bandCount; ++i) {
    kept[static_cast<size_t>(i)] =
        BandBins(BandEdgeBin(bands[i].loHz, n, rate), BandEdgeBin(bands[i].hiHz, n, rate), half);
  }

  const int64_t count = static_cast<int64_t>(WavSampleCount(image));
  const uint8_t* src = WavData(image);
  const int32_t q = n / 4;
  const int32_t h = n - q;
  double* x = w.x.data();
  double* re = w.re.data();
  double* im = w.im.data();
  // One half spectrum per band, zeroed once: each block writes only the
  // band's own bins.
  double* bandRe = w.bandRe.data();
  double* bandIm = w.bandIm.data();
  std::fill_n(bandRe, static_cast<size_t>(bandCount) * (half + 1), 0.0);
  std::fill_n(bandIm, static_cast<size_t>(bandCount) * (half + 1), 0.0);
  double* y = w.y.data();

  const SampleValues<T> value;
  for (int64_t p = 0; p < count; p += h) {
    const int32_t avail = count - p < n ? static_cast<int32_t>(count - p) : n;
    for (int32_t i = 0; i < avail; ++i) x[i] = value(LoadSample<T>(src, static_cast<size_t>(p + i)));
    for (int32_t i = avail; i < n; ++i) x[i] = 0.0;
    // Real input and band masks alike in bin k and bin n - k: the spectrum
    // stays symmetric, so its lower half carries it.
    FFTRealHalf(x, re, im, static_cast<uint32_t>(n));
    for (int b = 0; b < bandCount; ++b) {
      const KeptBins bins = kept[static_cast<size_t>(b)];
      double* const bRe = bandRe + static_cast<size_t>(b) * (half + 1);
      double* const bIm = bandIm + static_cast<size_t>(b) * (half + 1);
      if (bins.first <= bins.last) {
        const size_t bytes = static_cast<size_t>(bins.last - bins.first + 1) * sizeof(double);
        std::memcpy(bRe + bins.first, re + bins.first, bytes);
        std::memcpy(bIm + bins.first, im + bins.first, bytes);
      }
      InverseFFTRealHalf(bRe, bIm, y, static_cast<uint32_t>(n));
      WriteFadedBlock<T>(WavData(out[b].get()), p, y, n, q, count);
    }
  }
  return true;
}

template <class T>
WavImage* FilterAudioBand(const WavImage* image, int32_t loHz, int32_t hiHz, int32_t n, int32_t rate) {
  const AudioBandEdges band{loHz, hiHz};
  WavePtr out;
  FilterAudioBandsOf<T>(image, &band, 1, n, rate, &out);
  return out.release();  // the caller owns the band from here
}

WavImage* FilterAudioBand(const WavImage* image, int32_t loHz, int32_t hiHz, int32_t n, int32_t rate) {
  if (image == nullptr) {
    if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "FilterAudioBand()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return FilterAudioBand<T>(image, loHz, hiHz, n, rate);
  });
}

#define VELMAROD_INSTANTIATE(T)                                                                   \
  template WavImage* FilterAudioBand<T>(const WavImage*, int32_t, int32_t, int32_t, int32_t);    \
  template bool FilterAudioBandsOf<T>(const WavImage*, const AudioBandEdges*, int, int32_t, int32_t, WavePtr*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
