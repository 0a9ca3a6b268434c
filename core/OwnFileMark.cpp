#include "core/OwnFileMark.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace velmarod {

namespace {

constexpr const char* kAttribute = "user.velmarod.own-file";
constexpr const char kValue[] = "velmarod";
constexpr size_t kValueBytes = sizeof kValue - 1;

bool IsMark(const char* value, ssize_t length) {
  return length == static_cast<ssize_t>(kValueBytes) && std::memcmp(value, kValue, kValueBytes) == 0;
}

}  // namespace

bool MarkAsOwnFile(int fd) { return ::fsetxattr(fd, kAttribute, kValue, kValueBytes, 0) == 0; }

void RemoveOwnFileMark(int fd) {
  const int err = errno;
  ::fremovexattr(fd, kAttribute);
  errno = err;
}

bool CarriesOwnFileMark(int fd) {
  char value[kValueBytes + 1];
  const int err = errno;
  const ssize_t length = ::fgetxattr(fd, kAttribute, value, sizeof value);
  errno = err;
  return IsMark(value, length);
}

bool CarriesOwnFileMark(const std::string& path) {
  char value[kValueBytes + 1];
  const int err = errno;
  const ssize_t length = ::lgetxattr(path.c_str(), kAttribute, value, sizeof value);
  errno = err;
  return IsMark(value, length);
}

}  // namespace velmarod
