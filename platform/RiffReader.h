#pragma once
// Reader for RIFF files (WAV and friends): open a file, descend into chunks,
// ascend out of them, read and seek. Offsets are 64-bit throughout; chunk
// sizes are the format's own 32-bit fields, and an odd-sized chunk is
// followed by one pad byte.
//
// The reader keeps a current position. Read() reads there and advances it;
// ReadAt() reads at any offset without moving it and is safe to call from
// several threads at once on the same reader (it uses pread).
//
// Bytes that are all zeros hold no chunk: a search passes over a stretch of
// them at once (the holes of a sparse file without reading them) instead of
// taking each eight of them for an empty chunk of its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velmarod {

using FourCC = uint32_t;

// Four characters as they lie in the file ("RIFF", "fmt ") as a little-endian code.
constexpr FourCC MakeFourCC(char a, char b, char c, char d) {
  return static_cast<FourCC>(static_cast<uint8_t>(a)) | (static_cast<FourCC>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<FourCC>(static_cast<uint8_t>(c)) << 16) | (static_cast<FourCC>(static_cast<uint8_t>(d)) << 24);
}
constexpr FourCC FourCCFromString(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

inline constexpr FourCC kFourCCRiff = MakeFourCC('R', 'I', 'F', 'F');
inline constexpr FourCC kFourCCList = MakeFourCC('L', 'I', 'S', 'T');
inline constexpr FourCC kFourCCWave = MakeFourCC('W', 'A', 'V', 'E');
inline constexpr FourCC kFourCCFmt = MakeFourCC('f', 'm', 't', ' ');
inline constexpr FourCC kFourCCData = MakeFourCC('d', 'a', 't', 'a');
inline constexpr FourCC kFourCCFact = MakeFourCC('f', 'a', 'c', 't');

// The four characters of a code, for log texts.
std::string FourCCToString(FourCC code);

struct RiffChunk {
  FourCC id = 0;          // chunk identifier
  uint32_t size = 0;      // payload size as stored (without the pad byte)
  FourCC formType = 0;    // form or list type of a "RIFF" or "LIST" chunk, else 0
  int64_t dataOffset = 0; // file offset of the payload (for RIFF/LIST: of the form type)

  // Offset just past the payload and its pad byte.
  int64_t EndOffset() const { return dataOffset + static_cast<int64_t>(size) + (size & 1u); }
};

enum class RiffStatus {
  Ok,
  NotFound,   // no (further) matching chunk before the end of the parent or file
  ReadError,  // the system failed a read; errno holds the reason
  NotOpen,
  Stopped,    // the stop check asked to end the search
};

// How Descend chooses a chunk.
enum class RiffFind {
  Next,       // the next chunk, whatever it is
  Chunk,      // the next chunk whose id equals chunk.id
  Riff,       // the next "RIFF" chunk whose form type equals chunk.formType
  List,       // the next "LIST" chunk whose list type equals chunk.formType
};

class RiffReader {
 public:
  RiffReader() = default;
  ~RiffReader();
  RiffReader(const RiffReader&) = delete;
  RiffReader& operator=(const RiffReader&) = delete;

  // Opens path for reading, never waiting on what stands under the name;
  // false with errno set on failure (ENODATA: a pipe, a device or a socket,
  // EISDIR: a folder).
  bool Open(const std::string& path);
  // Reads the file open on fd, which the reader then owns (closed also when
  // it is refused); the same checks and errors as Open.
  bool Adopt(int fd);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The file descriptor, for callers that want pread of their own (-1 when closed).
  int Descriptor() const { return fd_; }
  // Size of the file when it was opened.
  int64_t FileSize() const { return fileSize_; }
  // A check that a long search calls now and then (at least once per 64 KiB
  // of zeros passed over and per 4096 chunks); when it returns true the
  // search ends with Stopped. Without one a search runs to its end.
  void SetStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

  // Searches from the current position for a chunk (see RiffFind); `chunk`
  // holds the id or form type to look for and receives the chunk found. The
  // search stays within `parent` when given, else within the file. On success
  // the position is at the chunk's payload (after the form type for RIFF and
  // LIST chunks); on NotFound it is at the end of the area searched. Eight
  // zero bytes are no chunk, not even for RiffFind::Next: the search goes on
  // after them. On Stopped the position is unchanged.
  RiffStatus Descend(RiffChunk& chunk, const RiffChunk* parent, RiffFind how);
  // Moves the position past the chunk and its pad byte.
  RiffStatus Ascend(const RiffChunk& chunk);

  // Reads up to `count` bytes at the current position and advances past them.
  // Returns the bytes read (fewer at the end of the file), or -1 on error.
  int64_t Read(void* buffer, int64_t count);
  // Reads up to `count` bytes at `offset` without moving the position.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count) const;
  // Sets the position (absolute, 0 or more). The file end may be passed.
  bool Seek(int64_t offset);
  int64_t Tell() const { return position_; }

 private:
  bool StopAsked() const { return stopCheck_ && stopCheck_(); }
  // ReadAt that gives up between the short reads a slow disk answers with
  // once a stop is asked: fewer bytes then, and the caller asks StopAsked().
  int64_t ReadAtUnlessStopped(int64_t offset, void* buffer, int64_t count) const;
  // Moves pos on in steps of 8 bytes past the chunk headers of zeros that
  // begin there, to the first one with a byte that is not zero or to where
  // no header fits before end.
  RiffStatus PassZeros(int64_t& pos, int64_t end) const;
  int64_t ReadAtUntil(int64_t offset, void* buffer, int64_t count, const std::function<bool()>& stopped) const;

  int fd_ = -1;
  int64_t fileSize_ = 0;
  int64_t position_ = 0;
  std::function<bool()> stopCheck_;
};

}  // namespace velmarod
