// The start of a list entry, on the run's thread: the checks made before
// any file of the entry is touched, the claim of its temporary WAV, and the
// listed file's source name, with the lines that announce the file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

#include "batch/BatchEntry.h"
#include "batch/ListedEntries.h"
#include "batch/SourceFileKind.h"
#include "codec/SourceLength.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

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

// Neither the listed name nor its source name (the old suffix, which a
// stopped run may have left it under) is there. (A link that leads nowhere
// is there, and is said to be such a link.)
bool SourceIsMissing(const std::string& entry, const std::string& source) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0 || errno != ENOENT) return false;
  return source == entry || (::lstat(source.c_str(), &st) != 0 && errno == ENOENT);
}

// Whether this run made the file under this name: by its identity, or by the
// name its folder holds, which tells it on a disk that numbers a file anew
// whenever it is looked up by another spelling of its name.
bool MadeThisRun(const std::string& path, const std::vector<BatchRunState::MadeDestination>& madeThisRun) {
  const FileIdentity identity = IdentityOf(path);
  const std::string spelled = identity.exists ? SpellingOnDisk(path) : std::string();
  return std::any_of(madeThisRun.begin(), madeThisRun.end(), [&](const BatchRunState::MadeDestination& made) {
    return SameFile(made.identity, identity) || (identity.exists && made.name == spelled);
  });
}

// The checks made before any file of the entry is touched (before the listed
// file takes its source name and before the temporary WAV is made). True when
// the entry is refused; nothing was done. refusal: why the check of the whole
// list refused it, or null.
bool RefuseEntryBeforeTouching(EntryWork& w, const std::string* refusal,
                               const std::vector<BatchRunState::MadeDestination>& madeThisRun) {
  const std::string& source = w.names().source;
  const std::string& destination = w.names().destination;
  const std::string& temporary = w.names().temporary;
  // The destination an earlier run made from this very source, in place
  // under the listed name, is no other file of that name.
  const bool earlierPair = w.earlier == EarlierCommit::Kind::Pair;
  // Two sources that differ only in their extension (take.wav, take.flac)
  // get the same destination: the second would replace what the first made,
  // whose source may already be deleted. A file listed twice has had its
  // first entry: it may be gone to the trash, or have its old-suffix name
  // beside the file restored in place, which is said as such. Listed under
  // another of its names (a link, a hard link), it was restored under the
  // first name, and that name may now lead nowhere.
  const bool destinationMadeThisRun = MadeThisRun(destination, madeThisRun);
  // The correction file of a WavPack file listed too is part of that file's
  // recording, restored with it: listed before it, it would be taken for a
  // recording of its own; after it, it may be gone with it.
  if (!w.correctionOf.empty()) {
    w.Refuse(EntryOutcome::Fault::DestinationMadeThisRun);
    w.outcome.repeatsEarlierEntry = true;
    w.outcome.correctionOf = w.correctionOf;
    return true;
  }
  if (w.repeatsEarlierEntry && MadeThisRun(w.earlierDestination, madeThisRun)) {
    w.Refuse(EntryOutcome::Fault::DestinationMadeThisRun);
    w.outcome.repeatsEarlierEntry = true;
    w.outcome.repeatedEntry = w.earlierEntry;
    w.outcome.repeatedDestination = w.earlierDestination;
    return true;
  }
  // A file that is not there (moved, renamed or deleted since it was listed)
  // is said to be missing before anything else is said of its names: a
  // destination of its name, say, is no reason why it was not processed.
  if (SourceIsMissing(w.entry(), source)) {
    w.Refuse(EntryOutcome::Fault::SourceMissing);
    return true;
  }
  if (refusal != nullptr) {
    w.Refuse(EntryOutcome::Fault::ByList, *refusal);
    return true;
  }
  if (destinationMadeThisRun) {
    w.Refuse(EntryOutcome::Fault::DestinationMadeThisRun);
    return true;
  }
  // Another run still running made the destination from this source, and
  // is taking the source away: the pair is that run's.
  if (w.earlier == EarlierCommit::Kind::Live) {
    w.processedByAnotherRun = true;
    w.outcome.sourceSharedWithAnotherRun = true;
    w.Refuse(EntryOutcome::Fault::InUseByAnotherRun);
    return true;
  }
  // The file under the destination's name is one an earlier run made of
  // the file under the source's name, and nothing is left for this run to
  // finish (that run had finished, or used other settings), or it is not
  // what that run made any more: it is refused as itself, also where it is
  // the listed file about to take its old-suffix name.
  if (gSettings.deleteAfterProcessing != 0 && w.unproven != EarlierCommit::Unproven::NoRecord &&
      NameTaken(destination) && (NameTaken(source) || w.unproven == EarlierCommit::Unproven::OtherSettings)) {
    w.Refuse(EntryOutcome::Fault::DestinationKept);
    return true;
  }
  if (!earlierPair && w.files.SourceNameTakenByAnotherFile()) {
    w.Refuse(EntryOutcome::Fault::SourceNameTaken);
    return true;
  }
  // A named pipe, a device, a folder or a socket holds no recording, and
  // reading one could hold the run for ever or give endless noise.
  for (const std::string* name : {&source, &w.entry()}) {
    const std::string why = WhyNoRegularFile(*name);
    if (why.empty()) continue;
    w.Refuse(EntryOutcome::Fault::NoRegularFile, why);
    w.outcome.faultFile = *name;
    return true;
  }
  // Names that stand for the source file itself would write over it, or
  // delete it below. (Checked before the listed file takes its source name,
  // so by name, and by identity where the files are already there.)
  if (NamesSameFile(temporary, source) || NamesSameFile(destination, source) || NamesSameFile(temporary, destination)) {
    w.Refuse(EntryOutcome::Fault::NamesClash);
    return true;
  }
  // A run that deletes its sources never replaces a destination it cannot
  // prove its own: the file there may be the only copy of a recording whose
  // source an earlier run deleted. The listed file itself is no such file
  // when it is about to take its old-suffix name (no new suffix,
  // destinations beside the sources): its name is then free for the
  // restored file, which is checked once more after the rename.
  if (gSettings.deleteAfterProcessing != 0 && !earlierPair && NameTaken(destination) &&
      !w.files.DestinationIsListedFileToBeRenamed()) {
    // The temporary WAV of a refused entry that a killed run left (one no
    // run holds) would stay beside the recording for ever: a run that went
    // on would have taken it over, this one deletes it. One that another run
    // holds is left to that run.
    w.outcome.staleTemporaryDeleted = RemoveStaleTemporaryWav(temporary, &w.outcome.staleScratchDeleted);
    w.files.ClearMarkLeftOnDestination();
    w.Refuse(EntryOutcome::Fault::DestinationKept);
    return true;
  }
  return false;
}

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
    w.Refuse(claim == TemporaryWavLock::Result::NotOurs ? EntryOutcome::Fault::TemporaryNameTaken
                                                        : EntryOutcome::Fault::TemporaryNameUnproven);
    return false;
  }
  if (claim != TemporaryWavLock::Result::InUse) return true;
  w.processedByAnotherRun = w.files.SourceSharedWithAnotherRun();
  w.outcome.sourceSharedWithAnotherRun = w.processedByAnotherRun;
  w.outcome.otherFileKnown = w.files.SourceClaimTells();
  w.outcome.otherRunsProcess = w.files.Temporary().OtherRunsProcess();
  w.Refuse(EntryOutcome::Fault::InUseByAnotherRun);
  return false;
}

