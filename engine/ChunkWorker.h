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
#include "engine/PassDescription.h"
#include "engine/StepCallbacks.h"

namespace velmarod {

// What every chunk job of a pass shares: the pass's file, its header and
// chunk geometry, and the step's description. The chunk pass fills one (the
// job template) once it has read the header; the scheduler copies it into
// every job and the junction pass reads it. Nothing here changes during the
// pass.
struct ChunkPassContext {
  FILE* file = nullptr;  // the pass's stream; every worker opens its own handle
  int32_t chunkCount = 0;
  int32_t framesPerChunk = 0;
  int32_t blockAlign = 0;
  // Frames of the last chunk (framesPerChunk plus those left over); every
  // other chunk has framesPerChunk frames. 0 means framesPerChunk.
  int32_t lastChunkFrames = 0;
  const WavImageHeader* header = nullptr;  // the file's 46-byte header, shared and never changed
  std::string fileName;
  // The step's callbacks, overlap, user value and read-only flag; owned by
  // the step driver, alive for the whole pass.
  const PassDescription* description = nullptr;
};

// The job of one chunk: the pass's shared part and the chunk's own state.
// Copyable: a copy takes every field, done by value.
struct ChunkJob : ChunkPassContext {
  int32_t chunkIndex = 0;
  // Set by the worker as its last access to the job (release); read by
  // the scheduler with acquire.
  std::atomic<bool> done{false};
  bool started = false;  // set by the scheduler when a worker thread takes the job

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
