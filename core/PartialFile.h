#pragma once
// A destination is written under a temporary name in its own folder and takes
// its final name only when it is complete and on the disk. A run that is
// killed (or a disk that fills) half way therefore never leaves a cut file
// under the destination's name, where it could pass for a finished one.
//
//   const std::string part = CreatePartialFile(destination);
//   ... write part ...
//   if (ok) CommitPartialFile(part, destination); else DiscardPartialFile(part);
#include <functional>
#include <string>
#include <vector>

namespace velmarod {

// Creates a new, empty file of a unique name in the folder of destination
// ("stem.part-XXXXXX.ext") and returns its name, or "" with errno set. The
// name ends in destination's extension, so that a program writing it by name
// still sees the format. The file stays locked (flock) by this process until
// it is committed or discarded: another run can tell it is being written.
std::string CreatePartialFile(const std::string& destination);

// The name under which an outside program writes for the partial file
// ("stem.part-XXXXXX.out.ext"): it counts as held while the partial file is.
std::string CommandOutputName(const std::string& partial);

// Writes the partial file to the disk and moves it onto destination with
// MoveOntoDestination. The file then counts as made by this run
// (IsCommittedOutput). False with errno set when it fails; the partial file
// is then deleted. The new name survives a power cut only once the folder is
// written to the disk too (SyncFolderOf), which is the caller's to do: a
// folder that cannot be written must not cost the finished file.
bool CommitPartialFile(const std::string& partial, const std::string& destination);

// A finished file never replaces a file the run did not write. The one file
// a destination's name may lose is the very file (by identity) that stood
// under it when the entry began, in a run that keeps its sources (an older
// destination of the same recording): AllowReplacing notes it for the entry,
// ForbidReplacing ends that.
void AllowReplacing(const std::string& destination);
void ForbidReplacing();

// Moves the finished file `from` onto `destination` in one step, without
// replacing any file but the one AllowReplacing noted. When another file has
// the name (one put there while the entry was processed), that file is kept
// and the finished file takes a free name beside it ("stem (2).ext"), which
// DivertedDestination(destination) then gives. Returns the name the file has
// now, or "" with errno set when it could not be moved.
std::string MoveOntoDestination(const std::string& from, const std::string& destination);
// The same, once onDisk (which puts the file's bytes on the disk: 0, or the
// errno that says why it could not) has returned 0; it runs beside what the
// entry's watcher does before the move, which only reads the file. Its
// errno is given when it fails, and the file is not moved.
std::string MoveOntoDestination(const std::string& from, const std::string& destination,
                                const std::function<int()>& onDisk);

// Told of every output the calling entry moves onto a destination's name
// (MoveOntoDestination): a run that deletes its sources keeps a record of
// the destination it commits for its source (core/CommitRecords.h), which
// must be on the disk before the name is taken.
class CommitWatcher {
 public:
  virtual ~CommitWatcher() = default;
  // Just before the finished file `from`, on the disk, moves onto destination.
  virtual void BeforeCommit(const std::string& from, const std::string& destination) = 0;
  // After it: now is the name it took, "" when it did not move.
  virtual void AfterCommit(const std::string& destination, const std::string& now) = 0;
};
// The calling entry's watcher from now on (null: none); StopWatchingCommits
// ends it only while it is that one.
void WatchCommits(CommitWatcher* watcher);
void StopWatchingCommits(CommitWatcher* watcher);

// The free name a finished file took because another file had its
// destination's name, since the last ForgetCommittedOutputs; "" when none.
std::string DivertedDestination(const std::string& destination);

// Deletes the partial file (nothing when the name is empty) and drops its lock.
void DiscardPartialFile(const std::string& partial);

// Deletes the partial files of destination (and the command outputs beside
// them) that no running process holds: what a killed run left. Returns the
// names deleted. Never follows a link, never deletes one that is held.
std::vector<std::string> RemoveStalePartialFiles(const std::string& destination);

// Owns a partial file for one scope: it is discarded when the scope ends,
// also through an exception, unless it was committed or discarded before.
class PartialFileOwner {
 public:
  explicit PartialFileOwner(const std::string& destination) : name_(CreatePartialFile(destination)) {}
  ~PartialFileOwner() { Discard(); }
  PartialFileOwner(const PartialFileOwner&) = delete;
  PartialFileOwner& operator=(const PartialFileOwner&) = delete;

  const std::string& name() const { return name_; }
  bool empty() const { return name_.empty(); }
  // CommitPartialFile; the file is no longer owned, whatever the result.
  bool Commit(const std::string& destination) {
    const bool ok = CommitPartialFile(name_, destination);
    name_.clear();
    return ok;
  }
  void Discard() {
    DiscardPartialFile(name_);
    name_.clear();
  }

 private:
  std::string name_;
};

// The destinations committed since the last ForgetCommittedOutputs: a run
// deletes a destination only when it is the very file it made itself, never
// one that another run has put under the same name.
bool IsCommittedOutput(const std::string& destination);
void ForgetCommittedOutputs();
// Notes a file moved onto its name otherwise than by CommitPartialFile (the
// temporary WAV renamed onto a WAV destination).
void NoteCommittedOutput(const std::string& path);

// The characters that the system puts in place of "XXXXXX" in a fresh name,
// and whether a part of a name is such a run of them.
constexpr size_t kRandomChars = 6;
bool IsRandomPart(const std::string& text);

}  // namespace velmarod
