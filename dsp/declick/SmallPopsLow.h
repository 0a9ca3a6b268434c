#pragma once
// Small pops at low precision: bands made with the Nyquist low-pass.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// Works on every sample type through the primitives it calls. Returns a new
// image or null (audio error set).
WavImage* RemovePopsLowPrecision(const WavImage* image, int32_t channel, uint32_t userWord);

}  // namespace velmarod
