#pragma once
// Resampling of a buffer of frames from one frame count to another, per
// sample type, for one or two interleaved channels.
#include <cstdint>

#include "dsp/SampleTypes.h"

namespace velmarod {

// Turns srcFrames frames of src into dstFrames frames at dst (same type and
// channel count; the buffers must not overlap). Each channel is resampled in
// double precision and, when its largest positive value exceeds full scale,
// scaled down as a whole so that it peaks at 1.0. Equal counts copy. Returns
// 1 on success, 0 when memory runs out or the channel count is not 1 or 2.
int wioResample(const uint8_t* src, int srcFrames, uint8_t* dst, int dstFrames, int channels);
int wioResample(const int16_t* src, int srcFrames, int16_t* dst, int dstFrames, int channels);
int wioResample(const int24* src, int srcFrames, int24* dst, int dstFrames, int channels);
int wioResample(const int32_t* src, int srcFrames, int32_t* dst, int dstFrames, int channels);
int wioResample(const float* src, int srcFrames, float* dst, int dstFrames, int channels);
int wioResample(const double* src, int srcFrames, double* dst, int dstFrames, int channels);

}  // namespace velmarod
