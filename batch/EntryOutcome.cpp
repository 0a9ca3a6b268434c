#include "batch/EntryOutcome.h"

#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/UserInterface.h"

namespace velmarod {

namespace {

// Whether the report has said that the sources after a problem of the run
// are kept (said once, at the first of them).
bool gKeptAfterProblemSaid = false;

template <class... Texts>
void ReportLine(const char* english, const Texts&... texts) {
  AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), texts...), kFormatStringMax));
}

// Another run holds the temporary WAV of this entry: either it works on this
// very source, or on another file whose temporary WAV has the same name (a
// file of the same name from another folder, going to the same destination
// folder), which the user can still have processed.
void WriteInUseByAnotherRun(const EntryOutcome& o) {
  if (o.sourceSharedWithAnotherRun) {
    LogLine("File %s is being processed by another run (its temporary file %s is in use)", o.entry,
            o.names.temporary);
    ReportLine("%s is being processed by another run. Nothing was done.", o.entry);
    return;
  }
  LogLine("File %s was not processed: another run is using the temporary file %s for another file of the same name",
          o.entry, o.names.temporary);
  ReportLine("%s was not processed: another run is using the temporary file %s for another file of the same name "
             "going to the same destination folder. Process it again when that run has ended, or choose another "
             "destination folder.",
             o.entry, o.names.temporary);
}

// The listed file could not take its source name (the old suffix) because
// another file has that name: an older take, or any file of that name. Which
// of the two is the recording meant cannot be told, so neither is processed.
void WriteSourceNameTaken(const EntryOutcome& o) {
  LogLine("File %s was not processed: another file, %s, already has the name that \"Old File Suffix\" gives it",
          o.entry, o.names.source);
  ReportLine("%s was not processed: another file, %s, already has the name that \"Old File Suffix\" gives it. "
             "Nothing was renamed, processed or deleted. Move or rename one of the two files, and process the file "
             "again.",
             o.entry, o.names.source);
}

// A run that deletes its sources found a file under the destination's name.
void WriteDestinationKept(const EntryOutcome& o) {
  LogLine("File %s was not processed: the destination file %s is already there", o.entry, o.names.destination);
  ReportLine("%s was not processed: the destination file %s is already there, and a run that deletes its source "
             "files does not replace it",
             o.entry, o.names.destination);
}

void WriteRefusal(const EntryOutcome& o) {
  const std::string& source = o.names.source;
  switch (o.refusal) {
    case EntryOutcome::Refusal::None:
      return;
    case EntryOutcome::Refusal::ByList:
      LogLine("File %s was not processed: %s", o.entry, o.refusalDetail);
      ReportLine("%s was not processed: %s", o.entry, o.refusalDetail);
      return;
    case EntryOutcome::Refusal::SourceNameTaken:
      WriteSourceNameTaken(o);
      return;
    case EntryOutcome::Refusal::NoRegularFile:
      LogLine("File %s was not processed: %s", o.refusedFile, o.refusalDetail);
      ReportLine("%s was not processed: %s. Only files that hold a recording can be processed.", o.refusedFile,
                 o.refusalDetail);
      return;
    // Refused before the listed file was touched: it is named as listed,
    // the name it has.
    case EntryOutcome::Refusal::NamesClash:
      LogLine("File names clash: source %s, temporary %s", source, o.names.temporary);
      LogLine("Destination %s", o.names.destination);
      ReportLine("%s: the temporary or destination file name is the source file name. Nothing was done.", o.entry);
      return;
    case EntryOutcome::Refusal::DestinationMadeThisRun:
      if (o.repeatsEarlierEntry) {
        LogLine("File %s is listed more than once: its destination %s was already made from it in this run",
                o.entry, o.names.destination);
        ReportLine("%s is listed more than once: its destination file %s was already made from it in this run. "
                   "Nothing more was done.",
                   o.entry, o.names.destination);
        return;
      }
      LogLine("Destination %s was already made from another file of this run", o.names.destination);
      ReportLine("%s: the destination file %s was already made from another file of this run. Nothing was done.",
                 o.entry, o.names.destination);
      return;
    case EntryOutcome::Refusal::DestinationKept:
      WriteDestinationKept(o);
      return;
    case EntryOutcome::Refusal::InUseByAnotherRun:
      WriteInUseByAnotherRun(o);
      return;
    case EntryOutcome::Refusal::TemporaryNameTaken:
      LogLine("File %s was not processed: the file %s has the name of its temporary file and is no temporary file "
              "of this program",
              o.entry, o.names.temporary);
      ReportLine("%s was not processed: the file %s has the name of its temporary file, and it is no temporary "
                 "file of this program. Nothing was done. Rename or move %s (or choose another \"Tmp File "
                 "Suffix\"), and process the file again.",
                 o.entry, o.names.temporary, o.names.temporary);
      return;
    case EntryOutcome::Refusal::TemporaryNameUnproven:
      LogLine("File %s was not processed: the file %s has the name of its temporary file, and its disk keeps no "
              "mark that tells whether a stopped run of this program left it",
              o.entry, o.names.temporary);
      ReportLine("%s was not processed: the file %s has the name of its temporary file, and whether it is a "
                 "temporary file left by a stopped run of this program cannot be told: its disk keeps no extended "
                 "attributes, and no record the program keeps of its temporary files proves it one. Nothing was "
                 "done. Delete %s if it is a left-over temporary file, or rename or move it (or choose another "
                 "\"Tmp File Suffix\"), and process the file again.",
                 o.entry, o.names.temporary, o.names.temporary);
      return;
  }
}

