/*
 * Rebuilds each seam between two converted blocks when the sample rate changes. The source window
 * that starts half a block into block i is read and converted again as one wioBlock. It is then
 * cross-faded with the bytes the block pass already wrote at the matching destination window, and
 * those bytes are overwritten. ConvertJunctionForCodes drives one junction: it builds the record,
 * reads through ReadSourceWindow, silences non-finite samples, runs Process and hands the result
 * to RewriteDestinationWindow, which reads back, blends through CrossfadeWindow and writes. Block
 * sizes come through the driver's shared pointers, and *status is the conversion's running status.
 */
#include "waveconv/JunctionPass.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/WorkBlockPool.h"
#include "dsp/Crossfade.h"
#include "waveconv/ConversionBlock.h"
#include "waveconv/NonFiniteSamples.h"
#include "waveconv/PassCommon.h"
#include "waveconv/SourceData.h"

namespace velmarod {
namespace {

using namespace waveconv_detail;

// The straight line from 50 at junction 0 to 110 at junction n, in 64 bits.
int JunctionProgress(int blockIndex, int blockCount) {
  // Widened to 64 bits so that 110 * i cannot overflow; for example n = 4, i = 1 gives (50 * 3 +
  // 110 * 1) / 4 = 65.
  const int64_t i = blockIndex;
  const int64_t n = blockCount;
  // With no junctions a fixed midpoint is returned, which also keeps the division below away from
  // zero.
  if (n == 0) return 80;
  // Indices outside the range between 0 and n are clamped to the end values, whichever sign n has.
  if (n > 0) {
    if (i < 0) return 50;
    if (i > n) return 110;
  } else {
    if (i > 0) return 50;
    if (i < n) return 110;
  }
  return static_cast<int>((50 * (n - i) + 110 * i) / n);
}

// Frames are copied through memcpy, so the byte buffers need no alignment for Dst; frame f starts
// f * sizeof(Dst) bytes in.
template <class Dst>
Dst LoadFrame(const uint8_t* p, size_t f) {
  Dst v;
  std::memcpy(&v, p + f * sizeof(Dst), sizeof(Dst));
  return v;
}

template <class Dst>
void StoreFrame(uint8_t* p, size_t f, const Dst& v) {
  std::memcpy(p + f * sizeof(Dst), &v, sizeof(Dst));
}

// The new data gets weight 0 at window frame 0, 1 at frame h (the seam) and
// falls back toward 0 at the window's end; the old data gets the rest.
template <class Dst>
void CrossfadeWindow(uint8_t* fresh, const uint8_t* old, uint32_t D) {
  // h is the seam's frame within the window: with D = 88200, h = 44100 and the second loop covers
  // frames 44100 to 88199; an odd D leaves the extra frame to the second half.
  const uint32_t h = D >> 1;
  for (uint32_t f = 0; f < h; ++f) {
    // Both inputs are read at frame f before the blend is stored there, so writing back into fresh
    // in place loses nothing; fresh then holds the bytes to be written.
    const Dst v = wioCrossfade(static_cast<int32_t>(f), 0, static_cast<int32_t>(h), LoadFrame<Dst>(old, f),
                               LoadFrame<Dst>(fresh, f));
    StoreFrame(fresh, f, v);
  }
  for (uint32_t f = h; f < D; ++f) {
    // fresh and old swap places here, which turns the new data's rising weight of the first half
    // into a falling one.
    const Dst v = wioCrossfade(static_cast<int32_t>(f), static_cast<int32_t>(h), static_cast<int32_t>(D),
                               LoadFrame<Dst>(fresh, f), LoadFrame<Dst>(old, f));
    StoreFrame(fresh, f, v);
  }
}

// What happened to the junction before the cross-fade.
enum class WindowRead { Ok, Empty, Failed };

// Reads capacity bytes of source at offset, clipped to the end of the data chunk's audio. Empty
// means the window starts at or past that end, so there is nothing to convert. Failed is logged
// here, but the caller sets the status.
WindowRead ReadSourceWindow(wioFile* srcFile, uint32_t srcAlign, SampleFormatCode srcCode, int64_t offset,
                            uint8_t* buffer, uint64_t capacity, int blockIndex) {
  const RiffReader* reader = srcFile->hmmio;
  if (reader == nullptr || offset < 0) {
    LogPassFailure("Error seeking source file, junction block # ", blockIndex, ": ",
                   wioErrorText(kWioFileError));
    return WindowRead::Failed;
  }
  const int64_t left = SourceAudioEnd(*srcFile, srcAlign) - offset;
  if (left <= 0) return WindowRead::Empty;
  // Example: with 100000 bytes of audio left and a capacity of 384000, want is 100000, and
  // SilenceUnreadTail fills the remaining 284000 bytes with silence.
  const int64_t want = static_cast<int64_t>(std::min<uint64_t>(capacity, static_cast<uint64_t>(left)));
  const int64_t got = reader->ReadAt(offset, buffer, want);
  if (got < 0) {
    LogPassFailure("Error reading source file, junction block # ", blockIndex, ": ",
                   wioErrorText(kWioFileError));
    return WindowRead::Failed;
  }
  // A read shorter than the clipped length means the file holds less than its data chunk claims;
  // that is a failure, not something to pad.
  if (got < want) {
    LogPassFailure("Error reading source file, junction block # ", blockIndex, ": ",
                   wioErrorText(kWioFileError) + kSourceEndsEarly);
    return WindowRead::Failed;
  }
  SilenceUnreadTail(buffer, static_cast<uint64_t>(got), capacity, srcCode);
  return WindowRead::Ok;
}

// Cross-fades and rewrites the destination window of a converted junction.
template <class Dst>
void RewriteDestinationWindow(wioBlock* block, int blockIndex, int* status, uint32_t D, uint32_t dstAlign,
                              std::FILE* dstFile) {
  // The destination window starts half a block into block i, after the 46 header bytes: i = 2, D =
  // 88200, dstAlign = 4 gives 46 + (176400 + 44100) * 4 = 882046, computed in 64 bits before the
  // cast to off_t.
  const uint64_t offset = 46 + (static_cast<uint64_t>(blockIndex) * D + D / 2) * dstAlign;
  if (fseeko(dstFile, static_cast<off_t>(offset), SEEK_SET) != 0) {
    LogPassFailure("Error seeking destination file, junction block # ", blockIndex, ": ",
                   wioErrorText(kWioFileError));
    SetStatusIfClear(status, static_cast<int>(kWioFileError));
    return;
  }
  // Zeroed: a window that runs past the end of what the block pass wrote
  // reads fewer frames, and the rest cross-fades with silence.
  const WorkArray<uint8_t> old = TakeWorkArray<uint8_t>(static_cast<size_t>(D) * dstAlign);
  if (old != nullptr) std::memset(old.get(), 0, static_cast<size_t>(D) * dstAlign);
  if (old == nullptr) {
    *status = static_cast<int>(kWioNoMemory);
    LogPassFailure("Error reading source file, junction block # ", blockIndex, " (allocating p2): ",
                   wioErrorText(kWioNoMemory));
    return;
  }
  // Reads whole frames only. A count between 1 and D leaves the rest zeroed, and 0 is an error
  // only when end of file was not the reason.
  const size_t got = std::fread(old.get(), dstAlign, D, dstFile);
  if (got == 0 && !std::feof(dstFile)) {
    LogPassFailure("Error reading source file, junction block # ", blockIndex, " (p2): ",
                   wioErrorText(kWioFileError));
    SetStatusIfClear(status, static_cast<int>(kWioFileError));
    return;
  }
  CrossfadeWindow<Dst>(block->dstBuf, old.get(), D);
  // The read moved the file position by the frames it got, so the window's start is sought again
  // before writing.
  if (fseeko(dstFile, static_cast<off_t>(offset), SEEK_SET) != 0) {
    LogPassFailure("Error seeking destination file, junction block # ", blockIndex, " (2): ",
                   wioErrorText(kWioFileError));
    SetStatusIfClear(status, static_cast<int>(kWioFileError));
    return;
  }
  // Cleared so that err reflects this write alone; both NoteDiskFullWriteTo and the log use it.
  errno = 0;
  const size_t written = std::fwrite(block->dstBuf, dstAlign, D, dstFile);
  if (written != D) {
    const int err = errno;
    NoteDiskFullWriteTo(err, dstFile);
    LogPassFailure("Error writing destination file, junction block # ", blockIndex, ": ", ErrnoText(err));
    *status = static_cast<int>(kWioFileError);
  }
}

}  // namespace

// One junction. Its sizes come from *srcBlockFrames and *dstBlockFrames, the same values the
// driver hands the block pass, and the destination code comes from Dst.
template <class Dst>
void ConvertJunctionForCodes(SampleFormatCode srcCode, int blockIndex, int* blockCount, int* status,
                             uint32_t* srcBlockFrames, uint32_t* dstBlockFrames,
                             const WaveFormatEx* srcFormat, const WaveFormatEx* dstFormat,
                             wioFile* srcFile, std::FILE* dstFile) {
  // A junction never runs after an earlier failure, so the first error recorded stays in *status.
  if (*status != 0) return;
  const uint32_t srcAlign = srcFormat->nBlockAlign;
  const uint32_t dstAlign = dstFormat->nBlockAlign;
  const uint32_t B = *srcBlockFrames;
  const uint32_t D = *dstBlockFrames;
  BlockRef block(new wioBlock(static_cast<int>(B), static_cast<int>(srcCode), static_cast<int>(srcAlign),
                               static_cast<int>(D), static_cast<int>(FrameCode<Dst>::value),
                               static_cast<int>(dstAlign)));
  if (block->done != 0 || block->error != 0) {
    LogPassFailure("Error creating junction block # ", blockIndex, ": ",
                   wioErrorText(static_cast<uint32_t>(block->error)));
    // Whatever the record's own code is (bad parameter or no memory), the status becomes the file
    // error.
    SetStatusIfClear(status, static_cast<int>(kWioFileError));
  } else {
    // The window begins half a block into block i, so the seam after block i lies at its middle.
    // With a 48000 Hz source, B = 96000, and with srcAlign 4 the window of junction 0 starts
    // 192000 bytes into the data. The index goes through uint32_t and uint64_t so the product
    // cannot overflow.
    const int64_t srcOffset =
        srcFile->dataOffset +
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(blockIndex)) * B + B / 2) * srcAlign);
    const WindowRead read = ReadSourceWindow(srcFile, srcAlign, srcCode, srcOffset, block->srcBuf,
                                             static_cast<uint64_t>(B) * srcAlign, blockIndex);
    // An Empty window, with the seam at or past the end of the audio, is skipped without touching
    // the status.
    if (read == WindowRead::Failed) {
      SetStatusIfClear(status, static_cast<int>(kWioFileError));
    } else if (read == WindowRead::Ok) {
      // The window's samples were counted by the block pass already.
      SilenceNonFiniteSamples(block->srcBuf, static_cast<uint64_t>(B) * srcAlign, srcCode, srcAlign);
      block->Process();
      if (block->error != 0) {
        // The seam keeps the block pass's output; the conversion goes on.
        LogPassFailure("Error converting block # ", blockIndex, ": ",
                       wioErrorText(static_cast<uint32_t>(block->error)));
      } else {
        // The record accepts only dstAlign equal to the frame size, which is
        // how the cross-fade addresses the frames.
        RewriteDestinationWindow<Dst>(block.get(), blockIndex, status, D, dstAlign, dstFile);
      }
    }
  }
  block.reset();  // the memory goes back before messages are pumped
  // Progress runs along JunctionProgress's line, which starts at 50.
  SetProgressPercent(JunctionProgress(blockIndex, *blockCount));
  PumpPendingMessages();
}

