#pragma once
// A destination is written under a temporary name in its own folder and takes
// its final name only when it is complete and on the disk. A run that is
// killed (or a disk that fills) half way therefore never leaves a cut file
// under the destination's name, where it could pass for a finished one.
//
//   const std::string part = CreatePartialFile(destination);
//   ... write part ...
//   if (ok) CommitPartialFile(part, destination); else DiscardPartialFile(part);
#include <string>

namespace velmarod {

// Creates a new, empty file of a unique name in the folder of destination
// and returns its name, or "" with errno set. The name ends in destination's
// extension, so that a program writing it by name still sees the format.
std::string CreatePartialFile(const std::string& destination);

// Writes the partial file to the disk, moves it onto destination in one
// step (replacing a file there) and writes the folder to the disk, so that
// the new name survives a power cut. The destination then counts as made by
// this run (IsCommittedOutput). False with errno set when it fails; the
// partial file is then deleted (or, when only the folder could not be
// written, left under the destination's name as a committed output).
bool CommitPartialFile(const std::string& partial, const std::string& destination);

// Deletes the partial file (nothing when the name is empty).
void DiscardPartialFile(const std::string& partial);

// The destinations committed since the last ForgetCommittedOutputs: a run
// deletes a destination only when it is the very file it made itself, never
// one that another run has put under the same name.
bool IsCommittedOutput(const std::string& destination);
void ForgetCommittedOutputs();

}  // namespace velmarod
