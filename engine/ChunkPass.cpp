#include "engine/ChunkPass.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/StageMarks.h"
#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"
#include "engine/ChunkScheduler.h"
#include "engine/FileAccess.h"
#include "engine/JunctionPass.h"
#include "engine/JunctionWindows.h"

namespace velmarod {
namespace {

// Place tags of the pass's file reasons, one per failing call.
constexpr int kLineHeaderRead = 867;
constexpr int kLineWindowSeek = 895;
constexpr int kLineWindowRead = 897;

std::string ReasonFor(int savedErrno, int line) {
  errno = savedErrno;
  return GetErrnoReasonWithLine(line);
}

int PassResult() {
  const int code = GetAudioErrorCode();
  if (code != kAudioErrorNone) return code;
  return GetUserAbort() != 0 ? kPassStoppedByUser : 0;
}

}  // namespace

ChunkGeometry ComputeChunkGeometry(uint32_t dataBytes, uint16_t blockAlign) {
  ChunkGeometry g;
  g.blockAlign = blockAlign;
  if (blockAlign == 0) return g;
  g.frames = dataBytes / blockAlign;
  g.nominalFrames = kNominalChunkBytes / blockAlign;
  const int64_t count = g.frames / g.nominalFrames;
  g.chunkCount = count == 0 ? 1 : static_cast<int32_t>(count);
  g.framesPerChunk = static_cast<int32_t>(g.frames / g.chunkCount);
  g.lastChunkFrames = static_cast<int32_t>(g.frames - static_cast<int64_t>(g.chunkCount - 1) * g.framesPerChunk);
  return g;
}

template <class T>
int ProcessFileByChunks(FILE* file, const std::string& fileName, const PassDescription& pass) {
  // The images of one chunk serve the next: their blocks stay mapped for the
  // pass instead of being mapped and faulted in again for every chunk.
  const WorkBlockPassScope reuseBlocks;
  // The transforms of this pass, on whatever thread, pause by the level the
  // settings hold now.
  SetFftThrottle(gSettings.cpuSleep);
  SetProgressStatus(pass.statusText);
  const int32_t overlap = pass.overlap;
  const int fd = FlushedDescriptor(file);
  if (fd < 0) {
    AppendAudioErrString(kAudioErrorNullParameter, "file", "ProcessFileByChunks()");
    return PassResult();
  }

  WavImageHeader header;
  if (!ReadFullyAt(fd, &header, sizeof(header), 0)) {
    AppendAudioErrString(kAudioErrorReadFile, fileName, ReasonFor(errno, kLineHeaderRead));
    return PassResult();
  }
  LogLine("Will merge chunks");
  MarkStage("pass windows");

  const ChunkGeometry geo = ComputeChunkGeometry(header.dataBytes, header.format.nBlockAlign);
  // A frame size of 0 has no chunks; an overlap whose windows would reach
  // outside the chunks cannot be blended in.
  const bool needsWindows = !pass.readOnly && geo.chunkCount > 1;
  if (geo.blockAlign == 0 || overlap < 0 ||
      (needsWindows && 3LL * overlap > static_cast<int64_t>(geo.framesPerChunk))) {
    AppendAudioErrString(kAudioErrorWrongParameter, "ProcessFileByChunks()");
    return PassResult();
  }

  const int64_t windowBytes = 6LL * overlap * geo.blockAlign;
  JunctionWindows windows(fileName, needsWindows ? geo.chunkCount - 1 : 0, static_cast<size_t>(windowBytes), header);
  if (!pass.readOnly && GetUserAbort() == 0 && windows.Count() > 0) {
    // One buffer carries every window from the file to the store.
    std::vector<uint8_t> buffer;
    try {
      buffer.resize(static_cast<size_t>(windowBytes));
    } catch (const std::bad_alloc&) {
      AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(windowBytes) + 46, "saving a junction window");
    }
    for (int32_t g = 0; GetAudioErrorCode() == kAudioErrorNone && g < windows.Count(); ++g) {
      const int64_t offset =
          static_cast<int64_t>(kWavHeaderBytes) +
          static_cast<int64_t>(geo.blockAlign) * (static_cast<int64_t>(g + 1) * geo.framesPerChunk - 3LL * overlap);
      if (offset < static_cast<int64_t>(kWavHeaderBytes)) {
        AppendAudioErrString(kAudioErrorSeekFile, fileName, ReasonFor(EINVAL, kLineWindowSeek));
        break;
      }
      if (!ReadFullyAt(fd, buffer.data(), static_cast<size_t>(windowBytes), offset) && windowBytes > 0) {
        AppendAudioErrString(kAudioErrorReadFile, fileName, ReasonFor(errno, kLineWindowRead));
        break;
      }
      if (!windows.Save(g, buffer.data())) {
        AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(windowBytes) + 46,
                             "saving a junction window");
        break;
      }
      if (GetUserAbort() != 0) break;
    }
  }

  // The job template: what every chunk job and the junction pass share.
  ChunkPassContext jobTemplate;
  jobTemplate.file = file;
  jobTemplate.chunkCount = geo.chunkCount;
  jobTemplate.framesPerChunk = geo.framesPerChunk;
  jobTemplate.blockAlign = geo.blockAlign;
  jobTemplate.lastChunkFrames = geo.lastChunkFrames;
  jobTemplate.header = &header;
  jobTemplate.fileName = fileName;
  jobTemplate.description = &pass;
  MarkStage("pass chunks");
  if (GetAudioErrorCode() == kAudioErrorNone) MergeChunks_joiner<T>(jobTemplate);
  if (GetAudioErrorCode() == kAudioErrorNone && !pass.readOnly) {
    MarkStage("pass junctions");
    ProcessJunctions<T>(jobTemplate, geo.chunkCount - 1, &windows, 3 * overlap);
  }
  MarkStage("pass end");
  // The stream holds no buffered bytes of the file: its next read sees what
  // this pass wrote.
  std::fflush(file);
  return PassResult();
}

#define VELMAROD_INSTANTIATE(T) template int ProcessFileByChunks<T>(FILE*, const std::string&, const PassDescription&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

int StepResult(int passResult) {
  const int code = GetAudioErrorCode();
  if (code != kAudioErrorNone) return code;
  return passResult == kPassStoppedByUser ? kPassStoppedByUser : 0;
}

}  // namespace velmarod