// Explicit instances for the twelve destination frame types, mono and stereo. The template body
// lives only in this file, and wioConvertJunction in the header calls it.
template void ConvertJunctionForCodes<uint8_t>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                               const WaveFormatEx*, const WaveFormatEx*, wioFile*, std::FILE*);
template void ConvertJunctionForCodes<int16_t>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                               const WaveFormatEx*, const WaveFormatEx*, wioFile*, std::FILE*);
template void ConvertJunctionForCodes<int24>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                             const WaveFormatEx*, const WaveFormatEx*, wioFile*, std::FILE*);
template void ConvertJunctionForCodes<int32_t>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                               const WaveFormatEx*, const WaveFormatEx*, wioFile*, std::FILE*);
template void ConvertJunctionForCodes<float>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                             const WaveFormatEx*, const WaveFormatEx*, wioFile*, std::FILE*);
template void ConvertJunctionForCodes<double>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                              const WaveFormatEx*, const WaveFormatEx*, wioFile*, std::FILE*);
template void ConvertJunctionForCodes<StereoFrame<uint8_t>>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                                            const WaveFormatEx*, const WaveFormatEx*, wioFile*,
                                                            std::FILE*);
template void ConvertJunctionForCodes<StereoFrame<int16_t>>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                                            const WaveFormatEx*, const WaveFormatEx*, wioFile*,
                                                            std::FILE*);
template void ConvertJunctionForCodes<StereoFrame<int24>>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                                          const WaveFormatEx*, const WaveFormatEx*, wioFile*,
                                                          std::FILE*);
template void ConvertJunctionForCodes<StereoFrame<int32_t>>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                                            const WaveFormatEx*, const WaveFormatEx*, wioFile*,
                                                            std::FILE*);
template void ConvertJunctionForCodes<StereoFrame<float>>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                                          const WaveFormatEx*, const WaveFormatEx*, wioFile*,
                                                          std::FILE*);
template void ConvertJunctionForCodes<StereoFrame<double>>(SampleFormatCode, int, int*, int*, uint32_t*, uint32_t*,
                                                           const WaveFormatEx*, const WaveFormatEx*, wioFile*,
                                                           std::FILE*);

}  // namespace velmarod
