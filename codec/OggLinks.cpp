#include "codec/OggLinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/RunFlags.h"

namespace velmarod {

namespace {

constexpr uint8_t kBeginsStream = 0x02;
constexpr size_t kHeaderBytes = 27;

uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The checksum of Ogg pages: CRC-32 with the polynomial 0x04C11DB7, not
// reflected, starting from 0.
uint32_t OggCrc(uint32_t crc, const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kTable[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

class PageReader {
 public:
  explicit PageReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~PageReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  uint64_t size() const { return size_; }

  // The whole page at offset when its checksum holds: its bytes and flags.
  bool PageAt(uint64_t offset, uint64_t& bytes, uint8_t& flags) {
    uint8_t header[kHeaderBytes + 255];
    if (!Read(offset, header, kHeaderBytes) || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return false;
    const size_t segments = header[26];
    if (!Read(offset + kHeaderBytes, header + kHeaderBytes, segments)) return false;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += header[kHeaderBytes + i];
    body_.resize(body);
    if (!Read(offset + kHeaderBytes + segments, body_.data(), body)) return false;
    // The checksum is taken with its own field as zeros.
    static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
    uint32_t crc = OggCrc(OggCrc(OggCrc(0, header, 22), kZeros, 4), header + 26, 1 + segments);
    crc = OggCrc(crc, body_.data(), body);
    if (crc != Le32(header + 22)) return false;
    bytes = kHeaderBytes + segments + body;
    flags = header[5];
    return true;
  }

  // Where the next capture pattern lies after offset; size() when none.
  uint64_t NextCapture(uint64_t offset) {
    uint8_t block[1 << 16];
    for (uint64_t at = offset + 1; at < size_;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, size_ - at));
      if (!Read(at, block, want)) return size_;
      for (size_t i = 0; i + 4 <= want; ++i)
        if (std::memcmp(block + i, "OggS", 4) == 0) return at + i;
      if (want < 4) return size_;
      at += want - 3;
    }
    return size_;
  }

 private:
  bool Read(uint64_t offset, uint8_t* to, size_t n) {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, to + done, n - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
  uint64_t size_ = 0;
  std::vector<uint8_t> body_;
};

}  // namespace

std::vector<OggLink> FindOggLinks(const std::string& path) {
  PageReader reader(path);
  uint64_t bytes = 0;
  uint8_t flags = 0;
  if (!reader.PageAt(0, bytes, flags) || (flags & kBeginsStream) == 0) return {};
  std::vector<uint64_t> starts = {0};
  // A stream's first page after a page of any stream starts the next link;
  // the first pages of the streams of one link follow each other.
  bool afterFirstPages = false;
  for (uint64_t at = bytes; at < reader.size();) {
    // Every page of a long recording is read: a Stop ends the walk.
    if (GetUserAbort() != 0) return {};
    if (!reader.PageAt(at, bytes, flags)) {
      at = reader.NextCapture(at);
      continue;
    }
    if ((flags & kBeginsStream) == 0) {
      afterFirstPages = true;
    } else if (afterFirstPages) {
      starts.push_back(at);
      afterFirstPages = false;
    }
    at += bytes;
  }
  std::vector<OggLink> links;
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : reader.size();
    links.push_back(OggLink{starts[i], end - starts[i]});
  }
  return links;
}

}  // namespace velmarod
