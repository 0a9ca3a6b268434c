#include "dsp/declick/FilterAudioBand.h"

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
  std::vector<uint8_t> keep;
};
thread_local BandWork tBandWork;

// Which bins 0..n/2 a band keeps: never the DC bin, nothing up to a when a is
// above 0, nothing above b when b is above 0.
void BandMask(int32_t a, int32_t b, int32_t half, uint8_t* keep) {
  for (int32_t k = 0; k <= half; ++k) keep[k] = k != 0 && !(a > 0 && k <= a) && !(b > 0 && k > b);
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
  try {
    for (auto* v : {&w.x, &w.re, &w.im, &w.bandRe, &w.bandIm, &w.y}) {
      if (v->size() < static_cast<size_t>(n)) v->resize(n);
    }
    if (w.keep.size() < static_cast<size_t>(bandCount) * (half + 1)) w.keep.resize(static_cast<size_t>(bandCount) * (half + 1));
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(blockBytes), "filtering audio band");
    freeAll();
    return false;
  }
  for (int i = 0; i < bandCount; ++i) {
    BandMask(BandEdgeBin(bands[i].loHz, n, rate), BandEdgeBin(bands[i].hiHz, n, rate), half,
             &w.keep[static_cast<size_t>(i) * (half + 1)]);
  }

  const int64_t count = static_cast<int64_t>(WavSampleCount(image));
  const uint8_t* src = WavData(image);
  const int32_t q = n / 4;
  const int32_t h = n - q;
  double* x = w.x.data();
  double* re = w.re.data();
  double* im = w.im.data();
  double* bandRe = w.bandRe.data();
  double* bandIm = w.bandIm.data();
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
      const uint8_t* keep = &w.keep[static_cast<size_t>(b) * (half + 1)];
      for (int32_t k = 0; k <= half; ++k) {
        bandRe[k] = keep[k] ? re[k] : 0.0;
        bandIm[k] = keep[k] ? im[k] : 0.0;
      }
      InverseFFTRealHalf(bandRe, bandIm, y, static_cast<uint32_t>(n));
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
