#pragma once
// A float or double sample that is not a finite number (NaN, an infinity)
// is damage, not sound: every filter it meets spreads it over the samples
// around it, and a file that holds one plays as a gap. The conversion reads
// such a sample as silence where it stands and counts it.
#include <cstdint>

#include "dsp/SampleFormatCode.h"

namespace velmarod {

// Sets every sample of the frames in bytes (laid out as code, one frame
// every stride bytes; a partial frame at the end is left alone) that is not
// a finite number to 0 and returns how many there were. Integer codes hold
// none: nothing is read, 0 is returned.
uint64_t SilenceNonFiniteSamples(uint8_t* bytes, uint64_t byteCount, SampleFormatCode code, uint32_t stride);

}  // namespace velmarod
