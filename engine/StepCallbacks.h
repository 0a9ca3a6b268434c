#pragma once
// The callback set a step hands to the chunk engine. The engine calls them on
// every chunk and every junction window, in the order analyse, pair (stereo
// only), per-channel (channel 0, then channel 1), after. Any member may be
// null and is then skipped.
//
// Ownership: every image handed to a callback belongs to the engine; a
// callback neither frees it nor keeps it. An image a callback returns (a
// channel result, a non-null pair output) is a new allocation, never its
// input, and belongs to the engine from the moment the callback returns: the
// engine holds it in a WavePtr, frees the input it replaces and later the
// result. A callback building its result in a WavePtr hands it over with
// release() in its return.
// A callback reports a failure by setting the audio error code and returning
// null.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// Called first; right is null for a mono chunk.
using AnalyseCallback = void (*)(WavImage* left, WavImage* right, int32_t overlap, void* user);

// Called for stereo chunks only, before any channel callback. The engine sets
// both outputs to null before the call; a non-null output replaces its
// channel. zero is always 0.
using PairCallback = void (*)(WavImage** newLeft, WavImage** newRight, WavImage* left, WavImage* right,
                              int32_t overlap, int32_t zero, void* user);

// Called with channel 0 for the left (or only) channel, then channel 1 for the
// right one; returns a replacement or null (no change).
using ChannelCallback = WavImage* (*)(WavImage* mono, int32_t overlap, int32_t channel, void* user);

// Called last.
using AfterCallback = void (*)(int32_t overlap, void* user);

struct StepCallbacks {
  AnalyseCallback analyse = nullptr;
  PairCallback pair = nullptr;
  ChannelCallback perChannel = nullptr;
  AfterCallback after = nullptr;
};

// The user value of a pass that carries a 32-bit word instead of a pointer.
inline void* UserWordAsUser(uint32_t word) { return reinterpret_cast<void*>(static_cast<uintptr_t>(word)); }
inline uint32_t UserWordFrom(const void* user) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)); }

// Runs the callbacks on one chunk or window, already split into L and (for
// stereo) R: analyse, pair, per-channel, after. The engine keeps owning L and
// R throughout: the callbacks see them as plain pointers, and whatever new
// image a callback returns is taken into a WavePtr at once, replacing (and
// freeing) the image it stands for. When stopOnError is
// true, the audio error code is looked at after analyse and after every
// callback that was called, and a set code ends the run with false; otherwise
// every callback runs. Returns true when every callback ran.
bool RunStepCallbacks(const StepCallbacks& cb, WavePtr& left, WavePtr& right, int32_t overlap, void* user,
                      bool stopOnError);

}  // namespace velmarod
