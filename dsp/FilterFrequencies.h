#pragma once
// Filter Frequencies: mains hum and its harmonics, everything below or above
// chosen frequencies, one band and up to six notches, removed by editing the
// spectra of FFT blocks. Every filter is brick-wall: a bin is kept, zeroed or
// multiplied by one constant gain.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// The Filter Frequencies settings of one channel: 26 signed 32-bit integers.
struct FilterSettings {
  int32_t cut60Hz;          // non-zero: remove 60 Hz hum
  int32_t cut50Hz;          // non-zero: remove 50 Hz hum
  int32_t removeHarmonics;  // non-zero: follow the hum up to the Nyquist frequency
  int32_t loPassFreq;       // remove below this frequency (Hz); 0 or less: off
  int32_t hiPassFreq;       // remove from this frequency up; 2147483647: off
  int32_t loPassFreq2;      // band to remove, lower edge ...
  int32_t hiPassFreq2;      // ... upper edge; off unless loPassFreq2 < hiPassFreq2
  int32_t sampleRate;       // Hz; turns frequencies into bins
  int32_t remFreq[6];       // notch centres (Hz); 0 or less: off
  int32_t dB[6];            // notch gains in dB
  int32_t q[6];             // notch quality; below 1 counts as 1
};
static_assert(sizeof(FilterSettings) == 26 * 4, "26 packed 32-bit integers");

// The value of hiPassFreq that switches the cut above off.
inline constexpr int32_t kFilterOff = 2147483647;

// Bin of frequency f for an n-point block at the given rate:
// trunc(f x n / rate + 0.5), in double. Rate must be positive.
int64_t FilterBin(double f, uint32_t n, int32_t rate);

// The spectrum callback: applies one FilterSettings record (user) to an
// n-point spectrum in place: DC, hum bands (50 Hz, then 60 Hz), cut below,
// cut above, band, notches. A record without a positive sample rate only
// removes DC.
void FilterFrequenciesCallback(uint32_t n, double* re, double* im, void* user);

// The channel callback of the Filter Frequencies step: user points to an
// array of two FilterSettings (one per channel). Stores the image's sample
// rate into record [channel] and filters the image in blocks of overlap
// points with a private copy of that record. A new image, or null
// (kAudioErrorNullParameter for a missing image, kAudioErrorNotMono for one
// that is not mono, kAudioErrorWrongParameter for a zero sample rate).
WavImage* FilterFrequencies(WavImage* image, int32_t overlap, int32_t channel, void* user);

}  // namespace velmarod
