#include "dsp/WaveFormat.h"

#include <cstring>

namespace velmarod {
namespace {

// The sub-format GUIDs share these last 14 bytes; the first two (the low
// half of Data1, little-endian) carry the plain tag they stand for.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kExtensibleBytes = 40;
constexpr uint16_t kExtensibleExtraBytes = 22;
constexpr size_t kSubFormatOffset = 24;

}  // namespace

uint16_t PlainFormatTag(const WaveFormatEx& format, uint32_t formatBytes) {
  if (format.wFormatTag != kWaveFormatExtensible) return format.wFormatTag;
  if (formatBytes < kExtensibleBytes || format.cbSize < kExtensibleExtraBytes) return format.wFormatTag;
  if (format.nChannels != 1 && format.nChannels != 2) return format.wFormatTag;
  const auto* guid = reinterpret_cast<const unsigned char*>(&format) + kSubFormatOffset;
  if (std::memcmp(guid + 2, kSubFormatTail, sizeof kSubFormatTail) != 0) return format.wFormatTag;
  const uint16_t subTag = static_cast<uint16_t>(guid[0] | (guid[1] << 8));
  if (subTag == kWaveFormatPcm || subTag == kWaveFormatIeeeFloat) return subTag;
  return format.wFormatTag;
}

}  // namespace velmarod
