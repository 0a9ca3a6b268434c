#include "batch/RunBatch.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/BatchEntry.h"
#include "batch/CorrectionPairMoves.h"
#include "batch/EntryOutcome.h"
#include "batch/EntryScheduler.h"
#include "batch/ListedEntries.h"
#include "batch/LogFile.h"
#include "batch/RunLogHeader.h"
#include "batch/RunRefusal.h"
#include "batch/TrashLeftovers.h"
#include "codec/DecoderProcess.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/CommitRecords.h"
#include "core/EntryContext.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/StageMarks.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "engine/WorkerThreads.h"

namespace velmarod {

namespace {

std::atomic<bool> gRunActive{false};
BatchRunOutcome gOutcome;

// Clears the active mark when the run ends on any path.
struct ActiveRun {
  ~ActiveRun() { gRunActive = false; }
};

// A run refused before its first file still ends an unattended start:
// nobody is there to press Quit, and the program would wait for ever.
struct EndsUnattendedStart {
  ~EndsUnattendedStart() {
    if (!gOutcome.started && GetUnattendedMode() != 0) CloseMainWindow();
  }
};

// The list as the run walks it, by position. What remains is written back
// to the main window a few times a second (and always when the run ends): a
// list of many thousands of names that fail at once must not cost time in
// proportion to its length for every name. The entries a Stop ended were
// taken from the list but not restored: they remain to be done, and go back
// before the rest, in their order.
class ListWalk {
 public:
  ListWalk(const std::string& list, const std::vector<std::string>& stopped)
      : list_(list), stopped_(stopped), lastWrite_(GetTickCountMs()) {}

  // The next line of the list (empty lines too, which count as files but
  // are no entries); start: where it starts.
  std::string Take(size_t& start) {
    start = position_;
    std::string entry = TakeNextEntryAt(list_, position_);
    if (position_ != start) ++fileIndex_;
    return entry;
  }
  // An entry that was not started stays in the list.
  void PutBack(size_t start) {
    position_ = start;
    --fileIndex_;
  }
  bool Done() const { return position_ >= list_.size(); }
  size_t Position() const { return position_; }
  int FileIndex() const { return fileIndex_; }
  void WriteBack(bool now) {
    constexpr uint32_t kListWriteIntervalMs = 250;
    if (!now && GetTickCountMs() - lastWrite_ < kListWriteIntervalMs) return;
    std::string remaining;
    for (const std::string& entry : stopped_) remaining += entry + "\r\n";
    remaining += list_.substr(std::min(position_, list_.size()));
    if (position_ >= list_.size() && !remaining.empty()) remaining.resize(remaining.size() - 2);
    SetMainFileList(remaining);
    lastWrite_ = GetTickCountMs();
  }

 private:
  const std::string& list_;
  const std::vector<std::string>& stopped_;
  size_t position_ = 0;
  int fileIndex_ = 0;
  uint32_t lastWrite_;
};

// What the checks of the whole list said, by the position of each entry.
struct ListChecks {
  std::unordered_map<size_t, std::string> refusals;
  std::unordered_map<size_t, ListedRecording> recordings;
};

// The destinations of the list's entries, as absolute names.
std::vector<std::string> ListedDestinations(const std::string& list, const std::string& outputFormat,
                                            const std::string& trimmedFolder) {
  std::vector<std::string> destinations;
  for (size_t at = 0; at < list.size();) {
    const std::string entry = TakeNextEntryAt(list, at);
    if (!entry.empty()) destinations.push_back(AbsoluteName(NamesOfEntry(entry, outputFormat, trimmedFolder).destination));
  }
  return destinations;
}

// With "Output WAV Match Input" on, WAV destinations take the rate,
// channels and sample type of their sources: the WAV settings the user set
// otherwise are not used, which the report says once for the run.
void SayWavSettingsNotUsed(const std::string& outputFormat) {
  if ((outputFormat != "WAV" && outputFormat != "EXT") || GetOutputWavMatchInput() == 0) return;
  const OutputSettings defaults;
  std::string notUsed;
  int count = 0;
  auto note = [&](const char* name, int32_t value, int32_t byDefault) {
    if (value == byDefault) return;
    if (!notUsed.empty()) notUsed += ", ";
    notUsed += Format("\"%s\" (%d)", name, value);
    ++count;
  };
  note("Output WAV Sample Rate", GetOutputWavSampleRate(), defaults.wavSampleRate);
  note("Output WAV Channels", GetOutputWavChannels(), defaults.wavChannels);
  note("Output WAV Bit Depth", GetOutputWavBitDepth(), defaults.wavBitDepth);
  note("Output WAV Is Float", GetOutputWavIsFloat(), defaults.wavIsFloat);
  if (notUsed.empty()) return;
  const char* english =
      count == 1 ? "\"Output WAV Match Input\" is on, so %s was not used: each WAV file is written with the sample "
                   "rate, channels and sample type of its source. To use it, set \"Output WAV Match Input\" to 0."
                 : "\"Output WAV Match Input\" is on, so %s were not used: each WAV file is written with the sample "
                   "rate, channels and sample type of its source. To use them, set \"Output WAV Match Input\" to 0.";
  LogLine(Format(english, notUsed));
  AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), notUsed), kFormatStringMax));
}

