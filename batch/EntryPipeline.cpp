// The work on a list entry: its source decoded into the temporary WAV, the
// restoration over it, and the output written (or handed over to be written
// later). What keeps the source from being decoded is found first, as a
// value, and then recorded in the entry's outcome and raised as the audio
// error that ends its work.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "batch/BatchEntry.h"
#include "batch/DestinationReadBack.h"
#include "batch/RoomNeeded.h"
#include "batch/SampleTypeChoice.h"
#include "batch/SourceFileKind.h"
#include "batch/TurnLock.h"
#include "codec/DecodeReport.h"
#include "codec/DecodeSource.h"
#include "codec/WavSource.h"
#include "core/AudioError.h"
#include "core/EntryContext.h"
#include "core/FileOps.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/StageMarks.h"
#include "core/Translate.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkScheduler.h"

namespace velmarod {

namespace {

// Place tags of the reasons an entry logs and reports, one per failing call.
constexpr int kLineTemporaryCreate = 318;
constexpr int kLineSourceOpen = 277;

// Sources are decoded one at a time, the longest file waiting first.
TurnLock gDecodeLock;

// A volume with no byte left for the user is full: whatever failed on it,
// the following files would fail too. Not every writer names the reason in
// its own words (the conversion and the decoder report it in theirs), so the
// user is told here when no one has told them yet.
void NoteDiskFullIfVolumeFull(const std::string& path) {
  const std::string part = GetFolderPart(path);
  const std::string folder = part.empty() ? std::string(".") : part;
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_bavail != 0 || vfs.f_blocks == 0) return;
  if (!IsDiskFullNoted()) {
    LogLine("Disk full or disk quota exceeded");
    AppendToFinalReport(Translate("Disk full or disk quota exceeded"));
  }
  NoteDiskFull();
}

// What keeps the source of an entry from being decoded: the audio error it
// raises (code 0: none), and what the outcome says of it.
struct DecodeFault {
  DecodeFault() = default;
  DecodeFault(int code, std::string file, std::string reason, EntryOutcome::Fault fault = EntryOutcome::Fault::None,
              std::string detail = std::string(), bool folderGone = false)
      : code(code),
        file(std::move(file)),
        reason(std::move(reason)),
        fault(fault),
        detail(std::move(detail)),
        folderGone(folderGone) {}
  int code = kAudioErrorNone;
  std::string file, reason;
  EntryOutcome::Fault fault = EntryOutcome::Fault::None;
  std::string detail;
  bool folderGone = false;
  int faultErrno = 0;  // with TemporaryNotWritten: the system's error number
};

// The listed file could not be opened under its source name: it is missing
// or unreadable, which is no file of a wrong type. Says why.
DecodeFault SourceNotOpened(const EntryWork& w) {
  const std::string& source = w.names().source;
  const int renameErrno = w.files.SourceRenameErrno();
  if (renameErrno == ENOENT) {
    // The listed file itself is not there (never was, or another run
    // deleted it): that is the reason, not the rename it could not take.
    errno = ENOENT;
    return {kAudioErrorOpenFile, w.entry(), GetErrnoReasonWithLine(kLineSourceOpen)};
  }
  if (errno == ENOENT && renameErrno != 0) {
    const std::string reason = GetSystemErrorText(renameErrno);
    return {kAudioErrorOpenFile, source, "the listed file " + w.entry() + " could not be renamed to it: " + reason,
            EntryOutcome::Fault::SourceRenameRefused, reason};
  }
  // The name is there: a link whose file went meanwhile.
  if (const std::string link = errno == ENOENT ? WhyNoRegularFile(source) : std::string(); !link.empty()) {
    return {kAudioErrorOpenFile, source, link};
  }
  return {kAudioErrorOpenFile, source, GetErrnoReasonWithLine(kLineSourceOpen)};
}

// What keeps the source from being decoded, found before the decoding;
// sourceFd is the source opened for it when nothing does (-1 otherwise).
DecodeFault FaultBeforeDecoding(EntryWork& w, int& sourceFd) {
  const std::string& source = w.names().source;
  const std::string& temporary = w.names().temporary;
  const TemporaryWavLock::Result claim = w.files.ClaimResult();
  sourceFd = -1;
  struct stat folderState {};
  if (claim == TemporaryWavLock::Result::Failed && w.files.ClaimErrno() == ENOENT && !w.trimmedFolder.empty() &&
      ::stat(w.trimmedFolder.c_str(), &folderState) != 0) {
    // The folder was there when the run started.
    return DecodeFault(kAudioErrorCreateFile, temporary, "the destination folder no longer exists",
                       EntryOutcome::Fault::None, "", true);
  }
  if (claim != TemporaryWavLock::Result::Held || !w.files.Temporary().Empty()) {
    errno = claim != TemporaryWavLock::Result::Held ? w.files.ClaimErrno() : errno;
    if (claim == TemporaryWavLock::Result::Failed && NoteDiskFullWrite(errno, temporary)) {
      // A disk with room for no more files is a full disk too.
      return {kAudioErrorCreateFile, temporary, "Disk full or disk quota exceeded",
              EntryOutcome::Fault::TemporaryDiskFull, FolderToFree(temporary)};
    }
    const std::string reason = GetErrnoReasonWithLine(kLineTemporaryCreate);
    return {kAudioErrorCreateFile, temporary, reason, EntryOutcome::Fault::TemporaryNotCreated, reason};
  }
  if (w.files.SourceRenameErrno() == EEXIST && w.files.SourceNameTakenByAnotherFile()) {
    // The file of the source name came after the check made before the entry
    // began: it is not processed in place of the listed one either.
    return {kAudioErrorOpenFile, source, "another file than the listed " + w.entry() + " has this name",
            EntryOutcome::Fault::SourceNameTaken};
  }
  const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SourceNotOpened(w);
  // Put under the name after the check before the entry began: opened
  // without waiting, and never read.
  if (const std::string why = WhyNoRegularFile(fd); !why.empty()) {
    ::close(fd);
    return {kAudioErrorOpenFile, source, why};
  }
  // The destination's name is still taken now that the listed file has its
  // source name (another name of the listed file, or a file put there
  // meanwhile): a run that deletes its sources does not replace it.
  if (gSettings.deleteAfterProcessing != 0 && w.earlier != EarlierCommit::Kind::Pair &&
      NameTaken(w.names().destination)) {
    ::close(fd);
    return {kAudioErrorCreateFile, w.names().destination, "the destination file is already there",
            EntryOutcome::Fault::DestinationKept};
  }
  sourceFd = fd;
  return {};
}

// The source could not be made into the temporary WAV, the fault of the
// source or of the temporary WAV's disk (the temporary WAV was created and
// locked before).
DecodeFault DecodingFault(const EntryWork& w) {
  const std::string& temporary = w.names().temporary;
  // Looked at before the half-written temporary WAV is deleted, which frees
  // the very space whose lack made the decoding fail.
  NoteDiskFullIfVolumeFull(temporary);
  if (IsDiskFullNoted() || DiskFullMet()) {
    // The temporary WAV could not be made because its disk is full: that is
    // the reason, not the source, which no decoder was able to finish
    // writing out.
    return {kAudioErrorWriteFile, temporary, "Disk full or disk quota exceeded", EntryOutcome::Fault::TemporaryDiskFull,
            FolderToFree(temporary)};
  }
  // A decoder could not write the temporary WAV (its disk turned read-only,
  // an input/output error): that is the reason, with its folder, not the
  // source.
  if (const int failed = TemporaryWriteFailure(); failed != 0) {
    const std::string reason = GetSystemErrorText(failed);
    DecodeFault fault{kAudioErrorWriteFile, temporary, reason, EntryOutcome::Fault::TemporaryNotWritten, reason};
    fault.faultErrno = failed;
    return fault;
  }
  // A decoder that knew the cause (a header whose fields disagree, a rate no
  // recording has, a source too short) has said so in the report: the first
  // line it wrote is the reason. Otherwise no decoder could make audio of
  // the file.
  const std::string said = FirstDecodeReportLine();
  const std::string reason =
      !said.empty() ? said
                    : Translate(
                          "no decoder could read audio from it: it is damaged, cut short or not an audio file "
                          "of a kind this program decodes. Check that it plays in a media player, or convert "
                          "it to a standard WAV file and try again.");
  return {kAudioErrorReadFile, w.names().source, reason};
}

// The fault goes into the outcome, and its audio error ends the work.
void RecordDecodeFault(EntryWork& w, const DecodeFault& f) {
  if (f.folderGone) {
    w.outcome.destinationFolderGone = true;
    w.outcome.goneFolder = w.trimmedFolder;
  }
  if (f.fault != EntryOutcome::Fault::None) w.Refuse(f.fault, f.detail);
  w.outcome.faultErrno = f.faultErrno;
  if (f.fault == EntryOutcome::Fault::TemporaryDiskFull) {
    w.outcome.faultFile = w.names().temporary;
    // How much room the user must make: looked at before the half-written
    // temporary WAV is emptied.
    NoteTemporaryRoom(w);
    w.outcome.roomNeeded = w.temporaryRoomNeeded;
    w.outcome.writtenWhenFull = w.temporaryWrittenWhenFull;
  }
  AppendAudioErrString(f.code, f.file, f.reason);
}

// Decodes the source into the temporary WAV, unless something keeps it from
// that; the fault then ends the entry's work.
void DecodeSource(EntryWork& w) {
  int sourceFd = -1;
  DecodeFault fault = FaultBeforeDecoding(w, sourceFd);
  if (fault.code == kAudioErrorNone) {
    w.decodedSource = SnapshotOf(sourceFd);
    // What a run that deletes its sources records of the source: its bytes
    // read once more through the descriptor opened here, beside the decoder
    // when the run may use several threads (the file is in the page cache
    // for both), before it otherwise.
    const auto stopped = [] { return GetUserAbort() != 0; };
    std::optional<std::future<FileContent>> sourceContent;
    if (gSettings.deleteAfterProcessing != 0) {
      if (gSettings.disableParallelProcessing == 0) {
        sourceContent.emplace(
            std::async(std::launch::async, [sourceFd, stopped] { return ContentOfFile(sourceFd, stopped); }));
      } else {
        w.recorder.SetSource(ContentOfFile(sourceFd, stopped), w.settings);
      }
    }
    MarkStage("decode", w.names().source);
    const bool made = _ParseDS(w.names().source, w.names().temporary) != 0;
    // Known as this program's by its own bytes while the restoration works
    // on it, should the run be killed and the disk be mounted again: at
    // once, before anything is waited for. The WAV conversion and the
    // lossless decoders have put the token there already; the other routes
    // have not.
    if (made) w.files.Temporary().CarryToken();
    if (sourceContent) w.recorder.SetSource(sourceContent->get(), w.settings);
    ::close(sourceFd);
    if (made || GetUserAbort() != 0 || w.files.Temporary().FolderGone()) return;
    fault = DecodingFault(w);
  }
  RecordDecodeFault(w, fault);
}

// The destination an earlier run made from this very source (and was ended
// before it took the source away) is read back and weighed against the
// source just decoded, as the finish of an entry weighs its own. True when
// it reads back whole: nothing more is made, and the finish judges it by
// this read-back. False when it is to be made again in its place.
bool EarlierDestinationReadsBackWhole(EntryWork& w) {
  const std::optional<CommitRecord>& record = w.recorder.Record();
  if (!record) return false;
  SetProgressStatus(Translate("Reading back destination file"));
  const ReadBackResult back = ReadBackDestination(w.names().destination);
  if (GetUserAbort() != 0) return true;  // the finish says it was stopped
  AudioLength written;
  written.frames = record->writtenFrames;
  written.rate = record->writtenRate;
  const DestinationCheck check =
      CheckReadBack(w.names().destination, record->writtenRate != 0 ? &written : nullptr, w.outcome.shortfall, back);
  if (!check.fault.empty() && !check.soundLost) {
    LogLine("Destination file %s, made of %s by an earlier run that left the pair unfinished, does not read back "
            "whole: it is made again",
            w.names().destination, w.names().source);
    return false;
  }
  w.earlierBack = back;
  return true;
}

// Decodes the source into the temporary WAV and runs the restoration over
// it, and the output too unless it is handed over to be written later.
// Failures are left in the audio error code; false only when another run
// took the temporary WAV meanwhile.
bool RunEntryPipeline(EntryWork& w) {
  // What a killed run left under the temporary name goes.
  ForgetCommittedOutputs();
  // One source is decoded at a time, also when several entries are restored
  // at once: the decoders keep what they measured of the source for the
  // caller, and the threads of a decoding graph work for the entry in the
  // foreground.
  std::unique_lock<TurnLock> decoding(gDecodeLock);
  EntryWorkTime::Span working(w.worked);
  std::optional<ForegroundEntryContext> decodingEntry(std::in_place, CurrentEntryContext());
  DecodeSource(w);
  // A stopped entry deletes nothing: its source is not measured.
  if (GetAudioErrorCode() == kAudioErrorNone && GetUserAbort() == 0) {
    // The source's profile is handed over, not copied with its other figures.
    SoundProfile profile = TakeDecodedSourceProfile();
    w.outcome.shortfall = MeasureSourceShortfall(w.names().source, NonFiniteSamplesRead(), LastDecodedSource());
    w.outcome.shortfall.levels.profile = std::move(profile);
    NoteSourcePrecision(w.outcome.shortfall);
    // It waits, packed, for the restoration and the output: they are when
    // a deleting run holds the most.
    w.outcome.shortfall.levels.profile.Pack();
    if (const DecodedSource& decoded = LastDecodedSource(); decoded.samplesChecked) {
      const CorrectionFile& correction = decoded.checksums.correction;
      w.correctionFile = correction.path;
      w.decodedCorrection = {!correction.path.empty(), correction.dev, correction.ino, correction.size,
                             correction.modified};
      w.decodedCorrectionContent = correction.content;
      w.outcome.correctionFile = correction.path;
    }
    w.sourceTags = LastDecodedSource().tags;
  }
  decodingEntry.reset();
  decoding.unlock();
  if (GetAudioErrorCode() == kAudioErrorNone && w.earlier == EarlierCommit::Kind::Pair &&
      EarlierDestinationReadsBackWhole(w)) {
    w.pipelineResult = true;
    return WorkStillOurs(w);
  }
  // The wait for the restoration's turn is no work on this file.
  working.Pause();
  // Beside other files, the longest file in flight is restored on the
  // worker threads before the others begin, when the outputs are encoded
  // (MP3, an external command: one thread for a whole file, which should
  // start early); a WAV destination is renamed or copied in a moment, and
  // the files then fill the processors side by side at once.
  std::optional<RestorationTurn> turn;
  if (CurrentEntryContext() != nullptr && GetAudioErrorCode() == kAudioErrorNone && w.outputFormat != "WAV") {
    const int64_t bytes = GetFileLength(w.names().temporary);
    turn.emplace(bytes >= int64_t{3} * GetProcessorCount() * kNominalChunkBytes);
  }
  working.Resume();
  if (!WorkStillOurs(w)) return false;
  if (GetAudioErrorCode() == kAudioErrorNone) {
    const OutputTags carried(&w.sourceTags);
    w.pipelineResult = _OkOk2(w.names().temporary, w.names().source, w.names().destination) != 0;
  }
  return true;
}

}  // namespace

