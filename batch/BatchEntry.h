#pragma once
// One list entry of a batch run, as the entry scheduler starts, works and
// finishes it:
// - Start (EntryStart.cpp), on the run's thread: the checks made before any
//   file is touched, the claim of the temporary WAV, the listed file's
//   source name, and the lines that announce the file;
// - Work (EntryPipeline.cpp): the source decoded to the temporary WAV, the
//   restoration, and the output (or its hand-over to WriteOutput);
// - Finish (EntryFinish.cpp), on the run's thread in list order: the
//   temporary WAV disposed of, the entry measured and judged (JudgeEntry),
//   the source deleted when the verdict allows, and the entry's lines
//   written from its outcome.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "batch/DestinationRecord.h"
#include "batch/EntryFiles.h"
#include "batch/EntryOutcome.h"
#include "batch/EntryScheduler.h"
#include "batch/EntryWorkTime.h"
#include "batch/ProcessFile.h"
#include "batch/RunBatch.h"
#include "batch/SourceDeletionMeasures.h"
#include "core/UserInterface.h"

namespace velmarod {

struct EntryMeasures;
struct EntryVerdict;

// What the entries of one run share, on the run's thread.
struct BatchRunState {
  UiWindow mainWindow = nullptr;
  std::string outputFormat;   // read once, when the run started
  std::string trimmedFolder;  // the destination folder; empty: the current one
  int fileCount = 0;
  // The problem mark: once raised, no later source is deleted.
  bool problem = false;
  // Entries that a stop ended before they were done.
  int entriesStopped = 0;
  // An entry was refused for its own file alone (a destination there that
  // nothing proves the program's): a problem of the run, which keeps no
  // later source.
  bool fileRefusedAlone = false;
  // The destinations this run made, which no later entry writes over: each
  // by its identity and by the name its folder holds, which tells it on a
  // disk that numbers a file anew whenever it is looked up by another
  // spelling of its name.
  struct MadeDestination {
    FileIdentity identity;
    std::string name;
  };
  std::vector<MadeDestination> madeThisRun;
  // The disks of the sources this run moved to the trash, one for each file:
  // the trash moves a file within its own disk, where it still takes its room.
  std::vector<dev_t> trashedSourceDisks;
  BatchRunOutcome* outcome = nullptr;
};

// What the checks of the whole list said of one entry (ListedEntries.h).
struct EntryListing {
  int fileIndex = 0;
  const std::string* refusal = nullptr;  // why the list refuses it, or null
  std::string recording;                 // the recording it stands for
  bool repeatsEarlierEntry = false;      // listed before, as the same file
  std::string earlierEntry;              // then: the name it was listed under first
  std::string earlierDestination;        // and the destination of that entry
  std::string correctionOf;              // the WavPack file listed too that it corrects
};

// One list entry while the run works on it: its files, what the run has
// found so far (the outcome, from which its lines are made at the end) and
// what the end of the entry needs to know of its start.
struct EntryWork {
  EntryWork(const std::string& entry, const EntryNames& names) : files(entry, names), recorder(names) {
    outcome.entry = entry;
    outcome.names = names;
  }
  EntryFiles files;
  // The record of the destination it commits, in a run that deletes its
  // sources: of its own, or of the one an earlier run made of this source.
  DestinationRecorder recorder;
  // What an earlier run's record proves of the file under the destination's
  // name (a run that deletes its sources).
  EarlierCommit::Kind earlier = EarlierCommit::Kind::None;
  // Kind::None: why a record of the destination's name proves nothing here.
  EarlierCommit::Unproven unproven = EarlierCommit::Unproven::NoRecord;
  // The run's OutputSettingsFingerprint (a run that deletes its sources).
  uint64_t settings = 0;
  // Pair: why that run left the source (its record's sourceKept).
  std::string earlierSourceKept;
  // That destination read back whole: nothing more is made, and the finish
  // weighs this read-back.
  std::optional<ReadBackResult> earlierBack;
  EntryOutcome outcome;
  std::string outputFormat;
  std::string trimmedFolder;  // the destination folder; empty: the current one
  bool pipelineResult = false;
  SourceSnapshot decodedSource;  // the source as it was opened for decoding
  // The correction file of a hybrid WavPack source, decoded with it: the two
  // are one source, which goes or stays as a whole.
  SourceSnapshot decodedCorrection;
  FileContent decodedCorrectionContent;
  std::string correctionFile;  // "" when none was decoded
  SourceTags sourceTags;         // the tags its decoding read, for the destination
  // Another run holds this very source: it processes the file, nothing of
  // this run went wrong.
  bool processedByAnotherRun = false;
  // The recording the listed name stood for when the run began: entries of
  // one recording are never in flight at once.
  std::string recording;
  // An earlier entry of the list is the same recording (under this name or
  // another name of the file): the file is listed twice. That entry's name
  // and destination.
  bool repeatsEarlierEntry = false;
  std::string earlierEntry;
  std::string earlierDestination;
  // The entry is the correction file of a WavPack file listed too: it is
  // restored with that file, whatever their order.
  std::string correctionOf;
  // The time its own threads worked on it: its processing time.
  EntryWorkTime worked;
  // Noted when a full disk stopped its work, before the temporary WAV goes:
  // the size of the whole temporary WAV and what was written of it, and the
  // size the destination would have had (0: not known).
  uint64_t temporaryRoomNeeded = 0;
  uint64_t temporaryWrittenWhenFull = 0;
  uint64_t destinationRoomNeeded = 0;

  const std::string& entry() const { return files.entry(); }
  const EntryNames& names() const { return files.names(); }
  void Refuse(EntryOutcome::Fault fault, const std::string& detail = std::string()) {
    outcome.fault = fault;
    outcome.faultDetail = detail;
    if (fault == EntryOutcome::Fault::DestinationKept) outcome.destinationThere = WhatIsThere();
  }
  // What a record says of the file under the destination's name.
  EntryOutcome::DestinationThere WhatIsThere() const;
  // The folder the destination and temporary files go to, as the user knows it.
  std::string DestinationFolder() const;
};

class BatchEntry final : public ScheduledEntry {
 public:
  BatchEntry(BatchRunState& run, const std::string& entry, const EntryListing& listing);
  ~BatchEntry() override;

  const std::string& Entry() const override { return work_.entry(); }
  const EntryNames& Names() const override { return work_.names(); }
  const std::string& Recording() const override { return work_.recording; }
  ByteEstimate BytesEstimate() const override;

  bool Start() override;
  void Work(bool outputLater) override;
  void WriteOutput() override;
  void Finish() override;

 private:
  void CarryOut(const EntryMeasures& m, const EntryVerdict& v);
  void DeleteSource();

  BatchRunState& run_;
  const EntryListing listing_;
  EntryWork work_;
  // How far the start went: the listed file took its source name; its work
  // lost the temporary WAV to another run; the start itself raised the
  // problem mark.
  bool announced_ = false;
  bool workLost_ = false;
  bool startProblem_ = false;
  // The output handed over by the restoration.
  std::optional<PendingOutput> output_;
};

// After the work or the output of an entry: what a failure left on a full
// disk is noted, and the temporary WAV must still be this run's. False when
// another run took it meanwhile (the outcome says so).
bool WorkStillOurs(EntryWork& w);

// The folder in which room must be freed for a file that its full disk
// stopped: the file's own (the current one for a bare name).
std::string FolderToFree(const std::string& file);

// A full disk stopped the entry's work: the room its temporary WAV and its
// destination need, and what was written of the temporary WAV, are noted in
// w while the temporary WAV is still there.
void NoteTemporaryRoom(EntryWork& w);

}  // namespace velmarod