// A run ended at once between the moves of a hybrid WavPack file and its
// correction file to the trash left the correction file behind: it follows
// its file now, or is named with the way out.
void ReportCorrectionFilesLeftBehind() {
  for (const CorrectionLeftBehind& left : FinishCorrectionMovesOfEndedRuns()) {
    if (left.trashed) {
      const char* english = "%s was moved to the trash: it is the correction file of %s, which a run that was "
                            "ended at once had moved to the trash without it";
      LogLine(Format(english, left.correction, left.source));
      AppendToFinalReport(CutToCharacters(
          FormatLocalized(english, Translate(english), left.correction, left.source), kFormatStringMax));
      continue;
    }
    const char* english = "%s was left where it is (%s): it is the correction file of %s, which a run that was "
                          "ended at once took away without it, and it is of no use alone. Put %s back beside it "
                          "from the trash, or delete %s";
    LogLine(Format(english, left.correction, left.why, left.source, GetFileNamePart(left.source),
                   GetFileNamePart(left.correction)));
    AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), left.correction, left.why,
                                                        left.source, GetFileNamePart(left.source),
                                                        GetFileNamePart(left.correction)),
                                        kFormatStringMax));
  }
}

// The run starts: what it shows, erases and saves before its first file.
void PrepareRun(const std::string& outputFormat) {
  gOutcome.started = true;
  ClearDiskFullNote();
  // A run ended in the middle of a move to the trash left the move's
  // information without its file there.
  for (const std::string& info : RemoveTrashLeftoversOfEndedRuns()) {
    LogLine("Deleted %s, a trash entry without its file, left by a run that was ended at once", info);
  }
  ReportCorrectionFilesLeftBehind();
  // Records of temporary files that can prove nothing any more (their disk
  // was mounted again and numbers its files anew) would pile up for ever.
  for (const std::string& name : PruneOwnFileRecords()) {
    LogLine("Deleted the record of %s, a temporary file that is no longer there", name);
  }
  ProgressControl("", "1");
  SetProgressPercent(0);
  if (gSettings.minimizeAfterStart != 0) RequestProgressMinimize();
  if (gSettings.eraseLogB4ClickingStart != 0) {
    const std::string folder = GetLogFileFolder();
    const std::string logName = GetFileNamePart(gSettings.logFile);
    RemoveFileForce(folder + ChangeExtension(logName, "txt"));
    RemoveFileForce(folder + ChangeExtension(logName, "zip"));
    WriteProfileString(kSettingsSection, "Previous Session Log", "");
    WriteProfileString(kSettingsSection, "Previous Session Graph Log", "");
    RemoveFileForce(folder + "Velmarod_RegistryLog.txt");
  }
  SaveGlobalSettings();
  if (gSettings.minimizeAfterStart != 0) {
    MinimizeMainWindow();
    PumpMessages();
  }
  WriteRunLogHeader(outputFormat);
  SayWavSettingsNotUsed(outputFormat);
}

// Takes the next line of the list and, when it names a file, starts it as
// soon as it has room beside the entries in flight.
void StartNextEntry(ListWalk& walk, EntryScheduler& scheduler, BatchRunState& run, const ListChecks& checks) {
  size_t start = 0;
  const std::string entry = walk.Take(start);
  if (entry.empty()) return;
  EntryListing listing;
  listing.fileIndex = walk.FileIndex();
  if (const auto refusal = checks.refusals.find(start); refusal != checks.refusals.end()) {
    listing.refusal = &refusal->second;
  }
  if (const auto listed = checks.recordings.find(start); listed != checks.recordings.end()) {
    listing.recording = listed->second.recording;
    listing.repeatsEarlierEntry = listed->second.repeatsEarlierEntry;
    listing.earlierEntry = listed->second.earlierEntry;
    listing.earlierDestination = listed->second.earlierDestination;
    listing.correctionOf = listed->second.correctionOf;
  }
  auto next = std::make_unique<BatchEntry>(run, entry, listing);
  if (!scheduler.WaitForRoom(*next)) {
    // Stopped, or a disk found full, while the entry waited.
    walk.PutBack(start);
    return;
  }
  ++gOutcome.entries;
  // Each entry begins with no error of its own.
  SetAudioErrorCode(kAudioErrorNone);
  scheduler.Start(std::move(next));
}

