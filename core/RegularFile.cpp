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

}  // namespace

int OpenRegularFile(const std::string& path, FollowLinks links, int access) {
  int fd;
  do {
    fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == FollowLinks::No ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A folder cannot be opened for writing, nor a socket at all: each is
    // passed over all the same.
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
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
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
  int fd;
  // Not emptied on open: what stands there is looked at first. A pipe that
  // nobody reads refuses a writer that will not wait (ENXIO).
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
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
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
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
