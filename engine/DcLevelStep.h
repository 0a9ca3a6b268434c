#pragma once
// The DC level step: measures the constant offset of each channel over the
// file's first ten seconds (leaving out the first half second) and, when
// either channel's offset exceeds 10 units of 16-bit full scale, removes it
// from every sample by one chunk pass.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/WavImage.h"

namespace velmarod {

// Offsets above this many 16-bit units (on either channel) are removed.
inline constexpr int32_t kDcLevelThreshold = 10;

// The step driver. tmp is the caller's open stream of the temporary WAV.
// Failures set the audio error code (kAudioErrorReadFile: header or
// measuring frames not readable, kAudioErrorOutOfMemory,
// kAudioErrorWrongParameter: a header with no frame size); the chunk pass
// sets its own.
template <class T>
void CheckDCLevel(FILE* tmp, const std::string& fileName);

// The DC word of an image: the mean of each channel from half a second on,
// in 16-bit units rounded half away from zero; left (or only) channel in the
// low 16 bits, right in the high 16 bits.
template <class T>
uint32_t ComputeDCLevel(const WavImage* image);

// The correction word of a DC word: each 16-bit half negated. A half of
// -32768 becomes +32767, the largest correction there is.
uint32_t DcCorrectionWord(uint32_t dcWord);

// Channel callback of the removal pass: a new image with the channel's
// correction (low half of the user word for channel 0, high half otherwise,
// in 16-bit units) added to every sample, clipped to full scale. Clips count
// in Clips().add, every sample in Clips().produced.
template <class T>
WavImage* ApplyDCLevel(WavImage* image, int32_t overlap, int32_t channel, void* user);

}  // namespace velmarod