void NoteTemporaryRoom(EntryWork& w) {
  const std::string& temporary = w.names().temporary;
  const std::string& source = NameTaken(w.names().source) ? w.names().source : w.entry();
  w.temporaryRoomNeeded = TemporaryWavBytesNeeded(source, temporary);
  const int64_t written = GetFileLength(temporary);
  w.temporaryWrittenWhenFull = written > 0 ? static_cast<uint64_t>(written) : 0;
  if (w.outputFormat == "WAV") {
    // The destination is the whole temporary WAV, renamed or copied.
    w.destinationRoomNeeded = w.temporaryWrittenWhenFull;
  } else if (w.outputFormat == "MP3") {
    w.destinationRoomNeeded = Mp3BytesExpected(temporary, GetOutputMp3BitRate());
  }
}

std::string FolderToFree(const std::string& file) {
  std::string folder = GetFolderPart(file);
  std::error_code ec;
  if (folder.empty()) folder = std::filesystem::current_path(ec).string();
  return folder;
}

bool WorkStillOurs(EntryWork& w) {
  // Looked at before anything is deleted or let go: deleting the half-written
  // temporary WAV frees the very space whose lack made it fail.
  if (GetAudioErrorCode() != kAudioErrorNone) {
    NoteDiskFullIfVolumeFull(w.names().temporary);
    NoteDiskFullIfVolumeFull(w.names().destination);
  }
  if (!w.files.Temporary().LostToAnotherRun()) return true;
  w.outcome.lostToAnotherRun = true;
  w.outcome.sourceSharedWithAnotherRun = w.files.SourceSharedWithAnotherRun();
  w.outcome.otherFileKnown = w.files.SourceClaimTells();
  return false;
}

void BatchEntry::Work(bool outputLater) {
  const OutputHandOff toRun(outputLater ? &output_ : nullptr);
  if (!RunEntryPipeline(work_)) workLost_ = true;
}

void BatchEntry::WriteOutput() {
  if (!output_) return;
  const EntryWorkTime::Span writing(work_.worked);
  WritePendingOutput(*output_);
}

}  // namespace velmarod
