#pragma once
// The eight-band split of big-clicks method 3: 1024-point FFT blocks with a
// hop of 896, each block cross-faded into the previous one over 128 samples.
// Band edges are periods in samples at 44100 Hz, scaled with the rate.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

inline constexpr int32_t kBgcBandCount = 8;
inline constexpr int32_t kBgcBlock = 1024;
inline constexpr int32_t kBgcFade = 128;

// Upper (a) and lower (b) edge divisors of band m: a = 6 x 2^(j-1) - j + 1
// (2^(j-1) taken as 1 for j = 0) and b = 6 x 2^j - j, with j = 7 - m.
int32_t BgcUpperDivisor(int32_t band);
int32_t BgcLowerDivisor(int32_t band);

// The bin of a divisor in a 1024-point block at the given rate:
// 1024 / trunc(divisor x rate / 44100 + 0.5). A period that rounds to 0
// (rates below 3675 Hz for the divisor 6) counts as 1, and the bin is at most
// 512, so an edge above the Nyquist frequency empties its band instead of
// reaching outside the spectrum.
int32_t BgcEdgeBin(int32_t divisor, int32_t rate);

// Clears, in band `band`'s 1024-bin spectrum (band m's bins start at entry
// 1024 x m of re and im), every bin outside the band: DC, bins 1..lo and
// their mirrors for band > 0, bins hi + 1..512 and their mirrors for band < 7.
// Returns at once when the audio error code is set; a band outside 0..7
// records kAudioErrorWrongParameter with "FilterBand(BGC)".
void FilterBand_BGC(int32_t band, int32_t a, int32_t b, double* re, double* im, int32_t rate);

// Eight band images (band 0 lowest) with the input's header and length, owned
// by the caller; none after recording the error (kAudioErrorNullParameter for
// a null image, kAudioErrorWrongParameter for no whole sample,
// kAudioErrorOutOfMemory) or when the audio error code is already set. With
// filterBelow38Hz, the lower-half bins below 38 Hz of band 0 are cleared
// (their mirrors are kept).
template <class T>
WaveBands BGCSplitBands(const WavImage* image, bool filterBelow38Hz);
WaveBands BGCSplitBands(const WavImage* image, bool filterBelow38Hz);

}  // namespace velmarod
