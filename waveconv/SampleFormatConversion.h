#pragma once
// Conversion of a run of frames between the twelve in-memory sample layouts
// (SampleFormatCode 1..12) at the same sample rate.
#include <cstdint>

namespace velmarod {

// Converts count frames of srcCode, read one every srcStride bytes from src,
// into count packed frames of dstCode at dst. Returns dst. A code outside
// 1..12 on either side writes nothing. Source and destination must not overlap.
void* ConvertSampleFormat(void* dst, uint32_t dstCode, const uint8_t* src, uint32_t srcCode,
                          uint32_t count, uint32_t srcStride);

}  // namespace velmarod
