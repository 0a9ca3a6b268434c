#pragma once
// What a run ended at once (a kill, a power cut) may leave in the trash. A
// move to the trash writes the entry's information file first and moves the
// file after it; a run ended between the two leaves an information file
// without its file, which a file manager shows as a trashed file that can be
// neither restored nor emptied cleanly.
//
// Before each move the run notes what it is about to move (a small file in
// the program's data folder, locked while the move goes on). A later run
// looks at the notes of runs that ended, and deletes an information file
// only on that proof: it lies in a trash that the noted file could go to,
// its name is one the trash gives the noted file, it was written after the note,
// its file is not in the trash, and what it holds is nothing yet or names
// the noted file. Any other information file is left as it is.
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmarod {

// Notes the move of `path` (as the run names it, relative to the current
// folder or absolute) to the trash until it goes; nothing is noted when the
// data folder cannot be written.
class TrashMoveNote {
 public:
  explicit TrashMoveNote(const std::string& path);
  ~TrashMoveNote();
  TrashMoveNote(const TrashMoveNote&) = delete;
  TrashMoveNote& operator=(const TrashMoveNote&) = delete;

 private:
  std::string note_;
  int fd_ = -1;
};

// Deletes the information files that the moves noted by runs that ended left
// without their files, and those runs' notes. Returns the information files
// deleted.
std::vector<std::string> RemoveTrashLeftoversOfEndedRuns();

// Whether the trash holds, under a name it gives `path` (absolute), a file
// of `size` bytes that went there from `path` in the seconds after `since`:
// its information file names path and was written then.
bool TrashHoldsFileMovedAt(const std::string& path, const timespec& since, int64_t size);

// The highest folder above `folder` on the same disk: where a disk of its
// own keeps its trash; "" when folder cannot be looked at.
std::string TopFolderOfDisk(const std::string& folder);

// The folder that holds the notes (for tests).
std::string TrashMoveNotesFolder();

// Hands `take` each note named `prefix` and its random part in the notes
// folder that no running run holds (a run holds its notes locked), open and
// locked, with the note's modification time; each note is removed after.
void TakeNotesOfEndedRuns(const char* prefix, const std::function<void(int fd, const timespec& written)>& take);

}  // namespace velmarod
