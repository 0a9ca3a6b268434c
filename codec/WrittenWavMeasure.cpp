#include "codec/WrittenWavMeasure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/OwnFileMark.h"
#include "core/RegularFile.h"

namespace velmarod {

namespace {

constexpr uint64_t kHeaderBytes = kWrittenWavHeaderBytes;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Reads exactly count bytes at offset; false on a short read or an error.
bool ReadAt(int fd, uint8_t* into, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool ParseWrittenWavHeader(const uint8_t (&h)[kWrittenWavHeaderBytes], WrittenWavHeader& header) {
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || std::memcmp(h + 38, "data", 4) != 0)
    return false;
  header.tag = Le16(h + 20);
  header.channels = Le16(h + 22);
  header.rate = Le32(h + 24);
  header.bits = Le16(h + 34);
  header.dataBytes = Le32(h + 42);
  return true;
}

WrittenWavMeasure::WrittenWavMeasure(std::string path, bool profileSound)
    : path_(std::move(path)), profileSound_(profileSound) {}

WrittenWavMeasure::~WrittenWavMeasure() {
  if (fd_ >= 0) ::close(fd_);
}

bool WrittenWavMeasure::ReadHeader(uint32_t& dataBytes) {
  if (fd_ < 0) {
    // The writer makes the file: until then there is nothing to measure.
    fd_ = OpenRegularFile(path_, FollowLinks::No);
    if (fd_ < 0) return false;
  }
  uint8_t h[kWrittenWavHeaderBytes];
  WrittenWavHeader header;
  if (!ReadAt(fd_, h, sizeof h, 0) || !ParseWrittenWavHeader(h, header)) return false;
  const uint16_t tag = header.tag;
  const uint16_t channels = header.channels;
  const uint32_t rate = header.rate;
  const uint16_t bits = header.bits;
  const uint32_t frameBytes = static_cast<uint32_t>(channels) * bits / 8;
  if (frameBytes == 0) return false;
  if (!started_) {
    tag_ = tag;
    channels_ = channels;
    rate_ = rate;
    bits_ = bits;
    frameBytes_ = frameBytes;
    if (profileSound_) levels_.profile.Start(rate);
    block_.resize(size_t{frameBytes} * 16384);
    started_ = true;
  } else if (tag != tag_ || channels != channels_ || rate != rate_ || bits != bits_) {
    return false;  // the writer never changes its format: this is another file
  }
  dataBytes = header.dataBytes;
  return true;
}

bool WrittenWavMeasure::Measure(uint64_t upTo, size_t maxBytes) {
  bool any = false;
  while (measured_ + frameBytes_ <= upTo && maxBytes >= frameBytes_) {
    uint64_t want = std::min<uint64_t>({block_.size(), upTo - measured_, maxBytes});
    want -= want % frameBytes_;
    if (!ReadAt(fd_, block_.data(), static_cast<size_t>(want), kHeaderBytes + measured_)) return any;
    MeasureSamples(block_.data(), static_cast<size_t>(want), tag_, bits_, channels_, levels_);
    measured_ += want;
    maxBytes -= static_cast<size_t>(want);
    any = true;
  }
  return any;
}

bool WrittenWavMeasure::Step(size_t maxBytes) {
  uint32_t stated = 0;
  if (!started_ && !ReadHeader(stated)) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < kHeaderBytes) return false;
  // Only what lies below the file's size now: the frame being written is
  // measured at the next step. The last bytes may be no samples at all but
  // the token a writer puts after them before its final header: they are
  // left to the end, which measures up to the size that header states.
  const uint64_t written = static_cast<uint64_t>(st.st_size) - kHeaderBytes;
  if (written <= kOwnFileTokenTailBytes) return false;
  return Measure(written - kOwnFileTokenTailBytes, maxBytes);
}

bool WrittenWavMeasure::Finish(SampleLevels& levels) {
  // What was measured must be the file that stands under the name now: one
  // put in its place meanwhile is another file.
  if (fd_ >= 0) {
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0 || ::lstat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
      return false;
  }
  uint32_t dataBytes = 0;
  if (!ReadHeader(dataBytes)) return false;
  // The writer puts nothing after the samples but the token of the
  // program's record of the file, where one stands for the mark on its
  // disk: other bytes than the header states are samples it does not count.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == kHeaderBytes + dataBytes + kOwnFileTokenTailBytes && EndsWithOwnFileToken(path_))
    size -= kOwnFileTokenTailBytes;
  if (size != kHeaderBytes + dataBytes) return false;
  const uint64_t whole = dataBytes - dataBytes % frameBytes_;
  if (whole < measured_) return false;
  Measure(whole, SIZE_MAX);
  if (measured_ != whole) return false;
  levels = std::move(levels_);
  return true;
}

}  // namespace velmarod
