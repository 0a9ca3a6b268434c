#pragma once
// Small pops at high and very high precision. These kernels are not part of
// this build yet: kHighPrecisionPopsBuilt stays false until they are, and
// MinimizeSmallPops then records an audio error for precisions 2 and 3
// instead of calling them.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

inline constexpr bool kHighPrecisionPopsBuilt = false;

// Return null at once when the audio error code is set; null image: error 12
// ("pSrc", "RemovePops_Q3(Q3)" / "RemovePops_Q4(Q4)"). Otherwise a new image
// with the input's header, owned by the caller. The input is not changed.
WavImage* RemovePops_Q3(const WavImage* image, int32_t channel, uint32_t userWord);
WavImage* RemovePops_Q4(const WavImage* image, int32_t channel, uint32_t userWord);

}  // namespace velmarod
