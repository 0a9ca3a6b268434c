#pragma once
// Stereo Modifiers: swap the channels, make the lowest frequencies mono, or
// keep only what both channels have in common, by editing the left and right
// spectra of each FFT block together (run through FilterLeftRight).
#include <cstdint>

namespace velmarod {

// The choices of Stereo Modifiers, read once per run by its step.
struct StereoModifierSettings {
  bool reverseChannels = false;     // "Stereo Modifiers Reverse Channels"
  bool lowFrequenciesMono = false;  // "Stereo Modifiers LF2MN"
  bool centerOnly = false;          // "Stereo Modifiers Center Only"
};

// The stereo spectrum callback: zeroes DC of both channels, then reverses
// the channels, makes the lowest frequencies mono and keeps the centre only,
// in that order, as the StereoModifierSettings that user points to choose
// (null: none of them). Keeps no state.
void StereoModifiersCallback(uint32_t n, double* reL, double* imL, double* reR, double* imR, void* user);

// Bins 1 .. result - 1 are made mono by LF2MN: trunc(n x 120 / 44100 + 0.5),
// at most n / 2.
uint32_t StereoLowBinLimit(uint32_t n);

}  // namespace velmarod
