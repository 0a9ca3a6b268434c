#include "batch/RunBatch.h"

#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <filesystem>
#include <unordered_map>
#include <atomic>
#include <cerrno>
#include <vector>

#include "batch/DestinationReadBack.h"
#include "batch/EntryFiles.h"
#include "batch/EntryOutcome.h"
#include "batch/EntryWorkTime.h"
#include "batch/LogFile.h"
#include "batch/ProcessFile.h"
#include "batch/RunLogHeader.h"
#include "batch/SampleTypeChoice.h"
#include "batch/SourceFileKind.h"
#include "batch/SourceMayBeDeleted.h"
#include "batch/TrashLeftovers.h"
#include "batch/TurnLock.h"
#include "codec/DecodeSource.h"
#include "codec/SourceLength.h"
#include "codec/WavSource.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/DestinationChecks.h"
#include "core/EntryContext.h"
#include "core/FileOps.h"
#include "core/PartialFile.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/StageMarks.h"
#include "core/Settings.h"
#include "core/SuffixRules.h"
#include "core/SettingsIo.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "dsp/WaveFile.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkScheduler.h"
#include "engine/WorkerThreads.h"

namespace velmarod {

namespace {

std::atomic<bool> gRunActive{false};
constexpr uint32_t kListWriteIntervalMs = 250;

// Place tags of the reasons an entry logs and reports, one per failing call.
constexpr int kLineTemporaryCreate = 318;
constexpr int kLineSourceOpen = 277;
constexpr int kLineTemporaryRename = 329;
constexpr int kLineTemporaryDelete = 336;
constexpr int kLineTemporaryDeleteReport = 339;
constexpr int kLineSourceDelete = 365;
BatchRunOutcome gOutcome;
// The disks of the sources this run moved to the trash, one for each file:
// the trash moves a file within its own disk, where it still takes its room.
std::vector<dev_t> gTrashedSourceDisks;
// Sources are decoded one at a time (see RunEntryPipeline), the longest
// file waiting first.
TurnLock gDecodeLock;

bool IsDiskFullErrno(int err) {
  return err == ENOSPC
#ifdef EDQUOT
         || err == EDQUOT
#endif
      ;
}

// A volume with no byte left for the user is full: whatever failed on it,
// the following files would fail too. Not every writer names the reason in
// its own words (the conversion and the decoder report it in theirs), so the
// user is told here when no one has told them yet.
void NoteDiskFullIfVolumeFull(const std::string& path) {
  std::string folder = GetFolderPart(path);
  if (folder.empty()) folder = ".";
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_bavail != 0 || vfs.f_blocks == 0) return;
  if (!IsDiskFullNoted()) {
    LogLine("Disk full or disk quota exceeded");
    AppendToFinalReport(Translate("Disk full or disk quota exceeded"));
  }
  NoteDiskFull();
}

// A destination counts only when it is there and holds something.
bool DestinationComplete(const std::string& path) { return FileExists(path) != 0 && GetFileLength(path) > 0; }

// Only these output formats make a destination; with any other value a file
// of the destination's name can only be one left from before.
bool OutputFormatMakesDestination(const std::string& outputFormat) {
  return outputFormat == "WAV" || outputFormat == "MP3" || outputFormat == "EXT";
}

std::string TrimTrailing(std::string text, const char* set) {
  const size_t end = text.find_last_not_of(set);
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Every "\n" of a block followed by the time stamp, so each dump line is dated.
std::string StampLines(const std::string& block, const std::string& stamp) {
  std::string out;
  for (char c : block) {
    out += c;
    if (c == '\n') out += stamp;
  }
  return out;
}

// A run that does not start names each listed file with the reason, so that
// a report read later (or printed by an unattended run) says why.
void ReportEveryEntryNotProcessed(const std::string& list, const std::string& reason) {
  for (size_t at = 0; at < list.size();) {
    const std::string entry = TakeNextEntryAt(list, at);
    if (!entry.empty()) ReportEntryNotProcessed(entry, reason);
  }
}

// Why the stored output settings cannot make any destination, or "".
std::string UnusableOutputSettings(const std::string& outputFormat) {
  if (outputFormat == "MP3") {
    const int32_t rate = GetOutputMp3SampleRate();
    if (rate < 1 || rate > static_cast<int32_t>(kHighestSourceRate)) {
      return Format("the output settings ask for a sample rate of %d Hz", rate);
    }
    return "";
  }
  // An external command is given a WAV file made with the WAV settings, as
  // a WAV destination is.
  if ((outputFormat != "WAV" && outputFormat != "EXT") || GetOutputWavMatchInput() != 0) return "";
  const int32_t channels = GetOutputWavChannels();
  const int32_t rate = GetOutputWavSampleRate();
  if (channels < 1 || channels > 2) return Format("the output settings ask for %d channels", channels);
  // A rate beyond any recording's would cost gigabytes per converted block,
  // and the restoration steps split the spectrum at frequencies that a rate
  // below any recording's does not reach: the rates of recordings are taken.
  if (rate < static_cast<int32_t>(kLowestSourceRate) || rate > static_cast<int32_t>(kHighestSourceRate)) {
    const char* english = outputFormat == "EXT"
                              ? "the output settings ask for a sample rate of %d Hz for the WAV file given to the "
                                "external command, and WAV files are written at %u to %u Hz"
                              : "the output settings ask for a sample rate of %d Hz, and WAV files are written at %u "
                                "to %u Hz";
    return Format(english, rate, kLowestSourceRate, kHighestSourceRate);
  }
  return "";
}

// The source could not be made into the temporary WAV: the fault is the
// source's, not the temporary file's (which was created and locked before).
// A decoder that knew the cause (a header whose fields disagree, a rate no
// recording has, a source too short) has said so in the report; that is the
// reason. Otherwise no decoder could make audio of the file.
void NoteUndecodableSource(const std::string& source, size_t reportBefore) {
  std::string said = GetFinalReportSince(reportBefore);
  said = said.substr(0, said.find('\n'));
  const std::string reason =
      !said.empty() ? said
                    : Translate("no decoder could read audio from it: it is damaged, cut short or not an audio file "
                                "of a kind this program decodes. Check that it plays in a media player, or convert "
                                "it to a standard WAV file and try again.");
  AppendAudioErrString(kAudioErrorReadFile, source, reason);
}

// The disk that filled is the one the run writes its temporary and
// destination files to. Sources this run moved to the trash on that very
// disk still take their room there, and the user may want it back; sources
// trashed on another disk free nothing on it, and are not mentioned.
void ReportTrashHoldsSources(const std::string& destinationFolder) {
  struct stat folder {};
  if (::stat(destinationFolder.empty() ? "." : destinationFolder.c_str(), &folder) != 0) return;
  const int onFullDisk = static_cast<int>(
      std::count(gTrashedSourceDisks.begin(), gTrashedSourceDisks.end(), folder.st_dev));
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

std::string EmptyListMessage() {
  return Translate("Please click the Browse button and choose the files you want to process.") + "\n\n" +
         Translate("If you prefer, you can also drag and drop your audio files to the program main screen.") +
         "\n\n" + Translate("Note: all source audio files must be in the same folder.");
}

// The recording a listed entry stands for (see ListedRecordings).
struct ListedRecording {
  std::string recording;
  bool repeatsEarlierEntry = false;
};

// One list entry while the run works on it: its files, what the run has
// found so far (the outcome, from which its lines are made at the end) and
// what the end of the entry needs to know of its start.
struct EntryWork {
  EntryWork(const std::string& entry, const EntryNames& names) : files(entry, names) {
    outcome.entry = entry;
    outcome.names = names;
  }
  EntryFiles files;
  EntryOutcome outcome;
  std::string outputFormat;
  std::string trimmedFolder;  // the destination folder; empty: the current one
  // The problem mark of an earlier entry keeps this entry's source, whatever
  // "Delete After Processing" says; this entry's own outcome is still told.
  bool earlierProblem = false;
  bool pipelineResult = false;
  SourceSnapshot decodedSource;  // the source as it was opened for decoding
  // The audio the run wrote (the processed temporary WAV), measured for a
  // run that deletes its sources; writtenKnown when it could be measured.
  AudioLength written;
  bool writtenKnown = false;
  // Another run holds this very source: it processes the file, nothing of
  // this run went wrong.
  bool processedByAnotherRun = false;
  // The recording the listed name stood for when the run began (see
  // ListedRecordings): entries of one recording are never in flight at once.
  std::string recording;
  // An earlier entry of the list is the same recording going to the same
  // destination: the file is listed twice.
  bool repeatsEarlierEntry = false;
  // The time its own threads worked on it: its processing time.
  EntryWorkTime worked;

  const std::string& entry() const { return files.entry(); }
  const EntryNames& names() const { return files.names(); }
  void Refuse(EntryOutcome::Refusal refusal, const std::string& detail = std::string()) {
    outcome.refusal = refusal;
    outcome.refusalDetail = detail;
  }
  // The folder the destination and temporary files go to, as the user knows it.
  std::string DestinationFolder() const {
    std::error_code ec;
    return !trimmedFolder.empty() ? trimmedFolder : std::filesystem::current_path(ec).string();
  }
};

// The temporary WAV is made and locked before anything is touched: when
// another run holds it, that run is working on this file (or on another file
// with the same temporary name) and nothing here may be renamed or deleted
// under it. False when the entry must stop.
bool ClaimTemporaryWav(EntryWork& w) {
  const TemporaryWavLock::Result claim = w.files.ClaimTemporary();
  // What a killed run made beside the temporary WAV that is now this run's
  // would stay there for ever.
  if (claim == TemporaryWavLock::Result::Held) {
    w.outcome.staleScratchDeleted = RemoveStaleScratchFiles(w.names().temporary);
  }
  if (claim == TemporaryWavLock::Result::NotOurs || claim == TemporaryWavLock::Result::Unproven) {
    // A file of the user's has the temporary WAV's name: it is neither
    // written over nor taken for a left-over, and the entry waits for the
    // user to move it. On a disk that keeps no mark the user is told that
    // it may be a left-over, which nothing can tell.
    w.Refuse(claim == TemporaryWavLock::Result::NotOurs ? EntryOutcome::Refusal::TemporaryNameTaken
                                                        : EntryOutcome::Refusal::TemporaryNameUnproven);
    return false;
  }
  if (claim != TemporaryWavLock::Result::InUse) return true;
  w.processedByAnotherRun = w.files.SourceSharedWithAnotherRun();
  w.outcome.sourceSharedWithAnotherRun = w.processedByAnotherRun;
  w.Refuse(EntryOutcome::Refusal::InUseByAnotherRun);
  return false;
}

// The listed file takes its source name; the window, the progress and the
// log are told which file is next.
void AnnounceEntry(UiWindow mainWindow, EntryWork& w, int fileIndex, int fileCount) {
  w.files.TakeSourceName();
  const std::string& source = w.names().source;

  SetMainButtonsStop(mainWindow);
  PumpMessages();

  const std::string prefix = FormatLocalized("Processing file %d of %d -", Translate("Processing file %d of %d -"),
                                             fileIndex, fileCount);
  ShowProgressFileLine(fileIndex, fileCount,
                       ShortenFileNameForDisplay(source, 62 - static_cast<int>(Utf8Length(prefix))));
  SetProgressStatus(Translate("Parsing input file"));

  AppendToSessionLog("\n\n" + LogTimeStamp() + "*** " +
                   Format("Will process file \"%s\" (%I64u bytes)", w.entry(),
                          static_cast<uint64_t>(GetFileLength(source))) +
                   " ***");
  const std::string dump = TrimTrailing(DumpFileStart(source, 512), " \t\r\n");
  AppendToSessionLog("\n" + StampLines("\nInitial bytes from source file:\n\n" + dump, LogTimeStamp()) + "\n");
}

// The checks made before any file of the entry is touched (before the listed
// file takes its source name and before the temporary WAV is made). True when
// the entry is refused; nothing was done. refusal: why the check of the whole
// list refused it, or null.
bool RefuseEntryBeforeTouching(EntryWork& w, const std::string* refusal,
                               const std::vector<FileIdentity>& madeThisRun) {
  const std::string& source = w.names().source;
  const std::string& destination = w.names().destination;
  const std::string& temporary = w.names().temporary;
  if (refusal != nullptr) {
    w.Refuse(EntryOutcome::Refusal::ByList, *refusal);
    return true;
  }
  if (w.files.SourceNameTakenByAnotherFile()) {
    w.Refuse(EntryOutcome::Refusal::SourceNameTaken);
    return true;
  }
  // A named pipe, a device, a folder or a socket holds no recording, and
  // reading one could hold the run for ever or give endless noise.
  for (const std::string* name : {&source, &w.entry()}) {
    const std::string why = WhyNoRegularFile(*name);
    if (why.empty()) continue;
    w.Refuse(EntryOutcome::Refusal::NoRegularFile, why);
    w.outcome.refusedFile = *name;
    return true;
  }
  // Names that stand for the source file itself would write over it, or
  // delete it below. (Checked before the listed file takes its source name,
  // so by name, and by identity where the files are already there.)
  if (NamesSameFile(temporary, source) || NamesSameFile(destination, source) ||
      NamesSameFile(temporary, destination)) {
    w.Refuse(EntryOutcome::Refusal::NamesClash);
    return true;
  }
  // Two sources that differ only in their extension (take.wav, take.flac)
  // get the same destination: the second would replace what the first made,
  // whose source may already be deleted.
  const FileIdentity destinationBefore = IdentityOf(destination);
  for (const FileIdentity& made : madeThisRun) {
    if (!SameFile(made, destinationBefore)) continue;
    w.Refuse(EntryOutcome::Refusal::DestinationMadeThisRun);
    w.outcome.repeatsEarlierEntry = w.repeatsEarlierEntry;
    return true;
  }
  // A run that deletes its sources never replaces a destination: the file
  // there may be the only copy of a recording whose source an earlier run
  // deleted. The listed file itself is no such file when it is about to take
  // its old-suffix name (no new suffix, destinations beside the sources): its
  // name is then free for the restored file, which is checked once more
  // after the rename.
  if (gSettings.deleteAfterProcessing != 0 && NameTaken(destination) && !w.files.DestinationIsListedFileToBeRenamed()) {
    // The temporary WAV of a refused entry that a killed run left (one no
    // run holds) would stay beside the recording for ever: a run that went
    // on would have taken it over, this one deletes it. One that another run
    // holds is left to that run.
    w.outcome.staleTemporaryDeleted = RemoveStaleTemporaryWav(temporary, &w.outcome.staleScratchDeleted);
    w.files.ClearMarkLeftOnDestination();
    w.Refuse(EntryOutcome::Refusal::DestinationKept);
    return true;
  }
  return false;
}

// The destination folder was removed or moved while this entry was
// processed: the temporary WAV goes (through the folder itself, wherever it
// is now) and the source is kept. True when that is the case.
bool DestinationFolderWentAway(EntryWork& w) {
  if (!w.files.Temporary().FolderGone()) return false;
  w.files.Temporary().RemoveHeld();
  w.outcome.destinationFolderGone = true;
  w.outcome.goneFolder = w.DestinationFolder();
  return true;
}

// Decodes the source into the temporary WAV and runs the restoration over
// it, and the output too unless it is handed over to be written later
// (EndEntryPipeline follows it). Failures are left in the audio error code;
// false only when another run took the temporary WAV meanwhile.
bool RunEntryPipeline(EntryWork& w) {
  const std::string& source = w.names().source;
  const std::string& destination = w.names().destination;
  const std::string& temporary = w.names().temporary;
  EntryOutcome& o = w.outcome;
  TemporaryWavLock& temporaryLock = w.files.Temporary();
  const TemporaryWavLock::Result claim = w.files.ClaimResult();
  // What a killed run left under the temporary name goes.
  ForgetCommittedOutputs();
  // One source is decoded at a time, also when several entries are restored
  // at once: the decoders keep what they measured of the source for the
  // caller, and the threads of a decoding graph work for the entry in the
  // foreground.
  std::unique_lock<TurnLock> decoding(gDecodeLock);
  EntryWorkTime::Span working(w.worked);
  std::optional<ForegroundEntryContext> decodingEntry(std::in_place, CurrentEntryContext());
  struct stat folderState {};
  if (claim == TemporaryWavLock::Result::Failed && w.files.ClaimErrno() == ENOENT && !w.trimmedFolder.empty() &&
      ::stat(w.trimmedFolder.c_str(), &folderState) != 0) {
    // The folder was there when the run started.
    AppendAudioErrString(kAudioErrorCreateFile, temporary, "the destination folder no longer exists");
    o.destinationFolderGone = true;
    o.goneFolder = w.trimmedFolder;
  } else if (claim != TemporaryWavLock::Result::Held || !temporaryLock.Empty()) {
    errno = claim != TemporaryWavLock::Result::Held ? w.files.ClaimErrno() : errno;
    const std::string reason = GetErrnoReasonWithLine(kLineTemporaryCreate);
    AppendAudioErrString(kAudioErrorCreateFile, temporary, reason);
    o.pipelineFault = EntryOutcome::PipelineFault::TemporaryNotCreated;
    o.pipelineDetail = reason;
  } else if (w.files.SourceRenameErrno() == EEXIST && w.files.SourceNameTakenByAnotherFile()) {
    // The file of the source name came after the check made before the entry
    // began: it is not processed in place of the listed one either.
    AppendAudioErrString(kAudioErrorOpenFile, source, "another file than the listed " + w.entry() + " has this name");
    o.pipelineFault = EntryOutcome::PipelineFault::SourceNameTaken;
  } else if (const int sourceFd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); sourceFd < 0) {
    // A listed file that is missing or unreadable is no file of a wrong type:
    // say that it cannot be opened, and why.
    if (w.files.SourceRenameErrno() == ENOENT) {
      // The listed file itself is not there (never was, or another run
      // deleted it): that is the reason, not the rename it could not take.
      errno = ENOENT;
      AppendAudioErrString(kAudioErrorOpenFile, w.entry(), GetErrnoReasonWithLine(kLineSourceOpen));
    } else if (errno == ENOENT && w.files.SourceRenameErrno() != 0) {
      const std::string reason = GetSystemErrorText(w.files.SourceRenameErrno());
      AppendAudioErrString(kAudioErrorOpenFile, source,
                           "the listed file " + w.entry() + " could not be renamed to it: " + reason);
      o.pipelineFault = EntryOutcome::PipelineFault::SourceRenameRefused;
      o.pipelineDetail = reason;
    } else if (const std::string link = errno == ENOENT ? WhyNoRegularFile(source) : std::string(); !link.empty()) {
      // The name is there: a link whose file went meanwhile.
      AppendAudioErrString(kAudioErrorOpenFile, source, link);
    } else {
      AppendAudioErrString(kAudioErrorOpenFile, source, GetErrnoReasonWithLine(kLineSourceOpen));
    }
  } else if (const std::string why = WhyNoRegularFile(sourceFd); !why.empty()) {
    // Put under the name after the check before the entry began: opened
    // without waiting, and never read.
    ::close(sourceFd);
    AppendAudioErrString(kAudioErrorOpenFile, source, why);
  } else if (gSettings.deleteAfterProcessing != 0 && NameTaken(destination)) {
    // The destination's name is still taken now that the listed file has
    // its source name (another name of the listed file, or a file put there
    // meanwhile): a run that deletes its sources does not replace it.
    ::close(sourceFd);
    AppendAudioErrString(kAudioErrorCreateFile, destination, "the destination file is already there");
    o.pipelineFault = EntryOutcome::PipelineFault::DestinationKept;
  } else {
    w.decodedSource = SnapshotOf(sourceFd);
    ::close(sourceFd);
    MarkStage("decode", source);
    if (_ParseDS(source, temporary) == 0 && GetUserAbort() == 0 && !temporaryLock.FolderGone()) {
      // Looked at before the half-written temporary WAV is deleted, which
      // frees the very space whose lack made the decoding fail.
      NoteDiskFullIfVolumeFull(temporary);
      if (IsDiskFullNoted()) {
        // The temporary WAV could not be made because its disk is full: that
        // is the reason, not the source, which no decoder was able to finish
        // writing out.
        AppendAudioErrString(kAudioErrorWriteFile, temporary, "Disk full or disk quota exceeded");
        o.pipelineFault = EntryOutcome::PipelineFault::TemporaryDiskFull;
        std::string folder = GetFolderPart(temporary);
        std::error_code ec;
        if (folder.empty()) folder = std::filesystem::current_path(ec).string();
        o.pipelineDetail = folder;
      } else {
        NoteUndecodableSource(source, o.reportBefore);
      }
    }
  }
  if (GetAudioErrorCode() == kAudioErrorNone) {
    o.shortfall = MeasureSourceShortfall(source, NonFiniteSamplesRead(), LastDecodedSource());
  }
  decodingEntry.reset();
  decoding.unlock();
  // The wait for the restoration's turn is no work on this file.
  working.Pause();
  // Beside other files, the longest file in flight is restored on the
  // worker threads before the others begin, when the outputs are encoded
  // (MP3, an external command: one thread for a whole file, which should
  // start early); a WAV destination is renamed or copied in a moment, and
  // the files then fill the processors side by side at once.
  std::optional<RestorationTurn> turn;
  if (CurrentEntryContext() != nullptr && GetAudioErrorCode() == kAudioErrorNone && w.outputFormat != "WAV") {
    const int64_t bytes = GetFileLength(temporary);
    turn.emplace(bytes >= int64_t{3} * GetProcessorCount() * kNominalChunkBytes);
  }
  working.Resume();
  // Looked at before anything is deleted or let go: deleting the half-written
  // temporary WAV frees the very space whose lack made it fail.
  auto noteFullDisk = [&] {
    if (GetAudioErrorCode() == kAudioErrorNone) return;
    NoteDiskFullIfVolumeFull(temporary);
    NoteDiskFullIfVolumeFull(destination);
  };
  auto lost = [&] {
    if (!temporaryLock.LostToAnotherRun()) return false;
    o.lostToAnotherRun = true;
    o.sourceSharedWithAnotherRun = w.files.SourceSharedWithAnotherRun();
    return true;
  };
  noteFullDisk();
  if (lost()) return false;
  if (GetAudioErrorCode() == kAudioErrorNone) w.pipelineResult = _OkOk2(temporary, source, destination) != 0;
  return true;
}

// After the output of the entry was written: what its failure left on a full
// disk is noted, and the temporary WAV must still be this run's. False when
// another run took it meanwhile.
bool EndEntryPipeline(EntryWork& w) {
  EntryOutcome& o = w.outcome;
  if (GetAudioErrorCode() != kAudioErrorNone) {
    NoteDiskFullIfVolumeFull(w.names().temporary);
    NoteDiskFullIfVolumeFull(w.names().destination);
  }
  if (!w.files.Temporary().LostToAnotherRun()) return true;
  o.lostToAnotherRun = true;
  o.sourceSharedWithAnotherRun = w.files.SourceSharedWithAnotherRun();
  return false;
}

// After an abort or an error: the temporary WAV goes, and so does a
// destination this entry made itself; an old one, or one that another run
// has put under the name meanwhile, stays.
void DiscardFailedEntry(EntryWork& w) {
  w.files.Temporary().RemoveHeld();
  w.files.RemoveCommittedDestination();
  w.outcome.failed = GetUserAbort() == 0;
  w.outcome.stopped = GetUserAbort() != 0;
}

// Renames the temporary WAV onto a plain WAV destination, or deletes it when
// the output stage wrote the destination itself. False when that failed.
bool DisposeOfTemporaryWav(EntryWork& w, int32_t wavFormat) {
  const std::string& temporary = w.names().temporary;
  EntryOutcome& o = w.outcome;
  const bool renameCase = gSettings.alwaysCopyTemporaryFiles == 0 && wavFormat == 1 && w.outputFormat == "WAV";
  if (renameCase) {
    LogFileSize("Before WAV Output (rename temporary file) - ", temporary);
    // Only an old destination this run may replace is replaced, in one
    // step, so that it is never lost when the rename fails.
    if (!w.files.CommitTemporaryAsDestination().empty()) return true;
    if (IsDiskFullErrno(errno)) NoteDiskFull();
    if (DestinationFolderWentAway(w)) return false;
    o.disposal = EntryOutcome::Disposal::NotRenamed;
    o.disposalLogReason = GetErrnoReasonWithLine(kLineTemporaryRename);
    return false;
  }
  if (w.files.Temporary().RemoveHeld() == 0) return true;
  const int err = errno;
  o.disposal = EntryOutcome::Disposal::NotDeleted;
  o.disposalLogReason = GetErrnoReasonWithLine(kLineTemporaryDelete);
  errno = err;
  o.disposalReportReason = GetErrnoReasonWithLine(kLineTemporaryDeleteReport);
  return false;
}

// "Delete After Processing" after a success, unless this source or an
// earlier one of the run had a problem, or the name no longer leads to the
// file that was processed (then that is a problem of the run).
void DeleteSourceWhenAsked(EntryWork& w, bool& problem) {
  EntryOutcome& o = w.outcome;
  if (gSettings.deleteAfterProcessing == 0) return;
  o.kept = ReasonToKeepSource(w.names().source, o.shortfall, w.earlierProblem, o.folderSyncFault, w.decodedSource);
  if (!o.kept.reason.empty()) {
    o.sourceFate = EntryOutcome::SourceFate::Kept;
    if (o.kept.reported) problem = true;
    return;
  }
  // Where the trash will keep it: on its own disk. A link takes no room there.
  struct stat before {};
  std::optional<dev_t> trashedFileDisk;
  if (::lstat(w.names().source.c_str(), &before) == 0 && S_ISREG(before.st_mode)) trashedFileDisk = before.st_dev;
  const EntryFiles::SourceRemoval removal = w.files.RemoveSource();
  switch (removal.kind) {
    case EntryFiles::SourceRemoval::Kind::Trashed:
      o.sourceFate = EntryOutcome::SourceFate::Trashed;
      if (trashedFileDisk) gTrashedSourceDisks.push_back(*trashedFileDisk);
      break;
    case EntryFiles::SourceRemoval::Kind::Deleted:
      o.sourceFate = EntryOutcome::SourceFate::Deleted;
      o.sourceRemovalNote = removal.why;
      break;
    case EntryFiles::SourceRemoval::Kind::NotTrashed:
    case EntryFiles::SourceRemoval::Kind::NotDeleted:
      // The user must learn that the source is still there: the report says
      // so and an unattended run ends with a failure status.
      o.sourceFate = removal.kind == EntryFiles::SourceRemoval::Kind::NotTrashed
                         ? EntryOutcome::SourceFate::NotTrashed
                         : EntryOutcome::SourceFate::NotDeleted;
      o.sourceDeleteReason = removal.why + " - Module Audio, line " + std::to_string(kLineSourceDelete);
      ++gOutcome.sourcesNotDeleted;
      break;
  }
}

// The entry's result, once its pipeline ran. True when it is a success.
bool RecordEntryResult(EntryWork& w, bool disposed, std::vector<FileIdentity>& madeThisRun, bool& problem) {
  const std::string& destination = w.names().destination;
  EntryOutcome& o = w.outcome;
  LogFileSize("Processed file - ", destination);
  // Another file took the destination's name while the entry was processed:
  // it was kept, and so is the source; the restored file has a free name.
  const std::string diverted = DivertedDestination(destination);
  if (diverted.empty() && DestinationComplete(destination)) madeThisRun.push_back(IdentityOf(destination));
  if (!w.pipelineResult) {
    o.result = EntryOutcome::Result::NothingToDo;
    return false;
  }
  if (!disposed) return false;  // said with the disposal
  if (!diverted.empty()) {
    o.result = EntryOutcome::Result::DestinationDiverted;
    o.divertedTo = diverted;
    problem = true;
    return false;
  }
  if (!OutputFormatMakesDestination(w.outputFormat) || !DestinationComplete(destination)) {
    // Whatever the output stage said, a destination that is not there is no
    // success; what this entry left under the name does not stay there.
    w.files.RemoveCommittedDestination();
    o.result = EntryOutcome::Result::DestinationNotCreated;
    problem = true;
    return false;
  }
  // The new name must be on the disk before the source may go. A folder
  // that cannot be written there costs no file: the destination stays, the
  // user is told, and the source is kept.
  o.folderSyncFault = DestinationFolderSyncFault(destination);
  if (gSettings.deleteAfterProcessing != 0) {
    bool soundLost = false;
    o.readBackFault =
        DestinationReadBackFault(destination, w.writtenKnown ? &w.written : nullptr, o.shortfall, soundLost);
    if (soundLost) {
      // The file is whole and stays: the user may want to look at it.
      o.result = EntryOutcome::Result::DestinationSilent;
      problem = true;
      return false;
    }
    if (!o.readBackFault.empty() || GetUserAbort() != 0) {
      o.destinationRemoved = w.files.RemoveOwnDestination();
      o.result = EntryOutcome::Result::DestinationFaulty;
      o.stopped = o.readBackFault.empty();
      problem = true;
      return false;
    }
  }
  // What killed runs left beside this destination (partial files no running
  // process holds) would stay forever beside the finished file.
  o.stalePartialsDeleted = RemoveStalePartialFiles(destination);
  o.result = EntryOutcome::Result::Succeeded;
  if (o.shortfall.endsEarly || o.shortfall.holdsMore || o.shortfall.damaged || o.shortfall.nonFiniteSamples != 0 ||
      o.shortfall.lengthUnchecked) {
    problem = true;
  }
  DeleteSourceWhenAsked(w, problem);
  // Its read-back and the deletion of its source included.
  o.timeText = FormatProcessingTime(w.worked.Ms());
  return true;
}

// The part of an entry after its output was written: the disposal of the
// temporary WAV and the result. True when it ended with a success.
bool FinishAnnouncedEntry(EntryWork& w, bool& problem, std::vector<FileIdentity>& madeThisRun) {
  const auto failed = [&problem] {
    problem = true;
    return false;
  };
  if (!EndEntryPipeline(w)) return failed();
  if (GetUserAbort() == 0 && DestinationFolderWentAway(w)) return failed();
  const int32_t wavFormat = GetOutputWavFormat();
  if (GetUserAbort() != 0 || GetAudioErrorCode() != kAudioErrorNone) {
    DiscardFailedEntry(w);
    return failed();
  }
  // Measured while the temporary WAV is there: the destination is read
  // back against it before the source is deleted.
  if (gSettings.deleteAfterProcessing != 0) w.writtenKnown = MeasureWavAudio(w.names().temporary, w.written);
  const bool disposed = DisposeOfTemporaryWav(w, wavFormat);
  if (!disposed) problem = true;
  return RecordEntryResult(w, disposed, madeThisRun, problem);
}

// One list entry from its start to its finish. Entries are started one
// after another on the run's thread (checks, claim, the source name); each
// is then decoded, restored and written on a thread of its own while the
// next entries are started, and the entries are finished (disposal, result,
// deletion of the source, their lines) on the run's thread in list order.
struct InFlight {
  InFlight(const std::string& entry, const EntryNames& names) : work(std::make_unique<EntryWork>(entry, names)) {}
  ~InFlight() {
    if (job.joinable()) job.join();
  }
  // The entry's own error code, lines and committed outputs; outlives work.
  // Used only while several entries are in flight: a run of one entry at a
  // time works on the process-wide state, as it always did.
  EntryContext context;
  bool overlapped = false;
  EntryContext* Context() { return overlapped ? &context : nullptr; }
  std::unique_ptr<EntryWork> work;
  // When it was started, on the run clock: what the progress window counts
  // its elapsed time from.
  uint32_t fileStart = 0;
  // How far the start went: the listed file took its source name; the
  // start ended in a failure; the start itself raised the problem mark.
  bool announced = false;
  bool startFailed = false;
  bool startProblem = false;
  // The output handed over by the restoration.
  std::optional<PendingOutput> output;
  // The thread decoding, restoring and writing the entry; restored once its
  // restoration is over (its output may still be written).
  std::thread job;
  std::atomic<bool> restored{true};
  std::mutex mutex;
  std::condition_variable ended;
  bool jobEnded = true;
  // Bytes its temporary WAV and output take or will take (for the room
  // check of later entries).
  uint64_t outputBytes = 0;
};

// How many entries may be in flight at once (restored or written beside
// each other): one when the run works one file at a time, which is then
// done on the run's thread itself.
size_t EntriesInFlightAllowed() {
  if (gSettings.disableParallelProcessing != 0) return 0;
  const int32_t processors = GetProcessorCount();
  if (processors <= 1) return 0;
  return static_cast<size_t>(std::max(1, processors - 1));
}

// Starts an entry on the run's thread, within its own context: the checks
// before anything is touched, the claim of the temporary WAV, the source
// name. True when it is to be decoded and restored (RestoreEntry). The
// problem mark of earlier entries is not known yet: it is looked at when
// the entry finishes.
bool StartEntry(UiWindow mainWindow, InFlight& f, int fileIndex, int fileCount, const std::string& outputFormat,
                const std::string& trimmedFolder, const std::vector<FileIdentity>& madeThisRun,
                const std::string* refusal) {
  const EntryContextScope own(f.Context());
  EntryWork& w = *f.work;
  const EntryWorkTime::Span working(w.worked);
  w.outputFormat = outputFormat;
  w.trimmedFolder = trimmedFolder;
  w.outcome.reportBefore = GetFinalReportSize();
  // Noted before anything is touched: what stands under the destination's
  // name now is what a run that keeps its sources may replace.
  if (gSettings.deleteAfterProcessing == 0) w.files.AllowReplacingOldDestination();

  if (RefuseEntryBeforeTouching(w, refusal, madeThisRun)) {
    f.startProblem = true;
    return false;
  }
  if (!ClaimTemporaryWav(w)) {
    // Two runs over the same recordings (two /fl=* runs side by side) meet
    // at a file: the one that came second leaves it to the other, and that
    // is no problem mark that would keep the sources of its later files.
    if (!w.processedByAnotherRun) f.startProblem = true;
    return false;
  }
  AnnounceEntry(mainWindow, w, fileIndex, fileCount);
  f.announced = true;
  return true;
}

// Decodes and restores a started entry, within its context (its decoders and
// chunk workers write to it too). Its output is left in f.output when
// handOff, else written.
void RestoreEntry(InFlight& f, bool handOff) {
  const EntryContextScope own(f.Context());
  const OutputHandOff toJob(handOff ? &f.output : nullptr);
  if (!RunEntryPipeline(*f.work)) f.startFailed = true;
}

// Finishes an entry on the run's thread once the entries before it are
// finished and its job has ended: the disposal of the temporary WAV, the
// result, the deletion of its source, its lines in the log and the report.
// True when it ended with a success line.
bool FinishEntry(InFlight& f, bool& problem, std::vector<FileIdentity>& madeThisRun) {
  bool succeeded = false;
  {
    const EntryContextScope own(f.Context());
    EntryWork& w = *f.work;
    EntryWorkTime::Span working(w.worked);
    w.earlierProblem = problem;
    if (f.startProblem || f.startFailed) problem = true;
    if (f.announced) {
      if (!f.startFailed) succeeded = FinishAnnouncedEntry(w, problem, madeThisRun);
      if (!succeeded) w.outcome.nameBack = w.files.GiveListedFileItsNameBack();
    }
    working.Pause();
    WriteEntryOutcome(w.outcome);
    if (w.outcome.result == EntryOutcome::Result::Succeeded ||
        w.outcome.result == EntryOutcome::Result::DestinationDiverted) {
      ++gOutcome.restored;
    }
    MarkStage("entry done", w.names().source);
    // Its locks and claims go with it, inside its own context.
    f.work.reset();
  }
  FlushEntryContext(f.context);
  return succeeded;
}

// Decodes, restores and writes a started entry on a thread of its own; on
// the run's thread when no thread can be had.
void StartEntryJob(InFlight& f) {
  f.jobEnded = false;
  f.restored = false;
  auto work = [&f] {
    // Restored at the priority of the chunk workers, beside the other files
    // being restored; the output is then written at the run's own priority,
    // which a thread cannot take back once it lowered its own: the
    // restoration has a thread of its own.
    const auto restore = [&f] {
      LowerCallingThreadPriority(gSettings.lowerPriorityWhenProcessing != 0);
      RestoreEntry(f, true);
    };
    try {
      std::thread restoration(restore);
      restoration.join();
    } catch (const std::system_error&) {
      RestoreEntry(f, true);
    }
    f.restored = true;
    if (f.output) {
      const EntryContextScope own(f.Context());
      const EntryWorkTime::Span writing(f.work->worked);
      WritePendingOutput(*f.output);
    }
    std::lock_guard<std::mutex> hold(f.mutex);
    f.jobEnded = true;
    f.ended.notify_all();
  };
  try {
    f.job = std::thread(work);
  } catch (const std::system_error&) {
    work();
  }
}

bool JobEnded(InFlight& f) {
  std::lock_guard<std::mutex> hold(f.mutex);
  return f.jobEnded;
}

// Waits for the entry's job, keeping the windows alive (Stop, and the hold
// while the user is asked whether to stop, which the jobs obey); tick runs
// between two looks.
template <class Tick>
void WaitForEntryJob(InFlight& f, Tick tick) {
  constexpr auto kPumpInterval = std::chrono::milliseconds(20);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(f.mutex);
      if (f.ended.wait_for(hold, kPumpInterval, [&f] { return f.jobEnded; })) break;
    }
    PumpMessages();
    tick();
  }
  if (f.job.joinable()) f.job.join();
}

