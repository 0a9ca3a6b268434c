/*
 * Runs the block filters declared in FftFilter.h. Each block is converted to doubles, transformed
 * with FFTReal, handed to the spectrum callback, turned back with InverseFFTRealPart and stored
 * with clips counted. The whole-image filters copy the header into a new image from TakeWorkBlock
 * and fill it with silence. They then pass every block of two grids, half a block apart, through
 * that kernel: the first grid is copied in and the second is blended over it. Kernel scratch
 * memory is per thread and kept between calls, and an audio error already set makes each entry
 * point return early.
 */
#include "dsp/FftFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"

namespace velmarod {

namespace {

// Zero is not a power of two; e.g. 8 & 7 == 0 passes, while 12 & 11 == 8 fails.
bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Scratch arrays of the block kernels, kept per thread between calls (no two
// threads share one); null when they cannot be had.
double* ThreadScratch(size_t count) {
  // The vector only grows, so the pointer stays valid until this thread asks for more than it
  // holds; a larger request may move it.
  thread_local std::vector<double> scratch;
  try {
    if (scratch.size() < count) scratch.resize(count);
  } catch (const std::bad_alloc&) {
    // The vector keeps its old size; the caller reports the shortage.
    return nullptr;
  }
  return scratch.data();
}

// Records kAudioErrorWrongParameter with the routine's name, so callers only return the error
// code.
bool CheckBlockLength(uint32_t n, const char* routine) {
  if (!IsPowerOfTwo(n)) {
    AppendAudioErrString(kAudioErrorWrongParameter, routine);
    return false;
  }
  return true;
}

}  // namespace

template <class T>
int FftFilterBlock(int apply, void* samples, SpectrumCallback callback, uint32_t n, void* user) {
  if (!CheckBlockLength(n, "FftFilterBlock()")) return GetAudioErrorCode();
  // Three arrays of n doubles: the real input, then the real and imaginary spectrum. No imaginary
  // input is needed, because FFTReal takes real values.
  double* scratch = ThreadScratch(static_cast<size_t>(n) * 3);
  if (!scratch) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<size_t>(n) * 4 * sizeof(double),
                         "single band filtering (allocating temp area)");
    return GetAudioErrorCode();
  }
  // An error already set returns here, before the block is read, so the samples stay as they were.
  if (GetAudioErrorCode() != kAudioErrorNone) return GetAudioErrorCode();
  double* reIn = scratch;
  double* reOut = reIn + n;
  double* imOut = reOut + n;
  auto* data = static_cast<uint8_t*>(samples);

  const SampleValues<T> value;
  for (uint32_t i = 0; i < n; ++i) reIn[i] = value(LoadSample<T>(data, i));
  // FFTReal fills all n bins, so the callback may edit either half; keeping the output real is
  // left to it.
  FFTReal(reIn, reOut, imOut, n);
  if (callback) callback(n, reOut, imOut, user);
  if (apply) {
    // The imaginary part of the inverse is dropped, so it is not computed.
    InverseFFTRealPart(reOut, imOut, reIn, n);
    uint64_t clips = 0;
    for (uint32_t i = 0; i < n; ++i) PutSample<T>(data, i, DoubleToSampleCounted<T>(reIn[i], clips));
    if (clips) AddToCounter(Clips().fftFilter, static_cast<double>(clips));
    // produced grows by n for every applied block, whether or not anything clipped.
    AddToCounter(Clips().produced, static_cast<double>(n));
  }
  return GetAudioErrorCode();
}

