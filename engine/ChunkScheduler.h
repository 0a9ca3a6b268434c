#pragma once
// Runs the chunk worker once for every chunk of a pass: one chunk after
// another on the calling thread, or on the kept worker threads
// (engine/WorkerThreads.h), at most the thread limit at once, at lowered
// priority. Moves the progress bar,
// keeps the windows answering through the message pumps and honours the
// user's Stop.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/WavImage.h"
#include "engine/ChunkWorker.h"
#include "engine/StepCallbacks.h"

namespace velmarod {

// Jobs that a worker thread has taken and not finished; 0 for a null array.
int32_t CountActiveChunks(const ChunkJob* jobs, int32_t count);
// Jobs no worker has taken yet; 0 for a null array.
int32_t CountPendingChunks(const ChunkJob* jobs, int32_t count);

// What decides between single-thread and multithreaded mode.
struct ThreadModeInputs {
  int32_t cpuSleep = 0;                   // "CPU Sleep"
  int32_t previewMode = 0;                // the preview runs
  int32_t processors = 1;                 // processor count of the machine
  bool enoughMemory = true;               // at least 1 GiB of physical memory
  int32_t chunkCount = 0;
  int32_t disableParallelProcessing = 0;  // "Disable Parallel Processing"
  bool forceSingleThread = false;
};

// True when the chunks must run one after another on the calling thread:
// "CPU Sleep" set, preview, fewer than two processors, too little memory,
// fewer than three chunks per processor, parallel processing disabled, or
// forced by the caller.
bool RunsSingleThreaded(const ThreadModeInputs& in);

// Whether the chunks of the pass that jobTemplate describes run one after
// another on the calling thread (RunsSingleThreaded with this machine's and
// the settings' inputs).
bool PassRunsSingleThreaded(const ChunkPassContext& jobTemplate);

// At most this many worker threads run at once: max(2, processors).
int32_t ThreadLimit(int32_t processors);

// Processors this process may run on (at least 1).
int32_t GetProcessorCount();

// True when the machine has at least 1 GiB of physical memory.
bool MachineHasEnoughMemory();

// The preview sets this flag for its whole run; while it is set every pass
// runs single-threaded.
void SetPreviewModeFlag(int value);
int GetPreviewModeFlag();

// The progress shown before chunk i of n in single-thread mode, with top Y
// (80, or 100 for a read-only pass): from 2 before the first to Y before the
// last; (Y + 2) / 2 for a single chunk.
int SingleThreadProgress(int32_t i, int32_t n, int32_t top);
// The progress in multithreaded mode with `finished` jobs done and `pending`
// not started: from 5 (nothing finished) to Y (nothing pending);
// (Y + 5) / 2 when both are 0.
int MultiThreadProgress(int32_t finished, int32_t pending, int32_t top);

// Runs the pass's chunks: one job per chunk, each a copy of the job template
// (what the chunks of the pass share) with its own chunk index. The caller
// reads the audio error code afterwards. Returns when every chunk that was
// started has finished and its task on a worker thread has returned.
template <class T>
void MergeChunks_joiner(const ChunkPassContext& jobTemplate);

}  // namespace velmarod
