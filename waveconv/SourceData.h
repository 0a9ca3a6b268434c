#pragma once
// Where the audio of an open source WAV ends: the frames its header gives,
// never past the data chunk. What follows the data chunk in the file (LIST or
// ID3 chunks, padding) is not audio and is never read by the conversion.
#include <algorithm>
#include <cstdint>

#include "dsp/WaveFile.h"

namespace velmarod::waveconv_detail {

inline int64_t SourceAudioEnd(const wioFile& file, uint32_t srcAlign) {
  const uint64_t frameBytes = static_cast<uint64_t>(static_cast<uint32_t>(file.frameCount)) * srcAlign;
  return file.dataOffset + static_cast<int64_t>(std::min<uint64_t>(frameBytes, file.dataBytes));
}

}  // namespace velmarod::waveconv_detail
