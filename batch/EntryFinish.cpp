// The finish of a list entry, on the run's thread in list order: its
// temporary WAV is disposed of, what the entry made is measured, the entry
// is judged (JudgeEntry: no file touched, no line written), the verdict is
// carried out (the source deleted when it allows), and the entry's lines are
// written from its outcome.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "batch/BatchEntry.h"
#include "batch/CorrectionPairMoves.h"
#include "batch/DestinationReadBack.h"
#include "batch/EntryVerdict.h"
#include "batch/SourceDeletionMeasures.h"
#include "codec/Mp3ReadBehind.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/StageMarks.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "engine/ChunkScheduler.h"

namespace velmarod {

namespace {

// Place tags of the reasons an entry logs and reports, one per failing call.
constexpr int kLineTemporaryRename = 329;
constexpr int kLineTemporaryDelete = 336;
constexpr int kLineTemporaryDeleteReport = 339;
constexpr int kLineSourceDelete = 365;

// A destination counts only when it is there and holds something.
bool DestinationComplete(const std::string& path) { return FileExists(path) != 0 && GetFileLength(path) > 0; }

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

// Whether the temporary WAV becomes the destination itself. After an earlier
// run's destination read back whole, it holds only the source decoded to
// weigh that one against.
bool TemporaryBecomesDestination(const EntryWork& w, int32_t wavFormat) {
  return gSettings.alwaysCopyTemporaryFiles == 0 && wavFormat == 1 && w.outputFormat == "WAV" && !w.earlierBack;
}

// Renames the temporary WAV onto a plain WAV destination, or deletes it when
// the output stage wrote the destination itself. False when that failed.
bool RenameOrDeleteTemporaryWav(EntryWork& w, int32_t wavFormat) {
  const std::string& temporary = w.names().temporary;
  EntryOutcome& o = w.outcome;
  if (TemporaryBecomesDestination(w, wavFormat)) {
    LogFileSize("Before WAV Output (rename temporary file) - ", temporary);
    // Only an old destination this run may replace is replaced, in one
    // step, so that it is never lost when the rename fails.
    if (!w.files.CommitTemporaryAsDestination().empty()) return true;
    const int err = errno;
    if (IsDiskFullErrno(err)) NoteDiskFull();
    if (DestinationFolderWentAway(w)) return false;
    errno = err;
    o.disposalLogReason = GetErrnoReasonWithLine(kLineTemporaryRename);
    if (err == EIO) {
      // Not a matter of renaming: the disk failed to hold what was written.
      o.disposal = EntryOutcome::Disposal::NotOnDisk;
      o.disposalReportReason = GetSystemErrorText(err);
    } else if (err == EROFS) {
      // Nor here: the disk turned read-only (the system does that to a disk
      // after an error), and no other program or setting is at fault.
      o.disposal = EntryOutcome::Disposal::ReadOnly;
      o.disposalReportReason = GetSystemErrorText(err);
    } else {
      o.disposal = EntryOutcome::Disposal::NotRenamed;
    }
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

// The end of an entry's work: the temporary WAV becomes the destination or
// goes. After an abort or an error the temporary WAV goes, and so does a
// destination this entry made itself; an old one, or one that another run
// has put under the name meanwhile, stays. m.written is measured here, while
// the temporary WAV is there: the destination is read back against it.
// A run that may use several threads reads back the temporary WAV that
// becomes the destination (into ahead) while its bytes go to the disk.
WorkEnd DisposeOfTemporary(EntryWork& w, EntryMeasures& m, std::optional<WavReadBackAhead>& ahead) {
  if (!WorkStillOurs(w)) return WorkEnd::Lost;
  if (GetUserAbort() == 0 && DestinationFolderWentAway(w)) return WorkEnd::FolderGone;
  const int32_t wavFormat = GetOutputWavFormat();
  if (GetUserAbort() != 0 || GetAudioErrorCode() != kAudioErrorNone) {
    if (DiskFullMet() && w.outcome.fault == EntryOutcome::Fault::None) NoteTemporaryRoom(w);
    w.files.Temporary().RemoveHeld();
    w.files.RemoveCommittedDestination();
    w.outcome.failed = GetUserAbort() == 0;
    w.outcome.stopped = GetUserAbort() != 0;
    return WorkEnd::Failed;
  }
  // An encoder or a command made the destination of the temporary WAV; the
  // rounding of its samples is in what they made. After an earlier run, the
  // one it was made of had this one's sample type: the same settings chose it.
  if (m.deleteSources && w.outputFormat != "WAV") m.handedStep = WavSampleStep(w.names().temporary);
  if (m.deleteSources && w.earlierBack) {
    // What that run wrote, as its record says.
    const std::optional<CommitRecord>& record = w.recorder.Record();
    m.writtenKnown = record && record->writtenRate != 0;
    if (m.writtenKnown) m.written = {record->writtenFrames, record->writtenRate};
  } else if (m.deleteSources) {
    m.writtenKnown = MeasureWavAudio(w.names().temporary, m.written);
    if (m.writtenKnown && gSettings.disableParallelProcessing == 0 && TemporaryBecomesDestination(w, wavFormat)) {
      const unsigned threads = static_cast<unsigned>(std::max(GetProcessorCount(), 1));
      ahead.emplace(w.names().temporary, DefaultWavReadBackSplit(),
                    m.shortfall.measured ? &m.shortfall.levels.profile : nullptr, threads);
    }
  }
  return RenameOrDeleteTemporaryWav(w, wavFormat) ? WorkEnd::Disposed : WorkEnd::NotDisposed;
}

// A destination that deleting its source would leave as the only copy is
// read back first; the window says so meanwhile, and Stop is heard.
// earlierBack: the destination an earlier run made, read back already;
// behind: what was decoded of it behind its writer (null: nothing); ahead:
// what was read of it beside its commit (null: nothing).
void ReadBack(EntryMeasures& m, const std::optional<ReadBackResult>& earlierBack, Mp3ReadBehind* behind,
              WavReadBackAhead* ahead) {
  SetProgressStatus(Translate("Reading back destination file"));
  PumpMessages();
  m.stoppedAtReadBack = GetUserAbort() != 0;
  if (m.stoppedAtReadBack || !m.writtenKnown) return;
  if (earlierBack) {
    m.back = *earlierBack;
  } else if (behind != nullptr && ReadBackBehindWriter(*behind, m.destination, m.back)) {
    MarkStage("read back behind the writer", m.destination);
  } else if (ahead != nullptr && ahead->Take(m.destination, m.back)) {
    MarkStage("read back beside the commit", m.destination);
  } else {
    MarkStage("read back", m.destination);
    m.back = ReadBackDestination(m.destination);
  }
  m.stoppedAtReadBack = GetUserAbort() != 0;
}

// What the entry made, once its temporary WAV was disposed of (or not).
void MeasureDestination(const EntryWork& w, EntryMeasures& m, Mp3ReadBehind* behind, WavReadBackAhead* ahead) {
  if (m.end != WorkEnd::Disposed && m.end != WorkEnd::NotDisposed) return;
  m.destination = w.names().destination;
  LogFileSize("Processed file - ", m.destination);
  m.diverted = DivertedDestination(m.destination);
  m.makesDestination = OutputFormatMakesDestination(w.outputFormat);
  m.destinationComplete = DestinationComplete(m.destination);
  if (!DestinationMadeAsAsked(m)) return;
  // The new name must be on the disk before the source may go. A folder
  // that cannot be written there costs no file: the destination stays, the
  // user is told, and the source is kept.
  m.folderSyncFault = DestinationFolderSyncFault(m.destination);
  if (!m.deleteSources) return;
  ReadBack(m, w.earlierBack, behind, ahead);
  NoteSamplesEncoded(w.outputFormat, m.handedStep, m.back);
  m.sourceChange = SourceChangeSinceDecoding(w.names().source, w.decodedSource);
  // The correction file decoded with it goes with it: it too must be the
  // very file decoded.
  if (m.sourceChange.empty() && !w.correctionFile.empty()) {
    std::string change = SourceChangeSinceDecoding(w.correctionFile, w.decodedCorrection);
    if (change.empty()) change = ContentChangeSinceDecoding(w.correctionFile, w.decodedCorrectionContent);
    if (!change.empty()) {
      m.sourceChange = Format("its correction file %s, decoded with it, no longer is what was decoded: %s",
                              GetFileNamePart(w.correctionFile), change);
    }
  }
}

// A write of the entry's work (the decoding, the restoration's passes, a
// conversion, the MP3 writer, a copy) failed for lack of room: the reason
// the user is given is the full disk and where to free room, whatever the
// stage, not what the failing writer made of it. The file named is the one
// whose write failed: the temporary WAV (a second one beside it included),
// else the destination, which the other writes make.
void NameFullDisk(EntryWork& w) {
  std::string file;
  if (w.outcome.fault != EntryOutcome::Fault::None || !DiskFullMet(&file)) return;
  const std::string& temporary = w.names().temporary;
  // The name may be given relative or in full: the file-name parts are compared.
  const std::string temporaryStem = GetFileNamePart(RemoveExtension(temporary));
  const std::string fileName = GetFileNamePart(file);
  const bool ofTemporary = file.empty() || fileName.compare(0, temporaryStem.size(), temporaryStem) == 0;
  w.Refuse(EntryOutcome::Fault::TemporaryDiskFull, FolderToFree(temporary));
  w.outcome.faultFile = ofTemporary ? temporary : w.names().destination;
  w.outcome.roomNeeded = ofTemporary ? w.temporaryRoomNeeded : w.destinationRoomNeeded;
  w.outcome.writtenWhenFull = ofTemporary ? w.temporaryWrittenWhenFull : 0;
}

}  // namespace

// The source of a success goes to the trash (or, where its disk holds none,
// is deleted), as the verdict allows.
void BatchEntry::DeleteSource() {
  EntryOutcome& o = work_.outcome;
  // Where the trash will keep it: on its own disk. A link takes no room there.
  struct stat before {};
  std::optional<dev_t> trashedFileDisk;
  if (::lstat(work_.names().source.c_str(), &before) == 0 && S_ISREG(before.st_mode)) trashedFileDisk = before.st_dev;
  // A correction file goes with its file: should the run end between the
  // two moves, the next run finishes the move from this note.
  std::optional<CorrectionPairNote> pairNote;
  if (!work_.correctionFile.empty()) {
    pairNote.emplace(work_.names().source, work_.correctionFile, work_.decodedCorrectionContent,
                     static_cast<int64_t>(before.st_size));
  }
  // Should the run end in the middle, the next one knows that the
  // destination was proven and the source was going.
  work_.recorder.SourceGoing();
  const EntryFiles::SourceRemoval removal = work_.files.RemoveSource();
  switch (removal.kind) {
    case EntryFiles::SourceRemoval::Kind::Trashed:
      o.sourceFate = EntryOutcome::SourceFate::Trashed;
      o.nameInTrash = removal.nameInTrash;
      if (trashedFileDisk) run_.trashedSourceDisks.push_back(*trashedFileDisk);
      work_.recorder.SourceGone(true);
      break;
    case EntryFiles::SourceRemoval::Kind::Deleted:
      o.sourceFate = EntryOutcome::SourceFate::Deleted;
      o.sourceRemovalNote = removal.why;
      work_.recorder.SourceGone(false);
      break;
    case EntryFiles::SourceRemoval::Kind::NotTrashed:
    case EntryFiles::SourceRemoval::Kind::NotDeleted:
      // The user must learn that the source is still there: the report says
      // so and an unattended run ends with a failure status.
      o.sourceFate = removal.kind == EntryFiles::SourceRemoval::Kind::NotTrashed ? EntryOutcome::SourceFate::NotTrashed
                                                                                 : EntryOutcome::SourceFate::NotDeleted;
      o.sourceDeleteReason = removal.why;
      o.sourceDeletePlace = " - Module Audio, line " + std::to_string(kLineSourceDelete);
      ++run_.outcome->sourcesNotDeleted;
      break;
  }
  if (work_.correctionFile.empty() || (o.sourceFate != EntryOutcome::SourceFate::Trashed &&
                                       o.sourceFate != EntryOutcome::SourceFate::Deleted)) {
    return;
  }
  // The correction file goes where its source went: useless alone, it
  // would stay behind with nothing to correct.
  const EntryFiles::SourceRemoval correction = work_.files.RemoveCorrectionFile(work_.correctionFile);
  switch (correction.kind) {
    case EntryFiles::SourceRemoval::Kind::Trashed:
      o.correctionFate = EntryOutcome::SourceFate::Trashed;
      o.correctionNameInTrash = correction.nameInTrash;
      break;
    case EntryFiles::SourceRemoval::Kind::Deleted:
      o.correctionFate = EntryOutcome::SourceFate::Deleted;
      o.correctionRemovalNote = correction.why;
      break;
    case EntryFiles::SourceRemoval::Kind::NotTrashed:
    case EntryFiles::SourceRemoval::Kind::NotDeleted:
      o.correctionFate = correction.kind == EntryFiles::SourceRemoval::Kind::NotTrashed
                             ? EntryOutcome::SourceFate::NotTrashed
                             : EntryOutcome::SourceFate::NotDeleted;
      o.correctionRemovalNote = correction.why;
      ++run_.outcome->sourcesNotDeleted;
      break;
  }
}

// Does what the verdict says, and records it in the outcome.
void BatchEntry::CarryOut(const EntryMeasures& m, const EntryVerdict& v) {
  EntryOutcome& o = work_.outcome;
  if (v.madeDestination) run_.madeThisRun.push_back({IdentityOf(m.destination), SpellingOnDisk(m.destination)});
  o.result = v.result;
  o.divertedTo = m.diverted;
  o.folderSyncFault = m.folderSyncFault;
  o.readBackFault = v.readBack.fault;
  o.readBackLog = v.readBack.log;
  o.soundUnproved = v.readBack.soundUnproved;
  o.raised = RaisedBeyondOfRestoration();
  if (v.destination == EntryVerdict::Destination::RemoveCommitted) work_.files.RemoveCommittedDestination();
  if (v.destination == EntryVerdict::Destination::RemoveOwn) {
    o.destinationRemoved = work_.files.RemoveOwnDestination();
    o.stopped = v.stopped;
  }
  if (v.source == EntryVerdict::Source::Delete) DeleteSource();
  // The record of a pair whose source stays says why, so that the same
  // command given again knows a finished pair from an unfinished one.
  if (o.sourceFate == EntryOutcome::SourceFate::NotTrashed || o.sourceFate == EntryOutcome::SourceFate::NotDeleted) {
    work_.recorder.SourceStays(DestinationRecorder::Stay::Refused);
  } else if (v.source == EntryVerdict::Source::Kept) {
    work_.recorder.SourceStays(v.kept.earlierProblem ? DestinationRecorder::Stay::AfterProblem
                                                     : DestinationRecorder::Stay::Kept);
  }
  if (m.end == WorkEnd::DoneEarlier) {
    o.sourceFate = EntryOutcome::SourceFate::TakenEarlier;
    if (work_.recorder.Record()) o.sourceTakenHow = work_.recorder.Record()->sourceTaken;
  }
  o.earlierDestination = work_.earlierBack.has_value();
  o.earlierSourceKept = work_.earlierSourceKept;
  if (v.source == EntryVerdict::Source::Kept) {
    o.sourceFate = EntryOutcome::SourceFate::Kept;
    o.kept = v.kept;
  }
  if (v.succeeded) {
    // What killed runs left beside this destination (partial files no
    // running process holds) would stay forever beside the finished file.
    o.stalePartialsDeleted = RemoveStalePartialFiles(m.destination);
    // Its read-back and the deletion of its source included.
    o.timeText = FormatProcessingTime(work_.worked.Ms());
  }
  if (v.nameBack) o.nameBack = work_.files.GiveListedFileItsNameBack();
  if (m.end == WorkEnd::NotStarted) o.nameBack = work_.files.WhereTheRefusedFileIs();
  run_.problem = run_.problem || v.problem;
}

void BatchEntry::Finish() {
  EntryWork& w = work_;
  EntryWorkTime::Span working(w.worked);
  EntryMeasures m;
  m.deleteSources = gSettings.deleteAfterProcessing != 0;
  m.earlierProblem = run_.problem;
  m.startProblem = startProblem_;
  // The source's measure is lent to the verdict and given back for the
  // report: its sound profile, as long as the recording, is held once.
  m.shortfall = std::move(w.outcome.shortfall);
  // Read beside the commit, it is compared with the source's profile there.
  std::optional<WavReadBackAhead> ahead;
  if (!announced_) {
    // An earlier run made and proved the destination, and took the source
    // away.
    const bool done = w.earlier == EarlierCommit::Kind::Done && w.outcome.fault == EntryOutcome::Fault::None;
    m.end = done ? WorkEnd::DoneEarlier : WorkEnd::NotStarted;
    if (done) m.destination = w.names().destination;
  } else {
    m.end = workLost_ ? WorkEnd::Lost : DisposeOfTemporary(w, m, ahead);
  }
  m.pipelineResult = w.pipelineResult;
  // What was read back of an MP3 destination as it was written: taken in
  // every case, so that nothing of it stays behind the entry. It goes once
  // the destination is measured, before the comparison needs its room.
  std::shared_ptr<Mp3ReadBehind> behind = TakeReadBehind(w.names().destination);
  MeasureDestination(w, m, behind.get(), ahead ? &*ahead : nullptr);
  behind.reset();
  ahead.reset();
  const EntryVerdict v = JudgeEntry(m);
  w.outcome.shortfall = std::move(m.shortfall);
  CarryOut(m, v);
  working.Pause();
  // A failed file's report line names it with the first error recorded for
  // it, unless a line its work added names it already: the writers of such
  // lines said which file they named.
  if (w.outcome.failed) {
    w.outcome.errorText = GetAudioErrorText();
    w.outcome.namedInReport = EntryReportNamed(GetFileNamePart(w.entry()));
    NameFullDisk(w);
  }
  WriteEntryOutcome(w.outcome);
  if (w.outcome.stopped) ++run_.entriesStopped;
  if (!announced_ && w.outcome.fault == EntryOutcome::Fault::DestinationKept) run_.fileRefusedAlone = true;
  if (w.outcome.stopped) run_.outcome->stoppedEntries.push_back(w.entry());
  if (v.result == EntryOutcome::Result::Succeeded || v.result == EntryOutcome::Result::DestinationDiverted) {
    ++run_.outcome->restored;
  }
  if (v.succeeded) ++run_.outcome->succeeded;
  if (w.outcome.repeatsEarlierEntry) ++run_.outcome->repeats;
  // The record of a destination that is no longer there goes; the others
  // let a later run finish the pair, or know the file as done.
  w.recorder.Settle();
  StopWatchingCommits(&w.recorder);
  MarkStage("entry done", w.names().source);
}

}  // namespace velmarod
