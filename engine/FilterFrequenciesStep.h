#pragma once
// The Filter Frequencies step: one chunk pass that FFT-filters every channel
// of the temporary WAV in place with the settings of the Filter Frequencies
// dialog.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/FilterFrequencies.h"

namespace velmarod {

// Block length of the step's FFT and the pass's overlap.
inline constexpr int32_t kFilterOverlap = 16384;

// Fills the record from the settings as they are (sampleRate 44100) and
// returns it.
FilterSettings* GetFilterSettings(FilterSettings* record);

// The step driver: returns the audio error code at its end, or
// kPassStoppedByUser when the user stopped it with no error set.
template <class T>
int DoFilters(FILE* tmp, std::string fileName);

}  // namespace velmarod
