#pragma once
// The work on one chunk: read its frames from the temporary WAV, split a
// stereo chunk into two mono images, run the step's callbacks, join the
// results and write them back over the same bytes. Used as the procedure of
// a worker thread and called directly in single-thread mode.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/WavImage.h"
#include "engine/StepCallbacks.h"

namespace velmarod {

// The job of one chunk. Copyable: a copy takes every field, done by value.
struct ChunkJob {
  FILE* file = nullptr;          // the pass's stream; the worker opens its own handle
  int32_t chunkIndex = 0;
  int32_t chunkCount = 0;
  int32_t framesPerChunk = 0;
  int32_t blockAlign = 0;
  const WavImageHeader* header = nullptr;  // the file's 46-byte header, shared and never changed
  std::string fileName;
  AnalyseCallback analyse = nullptr;
  AfterCallback after = nullptr;
  ChannelCallback perChannel = nullptr;
  PairCallback pair = nullptr;
  int32_t overlap = 0;
  void* user = nullptr;
  int32_t readOnly = 0;
  // Set to 1 by the worker as its last access to the job (release); read by
  // the scheduler with acquire.
  std::atomic<int32_t> done{0};
  int32_t started = 0;  // set by the scheduler when a worker thread takes the job
  // Frames of the last chunk (framesPerChunk plus those left over); every
  // other chunk has framesPerChunk frames. 0 means framesPerChunk.
  int32_t lastChunkFrames = 0;

  ChunkJob() = default;
  ChunkJob(const ChunkJob& other) { *this = other; }
  ChunkJob& operator=(const ChunkJob& other);

  // Frames this job's chunk holds.
  int32_t Frames() const {
    return (chunkIndex == chunkCount - 1 && lastChunkFrames > 0) ? lastChunkFrames : framesPerChunk;
  }
};

// The index of the chunk whose callbacks the calling thread is running now,
// or -1 outside a chunk (junction windows, any other code). A callback that
// adds into a shared record can keep its additions apart by chunk and sum
// them in file order afterwards, so that a pass gives the same figures
// whichever order the worker threads finish their chunks in.
int32_t CurrentChunkIndex();

// Processes the job's chunk and sets job->done; always returns 0. Does
// nothing but set done when the audio error code is already set. Opens its
// own descriptor of job->fileName and closes it before done is set.
template <class T>
uint32_t ProcessChunk(ChunkJob* job);

}  // namespace velmarod
