#pragma once
// The mark that tells a file this program made for itself (the temporary WAV
// of an entry, a destination being written) from a file that only has such
// a name. A name is no proof: a recording may be called a_TMP.WAV. The mark
// is an extended attribute written on the file the moment the program
// creates it, and taken off once the file has taken a destination's name. A
// file under one of the program's names that does not carry it is the
// user's: it is never written over, renamed or deleted.
//
// A file system that takes no extended attributes keeps no mark: a file the
// program left there after it was killed cannot be proven its own, and is
// then left alone and named, which costs the user a deletion by hand and
// never a recording.
#include <string>

namespace velmarod {

// Marks the file open on fd; false when the file system keeps no mark.
bool MarkAsOwnFile(int fd);
// Takes the mark off again (nothing when there is none).
void RemoveOwnFileMark(int fd);
// Whether the file carries the mark: through fd, or under path, never
// through a symbolic link (a link is never the program's own).
bool CarriesOwnFileMark(int fd);
bool CarriesOwnFileMark(const std::string& path);

}  // namespace velmarod
