#pragma once
// Small level and mixing primitives the kernels combine: sum or difference of
// two images, scaling by a fraction, linear interpolation with clamping, and
// the full-scale value of a sample format code.
#include <cstdint>

#include "dsp/SampleFormatCode.h"
#include "dsp/WavImage.h"

namespace velmarod {

// pSrc1 := pSrc1 + pSrc2 (or - with subtract; times 0.5 with average), sample
// by sample, in place, stored by the store rule with clips counted in
// Clips().add. Both must be mono, of equal rate and data byte count. Returns
// pSrc1, or null after recording the audio error (kAudioErrorNullParameter,
// kAudioErrorNotMono or kAudioErrorIncompatibleSources).
WavImage* Add(WavImage* pSrc1, const WavImage* pSrc2, int average, int subtract);

// Scales the image in place by num / den (num -1 with den 1 inverts the
// polarity instead). Returns the audio error code.
int Volume(WavImage* pHdr, int num, int den);

// y0 at x0, y1 at x1, linear in between, the nearer end outside the range.
double InterpolateLinear(double x, double x0, double x1, double y0, double y1);

// Full-scale value of a sample format code: 127, 8388607, 2147483647, 1.0, or
// 32767 for codes 2 and 8 and any other value.
double GetFullScaleValue(SampleFormatCode code);

// The per-type kernels behind Add and Volume (data is count packed samples).
template <class T>
void AddSamples(uint8_t* dst, const uint8_t* src, size_t count, int average, int subtract);
template <class T>
void VolumeSamples(uint8_t* data, size_t count, int num, int den);

}  // namespace velmarod
