#pragma once
// One block of a wave-file conversion in memory: the raw source frames, the
// same frames in the destination's layout at the source rate, and the
// resampled destination frames.
#include <cstdint>
#include <memory>

namespace velmarod {

// A plain record without a destructor: its owner gives dstBuf, midBuf and
// srcBuf back to the work-block pool (each may be null; a pool block may
// also be freed with std::free), clears them and then deletes the record
// (FreeBlock does exactly that).
struct wioBlock {
  int32_t done;   // non-zero once processed, or when construction failed
  int32_t error;  // wio error code of the record: 0, 7 (no memory / failed
                  // conversion) or 4 (sizes the record cannot hold safely)
  uint8_t* srcBuf;
  int32_t srcFrames;
  int32_t srcAlign;
  int32_t srcCode;
  uint8_t* midBuf;
  int32_t midFrames;
  int32_t midFrameBytes;
  int32_t midCode;
  uint8_t* dstBuf;
  int32_t dstFrames;
  int32_t dstFrameBytes;
  int32_t dstCode;

  // Allocates the three buffers zero-filled: srcFrames x srcAlign,
  // srcFrames x dstAlign and dstFrames x dstAlign bytes.
  wioBlock(int srcFrames, int srcCode, int srcAlign, int dstFrames, int dstCode, int dstAlign);

  // Converts srcBuf into dstBuf unless the record is done or in error; then
  // marks it done. Always returns 0: callers test `error`.
  int Process();

  // Layout conversion into midBuf, then resampling into dstBuf.
  void Convert();
};

// Frees the record's buffers (dstBuf, midBuf, srcBuf, in that order) and the
// record itself; a null record is ignored.
void FreeBlock(wioBlock* block);

// A record freed by FreeBlock when its owner goes.
struct BlockFree {
  void operator()(wioBlock* block) const { FreeBlock(block); }
};
using BlockRef = std::unique_ptr<wioBlock, BlockFree>;

}  // namespace velmarod
