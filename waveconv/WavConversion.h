#pragma once
// Whole-file WAV conversion: one open source WAV into a new destination WAV
// with another sample rate, channel count or sample layout.
#include <string>

#include "dsp/WaveFormat.h"

namespace velmarod {

struct wioFile;

// Converts the open source (left open, its read position wherever the
// conversion leaves it) into a new file at dstPath written with the 46-byte
// header. Both formats must be 8-, 16-, 24- or 32-bit PCM or 32- or 64-bit IEEE
// float, mono or stereo, with a usable sample rate and block alignment.
// Returns a wio error code: 0 when the destination holds the converted WAV;
// after any failure no destination is left behind.
int wioWAV2WAV(const WaveFormatEx& srcFormat, wioFile& source, const WaveFormatEx& dstFormat,
               const std::string& dstPath);

}  // namespace velmarod
