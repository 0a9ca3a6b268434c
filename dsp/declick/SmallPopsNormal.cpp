#include "dsp/declick/SmallPopsNormal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/declick/FadedBlock.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {

namespace {

constexpr int32_t kSplitBlock = 512;
constexpr int32_t kSplitHalf = kSplitBlock / 2;
constexpr int32_t kSplitFade = 128;

int32_t EdgeDivisor(int32_t rate, int32_t at44100) {
  return static_cast<int32_t>(static_cast<double>(rate) * static_cast<double>(at44100) / 44100.0 + 0.5);
}

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// A new silent image with the header of image; kAudioErrorOutOfMemory with
// `when` on failure.
WavImage* SilentLike(const WavImage* image, const char* when) {
  auto* out = static_cast<WavImage*>(TakeWorkBlock(WavBlockBytes(image)));
  if (out == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(WavBlockBytes(image)), when);
    return nullptr;
  }
  std::memcpy(out, image, kWavHeaderBytes);
  FillWaveSilence(out);
  return out;
}

// Copies bins lo..hi (at most n / 2) of a full spectrum of n bins and their
// mirrors n - k from re and im into a band's spectrum whose other bins stay
// as they are: 0 from the start, as nothing else writes them.
void CopyKeptBins(const double* re, const double* im, double* bandRe, double* bandIm, int32_t lo, int32_t hi,
                  int32_t n) {
  if (lo > hi) return;
  const size_t count = static_cast<size_t>(hi - lo + 1);
  std::memcpy(bandRe + lo, re + lo, count * sizeof(double));
  std::memcpy(bandIm + lo, im + lo, count * sizeof(double));
  // Bin 0 has no mirror.
  const int32_t from = n - hi, to = n - (lo > 0 ? lo : 1);
  if (from > to) return;
  const size_t mirrored = static_cast<size_t>(to - from + 1);
  std::memcpy(bandRe + from, re + from, mirrored * sizeof(double));
  std::memcpy(bandIm + from, im + from, mirrored * sizeof(double));
}

// The block of n samples from k of a mono image as normalised values in
// x[0..n), zero past the image's end. Blocks follow each other every n -
// overlap samples: from the second on, the first overlap values are the last
// ones of the block before (zero padding included), moved rather than read
// again.
template <class T>
void LoadBlock(const uint8_t* src, int64_t k, int64_t count, int32_t n, int32_t overlap, const SampleValues<T>& value,
               double* x) {
  int32_t from = 0;
  if (k > 0) {
    std::memmove(x, x + (n - overlap), static_cast<size_t>(overlap) * sizeof(double));
    from = overlap;
  }
  const int32_t avail = count - k < n ? static_cast<int32_t>(count - k) : n;
  for (int32_t i = from; i < avail; ++i) x[i] = value(LoadSample<T>(src, static_cast<size_t>(k + i)));
  std::fill(x + (avail > from ? avail : from), x + n, 0.0);
}

}  // namespace

PopSplitEdges GetPopSplitEdges(int32_t rate) {
  PopSplitEdges e;
  e.e54 = EdgeDivisor(rate, 54);
  e.e18 = EdgeDivisor(rate, 18);
  e.e6 = EdgeDivisor(rate, 6);
  e.ok = e.e54 > 0 && e.e18 > 0 && e.e6 > 0;
  if (!e.ok) return e;
  const int32_t div[3] = {e.e54, e.e18, e.e6};
  for (int i = 0; i < 3; ++i) {
    // Below 11,025 Hz an edge can reach past the middle of the block; the
    // bands above it are then empty rather than indexing past the spectrum.
    const int32_t bin = kSplitBlock / div[i];
    e.bin[i] = bin > kSplitHalf ? kSplitHalf : bin;
  }
  return e;
}

template <class T>
std::array<WavePtr, 4> DePopSplitBands(const WavImage* image, bool pulleyTurntable) {
  std::array<WavePtr, 4> bands;
  if (GetAudioErrorCode() != kAudioErrorNone) return bands;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "DePopSplitBands()");
    return bands;
  }
  const PopSplitEdges edges = GetPopSplitEdges(static_cast<int32_t>(WavSampleRate(image)));
  if (!edges.ok) {
    // Below 3,675 Hz the edge divisors are 0: no split exists.
    AppendAudioErrString(kAudioErrorWrongParameter, "DePopSplitBands()");
    return bands;
  }
  for (WavePtr& b : bands) {
    b.reset(SilentLike(image, "smoothing file"));
    if (b == nullptr) return {};
  }

  const int32_t lo[4] = {0, edges.bin[0] + 1, edges.bin[1] + 1, edges.bin[2] + 1};
  const int32_t hi[4] = {edges.bin[0], edges.bin[1], edges.bin[2], kSplitHalf};
  const bool pulley = pulleyTurntable;

  alignas(64) double x[kSplitBlock], re[kSplitBlock], im[kSplitBlock];
  // One spectrum per band, zeroed once: each block writes only the band's
  // own bins (the pulley factors act on bins of band 0 or on zeros).
  alignas(64) double bandRe[4][kSplitBlock] = {}, bandIm[4][kSplitBlock] = {}, y[kSplitBlock];
  const int64_t count = static_cast<int64_t>(WavSampleCount(image));
  const uint8_t* src = WavData(image);
  const SampleValues<T> value;
  for (int64_t k = 0; k < count; k += kSplitBlock - kSplitFade) {
    LoadBlock<T>(src, k, count, kSplitBlock, kSplitFade, value, x);
    FFTReal(x, re, im, kSplitBlock);
    for (int band = 0; band < 4; ++band) {
      CopyKeptBins(re, im, bandRe[band], bandIm[band], lo[band], hi[band], kSplitBlock);
      if (band == 0 && pulley) {
        // Rumble of pulley-driven turntables: these index pairs as they are.
        constexpr int32_t idx[3][2] = {{0, 511}, {1, 510}, {2, 509}};
        constexpr double gain[3] = {0.2, 0.4, 0.6};
        for (int j = 0; j < 3; ++j) {
          for (int32_t at : idx[j]) {
            bandRe[0][at] *= gain[j];
            bandIm[0][at] *= gain[j];
          }
        }
      }
      InverseFFTRealPart(bandRe[band], bandIm[band], y, kSplitBlock);
      WriteFadedBlock<T>(WavData(bands[band].get()), k, y, kSplitBlock, kSplitFade, count);
    }
  }
  return bands;
}

