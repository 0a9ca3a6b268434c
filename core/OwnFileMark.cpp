#include "core/OwnFileMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/AppFolders.h"
#include "core/RemoveOnAbruptEnd.h"

namespace velmarod {

namespace {

constexpr const char* kAttribute = "user.velmarod.own-file";
constexpr const char kValue[] = "velmarod";
constexpr size_t kValueBytes = sizeof kValue - 1;

bool IsMark(const char* value, ssize_t length) {
  return length == static_cast<ssize_t>(kValueBytes) && std::memcmp(value, kValue, kValueBytes) == 0;
}

// ---- the records, for file systems that keep no mark ----
//
// One small file per marked file, named after its device and inode, holding
// the name the file was made under (as the system names the open file) and
// its modification time then:
//   /media/disk/rec/a_TMP.WAV\n
//   1718000000 123456789\n
// The name guards against an inode number that the disk gave to another file
// after a remount; the time against a file older than the one made: the
// program's file only gets newer as it is written.

std::string RecordPath(dev_t device, ino_t inode) {
  const std::string folder = OwnFileRecordFolder();
  if (folder.empty()) return "";
  char name[64];
  std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64, static_cast<uint64_t>(device), static_cast<uint64_t>(inode));
  return folder + name;
}

// The name under which the system knows the open file, or "".
std::string OpenFileName(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::vector<char> name(4096 + 1);
  const ssize_t n = ::readlink(link, name.data(), name.size() - 1);
  if (n <= 0 || static_cast<size_t>(n) >= name.size() - 1) return "";
  return std::string(name.data(), static_cast<size_t>(n));
}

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

// Writes the record of the file open on fd and puts it on the disk (the
// record's folder too) before the file is used.
bool WriteRecord(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string name = OpenFileName(fd);
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  std::error_code ec;
  if (name.empty() || record.empty()) return false;
  std::filesystem::create_directories(OwnFileRecordFolder(), ec);
  if (ec) return false;
  const std::string text = name + "\n" + std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec)) + " " +
                           std::to_string(static_cast<int64_t>(st.st_mtim.tv_nsec)) + "\n";
  // Written under a fresh name and renamed onto the record's: a record is
  // either whole or not there.
  std::string partial = record + ".XXXXXX";
  const int out = ::mkostemp(partial.data(), O_CLOEXEC);
  if (out < 0) return false;
  const bool written = WriteWhole(out, text) && ::fsync(out) == 0;
  ::close(out);
  if (!written || ::rename(partial.c_str(), record.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  // The new name is on the disk only once the folder is.
  const int folder = ::open(OwnFileRecordFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  // A process ended at once deletes the file, and its record with it.
  ForgetForAbruptEnd(record);
  RegisterForAbruptEnd(record);
  return true;
}

// Whether a record proves the file open on fd the program's.
bool RecordProves(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  if (record.empty()) return false;
  const int in = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 3 * sizeof buffer) break;
  }
  ::close(in);
  const size_t lineEnd = text.find('\n');
  if (lineEnd == std::string::npos || lineEnd == 0) return false;
  long long seconds = 0, nanoseconds = 0;
  if (std::sscanf(text.c_str() + lineEnd + 1, "%lld %lld", &seconds, &nanoseconds) != 2) return false;
  if (text.compare(0, lineEnd, OpenFileName(fd)) != 0) return false;
  const bool older = st.st_mtim.tv_sec < seconds || (st.st_mtim.tv_sec == seconds && st.st_mtim.tv_nsec < nanoseconds);
  return !older;
}

}  // namespace

std::string OwnFileRecordFolder() {
  const std::string data = GetAppDataFolder();
  if (data.empty()) return "";
  return data + "/" + kProductFolderName + "/Own files/";
}

bool MarkAsOwnFile(int fd) {
  const int err = errno;
  const bool marked = ::fsetxattr(fd, kAttribute, kValue, kValueBytes, 0) == 0 || WriteRecord(fd);
  errno = err;
  return marked;
}

void RemoveOwnFileMark(int fd) {
  const int err = errno;
  ::fremovexattr(fd, kAttribute);
  struct stat st {};
  if (::fstat(fd, &st) == 0) ForgetOwnFileRecord(st.st_dev, st.st_ino);
  errno = err;
}

bool CarriesOwnFileMark(int fd) {
  char value[kValueBytes + 1];
  const int err = errno;
  const ssize_t length = ::fgetxattr(fd, kAttribute, value, sizeof value);
  const bool carries = IsMark(value, length) || RecordProves(fd);
  errno = err;
  return carries;
}

bool CarriesOwnFileMark(const std::string& path) {
  char value[kValueBytes + 1];
  const int err = errno;
  const ssize_t length = ::lgetxattr(path.c_str(), kAttribute, value, sizeof value);
  bool carries = IsMark(value, length);
  if (!carries) {
    // Looked at without being opened for reading, and never through a link.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      carries = RecordProves(fd);
      ::close(fd);
    }
  }
  errno = err;
  return carries;
}

bool HasOwnFileRecord(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  struct stat recorded {};
  return !record.empty() && ::lstat(record.c_str(), &recorded) == 0;
}

bool KeepsOwnFileMarks(int fd) {
  char value[kValueBytes + 1];
  const int err = errno;
  const bool keeps = ::fgetxattr(fd, kAttribute, value, sizeof value) >= 0 || (errno != ENOTSUP && errno != EOPNOTSUPP);
  errno = err;
  return keeps;
}

void ForgetOwnFileRecord(dev_t device, ino_t inode) {
  const std::string record = RecordPath(device, inode);
  if (record.empty()) return;
  const int err = errno;
  ForgetForAbruptEnd(record);
  ::unlink(record.c_str());
  errno = err;
}

void ForgetOwnFileRecord(const std::string& path) {
  struct stat st {};
  const int err = errno;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ForgetOwnFileRecord(st.st_dev, st.st_ino);
  errno = err;
}

}  // namespace velmarod
