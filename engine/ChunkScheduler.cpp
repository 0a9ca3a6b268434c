#include "engine/ChunkScheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "engine/FileAccess.h"
#include "engine/WorkerThreads.h"

namespace velmarod {
namespace {

std::atomic<int> gPreviewModeFlag{0};

// How long the scheduler sleeps between looks at its jobs when no worker
// finishes: short enough to keep the windows answering and to see a Stop.
constexpr std::chrono::milliseconds kPollInterval(20);

// A job of the pass: the job template with its own chunk index; done and
// started stay 0.
void StartJob(ChunkJob& job, const ChunkPassContext& jobTemplate, int32_t index) {
  static_cast<ChunkPassContext&>(job) = jobTemplate;
  job.chunkIndex = index;
}

}  // namespace

int32_t CountActiveChunks(const ChunkJob* jobs, int32_t count) {
  if (jobs == nullptr) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (jobs[i].started && !jobs[i].done.load(std::memory_order_acquire)) ++n;
  }
  return n;
}

int32_t CountPendingChunks(const ChunkJob* jobs, int32_t count) {
  if (jobs == nullptr) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!jobs[i].started) ++n;
  }
  return n;
}

bool RunsSingleThreaded(const ThreadModeInputs& in) {
  return in.cpuSleep != 0 || in.previewMode != 0 || in.processors < 2 || !in.enoughMemory ||
         static_cast<int64_t>(in.chunkCount) < 3 * static_cast<int64_t>(in.processors) ||
         in.disableParallelProcessing != 0 || in.forceSingleThread != 0;
}

int32_t ThreadLimit(int32_t processors) { return std::max<int32_t>(2, processors); }

int32_t GetProcessorCount() {
  // The processors this process may run on (taskset, container limits).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int32_t>(std::min<long>(n, 1 << 20));
}

bool MachineHasEnoughMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return true;  // unknown: assume a usual machine
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) >= (uint64_t{1} << 30);
}

void SetPreviewModeFlag(int value) { gPreviewModeFlag.store(value); }
int GetPreviewModeFlag() { return gPreviewModeFlag.load(); }

int SingleThreadProgress(int32_t i, int32_t n, int32_t top) {
  if (n <= 1) return (top + 2) / 2;
  return static_cast<int>((2LL * (n - 1 - i) + static_cast<int64_t>(top) * i) / (n - 1));
}

int MultiThreadProgress(int32_t finished, int32_t pending, int32_t top) {
  if (finished + pending == 0) return (top + 5) / 2;
  return static_cast<int>((static_cast<int64_t>(top) * finished + 5LL * pending) / (finished + pending));
}

bool PassRunsSingleThreaded(const ChunkPassContext& jobTemplate) {
  ThreadModeInputs mode;
  mode.cpuSleep = gSettings.cpuSleep;
  mode.previewMode = GetPreviewModeFlag();
  mode.processors = GetProcessorCount();
  mode.enoughMemory = MachineHasEnoughMemory();
  mode.chunkCount = jobTemplate.chunkCount;
  mode.disableParallelProcessing = gSettings.disableParallelProcessing;
  mode.forceSingleThread = jobTemplate.description->forceSingleThread;
  return RunsSingleThreaded(mode);
}

