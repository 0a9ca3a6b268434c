#include "batch/DestinationRecord.h"

#include "batch/DestinationReadBack.h"
#include "batch/EntryFiles.h"
#include "codec/SampleChecksums.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"

namespace velmarod {

namespace {

// The settings that change nothing of what a run makes of a source: where
// the files go and what they are called, what is shown, logged or played,
// how the run shares the machine, and what happens after it.
bool ShapesNoOutput(const std::string& name) {
  static const char* const kNames[] = {
      "Display Graphics",       "Show Auto Help",          "Remember Dir",
      "Create Log Files",       "Create Log Zipped Html",  "Erase Log B4 Clicking Start",
      "Log To Registry",        "Warn Low Disk Space",     "Open Browser Window On Start",
      "Minimize After Start",   "Restore After Processing", "Exit After Processing",
      "Lower Priority When Processing", "Display Current Preset", "Check For Updates",
      "Disable Parallel Processing", "ShutDown After Processing", "Delete After Processing",
      "Old File Suffix",        "New File Suffix",         "Tmp File Suffix",
      "Destination Directory",  "Presets Directory",       "Language Directory",
      "Log Directory",          "Log File",                "Input Masks",
      "Snd Play After Processing", "Language ID",          "Preview Start",
      "Preview Duration",       "CPU Sleep",               "Always Copy Temporary Files",
  };
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

uint64_t OutputSettingsFingerprint() {
  // Every setting not known to change nothing counts: a setting added later
  // makes a rerun refuse rather than finish with the wrong one.
  std::string text;
  for (const SettingDescriptor& s : SettingsTable()) {
    if (ShapesNoOutput(s.name)) continue;
    text += s.name;
    text += '=';
    text += s.type == SettingType::Int ? std::to_string(gSettings.*(s.intMember)) : gSettings.*(s.textMember);
    text += '\n';
  }
  text += "Output Format=" + GetOutputFormat() + "\nOutput WAV Format=" + std::to_string(GetOutputWavFormat()) +
          "\nOutput WAV Match Input=" + std::to_string(GetOutputWavMatchInput()) +
          "\nOutput WAV Sample Rate=" + std::to_string(GetOutputWavSampleRate()) +
          "\nOutput WAV Channels=" + std::to_string(GetOutputWavChannels()) +
          "\nOutput WAV Bit Depth=" + std::to_string(GetOutputWavBitDepth()) +
          "\nOutput WAV Is Float=" + std::to_string(GetOutputWavIsFloat()) +
          "\nOutput MP3 Sample Rate=" + std::to_string(GetOutputMp3SampleRate()) +
          "\nOutput MP3 Channels=" + std::to_string(GetOutputMp3Channels()) +
          "\nOutput MP3 Bit Rate=" + std::to_string(GetOutputMp3BitRate()) +
          "\nOutput External Command=" + GetOutputExternalCommand() +
          "\nOutput Ext Cmd Extension=" + GetOutputExtCmdExtension() + "\n";
  return ChecksumOfText(text);
}

EarlierCommit FindEarlierCommit(const EntryNames& names, uint64_t settings) {
  EarlierCommit found;
  // A Stop ends the reading of a disk that reads slowly: then nothing is
  // proven.
  const auto stopped = [] { return GetUserAbort() != 0; };
  const std::optional<CommitRecord> record = ReadCommitRecord(AbsoluteName(names.destination));
  // Only a record of this destination made of a file under this source's
  // name, whose destination is there.
  const FileStamp destination = StampOfName(names.destination);
  if (!record || record->source != AbsoluteName(names.source) || !destination.known) return found;
  // The very bytes that took the name: a file written to since is no proof,
  // whatever its disk says of its time.
  if (destination.size != record->destinationContent.size ||
      !SameContent(ContentOfName(names.destination, stopped), record->destinationContent)) {
    if (!stopped()) found.unproven = EarlierCommit::Unproven::DestinationChanged;
    return found;
  }
  found.record = *record;
  found.destination = destination;
  if (CommitRecordRunIsLive(*record)) {
    found.kind = EarlierCommit::Kind::Live;
    return found;
  }
  // Made with other settings, the file is no restoration this run asked for.
  if (record->settings != settings) {
    found.unproven = EarlierCommit::Unproven::OtherSettings;
    return found;
  }
  if (NameTaken(names.source)) {
    const FileStamp source = StampOfName(names.source);
    if (!source.known || source.size != record->sourceContent.size ||
        !SameContent(ContentOfName(names.source, stopped), record->sourceContent)) {
      if (stopped()) return EarlierCommit{};
      found.unproven = EarlierCommit::Unproven::SourceChanged;
    } else if (!record->sourceTaken.empty() || record->sourceKept == "kept") {
      // That run had finished: it took the source away, which came back
      // since (from the trash, or a copy), or its verdict kept the source.
      found.unproven = EarlierCommit::Unproven::Finished;
    } else {
      found.kind = EarlierCommit::Kind::Pair;
    }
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
  record.destinationContent = ContentOfName(from);
  record.source = AbsoluteName(names_.source);
  record.sourceContent = source_;
  record.settings = settings_;
  // What the restoration wrote, as a run that deletes its sources weighs
  // the destination read back against it.
  AudioLength written;
  if (MeasureWavAudio(names_.temporary, written)) {
    record.writtenFrames = written.frames;
    record.writtenRate = written.rate;
  }
  if (WriteCommitRecord(record)) {
    pending_ = record;
    pendingFile_ = StampOfName(from);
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
    // Not moved, or kept under a free name beside another file: the record
    // of the name is the earlier run's again, whose file is still there, or
    // none.
    if (record_ && SameStamp(StampOfName(names_.destination), destination_)) {
      WriteCommitRecord(*record_);
    } else {
      RemoveCommitRecord(pending_->destination);
      record_.reset();
    }
  } else {
    record_ = pending_;
    destination_ = pendingFile_;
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

void DestinationRecorder::SourceStays(Stay why) {
  if (!record_) return;
  record_->sourceKept = why == Stay::Kept ? "kept" : why == Stay::AfterProblem ? "later" : "refused";
  WriteCommitRecord(*record_);
}

void DestinationRecorder::Settle() {
  if (!record_) return;
  if (!SameStamp(StampOfName(names_.destination), destination_)) {
    RemoveCommitRecord(record_->destination);
    record_.reset();
  }
}

}  // namespace velmarod
