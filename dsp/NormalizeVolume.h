#pragma once
// Normalize Volume: a read-only scan measures each channel's energy in the
// band the ear hears best; the step turns it into one gain per channel; the
// apply pass multiplies by the gain, either clipping at full scale or
// limiting each 4096-sample block whose peak would pass it.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// The sums of the scan pass, in this order: sum of squares of channel 0 and
// 1, sample count of channel 0 and 1. Calls add their totals under a lock of
// their own, so many calls may share one record.
struct VolumeScanSums {
  double sumSquares[2];
  double count[2];
};
static_assert(sizeof(VolumeScanSums) == 4 * sizeof(double), "four doubles");

// The gains of the apply pass: channel 0, channel 1.
struct VolumeGains {
  double gain[2];
};

// Limiter block length and the offset of its second grid, whose first block
// is the half block before the offset.
inline constexpr uint32_t kVolumeLimiterBlock = 4096;
inline constexpr uint32_t kVolumeLimiterOffset = 2048;

// Channel callbacks, dispatched by the image's sample type. channel 0 uses
// entry 0, any other value entry 1.
// The band-passed image (LowPassNyquist by 4 minus by 26) whose squares were
// added to the sums (user: VolumeScanSums).
WavImage* ScanEarFrequencies(WavImage* image, int32_t overlap, int32_t channel, void* user);
// A copy multiplied by the gain, limited block by block on two grids, blended
// and clamped (user: VolumeGains).
WavImage* ApplyVolumeLimited(WavImage* image, int32_t overlap, int32_t channel, void* user);
// A copy multiplied by the gain and clipped at full scale (user: VolumeGains).
WavImage* ApplyVolumeClipped(WavImage* image, int32_t overlap, int32_t channel, void* user);

// The per-type kernels behind them.
template <class T>
WavImage* ScanEarFrequencies(WavImage* image, int32_t overlap, int32_t channel, void* user);
template <class T>
WavImage* ApplyVolumeLimited(WavImage* image, int32_t overlap, int32_t channel, void* user);
template <class T>
WavImage* ApplyVolumeClipped(WavImage* image, int32_t overlap, int32_t channel, void* user);

}  // namespace velmarod
