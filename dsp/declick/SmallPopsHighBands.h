#pragma once
// The routines under the high (Q3) and very high (Q4) precision small-pops
// kernels. Both split a channel into bands with FFT blocks (Q3: 8 bands of
// 2048 points; Q4: 10 bands of 32768 points), limit every band but the lowest
// at a falling series of window lengths, band-pass each limited band again to
// its own bins and sum the bands.
#include <cstdint>

#include "dsp/WavImage.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {

// The chunk-engine overlap the small-pops step needs for a "Small Pops
// Precision": very high precision fades each band in from silence over 8192
// samples, so the re-processed junction window must reach past that; every
// other precision works with 2048.
inline constexpr int32_t kSmallPopsOverlap = 2048;
inline constexpr int32_t kSmallPopsVeryHighOverlap = 8192;
int32_t SmallPopsStepOverlap(int32_t precision);

// Edge period p_j = 6 x 2^j - j (2^0 taken as 1).
int32_t DePopEdgePeriod(int32_t j);

// A period at 44100 Hz scaled to rate: trunc(period x rate / 44100 + 0.5),
// at least 1 (below 3675 Hz the shortest period would round to 0).
int32_t DePopScaledPeriod(int32_t period, uint32_t rate);

// Half-width of a limiter window of nominal length `window` (samples at
// 44100 Hz) at rate: trunc(rate x window / 44100 + 0.5), at least 1.
int64_t DePopHalfWidth(uint32_t rate, int32_t window);

// The boost numerator g (gain g / 30) of the high bands for a peak factor,
// or 0 when no boost applies (peak factor above 34).
int32_t DePopBoostNumerator(uint32_t peakFactor);

// ---- high precision ----
inline constexpr int32_t kQ3Bands = 8;
inline constexpr int32_t kQ3Block = 2048;

// The band images of a channel, band 0 lowest; none when the split failed.
template <class T>
WaveBands DePopSplitBands_Q3(const WavImage* image, bool pulleyTurntable);
void FilterBand_Q3(int32_t band, int32_t shortPeriod, int32_t longPeriod, double* re, double* im, int32_t rate);
template <class T>
WavImage* DePopQ3FilterBand(const WavImage* image, int32_t lo, int32_t hi, int32_t n);
template <class T>
WavImage* DePopAux_Q3(const WavImage* image, int32_t peakFactor, int32_t timeWindow);
template <class T>
WavImage* DePopBand_Q3(const WavImage* image, int32_t window, int32_t peakFactor);
template <class T>
WavImage* DePopBandInner_Q3(const WavImage* image, int32_t window, int32_t peakFactor);
template <class T>
WavImage* RemovePops_Q3(const WavImage* image, const SmallPopsSettings& settings);

// ---- very high precision ----
inline constexpr int32_t kQ4Bands = 10;
inline constexpr int32_t kQ4Block = 32768;

// The band images of a channel, band 0 lowest; none when the split failed.
template <class T>
WaveBands DePopSplitBands_Q4(const WavImage* image, bool pulleyTurntable);
void FilterBand_Q4(int32_t band, int32_t highEdgePeriod, int32_t lowEdgePeriod, double* re, double* im,
                   int32_t rate);
template <class T>
WavImage* DePopQ4FilterBand(const WavImage* image, int32_t lo, int32_t hi, int32_t n);
template <class T>
WavImage* DePopAux_Q4(const WavImage* image, int32_t peakFactor, int32_t timeWindow);
template <class T>
WavImage* DePopBand_Q4(const WavImage* image, int32_t window, int32_t peakFactor);
template <class T>
WavImage* DePopBandInner_Q4(const WavImage* image, int32_t window, int32_t peakFactor);
template <class T>
WavImage* RemovePops_Q4(const WavImage* image, const SmallPopsSettings& settings);

}  // namespace velmarod
