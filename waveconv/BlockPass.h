#pragma once
// The block pass of a whole-file conversion: one two-second block of the
// source, converted and resampled on its own, appended to the destination.
#include <cstdint>
#include <cstdio>

#include "dsp/WaveFile.h"
#include "dsp/WaveFormat.h"
#include "waveconv/FrameTypes.h"

namespace velmarod {

// The body shared by every (source, destination) pair.
void ConvertBlockForCodes(SampleFormatCode srcCode, SampleFormatCode dstCode, int blockIndex,
                          int* blockCount, int* status, uint32_t* srcBlockFrames,
                          uint32_t* dstBlockFrames, const WaveFormatEx* srcFormat,
                          const WaveFormatEx* dstFormat, wioFile* srcFile, std::FILE* dstFile);

// Block blockIndex of blockCount: reads srcBlockFrames source frames at the
// source's current position (never past the audio of its data chunk; a
// short last block is padded with silence), converts them to dstBlockFrames
// frames and appends them to dstFile. A failure is logged and sets *status
// to 6. Then reports progress and pumps pending window messages. The two
// frame tags only select the pair.
template <class Src, class Dst>
void wioConvertBlock(int blockIndex, int* blockCount, int* status, uint32_t* srcBlockFrames,
                     uint32_t* dstBlockFrames, Src* srcFrameTag, Dst* dstFrameTag,
                     const WaveFormatEx* srcFormat, const WaveFormatEx* dstFormat, wioFile* srcFile,
                     std::FILE* dstFile) {
  ConvertBlockForCodes(FrameCode<Src>::value, FrameCode<Dst>::value, blockIndex, blockCount, status,
                       srcBlockFrames, dstBlockFrames, srcFormat, dstFormat, srcFile, dstFile);
}

}  // namespace velmarod
