#pragma once
// Minimize Big Clicks, method 2: each channel is split into a bass band below
// 50 Hz, a low band from 50 to 600 Hz and a high band from 600 Hz up; clicks
// are silenced in every band and the three bands summed again.
#include <cstdint>

#include "dsp/WavImage.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {

// Band edges in Hz. The bass band starts at 30 Hz when the settings filter
// below 38 Hz, else at 0 (only the DC bin leaves).
inline constexpr int32_t kBigClicks2RumbleHz = 30;
inline constexpr int32_t kBigClicks2BassHz = 50;
inline constexpr int32_t kBigClicks2SplitHz = 600;

// Channel callback of the big-clicks step (method 2) for files that are not
// stereo. The input is read only; returns the new channel or null (audio
// error set). user: the run's BigClicksSettings (null: the defaults); channel
// is not used.
WavImage* BigClicks2(WavImage* image, int32_t overlap, int32_t channel, void* user);

// Pair callback for stereo files (user as above): both channels get the band
// edges of the left channel's rate. Outputs are set only on success.
void BigClicks2Stereo(WavImage** leftOut, WavImage** rightOut, WavImage* left, WavImage* right, int32_t overlap,
                      int32_t zero, void* user);

// Pair worker of one sample type: left and, when present, right. Outputs are
// written only on success, the right one only when right is given.
template <class T>
void BigClicks2(WavImage** leftOut, WavImage** rightOut, const WavImage* left, const WavImage* right,
                int32_t overlap, const BigClicksSettings& settings);

}  // namespace velmarod