template <class T>
WavImage* DePopFilterBand(int32_t /*band*/, int32_t /*bandCount*/, const WavImage* image, int32_t a, int32_t b,
                          int32_t n) {
  if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "DePopFilterBand()");
    return nullptr;
  }
  if (!IsPowerOfTwo(n) || n < 4) {
    AppendAudioErrString(kAudioErrorWrongParameter, "DePopFilterBand()");
    return nullptr;
  }
  WavImage* out = SilentLike(image, "smoothing file");
  if (out == nullptr) return nullptr;
  std::vector<double> reIn, reOut, imOut, y;
  try {
    reIn.resize(n);
    y.resize(n);
    reOut.resize(n);
    imOut.resize(n);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(WavBlockBytes(image)), "filtering audio band");
    return out;
  }
  const int32_t f = n / 4;
  const int32_t half = n / 2;
  // Edges past the middle of the block are bounded to it.
  const int32_t cutBelow = a != 0 ? (n / a > half ? half : n / a) : -1;
  const int32_t keepTo = b != 0 ? n / b : half;
  const int64_t count = static_cast<int64_t>(WavSampleCount(image));
  const uint8_t* src = WavData(image);
  const SampleValues<T> value;
  for (int64_t k = 0; k < count; k += n - f) {
    LoadBlock<T>(src, k, count, n, f, value, reIn.data());
    // Bins are cut in pairs, k with n - k, so the spectrum stays symmetric
    // and its lower half carries it.
    FFTRealHalf(reIn.data(), reOut.data(), imOut.data(), static_cast<uint32_t>(n));
    for (int32_t bin = 0; bin <= cutBelow; ++bin) reOut[bin] = imOut[bin] = 0.0;
    for (int32_t bin = keepTo + 1; bin <= half; ++bin) reOut[bin] = imOut[bin] = 0.0;
    InverseFFTRealHalf(reOut.data(), imOut.data(), y.data(), static_cast<uint32_t>(n));
    WriteFadedBlock<T>(WavData(out), k, y.data(), n, f, count);
  }
  return out;
}

template <class T>
WavImage* RemovePops(const WavImage* image, int32_t /*channel*/, const SmallPopsSettings& settings) {
  SetProgressStatus(Translate("Minimizing Small Pops (normal precision)"));
  if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
  const int32_t P = settings.peakFactor;
  const bool B = settings.boostHighFrequencies;

  std::array<WavePtr, 4> bands = DePopSplitBands<T>(image, settings.pulleyTurntable);
  if (bands[0] == nullptr) return nullptr;
  WavePtr result(CopyWave(bands[0].get(), 1));
  if (result == nullptr) return nullptr;
  const PopSplitEdges edges = GetPopSplitEdges(static_cast<int32_t>(WavSampleRate(image)));
  const int32_t a[4] = {0, edges.e54, edges.e18, edges.e6};
  const int32_t b[4] = {0, edges.e18, edges.e6, 0};
  const bool highOnly = settings.highFrequenciesOnly;

  for (int32_t i = 1; i <= 3; ++i) {
    if (!(highOnly && i == 1)) {
      WavePtr q(DePopAux(bands[i].get(), P, settings.timeWindow));
      WavePtr cut(q ? DePopFilterBand<T>(i, 4, q.get(), a[i], b[i], kSplitBlock) : nullptr);
      q.reset();
      if (cut == nullptr) return nullptr;
      bands[i] = std::move(cut);
    }
    if (i == 1) {
      Volume(bands[1].get(), 15, 14);
    } else if (B && P <= 34) {
      Volume(bands[i].get(), P < 22 ? 50 : InterpolateInt(P, 22, 34, 50, 30), 30);
    }
    if (Add(result.get(), bands[i].get(), 0, 0) == nullptr) return nullptr;
  }
  return result.release();  // the caller owns the result from here
}

WavImage* RemovePops(const WavImage* image, int32_t channel, const SmallPopsSettings& settings) {
  if (image == nullptr) {
    SetProgressStatus(Translate("Minimizing Small Pops (normal precision)"));
    if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "RemovePops()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return RemovePops<T>(image, channel, settings);
  });
}

#define VELMAROD_INSTANTIATE(T)                                                             \
  template WavImage* RemovePops<T>(const WavImage*, int32_t, const SmallPopsSettings&);     \
  template std::array<WavePtr, 4> DePopSplitBands<T>(const WavImage*, bool);                 \
  template WavImage* DePopFilterBand<T>(int32_t, int32_t, const WavImage*, int32_t, int32_t, int32_t);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
