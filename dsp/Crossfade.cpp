/*
 * Each overload below hands its samples to one shared template: both values go to the normalised
 * double scale, Blend computes the point on the line, and StoreSample puts it back into the sample
 * type. Stereo frames run the same blend on left and right with the same positions.
 */
#include "dsp/Crossfade.h"

namespace velmarod {

namespace {

// The blend in the normalised scale; the position differences are taken as
// integers (64-bit so that no difference overflows).
inline double Blend(int32_t pos, int32_t from, int32_t to, double xa, double xb) {
  // Positions outside the span return the nearer end. The comparisons flip when the fade runs
  // backwards (from > to), so either direction works.
  if (from < to) {
    if (pos < from) return xa;
    if (pos > to) return xb;
  } else if (from > to) {
    if (pos > from) return xa;
    if (pos < to) return xb;
  } else {
    // When from equals to the line has no length, so the mean is returned and the division below
    // is never reached with a zero divisor.
    return (xa + xb) / 2.0;
  }
  // The differences are widened to int64 first. With from = INT32_MIN and to = INT32_MAX, for
  // instance, to - from would overflow int32.
  const double toMinusPos = static_cast<double>(static_cast<int64_t>(to) - pos);
  const double posMinusFrom = static_cast<double>(static_cast<int64_t>(pos) - from);
  const double toMinusFrom = static_cast<double>(static_cast<int64_t>(to) - from);
  // With from = 0, to = 4, pos = 3 this gives (1·xa + 3·xb) / 4. With from = 4, to = 0, pos = 1 it
  // gives (-1·xa - 3·xb) / -4, the same weights, since the signs cancel.
  return (toMinusPos * xa + posMinusFrom * xb) / toMinusFrom;
}

template <class T>
inline T CrossfadeSample(int32_t pos, int32_t from, int32_t to, T a, T b) {
  return StoreSample<T>(Blend(pos, from, to, SampleToDouble(a), SampleToDouble(b)));
}

template <class T>
inline StereoFrame<T> CrossfadeFrame(int32_t pos, int32_t from, int32_t to, StereoFrame<T> a, StereoFrame<T> b) {
  return StereoFrame<T>{CrossfadeSample<T>(pos, from, to, a.left, b.left),
                        CrossfadeSample<T>(pos, from, to, a.right, b.right)};
}

}  // namespace

StereoFrame<uint8_t> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<uint8_t> a, StereoFrame<uint8_t> b) {
  return CrossfadeFrame(pos, from, to, a, b);
}
StereoFrame<int16_t> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<int16_t> a, StereoFrame<int16_t> b) {
  return CrossfadeFrame(pos, from, to, a, b);
}
StereoFrame<int32_t> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<int32_t> a, StereoFrame<int32_t> b) {
  return CrossfadeFrame(pos, from, to, a, b);
}
StereoFrame<float> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<float> a, StereoFrame<float> b) {
  return CrossfadeFrame(pos, from, to, a, b);
}
StereoFrame<double> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<double> a, StereoFrame<double> b) {
  return CrossfadeFrame(pos, from, to, a, b);
}
StereoFrame<int24> wioCrossfade(int32_t pos, int32_t from, int32_t to, StereoFrame<int24> a, StereoFrame<int24> b) {
  return CrossfadeFrame(pos, from, to, a, b);
}
// The single-sample overloads skip the frame split and blend one value directly.
int24 wioCrossfade(int32_t pos, int32_t from, int32_t to, int24 a, int24 b) {
  return CrossfadeSample(pos, from, to, a, b);
}
uint8_t wioCrossfade(int32_t pos, int32_t from, int32_t to, uint8_t a, uint8_t b) {
  return CrossfadeSample(pos, from, to, a, b);
}
int16_t wioCrossfade(int32_t pos, int32_t from, int32_t to, int16_t a, int16_t b) {
  return CrossfadeSample(pos, from, to, a, b);
}
int32_t wioCrossfade(int32_t pos, int32_t from, int32_t to, int32_t a, int32_t b) {
  return CrossfadeSample(pos, from, to, a, b);
}
float wioCrossfade(int32_t pos, int32_t from, int32_t to, float a, float b) {
  return CrossfadeSample(pos, from, to, a, b);
}
double wioCrossfade(int32_t pos, int32_t from, int32_t to, double a, double b) {
  return CrossfadeSample(pos, from, to, a, b);
}

}  // namespace velmarod
