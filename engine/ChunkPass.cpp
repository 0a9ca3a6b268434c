#include "engine/ChunkPass.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "engine/ChunkScheduler.h"
#include "engine/FileAccess.h"
#include "engine/JunctionPass.h"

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

// The junction windows of a pass, freed with it.
struct WindowList {
  std::vector<WavImage*> windows;
  ~WindowList() {
    for (WavImage* w : windows) FreeWave(w);
  }
};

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

  const ChunkGeometry geo = ComputeChunkGeometry(header.dataBytes, header.format.nBlockAlign);
  // A frame size of 0 has no chunks; an overlap whose windows would reach
  // outside the chunks cannot be blended in.
  const bool needsWindows = !pass.readOnly && geo.chunkCount > 1;
  if (geo.blockAlign == 0 || overlap < 0 ||
      (needsWindows && 3LL * overlap > static_cast<int64_t>(geo.framesPerChunk))) {
    AppendAudioErrString(kAudioErrorWrongParameter, "ProcessFileByChunks()");
    return PassResult();
  }

  WindowList list;
  list.windows.assign(static_cast<size_t>(geo.chunkCount - 1), nullptr);
  const int64_t windowBytes = 6LL * overlap * geo.blockAlign;
  if (!pass.readOnly && GetUserAbort() == 0) {
    for (int32_t g = 0; g + 1 < geo.chunkCount; ++g) {
      auto* window = static_cast<WavImage*>(std::malloc(static_cast<size_t>(windowBytes) + kWavHeaderBytes));
      if (window == nullptr) {
        AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(windowBytes) + 46,
                             "saving a junction window");
        break;
      }
      list.windows[static_cast<size_t>(g)] = window;
      window->header = header;
      window->header.dataBytes = static_cast<uint32_t>(windowBytes);
      const int64_t offset =
          static_cast<int64_t>(kWavHeaderBytes) +
          static_cast<int64_t>(geo.blockAlign) * (static_cast<int64_t>(g + 1) * geo.framesPerChunk - 3LL * overlap);
      if (offset < static_cast<int64_t>(kWavHeaderBytes)) {
        AppendAudioErrString(kAudioErrorSeekFile, fileName, ReasonFor(EINVAL, kLineWindowSeek));
        break;
      }
      if (!ReadFullyAt(fd, WavData(window), static_cast<size_t>(windowBytes), offset) && windowBytes > 0) {
        AppendAudioErrString(kAudioErrorReadFile, fileName, ReasonFor(errno, kLineWindowRead));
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
  if (GetAudioErrorCode() == kAudioErrorNone) MergeChunks_joiner<T>(jobTemplate);
  if (GetAudioErrorCode() == kAudioErrorNone && !pass.readOnly) {
    ProcessJunctions<T>(jobTemplate, geo.chunkCount - 1, list.windows.data(), 3 * overlap);
  }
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
