/*
 * Replaces NaN and infinite float or double samples in a raw frame buffer with 0 and returns how
 * many it replaced; integer formats and invalid codes are left untouched and count 0.
 */
#include "waveconv/NonFiniteSamples.h"

#include <cmath>
#include <cstring>

namespace velmarod {
namespace {

template <class T>
uint64_t SilenceFrames(uint8_t* bytes, uint64_t byteCount, uint32_t channels, uint32_t stride) {
  // A stride too short to hold one frame's samples would make frames overlap, so such a buffer is
  // left alone.
  if (stride < channels * sizeof(T)) return 0;
  uint64_t found = 0;
  // Only whole frames are visited; trailing bytes shorter than stride are skipped.
  for (uint64_t at = 0; at + stride <= byteCount; at += stride) {
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t* p = bytes + at + c * sizeof(T);
      T v;
      std::memcpy(&v, p, sizeof v);
      if (std::isfinite(v)) continue;
      const T silence = 0;
      std::memcpy(p, &silence, sizeof silence);
      ++found;
    }
  }
  return found;
}

}  // namespace

uint64_t SilenceNonFiniteSamples(uint8_t* bytes, uint64_t byteCount, SampleFormatCode code, uint32_t stride) {
  if (!IsValidSampleFormatCode(code)) return 0;
  const uint32_t channels = SampleFormatChannels(code);
  switch (SampleFormatType(code)) {
    case SampleType::Float: return SilenceFrames<float>(bytes, byteCount, channels, stride);
    case SampleType::Double: return SilenceFrames<double>(bytes, byteCount, channels, stride);
    default: return 0;
  }
}

}  // namespace velmarod
