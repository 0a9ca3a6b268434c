#pragma once
// The files of one list entry, and every operation of the batch run that
// touches them: the claim of the temporary name, the rename of the listed
// file to its old-suffix name and back, the commit of the destination, the
// removal of what the entry made, and the deletion of the source.
//
// The rules every operation here keeps:
// - A run touches only the files it was given (the listed file, under its
//   listed name and its old-suffix name) and the files provably its own: the
//   temporary WAV it holds locked, and a destination it committed itself
//   (known by identity, never by name). A file under the temporary name is
//   the program's only when it carries the mark the program writes on every
//   temporary WAV it creates (core/OwnFileMark.h), or when it is empty,
//   which holds nothing to lose; any other file there is left as it is and
//   the entry is refused. A name is no proof, and neither is the absence of
//   a lock.
// - It replaces nothing it did not write. The listed file takes its
//   old-suffix name, and gets its listed name back, only while no file has
//   that name. The destination is committed without replacing anything but
//   the very file that stood under its name when the entry began, in a run
//   that keeps its sources (an older destination); a file that took the
//   name meanwhile stays, and the restored file takes a free name beside it
//   (MoveOntoDestination, core/PartialFile.h, which the MP3, copy and
//   external-command outputs use too).
// - What another run holds (its temporary WAV, a source it works on) is
//   never renamed or deleted under it.
// - The source goes last, and only through RemoveSource, after the run has
//   decided that it may: to the trash, where the user can take it back.
//
// The report lines of an entry are not made here: each operation answers
// with its result, and the run records it in the entry's outcome.
#include <sys/types.h>

#include <string>
#include <vector>

#include "batch/EntryNames.h"
#include "core/RemoveOnAbruptEnd.h"

namespace velmarod {

// A run owns the temporary WAV of the entry it works on: it creates the file
// and holds an exclusive lock on it until the entry is over. A second run
// started on the same file (two terminals, a script started twice) finds the
// file locked and leaves everything alone, instead of deleting the first
// run's temporary WAV under it. A temporary WAV left by a run that was killed
// holds no lock (the system drops it with the process) and is taken over.
class TemporaryWavLock {
 public:
  enum class Result {
    Held,     // the file is ours: created, or one a killed run left, taken over
    InUse,    // another run holds it
    NotOurs,   // a file that is no temporary file of this program has the name
    Unproven,  // a file has the name on a disk that keeps no mark, and no record proves it the program's
    Failed     // it can neither be created nor opened (errno tells why)
  };

  TemporaryWavLock() = default;
  TemporaryWavLock(const TemporaryWavLock&) = delete;
  TemporaryWavLock& operator=(const TemporaryWavLock&) = delete;
  ~TemporaryWavLock();

  // Creates path, marked as the program's own and locked before it has the
  // name. A file already under the name is taken over as it is only when it
  // carries that mark (or is empty) and no run holds it, nor does its record
  // name a running copy of the program (a killed run left it); Empty() then
  // clears what it held. Any other file under the name is left untouched
  // (NotOurs, or Unproven where the disk keeps no mark to tell).
  Result Acquire(const std::string& path);

  // Empties the held file, so that nothing of an earlier run's content
  // remains. False when it cannot be done.
  bool Empty();

  // True while path still names the file this lock holds.
  bool Holds() const;

  // True when `path` names the held file (after RenameHeldTo, its new name).
  bool IsHeldFile(const std::string& path) const;

  // A decoder may have replaced the file under the name (written a new file
  // after deleting a failed attempt). Locks whatever the name now stands for;
  // false when another run holds that, or the name is gone.
  bool Follow();

  // Where the disk keeps no mark, the held file carries its record's token
  // at its end from now on (core/OwnFileMark.h): its bytes are the decoded
  // source, which the restoration goes on to change in place. False when it
  // does not (the disk keeps the mark, or the name no longer stands for it).
  bool CarryToken();

  // True when the name now stands for a file that another run has locked:
  // this run lost the file and must touch nothing more of it.
  bool LostToAnotherRun();

  // Deletes the file under the name, only when it is the held one. When the
  // folder was moved meanwhile, the held file is deleted in the folder where
  // it now is. 0 when it was deleted, -1 otherwise (errno set).
  int RemoveHeld();

  // True when the folder in which the file was made no longer has its name:
  // it was removed, moved or renamed (or the name now stands for another
  // folder).
  bool FolderGone() const;

  // Moves the held file onto `to` as MoveOntoDestination does (it replaces
  // nothing but the file noted by AllowReplacing; with another file under
  // `to`, the held file takes a free name beside it). The lock stays with the
  // file until Release. Returns the name the file has now, or "" (errno set)
  // when the name no longer stands for the held file or the move fails.
  std::string RenameHeldTo(const std::string& to);

