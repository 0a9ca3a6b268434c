#include "platform/RiffReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velmarod {
namespace {

// The bytes read at a time while zeros are passed over.
constexpr int64_t kZeroBlockBytes = 1 << 16;
// Chunks a search walks between two looks at the stop check.
constexpr unsigned kChunksPerStopCheck = 4096;

uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::string FourCCToString(FourCC code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xFFu);
  return text;
}

RiffReader::~RiffReader() { Close(); }

bool RiffReader::Open(const std::string& path) {
  Close();
  // Without waiting: a pipe under the name would make a plain open wait for
  // a writer, and a device, a socket or a folder holds no RIFF file either.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A socket cannot be opened at all (nor a device without its driver).
    if (errno == ENXIO) errno = ENODATA;
    return false;
  }
  return Adopt(fd);
}

bool RiffReader::Adopt(int fd) {
  Close();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODATA;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  fd_ = fd;
  fileSize_ = static_cast<int64_t>(st.st_size);
  position_ = 0;
  return true;
}

void RiffReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileSize_ = 0;
  position_ = 0;
}

int64_t RiffReader::ReadAt(int64_t offset, void* buffer, int64_t count) const {
  return ReadAtUntil(offset, buffer, count, [] { return false; });
}

int64_t RiffReader::ReadAtUnlessStopped(int64_t offset, void* buffer, int64_t count) const {
  return ReadAtUntil(offset, buffer, count, [this] { return StopAsked(); });
}

int64_t RiffReader::ReadAtUntil(int64_t offset, void* buffer, int64_t count,
                                const std::function<bool()>& stopped) const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (done > 0 && stopped()) break;
    ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

int64_t RiffReader::Read(void* buffer, int64_t count) {
  int64_t got = ReadAt(position_, buffer, count);
  if (got > 0) position_ += got;
  return got;
}

bool RiffReader::Seek(int64_t offset) {
  if (fd_ < 0 || offset < 0) return false;
  position_ = offset;
  return true;
}

RiffStatus RiffReader::Descend(RiffChunk& chunk, const RiffChunk* parent, RiffFind how) {
  if (fd_ < 0) return RiffStatus::NotOpen;
  // The area searched ends with the parent's payload or with the file,
  // whichever comes first: a size field claiming more than the file holds
  // must not send the search past its end.
  int64_t end = fileSize_;
  if (parent != nullptr) {
    int64_t parentEnd = parent->dataOffset + static_cast<int64_t>(parent->size);
    if (parentEnd < end) end = parentEnd;
  }
  const FourCC wantedId = chunk.id;
  const FourCC wantedType = chunk.formType;
  int64_t pos = position_;
  unsigned walked = 0;
  while (pos + 8 <= end) {
    if (++walked % kChunksPerStopCheck == 0 && StopAsked()) return RiffStatus::Stopped;
    uint8_t header[12];
    int64_t got = ReadAt(pos, header, 8);
    if (got < 0) return RiffStatus::ReadError;
    if (got < 8) break;
    RiffChunk found;
    found.id = LittleEndian32(header);
    found.size = LittleEndian32(header + 4);
    found.dataOffset = pos + 8;
    if (found.id == 0 && found.size == 0) {
      // No chunk: a stretch of zeros (the hole of a sparse file, the space
      // after a form whose size is a placeholder), which would otherwise be
      // walked eight bytes at a time, for minutes over gigabytes.
      const RiffStatus passed = PassZeros(pos, end);
      if (passed != RiffStatus::Ok) return passed;
      continue;
    }
    const bool isForm = found.id == kFourCCRiff || found.id == kFourCCList;
    if (isForm) {
      got = ReadAt(pos + 8, header + 8, 4);
      if (got < 0) return RiffStatus::ReadError;
      if (got == 4) found.formType = LittleEndian32(header + 8);
    }
    bool match = false;
    switch (how) {
      case RiffFind::Next:
        match = true;
        break;
      case RiffFind::Chunk:
        match = found.id == wantedId;
        break;
      case RiffFind::Riff:
        match = found.id == kFourCCRiff && found.formType == wantedType;
        break;
      case RiffFind::List:
        match = found.id == kFourCCList && found.formType == wantedType;
        break;
    }
    if (match) {
      chunk = found;
      position_ = found.dataOffset + (isForm && found.size >= 4 ? 4 : 0);
      return RiffStatus::Ok;
    }
    pos = found.EndOffset();
  }
  position_ = end > position_ ? end : position_;
  return RiffStatus::NotFound;
}

RiffStatus RiffReader::PassZeros(int64_t& pos, int64_t end) const {
  std::vector<uint8_t> block;
  while (pos + 8 <= end) {
    if (StopAsked()) return RiffStatus::Stopped;
    // A hole is zeros that need not be read; past the last data the file
    // holds nothing but one. (A file system that cannot tell says EINVAL,
    // and every byte is read.)
    off_t data = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = static_cast<off_t>(fileSize_);
    if (data > pos) {
      pos += (std::min<int64_t>(data, end) - pos) / 8 * 8;
      if (pos + 8 > end || data > end) break;
    }
    block.resize(static_cast<size_t>(kZeroBlockBytes));
    const int64_t got = ReadAtUnlessStopped(pos, block.data(), std::min(kZeroBlockBytes, end - pos));
    if (StopAsked()) return RiffStatus::Stopped;
    if (got < 0) return RiffStatus::ReadError;
    if (got < 8) break;
    const auto first = std::find_if(block.begin(), block.begin() + got, [](uint8_t b) { return b != 0; });
    const int64_t zeros = first - block.begin();
    pos += zeros / 8 * 8;
    if (zeros < got) return RiffStatus::Ok;  // the header at pos holds that byte
  }
  return RiffStatus::Ok;
}

RiffStatus RiffReader::Ascend(const RiffChunk& chunk) {
  if (fd_ < 0) return RiffStatus::NotOpen;
  position_ = chunk.EndOffset();
  return RiffStatus::Ok;
}

}  // namespace velmarod
