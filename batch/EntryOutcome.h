#pragma once
// What became of one list entry, as the run found it step by step, and the
// session-log and final-report lines that say it. The steps of the run only
// record what they found and what was judged; WriteEntryOutcome makes every
// line of the entry from that record, in the order of an entry, when the
// entry is over. Nothing here decides anything about the entry's files.
#include <string>
#include <vector>

#include "batch/EntryFiles.h"
#include "batch/SourceDeletionWords.h"

namespace velmarod {

struct EntryOutcome {
  std::string entry;
  EntryNames names;

  // A temporary WAV that a killed run left was deleted (a refused entry).
  bool staleTemporaryDeleted = false;
  // Scratch files that a killed run left beside the temporary WAV, deleted.
  std::vector<std::string> staleScratchDeleted;

    // What stopped the entry before its work, found before anything was
  // touched, or by its work before the source was decoded (then beside the
  // audio error it raised).
  enum class Fault {
    None,
    SourceMissing,          // neither the listed name nor the source name stands for a file
    ByList,                 // detail: the check of the whole list
    SourceNameTaken,        // another file has the old-suffix name
    NoRegularFile,          // file: the name; detail: what it is instead
    NamesClash,             // temporary or destination name is the source's
    DestinationMadeThisRun, // another file of the run made the destination
    DestinationKept,        // a deleting run found the destination there
    InUseByAnotherRun,      // another run holds the temporary WAV
    TemporaryNameTaken, // a file that is no temporary WAV of this program has
                        // its name
    TemporaryNameUnproven,  // a file has its name on a disk that keeps no mark,
                            // and nothing tells whether a killed run left it
    TemporaryNotCreated, // detail: the system's reason
    SourceRenameRefused, // detail: the system's reason
    TemporaryDiskFull,   // file: the file whose write met a full disk (the
                         // temporary WAV or the destination); detail: the
                         // folder to free room in
    TemporaryNotWritten, // a decoder could not write the temporary WAV for
                         // another reason (a disk turned read-only): detail:
                         // the system's reason; faultErrno: its number
  };
  Fault fault = Fault::None;
  std::string faultFile;
  std::string faultDetail;
  int faultErrno = 0;
  // With TemporaryDiskFull: the size of the whole file whose write met the
  // full disk (an estimate for an MP3), 0 when it cannot be known; then what
  // had been written of it, 0 when that is not known either.
  uint64_t roomNeeded = 0;
  uint64_t writtenWhenFull = 0;
  // With InUseByAnotherRun: that run works on this very source, not on
  // another file whose temporary WAV has the same name.
  bool sourceSharedWithAnotherRun = false;
  // With InUseByAnotherRun, when not shared: whether it is known that the
  // other run works on another file (see SourceClaim::Tells).
  bool otherFileKnown = false;
  // With InUseByAnotherRun: the process of that run, when known; else 0.
  int otherRunsProcess = 0;
  // With DestinationMadeThisRun: the destination was made from this very
  // file, listed earlier in the run, under that name (this entry's own name,
  // or another name of the file), whose destination it is.
  bool repeatsEarlierEntry = false;
  std::string repeatedEntry;
  std::string repeatedDestination;
  // Or: it is the correction file of this WavPack file, listed too.
  std::string correctionOf;

  // The folder of the destination was removed or moved during the entry.
  bool destinationFolderGone = false;
  std::string goneFolder;

  // Another run took the temporary WAV while this one worked on it.
  bool lostToAnotherRun = false;

  // The entry ended by an audio error (not by Stop): the report names the
  // file with the first error (errorText), unless a line of the entry names
  // it already (namedInReport: one that its work added, as the writer of
  // the line said).
  bool failed = false;
  std::string errorText;
  bool namedInReport = false;
  // The entry ended by Stop: what it made went, and the source stays. The
  // report names it, and the window's list gets it back.
  bool stopped = false;

  // The temporary WAV could not be renamed onto the destination, or deleted.
  // NotOnDisk: the disk reported that it could not take the restored file's
  // bytes (an input/output error) as it became the destination. ReadOnly:
  // the disk had turned read-only (EROFS) when the file was to take the
  // destination's name.
  enum class Disposal { Done, NotRenamed, NotDeleted, NotOnDisk, ReadOnly };
  Disposal disposal = Disposal::Done;
  std::string disposalLogReason, disposalReportReason;

