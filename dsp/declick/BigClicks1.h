#pragma once
// Minimize Big Clicks, method 1: each channel is split at 600 Hz; clicks are
// silenced in the upper band and the two bands summed again.
#include <cstdint>

#include "dsp/WavImage.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {

// Channel callback of the big-clicks step for files that are not stereo. The
// input is read only; returns the new channel or null (audio error set).
// user: the run's BigClicksSettings (null: the defaults); channel is not used.
WavImage* BigClicks1(WavImage* image, int32_t overlap, int32_t channel, void* user);

// Pair callback for stereo files (user as above): both channels get the band
// edges of the left channel's rate. Outputs are set only on success.
void BigClicks1Stereo(WavImage** leftOut, WavImage** rightOut, WavImage* left, WavImage* right, int32_t overlap,
                      int32_t zero, void* user);

// Pair worker of one sample type: left and, when present, right. Outputs are
// written only on success, the right one only when right is given.
template <class T>
void BigClicks1(WavImage** leftOut, WavImage** rightOut, const WavImage* left, const WavImage* right,
                int32_t overlap, const BigClicksSettings& settings);

}  // namespace velmarod
