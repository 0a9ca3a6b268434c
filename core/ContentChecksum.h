#pragma once
// What a file holds, as a later run can know it again: its size and a 64-bit
// checksum of its bytes (XXH64, seed 0). A disk mounted again with another
// device number, a file copied back with its times, or a time the disk keeps
// in its own way leave both as they were; one byte written differently
// changes the checksum.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velmarod {

// XXH64 over bytes given in pieces of any size: the result is that of the
// whole run of bytes at once.
class ContentChecksum {
 public:
  void Add(const void* data, size_t size);
  uint64_t Value() const;
  uint64_t Bytes() const { return total_; }

 private:
  uint64_t lanes_[4] = {0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0, 0x61C8864E7A143579ull};
  uint8_t pending_[32] = {};
  size_t pendingSize_ = 0;
  uint64_t total_ = 0;
};

// The checksum of a text (a name, a list of settings).
uint64_t ChecksumOfText(const std::string& text);

struct FileContent {
  bool known = false;
  int64_t size = 0;
  uint64_t checksum = 0;
};

// Of the regular file open on fd, read from its start (the file offset is
// left alone), or of the regular file under path (never through a link);
// unknown when it cannot be read whole, or when stopped (asked between
// reads of a megabyte) says so: a disk that reads slowly holds up no Stop.
FileContent ContentOfFile(int fd, const std::function<bool()>& stopped = {});
FileContent ContentOfName(const std::string& path, const std::function<bool()>& stopped = {});
// The first size bytes of the file open on fd; unknown when they cannot all
// be read, or when stopped says so.
FileContent ContentOfFirstBytes(int fd, off_t size, const std::function<bool()>& stopped = {});
// Both known, and the same bytes.
bool SameContent(const FileContent& a, const FileContent& b);

}  // namespace velmarod