template <class T>
int FftFilterBlockLR(int apply, void* left, void* right, StereoSpectrumCallback callback, uint32_t n, void* user) {
  if (!CheckBlockLength(n, "FftFilterBlockLR()")) return GetAudioErrorCode();
  // Six arrays of n doubles: the same three as the mono kernel, left channel first, then right.
  double* scratch = ThreadScratch(static_cast<size_t>(n) * 6);
  if (!scratch) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<size_t>(n) * 8 * sizeof(double),
                         "single band filtering (allocating temp area)");
    return GetAudioErrorCode();
  }
  if (GetAudioErrorCode() != kAudioErrorNone) return GetAudioErrorCode();
  double* reInL = scratch;
  double* reOutL = reInL + n;
  double* imOutL = reOutL + n;
  double* reInR = imOutL + n;
  double* reOutR = reInR + n;
  double* imOutR = reOutR + n;
  auto* dl = static_cast<uint8_t*>(left);
  auto* dr = static_cast<uint8_t*>(right);

  const SampleValues<T> value;
  for (uint32_t i = 0; i < n; ++i) {
    reInL[i] = value(LoadSample<T>(dl, i));
    reInR[i] = value(LoadSample<T>(dr, i));
  }
  FFTReal(reInL, reOutL, imOutL, n);
  FFTReal(reInR, reOutR, imOutR, n);
  if (callback) callback(n, reOutL, imOutL, reOutR, imOutR, user);
  if (apply) {
    InverseFFTRealPart(reOutL, imOutL, reInL, n);
    InverseFFTRealPart(reOutR, imOutR, reInR, n);
    // One clip count serves both channels, so Clips().fftFilter sums the clips of either side,
    // while produced grows by n frames.
    uint64_t clips = 0;
    for (uint32_t i = 0; i < n; ++i) {
      PutSample<T>(dl, i, DoubleToSampleCounted<T>(reInL[i], clips));
      PutSample<T>(dr, i, DoubleToSampleCounted<T>(reInR[i], clips));
    }
    if (clips) AddToCounter(Clips().fftFilter, static_cast<double>(clips));
    AddToCounter(Clips().produced, static_cast<double>(n));
  }
  return GetAudioErrorCode();
}

int FftFilterBlock(SampleType type, int apply, void* samples, SpectrumCallback callback, uint32_t n, void* user) {
  return DispatchSampleType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return FftFilterBlock<T>(apply, samples, callback, n, user);
  });
}

int FftFilterBlockLR(SampleType type, int apply, void* left, void* right, StereoSpectrumCallback callback, uint32_t n,
                     void* user) {
  return DispatchSampleType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return FftFilterBlockLR<T>(apply, left, right, callback, n, user);
  });
}

namespace {

// The blocks of both grids: the first from 0 in steps of n, the second from
// n / 2. With BlockReach::WholeImage a grid goes on until it has covered the
// last sample, and a block that runs past the end of the image reads silence
// there; with BlockReach::InsideImage only the blocks that end before the
// last sample are visited. `visit`(start, inside, second) gets each block's
// first sample, how many of its samples lie inside the image (n but for the
// last blocks) and whether it belongs to the second grid.
template <class Visit>
void ForEachGridBlock(int64_t len, uint32_t n, BlockReach reach, Visit&& visit) {
  const int64_t block = n;
  // For InsideImage a block is visited only when s + n < len. An image shorter than n gives a
  // negative bound and no blocks at all.
  const int64_t last = reach == BlockReach::WholeImage ? len : len - block;
  // Example: len 10, n 4, WholeImage gives the first grid at 0, 4 and 8 (4, 4 and 2 samples
  // inside) and the second at 2 and 6. InsideImage gives the first grid at 0 and 4 and the second
  // at 2, which leaves samples 8 and 9 silent.
  for (int64_t s = 0; s < last; s += block) visit(s, std::min(block, len - s), false);
  // The first grid finishes before the second starts, so each blend finds the first grid's result
  // already written.
  for (int64_t p = block / 2; p < last; p += block) visit(p, std::min(block, len - p), true);
}

// Linear fade-in over the first `count` samples, factor i / div.
template <class T>
void FadeIn(uint8_t* out, int64_t count, double div) {
  for (int64_t i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Sample 0 becomes silence and the factor rises by 1 / div per sample; e.g. with div 2000,
    // sample 1000 is halved.
    const double x = SampleToDouble(LoadSample<T>(out, k)) * static_cast<double>(i) / div;
    PutSample<T>(out, k, StoreSample<T>(x));
  }
}

template <class T>
WavImage* FilterSingleBandT(const WavImage* image, SpectrumCallback callback, uint32_t n, void* user,
                            BlockReach reach) {
  const uint32_t dataBytes = WavDataBytes(image);
  const size_t size = kWavHeaderBytes + dataBytes;
  const size_t blockBytes = static_cast<size_t>(n) * sizeof(T);
  std::vector<uint8_t> work;
  try {
    work.resize(blockBytes);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, size, "single band filtering (allocating temp area)");
    return nullptr;
  }
  uint8_t* block = work.data();
  // WavePtr frees the block on every early return until release hands it over.
  WavePtr out(static_cast<WavImage*>(TakeWorkBlock(size)));
  if (!out) {
    AppendAudioErrString(kAudioErrorOutOfMemory, size, "smoothing file");
    return nullptr;
  }
  std::memcpy(out.get(), image, kWavHeaderBytes);
  // Samples that no block reaches, such as the tail left by BlockReach::InsideImage, stay silent.
  FillWaveSilence(out.get());

