#include "batch/ProcessFile.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "batch/DestinationOutput.h"
#include "batch/FileSteps.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RegularFile.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/StageMarks.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"
#include "dsp/SampleTypes.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"
#include "engine/NormalizeVolumeStep.h"

namespace velmarod {

namespace {

constexpr uint32_t kOpenWaitMs = 10000;
// Pause between two tries to open a file that another program holds.
constexpr auto kOpenRetryPause = std::chrono::milliseconds(50);

bool MayContinue() { return GetUserAbort() == 0 && GetAudioErrorCode() == kAudioErrorNone; }

// The error entry of a step: its template filled with the file-name part.
// A stop by the user is no error and gets no entry.
bool StepFailed(int result) { return result != 0 && GetAudioErrorCode() != kAudioErrorNone; }

// The error entry of a failed step.
void ReportStepFailure(const PipelineStep& row, const std::string& tmpName) {
  if (row.error == ErrorEntry::kNone) return;
  const std::string tpl =
      row.error == ErrorEntry::kLogTranslated ? Translate(row.errorTemplate) : std::string(row.errorTemplate);
  LogLine(tpl, tmpName);
  if (row.error == ErrorEntry::kLogAndFinalReport) {
    AppendToFinalReport(
        CutToCharacters(FormatLocalized(row.errorTemplate, Translate(row.errorTemplate), tmpName), kFormatStringMax),
        tmpName);
  }
}

thread_local std::optional<PendingOutput>* tHandOff = nullptr;
thread_local const SourceTags* tOutputTags = nullptr;

}  // namespace

OutputHandOff::OutputHandOff(std::optional<PendingOutput>* slot) : previous_(tHandOff) { tHandOff = slot; }
OutputHandOff::~OutputHandOff() { tHandOff = previous_; }

OutputTags::OutputTags(const SourceTags* tags) : previous_(tOutputTags) { tOutputTags = tags; }
OutputTags::~OutputTags() { tOutputTags = previous_; }

void WritePendingOutput(PendingOutput& output) {
  MarkStage("output", output.sourcePath);
  WriteDestination(output.tmp.get(), output.tmpPath, output.dstPath, output.sourcePath, &output.tags);
  MarkStage("output done", output.sourcePath);
  output.tmp = OwnedFile();
}

OwnedFile OpenWithRetry(const std::string& path, uint32_t maxWaitMs) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    // Only a regular file: a pipe under the name would be opened and then
    // read from without end. Such a name is given up at once, not retried.
    OwnedFile f(OpenRegularStream(path, FollowLinks::Yes, "r+b"));
    const int err = errno;
    PumpMessages();
    if (f) return f;
    if (err == ENODATA) {
      errno = err;
      return OwnedFile();
    }
    const uint32_t elapsed = GetTickCountMs() - start;
    if (elapsed > maxWaitMs || GetUserAbort() != 0) {
      errno = err;
      return OwnedFile();
    }
    std::this_thread::sleep_for(kOpenRetryPause);
  }
}

template <class T>
int ProcessFile(const std::string& tmpPath, const std::string& sourcePath, const std::string& dstPath) {
  const std::string tmpName = GetFileNamePart(tmpPath);
  LogLine("Will open file \"" + tmpPath + "\" for reading");

  OwnedFile tmp = OpenWithRetry(tmpPath, kOpenWaitMs);
  if (!tmp) {
    const std::string reason = GetCrtErrorText();
    LogLine(FormatString("Cannot open file %s. Reason informed by the system: %s", tmpName, reason));
    RemoveFileForce(tmpPath);
    return 0;
  }

  // The work blocks of the steps' passes (chunk and channel images, band
  // images, half-wave lists, the output's conversion blocks) stay mapped
  // from one pass to the next and go back once, when the file is done: the
  // passes of one file ask for blocks of the same few sizes, and mapping and
  // faulting them in again for every pass is work lost. Each thread cuts its
  // blocks from a work area of its own, sized from the chunk length, so that
  // the threads running chunks at once do not trade blocks between them.
  const WorkBlockPassScope keepBlocksForTheFile(kChunkWorkAreaBytes);
  MarkStage("file", sourcePath);

  // Each enabled step of the table in turn: its entry, the driver, the error
  // entry on failure, the size entry. A stop or an error ends the sequence.
  const bool stereoFirst = GetStereoModifiersFirst() != 0;
  const ClipReportFile clipLinesName(GetFileNamePart(sourcePath));
  for (const PipelineStep& row : kPipeline) {
    if (gSettings.*row.enabled == 0 || !RunsHere(row.place, stereoFirst)) continue;
    if (!MayContinue()) break;
    MarkStage(std::string("step ") + row.entry);
    LogLine(row.entry);
    if (StepFailed(RunFileStep<T>(row.step, tmp.get(), tmpPath))) ReportStepFailure(row, tmpName);
    LogFileSize(row.sizePrefix, tmpPath);
  }

  LogFileSize("After All Filters - ", tmpPath);
  PendingOutput output{std::move(tmp), tmpPath, sourcePath, dstPath,
                       tOutputTags != nullptr ? *tOutputTags : SourceTags{}};
  if (tHandOff != nullptr && MayContinue()) {
    tHandOff->emplace(std::move(output));
  } else {
    WritePendingOutput(output);
  }
  return 1;
}

#define VELMAROD_INSTANTIATE(T) \
  template int ProcessFile<T>(const std::string&, const std::string&, const std::string&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
