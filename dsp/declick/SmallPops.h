#pragma once
// Minimize Small Pops: the precision choice, the window limiter shared by the
// precisions and the integer interpolation of their high-frequency boost.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// The small-pops user word: peak factor in bits 16..31, boost flag in bits
// 0..15, both unsigned 16-bit.
inline uint32_t SmallPopsPeakFactor(uint32_t userWord) { return (userWord >> 16) & 0xFFFFu; }
inline uint32_t SmallPopsBoost(uint32_t userWord) { return userWord & 0xFFFFu; }

// The user word as the chunk engine carries it in its untyped user pointer.
inline uint32_t SmallPopsUserWordFrom(const void* user) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user));
}
inline void* SmallPopsUserWordAsUser(uint32_t userWord) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(userWord));
}

// Channel callback of the small-pops step: runs the kernel that "Small Pops
// Precision" names (0 low, 1 normal, 2 high, 3 very high, anything else
// normal). user carries the small-pops user word; overlap is not used.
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

// Two limiter passes per window length from 32 x 4^"DePop Time Window" down to
// 32. Never frees its input.
WavImage* DePopAux(const WavImage* image, int32_t peakFactor);

}  // namespace velmarod
