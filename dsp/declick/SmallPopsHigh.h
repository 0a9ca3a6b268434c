#pragma once
// Small pops at high and very high precision ("Small Pops Precision" 2 and
// 3), chosen by MinimizeSmallPops.
#include <cstdint>

#include "dsp/WavImage.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {

// Return null at once when the audio error code is set; null image:
// kAudioErrorNullParameter ("pSrc", "RemovePops_Q3(Q3)" /
// "RemovePops_Q4(Q4)"). Otherwise a new image with the input's header, owned
// by the caller. The input is not changed.
WavImage* RemovePops_Q3(const WavImage* image, int32_t channel, const SmallPopsSettings& settings);
WavImage* RemovePops_Q4(const WavImage* image, int32_t channel, const SmallPopsSettings& settings);

}  // namespace velmarod
