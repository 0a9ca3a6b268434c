#include "core/PartialFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/RemoveOnAbruptEnd.h"

namespace velmarod {

namespace {

// A name part cut at a character boundary to at most maxBytes bytes.
std::string CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

struct Identity {
  dev_t dev;
  ino_t ino;
};

std::mutex gCommittedLock;
std::vector<Identity> gCommitted;

}  // namespace

std::string CreatePartialFile(const std::string& destination) {
  const std::string folder = GetFolderPart(destination);
  const std::string name = GetFileNamePart(destination);
  const size_t dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // "stem.part-XXXXXX.ext" must stay within the 255 bytes of a file name.
  constexpr size_t kNameMax = 255;
  constexpr size_t kMarker = 12;  // ".part-XXXXXX"
  extension = CutUtf8(extension, 32);
  stem = CutUtf8(stem, kNameMax - kMarker - extension.size());
  std::string path = folder + stem + ".part-XXXXXX" + extension;
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  const int fd = ::mkostemps(buffer.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0) return "";
  // The finished file gets the permissions any new file of the user gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  RegisterForAbruptEnd(buffer.data());
  return std::string(buffer.data());
}

bool CommitPartialFile(const std::string& partial, const std::string& destination) {
  // Renamed or deleted below: either way no longer a partial file to remove.
  ForgetForAbruptEnd(partial);
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  bool ok = fd >= 0 && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  int err = errno;
  if (fd >= 0) ::close(fd);
  if (ok && std::rename(partial.c_str(), destination.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(partial.c_str());
    errno = err;
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(gCommittedLock);
    gCommitted.push_back({st.st_dev, st.st_ino});
  }
  // The new name is on the disk only when the folder is: until then a power
  // cut could leave the folder without it, after the source is gone. A
  // destination whose name is not durable counts as not made (it stays a
  // committed output, so the failed entry removes it).
  return SyncFolderOf(destination);
}

void DiscardPartialFile(const std::string& partial) {
  if (partial.empty()) return;
  ForgetForAbruptEnd(partial);
  ::unlink(partial.c_str());
}

bool IsCommittedOutput(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> hold(gCommittedLock);
  for (const Identity& id : gCommitted) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  }
  return false;
}

void ForgetCommittedOutputs() {
  std::lock_guard<std::mutex> hold(gCommittedLock);
  gCommitted.clear();
}

}  // namespace velmarod
