/*
 * Opens a source file, by path or by duplicating a caller's descriptor, takes its size once, and
 * serves byte ranges from one buffer that pread refills. Copy and Holds go through At and turn its
 * partial answers into all-or-nothing ones.
 */
#include "codec/length/ByteReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmarod::length {

namespace {

// A descriptor of the file open as fd, of its own; -1 (errno saying why)
// when none can be had.
int DuplicateDescriptor(int fd) {
  // A negative descriptor sets EBADF, so the constructor's strerror gives a real reason.
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  // The duplicate is the reader's to close, so the caller's own descriptor stays open.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

ByteReader::ByteReader(const std::string& path) : ByteReader(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true) {}

ByteReader::ByteReader(int fd) : ByteReader(DuplicateDescriptor(fd), true) {}

ByteReader::ByteReader(int ownFd, bool) {
  fd_ = ownFd;
  if (fd_ < 0) {
    readError_ = std::strerror(errno);
    return;
  }
  struct stat st {};
  // Anything but a regular file is closed and left at -1 with size 0, so every later At returns
  // nullptr.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    readError_ = "it is no regular file";
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // The size is read once: bytes the file gains later are never read, and a file that shrinks
  // shows up as short reads.
  size_ = static_cast<uint64_t>(st.st_size);
}

ByteReader::~ByteReader() {
  if (fd_ >= 0) ::close(fd_);
}

const uint8_t* ByteReader::At(uint64_t offset, size_t count, size_t* available) {
  *available = 0;
  // looks_ starts at 0, so the first look checks, and after that one look in each
  // kLooksPerStopCheck.
  if (looks_++ % kLooksPerStopCheck == 0) ThrowWhenStopped();
  if (fd_ < 0 || offset >= size_) return nullptr;
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  if (offset >= bufferStart_ && offset + count <= bufferStart_ + bufferBytes_) {
    *available = count;
    return buffer_.data() + (offset - bufferStart_);
  }
  // A walk goes forward: the block starts at the bytes asked for.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(count, kBlockBytes), size_ - offset));
  if (buffer_.size() < want) buffer_.resize(want);
  bufferStart_ = offset;
  bufferBytes_ = 0;
  while (bufferBytes_ < want) {
    // A slow disk gives a block in many short reads.
    ThrowWhenStopped();
    const ssize_t got = ::pread(fd_, buffer_.data() + bufferBytes_, want - bufferBytes_,
                                static_cast<off_t>(offset + bufferBytes_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      readError_ = std::strerror(errno);
      break;
    }
    if (got == 0) break;  // the file shrank meanwhile
    bufferBytes_ += static_cast<size_t>(got);
  }
  *available = std::min(count, bufferBytes_);
  return *available != 0 ? buffer_.data() : nullptr;
}

std::vector<uint8_t> ByteReader::Copy(uint64_t offset, size_t count) {
  size_t available = 0;
  const uint8_t* p = At(offset, count, &available);
  if (available < count) return {};
  return std::vector<uint8_t>(p, p + count);
}

bool ByteReader::Holds(uint64_t offset, const char* text) {
  const size_t n = std::strlen(text);
  size_t available = 0;
  const uint8_t* p = At(offset, n, &available);
  return available == n && std::memcmp(p, text, n) == 0;
}

}  // namespace velmarod::length