void WritePipelineFault(const EntryOutcome& o) {
  switch (o.pipelineFault) {
    case EntryOutcome::PipelineFault::None:
      return;
    case EntryOutcome::PipelineFault::TemporaryNotCreated:
      ReportLine("Could not create file %s. Reason informed by the system: %s", o.names.temporary, o.pipelineDetail);
      return;
    case EntryOutcome::PipelineFault::SourceNameTaken:
      WriteSourceNameTaken(o);
      return;
    case EntryOutcome::PipelineFault::SourceRenameRefused:
      // The listed file could not take its source name (the old suffix): the
      // reason is that refusal, not a missing file.
      ReportLine("%s was not processed: it could not be renamed to %s, as \"Old File Suffix\" asks (%s). Allow "
                 "changes in its folder, or clear \"Old File Suffix\" in the Advanced Options, and process it again.",
                 o.entry, o.names.source, o.pipelineDetail);
      return;
    case EntryOutcome::PipelineFault::DestinationKept:
      WriteDestinationKept(o);
      return;
    case EntryOutcome::PipelineFault::TemporaryDiskFull:
      ReportLine("%s could not be processed: the temporary file %s could not be written (%s). Free some space in "
                 "%s, or choose another destination folder on a disk with room for it, and process the file again.",
                 o.entry, o.names.temporary, "Disk full or disk quota exceeded", o.pipelineDetail);
      return;
  }
}

// Why an entry stopped when its destination folder was removed or moved
// during the run.
void WriteDestinationFolderGone(const EntryOutcome& o) {
  LogLine("File %s was not processed: the destination folder %s no longer exists (removed or moved during the run)",
          o.entry, o.goneFolder);
  ReportLine("%s was not processed: the destination folder %s no longer exists (it was removed or moved during the "
             "run). The source file was kept. Put the folder back or choose another destination folder, and process "
             "the file again.",
             o.entry, o.goneFolder);
}

// A file that failed is named in the report with the reason, unless a line
// written while it was processed names it already. The reason is the first
// error recorded for it: the cause, not what followed from it.
void WriteFailureReason(const EntryOutcome& o) {
  const std::string added = GetFinalReportSince(o.reportBefore);
  if (added.find(GetFileNamePart(o.entry)) != std::string::npos) return;
  std::string reason = GetAudioErrorText();
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (reason.empty()) reason = Translate("see the log file");
  ReportLine("%s could not be processed: %s", o.entry, reason);
}