// Between two entries: after a stop, a full disk or the list's last entry
// every entry in flight is finished; the window shows the list that
// remains and stays alive. What ends the run, if anything does.
RunEnding LookAtTheRun(ListWalk& walk, EntryScheduler& scheduler) {
  const bool stopping = walk.Done() || !EntryScheduler::RunMayGoOn();
  if (stopping) scheduler.FinishAll();
  walk.WriteBack(stopping);
  PumpMessages();
  return scheduler.Ending(walk.Done());
}

// The disk that filled is the one the run writes its temporary and
// destination files to. Sources this run moved to the trash on that very
// disk still take their room there, and the user may want it back; sources
// trashed on another disk free nothing on it, and are not mentioned.
void ReportTrashHoldsSources(const std::string& destinationFolder, const std::vector<dev_t>& trashedSourceDisks) {
  struct stat folder {};
  if (::stat(destinationFolder.empty() ? "." : destinationFolder.c_str(), &folder) != 0) return;
  const int onFullDisk =
      static_cast<int>(std::count(trashedSourceDisks.begin(), trashedSourceDisks.end(), folder.st_dev));
  if (onFullDisk == 0) return;
  const char* english =
      "Source files that this run moved to the trash: %d. They still take room on their disk: empty the trash "
      "(after taking back any file you still need) to free it.";
  LogLine(Format(english, onFullDisk));
  AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), onFullDisk), kFormatStringMax));
}

// An unattended run keeps no list of the files it did not reach: its report
// names each of them, with why (the window keeps them in its list instead).
void ReportEntriesNotReached(const std::string& list, size_t position, const char* english) {
  if (GetUnattendedMode() == 0) return;
  for (size_t at = position; at < list.size();) {
    const std::string entry = TakeNextEntryAt(list, at);
    if (entry.empty()) continue;
    LogLine("File %s was not processed: %s", entry, english);
    ReportEntryNotProcessed(entry, Translate(english));
  }
}

// What the end of the run says of why it ended.
void SayRunEnding(RunEnding ending, const std::string& list, size_t position, BatchRunState& run) {
  switch (ending) {
    case RunEnding::Stopped:
      LogLine("Aborted by user");
      AppendToFinalReport(Translate("Aborted by user"));
      ReportEntriesNotReached(list, position, "the run was stopped");
      run.problem = true;
      return;
    case RunEnding::DiskFull:
      run.problem = true;
      ReportEntriesNotReached(list, position, "the destination disk is full");
      ReportTrashHoldsSources(run.trimmedFolder, run.trashedSourceDisks);
      return;
    case RunEnding::WholeList:
      gOutcome.wholeList = true;
      return;
    case RunEnding::None:
      return;
  }
}

}  // namespace

bool IsBatchRunActive() { return gRunActive; }
BatchRunOutcome GetLastBatchOutcome() { return gOutcome; }

std::string FormatAudioLength(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds < 60) {
    const uint64_t tenths = static_cast<uint64_t>(seconds * 10);
    return Format("%u.%u s", static_cast<unsigned>(tenths / 10), static_cast<unsigned>(tenths % 10));
  }
  const uint64_t s = static_cast<uint64_t>(seconds);
  if (s < 3600) return Format("%u:%02u", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60));
  return Format("%I64u:%02u:%02u", s / 3600, static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
}

std::string FormatPresentShare(uint64_t present, uint64_t announced) {
  if (announced == 0) return "100.0%";
  // Exact where a thousand times the part fits in 64 bits, near enough beyond.
  const uint64_t part = std::min(present, announced);
  const uint64_t tenths = part <= UINT64_MAX / 1000
                              ? part * 1000 / announced
                              : static_cast<uint64_t>(static_cast<long double>(part) / announced * 1000);
  return Format("%I64u.%I64u%%", tenths / 10, tenths % 10);
}

