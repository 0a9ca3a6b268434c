#include "engine/JunctionPass.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/Crossfade.h"
#include "engine/ChannelSplit.h"
#include "engine/ChunkScheduler.h"
#include "engine/EngineSamples.h"
#include "engine/FileAccess.h"
#include "engine/WorkerThreads.h"

namespace velmarod {
namespace {

// How many cross-faded frames pass between two looks at the message queue:
// often enough to keep the windows answering, rarely enough to cost nothing.
constexpr int32_t kFramesPerPump = 1024;

// Place tags of the junction's file reasons, one per failing call.
constexpr int kLineWindowSeek = 793;
constexpr int kLineWindowRead = 797;
constexpr int kLineWindowWrite = 837;
constexpr int kLineSavedWindowRead = 898;

std::string ReasonFor(int savedErrno, int line) {
  errno = savedErrno;
  return GetErrnoReasonWithLine(line);
}

struct JunctionImages {
  WavePtr left;
  WavePtr right;
};

// Runs one saved window through the step's callbacks and joins the result:
// null when the pass must stop (the failure is recorded).
template <class T>
WavePtr RunJunctionCallbacks(const ChunkPassContext& pass, const WavImage* window) {
  const int32_t overlap = pass.description->overlap;
  JunctionImages img;
  if (pass.header->format.nChannels == 2) {
    img.left.reset(ExtractChannel<T>(0, window));
    if (img.left == nullptr) return nullptr;
    img.right.reset(ExtractChannel<T>(1, window));
    if (img.right == nullptr) return nullptr;
  } else {
    img.left.reset(CopyWave(window, 1));
    if (img.left == nullptr) return nullptr;
  }

  // Every callback runs here whatever the audio error code says.
  RunStepCallbacks(pass.description->callbacks, img.left, img.right, overlap, pass.description->user, false);

  return WavePtr(img.right != nullptr ? MakeStereoFromLeftAndRight<T>(img.left.get(), img.right.get())
                                      : CopyWave(img.left.get(), 1));
}

// Cross-fades window g's joined result into what the chunks wrote; false
// when the pass must stop.
template <class T>
bool BlendJunction(const ChunkPassContext& pass, int fd, int32_t g, const WavImage* joined, int32_t halfWindow) {
  const std::string& fileName = pass.fileName;
  const int32_t framesPerChunk = pass.framesPerChunk;
  const int32_t blockAlign = pass.blockAlign;
  const int32_t overlap = pass.description->overlap;
  const int64_t offset = (static_cast<int64_t>(g + 1) * framesPerChunk - halfWindow) * blockAlign +
                         static_cast<int64_t>(kWavHeaderBytes);
  const size_t windowBytes = static_cast<size_t>(2 * static_cast<int64_t>(halfWindow) * blockAlign);
  if (offset < static_cast<int64_t>(kWavHeaderBytes)) {
    AppendAudioErrString(kAudioErrorSeekFile, fileName, ReasonFor(EINVAL, kLineWindowSeek));
    return false;
  }

  // The file data (what the chunks wrote) and the junction data, both of the
  // window's full size. A callback result shorter than the window leaves the
  // file data in place beyond its end; a longer one is cut.
  std::vector<uint8_t> fileData;
  std::vector<uint8_t> junctionData;
  try {
    fileData.resize(windowBytes);
    junctionData.resize(windowBytes);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(windowBytes + kWavHeaderBytes),
                         "copying waves");
    return false;
  }
  if (!ReadFullyAt(fd, fileData.data(), windowBytes, offset)) {
    AppendAudioErrString(kAudioErrorReadFile, fileName, ReasonFor(errno, kLineWindowRead));
    return false;
  }
  std::memcpy(junctionData.data(), fileData.data(), windowBytes);
  std::memcpy(junctionData.data(), WavData(joined), std::min<size_t>(joined->header.dataBytes, windowBytes));

