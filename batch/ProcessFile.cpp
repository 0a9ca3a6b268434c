#include "batch/ProcessFile.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "batch/DestinationOutput.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/SampleTypes.h"
#include "engine/ClickPopSteps.h"
#include "engine/DcLevelStep.h"
#include "engine/FileAccess.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/HissStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"

namespace velmarod {

namespace {

constexpr uint32_t kOpenWaitMs = 10000;
// Pause between two tries to open a file that another program holds.
constexpr auto kOpenRetryPause = std::chrono::milliseconds(50);

bool MayContinue() { return GetUserAbort() == 0 && GetAudioErrorCode() == 0; }

// The error entry of a step: its template filled with the file-name part.
// A stop by the user is no error and gets no entry.
bool StepFailed(int result) { return result != 0 && GetAudioErrorCode() != 0; }

}  // namespace

FILE* OpenWithRetry(const std::string& path, uint32_t maxWaitMs) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    const int err = errno;
    PumpMessages();
    if (f) return f;
    const uint32_t elapsed = GetTickCountMs() - start;
    if (elapsed > maxWaitMs || GetUserAbort() != 0) {
      errno = err;
      return nullptr;
    }
    std::this_thread::sleep_for(kOpenRetryPause);
  }
}

template <class T>
int ProcessFile(const std::string& tmpPath, const std::string& sourcePath, const std::string& dstPath) {
  const std::string tmpName = GetFileNamePart(tmpPath);
  LogLine("Will open file \"" + tmpPath + "\" for reading");

  FILE* tmp = OpenWithRetry(tmpPath, kOpenWaitMs);
  if (!tmp) {
    const std::string reason = GetCrtErrorText();
    LogLine(FormatString("Cannot open file %s. Reason informed by Windows: %s", tmpName, reason));
    RemoveFileForce(tmpPath);
    return 0;
  }

  const GlobalSettings& s = gSettings;
  const bool stereoFirst = GetStereoModifiersFirst() != 0;

  // One step: its entry, the driver, the error entry on failure, the size
  // entry. Returns whether the later steps may run.
  auto runStep = [&](int32_t enabled, const char* entry, auto&& driver, const char* errorTemplate,
                     bool translateError, bool report, const char* sizePrefix) {
    if (!enabled) return true;
    if (!MayContinue()) return false;
    LogLine(entry);
    const int result = driver();
    if (errorTemplate && StepFailed(result)) {
      const std::string tpl = translateError ? Translate(errorTemplate) : std::string(errorTemplate);
      LogLine(tpl, tmpName);
      if (report) {
        AppendToFinalReport(CutToCharacters(FormatLocalized(errorTemplate, Translate(errorTemplate), tmpName),
                                            kFormatStringMax));
      }
    }
    LogFileSize(sizePrefix, tmpPath);
    return MayContinue();
  };

  const int hissFlags = s.deNoiseRestrictPrediction != 0 ? kDeNoiseApply : (kDeNoiseCollect | kDeNoiseApply);
  auto stereo = [&](const char* errorTemplate) {
    return runStep(s.stereoModifiers, "Will apply stereo modifiers", [&] { return StereoModifiers<T>(tmp, tmpPath); },
                   errorTemplate, false, false, "After Stereo Modifiers - ");
  };

  bool go = MayContinue();
  go = go && runStep(s.checkDCLevel, "Will remove DC level",
                     [&] {
                       CheckDCLevel<T>(tmp, tmpPath);
                       return 0;
                     },
                     nullptr, false, false, "After Removing DC Level - ");
  go = go && runStep(s.filterFrequencies, "Will filter frequencies", [&] { return DoFilters<T>(tmp, tmpPath); },
                     "Error happened when filtering %s", true, false, "After Filtering - ");
  go = go && runStep(s.minimizeNoise, "Will minimize hiss",
                     [&] { return DeNoise<T>(tmp, tmpPath, hissFlags, nullptr); }, "Error happened when dehissing %s",
                     false, false, "After DeNoise - ");
  go = go && runStep(s.minimizeBigClicks, "Will minimize big clicks", [&] { return DoBigClicks<T>(tmp, tmpPath); },
                     "Error happened when removing big clicks from %s", false, false, "After Remove Big Clicks - ");
  go = go && runStep(s.minimizePops, "Will minimize small pops", [&] { return DoSmallPops<T>(tmp, tmpPath); },
                     "Error happened when depopping %s", false, false, "After DePopping - ");
  if (stereoFirst) go = go && stereo("Error happened when applying stereo modifiers to %s");
  go = go && runStep(s.normalizeFrequency, "Will normalize frequencies",
                     [&] { return NormalizeFrequency<T>(tmp, tmpPath); },
                     "There was an error when normalizing frequencies in file %s", false, true,
                     "After Frequency Normalization - ");
  go = go && runStep(s.normalizeVolume, "Will normalize volume", [&] { return Normalize<T>(tmp, tmpPath); },
                     "There was an error when normalizing volume in file %s", false, true,
                     "After Volume Normalization - ");
  if (!stereoFirst) go = go && stereo("Error when applying stereo modifiers to %s");

  LogFileSize("After All Filters - ", tmpPath);
  WriteDestination(tmp, tmpPath, dstPath, sourcePath);
  std::fclose(tmp);
  return 1;
}

#define VELMAROD_INSTANTIATE(T) \
  template int ProcessFile<T>(const std::string&, const std::string&, const std::string&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