  // Ends the ownership: the lock is dropped, no file is touched.
  void Release();

  bool Created() const { return created_; }

  // After InUse: the process of the other run, when the file's record names
  // it (on a disk that keeps no mark); else 0.
  pid_t OtherRunsProcess() const { return writer_; }

 private:
  // The file already under path: fd open on it when it is a temporary WAV
  // of this program that no run holds (Held); again when the name changed
  // meanwhile and Acquire must look once more.
  // writer: the running copy of the program that the file's record names
  // as writing it, or 0.
  static Result OpenLeftOver(const std::string& path, int& fd, bool& again, pid_t& writer);

  std::string path_;
  int fd_ = -1;
  // The folder the file was made in, open, and the file's name in it: the
  // file stays reachable when the folder is moved.
  int dirFd_ = -1;
  std::string folder_;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool created_ = false;
  pid_t writer_ = 0;
  // While held, the file goes with the process when a second stop signal
  // ends it at once.
  RemoveOnAbruptEnd abruptEnd_;
};

// While a run works on a source it holds a shared lock on the source file
// itself. A run that finds the temporary WAV of its entry held by another run
// learns from it whether that run works on this very file, or on another file
// whose temporary WAV has the same name (a file of the same name from another
// folder going to the same destination folder).
class SourceClaim {
 public:
  SourceClaim() = default;
  SourceClaim(const SourceClaim&) = delete;
  SourceClaim& operator=(const SourceClaim&) = delete;
  ~SourceClaim() { Release(); }

  // Opens the first of the names that opens and takes a shared lock on that
  // file. Nothing is claimed when none opens or the lock is not granted at
  // once; the run goes on as before.
  void Take(const std::vector<std::string>& names);

  // True when another run (another open of the same file) holds a lock on
  // the claimed file. False when nothing is claimed.
  bool SharedWithAnotherRun();

  // True when a lock held by no other run proves that no other run works on
  // this file: the file is claimed, on a local disk where every open of it
  // sees the others' locks. On FUSE or a share (one disk mounted twice shows
  // one file as two) or without a claim, nobody can tell.
  bool Tells() const { return fd_ >= 0 && onLocalDisk_; }

  void Release();

 private:
  int fd_ = -1;
  bool onLocalDisk_ = false;
};

// True when something (a file, a folder, a link) has the name.
bool NameTaken(const std::string& path);

// Renames without ever replacing a file that already has the new name.
bool RenameNoReplace(const std::string& from, const std::string& to);

// The temporary WAV of a refused entry that a killed run left (one that
// carries the program's mark and that no run holds) would stay beside the
// recording for ever: it is deleted. Any other file under the name stays.
// True when such a file was deleted; scratchDeleted, when given, receives
// the scratch files of that run deleted with it (RemoveStaleScratchFiles).
bool RemoveStaleTemporaryWav(const std::string& temporary, std::vector<std::string>* scratchDeleted = nullptr);

// The scratch files a run makes beside a temporary WAV while it decodes
// ("a_TMP-XXXXXX.wav": a decoder's side file, a second temporary WAV, a
// copied stream) that a killed run left: each one that carries the
// program's mark is deleted; a file that merely has such a name stays. Only
// for the holder of the temporary WAV, whose run alone makes them. Returns
// the files deleted.
std::vector<std::string> RemoveStaleScratchFiles(const std::string& temporary);

// The files of one entry while the run works on it.
// Moves the file at path to the trash, the move noted (TrashMoveNote) as a
// source's is; false, with the reason in why, when the trash refused it.
bool MoveFileToTrash(const std::string& path, std::string& why);

class EntryFiles {
 public:
  EntryFiles(std::string entry, EntryNames names) : entry_(std::move(entry)), names_(std::move(names)) {}
  EntryFiles(const EntryFiles&) = delete;
  EntryFiles& operator=(const EntryFiles&) = delete;
  // Whatever the entry's end, the name back it may have registered for an
  // end at once, and the old destination it may replace, are its own.
  ~EntryFiles();

  const std::string& entry() const { return entry_; }
  const EntryNames& names() const { return names_; }

  // ---- questions asked before anything is touched ----
  // The listed file is there and another file already has the name it would
  // take by the old suffix.
  bool SourceNameTakenByAnotherFile() const;
  // The destination's name is the listed file's own, and the listed file is
  // about to take its source name (the old suffix), which leaves that name
  // free.
  bool DestinationIsListedFileToBeRenamed() const;

