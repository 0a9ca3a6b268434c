#pragma once
// One frame of a linear crossfade: the value at pos of the straight line from
// a at position `from` to b at position `to`, the nearer end outside the
// range, the mean when from equals to. Integer samples are blended as
// normalised doubles and stored back (rounded half away from zero, clamped to
// the type's range); float and double are blended directly, unclamped. The
// channels of a stereo frame are blended independently.
#include <cstdint>

#include "dsp/SampleTypes.h"

namespace velmarod {

StereoFrame<uint8_t> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<uint8_t> a, StereoFrame<uint8_t> b);
StereoFrame<int16_t> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<int16_t> a, StereoFrame<int16_t> b);
StereoFrame<int32_t> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<int32_t> a, StereoFrame<int32_t> b);
StereoFrame<float> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<float> a, StereoFrame<float> b);
StereoFrame<double> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<double> a, StereoFrame<double> b);
StereoFrame<int24> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<int24> a, StereoFrame<int24> b);
int24 wioCrossfade(int32_t pos, int32_t from, int32_t to, int24 a, int24 b);
uint8_t wioCrossfade(int32_t pos, int32_t from, int32_t to, uint8_t a, uint8_t b);
int16_t wioCrossfade(int32_t pos, int32_t from, int32_t to, int16_t a, int16_t b);
int32_t wioCrossfade(int32_t pos, int32_t from, int32_t to, int32_t a, int32_t b);
float wioCrossfade(int32_t pos, int32_t from, int32_t to, float a, float b);
double wioCrossfade(int32_t pos, int32_t from, int32_t to, double a, double b);

}  // namespace velmarod