  const int64_t len = static_cast<int64_t>(WavSampleCount(image));
  const uint8_t* in = WavData(image);
  uint8_t* o = WavData(out.get());

  ForEachGridBlock(len, n, reach, [&](int64_t start, int64_t inside, bool second) {
    LoadBlock<T>(block, in + start * sizeof(T), inside, n);
    // The block is filtered in place with apply 1. The returned code is not checked, so an error
    // set during the pass leaves later blocks as loaded.
    FftFilterBlock<T>(1, block, callback, n, user);
    if (second) {
      // Each second-grid block starts n / 2 into a first-grid block. Its centre (weight 1)
      // therefore lies on a first-grid boundary, and its ends (weight 0) lie on first-grid
      // centres; n 8 gives weight 0.5 at i 2. Only the `inside` samples are blended, so nothing is
      // written past the image.
      BlendBlock<T>(o, start, block, n, 0, inside);
    } else {
      // The first grid writes over silence and copies only the samples inside the image.
      std::memcpy(o + start * sizeof(T), block, static_cast<size_t>(inside) * sizeof(T));
    }
  });
  // The fade covers the first 2000 samples, or the whole image when it is shorter; e.g. len 500
  // fades across all 500 samples, ending at 499 / 500.
  FadeIn<T>(o, std::min<int64_t>(len, 2000), static_cast<double>(std::min<int64_t>(len, 2000)));
  return out.release();  // the caller owns the filtered image from here
}

template <class T>
void FilterLeftRightT(WavImage** newLeft, WavImage** newRight, const WavImage* left, const WavImage* right,
                      uint32_t n, StereoSpectrumCallback callback, void* user) {
  // The shorter channel sets the length, so neither input is read past its end.
  const uint32_t dataBytes = std::min(WavDataBytes(left), WavDataBytes(right));
  const size_t size = kWavHeaderBytes + dataBytes;
  const size_t blockBytes = static_cast<size_t>(n) * sizeof(T);
  std::vector<uint8_t> workL, workR;
  try {
    workL.resize(blockBytes);
    workR.resize(blockBytes);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, size, "single band filtering (allocating temp area)");
    return;
  }
  uint8_t* blockL = workL.data();
  uint8_t* blockR = workR.data();
  WavePtr ownedL(static_cast<WavImage*>(TakeWorkBlock(size)));
  if (!ownedL) AppendAudioErrString(kAudioErrorOutOfMemory, size, "filtering file (L)");
  // The right block is tried even when the left one failed, so both shortages are reported;
  // WavePtr frees whichever block was taken.
  WavePtr ownedR(static_cast<WavImage*>(TakeWorkBlock(size)));
  if (!ownedR) AppendAudioErrString(kAudioErrorOutOfMemory, size, "filtering file (R)");
  // On this and every earlier return, *newLeft and *newRight keep what they held.
  if (!ownedL || !ownedR) return;
  WavImage* outL = ownedL.get();
  WavImage* outR = ownedR.get();
  std::memcpy(outL, left, kWavHeaderBytes);
  std::memcpy(outR, right, kWavHeaderBytes);
  // The two channels of a chunk always match; should they not, each result
  // describes the block it really has.
  if (WavDataBytes(outL) != dataBytes) InitWavHeader(outL->header, outL->header.format, dataBytes);
  if (WavDataBytes(outR) != dataBytes) InitWavHeader(outR->header, outR->header.format, dataBytes);
  FillWaveSilence(outL);
  FillWaveSilence(outR);

  // Both channels are read as the left one's type, so the count comes from
  // the bytes both really hold.
  const int64_t len = static_cast<int64_t>(dataBytes / sizeof(T));
  const uint8_t* inL = WavData(left);
  const uint8_t* inR = WavData(right);
  uint8_t* oL = WavData(outL);
  uint8_t* oR = WavData(outR);

  ForEachGridBlock(len, n, BlockReach::WholeImage, [&](int64_t start, int64_t inside, bool second) {
    LoadBlock<T>(blockL, inL + start * sizeof(T), inside, n);
    LoadBlock<T>(blockR, inR + start * sizeof(T), inside, n);
    // A single callback call per block gets both spectra together.
    FftFilterBlockLR<T>(1, blockL, blockR, callback, n, user);
    if (second) {
      BlendBlock<T>(oL, start, blockL, n, 0, inside);
      BlendBlock<T>(oR, start, blockR, n, 0, inside);
    } else {
      std::memcpy(oL + start * sizeof(T), blockL, static_cast<size_t>(inside) * sizeof(T));
      std::memcpy(oR + start * sizeof(T), blockR, static_cast<size_t>(inside) * sizeof(T));
    }
  });
  // The fade is fixed at 24 samples with divisor 24, so a shorter image ends below full level;
  // e.g. len 10 reaches only 9 / 24.
  FadeIn<T>(oL, std::min<int64_t>(len, 24), 24.0);
  FadeIn<T>(oR, std::min<int64_t>(len, 24), 24.0);

  // The caller owns both outputs from here.
  *newLeft = ownedL.release();
  *newRight = ownedR.release();
}

}  // namespace

