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

// The operations a file can go through.
enum class FileStep {
  kDcLevel,
  kFilterFrequencies,
  kHiss,
  kBigClicks,
  kSmallPops,
  kStereoModifiers,
  kNormalizeFrequency,
  kNormalizeVolume,
};

// When a row runs: always, or only on one side of the "/smbfn" choice
// (Stereo Modifiers before the normalisations or after them).
enum class StepPlace { kAlways, kStereoModifiersFirst, kStereoModifiersLast };

// What a failed step leaves behind besides the audio error code.
enum class ErrorEntry {
  kNone,               // nothing
  kLog,                // its template, filled with the file-name part, in the session log
  kLogTranslated,      // the same, translated
  kLogAndFinalReport,  // in the session log and, translated, in the final report
};

struct PipelineStep {
  FileStep step;
  int32_t GlobalSettings::*enabled;  // the switch that turns the step on
  StepPlace place;
  const char* entry;          // session-log line before the step
  const char* errorTemplate;  // "%s" takes the file-name part; null for kNone
  ErrorEntry error;
  const char* sizePrefix;  // file-size line after the step
};

// The per-file sequence, in the order the operations run.
constexpr PipelineStep kPipeline[] = {
    {FileStep::kDcLevel, &GlobalSettings::checkDCLevel, StepPlace::kAlways, "Will remove DC level", nullptr,
     ErrorEntry::kNone, "After Removing DC Level - "},
    {FileStep::kFilterFrequencies, &GlobalSettings::filterFrequencies, StepPlace::kAlways, "Will filter frequencies",
     "Error happened when filtering %s", ErrorEntry::kLogTranslated, "After Filtering - "},
    {FileStep::kHiss, &GlobalSettings::minimizeNoise, StepPlace::kAlways, "Will minimize hiss",
     "Error happened when dehissing %s", ErrorEntry::kLog, "After DeNoise - "},
    {FileStep::kBigClicks, &GlobalSettings::minimizeBigClicks, StepPlace::kAlways, "Will minimize big clicks",
     "Error happened when removing big clicks from %s", ErrorEntry::kLog, "After Remove Big Clicks - "},
    {FileStep::kSmallPops, &GlobalSettings::minimizePops, StepPlace::kAlways, "Will minimize small pops",
     "Error happened when depopping %s", ErrorEntry::kLog, "After DePopping - "},
    {FileStep::kStereoModifiers, &GlobalSettings::stereoModifiers, StepPlace::kStereoModifiersFirst,
     "Will apply stereo modifiers", "Error happened when applying stereo modifiers to %s", ErrorEntry::kLog,
     "After Stereo Modifiers - "},
    {FileStep::kNormalizeFrequency, &GlobalSettings::normalizeFrequency, StepPlace::kAlways,
     "Will normalize frequencies", "There was an error when normalizing frequencies in file %s",
     ErrorEntry::kLogAndFinalReport, "After Frequency Normalization - "},
    {FileStep::kNormalizeVolume, &GlobalSettings::normalizeVolume, StepPlace::kAlways, "Will normalize volume",
     "There was an error when normalizing volume in file %s", ErrorEntry::kLogAndFinalReport,
     "After Volume Normalization - "},
    {FileStep::kStereoModifiers, &GlobalSettings::stereoModifiers, StepPlace::kStereoModifiersLast,
     "Will apply stereo modifiers", "Error when applying stereo modifiers to %s", ErrorEntry::kLog,
     "After Stereo Modifiers - "},
};

bool RunsHere(StepPlace place, bool stereoFirst) {
  switch (place) {
    case StepPlace::kAlways:
      return true;
    case StepPlace::kStereoModifiersFirst:
      return stereoFirst;
    case StepPlace::kStereoModifiersLast:
      return !stereoFirst;
  }
  return false;
}

// Runs one operation's driver on the open temporary WAV; its result.
template <class T>
int RunFileStep(FileStep step, FILE* tmp, const std::string& tmpPath) {
  switch (step) {
    case FileStep::kDcLevel:
      // The DC step reports its failures through the audio error code only.
      CheckDCLevel<T>(tmp, tmpPath);
      return 0;
    case FileStep::kFilterFrequencies:
      return DoFilters<T>(tmp, tmpPath);
    case FileStep::kHiss: {
      const int flags = gSettings.deNoiseRestrictPrediction != 0 ? kDeNoiseApply : (kDeNoiseCollect | kDeNoiseApply);
      return DeNoise<T>(tmp, tmpPath, flags, nullptr);
    }
    case FileStep::kBigClicks:
      return DoBigClicks<T>(tmp, tmpPath);
    case FileStep::kSmallPops:
      return DoSmallPops<T>(tmp, tmpPath);
    case FileStep::kStereoModifiers:
      return StereoModifiers<T>(tmp, tmpPath);
    case FileStep::kNormalizeFrequency:
      return NormalizeFrequency<T>(tmp, tmpPath);
    case FileStep::kNormalizeVolume:
      return Normalize<T>(tmp, tmpPath);
  }
  return 0;
}

// The error entry of a failed step.
void ReportStepFailure(const PipelineStep& row, const std::string& tmpName) {
  if (row.error == ErrorEntry::kNone) return;
  const std::string tpl =
      row.error == ErrorEntry::kLogTranslated ? Translate(row.errorTemplate) : std::string(row.errorTemplate);
  LogLine(tpl, tmpName);
  if (row.error == ErrorEntry::kLogAndFinalReport) {
    AppendToFinalReport(
        CutToCharacters(FormatLocalized(row.errorTemplate, Translate(row.errorTemplate), tmpName), kFormatStringMax));
  }
}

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
    LogLine(FormatString("Cannot open file %s. Reason informed by the system: %s", tmpName, reason));
    RemoveFileForce(tmpPath);
    return 0;
  }

  // Each enabled step of the table in turn: its entry, the driver, the error
  // entry on failure, the size entry. A stop or an error ends the sequence.
  const bool stereoFirst = GetStereoModifiersFirst() != 0;
  for (const PipelineStep& row : kPipeline) {
    if (gSettings.*row.enabled == 0 || !RunsHere(row.place, stereoFirst)) continue;
    if (!MayContinue()) break;
    LogLine(row.entry);
    if (StepFailed(RunFileStep<T>(row.step, tmp, tmpPath))) ReportStepFailure(row, tmpName);
    LogFileSize(row.sizePrefix, tmpPath);
  }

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
