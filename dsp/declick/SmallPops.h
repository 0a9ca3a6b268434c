#pragma once
// Minimize Small Pops: the precision choice, the window limiter shared by the
// precisions and the integer interpolation of their high-frequency boost.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// The choices of Minimize Small Pops, read once per run by its step.
struct SmallPopsSettings {
  int32_t peakFactor = 24;           // "DePop Peak Factor": limit in tenths of a window's mean level
  bool boostHighFrequencies = true;  // "Boost High Frequencies"
  int32_t precision = 1;             // "Small Pops Precision": 0 low, 1 normal, 2 high, 3 very high
  int32_t timeWindow = 2;            // "DePop Time Window": the longest window is 32 x 4^timeWindow
  bool pulleyTurntable = false;      // "Small Pops Pulley Turntable": the rumble bins are lowered
  bool highFrequenciesOnly = false;  // "Small Pops High Frequencies Only": the lowest limited band is left
};

// Channel callback of the small-pops step: runs the kernel that the
// precision names (anything but 0, 2 and 3 is normal). user points to the
// run's SmallPopsSettings (null: the defaults); overlap is not used.
WavImage* MinimizeSmallPops(WavImage* image, int32_t overlap, int32_t channel, void* user);

// Clamped linear interpolation in integers (64-bit products, divisions
// truncating toward zero).
int32_t InterpolateInt(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1);

// One limiter pass: windows of 2w + 1 samples (w = window scaled from
// 44100 Hz to the image's rate) clip each sample above peakFactor / 10 times
// the window's mean magnitude. Samples no window reaches stay silent.
template <class T>
WavImage* DePopBand(const WavImage* image, int32_t window, int32_t peakFactor);
WavImage* DePopBand(const WavImage* image, int32_t window, int32_t peakFactor);

// For an integer sample type: the most steps from silence (the byte less 128,
// the 24-bit value, the short or int itself) a sample may lie and keep its
// normalised value's magnitude at most h; -1 when even silence is above h.
// A sample is above the limiter's limit h exactly when it lies more steps
// from silence than this.
template <class T>
int64_t LimitSteps(double h);

// Two limiter passes per window length from 32 x 4^timeWindow (timeWindow at
// most 4) down to 32. Never frees its input.
WavImage* DePopAux(const WavImage* image, int32_t peakFactor, int32_t timeWindow);

}  // namespace velmarod
