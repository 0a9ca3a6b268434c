#include "batch/DestinationRecord.h"

#include "batch/DestinationReadBack.h"
#include "batch/EntryFiles.h"
#include "codec/SampleChecksums.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/SessionLog.h"

namespace velmarod {

EarlierCommit FindEarlierCommit(const EntryNames& names) {
  EarlierCommit found;
  const FileStamp destination = StampOfName(names.destination);
  const std::optional<CommitRecord> record = ReadCommitRecord(destination);
  // Only the very file that took that name for that source, unchanged.
  if (!record || !SameStamp(record->destinationFile, destination) ||
      record->destination != AbsoluteName(names.destination) || record->source != AbsoluteName(names.source)) {
    return found;
  }
  found.record = *record;
  if (CommitRecordRunIsLive(*record)) {
    found.kind = EarlierCommit::Kind::Live;
  } else if (NameTaken(names.source)) {
    if (SameStamp(StampOfName(names.source), record->sourceFile)) found.kind = EarlierCommit::Kind::Pair;
  } else if (record->sourceGoing) {
    found.kind = EarlierCommit::Kind::Done;
  }
  return found;
}

void DestinationRecorder::BeforeCommit(const std::string& from, const std::string& destination) {
  pending_.reset();
  if (destination != names_.destination || !source_.known) return;
  CommitRecord record;
  record.destination = AbsoluteName(names_.destination);
  record.destinationFile = StampOfName(from);
  record.source = AbsoluteName(names_.source);
  record.sourceFile = source_;
  // What the restoration wrote, as a run that deletes its sources weighs
  // the destination read back against it.
  AudioLength written;
  if (MeasureWavAudio(names_.temporary, written)) {
    record.writtenFrames = written.frames;
    record.writtenRate = written.rate;
  }
  if (WriteCommitRecord(record)) {
    pending_ = record;
    // From here on the record names the recording under its source name,
    // and the next run finishes the pair from it. A program ended at once
    // leaves the recording there, as a killed one does: given its listed
    // name back, it would no longer be the file the record proves, and the
    // next run would refuse the finished destination or call the recording
    // taken away while it is still in its folder.
    ForgetRenameBackForAbruptEnd(names_.source);
    ForgetRenameBackForAbruptEnd(WavPackCorrectionFileOf(names_.source));
  } else {
    LogLine("The record of the destination file %s could not be written", names_.destination);
  }
}

void DestinationRecorder::AfterCommit(const std::string& destination, const std::string& now) {
  if (destination != names_.destination || !pending_) return;
  if (now != destination) {
    // Not moved, or kept under a free name beside another file: no later
    // run will find it under the destination's name.
    RemoveCommitRecord(pending_->destinationFile);
  } else {
    // The earlier run's file, made again in its place, is gone.
    if (record_) RemoveCommitRecord(record_->destinationFile);
    record_ = pending_;
  }
  pending_.reset();
}

void DestinationRecorder::SourceGoing() {
  if (!record_) return;
  record_->sourceGoing = true;
  WriteCommitRecord(*record_);
}

void DestinationRecorder::SourceGone(bool trashed) {
  if (!record_) return;
  record_->sourceTaken = trashed ? "trash" : "deleted";
  WriteCommitRecord(*record_);
}

void DestinationRecorder::Settle() {
  if (!record_) return;
  if (!SameStamp(StampOfName(names_.destination), record_->destinationFile)) {
    RemoveCommitRecord(record_->destinationFile);
    record_.reset();
  }
}

}  // namespace velmarod
