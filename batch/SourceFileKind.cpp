#include "batch/SourceFileKind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/AudioError.h"

namespace velmarod {

namespace {

// What a file of this type is, in the words of a reason.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string LinkTarget(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string WhyNoRegularFile(const std::string& path) {
  struct stat st {};
  if (path.empty()) return "";
  if (::stat(path.c_str(), &st) != 0) {
    // A link that leads to no file: renamed or deleted, it would only lose
    // the user's link, and nothing could be read through it.
    const int err = errno;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return "";
    if (err == ELOOP) return "it is a link that leads round in a circle of links, not a file";
    return "it is a link to " + LinkTarget(path) + ", which leads to no file (" + GetSystemErrorText(err) + ")";
  }
  if (S_ISREG(st.st_mode)) return "";
  struct stat own {};
  if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    const std::string target = LinkTarget(path);
    if (!target.empty()) return "it is a link to " + target + ", " + KindOf(st.st_mode) + ", not a file";
  }
  return std::string("it is ") + KindOf(st.st_mode) + ", not a file";
}

std::string WhyNoRegularFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) return "";
  return std::string("it is ") + KindOf(st.st_mode) + ", not a file";
}

}  // namespace velmarod