void WriteDisposal(const EntryOutcome& o) {
  const std::string temporaryName = GetFileNamePart(o.names.temporary);
  switch (o.disposal) {
    case EntryOutcome::Disposal::Done:
      return;
    case EntryOutcome::Disposal::NotRenamed:
      LogLine("Could not rename temporary file. The system informs: %s", o.disposalLogReason);
      AppendToFinalReport(Translate(
          "The system does not allow renaming temporary file extension to wav in this computer. Please close all "
          "applications that could be using the processed file (including any media player, if one is open), "
          "enable \"Always copy temporary files\" in Advanced Options window and try again."));
      return;
    case EntryOutcome::Disposal::NotDeleted:
      LogLine("File %s could not be deleted. Reason informed by the system: %s", temporaryName, o.disposalLogReason);
      ReportLine("The system did not allow deleting file %s. Reason informed by the system: %s", temporaryName,
                 o.disposalReportReason);
      return;
  }
}

void WriteSourceFate(const EntryOutcome& o) {
  const std::string& source = o.names.source;
  switch (o.sourceFate) {
    case EntryOutcome::SourceFate::Untouched:
      return;
    case EntryOutcome::SourceFate::Kept:
      LogLine("File %s was kept: %s", source, o.kept.reason);
      if (o.kept.earlierProblem && !gKeptAfterProblemSaid) {
        // Each of these files has its success line: without this the user
        // would take their sources for deleted, or wonder why they are not.
        gKeptAfterProblemSaid = true;
        ReportLine("File %s and the source files of the later files of this run were kept, not deleted: an "
                   "earlier file of this run had a problem, and after a problem no source file is deleted.",
                   source);
      }
      if (o.kept.reported) {
        ReportLine("File %s was not deleted: %s. Check it, and delete it yourself when it is no longer needed.",
                   source, o.kept.reason);
      }
      return;
    case EntryOutcome::SourceFate::Trashed:
      LogLine("File %s was moved to the trash", source);
      ReportLine("File %s was moved to the trash", source);
      return;
    case EntryOutcome::SourceFate::Deleted:
      LogLine("File %s was deleted: its disk holds no trash (%s)", source, o.sourceRemovalNote);
      ReportLine("File %s was deleted: its disk holds no trash, so it could not be moved there (%s)", source,
                 o.sourceRemovalNote);
      return;
    case EntryOutcome::SourceFate::NotDeleted:
      // The user must learn that the source is still there.
      LogLine("File %s could not be deleted. Reason informed by the system: %s", source, o.sourceDeleteReason);
      ReportLine("File %s could not be deleted. Reason informed by the system: %s", source, o.sourceDeleteReason);
      return;
    case EntryOutcome::SourceFate::NotTrashed:
      LogLine("File %s could not be moved to the trash, and was kept. Reason informed by the system: %s", source,
              o.sourceDeleteReason);
      ReportLine("File %s could not be moved to the trash, and was kept. Reason informed by the system: %s", source,
                 o.sourceDeleteReason);
      return;
  }
}

void WriteSuccess(const EntryOutcome& o) {
  const std::string& source = o.names.source;
  const std::string& destination = o.names.destination;
  for (const std::string& stale : o.stalePartialsDeleted) {
    LogLine("Deleted %s, a partial file left by a run that was stopped", stale);
  }
  LogLine("Success: %s is the new file (%s processing time)", destination, o.timeText);
  ReportLine("Success: %s is the new file (%s processing time)", destination, o.timeText);
  for (const std::string& line : SourceShortfallReport(source, o.shortfall)) AppendToFinalReport(line);
  if (!o.folderSyncFault.empty()) {
    ReportLine("The folder of %s could not be written to the disk (%s): the file is there, but it may not be on "
               "the disk yet.",
               destination, o.folderSyncFault);
  }
  WriteSourceFate(o);
}

// The lines of a destination that does not hold the sound of its source, one
// for each measure that fails; the last says what was kept.
void WriteSoundLost(std::string lines, const std::string& source) {
  for (size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
    AppendToFinalReport(lines.substr(0, end));
  }
  ReportLine("%s. The new file was kept, and so was the source file %s.", lines, source);
}

