/*
 * Loops write() until all of text is sent, retrying on EINTR and after short writes. A zero or
 * failing write returns false.
 */
#include "core/WholeWrite.h"

#include <unistd.h>

#include <cerrno>

namespace velmarod {

bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace velmarod