// Whether two entries share a name (EntryNames.h): the later one waits.
bool EntriesShareAName(const EntryWork& first, const EntryWork& second) {
  return EntriesShareAName(first.entry(), first.names(), second.entry(), second.names());
}

// Bytes of memory the system can still give, or 0 when unknown.
uint64_t AvailableMemoryBytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %" SCNu64 " kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib * 1024;
}

// Free bytes for the user in the folder of path, or 0 when unknown.
uint64_t FreeBytesBeside(const std::string& path) {
  const std::string folder = GetFolderPart(path);
  const uint64_t free = GetDiskFreeBytes(folder.empty() ? "." : folder);
  return free == UINT64_MAX ? 0 : free;
}

// What the entry's temporary WAV will take, from its source (a WAV's own
// size, else the length its bytes say); 0 when unknown.
uint64_t EstimatedTemporaryBytes(const EntryWork& w, const std::string& outputFormat) {
  const std::string source = NameTaken(w.names().source) ? w.names().source : w.entry();
  uint64_t bytes = 0;
  if (GetExtensionUpper(source) == "WAV") {
    const int64_t length = GetFileLength(source);
    bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  } else {
    const SourceLength length = ReadSourceLength(source);
    if (length.counted) bytes = length.samples * 2 /* channels */ * 2 /* bytes */;
  }
  // WAV output may be written with wider samples than the source has.
  return outputFormat == "WAV" ? bytes * 2 : bytes;
}