void WriteResult(const EntryOutcome& o) {
  const std::string& source = o.names.source;
  const std::string& destination = o.names.destination;
  switch (o.result) {
    case EntryOutcome::Result::None:
      return;
    case EntryOutcome::Result::NothingToDo:
      LogLine("%s: nothing to do", source);
      ReportLine("%s: nothing to do", source);
      return;
    case EntryOutcome::Result::DestinationNotCreated:
      LogLine("Destination file %s was not created", destination);
      ReportLine("Destination file %s was not created", destination);
      return;
    case EntryOutcome::Result::DestinationDiverted:
      LogLine("File %s was kept: another file took the name %s while it was processed; the restored file is %s",
              source, destination, o.divertedTo);
      ReportLine("%s: another file took the name %s while this file was processed, and that file was kept. The "
                 "restored file is %s, and the source file %s was kept.",
                 o.entry, destination, o.divertedTo, source);
      return;
    case EntryOutcome::Result::DestinationSilent:
      // The file is whole and stays: the user may want to look at it. What
      // the source itself lacks is said too: it has no success line.
      LogLine("File %s was kept: its new file does not hold the sound of its source", source);
      for (const std::string& line : SourceShortfallReport(source, o.shortfall)) AppendToFinalReport(line);
      WriteSoundLost(o.readBackFault, source);
      return;
    case EntryOutcome::Result::DestinationFaulty:
      if (o.destinationRemoved) LogLine("Destination file %s was removed", destination);
      if (o.readBackFault.empty()) return;
      if (o.destinationRemoved) {
        ReportLine("%s. It was removed, and the source file %s was kept.", o.readBackFault, source);
      } else {
        ReportLine("%s. The source file %s was kept.", o.readBackFault, source);
      }
      return;
    case EntryOutcome::Result::Succeeded:
      WriteSuccess(o);
      return;
  }
}

// An entry that ends without a result leaves the recording where the user
// listed it; where that could not be done, the report says where it is now.
void WriteNameBack(const EntryOutcome& o) {
  const std::string& source = o.names.source;
  switch (o.nameBack.kind) {
    case EntryFiles::NameBack::Kind::NotRenamed:
      return;
    case EntryFiles::NameBack::Kind::Back:
      LogLine("File %s was renamed back to %s", source, o.entry);
      ReportLine("%s was renamed back to %s.", source, o.entry);
      return;
    case EntryFiles::NameBack::Kind::Gone:
      LogLine("File %s could not be renamed back to %s: it is no longer there", source, o.entry);
      ReportLine("%s could not be renamed back to %s: it is no longer there.", source, o.entry);
      return;
    case EntryFiles::NameBack::Kind::Kept:
      LogLine("File %s keeps the name %s: it could not be renamed back (%s)", o.entry, source, o.nameBack.why);
      ReportLine("The file listed as %s is now %s: it could not be renamed back (%s).", o.entry, source,
                 o.nameBack.why);
      return;
  }
}

}  // namespace

void WriteEntryOutcome(const EntryOutcome& o) {
  if (o.staleTemporaryDeleted) {
    LogLine("Deleted %s, a temporary file left by a run that was stopped", o.names.temporary);
  }
  for (const std::string& scratch : o.staleScratchDeleted) {
    LogLine("Deleted %s, a temporary file left by a run that was stopped", scratch);
  }
  WriteRefusal(o);
  WritePipelineFault(o);
  if (o.destinationFolderGone) WriteDestinationFolderGone(o);
  if (o.lostToAnotherRun) WriteInUseByAnotherRun(o);
  if (o.failed) WriteFailureReason(o);
  WriteDisposal(o);
  WriteResult(o);
  if (o.stopped && GetUnattendedMode() != 0) {
    LogLine("File %s was not processed: the run was stopped", o.entry);
    ReportLine("%s was not processed: %s", o.entry, Translate("the run was stopped"));
  }
  WriteNameBack(o);
}

void ResetEntryOutcomeNotes() { gKeptAfterProblemSaid = false; }

void ReportEntryNotProcessed(const std::string& entry, const std::string& reason) {
  ReportLine("%s was not processed: %s", entry, reason);
}

}  // namespace velmarod
