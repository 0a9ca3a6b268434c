#pragma once
// Small pops at normal precision: four bands split with 512-point FFT blocks,
// each upper band limited and cut back to its own bins, then summed.
#include <array>
#include <cstdint>

#include "dsp/WavImage.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod {

// Band edge bins of the 512-point split at a sample rate: band 0 keeps
// 0..e[0], band 1 e[0]+1..e[1], band 2 e[1]+1..e[2], band 3 e[2]+1..256.
// Each edge is bounded to 256. ok is false for rates below 3675 Hz, where the
// divisors reach 0.
struct PopSplitEdges {
  int32_t e54 = 0, e18 = 0, e6 = 0;  // edge divisors
  std::array<int32_t, 3> bin{};      // E0, E1, E2
  bool ok = false;
};
PopSplitEdges GetPopSplitEdges(int32_t rate);

// Uses the peak factor, boost, time window, pulley and high-frequencies-only
// choices of the settings.
template <class T>
WavImage* RemovePops(const WavImage* image, int32_t channel, const SmallPopsSettings& settings);
WavImage* RemovePops(const WavImage* image, int32_t channel, const SmallPopsSettings& settings);

// Four band images, owned by the caller, or all empty on failure. With
// pulleyTurntable the three lowest bins of band 0 are lowered.
template <class T>
std::array<WavePtr, 4> DePopSplitBands(const WavImage* image, bool pulleyTurntable);

// FFT band-pass in n-point blocks keeping bins above n/a (a non-zero) and up
// to n/b (b non-zero). band and bandCount are not used.
template <class T>
WavImage* DePopFilterBand(int32_t band, int32_t bandCount, const WavImage* image, int32_t a, int32_t b, int32_t n);

}  // namespace velmarod
