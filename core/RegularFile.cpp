#include "core/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "core/SessionLog.h"

namespace velmarod {

namespace {

// Each name once: the program's records are looked at many times in a run.
void NotePassedOver(const std::string& path) {
  static std::mutex lock;
  static std::set<std::string> noted;
  {
    const std::lock_guard<std::mutex> held(lock);
    if (!noted.insert(path).second) return;
  }
  LogLine("%s was passed over: it is not a regular file (it is a pipe, a device, a socket or a folder)", path);
}

// Opens path with flags (O_NONBLOCK added: never waits on what stands
// there) and hands on the descriptor in blocking mode only when it is a
// regular file. A folder that cannot be opened so, a socket (which cannot be
// opened at all) and a pipe that nobody reads opened for writing (ENXIO) are
// passed over like anything else that is no regular file.
int OpenOnlyRegular(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EISDIR || errno == ENXIO) {
      NotePassedOver(path);
      errno = ENODATA;
    }
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    NotePassedOver(path);
    errno = ENODATA;
    return -1;
  }
  const int blocking = ::fcntl(fd, F_GETFL);
  if (blocking < 0 || ::fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path, FollowLinks links, int access) {
  return OpenOnlyRegular(path, access | (links == FollowLinks::No ? O_NOFOLLOW : 0));
}

std::FILE* OpenRegularStream(const std::string& path, FollowLinks links, const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd = OpenRegularFile(path, links, update ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return stream;
}

int CreateRegularFile(const std::string& path) {
  // Not emptied on open: what stands there is looked at first.
  const int fd = OpenOnlyRegular(path, O_WRONLY | O_CREAT, 0666);
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

SmallFileRead ReadSmallRegularFile(const std::string& path, FollowLinks links, size_t maxBytes, std::string& bytes) {
  bytes.clear();
  const int fd = OpenRegularFile(path, links);
  if (fd < 0) return errno == ENODATA ? SmallFileRead::NotRegular : SmallFileRead::CannotOpen;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return SmallFileRead::TooLarge;
  }
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      bytes.clear();
      errno = err;
      return SmallFileRead::ReadFailed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (bytes.size() > maxBytes) {
      ::close(fd);
      bytes.clear();
      return SmallFileRead::TooLarge;
    }
  }
  ::close(fd);
  return SmallFileRead::Read;
}

}  // namespace velmarod