  const int32_t ov = overlap;
  const size_t samplesPerFrame = std::max<size_t>(1, static_cast<size_t>(blockAlign) / sizeof(T));
  const size_t frameBytes = samplesPerFrame * sizeof(T);
  const size_t framesInWindow = windowBytes / frameBytes;
  const int32_t endFade = static_cast<int32_t>(std::min<int64_t>(5LL * ov, static_cast<int64_t>(framesInWindow)));
  for (int32_t k = ov; k < endFade; ++k) {
    if ((k - ov) % kFramesPerPump == 0) PumpOneMessage();
    const size_t base = static_cast<size_t>(k) * samplesPerFrame;
    if (k > 2 * ov && k < 4 * ov) {
      std::memcpy(fileData.data() + base * sizeof(T), junctionData.data() + base * sizeof(T), frameBytes);
      continue;
    }
    for (size_t s = 0; s < samplesPerFrame; ++s) {
      const double a = SampleToDouble(LoadSample<T>(junctionData.data(), base + s));
      const double b = SampleToDouble(LoadSample<T>(fileData.data(), base + s));
      PutSample<T>(fileData.data(), base + s, EngineStoreSample<T>(JunctionBlend(k, ov, a, b)));
    }
  }

  if (!WriteFullyAt(fd, fileData.data(), windowBytes, offset)) {
    const int e = errno;
    AppendAudioErrString(kAudioErrorWriteFile, fileName, ReasonFor(e, kLineWindowWrite));
    AppendToFinalReport(FormatLocalized("The system did not allow writing to file %s. Is disk full?",
                                        Translate("The system did not allow writing to file %s. Is disk full?"),
                                        fileName),
                        fileName);
    return false;
  }
  return true;
}

}  // namespace

double JunctionBlend(int32_t k, int32_t ov, double a, double b) {
  if (k < ov || k >= 5 * ov) return b;
  if (k <= 2 * ov) {
    return (static_cast<double>(k - ov) * a + static_cast<double>(2 * ov - k) * b) / static_cast<double>(ov);
  }
  if (k < 4 * ov) return a;
  return wioCrossfade(k, 4 * ov, 5 * ov, a, b);
}

namespace {

// The progress shown before junction g of count: from 80 to 110.
int JunctionProgress(int32_t g, int32_t count) {
  return count == 1 ? 95
                    : static_cast<int>((static_cast<int64_t>(count - 1 - g) * 80 + g * 110LL) / (count - 1));
}

// Records that saved window g could not be read back (errno of the read in
// savedErrno), unless an earlier failure is recorded already.
void ReportUnreadableWindow(const ChunkPassContext& pass, int savedErrno) {
  if (GetAudioErrorCode() == kAudioErrorNone)
    AppendAudioErrString(kAudioErrorReadFile, pass.fileName, ReasonFor(savedErrno, kLineSavedWindowRead));
}

// What a helper thread made of one window.
struct PreparedJunction {
  bool ready = false;
  bool unreadable = false;  // the saved window could not be read back
  int readErrno = 0;
  WavePtr joined;  // null after a failure (recorded) or a missing window
};

// Runs the junction windows' callbacks on the kept worker threads, a few
// windows ahead of the one being blended in, while the calling thread blends
// the results into the file one after another in boundary order. The
// callbacks of separate windows are independent (as those of separate chunks
// are), so every window's result is the one it has alone; only the file's
// reads and writes, the progress, the message pumps and the Stop stay on the
// calling thread, in the order of the one-thread pass.
template <class T>
class JunctionHelpers {
 public:
  JunctionHelpers(const ChunkPassContext& pass, const JunctionWindows* windows, int32_t count, int32_t threads)
      : pass_(pass), windows_(windows), prepared_(static_cast<size_t>(count)), ahead_(threads),
        workers_(threads, gSettings.lowerPriorityWhenProcessing != 0) {
    for (int32_t i = 0; i < threads; ++i) {
      if (!workers_.Post([this] { Work(); })) break;  // the tasks handed over do the work
      started_ = true;
    }
  }
  ~JunctionHelpers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    workers_.WaitAll();
  }
  JunctionHelpers(const JunctionHelpers&) = delete;
  JunctionHelpers& operator=(const JunctionHelpers&) = delete;