// Whether one more entry may be started beside the entries in flight:
// enough memory, and room in the temporary and destination folders for its
// temporary WAV and what the entries in flight make or still have to write.
bool RoomForAnotherEntry(const EntryWork& w, const std::string& outputFormat,
                         const std::deque<std::unique_ptr<InFlight>>& inFlight) {
  const EntryNames& names = w.names();
  constexpr uint64_t kLowMemoryBytes = uint64_t{400} << 20;
  if (AvailableMemoryBytes() < kLowMemoryBytes) return false;
  const uint64_t temporary = EstimatedTemporaryBytes(w, outputFormat);
  if (temporary == 0) return false;
  uint64_t pending = 0;
  for (const auto& f : inFlight) pending += f->outputBytes;
  const uint64_t need = temporary + pending + temporary / 10;
  return FreeBytesBeside(names.temporary) >= need && FreeBytesBeside(names.destination) >= need;
}

// Every entry's destination and temporary name against every listed file
// (under its listed name and its source name, by name and, for files that
// exist, by identity, so that letter cases count as the file system counts
// them). An entry that would write over another listed file, which may be
// the only copy of another recording, is refused before the run touches
// any file. Returns the reason for each refused entry, by the position
// where the entry starts in the list.
std::unordered_map<size_t, std::string> ListedFilesInTheWay(const std::string& list, const std::string& outputFormat,
                                                            const std::string& trimmedFolder) {
  const GlobalSettings& s = gSettings;
  const std::string extCmdExtension = outputFormat == "EXT" ? GetOutputExtCmdExtension() : std::string();
  struct Listed {
    size_t start;
    std::string entry;
    EntryNames names;
  };
  std::vector<Listed> listed;
  for (size_t at = 0; at < list.size();) {
    const size_t start = at;
    std::string entry = TakeNextEntryAt(list, at);
    if (entry.empty()) continue;
    EntryNames names = BuildEntryNames(entry, outputFormat, trimmedFolder, s.oldFileSuffix, s.newFileSuffix,
                                       s.tmpFileSuffix, GetTemporaryExtension(), extCmdExtension);
    listed.push_back({start, std::move(entry), std::move(names)});
  }
  auto idKey = [](const FileIdentity& id) {
    return std::to_string(static_cast<unsigned long long>(id.dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(id.ino));
  };
  std::unordered_map<std::string, size_t> byName, byIdentity;
  for (size_t i = 0; i < listed.size(); ++i) {
    for (const std::string* name : {&listed[i].entry, &listed[i].names.source}) {
      byName.emplace(NameKey(*name), i);
      const FileIdentity id = IdentityOf(*name);
      if (id.exists) byIdentity.emplace(idKey(id), i);
    }
  }
  std::unordered_map<size_t, std::string> refused;
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::pair<const char*, const std::string*> outputs[] = {{"destination", &listed[i].names.destination},
                                                                  {"temporary", &listed[i].names.temporary}};
    for (const auto& [kind, output] : outputs) {
      auto other = byName.find(NameKey(*output));
      if (other == byName.end() || other->second == i) {
        const FileIdentity id = IdentityOf(*output);
        other = id.exists ? byIdentity.find(idKey(id)) : byIdentity.end();
        if (other == byIdentity.end() || other->second == i) continue;
      }
      refused.emplace(listed[i].start, Format("its %s file %s would overwrite %s, another file of the list", kind,
                                              *output, listed[other->second].entry));
      break;
    }
  }
  return refused;
}

