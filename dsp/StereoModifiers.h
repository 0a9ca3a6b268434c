#pragma once
// Stereo Modifiers: swap the channels, make the lowest frequencies mono, or
// keep only what both channels have in common, by editing the left and right
// spectra of each FFT block together (run through FilterLeftRight).
#include <cstdint>

namespace velmarod {

// The stereo spectrum callback: zeroes DC of both channels, then applies
// "Stereo Modifiers Reverse Channels", "Stereo Modifiers LF2MN" and
// "Stereo Modifiers Center Only" in that order. user is not used; keeps no
// state.
void StereoModifiersCallback(uint32_t n, double* reL, double* imL, double* reR, double* imR, void* user);

// Bins 1 .. result - 1 are made mono by LF2MN: trunc(n x 120 / 44100 + 0.5),
// at most n / 2.
uint32_t StereoLowBinLimit(uint32_t n);

}  // namespace velmarod
