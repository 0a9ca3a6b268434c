#pragma once
// The Stereo Modifiers step: one chunk pass in which each stereo chunk is
// FFT-filtered as a left/right pair by the Stereo Modifiers spectrum
// callback. Mono files pass through unchanged.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/StereoModifiers.h"

namespace velmarod {

struct GlobalSettings;

// The choices of the step as the settings hold them.
StereoModifierSettings StereoModifierSettingsFrom(const GlobalSettings& settings);

inline constexpr int32_t kStereoModifiersOverlap = 4096;

// The step driver: returns the audio error code at its end, or
// kPassStoppedByUser when the user stopped it with no error set.
template <class T>
int StereoModifiers(FILE* file, std::string fileName);

}  // namespace velmarod
