#include "platform/RiffReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmarod {
namespace {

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
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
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
  while (pos + 8 <= end) {
    uint8_t header[12];
    int64_t got = ReadAt(pos, header, 8);
    if (got < 0) return RiffStatus::ReadError;
    if (got < 8) break;
    RiffChunk found;
    found.id = LittleEndian32(header);
    found.size = LittleEndian32(header + 4);
    found.dataOffset = pos + 8;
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

RiffStatus RiffReader::Ascend(const RiffChunk& chunk) {
  if (fd_ < 0) return RiffStatus::NotOpen;
  position_ = chunk.EndOffset();
  return RiffStatus::Ok;
}

}  // namespace velmarod