  bool Started() const { return started_; }

  // Waits for window g's result, keeping the windows answering meanwhile;
  // later windows may then be started.
  PreparedJunction Take(int32_t g) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t i = static_cast<size_t>(g);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return prepared_[i].ready; })) {
      lock.unlock();
      PumpMessages();
      lock.lock();
    }
    PreparedJunction result = std::move(prepared_[i]);
    blending_ = g + 1;
    lock.unlock();
    changed_.notify_all();
    return result;
  }

 private:
  void Work() {
    const int32_t count = static_cast<int32_t>(prepared_.size());
    for (;;) {
      int32_t g = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= count || next_ < blending_ + ahead_; });
        if (stop_ || next_ >= count) return;
        g = next_++;
      }
      PreparedJunction result;
      if (windows_ != nullptr && windows_->Has(g)) {
        const WavePtr window = windows_->Load(g);
        if (window == nullptr) {
          result.unreadable = true;
          result.readErrno = errno;
        } else {
          result.joined = RunJunctionCallbacks<T>(pass_, window.get());
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        result.ready = true;
        prepared_[static_cast<size_t>(g)] = std::move(result);
      }
      changed_.notify_all();
    }
  }

  const ChunkPassContext& pass_;
  const JunctionWindows* windows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PreparedJunction> prepared_;
  const int32_t ahead_;
  int32_t next_ = 0;      // the next window a helper takes
  int32_t blending_ = 0;  // windows before this one are taken by the blender
  bool stop_ = false;
  bool started_ = false;
  // Last: its end waits for the tasks, which use everything above.
  WorkerGroup workers_;
};

}  // namespace

template <class T>
void ProcessJunctions(const ChunkPassContext& pass, int32_t junctionCount, const JunctionWindows* windows,
                      int32_t halfWindow) {
  LogLine(Format("Will start processing %d junctions", junctionCount));
  const int fd = FlushedDescriptor(pass.file);
  if (GetUserAbort() == 0 && fd >= 0 && junctionCount > 0) {
    std::optional<JunctionHelpers<T>> helpers;
    if (!PassRunsSingleThreaded(pass)) {
      helpers.emplace(pass, windows, junctionCount,
                      std::min(junctionCount, ThreadLimit(GetProcessorCount())));
      if (!helpers->Started()) helpers.reset();
    }
    for (int32_t g = 0; g < junctionCount; ++g) {
      SetProgressPercent(JunctionProgress(g, junctionCount));
      PumpMessages();
      // A window missing after a Stop ends the pass there.
      if (windows == nullptr || !windows->Has(g)) break;
      WavePtr joined;
      if (helpers) {
        PreparedJunction prepared = helpers->Take(g);
        if (prepared.unreadable) {
          ReportUnreadableWindow(pass, prepared.readErrno);
          break;
        }
        joined = std::move(prepared.joined);
      } else {
        const WavePtr window = windows->Load(g);
        if (window == nullptr) {
          ReportUnreadableWindow(pass, errno);
          break;
        }
        joined = RunJunctionCallbacks<T>(pass, window.get());
      }
      if (joined == nullptr) break;
      if (!BlendJunction<T>(pass, fd, g, joined.get(), halfWindow)) break;
      if (GetUserAbort() != 0) break;
    }
  }
  LogLine("Done processing junctions");
}

#define VELMAROD_INSTANTIATE(T) \
  template void ProcessJunctions<T>(const ChunkPassContext&, int32_t, const JunctionWindows*, int32_t);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
