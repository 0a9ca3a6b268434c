#pragma once
// A cheap time-domain low-pass: the means of blocks of n samples, then a
// smooth cubic curve through those means. The larger n, the lower the corner.
#include "dsp/WavImage.h"

namespace velmarod {

// A new image (same header and length) holding the means of blocks of n
// samples centred at 0, n, 2n, ...; null on error (kAudioErrorNullParameter
// "pSrc", kAudioErrorNotMono for stereo, or kAudioErrorOutOfMemory when memory
// runs out).
WavImage* DivideNyquist(const WavImage* pSrc, int n);

// A new image holding the cubic Hermite curve through the block means of a
// DivideNyquist result, clamped to [-1, 1] with clips counted in Clips().nyquist.
WavImage* InterpolateNyquist(const WavImage* image, int n);

// InterpolateNyquist(DivideNyquist(image, n), n); the intermediate is freed and
// the input is not changed. n = 1 gives an exact copy.
WavImage* LowPassNyquist(const WavImage* image, int n);

}  // namespace velmarod
