#pragma once
// FFT block filtering: cut samples into blocks of n, transform each block,
// let a spectrum callback read or edit the spectrum, transform back, store.
// The whole-image filters lay two grids of blocks half a block apart over the
// image, blend them with a triangular weight and fade the result in.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/WavImage.h"

namespace velmarod {

// re, im: the n bins of the unnormalised forward FFT of one block, in the
// normalised scale; bin k is k x rate / n Hz. An edit that keeps the output
// real treats bin n - k as the conjugate of bin k.
using SpectrumCallback = void (*)(uint32_t n, double* re, double* im, void* user);
using StereoSpectrumCallback = void (*)(uint32_t n, double* reL, double* imL, double* reR, double* imR, void* user);

// One block of n packed samples of type `type` (n a power of two). apply 0:
// analysis only, the samples stay as they are. apply non-zero: the samples
// are replaced by the inverse transform, stored with clips counted in
// Clips().fftFilter. Returns the audio error code as it is after the call.
int FftFilterBlock(SampleType type, int apply, void* samples, SpectrumCallback callback, uint32_t n, void* user);
// Left and right blocks filtered together; Clips().produced grows by 1 per frame.
int FftFilterBlockLR(SampleType type, int apply, void* left, void* right, StereoSpectrumCallback callback, uint32_t n,
                     void* user);

template <class T>
int FftFilterBlock(int apply, void* samples, SpectrumCallback callback, uint32_t n, void* user);
template <class T>
int FftFilterBlockLR(int apply, void* left, void* right, StereoSpectrumCallback callback, uint32_t n, void* user);

// Copies `inside` samples from `from` into the block buffer of n samples and
// fills the rest with silence: the last block of a grid, which runs past the
// end of its image.
template <class T>
void LoadBlock(uint8_t* block, const uint8_t* from, int64_t inside, uint32_t n) {
  std::memcpy(block, from, static_cast<size_t>(inside) * sizeof(T));
  for (int64_t i = inside; i < static_cast<int64_t>(n); ++i) {
    PutSample<T>(block, static_cast<size_t>(i), SampleTraits<T>::Silence());
  }
}

// A block of the second grid, which starts at sample p of out, blended into
// what the first grid left there: out[p + i] := out[p + i] x (1 - w) +
// block[i] x w with the triangular weight w = (half - |i - half|) / half, for
// i = from .. to - 1 of the block's n samples, stored without a clamp to
// [-1, 1] and without counting.
template <class T>
void BlendBlock(uint8_t* out, int64_t p, const uint8_t* block, uint32_t n, int64_t from, int64_t to) {
  const double half = n * 0.5;
  for (int64_t i = from; i < to; ++i) {
    const double w = (half - std::fabs(static_cast<double>(i) - half)) / half;
    const size_t k = static_cast<size_t>(p + i);
    const double x = SampleToDouble(LoadSample<T>(out, k)) * (1 - w) +
                     SampleToDouble(LoadSample<T>(block, static_cast<size_t>(i))) * w;
    PutSample<T>(out, k, StoreSample<T>(x));
  }
}

// How far the two grids of blocks of the whole-image filters reach.
enum class BlockReach {
  // Every sample of the image: the last block of each grid runs past its end
  // and reads silence there, so that a short image, or the end of a long one,
  // is filtered as the rest and not left silent.
  WholeImage,
  // Only the blocks that end before the image's last sample; the samples past
  // them come back silent. For an analysis, whose figures a block padded
  // with silence would lower.
  InsideImage,
};

// A new mono image of the same header and length, filtered in blocks of n on
// two grids; or null (audio error already set, or memory). The input is not
// changed.
WavImage* FilterSingleBand(const WavImage* image, SpectrumCallback callback, uint32_t n, void* user,
                           BlockReach reach = BlockReach::WholeImage);

// What FilterLeftRight runs on every block: the stereo spectrum callback and
// the user value it is called with.
struct StereoSpectrumJob {
  StereoSpectrumCallback callback = nullptr;
  void* user = nullptr;
};

// The chunk engine's pair callback for the stereo spectrum filters: user
// points to the StereoSpectrumJob to run, which the caller keeps for the
// whole pass. Stores two new images in *newLeft and *newRight, filtered to
// their last sample (BlockReach::WholeImage); without a right image *newLeft
// gets a plain copy of the left one.
void FilterLeftRight(WavImage** newLeft, WavImage** newRight, WavImage* left, WavImage* right, int n, int channel,
                     void* user);

}  // namespace velmarod
