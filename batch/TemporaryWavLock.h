#pragma once
// A run owns the temporary WAV of the entry it works on: it creates the file
// and holds an exclusive lock on it until the entry is over. A second run
// started on the same file (two terminals, a script started twice) finds the
// file locked and leaves everything alone, instead of deleting the first
// run's temporary WAV under it. A temporary WAV left by a run that was killed
// holds no lock (the system drops it with the process) and is taken over.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/RemoveOnAbruptEnd.h"

namespace velmarod {

class TemporaryWavLock {
 public:
  enum class Result {
    Held,   // the file is ours: created, or a stale one taken over
    InUse,  // another run holds it
    Failed  // it can neither be created nor opened (errno tells why)
  };

  TemporaryWavLock() = default;
  TemporaryWavLock(const TemporaryWavLock&) = delete;
  TemporaryWavLock& operator=(const TemporaryWavLock&) = delete;
  ~TemporaryWavLock();

  // Creates path (or opens the file already there) and locks it. A file that
  // holds no lock is taken over as it is; Empty() then clears what it held.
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

  // Moves the held file onto `to` (replacing a file there in one step); the
  // lock stays with the file until Release. False when the name no longer
  // stands for the held file or the rename fails (errno set).
  bool RenameHeldTo(const std::string& to);

  // Ends the ownership: the lock is dropped, no file is touched.
  void Release();

  bool Created() const { return created_; }

 private:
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

  void Release();

 private:
  int fd_ = -1;
};

}  // namespace velmarod
