#include "dsp/declick/FilterAudioBand.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "dsp/Fft.h"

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

template <class T>
WavImage* FilterAudioBand(const WavImage* image, int32_t loHz, int32_t hiHz, int32_t n, int32_t rate) {
  if (GetAudioErrorCode() != 0) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(12, "pSrc", "FilterAudioBand()");
    return nullptr;
  }
  // A block length the transform cannot take would leave its output undefined.
  if (!IsPowerOfTwo(n)) {
    AppendAudioErrString(13, "FilterAudioBand()");
    return nullptr;
  }
  const size_t blockBytes = WavBlockBytes(image);
  auto* result = static_cast<WavImage*>(std::malloc(blockBytes));
  if (result == nullptr) {
    AppendAudioErrString(1, static_cast<long long>(blockBytes), "smoothing file");
    return nullptr;
  }
  std::memcpy(result, image, kWavHeaderBytes);
  FillWaveSilence(result);

  const int32_t a = BandEdgeBin(loHz, n, rate);
  const int32_t b = BandEdgeBin(hiHz, n, rate);

  std::vector<double> reIn, imIn, reOut, imOut;
  try {
    reIn.resize(n);
    imIn.resize(n);
    reOut.resize(n);
    imOut.resize(n);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(1, static_cast<long long>(blockBytes), "filtering audio band");
    return result;
  }

  const int64_t count = static_cast<int64_t>(WavSampleCount(image));
  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(result);
  const int32_t q = n / 4;
  const int32_t h = n - q;
  const int32_t half = n / 2;

  for (int64_t p = 0; p < count; p += h) {
    for (int32_t i = 0; i < n; ++i) {
      reIn[i] = p + i < count ? SampleToDouble(LoadSample<T>(src, static_cast<size_t>(p + i))) : 0.0;
    }
    FFT(0, reIn.data(), nullptr, reOut.data(), imOut.data(), static_cast<uint32_t>(n));

    reOut[0] = 0.0;
    imOut[0] = 0.0;
    if (a > 0) {
      for (int32_t k = 1; k <= a; ++k) {
        reOut[k] = imOut[k] = 0.0;
        reOut[n - k] = imOut[n - k] = 0.0;
      }
    }
    if (b > 0) {
      for (int32_t k = b + 1; k <= half; ++k) {
        reOut[k] = imOut[k] = 0.0;
        reOut[n - k] = imOut[n - k] = 0.0;
      }
    }

    FFT(1, reOut.data(), imOut.data(), reIn.data(), imIn.data(), static_cast<uint32_t>(n));

    for (int32_t i = 0; i < n && p + i < count; ++i) {
      const size_t at = static_cast<size_t>(p + i);
      double v;
      if (i < q) {
        const double o = SampleToDouble(LoadSample<T>(dst, at));
        v = (static_cast<double>(i) * reIn[i] + static_cast<double>(q - i) * o) / static_cast<double>(q);
      } else {
        v = reIn[i];
      }
      PutSample<T>(dst, at, DoubleToSample<T>(v));
    }
  }
  return result;
}

WavImage* FilterAudioBand(const WavImage* image, int32_t loHz, int32_t hiHz, int32_t n, int32_t rate) {
  if (image == nullptr) {
    if (GetAudioErrorCode() != 0) return nullptr;
    AppendAudioErrString(12, "pSrc", "FilterAudioBand()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return FilterAudioBand<T>(image, loHz, hiHz, n, rate);
  });
}

#define VELMAROD_INSTANTIATE(T) \
  template WavImage* FilterAudioBand<T>(const WavImage*, int32_t, int32_t, int32_t, int32_t);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