// The listed file takes its source name; the window, the progress and the
// log are told which file is next.
void AnnounceEntry(UiWindow mainWindow, EntryWork& w, int fileIndex, int fileCount) {
  // The recording whose destination an earlier run made is under its source
  // name already; in place, the listed name is that destination's.
  if (w.earlier == EarlierCommit::Kind::Pair) {
    w.files.TakeUpRecordingUnderSourceName();
  } else {
    w.files.TakeSourceName();
  }
  const std::string& source = w.names().source;

  SetMainButtonsStop(mainWindow);
  PumpMessages();

  const std::string prefix =
      FormatLocalized("Processing file %d of %d -", Translate("Processing file %d of %d -"), fileIndex, fileCount);
  ShowProgressFileLine(fileIndex, fileCount,
                       ShortenFileNameForDisplay(source, 62 - static_cast<int>(Utf8Length(prefix))));
  SetProgressStatus(Translate("Parsing input file"));

  AppendToSessionLog(
      "\n\n" + LogTimeStamp() + "*** " +
      Format("Will process file \"%s\" (%I64u bytes)", w.entry(), static_cast<uint64_t>(GetFileLength(source))) +
      " ***");
  const std::string dump = TrimTrailing(DumpFileStart(source, 512), " \t\r\n");
  AppendToSessionLog("\n" + StampLines("\nInitial bytes from source file:\n\n" + dump, LogTimeStamp()) + "\n");
}

}  // namespace

EntryOutcome::DestinationThere EntryWork::WhatIsThere() const {
  switch (unproven) {
    case EarlierCommit::Unproven::NoRecord:
      return EntryOutcome::DestinationThere::Unknown;
    case EarlierCommit::Unproven::DestinationChanged:
      return EntryOutcome::DestinationThere::Changed;
    case EarlierCommit::Unproven::SourceChanged:
      return EntryOutcome::DestinationThere::OtherSource;
    case EarlierCommit::Unproven::OtherSettings:
      return EntryOutcome::DestinationThere::OtherSettings;
    case EarlierCommit::Unproven::Finished:
      return EntryOutcome::DestinationThere::Finished;
  }
  return EntryOutcome::DestinationThere::Unknown;
}

