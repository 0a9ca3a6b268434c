/*
 * Computes XXH64 with seed 0 over bytes given in pieces, and uses it to describe files by size and
 * checksum. Add folds every whole 32-byte stripe into four lanes and keeps up to 31 leftover bytes
 * in pending_. Value mixes the lanes, the byte total and the leftovers without changing the
 * object, so more bytes can still be added after it. The file functions read with pread from
 * offset 0 in 1 MiB pieces, feed Add, and give a known FileContent only when every wanted byte was
 * read and no stop was asked for.
 */
#include "core/ContentChecksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velmarod {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// Callers pass r between 1 and 63; a 0 would shift by 64, which C++ leaves undefined.
uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The little-endian 64-bit value at p: one load on a little-endian
// processor (the compiler does not merge the byte-by-byte form into one).
uint64_t Read64(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
}

// Assembled byte by byte, so the result is little-endian on any processor.
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Round(uint64_t acc, uint64_t input) { return Rotl(acc + input * kPrime2, 31) * kPrime1; }

uint64_t MergeRound(uint64_t acc, uint64_t lane) { return (acc ^ Round(0, lane)) * kPrime1 + kPrime4; }

}  // namespace

void ContentChecksum::Add(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_ += size;
  // Fewer than 32 bytes in all only wait: 10 pending plus 15 new makes 25, kept for later.
  if (pendingSize_ + size < 32) {
    if (size != 0) std::memcpy(pending_ + pendingSize_, p, size);
    pendingSize_ += size;
    return;
  }
  if (pendingSize_ != 0) {
    // Tops up the pending stripe first: with 20 pending and 50 added, 12 finish that stripe, one
    // full stripe of the remaining 38 is folded, and 6 wait.
    const size_t fill = 32 - pendingSize_;
    std::memcpy(pending_ + pendingSize_, p, fill);
    for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Read64(pending_ + 8 * i));
    p += fill;
    size -= fill;
    pendingSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) {
    lanes_[0] = Round(lanes_[0], Read64(p));
    lanes_[1] = Round(lanes_[1], Read64(p + 8));
    lanes_[2] = Round(lanes_[2], Read64(p + 16));
    lanes_[3] = Round(lanes_[3], Read64(p + 24));
  }
  if (size != 0) std::memcpy(pending_, p, size);
  pendingSize_ = size;
}

uint64_t ContentChecksum::Value() const {
  uint64_t h;
  // The lanes count only once a whole stripe was folded; shorter inputs start from the seed
  // instead.
  if (total_ >= 32) {
    h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
    for (uint64_t lane : lanes_) h = MergeRound(h, lane);
  } else {
    h = kPrime5;  // the seed, 0, plus the fifth prime
  }
  // The byte total goes in before the tail, so inputs that differ only in length differ.
  h += total_;
  const uint8_t* p = pending_;
  size_t left = pendingSize_;
  // Leftover bytes are folded 8, then 4, then 1 at a time, and the final shifts and multiplies
  // spread every bit over the result.
  for (; left >= 8; p += 8, left -= 8) h = Rotl(h ^ Round(0, Read64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    h = Rotl(h ^ (static_cast<uint64_t>(Read32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) h = Rotl(h ^ (*p * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

uint64_t ChecksumOfText(const std::string& text) {
  ContentChecksum sum;
  sum.Add(text.data(), text.size());
  return sum.Value();
}

namespace {

// The bytes of fd from its start: the first limit of them, all of which must
// be read, or (limit < 0) every byte up to its end.
FileContent ContentFromStart(int fd, off_t limit, const std::function<bool()>& stopped) {
  FileContent content;
  std::vector<uint8_t> buffer(size_t{1} << 20);
  ContentChecksum sum;
  // With limit < 0 the loop ends only at end of file, a read of 0; with a limit, a read of 0
  // before it means the file is shorter, and the result stays unknown.
  for (off_t at = 0; limit < 0 || at < limit;) {
    // Checked before each read of up to 1 MiB, so a stop is seen after at most one more read.
    if (stopped && stopped()) return content;
    const size_t want =
        limit < 0 ? buffer.size() : static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buffer.size()), limit - at));
    // pread leaves the descriptor's offset where it was.
    const ssize_t n = ::pread(fd, buffer.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && limit >= 0)) return content;
    if (n == 0) break;
    sum.Add(buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  content.known = true;
  content.size = static_cast<int64_t>(sum.Bytes());
  content.checksum = sum.Value();
  return content;
}

}  // namespace

FileContent ContentOfFile(int fd, const std::function<bool()>& stopped) {
  struct stat st {};
  // Only regular files: a pipe or device could not be read again to the same bytes.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ContentFromStart(fd, -1, stopped);
}

FileContent ContentOfFirstBytes(int fd, off_t size, const std::function<bool()>& stopped) {
  return ContentFromStart(fd, size, stopped);
}

FileContent ContentOfName(const std::string& path, const std::function<bool()>& stopped) {
  if (path.empty()) return {};
  // O_NONBLOCK keeps open from waiting on a pipe under the name, which ContentOfFile then refuses
  // as not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  const FileContent content = ContentOfFile(fd, stopped);
  ::close(fd);
  return content;
}

bool SameContent(const FileContent& a, const FileContent& b) {
  return a.known && b.known && a.size == b.size && a.checksum == b.checksum;
}

}  // namespace velmarod
