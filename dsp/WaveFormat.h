#pragma once
// The WAVEFORMATEX record as it lies in a WAV file's "fmt " chunk and in the
// 46-byte header of every wave image and temporary WAV file: little-endian,
// no padding, 18 bytes with cbSize.
#include <cstdint>

namespace velmarod {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

#pragma pack(push, 1)
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)

static_assert(sizeof(WaveFormatEx) == 18, "WAVEFORMATEX is 18 bytes on disk");

// The tag that a format block read from a file stands for. An extensible
// block (tag 0xFFFE, cbSize of at least 22, 40 bytes or more) whose
// sub-format GUID is the PCM or IEEE-float one stands for tag 1 or 3 when it
// has one or two channels: its wBitsPerSample is the container size, which is
// how the samples lie, whatever its valid-bits field says. Every other block
// keeps its own tag, so other sub-formats stay compressed.
uint16_t PlainFormatTag(const WaveFormatEx& format, uint32_t formatBytes);

}  // namespace velmarod
