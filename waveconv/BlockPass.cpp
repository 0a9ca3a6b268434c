/*
 * Converts one block of a whole-file conversion. A conversion block is built for the source and
 * destination frame counts and sample formats. ReadBlock fills it from the source's current
 * position. The samples are cleaned and measured, then processed, and the resulting frames are
 * appended to the destination. Every failure is logged and leaves a nonzero status, and the loop
 * still goes on to report progress and pump messages.
 */
#include "waveconv/BlockPass.h"

#include <algorithm>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "dsp/LevelsAside.h"
#include "dsp/SampleLevels.h"
#include "waveconv/ConversionBlock.h"
#include "waveconv/NonFiniteSamples.h"
#include "waveconv/PassCommon.h"
#include "waveconv/SourceData.h"

namespace velmarod {
namespace {

using namespace waveconv_detail;

// Maps the block index to a progress value. The scale is 50 when the rates differ and there are
// two or more blocks, otherwise 110. For example, block 3 of 10 with differing rates gives 3*50/10
// = 15. A count of 0 gives 55, which avoids a division by zero. The index is clamped between 0 and
// the count, on whichever side the count's sign puts it, so the result never leaves the range
// between 0 and the scale.
int BlockProgress(int blockIndex, int blockCount, bool ratesEqual) {
  const int scale = (ratesEqual || static_cast<uint32_t>(blockCount) <= 1) ? 110 : 50;
  if (blockCount == 0) return scale / 2;
  int64_t i = blockIndex;
  if (blockCount > 0) i = std::clamp<int64_t>(i, 0, blockCount);
  else i = std::clamp<int64_t>(i, blockCount, 0);
  return static_cast<int>(i * scale / blockCount);
}

// Reads the block at the source's current position, limited to the audio of
// the data chunk. Returns the bytes read, 0 at the end of the audio, or -1
// after logging a failure.
int64_t ReadBlock(wioFile* srcFile, uint32_t srcAlign, uint8_t* buffer, uint64_t capacity,
                  int blockIndex) {
  RiffReader* reader = srcFile->hmmio;
  if (reader == nullptr) {
    LogPassFailure("Error reading source file, block # ", blockIndex, ": ", wioErrorText(kWioBadHandle));
    return -1;
  }
  // Counting from the data chunk's audio end means a read can never run into chunks that follow
  // the audio.
  const int64_t left = SourceAudioEnd(*srcFile, srcAlign) - reader->Tell();
  if (left <= 0) return 0;
  const int64_t want = static_cast<int64_t>(std::min<uint64_t>(capacity, static_cast<uint64_t>(left)));
  const int64_t got = reader->Read(buffer, want);
  if (got < 0) {
    LogPassFailure("Error reading source file, block # ", blockIndex, ": ", wioErrorText(kWioFileError));
    return -1;
  }
  // A short read counts as a failure, because the audio end promised more bytes than the file
  // delivered.
  if (got < want) {
    LogPassFailure("Error reading source file, block # ", blockIndex, ": ",
                   wioErrorText(kWioFileError) + kSourceEndsEarly);
    return -1;
  }
  return got;
}

}  // namespace

void ConvertBlockForCodes(SampleFormatCode srcCode, SampleFormatCode dstCode, int blockIndex,
                          int* blockCount, int* status, uint32_t* srcBlockFrames,
                          uint32_t* dstBlockFrames, const WaveFormatEx* srcFormat,
                          const WaveFormatEx* dstFormat, wioFile* srcFile, std::FILE* dstFile) {
  const uint32_t srcAlign = srcFormat->nBlockAlign;
  const uint32_t dstAlign = dstFormat->nBlockAlign;
  const uint32_t B = *srcBlockFrames;
  const uint32_t D = *dstBlockFrames;
  BlockRef block(new wioBlock(static_cast<int>(B), static_cast<int>(srcCode), static_cast<int>(srcAlign),
                               static_cast<int>(D), static_cast<int>(dstCode), static_cast<int>(dstAlign)));
  // A done or error flag already set at construction marks a block that could not be created, so
  // nothing is read.
  if (block->done != 0 || block->error != 0) {
    LogPassFailure("Error when creating block # ", blockIndex, ": ",
                   wioErrorText(static_cast<uint32_t>(block->error)));
    SetStatusIfClear(status, static_cast<int>(kWioFileError));
  } else {
    const int64_t got = ReadBlock(srcFile, srcAlign, block->srcBuf, static_cast<uint64_t>(B) * srcAlign,
                                  blockIndex);
    if (got < 0) {
      SetStatusIfClear(status, static_cast<int>(kWioFileError));
    } else if (got > 0) {
      SilenceUnreadTail(block->srcBuf, static_cast<uint64_t>(got), static_cast<uint64_t>(B) * srcAlign, srcCode);
      // The count of non-finite samples accumulates on the source across all blocks.
      srcFile->nonFiniteSamples +=
          SilenceNonFiniteSamples(block->srcBuf, static_cast<uint64_t>(got), srcCode, srcAlign);
      // Each source sample passes here once (the junction pass reads some
      // again): the measure of what the source holds is taken here.
      if (srcFile->levelsAside != nullptr) {
        // When a levelsAside is present, it alone takes the samples, and levels is not measured.
        srcFile->levelsAside->Take(block->srcBuf, static_cast<size_t>(got));
      } else if (srcFile->levels != nullptr) {
        MeasureSamples(block->srcBuf, static_cast<size_t>(got), srcFormat->wFormatTag, srcFormat->wBitsPerSample,
                       srcFormat->nChannels, *srcFile->levels);
      }
      block->Process();
      if (block->error != 0) {
        LogPassFailure("Error converting block # ", blockIndex, ": ",
                       wioErrorText(static_cast<uint32_t>(block->error)));
        SetStatusIfClear(status, static_cast<int>(kWioFileError));
      } else {
        // errno is cleared so that the value read after a short write belongs to this write.
        errno = 0;
        // The element size is one frame, so written counts whole frames and compares directly with
        // D.
        const size_t written = std::fwrite(block->dstBuf, dstAlign, D, dstFile);
        if (written < D) {
          const int err = errno;
          NoteDiskFullWriteTo(err, dstFile);
          LogPassFailure("Error writing destination file, block # ", blockIndex, ": ", ErrnoText(err));
          *status = static_cast<int>(kWioFileError);
        }
      }
    }
  }
  block.reset();  // the memory goes back before messages are pumped
  // Progress is reported even after a failure or at the end of the audio.
  SetProgressPercent(BlockProgress(blockIndex, *blockCount,
                                   srcFormat->nSamplesPerSec == dstFormat->nSamplesPerSec));
  PumpPendingMessages();
}

}  // namespace velmarod