WavImage* FilterSingleBand(const WavImage* image, SpectrumCallback callback, uint32_t n, void* user,
                           BlockReach reach) {
  // An error left by an earlier step returns null at once, before anything is allocated.
  if (GetAudioErrorCode() != kAudioErrorNone) return nullptr;
  if (!image) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "FilterSingleBand()");
    return nullptr;
  }
  if (!IsPowerOfTwo(n)) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FilterSingleBand()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return FilterSingleBandT<T>(image, callback, n, user, reach);
  });
}

void FilterLeftRight(WavImage** newLeft, WavImage** newRight, WavImage* left, WavImage* right, int n, int channel,
                     void* user) {
  (void)channel;
  if (GetAudioErrorCode() != kAudioErrorNone) return;
  if (!newLeft || !newRight || !left) {
    // The message names left when it is null and newLeft otherwise, including when only newRight
    // is null.
    AppendAudioErrString(kAudioErrorNullParameter, !left ? "left" : "newLeft", "FilterLeftRight()");
    return;
  }
  if (!right) {
    *newLeft = CopyWave(left, 1);
    return;
  }
  // n is checked as positive before the cast, so a negative value cannot become a large unsigned
  // one.
  if (n <= 0 || !IsPowerOfTwo(static_cast<uint32_t>(n))) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FilterLeftRight()");
    return;
  }
  const auto* job = static_cast<const StereoSpectrumJob*>(user);
  // A null job gives no callback, but every block still goes forward and back through the FFT and
  // is then blended and faded.
  const StereoSpectrumCallback callback = job != nullptr ? job->callback : nullptr;
  void* callbackUser = job != nullptr ? job->user : nullptr;
  // The left image's sample type is used for both channels.
  DispatchSampleType(WavSampleType(left), [&](auto tag) {
    using T = typename decltype(tag)::type;
    FilterLeftRightT<T>(newLeft, newRight, left, right, static_cast<uint32_t>(n), callback, callbackUser);
  });
}

// Explicit instances of both block kernels for each sample type, so other translation units can
// call the templates declared in the header.
#define VELMAROD_INSTANTIATE(T)                                                                        \
  template int FftFilterBlock<T>(int, void*, SpectrumCallback, uint32_t, void*);                      \
  template int FftFilterBlockLR<T>(int, void*, void*, StereoSpectrumCallback, uint32_t, void*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
