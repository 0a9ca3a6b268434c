#pragma once
// FFT band-pass of the big-clicks methods: keeps the bins between two edge
// frequencies of a mono image, block by block, each block cross-faded into the
// previous one.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// "No upper edge" for hiHz.
inline constexpr int32_t kNoUpperEdge = 2147483647;

// Edge bin of a frequency for an n-point block: trunc(hz * n / rate + 0.5) in
// double, a value that does not fit a 32-bit int becoming negative, then
// clamped to 0..n/2.
int32_t BandEdgeBin(int32_t hz, int32_t n, int32_t rate);

// A new band image (the source's header, silence where nothing was written)
// keeping bins a+1..b of every n-point block (everything above a when b is 0),
// or null when the audio error code is set or the image cannot be allocated.
// n must be a power of two; rate places the edges.
template <class T>
WavImage* FilterAudioBand(const WavImage* image, int32_t loHz, int32_t hiHz, int32_t n, int32_t rate);

// One band of FilterAudioBandsOf: its edge frequencies, as FilterAudioBand
// takes them.
struct AudioBandEdges {
  int32_t loHz;
  int32_t hiHz;
};

// Several bands of one image at once, each the image FilterAudioBand makes of
// the same edges: every block is transformed forward once and back once per
// band. The caller owns the images it gets in out[0..bandCount). False, with
// every out[i] empty, when the audio error code is set or an image cannot be
// allocated (the code is then set).
template <class T>
bool FilterAudioBandsOf(const WavImage* image, const AudioBandEdges* bands, int bandCount, int32_t n, int32_t rate,
                        WavePtr* out);

// Dispatches on the image's sample type.
WavImage* FilterAudioBand(const WavImage* image, int32_t loHz, int32_t hiHz, int32_t n, int32_t rate);

}  // namespace velmarod