  // ---- the temporary name ----
  // Claims the source (a shared lock) and the temporary WAV (made and
  // locked). Held: the entry may go on; InUse: another run holds it.
  TemporaryWavLock::Result ClaimTemporary();
  TemporaryWavLock::Result ClaimResult() const { return lockResult_; }
  int ClaimErrno() const { return lockErrno_; }
  // The claim found another run on this very source (not on another file
  // whose temporary WAV has the same name).
  bool SourceSharedWithAnotherRun() { return sourceClaim_.SharedWithAnotherRun(); }
  bool SourceClaimTells() const { return sourceClaim_.Tells(); }
  TemporaryWavLock& Temporary() { return temporaryLock_; }
  const TemporaryWavLock& Temporary() const { return temporaryLock_; }

  // ---- the old-suffix name ----
  // The listed file takes its source name, never over a file of that name;
  // a WavPack file's correction file beside it takes the source name's, as
  // its decoder finds it only beside its file under its name with "c" added.
  void TakeSourceName();
  // The recording is under its source name already, and the listed name
  // holds the destination an earlier run made of it (in place): nothing is
  // renamed, and the recording is the file under the source name.
  void TakeUpRecordingUnderSourceName();
  // The listed file is under its source name: this entry renamed it, or a
  // run stopped after the rename left it so.
  bool ListedFileUnderSourceName() const { return listedFileUnderSourceName_; }
  // Why the listed file did not take its source name, or 0.
  int SourceRenameErrno() const { return sourceRenameErrno_; }

  // What became of the listed file's name at the end of an entry without a
  // result.
  struct NameBack {
    enum class Kind {
      NotRenamed,  // the listed file never took another name
      Back,        // it has its listed name again
      Gone,        // it is no longer under its source name
      Kept,        // it keeps its source name: why says why
      LeftThere,   // a stopped run left it under its source name, where it
                   // stays: the entry ended before it took it up
    } kind = Kind::NotRenamed;
    std::string why;  // translated
  };
  NameBack GiveListedFileItsNameBack();
  // The same for an entry refused before anything was touched: nothing is
  // renamed, and a recording that a stopped run left under its source name
  // (with no file under the listed name) stays there, LeftThere.
  NameBack WhereTheRefusedFileIs() const;

  // ---- the destination ----
  // In a run that keeps its sources, the file under the destination's name
  // now (an older destination, never the recording itself) may be replaced
  // by this entry's; nothing else ever is.
  void AllowReplacingOldDestination();
  // The file under the destination's name now, which an earlier run made
  // from this very source, may be replaced by this entry's: made again in
  // its place should it not read back whole.
  void AllowReplacingProvenDestination();
  // Renames the held temporary WAV onto the destination, or beside it under
  // a free name when another file took that name meanwhile. Returns the name
  // it has now, or "" with errno set when that failed.
  std::string CommitTemporaryAsDestination();
  // A run killed in the instant after its finished file took the
  // destination's name left the program's mark on it (the mark comes off
  // right after the rename); no run holds such a file, and it loses the mark
  // here, so that no run ever takes it for a file of its own. Nothing else
  // about the file changes.
  void ClearMarkLeftOnDestination();
  // A destination this entry made itself (a committed output, or the
  // temporary WAV under its new name) goes. True when it went.
  bool RemoveOwnDestination();
  // After a failure: a destination this entry committed goes, an old one or
  // one another run put there stays.
  void RemoveCommittedDestination();

  // ---- the source ----
  // Takes the source away once the run has decided that it may go: to the
  // desktop's trash (the freedesktop.org trash, as a file manager does),
  // where the user can take it back. Only where its disk can hold no trash
  // is it deleted.
  struct SourceRemoval {
    enum class Kind {
      Trashed,     // in the trash
      Deleted,     // its disk holds no trash: deleted; why says why there is none
      NotTrashed,  // the trash refused it: kept, why says why
      NotDeleted,  // its disk holds no trash, and it could not be deleted: kept, why says why
    } kind = Kind::NotTrashed;
    std::string why;
    std::string nameInTrash;  // Trashed: the name the trash gave it, "" when not found
  };
  SourceRemoval RemoveSource();
  // The correction file decoded with the source (a hybrid WavPack file's),
  // once the source went: the same way.
  SourceRemoval RemoveCorrectionFile(const std::string& path);

 private:
  SourceRemoval RemoveFile(const std::string& path);

  std::string entry_;
  EntryNames names_;
  SourceClaim sourceClaim_;  // taken before the temporary WAV, held to the end
  TemporaryWavLock temporaryLock_;
  TemporaryWavLock::Result lockResult_ = TemporaryWavLock::Result::Failed;
  int lockErrno_ = 0;
  int sourceRenameErrno_ = 0;
  bool listedFileUnderSourceName_ = false;
  // The correction file of a WavPack source lies under the source name's.
  bool correctionUnderSourceName_ = false;
  void TakeCorrectionFileName();
};

}  // namespace velmarod