std::string FormatProcessingTime(uint32_t elapsedMs) {
  const uint32_t s = elapsedMs / 1000;
  return Format("%02u:%02u:%02u", s / 3600, (s / 60) % 60, s % 60);
}

std::string TakeNextEntryAt(const std::string& list, size_t& position) {
  if (position >= list.size()) {
    position = list.size();
    return std::string();
  }
  const size_t cr = list.find('\r', position);
  if (cr == std::string::npos) {
    std::string entry = list.substr(position);
    position = list.size();
    return entry;
  }
  std::string entry = list.substr(position, cr - position);
  position = std::min(cr + 2, list.size());
  return entry;
}

int CountListEntries(const std::string& list) {
  int n = 1;
  for (char c : list) n += c == '\r' ? 1 : 0;
  return n;
}

void RunBatch(UiWindow mainWindow) {
  // A Start while a run is active (or while one is being set up or ended)
  // is a Stop request.
  if (GetProcessingFlag() != 0 || gRunActive.exchange(true)) {
    SetUserAbort(1);
    return;
  }
  const ActiveRun active;
  // This thread starts and finishes the entries; what it does between them
  // (the error code cleared for the next entry) is no entry's, least of all
  // that of the entry being decoded meanwhile on its own thread.
  const NoForegroundEntryContext runThread;
  MarkStage("run");
  gOutcome = BatchRunOutcome{};
  ResetEntryOutcomeNotes();
  const EndsUnattendedStart endsUnattendedStart;
  ClearFinalReport();
  const std::string list = GetMainFileList();
  // The output settings as they are now serve every file of this run, even
  // when another run or window changes them in the store meanwhile.
  const OutputSettingsForRun outputSettingsOfThisRun;
  BatchRunState run;
  run.mainWindow = mainWindow;
  run.outputFormat = GetOutputFormat();
  run.trimmedFolder = TrimDestinationFolder(gSettings.destinationDirectory);
  run.fileCount = CountListEntries(list);
  run.outcome = &gOutcome;
  if (RefuseRun(mainWindow, list, run.trimmedFolder, run.outputFormat)) return;
  const ListChecks checks{ListedFilesInTheWay(list, run.outputFormat, run.trimmedFolder),
                          ListedRecordings(list, run.outputFormat, run.trimmedFolder)};
  PrepareRun(run.outputFormat);
  // The records of the destinations a run that deletes its sources commits,
  // which let the same command run again after a kill finish its work.
  std::optional<CommitRecordRun> commitRecords;
  // What ended runs left of no use goes after any run, one that keeps its
  // sources too: records of pairs that are gone would pile up for ever.
  PruneCommitRecords(ListedDestinations(list, run.outputFormat, run.trimmedFolder));
  if (gSettings.deleteAfterProcessing != 0) commitRecords.emplace();

  // An unattended run ends the program: its own thread (which decodes and
  // starts every other thread of the run, and so hands its priority on) is
  // lowered with the workers. The windows' thread keeps its priority, which
  // no thread can take back once it lowered it.
  if (gSettings.lowerPriorityWhenProcessing != 0 && IsUnattendedRun()) LowerCallingThreadPriority(false);
  EntryScheduler scheduler(EntriesInFlightAllowed(), gSettings.lowerPriorityWhenProcessing != 0);
  ListWalk walk(list, gOutcome.stoppedEntries);
  RunEnding ending = RunEnding::None;
  while (ending == RunEnding::None) {
    scheduler.FinishEnded();
    if (scheduler.MayStartAnother()) StartNextEntry(walk, scheduler, run, checks);
    ending = LookAtTheRun(walk, scheduler);
  }
  scheduler.FinishAll();
  // The decoder processes that served the run end with it (the system counts
  // their time once they are reaped); the next run starts and prepares its
  // own, and says again what it lacks.
  EndIdleDecoders();
  // A stop that came once every entry was over (after the last source went
  // to the trash) stopped nothing: the run ended with its whole list.
  if (ending == RunEnding::Stopped && walk.Done() && scheduler.Empty() && run.entriesStopped == 0) {
    ending = RunEnding::WholeList;
  }
  SayRunEnding(ending, list, walk.Position(), run);
  // The final report is one of errors found either way.
  run.problem = run.problem || run.fileRefusedAlone;
  gOutcome.problem = run.problem;
  // Over: its records are an ended run's, for the runs to come.
  commitRecords.reset();
  MarkStage("finish");
  FinishBatchRun(mainWindow, run.problem);
}

}  // namespace velmarod
