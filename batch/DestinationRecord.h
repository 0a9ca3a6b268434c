#pragma once
// The record a run that deletes its sources keeps of the destination each
// entry commits for its source (core/CommitRecords.h): written as the
// destination takes its name, marked when the source is about to go, and
// removed with the pair. And what such a record proves to a later run whose
// entry finds its destination's name taken: that the file there is one a
// run of this program made from this very source, unchanged since.
#include <optional>
#include <string>

#include "batch/EntryNames.h"
#include "core/CommitRecords.h"
#include "core/PartialFile.h"

namespace velmarod {

// What an earlier run's record says of an entry's files.
struct EarlierCommit {
  enum class Kind {
    None,  // nothing proves the file under the destination's name this program's
    Pair,  // it was made from the source under the source's name, both unchanged
    Done,  // it was made from the source, which that run then took away
    Live,  // a run still running made it, and is working on the pair
  } kind = Kind::None;
  CommitRecord record;
};
EarlierCommit FindEarlierCommit(const EntryNames& names);

class DestinationRecorder final : public CommitWatcher {
 public:
  explicit DestinationRecorder(const EntryNames& names) : names_(names) {}

  // The source as it was opened for decoding: the record names that file.
  void SetSource(const FileStamp& decoded) { source_ = decoded; }
  // The entry finishes the destination an earlier run committed: its
  // record is the entry's own from now on.
  void TakeOver(const CommitRecord& record) { record_ = record; }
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
  // The entry is over: a record whose destination's name no longer holds
  // its file (the destination went, or was never named) goes now.
  void Settle();

 private:
  EntryNames names_;
  FileStamp source_;
  std::optional<CommitRecord> record_;
  // The record being written for the file about to be committed.
  std::optional<CommitRecord> pending_;
};

}  // namespace velmarod
