#pragma once
// The record a run that deletes its sources keeps of the destination each
// entry commits for its source (core/CommitRecords.h): written as the
// destination takes its name, marked when the source is about to go, and
// removed with the pair. And what such a record proves to a later run whose
// entry finds its destination's name taken: that the file there holds the
// very bytes a run of this program made of the bytes under the source's
// name, with the settings of this run, and whether that run had finished.
#include <optional>
#include <string>

#include "batch/EntryNames.h"
#include "core/CommitRecords.h"
#include "core/PartialFile.h"

namespace velmarod {

// What an earlier run's record says of an entry's files.
struct EarlierCommit {
  enum class Kind {
    None,  // nothing lets this run finish a pair or count it done
    Pair,  // a run ended before it had finished made it of the source under
           // the source's name, both holding what they held, with these settings
    Done,  // it was made of the source, which that run then took away
    Live,  // a run still running made it, and is working on the pair
  } kind = Kind::None;
  // Why a record of the destination's name proves nothing this run may
  // finish (Kind::None): what the refusal of the file there says.
  enum class Unproven {
    NoRecord,            // none of that name and source (or none readable)
    DestinationChanged,  // the file there holds other bytes than were recorded
    SourceChanged,       // it was made of other bytes under the source's name
    OtherSettings,       // it was made with other settings than this run's
    Finished,            // that run had finished: the source came back since
  } unproven = Unproven::NoRecord;
  CommitRecord record;
  // The destination as it was when its bytes were weighed.
  FileStamp destination;
};
// settings: this run's OutputSettingsFingerprint.
EarlierCommit FindEarlierCommit(const EntryNames& names, uint64_t settings);

// The settings that shape what a run makes of a source (the restoration
// steps and their settings, the decoding and the output format), as one
// checksum; what names, places or reports the files, or when the program
// ends, does not count.
uint64_t OutputSettingsFingerprint();

class DestinationRecorder final : public CommitWatcher {
 public:
  explicit DestinationRecorder(const EntryNames& names) : names_(names) {}

  // What the source held as it was opened for decoding, and the settings
  // of the run: the record names them.
  void SetSource(const FileContent& decoded, uint64_t settings) {
    source_ = decoded;
    settings_ = settings;
  }
  // The entry finishes the destination an earlier run committed: its
  // record is the entry's own from now on.
  void TakeOver(const EarlierCommit& earlier) {
    record_ = earlier.record;
    destination_ = earlier.destination;
  }
  // The record kept now, if any.
  const std::optional<CommitRecord>& Record() const { return record_; }

  void BeforeCommit(const std::string& from, const std::string& destination) override;
  void AfterCommit(const std::string& destination, const std::string& now) override;

  // The source passed every check and is about to be taken away: the
  // record says so first, on the disk, so that a later run that finds the
  // source gone knows that the destination was proven.
  void SourceGoing();
  // The source was taken away: to the trash, or deleted where its disk
  // holds none. The record says so, for the same command given again.
  void SourceGone(bool trashed);
  // The source stays, and the record says why, for the same command given
  // again: the verdict kept it (the pair is finished), kept it only after a
  // problem of an earlier file, or the trash or its disk refused it (the
  // pair is left unfinished).
  enum class Stay { Kept, AfterProblem, Refused };
  void SourceStays(Stay why);
  // The entry is over: a record whose destination's name no longer holds
  // its file (the destination went, or was never named) goes now.
  void Settle();

 private:
  EntryNames names_;
  FileContent source_;
  uint64_t settings_ = 0;
  std::optional<CommitRecord> record_;
  // The file of record_ under the destination's name, as this run knows it:
  // a file that is no longer that one has gone from the name.
  FileStamp destination_;
  // The record being written for the file about to be committed.
  std::optional<CommitRecord> pending_;
  FileStamp pendingFile_;
};

}  // namespace velmarod