// Which recording each entry of the list stands for, by the position where
// the entry starts: looked at before any file is touched, while every listed
// file still has its listed name. The same name listed twice, two links to
// one file, or a file and a link beside it are one recording: processed at
// once, one entry would rename or delete the file under the other, and each
// would then be told of a file that is not what it seems.
std::unordered_map<size_t, ListedRecording> ListedRecordings(const std::string& list, const std::string& outputFormat,
                                                             const std::string& trimmedFolder) {
  const GlobalSettings& s = gSettings;
  const std::string extCmdExtension = outputFormat == "EXT" ? GetOutputExtCmdExtension() : std::string();
  std::unordered_map<size_t, ListedRecording> recordings;
  // The destinations already met, each with the recordings going to it.
  std::unordered_map<std::string, std::vector<std::string>> destinations;
  for (size_t at = 0; at < list.size();) {
    const size_t start = at;
    const std::string entry = TakeNextEntryAt(list, at);
    if (entry.empty()) continue;
    const EntryNames names = BuildEntryNames(entry, outputFormat, trimmedFolder, s.oldFileSuffix, s.newFileSuffix,
                                             s.tmpFileSuffix, GetTemporaryExtension(), extCmdExtension);
    ListedRecording listed;
    // The listed file, else the file a stopped run left under the source
    // name, else only the name.
    FileIdentity id = IdentityOf(entry);
    if (!id.exists) id = IdentityOf(names.source);
    listed.recording = id.exists ? "file " + std::to_string(static_cast<unsigned long long>(id.dev)) + ":" +
                                       std::to_string(static_cast<unsigned long long>(id.ino))
                                 : "name " + NameKey(entry);
    std::vector<std::string>& sameDestination = destinations[NameKey(names.destination)];
    listed.repeatsEarlierEntry =
        std::find(sameDestination.begin(), sameDestination.end(), listed.recording) != sameDestination.end();
    sameDestination.push_back(listed.recording);
    recordings.emplace(start, std::move(listed));
  }
  return recordings;
}