std::string EntryWork::DestinationFolder() const {
  std::error_code ec;
  return !trimmedFolder.empty() ? trimmedFolder : std::filesystem::current_path(ec).string();
}

BatchEntry::BatchEntry(BatchRunState& run, const std::string& entry, const EntryListing& listing)
    : run_(run), listing_(listing), work_(entry, NamesOfEntry(entry, run.outputFormat, run.trimmedFolder)) {
  work_.outputFormat = run.outputFormat;
  work_.trimmedFolder = run.trimmedFolder;
  work_.recording = listing.recording;
  work_.repeatsEarlierEntry = listing.repeatsEarlierEntry;
  work_.earlierEntry = listing.earlierEntry;
  work_.earlierDestination = listing.earlierDestination;
  work_.correctionOf = listing.correctionOf;
}

// What the entry's temporary WAV will take, from its source (a WAV's own
// size, else the length its bytes say); 0 when unknown. Read off the run's
// thread, from copies of the names: the entry may be gone before it ends.
ByteEstimate BatchEntry::BytesEstimate() const {
  return [source = work_.names().source, listed = work_.entry(), wavOutput = work_.outputFormat == "WAV"](
             const std::function<bool()>& stopRequested) -> uint64_t {
    const std::string& file = NameTaken(source) ? source : listed;
    uint64_t bytes = 0;
    if (GetExtensionUpper(file) == "WAV") {
      struct stat st {};
      bytes = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    } else {
      const SourceLength length = ReadSourceLength(file, stopRequested);
      if (length.counted) bytes = length.samples * 2 /* channels */ * 2 /* bytes */;
    }
    // WAV output may be written with wider samples than the source has.
    return wavOutput ? bytes * 2 : bytes;
  };
}

BatchEntry::~BatchEntry() { StopWatchingCommits(&work_.recorder); }

// The problem mark of earlier entries is not known yet: it is looked at
// when the entry finishes.
bool BatchEntry::Start() {
  EntryWork& w = work_;
  const EntryWorkTime::Span working(w.worked);
  StartEntryReportNames();
  // Noted before anything is touched: what stands under the destination's
  // name now is what a run that keeps its sources may replace.
  if (gSettings.deleteAfterProcessing == 0) w.files.AllowReplacingOldDestination();
  if (gSettings.deleteAfterProcessing != 0) {
    // A run ended (killed, or at a power cut) after the destination took its
    // name and before its source was taken away: this run finishes its work.
    // One that took the source away too left nothing to do.
    w.settings = OutputSettingsFingerprint();
    const EarlierCommit earlier = FindEarlierCommit(w.names(), w.settings);
    w.earlier = earlier.kind;
    w.unproven = earlier.unproven;
    if (earlier.kind == EarlierCommit::Kind::Pair || earlier.kind == EarlierCommit::Kind::Done) {
      w.recorder.TakeOver(earlier);
      w.earlierSourceKept = earlier.record.sourceKept;
    }
    // Made again only should it not read back whole: in its place.
    if (earlier.kind == EarlierCommit::Kind::Pair) w.files.AllowReplacingProvenDestination();
    WatchCommits(&w.recorder);
  }
  // Nothing is left to do (once: the name listed again is the file listed
  // more than once).
  if (w.earlier == EarlierCommit::Kind::Done && listing_.refusal == nullptr &&
      !MadeThisRun(w.names().destination, run_.madeThisRun)) {
    return false;
  }

  if (RefuseEntryBeforeTouching(w, listing_.refusal, run_.madeThisRun)) {
    // A file that is not there, a name listed again (whose recording its
    // first entry restored), or a destination there that nothing proves this
    // program's, keeps this file only: nothing about it casts doubt on the
    // later files, and their sources may still go.
    startProblem_ = w.outcome.fault != EntryOutcome::Fault::SourceMissing && !w.outcome.repeatsEarlierEntry &&
                    w.outcome.fault != EntryOutcome::Fault::DestinationKept && !w.processedByAnotherRun;
    return false;
  }
  if (!ClaimTemporaryWav(w)) {
    // Two runs over the same recordings (two /fl=* runs side by side) meet
    // at a file: the one that came second leaves it to the other, and that
    // is no problem mark that would keep the sources of its later files.
    if (!w.processedByAnotherRun) startProblem_ = true;
    return false;
  }
  AnnounceEntry(run_.mainWindow, w, listing_.fileIndex, run_.fileCount);
  announced_ = true;
  return true;
}

}  // namespace velmarod
