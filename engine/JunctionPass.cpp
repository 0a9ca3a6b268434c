#include "engine/JunctionPass.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/Crossfade.h"
#include "engine/ChannelSplit.h"
#include "engine/EngineSamples.h"
#include "engine/FileAccess.h"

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
  WavePtr joined;
};

// Processes one window; false when the pass must stop.
template <class T>
bool ProcessOneJunction(const ChunkPassContext& pass, int fd, int32_t g, const WavImage* window, int32_t halfWindow) {
  const std::string& fileName = pass.fileName;
  const int32_t framesPerChunk = pass.framesPerChunk;
  const int32_t blockAlign = pass.blockAlign;
  const int32_t overlap = pass.description->overlap;
  JunctionImages img;
  if (pass.header->format.nChannels == 2) {
    img.left.reset(ExtractChannel<T>(0, window));
    if (img.left == nullptr) return false;
    img.right.reset(ExtractChannel<T>(1, window));
    if (img.right == nullptr) return false;
  } else {
    img.left.reset(CopyWave(window, 1));
    if (img.left == nullptr) return false;
  }

  // Every callback runs here whatever the audio error code says.
  RunStepCallbacks(pass.description->callbacks, img.left, img.right, overlap, pass.description->user, false);

  img.joined.reset(img.right != nullptr ? MakeStereoFromLeftAndRight<T>(img.left.get(), img.right.get())
                                        : CopyWave(img.left.get(), 1));
  if (img.joined == nullptr) return false;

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
  std::memcpy(junctionData.data(), WavData(img.joined.get()),
              std::min<size_t>(img.joined->header.dataBytes, windowBytes));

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
                                        fileName));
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

template <class T>
void ProcessJunctions(const ChunkPassContext& pass, int32_t junctionCount, const JunctionWindows* windows,
                      int32_t halfWindow) {
  LogLine(Format("Will start processing %d junctions", junctionCount));
  const int fd = FlushedDescriptor(pass.file);
  if (GetUserAbort() == 0 && fd >= 0) {
    for (int32_t g = 0; g < junctionCount; ++g) {
      SetProgressPercent(junctionCount == 1
                             ? 95
                             : static_cast<int>((static_cast<int64_t>(junctionCount - 1 - g) * 80 + g * 110LL) /
                                                (junctionCount - 1)));
      PumpMessages();
      // A window missing after a Stop ends the pass there.
      if (windows == nullptr || !windows->Has(g)) break;
      const WavePtr window = windows->Load(g);
      if (window == nullptr) {
        if (GetAudioErrorCode() == kAudioErrorNone)
          AppendAudioErrString(kAudioErrorReadFile, pass.fileName, ReasonFor(errno, kLineSavedWindowRead));
        break;
      }
      if (!ProcessOneJunction<T>(pass, fd, g, window.get(), halfWindow)) break;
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
