#pragma once
// The judgement of one list entry once its work is over and its temporary
// WAV disposed of: how it ended, whether it raises the run's problem mark,
// what becomes of its destination, and whether "Delete After Processing" may
// delete its source. A pure function of what was measured: it touches no
// file, writes no line and pumps no window, so that every rule can be tried
// on figures alone. The finish of the entry measures, judges, acts on the
// verdict, and then writes the entry's lines from its outcome.
#include <string>

#include "batch/DestinationReadBack.h"
#include "batch/EntryOutcome.h"
#include "batch/SourceDeletionWords.h"

namespace velmarod {

// How the work of an entry ended, as its finish found it.
enum class WorkEnd {
  NotStarted,   // refused before any file was touched, or its claim failed
  Lost,         // another run took its temporary WAV
  FolderGone,   // its destination folder was removed or moved
  Failed,       // an audio error or a stop: what it made went
  NotDisposed,  // its temporary WAV could not be renamed or deleted
  Disposed,     // its temporary WAV became the destination, or went
  DoneEarlier,  // an earlier run made and proved the destination and took
                // the source away: nothing was left to do
};

// What was measured of an entry when its work was over.
struct EntryMeasures {
  bool deleteSources = false;   // "Delete After Processing"
  bool earlierProblem = false;  // the problem mark when the entry came to be finished
  bool startProblem = false;    // its start refused it, or raised the mark itself
  WorkEnd end = WorkEnd::NotStarted;
  bool pipelineResult = false;  // the restoration opened the temporary WAV

  // Its destination, once the temporary WAV was disposed of (or not).
  std::string destination;
  std::string diverted;              // the free name the restored file took, or ""
  bool makesDestination = false;     // the output format is one that makes a destination
  bool destinationComplete = false;  // a file is under its name, and not empty
  std::string folderSyncFault;       // why its folder could not be written to the disk, or ""

  // Its read-back, when sources are deleted and the destination is there
  // as asked (DestinationReadBackDue).
  bool stoppedAtReadBack = false;  // stopped before or while it was read back
  bool writtenKnown = false;       // written holds the audio the run wrote
  AudioLength written;
  // One step of the samples of the temporary WAV that an output other than
  // WAV was made of (WavSampleStep; 0 for float samples or a WAV output).
  double handedStep = 0.0;
  ReadBackResult back;  // read only with written known and no stop

  SourceShortfall shortfall;
  // Why the source's name no longer leads to the file that was decoded, ""
  // when it does (measured last, when the source may go).
  std::string sourceChange;
};

struct EntryVerdict {
  EntryOutcome::Result result = EntryOutcome::Result::None;
  bool problem = false;    // the entry raises the run's problem mark
  bool succeeded = false;  // it ends with its success line
  // The destination counts as made by this run: no later entry writes over it.
  bool madeDestination = false;
  enum class Destination {
    Kept,
    RemoveCommitted,  // not made as asked: what this entry committed goes
    RemoveOwn,        // faulty: the entry's own file goes
  } destination = Destination::Kept;
  bool stopped = false;       // faulty only because the user stopped meanwhile
  DestinationCheck readBack;  // what its read-back found
  enum class Source { Untouched, Kept, Delete } source = Source::Untouched;
  SourceKept kept;  // Kept: why
  // The listed file gets its listed name back (an entry without success).
  bool nameBack = false;
};

// Whether the destination is there as the entry was to make it, so that it
// is written to the disk and, in a run that deletes its sources, read back.
bool DestinationMadeAsAsked(const EntryMeasures& m);
bool DestinationReadBackDue(const EntryMeasures& m);

EntryVerdict JudgeEntry(const EntryMeasures& m);

}  // namespace velmarod
