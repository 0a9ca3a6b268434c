#pragma once
// Sample format codes: the in-memory layout of a buffer of frames, one of the
// six sample kinds in mono (1..6) or interleaved stereo (7..12, the mono code
// plus 6). Codes exist only in memory; no file holds them.
#include <cstdint>

#include "dsp/SampleTypes.h"
#include "dsp/WaveFormat.h"

namespace velmarod {

using SampleFormatCode = uint32_t;

inline constexpr SampleFormatCode kSfcByte = 1;
inline constexpr SampleFormatCode kSfcShort = 2;
inline constexpr SampleFormatCode kSfcInt24 = 3;
inline constexpr SampleFormatCode kSfcInt = 4;
inline constexpr SampleFormatCode kSfcFloat = 5;
inline constexpr SampleFormatCode kSfcDouble = 6;
inline constexpr SampleFormatCode kSfcByteStereo = 7;
inline constexpr SampleFormatCode kSfcShortStereo = 8;
inline constexpr SampleFormatCode kSfcInt24Stereo = 9;
inline constexpr SampleFormatCode kSfcIntStereo = 10;
inline constexpr SampleFormatCode kSfcFloatStereo = 11;
inline constexpr SampleFormatCode kSfcDoubleStereo = 12;

// Frame bytes of a code: 1, 2, 3, 4, 4, 8, 2, 4, 6, 8, 8, 16 for 1..12, and 0
// for any other value.
constexpr uint32_t GetFrameBytes(SampleFormatCode code) {
  constexpr uint32_t kFrameBytes[13] = {0, 1, 2, 3, 4, 4, 8, 2, 4, 6, 8, 8, 16};
  return code >= 1 && code <= 12 ? kFrameBytes[code] : 0;
}

constexpr bool IsValidSampleFormatCode(SampleFormatCode code) { return code >= 1 && code <= 12; }

// Channels of a valid code: 1 for 1..6, 2 for 7..12.
constexpr uint32_t SampleFormatChannels(SampleFormatCode code) { return code > 6 ? 2 : 1; }

// Sample type of a valid code (the kind of a stereo code is that of the code 6 lower).
constexpr SampleType SampleFormatType(SampleFormatCode code) {
  switch (code > 6 ? code - 6 : code) {
    case 1: return SampleType::Byte;
    case 2: return SampleType::Short;
    case 3: return SampleType::Int24;
    case 4: return SampleType::Int;
    case 5: return SampleType::Float;
    default: return SampleType::Double;
  }
}

// The code of a WAV format, or 0 when the format has none: PCM 8/16/24/32
// bits give 1/2/3/4, IEEE float 32/64 bits give 5/6, two channels add 6.
constexpr SampleFormatCode SampleFormatCodeOf(uint16_t formatTag, uint16_t bitsPerSample, uint16_t channels) {
  SampleFormatCode code = 0;
  if (formatTag == kWaveFormatPcm) {
    switch (bitsPerSample) {
      case 8: code = 1; break;
      case 16: code = 2; break;
      case 24: code = 3; break;
      case 32: code = 4; break;
      default: return 0;
    }
  } else if (formatTag == kWaveFormatIeeeFloat) {
    switch (bitsPerSample) {
      case 32: code = 5; break;
      case 64: code = 6; break;
      default: return 0;
    }
  } else {
    return 0;
  }
  if (channels == 2) return code + 6;
  return channels == 1 ? code : 0;
}

constexpr SampleFormatCode SampleFormatCodeOf(const WaveFormatEx& wf) {
  return SampleFormatCodeOf(wf.wFormatTag, wf.wBitsPerSample, wf.nChannels);
}

}  // namespace velmarod
