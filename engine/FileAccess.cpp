/*
 * Moves whole byte ranges between memory and a file descriptor at absolute offsets, looping over
 * pread and pwrite until every byte is done and retrying on EINTR; FlushedDescriptor flushes a
 * stdio stream before handing over its descriptor.
 */
#include "engine/FileAccess.h"

#include <cerrno>
#include <unistd.h>

namespace velmarod {

bool ReadFullyAt(int fd, void* buffer, size_t n, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  if (n == 0) {
    // Nothing to read counts as a failed read: an empty chunk is an error.
    errno = 0;
    return false;
  }
  auto* p = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < n) {
    // Each retry reads at offset + got: after a short read of 300 of 1000 bytes at 4096, the next
    // call asks for 700 at 4396.
    const ssize_t r = pread(fd, p + got, n - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = 0;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteFullyAt(int fd, const void* buffer, size_t n, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  const auto* p = static_cast<const char*>(buffer);
  size_t put = 0;
  while (put < n) {
    const ssize_t w = pwrite(fd, p + put, n - put, static_cast<off_t>(offset + static_cast<int64_t>(put)));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero-byte write sets EIO, so this failure still leaves a nonzero errno.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    put += static_cast<size_t>(w);
  }
  return true;
}

int FlushedDescriptor(FILE* file) {
  if (file == nullptr) return -1;
  std::fflush(file);
  std::clearerr(file);
  return fileno(file);
}

}  // namespace velmarod
