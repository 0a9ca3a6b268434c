#pragma once
// The bytes of a source file for the readings of its length: read through
// pread in blocks of at least kBlockBytes, so that a walk that looks at a
// few bytes of every frame of a long recording costs one system call per
// block, not one per frame.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmarod::length {

// Thrown by every look at the bytes once the stop check said yes: it leaves
// the reading from wherever it is, however the walk that reads handles bytes
// that are not there.
class ReadingStopped : public std::runtime_error {
 public:
  ReadingStopped() : std::runtime_error("the reading was stopped") {}
};

class ByteReader {
 public:
  static constexpr size_t kBlockBytes = size_t{256} << 10;

  explicit ByteReader(const std::string& path);
  // The file open as fd (which stays the caller's), as large as it is now.
  explicit ByteReader(int fd);
  ~ByteReader();
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }

  // A check asked at the first look at the bytes, then once every
  // kLooksPerStopCheck looks (a walk may look at every byte, which costs a
  // few nanoseconds where the check costs more) and before every read from
  // the disk: a reading that nobody waits for any more (the run stopped)
  // ends there with ReadingStopped, whatever the file holds and however long
  // its walk would take. Without one the reading runs to its end.
  static constexpr uint32_t kLooksPerStopCheck = 1024;
  void SetStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

  // The bytes from offset on, at most count of them (fewer at the end of the
  // file, none past it): a pointer valid until the next call, and in
  // *available how many bytes it holds.
  const uint8_t* At(uint64_t offset, size_t count, size_t* available);

  // A copy of count bytes from offset; empty when they are not all there.
  std::vector<uint8_t> Copy(uint64_t offset, size_t count);

  // Whether bytes [offset, offset + count) are all there and equal text.
  bool Holds(uint64_t offset, const char* text);

  // A read failed (not the end of the file): the system's reason.
  const std::string& ReadError() const { return readError_; }

 private:
  // Takes ownFd (the reader's own descriptor, or -1 with errno saying why).
  ByteReader(int ownFd, bool);

  void ThrowWhenStopped() const {
    if (stopCheck_ && stopCheck_()) throw ReadingStopped();
  }

  std::function<bool()> stopCheck_;
  uint32_t looks_ = 0;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t bufferStart_ = 0;
  size_t bufferBytes_ = 0;
  std::string readError_;
};

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (uint64_t{Le32(p + 4)} << 32); }

}  // namespace velmarod::length
