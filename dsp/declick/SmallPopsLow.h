#pragma once
// Small pops at low precision: bands made with the Nyquist low-pass.
#include <cstdint>

#include "dsp/WavImage.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {

// Works on every sample type through the primitives it calls. Uses the peak
// factor, boost and time window of the settings. Returns a new image or null
// (audio error set).
WavImage* RemovePopsLowPrecision(const WavImage* image, int32_t channel, const SmallPopsSettings& settings);

}  // namespace velmarod
