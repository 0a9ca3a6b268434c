/*
 * Turns the record of how one list entry ended, an EntryOutcome, into lines for the session log
 * and for the final report shown to the user. WriteEntryOutcome builds one EntryLines and hands it
 * to the writers in a fixed order: what was measured and cleaned up, the fault, a destination
 * folder that went away, a temporary name lost to another run, the failure reason, the fate of the
 * temporary file, the result with the source and correction files, a stop, and the renaming back.
 * Most writers choose their wording from one field of the outcome and write nothing when that
 * field holds its quiet value. Report lines are remembered in EntryLines, so the generic failure
 * reason is left out when an earlier line already named the file. One flag shared by all entries
 * makes the note about sources kept after a problem appear once, until ResetEntryOutcomeNotes
 * clears it.
 */
#include "batch/EntryOutcome.h"

#include <cerrno>

#include "batch/RoomNeeded.h"

#include "core/Format.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/ShellCommand.h"
#include "core/Translate.h"
#include "core/UserInterface.h"

namespace velmarod {

namespace {

// Whether the report has said that the sources after a problem of the run
// are kept (said once, at the first of them).
bool gKeptAfterProblemSaid = false;

// The lines of one entry, written as they are made. The report lines are
// remembered, so that a later line can tell whether the file was named.
class EntryLines {
 public:
  // Forwards the text and its arguments to the session log as they are; log lines are not
  // remembered, so they never count for Named.
  template <class... Texts>
  void Log(const std::string& text, const Texts&... texts) {
    LogLine(text, texts...);
  }
  // Reports a line that is already finished text: nothing is formatted or cut here. The line is
  // also kept, followed by a newline, for Named to search.
  void Report(const std::string& text) {
    AppendToFinalReport(text);
    reported_ += text;
    reported_ += '\n';
  }
  // A string literal with arguments picks this template, while a std::string picks the overload
  // above. It formats the translated text of english with its arguments (FormatLocalized gets the
  // English as well), cuts the result to kFormatStringMax characters and reports it through the
  // overload above.
  template <class... Texts>
  void Report(const char* english, const Texts&... texts) {
    Report(CutToCharacters(FormatLocalized(english, Translate(english), texts...), kFormatStringMax));
  }
  // Searches all report lines of this entry for the name as a substring, so a name that appears
  // inside a longer reported name counts as named too.
  bool Named(const std::string& name) const { return reported_.find(name) != std::string::npos; }

