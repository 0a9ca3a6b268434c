#include "engine/ChunkWorker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "core/AudioError.h"
#include "core/RunFlags.h"
#include "core/Format.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"
#include "engine/ChannelSplit.h"
#include "engine/FileAccess.h"

namespace velmarod {

ChunkJob& ChunkJob::operator=(const ChunkJob& other) {
  if (this == &other) return *this;
  ChunkPassContext::operator=(other);
  chunkIndex = other.chunkIndex;
  done.store(other.done.load(std::memory_order_acquire), std::memory_order_relaxed);
  started = other.started;
  return *this;
}

namespace {

thread_local int32_t tCurrentChunk = -1;

// Marks the calling thread as running the callbacks of one chunk.
struct CurrentChunkScope {
  explicit CurrentChunkScope(int32_t index) { tCurrentChunk = index; }
  ~CurrentChunkScope() { tCurrentChunk = -1; }
};

// Place tags of a chunk's file reasons, one per failing call.
constexpr int kLineChunkOpen = 505;
constexpr int kLineChunkOpenReport = 507;
constexpr int kLineChunkSeek = 543;
constexpr int kLineChunkRead = 545;
constexpr int kLineChunkWriteSeek = 598;
constexpr int kLineChunkWrite = 603;

// Reason text of an errno saved right after the failing call, so that the
// logging in between cannot change it.
std::string ReasonFor(int savedErrno, int line) {
  errno = savedErrno;
  return GetErrnoReasonWithLine(line);
}

// Everything one chunk holds; released on every path.
struct ChunkImages {
  WavePtr chunk;
  WavePtr left;
  WavePtr right;
};

template <class T>
void WorkOnChunk(const ChunkJob& job, int fd) {
  const std::string& fileName = job.fileName;
  const int64_t chunkBytes = static_cast<int64_t>(job.Frames()) * job.blockAlign;
  const int64_t chunkOffset =
      static_cast<int64_t>(job.chunkIndex) * job.framesPerChunk * job.blockAlign + static_cast<int64_t>(kWavHeaderBytes);
  const int64_t imageBytes = chunkBytes + static_cast<int64_t>(kWavHeaderBytes);

  ChunkImages img;
  img.chunk.reset(static_cast<WavImage*>(TakeWorkBlock(static_cast<size_t>(imageBytes))));
  if (img.chunk == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(imageBytes), "merging file chunk");
    return;
  }
  img.chunk->header = *job.header;
  img.chunk->header.dataBytes = static_cast<uint32_t>(chunkBytes);

  if (!ReadFullyAt(fd, WavData(img.chunk.get()), static_cast<size_t>(chunkBytes), chunkOffset)) {
    const int e = errno;
    if (e == EINVAL) {
      AppendAudioErrString(kAudioErrorSeekFile, fileName, ReasonFor(e, kLineChunkSeek));
    } else {
      AppendAudioErrString(kAudioErrorReadFile, fileName, ReasonFor(e, kLineChunkRead));
    }
    return;
  }

  if (job.header->format.nChannels == 2) {
    img.left.reset(ExtractChannel<T>(0, img.chunk.get()));
    if (img.left == nullptr) return;
    img.right.reset(ExtractChannel<T>(1, img.chunk.get()));
    if (img.right == nullptr) return;
    // The chunk image is not needed while the callbacks run, when the
    // chunk's other images are at their largest: its block goes back, so
    // that the workers running at once never hold it beside their channels'
    // work.
    img.chunk.reset();
  } else {
    // The chunk image is the one channel's image itself.
    img.left = std::move(img.chunk);
  }

  const PassDescription& pass = *job.description;
  {
    const CurrentChunkScope scope(job.chunkIndex);
    if (!RunStepCallbacks(pass.callbacks, img.left, img.right, pass.overlap, pass.user, true)) return;
  }
  if (pass.readOnly) return;

  // The result goes back over the chunk's own bytes, never more: a result
  // shorter than the chunk leaves the rest of the chunk in the file as it
  // was, a longer one is cut, so the file keeps its length.
  const uint8_t* result = nullptr;
  size_t resultBytes = 0;
  WorkArray<uint8_t> joined;
  if (img.right != nullptr) {
    joined = TakeWorkArray<uint8_t>(static_cast<size_t>(chunkBytes));
    if (joined == nullptr) {
      AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(imageBytes), "merging file chunk");
      return;
    }
    // A refused join has recorded its own error.
    if (!JoinChannelsInto<T>(img.left.get(), img.right.get(), joined.get(), static_cast<size_t>(chunkBytes),
                             &resultBytes)) {
      return;
    }
    result = joined.get();
  } else {
    result = WavData(img.left.get());
    resultBytes = std::min<size_t>(img.left->header.dataBytes, static_cast<size_t>(chunkBytes));
  }
  // While the user is asked whether to stop, the chunk is not written; a
  // code set meanwhile by another chunk is left as it stands, and this chunk
  // is not written either.
  WaitWhileRunHeld();
  if (GetAudioErrorCode() != kAudioErrorNone) return;

  if (!WriteFullyAt(fd, result, resultBytes, chunkOffset)) {
    const int e = errno;
    if (e == EINVAL) {
      AppendAudioErrString(kAudioErrorSeekFile, fileName, ReasonFor(e, kLineChunkWriteSeek));
      return;
    }
    AppendAudioErrString(kAudioErrorWriteFile, fileName, ReasonFor(e, kLineChunkWrite));
    AppendToFinalReport(FormatLocalized("The system did not allow writing to file %s. Is disk full?",
                                        Translate("The system did not allow writing to file %s. Is disk full?"),
                                        fileName),
                        fileName);
  }
}

}  // namespace

int32_t CurrentChunkIndex() { return tCurrentChunk; }

template <class T>
uint32_t ProcessChunk(ChunkJob* job) {
  // No chunk starts while the user is asked whether to stop.
  WaitWhileRunHeld();
  if (GetAudioErrorCode() != kAudioErrorNone) {
    job->done.store(true, std::memory_order_release);
    return 0;
  }
  const int fd = open(job->fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    AppendAudioErrString(kAudioErrorOpenFile, job->fileName, ReasonFor(e, kLineChunkOpen));
    const std::string reason = ReasonFor(e, kLineChunkOpenReport);
    AppendToFinalReport(FormatLocalized("Could not open file %s. Reason informed by the system: %s",
                                        Translate("Could not open file %s. Reason informed by the system: %s"),
                                        job->fileName, reason),
                        job->fileName);
    job->done.store(true, std::memory_order_release);
    return 0;
  }
  WorkOnChunk<T>(*job, fd);
  close(fd);
  // Last access to the job: after this the scheduler may free it.
  job->done.store(true, std::memory_order_release);
  return 0;
}

#define VELMAROD_INSTANTIATE(T) template uint32_t ProcessChunk<T>(ChunkJob*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