  // How the entry ended once its pipeline ran.
  enum class Result {
    None,
    NothingToDo,
    DestinationNotCreated,
    DestinationDiverted, // another file took the destination's name meanwhile
    DestinationSilent,
    DestinationFaulty,
    Succeeded
  };
  Result result = Result::None;
  std::string
      divertedTo; // DestinationDiverted: the free name the restored file has
  // DestinationSilent: the destination is whole but does not hold the sound
  // of its source (the lines of the measures that fail); DestinationFaulty:
  // why it is not whole.
  std::string readBackFault;
  // DestinationSilent: nothing proves that it holds the sound of its source
  // (the sound of one of them was not measured), which it may well hold.
  bool soundUnproved = false;
  // What its read-back found, for the log (written before the result).
  std::vector<std::string> readBackLog;
  bool destinationRemoved =
      false;            // DestinationFaulty: the entry's own file went
  std::string timeText; // Succeeded: the processing time
  // Succeeded: the destination is the one an earlier run made from this
  // source and left unfinished; it read back whole and was not made again.
  bool earlierDestination = false;
  // Why that run left the source: "" (it was ended before it had
  // finished), "later" (it kept it after a problem of an earlier file),
  // "refused" (the trash or the disk refused it).
  std::string earlierSourceKept;
  // Partial files of killed runs deleted beside the destination.
  std::vector<std::string> stalePartialsDeleted;
  SourceShortfall shortfall;
  std::string folderSyncFault;
  // How far the steps of its restoration took its samples beyond full scale.
  RaisedBeyond raised;

  // What "Delete After Processing" did with the source of a success.
  enum class SourceFate {
    Untouched,
    Kept,
    Trashed,
    Deleted,
    NotTrashed,
    NotDeleted,
    TakenEarlier  // an earlier run took it away, once its destination was proven
  };
  SourceFate sourceFate = SourceFate::Untouched;
  SourceKept kept;                // Kept: why
  std::string sourceRemovalNote;  // Deleted: why its disk holds no trash
  std::string nameInTrash;        // Trashed: the name the trash gave it ("" when not found)
  std::string sourceDeleteReason; // NotTrashed, NotDeleted: the system's reason
  // Where in the program it failed (" - Module Audio, line N"): for the
  // session log, which tells two failures of a kind apart; the user's report
  // gives the reason and the way out alone.
  std::string sourceDeletePlace;
  // TakenEarlier: "trash", "deleted", or "" when that run was ended before
  // it could say.
  std::string sourceTakenHow;
  // The correction file decoded with the source ("" when none), and what
  // became of it once the source went (Trashed, Deleted, NotTrashed,
  // NotDeleted; Untouched while the source stays, as it does then).
  std::string correctionFile;
  SourceFate correctionFate = SourceFate::Untouched;
  std::string correctionRemovalNote;
  std::string correctionNameInTrash;  // Trashed: the name the trash gave it ("" when not found)

  // DestinationKept: what is known of the file under the destination's name.
  enum class DestinationThere {
    Unknown,        // nothing: it may be anything, this file's restoration too
    Changed,        // an earlier run made it of this file; its bytes changed since
    OtherSource,    // an earlier run made it of another file under this name
    OtherSettings,  // an earlier run made it of this file, with other settings
    Finished,       // an earlier run made it of this file and had finished
  };
  DestinationThere destinationThere = DestinationThere::Unknown;

  // What became of the listed file's name, for an entry without a result.
  EntryFiles::NameBack nameBack;
};

// Writes the entry's lines to the session log and the final report.
void WriteEntryOutcome(const EntryOutcome &outcome);

// The start of a run: the report has not yet said that the sources after
// a problem are kept.
void ResetEntryOutcomeNotes();

// "%s was not processed: %s" in the report, for a file of a run that does
// not start.
void ReportEntryNotProcessed(const std::string &entry,
                             const std::string &reason);

} // namespace velmarod