 private:
  // Every report line of this entry, each ended by '\n'; it lives only as long as this EntryLines.
  std::string reported_;
};

// Another run holds the temporary WAV of this entry: either it works on this
// very source, or on another file whose temporary WAV has the same name (a
// file of the same name from another folder, going to the same destination
// folder), which the user can still have processed.
void WriteInUseByAnotherRun(EntryLines& lines, const EntryOutcome& o) {
  // Used both for the InUseByAnotherRun fault and, from WriteEntryOutcome, for an entry whose
  // temporary name was lost to another run later. When the source itself is shared, the report
  // only says the file is busy, and the process number is named only when it is known, that is,
  // not zero.
  if (o.sourceSharedWithAnotherRun) {
    lines.Log("File %s is being processed by another run (its temporary file %s is in use)", o.entry,
              o.names.temporary);
    if (o.otherRunsProcess != 0) {
      lines.Report("%s is being processed by another run of this program (process %d). Nothing was done.", o.entry,
                   o.otherRunsProcess);
    } else {
      lines.Report("%s is being processed by another run. Nothing was done.", o.entry);
    }
    return;
  }
  // Where the lock cannot tell (the disk mounted twice, a share), the other
  // run may well be at work on this very recording: neither is claimed.
  const char* whose = o.otherFileKnown ? "for another file of the same name"
                                       : "for this file or for another file of the same name";
  // otherFileKnown picks the phrase; it is translated before it fills the last %s, after the
  // temporary name.
  lines.Log("File %s was not processed: another run is using the temporary file %s %s", o.entry, o.names.temporary,
            Translate(whose));
  // With a known process the report names it, so the user can tell which run to wait for;
  // otherwise the same advice is given without it.
  if (o.otherRunsProcess != 0) {
    lines.Report(
        "%s was not processed: another run of this program (process %d) is writing the temporary file %s %s "
        "going to the same destination folder. Process it again when that run has ended, or choose another "
        "destination folder.",
        o.entry, o.otherRunsProcess, o.names.temporary, Translate(whose));
    return;
  }
  lines.Report(
      "%s was not processed: another run is using the temporary file %s %s going to the same destination folder. "
      "Process it again when that run has ended, or choose another destination folder.",
      o.entry, o.names.temporary, Translate(whose));
}

// The listed file could not take its source name (the old suffix) because
// another file has that name: an older take, or any file of that name. Which
// of the two is the recording meant cannot be told, so neither is processed.
void WriteSourceNameTaken(EntryLines& lines, const EntryOutcome& o) {
  // Both lines name the listed entry and the file that already holds the source name, so the user
  // can find the two files to tell them apart.
  lines.Log("File %s was not processed: another file, %s, already has the name that \"Old File Suffix\" gives it",
            o.entry, o.names.source);
  lines.Report(
      "%s was not processed: another file, %s, already has the name that \"Old File Suffix\" gives it. "
      "Nothing was renamed, processed or deleted. Move or rename one of the two files, and process the file "
      "again.",
      o.entry, o.names.source);
}

// A destination an earlier run made: the log line says how it came to be
// there (it names the entry and the destination, and any further texts);
// the report line names the entry, the destination and its source.
template <class... LogTexts>
void WriteMadeByEarlierRun(EntryLines& lines, const EntryOutcome& o, const std::string& log, const char* report,
                           const LogTexts&... logTexts) {
  // The log format gets the entry and the destination first, then logTexts in order; the report
  // format always gets entry, destination and source. Example: OtherSource passes o.names.source
  // as its one log text, which fills the third %s of its log line.
  lines.Log(log, o.entry, o.names.destination, logTexts...);
  lines.Report(report, o.entry, o.names.destination, o.names.source);
}

// A run that deletes its sources found a file under the destination's name:
// it is never replaced. The user is told what it may be, and the way out.
void WriteDestinationKept(EntryLines& lines, const EntryOutcome& o) {
  // Each of the five kinds has its own wording. Unknown does not go through WriteMadeByEarlierRun:
  // nothing ties the file to a run, so no source is named. A value outside these five writes
  // nothing.
  switch (o.destinationThere) {
    case EntryOutcome::DestinationThere::Unknown:
      lines.Log("File %s was not processed: the destination file %s is already there", o.entry, o.names.destination);
      lines.Report(
          "%s was not processed: %s is already there (it may be this file's restoration by an earlier run): move "
          "or rename it, then give the same command again.",
          o.entry, o.names.destination);
      return;
    case EntryOutcome::DestinationThere::Changed:
      // Changed, OtherSettings and Finished pass no log texts, as their log lines have two %s
      // only.
      WriteMadeByEarlierRun(
          lines, o,
          "File %s was not processed: the destination file %s, made of it by an earlier run, has changed since",
          "%s was not processed: %s is already there, and it is no longer what an earlier run made of %s (its "
          "bytes changed since: it may have been edited), so it is not replaced: move or rename it, then give the "
          "same command again.");
      return;
    case EntryOutcome::DestinationThere::OtherSource:
      WriteMadeByEarlierRun(
          lines, o,
          "File %s was not processed: the destination file %s was made by an earlier run of another file of "
          "the name %s",
          "%s was not processed: %s is already there, made by an earlier run of another file that had the name %s: "
          "move or rename it, then give the same command again.",
          o.names.source);
      return;
    case EntryOutcome::DestinationThere::OtherSettings:
      WriteMadeByEarlierRun(lines, o,
                            "File %s was not processed: the destination file %s was made of it by an earlier run "
                            "with other settings",
                            "%s was not processed: %s is already there, made of %s by an earlier run with other "
                            "settings: move or rename it, then give the same command again.");
      return;
    case EntryOutcome::DestinationThere::Finished:
      WriteMadeByEarlierRun(lines, o,
                            "File %s was not processed: the destination file %s was made of it by an earlier run "
                            "that had finished",
                            "%s was not processed: %s is already there, made of %s by an earlier run that had "
                            "finished with it: move or rename it, then give the same command again.");
      return;
  }
}

// Faults found before the listed file was touched: it is named as listed,
// the name it has.
void WriteListedFileFault(EntryLines& lines, const EntryOutcome& o) {
  // Handles only the five faults that WriteFault sends here; any other value writes nothing.
  switch (o.fault) {
    case EntryOutcome::Fault::SourceMissing:
      lines.Log("File %s was not processed: it does not exist", o.entry);
      lines.Report(
          "%s was not processed: the file does not exist (check its name, and the folder the name is read "
          "from). Nothing was done.",
          o.entry);
      return;
    case EntryOutcome::Fault::ByList:
      // ByList: faultDetail is the whole reason, put as it stands into both lines.
      lines.Log("File %s was not processed: %s", o.entry, o.faultDetail);
      lines.Report("%s was not processed: %s", o.entry, o.faultDetail);
      return;
    case EntryOutcome::Fault::NoRegularFile:
      // NoRegularFile names faultFile rather than the entry, in the log and in the report.
      lines.Log("File %s was not processed: %s", o.faultFile, o.faultDetail);
      lines.Report("%s was not processed: %s. Only files that hold a recording can be processed.", o.faultFile,
                   o.faultDetail);
      return;
    case EntryOutcome::Fault::NamesClash:
      // NamesClash logs the three names over two lines, while the report gives only the entry.
      lines.Log("File names clash: source %s, temporary %s", o.names.source, o.names.temporary);
      lines.Log("Destination %s", o.names.destination);
      lines.Report("%s: the temporary or destination file name is the source file name. Nothing was done.", o.entry);
      return;
    case EntryOutcome::Fault::DestinationMadeThisRun:
      // The cases are tried in order: the correction file of another listed entry, then a repeat
      // under another spelling, then a repeat under the same spelling, and last a destination that
      // another entry of this run made.
      if (!o.correctionOf.empty()) {
        lines.Log("File %s is listed more than once: it is the correction file of %s, and is restored with it",
                  o.entry, o.correctionOf);
        lines.Report(
            "%s is listed more than once: it is the correction file of %s, also listed, and is restored with it, "
            "going or staying with it. Nothing more was done.",
            o.entry, o.correctionOf);
        return;
      }
      // repeatedEntry differs from entry when the same file was listed under another spelling,
      // such as "./Take.wav" after "Take.wav": both spellings are named, with the destination made
      // from the earlier one.
      if (o.repeatsEarlierEntry && o.repeatedEntry != o.entry) {
        lines.Log("File %s is listed more than once: it is the file %s, whose destination %s was already made "
                  "from it in this run",
                  o.entry, o.repeatedEntry, o.repeatedDestination);
        lines.Report(
            "%s is listed more than once: it is the same file as %s, whose destination file %s was already made "
            "from it in this run. Nothing more was done.",
            o.entry, o.repeatedEntry, o.repeatedDestination);
        return;
      }
      // The same spelling listed twice: the entry's own destination is named.
      if (o.repeatsEarlierEntry) {
        lines.Log("File %s is listed more than once: its destination %s was already made from it in this run", o.entry,
                  o.names.destination);
        lines.Report(
            "%s is listed more than once: its destination file %s was already made from it in this run. "
            "Nothing more was done.",
            o.entry, o.names.destination);
        return;
      }
      // Not a repeat of this file: its destination name was already made from another entry, so
      // nothing was done with this one.
      lines.Log("Destination %s was already made from another file of this run", o.names.destination);
      lines.Report("%s: the destination file %s was already made from another file of this run. Nothing was done.",
                   o.entry, o.names.destination);
      return;
    default:
      return;
  }
}

// The system's reason without where in the program it was met
// (" - Module Audio, line N"), which only the session log keeps.
std::string WithoutPlaceInProgram(const std::string& reason) {
  return reason.substr(0, reason.find(" - Module Audio, line "));
}

// The folder a file is in, from the root.
std::string FolderOf(const std::string& file) {
  // PathFromRoot makes the name full before its folder part is taken.
  std::string folder = GetFolderPart(PathFromRoot(file));
  // Drops the last character of the folder part unless the folder part is one character long, so a
  // lone root such as "/" is kept whole.
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// What a file that a full disk stopped needs there, as a sentence that
// follows the reason (with its leading space); "" when nothing is known.
std::string RoomSentence(const EntryOutcome& o) {
  // roomNeeded is chosen over writtenWhenFull when both are set. With both zero the sentence is
  // empty, and a caller's ".%s Folder to free room in" reads ". Folder to free room in".
  if (o.roomNeeded != 0) {
    const char* english = " It needs about %s there.";
    // The English and the translated format both go to FormatLocalized; RoomText turns the amount
    // into text.
    return FormatLocalized(english, Translate(english), RoomText(o.roomNeeded));
  }
  if (o.writtenWhenFull != 0) {
    const char* english = " %s of it had been written when the disk was full.";
    return FormatLocalized(english, Translate(english), RoomText(o.writtenWhenFull));
  }
  return "";
}

// Faults of the temporary WAV's name or disk.
void WriteTemporaryFault(EntryLines& lines, const EntryOutcome& o) {
  // Handles only the five temporary faults that WriteFault sends here; any other value writes
  // nothing.
  const std::string& temporary = o.names.temporary;
  switch (o.fault) {
    // The file under the temporary name is not this program's, so it is left alone and the entry
    // stops; the report gives its name twice, once for what was found and once in the advice on
    // what to rename.
    case EntryOutcome::Fault::TemporaryNameTaken:
      lines.Log(
          "File %s was not processed: the file %s has the name of its temporary file and is no temporary file "
          "of this program",
          o.entry, temporary);
      lines.Report(
          "%s was not processed: the file %s has the name of its temporary file, and it is no temporary "
          "file of this program. Nothing was done. Rename or move %s (or choose another \"Tmp File "
          "Suffix\"), and process the file again.",
          o.entry, temporary, temporary);
      return;
    // Nothing on the disk shows whether the file is a left-over temporary file, so it is neither
    // deleted nor used, and the user decides.
    case EntryOutcome::Fault::TemporaryNameUnproven:
      lines.Log(
          "File %s was not processed: the file %s has the name of its temporary file, and its disk keeps no "
          "mark that tells whether a stopped run of this program left it",
          o.entry, temporary);
      lines.Report(
          "%s was not processed: the file %s has the name of its temporary file, and whether it is a "
          "temporary file left by a stopped run of this program cannot be told: its disk keeps no extended "
          "attributes, and no record the program keeps of its temporary files proves it one. Nothing was "
          "done. Delete %s if it is a left-over temporary file, or rename or move it (or choose another "
          "\"Tmp File Suffix\"), and process the file again.",
          o.entry, temporary, temporary);
      return;
    case EntryOutcome::Fault::TemporaryNotCreated:
      // Unattended runs get advice in terms of a /cfg= settings file, with the file name and
      // folder given apart and the reason without its place in the program. An attended run gets
      // the system's reason as it is, place included.
      if (IsUnattendedRun()) {
        // Where in the program it failed stays in the session log.
        lines.Report(
            "%s was not processed: its temporary file %s could not be made in %s (%s). Nothing was done. Name a "
            "folder that you may write as the destination folder, in a settings file given with /cfg= "
            "(1<tab>Destination Directory<tab>FOLDER), and process the file again.",
            o.entry, GetFileNamePart(temporary), FolderOf(temporary), WithoutPlaceInProgram(o.faultDetail));
        return;
      }
      lines.Report("Could not create file %s. Reason informed by the system: %s", temporary, o.faultDetail);
      return;
    case EntryOutcome::Fault::TemporaryDiskFull: {
      // The line said where the full disk was met adds nothing to this one,
      // which says which file it stopped and where to make room.
      DropEntryReportLine(Translate("Disk full or disk quota exceeded"));
      const std::string room = RoomSentence(o);
      // A faultFile other than the temporary name means the destination, not the temporary file,
      // was being written when the disk filled; the log and the report then name that file
      // instead.
      if (!o.faultFile.empty() && o.faultFile != temporary) {
        // This log line goes straight to LogLine, formatted with Format rather than through
        // EntryLines; faultDetail here is the folder to free room in.
        LogLine(Format("File %s could not be processed: the destination file %s could not be written (Disk full or "
                       "disk quota exceeded).%s Folder to free room in: %s",
                       o.entry, o.faultFile, room, o.faultDetail));
        lines.Report(
            "%s could not be processed: the destination file %s could not be written (%s).%s Free some space in "
            "%s, or choose another destination folder on a disk with room for it, and process the file again.",
            o.entry, o.faultFile, "Disk full or disk quota exceeded", room, o.faultDetail);
        return;
      }
      LogLine(Format("File %s could not be processed: the temporary file %s could not be written (Disk full or disk "
                     "quota exceeded).%s Folder to free room in: %s",
                     o.entry, temporary, room, o.faultDetail));
      lines.Report(
          "%s could not be processed: the temporary file %s could not be written (%s).%s Free some space in "
          "%s, or choose another destination folder on a disk with room for it, and process the file again.",
          o.entry, temporary, "Disk full or disk quota exceeded", room, o.faultDetail);
      return;
    }
    case EntryOutcome::Fault::TemporaryNotWritten: {
      const std::string folder = FolderOf(temporary);
      const std::string name = GetFileNamePart(temporary);
      LogLine(Format("File %s could not be processed: the temporary file %s could not be written (%s). Folder: %s",
                     o.entry, temporary, o.faultDetail, folder));
      // EROFS, the read-only file system error, gets its own advice: the disk must be checked and
      // mounted again for writing, which choosing a folder on the same disk would not change.
      if (o.faultErrno == EROFS) {
        if (IsUnattendedRun()) {
          lines.Report(
              "%s could not be processed: its temporary file %s could not be written in %s, whose disk turned "
              "read-only (%s). The source file was kept. The system makes a disk read-only after an error: check "
              "the disk and mount it again for writing, or name a folder on another disk in a settings file given "
              "with /cfg= (1<tab>Destination Directory<tab>FOLDER), and process the file again.",
              o.entry, name, folder, o.faultDetail);
          return;
        }
        lines.Report(
            "%s could not be processed: its temporary file %s could not be written in %s, whose disk turned "
            "read-only (%s). The source file was kept. The system makes a disk read-only after an error: check the "
            "disk and mount it again for writing, or choose a destination folder on another disk, and process the "
            "file again.",
            o.entry, name, folder, o.faultDetail);
        return;
      }
      // Any other write error: the advice differs only by whether the run is unattended.
      if (IsUnattendedRun()) {
        lines.Report(
            "%s could not be processed: its temporary file %s could not be written in %s (%s). The source file was "
            "kept. Name a folder that you may write as the destination folder, in a settings file given with /cfg= "
            "(1<tab>Destination Directory<tab>FOLDER), and process the file again.",
            o.entry, name, folder, o.faultDetail);
        return;
      }
      lines.Report(
          "%s could not be processed: its temporary file %s could not be written in %s (%s). The source file was "
          "kept. Choose a destination folder that you may write, and process the file again.",
          o.entry, name, folder, o.faultDetail);
      return;
    }
    default:
      return;
  }
}

// Sends the outcome's fault to the writer of its group, or straight to its own writer; None writes
// nothing.
void WriteFault(EntryLines& lines, const EntryOutcome& o) {
  switch (o.fault) {
    case EntryOutcome::Fault::None:
      return;
    case EntryOutcome::Fault::SourceNameTaken:
      WriteSourceNameTaken(lines, o);
      return;
    case EntryOutcome::Fault::DestinationKept:
      WriteDestinationKept(lines, o);
      return;
    case EntryOutcome::Fault::InUseByAnotherRun:
      WriteInUseByAnotherRun(lines, o);
      return;
    case EntryOutcome::Fault::SourceRenameRefused:
      // The listed file could not take its source name (the old suffix): the
      // reason is that refusal, not a missing file.
      if (IsUnattendedRun()) {
        // Unattended runs: the reason loses its place in the program, and the advice names the
        // /cfg= line that clears the suffix. Attended runs get the full reason and are pointed to
        // the Advanced Options.
        lines.Report(
            "%s was not processed: it could not be renamed to %s, as \"Old File Suffix\" asks (%s). Allow "
            "changes in its folder, or clear \"Old File Suffix\" in a settings file given with /cfg= "
            "(1<tab>Old File Suffix<tab> with nothing after the second tab), and process it again.",
            o.entry, o.names.source, WithoutPlaceInProgram(o.faultDetail));
        return;
      }
      lines.Report(
          "%s was not processed: it could not be renamed to %s, as \"Old File Suffix\" asks (%s). Allow "
          "changes in its folder, or clear \"Old File Suffix\" in the Advanced Options, and process it "
          "again.",
          o.entry, o.names.source, o.faultDetail);
      return;
    case EntryOutcome::Fault::SourceMissing:
    case EntryOutcome::Fault::ByList:
    case EntryOutcome::Fault::NoRegularFile:
    case EntryOutcome::Fault::NamesClash:
    case EntryOutcome::Fault::DestinationMadeThisRun:
      WriteListedFileFault(lines, o);
      return;
    case EntryOutcome::Fault::TemporaryNameTaken:
    case EntryOutcome::Fault::TemporaryNameUnproven:
    case EntryOutcome::Fault::TemporaryNotCreated:
    case EntryOutcome::Fault::TemporaryDiskFull:
    case EntryOutcome::Fault::TemporaryNotWritten:
      WriteTemporaryFault(lines, o);
      return;
  }
}

// Why an entry stopped when its destination folder was removed or moved
// during the run.
void WriteDestinationFolderGone(EntryLines& lines, const EntryOutcome& o) {
  // goneFolder is the folder found missing, named in both lines.
  lines.Log("File %s was not processed: the destination folder %s no longer exists (removed or moved during the run)",
            o.entry, o.goneFolder);
  lines.Report(
      "%s was not processed: the destination folder %s no longer exists (it was removed or moved during the "
      "run). The source file was kept. Put the folder back or choose another destination folder, and process "
      "the file again.",
      o.entry, o.goneFolder);
}

// A file that failed is named in the report with the reason, unless a line
// written while it was processed names it already. The reason is the first
// error recorded for it: the cause, not what followed from it.
void WriteFailureReason(EntryLines& lines, const EntryOutcome& o) {
  // Either check stops the line: namedInReport from the outcome, or Named over the lines this
  // EntryLines reported before this call. Only the file name part is searched, so a line that
  // names the file by a longer path counts too.
  if (o.namedInReport || lines.Named(GetFileNamePart(o.entry))) return;
  std::string reason = o.errorText;
  // Line breaks become spaces so the reason stays on one report line: "bad header\r\nat end"
  // becomes "bad header  at end".
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // An empty reason points the user to the log file, in translated words.
  if (reason.empty()) reason = Translate("see the log file");
  lines.Report("%s could not be processed: %s", o.entry, reason);
}

void WriteDisposal(EntryLines& lines, const EntryOutcome& o) {
  // The temporary file is named without its folder in every case below.
  const std::string temporaryName = GetFileNamePart(o.names.temporary);
  switch (o.disposal) {
    case EntryOutcome::Disposal::Done:
      return;
    // NotRenamed: the log keeps the system's reason in full in every run; only the unattended
    // report quotes it, without its place in the program.
    case EntryOutcome::Disposal::NotRenamed:
      lines.Log("Could not rename temporary file. The system informs: %s", o.disposalLogReason);
      if (IsUnattendedRun()) {
        lines.Report(
            "%s was not restored: its temporary file %s could not take the name %s (%s), and its source file was "
            "kept. Close any program that may hold %s, or let the run copy the temporary file instead "
            "(4<tab>Always Copy Temporary Files<tab>1 in a settings file given with /cfg=), and process the file "
            "again.",
            o.entry, temporaryName, GetFileNamePart(o.names.destination),
            WithoutPlaceInProgram(o.disposalLogReason), GetFileNamePart(o.names.destination));
        return;
      }
      // Attended runs get one fixed translated line that names no file.
      lines.Report(Translate(
          "The system does not allow renaming temporary file extension to wav in this computer. Please close all "
          "applications that could be using the processed file (including any media player, if one is open), "
          "enable \"Always copy temporary files\" in Advanced Options window and try again."));
      return;
    // NotOnDisk: the log and the report each take their own reason field, disposalLogReason and
    // disposalReportReason, and name the files without folders.
    case EntryOutcome::Disposal::NotOnDisk: {
      const std::string destinationName = GetFileNamePart(o.names.destination);
      lines.Log("File %s could not be written to the disk. Reason informed by the system: %s", destinationName,
                o.disposalLogReason);
      lines.Report("File %s could not be written to the disk, and its source file %s was kept. Reason informed by "
                   "the system: %s",
                   destinationName, GetFileNamePart(o.entry), o.disposalReportReason);
      return;
    }
    case EntryOutcome::Disposal::ReadOnly: {
      // The report names the destination's folder, found with FolderOf, as the place whose disk
      // turned read-only.
      const std::string folder = FolderOf(o.names.destination);
      lines.Log("File %s could not take the name %s: its disk turned read-only. Reason informed by the system: %s",
                temporaryName, GetFileNamePart(o.names.destination), o.disposalLogReason);
      lines.Report(
          "%s was not restored: the disk of the destination folder %s turned read-only (%s) before the restored "
          "file could take the name %s, and its source file was kept. The system makes a disk read-only after an "
          "error: check the disk and mount it again for writing, or name a folder on another disk in a settings "
          "file given with /cfg= (1<tab>Destination Directory<tab>FOLDER), and process the file again.",
          o.entry, folder, o.disposalReportReason, GetFileNamePart(o.names.destination));
      return;
    }
    // Here it is the temporary file that could not be deleted, named without its folder.
    case EntryOutcome::Disposal::NotDeleted:
      lines.Log("File %s could not be deleted. Reason informed by the system: %s", temporaryName, o.disposalLogReason);
      lines.Report("The system did not allow deleting file %s. Reason informed by the system: %s", temporaryName,
                   o.disposalReportReason);
      return;
  }
}

// An earlier run made and checked the destination and took the source
// away: the same command given again finds nothing left to do.
void WriteSourceTakenEarlier(EntryLines& lines, const EntryOutcome& o) {
  const std::string& source = o.names.source;
  const std::string& destination = o.names.destination;
  // sourceTakenHow is compared as text: "trash" and "deleted" have their own lines, and any other
  // value is taken for an earlier run ended before it had finished.
  if (o.sourceTakenHow == "trash") {
    lines.Log("File %s had already been moved to the trash by an earlier run, after %s was checked", source,
              destination);
    lines.Report("File %s had already been moved to the trash by an earlier run, after %s was checked", source,
                 destination);
  } else if (o.sourceTakenHow == "deleted") {
    lines.Log("File %s had already been deleted by an earlier run (its disk holds no trash), after %s was checked",
              source, destination);
    lines.Report("File %s had already been deleted by an earlier run (its disk holds no trash), after %s was "
                 "checked",
                 source, destination);
  } else {
    lines.Log("File %s had already been taken away by an earlier run that was ended before it had finished, after "
              "%s was checked",
              source, destination);
    lines.Report("File %s had already been taken away by an earlier run that was ended before it had finished, "
                 "after %s was checked",
                 source, destination);
  }
}

void WriteSourceFate(EntryLines& lines, const EntryOutcome& o) {
  const std::string& source = o.names.source;
  switch (o.sourceFate) {
    case EntryOutcome::SourceFate::Untouched:
      return;
    case EntryOutcome::SourceFate::Kept:
      lines.Log("File %s was kept: %s", source, o.kept.reason);
      // The note is said once across all entries, at the first source kept after a problem, until
      // ResetEntryOutcomeNotes clears the flag; later such sources get only their log line and,
      // where kept.reported is set, their own report line.
      if (o.kept.earlierProblem && !gKeptAfterProblemSaid) {
        // Each of these files has its success line: without this the user
        // would take their sources for deleted, or wonder why they are not.
        gKeptAfterProblemSaid = true;
        lines.Report(
            "File %s and the source files of the later files of this run were kept, not deleted: an "
            "earlier file of this run had a problem, and after a problem no source file is deleted.",
            source);
      }
      // kept.reported adds a line of its own with the reason, whether or not the note above was
      // said; a source with neither flag set is only logged.
      if (o.kept.reported) {
        lines.Report("File %s was not deleted: %s. Check it, and delete it yourself when it is no longer needed.",
                     source, o.kept.reason);
      }
      return;
    case EntryOutcome::SourceFate::Trashed:
      // An empty nameInTrash, or one equal to the source's file name, means the file kept its own
      // name in the trash, and the plain line is written.
      if (!o.nameInTrash.empty() && o.nameInTrash != GetFileNamePart(source)) {
        // The trash held a file of that name already: this one is there
        // under another, which is the name to take it back by.
        lines.Log("File %s was moved to the trash, where it is called %s", source, o.nameInTrash);
        lines.Report("File %s was moved to the trash, where it is called %s (another file of its name is there)",
                     source, o.nameInTrash);
        return;
      }
      lines.Log("File %s was moved to the trash", source);
      lines.Report("File %s was moved to the trash", source);
      return;
    case EntryOutcome::SourceFate::Deleted:
      // sourceRemovalNote is put in brackets in both lines.
      lines.Log("File %s was deleted: its disk holds no trash (%s)", source, o.sourceRemovalNote);
      lines.Report("File %s was deleted: its disk holds no trash, so it could not be moved there (%s)", source,
                   o.sourceRemovalNote);
      return;
    case EntryOutcome::SourceFate::NotDeleted:
      // The user must learn that the source is still there.
      lines.Log("File %s could not be deleted. Reason informed by the system: %s", source,
                o.sourceDeleteReason + o.sourceDeletePlace);
      // The report drops sourceDeletePlace, which only the log line above keeps.
      lines.Report("File %s could not be deleted. Reason informed by the system: %s", source, o.sourceDeleteReason);
      return;
    case EntryOutcome::SourceFate::TakenEarlier:
      WriteSourceTakenEarlier(lines, o);
      return;
    case EntryOutcome::SourceFate::NotTrashed:
      lines.Log("File %s could not be moved to the trash, and was kept. Reason informed by the system: %s", source,
                o.sourceDeleteReason + o.sourceDeletePlace);
      // As with NotDeleted, only the log line keeps sourceDeletePlace.
      lines.Report("File %s could not be moved to the trash, and was kept. Reason informed by the system: %s", source,
                   o.sourceDeleteReason);
      return;
  }
}

// The correction file that went with its source, or should have.
void WriteCorrectionFate(EntryLines& lines, const EntryOutcome& o) {
  const std::string& source = o.names.source;
  const std::string& correction = o.correctionFile;
  // Only Trashed, Deleted, NotTrashed and NotDeleted have lines; Untouched, Kept and TakenEarlier
  // write nothing for the correction file.
  switch (o.correctionFate) {
    case EntryOutcome::SourceFate::Trashed:
      if (!o.correctionNameInTrash.empty() && o.correctionNameInTrash != GetFileNamePart(correction)) {
        // Taken back by its own name, the correction file of another
        // recording would return beside this one.
        lines.Log("File %s, the correction file of %s, was moved to the trash with it, where it is called %s",
                  correction, source, o.correctionNameInTrash);
        lines.Report("File %s, the correction file of %s, was moved to the trash with it, where it is called %s "
                     "(another file of its name is there)",
                     correction, source, o.correctionNameInTrash);
        return;
      }
      lines.Log("File %s, the correction file of %s, was moved to the trash with it", correction, source);
      lines.Report("File %s, the correction file of %s, was moved to the trash with it", correction, source);
      return;
    case EntryOutcome::SourceFate::Deleted:
      lines.Log("File %s, the correction file of %s, was deleted with it: its disk holds no trash (%s)", correction,
                source, o.correctionRemovalNote);
      lines.Report("File %s, the correction file of %s, was deleted with it: its disk holds no trash (%s)",
                   correction, source, o.correctionRemovalNote);
      return;
    case EntryOutcome::SourceFate::NotTrashed:
    // NotTrashed and NotDeleted share their wording: either way the correction file is still
    // there, and correctionRemovalNote holds the system's reason.
    case EntryOutcome::SourceFate::NotDeleted:
      // Useless without its source: the user must learn that it is there.
      lines.Log("File %s, the correction file of %s, could not be taken away with it. Reason informed by the "
                "system: %s",
                correction, source, o.correctionRemovalNote);
      lines.Report("File %s, the correction file of %s, could not be taken away with it, and is still there. "
                   "Reason informed by the system: %s. It is of no use without %s: delete it yourself.",
                   correction, source, o.correctionRemovalNote, source);
      return;
    default:
      return;
  }
}

void WriteSuccess(EntryLines& lines, const EntryOutcome& o) {
  const std::string& source = o.names.source;
  const std::string& destination = o.names.destination;
  // Partial files of a stopped run that this entry deleted are only logged, never reported.
  for (const std::string& stale : o.stalePartialsDeleted) {
    lines.Log("Deleted %s, a partial file left by a run that was stopped", stale);
  }
  // A destination an earlier run made was checked and kept: with earlierSourceKept empty it came
  // from a run ended before it had finished, otherwise from a run that kept its source. Either way
  // the success line follows.
  if (o.earlierDestination && o.earlierSourceKept.empty()) {
    lines.Log("Destination file %s was made of %s by an earlier run that was ended before it had finished; it reads "
              "back whole and holds the sound of its source, so it was not made again",
              destination, source);
    lines.Report("%s was made of %s by an earlier run that was ended before it had finished; it reads back whole "
                 "and holds the sound of its source, so it was not made again.",
                 destination, source);
  } else if (o.earlierDestination) {
    lines.Log("Destination file %s was made of %s by an earlier run, which kept its source; it reads back whole "
              "and holds the sound of its source, so it was not made again",
              destination, source);
    lines.Report("%s was made of %s by an earlier run, which kept its source; it reads back whole and holds the "
                 "sound of its source, so it was not made again.",
                 destination, source);
  }
  // The success line is written in every Succeeded case, after any earlier-run line above.
  lines.Log("Success: %s is the new file (%s processing time)", destination, o.timeText);
  lines.Report("Success: %s is the new file (%s processing time)", destination, o.timeText);
  // What the source itself lacks follows the success line, one report line for each.
  for (const std::string& line : SourceShortfallReport(source, o.shortfall)) lines.Report(line);
  // A folder that could not be synced does not undo success: the file stays, and the user learns
  // it may not be on the disk yet.
  if (!o.folderSyncFault.empty()) {
    lines.Report(
        "The folder of %s could not be written to the disk (%s): the file is there, but it may not be on "
        "the disk yet.",
        destination, o.folderSyncFault);
  }
  // The source's fate and then its correction file's come last, so they follow the success line in
  // the report.
  WriteSourceFate(lines, o);
  WriteCorrectionFate(lines, o);
}

// The lines of a destination that does not hold the sound of its source, one
// for each measure that fails; the last says what was kept.
void WriteSoundLost(EntryLines& out, std::string lines, const std::string& source) {
  // Splits on '\n': each piece but the last is reported as it is, and the last gets the closing
  // sentence. Example: "Too quiet\nToo short" reports "Too quiet", then "Too short. The new file
  // was kept, and so was the source file a.wav." With no '\n' the whole text takes the sentence.
  for (size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
    out.Report(lines.substr(0, end));
  }
  out.Report("%s. The new file was kept, and so was the source file %s.", lines, source);
}

void WriteResult(EntryLines& lines, const EntryOutcome& o) {
  const std::string& source = o.names.source;
  const std::string& destination = o.names.destination;
  // One result case is written; Succeeded goes on to the source and correction files.
  switch (o.result) {
    case EntryOutcome::Result::None:
      return;
    case EntryOutcome::Result::NothingToDo:
      lines.Log("%s: nothing to do", source);
      lines.Report("%s: nothing to do", source);
      return;
    case EntryOutcome::Result::DestinationNotCreated:
      lines.Log("Destination file %s was not created", destination);
      lines.Report("Destination file %s was not created", destination);
      return;
    // divertedTo is the name the restored file got instead; both the source and the other file
    // under the destination's name stay.
    case EntryOutcome::Result::DestinationDiverted:
      lines.Log("File %s was kept: another file took the name %s while it was processed; the restored file is %s",
                source, destination, o.divertedTo);
      lines.Report(
          "%s: another file took the name %s while this file was processed, and that file was kept. The "
          "restored file is %s, and the source file %s was kept.",
          o.entry, destination, o.divertedTo, source);
      return;
    case EntryOutcome::Result::DestinationSilent:
      // The file is whole and stays: the user may want to look at it. What
      // the source itself lacks is said too: it has no success line.
      lines.Log(o.soundUnproved ? "File %s was kept: nothing proves that its new file holds the sound of its source"
                                : "File %s was kept: its new file does not hold the sound of its source",
                source);
      for (const std::string& line : SourceShortfallReport(source, o.shortfall)) lines.Report(line);
      // readBackFault holds one line for each measure that failed; WriteSoundLost ends the last
      // one with what was kept.
      WriteSoundLost(lines, o.readBackFault, source);
      return;
    case EntryOutcome::Result::DestinationFaulty:
      // The removal is logged even without read-back text; with none, nothing is reported for this
      // result.
      if (o.destinationRemoved) lines.Log("Destination file %s was removed", destination);
      if (o.readBackFault.empty()) return;
      // The closing sentence depends on whether the faulty destination was removed; the source is
      // kept either way.
      if (o.destinationRemoved) {
        lines.Report("%s. It was removed, and the source file %s was kept.", o.readBackFault, source);
      } else {
        lines.Report("%s. The source file %s was kept.", o.readBackFault, source);
      }
      return;
    case EntryOutcome::Result::Succeeded:
      WriteSuccess(lines, o);
      return;
  }
}

// An entry that ends without a result leaves the recording where the user
// listed it; where that could not be done, the report says where it is now.
void WriteNameBack(EntryLines& lines, const EntryOutcome& o) {
  const std::string& source = o.names.source;
  // Back and Gone name the source name and the listed name; Kept adds why the rename back failed;
  // LeftThere tells the user that the same command takes the file up again under its listed name.
  // NotRenamed writes nothing.
  switch (o.nameBack.kind) {
    case EntryFiles::NameBack::Kind::NotRenamed:
      return;
    case EntryFiles::NameBack::Kind::Back:
      lines.Log("File %s was renamed back to %s", source, o.entry);
      lines.Report("%s was renamed back to %s.", source, o.entry);
      return;
    case EntryFiles::NameBack::Kind::Gone:
      lines.Log("File %s could not be renamed back to %s: it is no longer there", source, o.entry);
      lines.Report("%s could not be renamed back to %s: it is no longer there.", source, o.entry);
      return;
    case EntryFiles::NameBack::Kind::Kept:
      // The log starts with the listed name, while the report says what the listed file is called
      // now.
      lines.Log("File %s keeps the name %s: it could not be renamed back (%s)", o.entry, source, o.nameBack.why);
      lines.Report("The file listed as %s is now %s: it could not be renamed back (%s).", o.entry, source,
                   o.nameBack.why);
      return;
    case EntryFiles::NameBack::Kind::LeftThere:
      lines.Log("File %s is %s on the disk, as a run that was stopped left it", o.entry, source);
      lines.Report(
          "The file listed as %s is %s on the disk: a run that was stopped left it under that name, and the same "
          "command takes it up as %s.",
          o.entry, source, o.entry);
      return;
  }
}

}  // namespace

void WriteEntryOutcome(const EntryOutcome& o) {
  // One EntryLines serves all writers, so WriteFailureReason can see what the earlier ones
  // reported.
  EntryLines lines;
  // What was measured of the source and of the destination was found
  // before anything else is said.
  for (const std::string& line : SourceMeasureLog(o.names.source, o.shortfall)) lines.Log(line);
  if (!o.folderSyncFault.empty()) {
    lines.Log("The folder of %s could not be written to the disk. Reason informed by the system: %s",
              o.names.destination, o.folderSyncFault);
  }
  for (const std::string& line : o.readBackLog) lines.Log(line);
  if (o.staleTemporaryDeleted) {
    lines.Log("Deleted %s, a temporary file left by a run that was stopped", o.names.temporary);
  }
  for (const std::string& scratch : o.staleScratchDeleted) {
    lines.Log("Deleted %s, a temporary file left by a run that was stopped", scratch);
  }
  // The order of these calls is the order of the report. Each writer checks its own field, so
  // several can write for one entry, such as a fault followed by the renaming back.
  WriteFault(lines, o);
  if (o.destinationFolderGone) WriteDestinationFolderGone(lines, o);
  // lostToAnotherRun writes the same lines as the InUseByAnotherRun fault, whatever o.fault holds.
  if (o.lostToAnotherRun) WriteInUseByAnotherRun(lines, o);
  // Comes after the three writers above so that their lines count for Named and the file is not
  // named twice.
  if (o.failed) WriteFailureReason(lines, o);
  WriteDisposal(lines, o);
  // Said whatever the result: it is why a destination lost its sound.
  for (const std::string& line : RaisedBeyondReport(o.names.source, o.raised)) lines.Report(line);
  WriteResult(lines, o);
  // A stopped run adds its line after the result and before the renaming back.
  if (o.stopped) {
    lines.Log("File %s was not processed: the run was stopped", o.entry);
    lines.Report("%s was not processed: %s", o.entry, Translate("the run was stopped"));
  }
  // Last comes where the listed file is now.
  WriteNameBack(lines, o);
}

// Clears the once-only flag, so the next source kept after a problem says the note again.
void ResetEntryOutcomeNotes() { gKeptAfterProblemSaid = false; }

void ReportEntryNotProcessed(const std::string& entry, const std::string& reason) {
  // A temporary EntryLines: the line is formatted, cut and reported like any other, but nothing
  // keeps it for a later Named.
  EntryLines().Report("%s was not processed: %s", entry, reason);
}

}  // namespace velmarod
