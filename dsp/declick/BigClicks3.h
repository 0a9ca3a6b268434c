#pragma once
// Minimize Big Clicks, method 3: each channel is split into eight bands; in
// every band a stretch of half-waves around each click is scaled down under a
// straight line between the peaks of the unmarked half-waves on either side,
// and the bands are summed again.
#include <cstdint>
#include <vector>

#include "dsp/WavImage.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {

// Channel callback of the big-clicks step (method 3) for files that are not
// stereo. user: the run's BigClicksSettings (null: the defaults); overlap and
// channel are not used. Returns the new channel or null (audio error set).
WavImage* BigClicks3(WavImage* image, int32_t overlap, int32_t channel, void* user);

// Pair callback for stereo files (user as above); each channel is split at
// its own rate.
// Outputs are set only on success.
void BigClicks3Stereo(WavImage** newLeft, WavImage** newRight, WavImage* left, WavImage* right, int32_t overlap,
                      int32_t reserved, void* user);

// Pair driver of one sample type: left and, when given, right.
template <class T>
void BigClicks3(WavImage** newLeft, WavImage** newRight, const WavImage* left, const WavImage* right,
                const BigClicksSettings& settings);

// Half-waves of a band with references over radii 3..19; sign changes are
// looked for among samples 10..count-11, the half-wave still open at the end
// is closed at sample count-11, and fewer than 21 samples give an empty list.
template <class T>
HalfWaveList SegmentWaves3(const uint8_t* samples, int32_t count);

// Level and spread of every record from the references within the level
// window that lie within 1.5 standard deviations of their mean.
void WaveStats3(WaveSegment* list, int32_t nSegments, int32_t W);

// IsPeriodic for index >= 1; record 0 is never periodic.
template <class T>
int IsPeriodic3(const uint8_t* samples, int32_t count, const WaveSegment* list, int32_t index, int32_t W);

// Detects the clicks of one band image with the threshold d / 3 (d the click
// factor of the slope trigger) and repairs the marked half-waves in place.
// bandIndex is not used.
template <class T>
void BigClicks3Band(int32_t bandIndex, WavImage* band, int32_t slopeTrigger);

}  // namespace velmarod