template <class T>
void MergeChunks_joiner(const ChunkPassContext& jobTemplate) {
  const int32_t chunkCount = jobTemplate.chunkCount;
  const int32_t processors = GetProcessorCount();
  const bool single = PassRunsSingleThreaded(jobTemplate);

  LogLine(std::string("Will start processing chunks ") +
          (single ? std::string("(single thread)") : Format("%d threads", chunkCount)));

  const int32_t n = std::max<int32_t>(chunkCount, 0);
  std::vector<ChunkJob> jobs(static_cast<size_t>(n));
  const int32_t top = jobTemplate.description->readOnly ? 100 : 80;

  if (single) {
    for (int32_t i = 0; i < n; ++i) {
      if (GetUserAbort() != 0) break;
      SetProgressPercent(SingleThreadProgress(i, n, top));
      StartJob(jobs[static_cast<size_t>(i)], jobTemplate, i);
      PumpMessages();
      ProcessChunk<T>(&jobs[static_cast<size_t>(i)]);
      PumpMessages();
    }
    LogLine("Done with processing all chunks");
    return;
  }

  const int32_t limit = ThreadLimit(processors);
  const bool idle = gSettings.lowerPriorityWhenProcessing != 0;
  int highestShown = 0;
  SetProgressPercent(0);
  PumpMessages();
  for (int32_t j = 0; j < n; ++j) {
    StartJob(jobs[static_cast<size_t>(j)], jobTemplate, j);
  }
  LogLine(Format("Will process %d chunks (multithreaded)", chunkCount));

  // The pass's chunks go to the kept worker threads. The group outlives
  // every task handed to it: its end waits for them.
  WorkerGroup workers(limit, idle);
  ChunkJob* const jobArray = jobs.data();
  int32_t seenFinished = 0;
  bool anyStarted = false;

  if (GetUserAbort() == 0) {
    for (;;) {
      const int32_t pending = CountPendingChunks(jobArray, n);
      const int32_t running = CountActiveChunks(jobArray, n);
      if (pending == 0 && running == 0) break;
      const int32_t finished = n - pending - running;
      const int percent = MultiThreadProgress(finished, pending, top);
      if (percent > highestShown) {
        SetProgressPercent(percent);
        highestShown = percent;
      }
      if (running < limit && GetUserAbort() == 0) {
        for (int32_t j = 0; j < n; ++j) {
          ChunkJob& job = jobArray[j];
          if (job.started) continue;
          job.started = true;
          LogLine(Format("Will create thread %d", j));
          if (workers.Post([&job] { ProcessChunk<T>(&job); })) {
            anyStarted = true;
          } else {
            LogLine(Format("Failed to create thread in MergeChunks_joiner(). Chunk %d of %d.", j, chunkCount));
            // The chunk cannot be processed: that is an error of the pass,
            // and the job must not stay counted as running.
            if (GetAudioErrorCode() == kAudioErrorNone) {
              AppendAudioErrString(kAudioErrorOutOfMemory,
                                   static_cast<long long>(jobTemplate.framesPerChunk) * jobTemplate.blockAlign + 46,
                                   "starting a thread for a file chunk");
            }
            job.done.store(true, std::memory_order_release);
          }
          if (gSettings.logToRegistry != 0) {
            std::string active = "Active threads: ";
            for (int32_t a = 0; a < n; ++a) {
              if (jobArray[a].started && !jobArray[a].done.load(std::memory_order_acquire)) {
                active += Format("%d ", a);
              }
            }
            LogLine(active);
          }
          if (CountActiveChunks(jobArray, n) >= limit || GetUserAbort() != 0) break;
        }
      }
      PumpOneMessage();
      if (GetUserAbort() != 0) break;
      // Sleeps until a worker finishes (or the poll interval passes): the
      // scheduler never spins a core while the workers run.
      seenFinished = workers.WaitPast(seenFinished, kPollInterval);
    }
  }

  if (GetUserAbort() != 0 && anyStarted && GetUserInterface() != nullptr && !IsGuiThread()) {
    // A file restored beside others, on a thread of its own: the run's
    // thread tells the user that it waits for the files it has in flight.
    workers.WaitAll();
  } else if (GetUserAbort() != 0 && anyStarted) {
    // The Stop wait: the running chunks finish; the Start/Stop button cannot
    // be pressed meanwhile.
    const bool buttonWasEnabled = IsStartStopButtonEnabled();
    EnableStartStopButton(false);
    const int notice = OpenModelessNotice(nullptr, Translate("Stop Activated"),
                                          "\n" + Translate("Closing threads, please wait..."));
    while (CountActiveChunks(jobArray, n) > 0) {
      PumpMessages();
      seenFinished = workers.WaitPast(seenFinished, kPollInterval);
    }
    if (notice != 0) CloseModelessNotice(notice);
    EnableStartStopButton(buttonWasEnabled);
  }

  // Every started job is done here; its task only returns.
  workers.WaitAll();
  LogLine("Done with processing all chunks");
}

#define VELMAROD_INSTANTIATE(T) template void MergeChunks_joiner<T>(const ChunkPassContext&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
