#pragma once
// The junction pass of a whole-file conversion at a change of sample rate:
// a block-long window centred on the seam after block i is converted again as
// one piece and cross-faded into what the block pass wrote there.
#include <cstdint>
#include <cstdio>

#include "dsp/WaveFile.h"
#include "dsp/WaveFormat.h"
#include "waveconv/FrameTypes.h"

namespace velmarod {

// The body shared by every source code, one instance per destination frame type.
template <class Dst>
void ConvertJunctionForCodes(SampleFormatCode srcCode, int blockIndex, int* blockCount, int* status,
                             uint32_t* srcBlockFrames, uint32_t* dstBlockFrames,
                             const WaveFormatEx* srcFormat, const WaveFormatEx* dstFormat,
                             wioFile* srcFile, std::FILE* dstFile);

// Junction blockIndex (the seam after that block). Returns at once when
// *status is not 0. Reads the source window (never past the audio of the data
// chunk; a short window is padded with silence), converts it, cross-fades it
// into the destination with the full weight on the seam and none at the
// window's ends, and writes it back. A failure is logged and sets *status to
// 6 (7 when the read-back buffer cannot be allocated); a failed conversion
// only leaves the junction out. Then reports progress and pumps messages.
template <class Src, class Dst>
void wioConvertJunction(int blockIndex, int* blockCount, int* status, uint32_t* srcBlockFrames,
                        uint32_t* dstBlockFrames, Src* srcFrameTag, Dst* dstFrameTag,
                        const WaveFormatEx* srcFormat, const WaveFormatEx* dstFormat, wioFile* srcFile,
                        std::FILE* dstFile) {
  ConvertJunctionForCodes<Dst>(FrameCode<Src>::value, blockIndex, blockCount, status, srcBlockFrames,
                               dstBlockFrames, srcFormat, dstFormat, srcFile, dstFile);
}

}  // namespace velmarod
