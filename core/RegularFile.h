#pragma once
// Opening a file the program reads for itself (its records in the data
// folder, a settings file, a preset, a list file, the language file, a
// temporary WAV) so that whatever stands under the name cannot hold the run.
// A pipe with no writer would make a plain open wait for one, with Stop
// unheard; a device or a folder holds no such file either. The name is opened
// without waiting, the open file is looked at, and only a regular file is
// handed on (in blocking mode again); anything else is passed over with a
// line in the session log, once for each name.
#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace velmarod {

enum class FollowLinks : bool { No, Yes };

// The regular file under path, opened with access (O_RDONLY or O_RDWR); with
// FollowLinks::No a symbolic link is refused (ELOOP). -1 with errno when not:
// the system's reason, or ENODATA when the name stands for something that is
// no regular file (then passed over with a line in the session log).
int OpenRegularFile(const std::string& path, FollowLinks links, int access = O_RDONLY);

// The same as a stream: mode "rb" reads, "r+b" reads and writes (the
// access OpenRegularFile is given). nullptr with errno when not.
std::FILE* OpenRegularStream(const std::string& path, FollowLinks links, const char* mode);

// The regular file under path opened for writing and emptied, made when
// there is none (mode for a new file: 0666 less the umask). -1 with errno
// when not: the system's reason, or ENODATA when the name stands for
// something that is no regular file (a pipe, even one another program reads,
// a socket, a device, a folder), then passed over with a line in the session
// log. Never waits on what stands there.
int CreateRegularFile(const std::string& path);

// What reading a small file came to.
enum class SmallFileRead {
  Read,          // bytes holds the whole file
  CannotOpen,    // errno says why
  NotRegular,    // a pipe, a device, a socket or a folder: passed over
  TooLarge,      // larger than maxBytes (also when it grew while read)
  ReadFailed,    // errno says why
};

// The whole of the regular file under path, when it holds no more than
// maxBytes.
SmallFileRead ReadSmallRegularFile(const std::string& path, FollowLinks links, size_t maxBytes, std::string& bytes);

}  // namespace velmarod
