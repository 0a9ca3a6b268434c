#pragma once
// The step drivers of Minimize Big Clicks and Minimize Small Pops: each runs
// one chunk pass that rewrites the temporary WAV in place with the click and
// pop kernels.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/declick/SmallPops.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {

struct GlobalSettings;

// The choices of Minimize Big Clicks as the settings hold them.
BigClicksSettings BigClicksSettingsFrom(const GlobalSettings& settings);

// The choices of Minimize Small Pops as the settings hold them. The peak
// factor and the boost switch count by their low 16 bits.
SmallPopsSettings SmallPopsSettingsFrom(const GlobalSettings& settings);

// Each driver returns the audio error code at its end (0 for success), or
// kPassStoppedByUser when the user stopped the pass.

// Runs the big-clicks method that "Big Clicks Extra Precision" names.
template <class T>
int DoBigClicks(FILE* file, std::string fileName);

// Big clicks by method 1 (overlap 512): the pair kernel for a stereo file,
// the channel kernel for any other.
template <class T>
int DoBigClicks1(FILE* file, std::string fileName);

// Big clicks by method 2 and by method 3 (overlap 4096 each).
template <class T>
int DoBigClicks2(FILE* file, std::string fileName);
template <class T>
int DoBigClicks3(FILE* file, std::string fileName);

// Small pops with the word of the current settings (overlap 2048; 8192 at
// very high precision).
template <class T>
int DoSmallPops(FILE* file, std::string fileName);

}  // namespace velmarod
