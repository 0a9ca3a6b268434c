#pragma once
// The chunk engine's entry: one pass of a step over the temporary WAV, in
// place. The samples are cut into chunks of about one to two million bytes;
// a junction window of 6 x overlap frames is saved around every boundary
// between two chunks; the chunk scheduler runs the step's callbacks over
// every chunk (on worker threads when allowed); then the junction pass runs
// them again over each saved window and cross-fades the result in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/PassDescription.h"

namespace velmarod {

// Result of a pass that the user stopped (the audio error code stays 0).
// Distinct from success and from every audio error code.
inline constexpr int kPassStoppedByUser = -1;

// What a step driver returns after a pass: the audio error code when one is
// set, else kPassStoppedByUser when the user stopped the pass, else 0.
int StepResult(int passResult);

// Bytes of sample data a chunk holds at the nominal chunk length.
inline constexpr int32_t kNominalChunkBytes = 1000000;

// Bytes of the work area that each thread running chunks is given for a
// file (see WorkBlockPassScope): room for the images, bands and half-wave
// lists of the largest chunk (under twice the nominal length) many times
// over. It is only reserved: the pages a thread uses are all it costs.
inline constexpr size_t kChunkWorkAreaBytes = size_t{64} * kNominalChunkBytes;

// How a file's frames are cut into chunks.
struct ChunkGeometry {
  int32_t blockAlign = 0;
  int64_t frames = 0;           // whole frames of the data
  int32_t nominalFrames = 0;    // 1000000 / blockAlign
  int32_t chunkCount = 0;       // frames / nominalFrames, at least 1
  int32_t framesPerChunk = 0;   // frames / chunkCount
  int32_t lastChunkFrames = 0;  // framesPerChunk plus the frames left over
};

// The geometry of a data area of dataBytes bytes in frames of blockAlign
// bytes (blockAlign must not be 0). Chunk k starts at frame
// k x framesPerChunk; the last chunk also takes the frames that do not fill
// a whole chunk, so every whole frame belongs to a chunk.
ChunkGeometry ComputeChunkGeometry(uint32_t dataBytes, uint16_t blockAlign);

// One pass over the temporary WAV `file` (opened "r+b" by the caller, who
// keeps it open), whose path is fileName, as `pass` describes it: its status
// text is shown as the second status line; a read-only pass runs the
// callbacks on every chunk, writes nothing and takes no window;
// forceSingleThread runs every chunk on the calling thread. Returns the audio
// error code at the end of the pass, or kPassStoppedByUser when the
// user-abort flag stopped it with the code still 0.
//
// The pass reads and writes through the file's descriptor at absolute
// offsets; the caller's stream is flushed first and holds no buffered data
// afterwards, so its next read sees what the pass wrote. Its position is left
// where it was.
//
// One instance per sample type T: uint8_t, int16_t, int32_t, float, double,
// int24.
template <class T>
int ProcessFileByChunks(FILE* file, const std::string& fileName, const PassDescription& pass);

}  // namespace velmarod