// Clears the active mark when the run ends on any path.
struct ActiveRun {
  ~ActiveRun() { gRunActive = false; }
};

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
  const uint64_t tenths = std::min(present, announced) * 1000 / announced;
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

std::string TakeNextEntry(std::string& remaining) {
  const size_t cr = remaining.find('\r');
  if (remaining.empty() || cr == std::string::npos) {
    std::string entry = remaining;
    remaining.clear();
    return entry;
  }
  std::string entry = remaining.substr(0, cr);
  remaining = cr + 2 <= remaining.size() ? remaining.substr(cr + 2) : std::string();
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
  ActiveRun active;
  // This thread starts and finishes the entries; what it does between them
  // (the error code cleared for the next entry) is no entry's, least of all
  // that of the entry being decoded meanwhile on its own thread.
  const NoForegroundEntryContext runThread;
  MarkStage("run");
  gOutcome = BatchRunOutcome{};
  gTrashedSourceDisks.clear();
  ResetEntryOutcomeNotes();
  // A run refused before its first file still ends an unattended start:
  // nobody is there to press Quit, and the program would wait for ever.
  struct EndsUnattendedStart {
    ~EndsUnattendedStart() {
      if (!gOutcome.started && GetUnattendedMode() != 0) CloseMainWindow();
    }
  } endsUnattendedStart;

  ClearFinalReport();
  const std::string list = GetMainFileList();
  if (list.empty()) {
    // The list of an unattended run that names a list file is empty because
    // of that file, and the report already says why (it could not be read,
    // it named no file, no recording was found); nobody is there to click
    // Browse.
    if (GetUnattendedMode() == 0 || GetListFileName().empty()) {
      MyMessageBoxEx(mainWindow, EmptyListMessage(), Translate("Empty file list"), 0, 400);
    }
    SetMainButtonsStart(mainWindow);
    return;
  }
  const std::string trimmedFolder = TrimDestinationFolder(gSettings.destinationDirectory);
  if (SourceDiffersFromDestination() == 0) {
    // The report of a run that does not start says why, for each file.
    const char* english =
        "the source and destination folders are the same, and neither an old nor a new file suffix is defined. "
        "Choose another destination folder, or an old or new suffix, in the Advanced Options and try again.";
    LogLine(std::string("The run was not started: ") + english);
    ReportEveryEntryNotProcessed(list, Translate(english));
    SystemMessageBox(nullptr,
                     Translate("Source and destination folders cannot be the same if old and new suffixes are not "
                               "defined.") +
                         "\n\n" +
                         Translate("Please define a different destination folder, move your source files to a "
                                   "different folder or specify an old or new suffix and try again."),
                     Translate("Please Read"), 0x10);
    return;
  }
  // Suffixes that break the naming rules (stored through a settings backup
  // or an older page) would make names that stand for one another or are
  // no file names at all: the run stops before any file.
  const SuffixProblem suffixProblem =
      FirstSuffixProblem(gSettings.oldFileSuffix, gSettings.newFileSuffix, gSettings.tmpFileSuffix);
  if (suffixProblem != SuffixProblem::None) {
    const std::string reason = SuffixProblemText(suffixProblem);
    LogLine("The run was not started: the file suffixes break the naming rules (%s)", reason);
    SystemMessageBox(nullptr,
                     reason + "\n\n" + Translate("Please choose other suffixes in the Advanced Options and try again."),
                     Translate("Please Read"), 0x10);
    ReportEveryEntryNotProcessed(list, reason);
    SetMainButtonsStart(mainWindow);
    return;
  }
  // The output settings as they are now serve every file of this run, even
  // when another run or window changes them in the store meanwhile.
  const OutputSettingsForRun outputSettingsOfThisRun;
  // An output format that no writer knows (stored through a settings backup
  // or by hand) makes no destination for any file: the run stops before any
  // file is renamed or any temporary file is made.
  const std::string outputFormat = GetOutputFormat();
  if (!OutputFormatMakesDestination(outputFormat)) {
    const char* english =
        "the setting \"Output Format\" holds \"%s\", which is no output format of this program. Choose WAV, MP3 "
        "or EXT on the Output page of the Advanced Options and try again.";
    const std::string reason =
        CutToCharacters(FormatLocalized(english, Translate(english), outputFormat), kFormatStringMax);
    LogLine("The run was not started: " + FormatLocalized(english, english, outputFormat));
    SystemMessageBox(nullptr, Translate("The run was not started:") + " " + reason, Translate("Please Read"), 0x10);
    ReportEveryEntryNotProcessed(list, reason);
    SetMainButtonsStart(mainWindow);
    return;
  }
  // Output settings that no file can be converted to (stored through a
  // settings backup or by hand) would fail every file, after its source was
  // renamed: the run stops before any file is touched, with the values.
  if (const std::string unusable = UnusableOutputSettings(outputFormat); !unusable.empty()) {
    LogLine("The run was not started: " + unusable);
    SystemMessageBox(nullptr, Translate("The run was not started:") + " " + unusable, Translate("Please Read"), 0x10);
    ReportEveryEntryNotProcessed(list, unusable);
    SetMainButtonsStart(mainWindow);
    return;
  }
  if (CheckDestinationBeforeStart(mainWindow, list, trimmedFolder, gSettings.warnLowDiskSpace) == 0) {
    ReportEveryEntryNotProcessed(list, GetDestinationCheckRefusal());
    SetMainButtonsStart(mainWindow);
    return;
  }
  const std::unordered_map<size_t, std::string> refusals = ListedFilesInTheWay(list, outputFormat, trimmedFolder);
  const std::unordered_map<size_t, ListedRecording> recordings = ListedRecordings(list, outputFormat, trimmedFolder);
  gOutcome.started = true;
  ClearDiskFullNote();
  // A run ended in the middle of a move to the trash left the move's
  // information without its file there.
  for (const std::string& info : RemoveTrashLeftoversOfEndedRuns()) {
    LogLine("Deleted %s, a trash entry without its file, left by a run that was ended at once", info);
  }

  bool problem = false;
  const int fileCount = CountListEntries(list);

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

  // The list is walked by position and what remains is written back to the
  // main window a few times a second (and always when the loop ends): a list
  // of many thousands of names that fail at once must not cost time in
  // proportion to its length for every name.
  size_t position = 0;
  uint32_t lastListWrite = GetTickCountMs();
  int fileIndex = 0;
  std::vector<FileIdentity> madeThisRun;
  const GlobalSettings& s = gSettings;
  const size_t entriesAllowed = EntriesInFlightAllowed();
  // The entries started and not yet finished, in list order.
  std::deque<std::unique_ptr<InFlight>> inFlight;
  // The entry the progress window follows: the earliest one still being
  // restored, else the earliest one whose output is being written; the
  // others are quiet until their turn comes.
  InFlight* shown = nullptr;
  const auto followRestorations = [&] {
    InFlight* next = nullptr;
    for (const auto& f : inFlight) {
      if (f->restored || JobEnded(*f)) continue;
      next = f.get();
      break;
    }
    for (const auto& f : inFlight) {
      if (next != nullptr) break;
      if (!JobEnded(*f)) next = f.get();
    }
    if (next == nullptr || next == shown) return;
    if (shown != nullptr) shown->context.quiet = true;
    shown = next;
    ShowEntryContextProgress(next->context);
    SetProgressStartTick(next->fileStart);
  };
  const auto finishFirst = [&] {
    InFlight& f = *inFlight.front();
    WaitForEntryJob(f, followRestorations);
    if (shown == &f) shown = nullptr;
    followRestorations();
    // The rest of the entry moves the window only when no later entry is
    // being restored or written.
    f.context.quiet = shown != nullptr;
    if (FinishEntry(f, problem, madeThisRun)) ++gOutcome.succeeded;
    inFlight.pop_front();
  };
  const auto finishEnded = [&] {
    while (!inFlight.empty() && JobEnded(*inFlight.front())) finishFirst();
  };
  // After a stop or a full disk: every entry in flight ends. While their
  // threads finish the chunks they have begun, the user is told so and the
  // Start/Stop button cannot be pressed.
  const auto finishAll = [&] {
    bool running = false;
    for (const auto& f : inFlight) running = running || !JobEnded(*f);
    int notice = 0;
    bool buttonWasEnabled = false;
    if (running && GetUserAbort() != 0) {
      buttonWasEnabled = IsStartStopButtonEnabled();
      EnableStartStopButton(false);
      notice = OpenModelessNotice(nullptr, Translate("Stop Activated"),
                                  "\n" + Translate("Closing threads, please wait..."));
    }
    while (!inFlight.empty()) finishFirst();
    if (notice != 0) CloseModelessNotice(notice);
    if (running && GetUserAbort() != 0) EnableStartStopButton(buttonWasEnabled);
  };
  const auto runMayGoOn = [] { return GetUserAbort() == 0 && !IsDiskFullNoted(); };
  for (;;) {
    finishEnded();
    followRestorations();
    const size_t entryStart = position;
    const std::string entry = runMayGoOn() || inFlight.empty() ? TakeNextEntryAt(list, position) : std::string();
    const bool taken = position != entryStart;
    bool listDone = position >= list.size();
    if (taken) ++fileIndex;
    if (!entry.empty()) {
      const std::string extCmdExtension = outputFormat == "EXT" ? GetOutputExtCmdExtension() : std::string();
      auto f = std::make_unique<InFlight>(entry, BuildEntryNames(entry, outputFormat, trimmedFolder, s.oldFileSuffix,
                                                                 s.newFileSuffix, s.tmpFileSuffix,
                                                                 GetTemporaryExtension(), extCmdExtension));
      if (const auto listed = recordings.find(entryStart); listed != recordings.end()) {
        f->work->recording = listed->second.recording;
        f->work->repeatsEarlierEntry = listed->second.repeatsEarlierEntry;
      }
      // Room for one more entry: fewer entries in flight than allowed, no
      // earlier entry in flight with one of its names, memory and disk room.
      bool waited = false;
      while (!inFlight.empty()) {
        bool wait = inFlight.size() >= entriesAllowed || !RoomForAnotherEntry(*f->work, outputFormat, inFlight);
        for (const auto& earlier : inFlight) {
          wait = wait || EntriesShareAName(*earlier->work, *f->work) ||
                 earlier->work->recording == f->work->recording;
        }
        if (!wait) break;
        finishFirst();
        waited = true;
      }
      if (waited && !runMayGoOn()) {
        // Stopped, or a disk found full, while the entry waited: it was not
        // started and stays in the list.
        position = entryStart;
        listDone = false;
        --fileIndex;
      } else {
        ++gOutcome.entries;
        f->fileStart = GetRunClockMs();
        f->overlapped = entriesAllowed != 0;
        // A later entry waits for its turn in the progress window.
        f->context.quiet = shown != nullptr;
        if (shown == nullptr) SetProgressStartTick(f->fileStart);
        SetAudioErrorCode(kAudioErrorNone);
        const auto refusal = refusals.find(entryStart);
        const bool restore = StartEntry(mainWindow, *f, fileIndex, fileCount, outputFormat, trimmedFolder,
                                        madeThisRun, refusal == refusals.end() ? nullptr : &refusal->second);
        if (restore && f->overlapped) {
          f->outputBytes = EstimatedTemporaryBytes(*f->work, outputFormat);
          f->context.precedence = f->outputBytes;
          StartEntryJob(*f);
          if (shown == nullptr) shown = f.get();
        } else if (restore) {
          RestoreEntry(*f, false);
        }
        inFlight.push_back(std::move(f));
        finishEnded();
      }
    }
    const bool stopping = listDone || GetUserAbort() != 0 || IsDiskFullNoted();
    if (stopping) {
      // The run ends only when every entry in flight is finished.
      finishAll();
    }
    if (stopping || GetTickCountMs() - lastListWrite >= kListWriteIntervalMs) {
      SetMainFileList(list.substr(std::min(position, list.size())));
      lastListWrite = GetTickCountMs();
    }
    PumpMessages();
    if (GetUserAbort() != 0) {
      finishAll();
      LogLine("Aborted by user");
      AppendToFinalReport(Translate("Aborted by user"));
      ReportEntriesNotReached(list, position, "the run was stopped");
      problem = true;
      break;
    }
    if (IsDiskFullNoted()) {
      finishAll();
      problem = true;
      ReportEntriesNotReached(list, position, "the destination disk is full");
      ReportTrashHoldsSources(trimmedFolder);
      break;
    }
    if (listDone && inFlight.empty()) {
      gOutcome.wholeList = true;
      break;
    }
  }
  gOutcome.problem = problem;
  MarkStage("finish");
  FinishBatchRun(mainWindow, problem);
}

}  // namespace velmarod
