#pragma once
// The tags around and between the frames of a stream without a container
// (MPEG audio, AC3, ADTS) and beside some containers (WavPack, TTA): ID3v2
// at the start, ID3v1, APEv2 and Lyrics3 at the end, and any of them between
// two files joined into one. Their bytes are no audio and no damage.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/length/ByteReader.h"

namespace velmarod::length {

// The bytes of the ID3v2 tag that starts at offset (header, body and
// footer), 0 when none does.
uint64_t Id3v2TagBytes(ByteReader& bytes, uint64_t offset);

// Where the file's stream starts: after the ID3v2 tags at its start.
uint64_t AfterLeadingTags(ByteReader& bytes);

// Where the stream ends: before the tags that follow it (ID3v1, APEv2,
// Lyrics3, an ID3v2 tag with a footer), in whatever order they are stacked,
// at most kMostTrailingTags of them. start: where the stream starts, which no
// tag may reach back over.
inline constexpr int kMostTrailingTags = 16;
uint64_t BeforeTrailingTags(ByteReader& bytes, uint64_t start);

// The tags BeforeTrailingTags passes over, each with where it starts and
// its bytes: the last one in the file first.
enum class TrailingTagKind { kId3v1, kApe, kLyrics3v1, kLyrics3v2, kId3v2 };
struct TrailingTag {
  TrailingTagKind kind;
  uint64_t at;
  uint64_t bytes;
};
std::vector<TrailingTag> TrailingTags(ByteReader& bytes, uint64_t start);

// The tags inside a stream (where files were joined with their tags), met
// by a walk from its start to its end. A Lyrics3 tag says where it ends only
// by an end mark after it: how far the marks were looked for is kept, so
// that the bytes after many tag starts without an end are looked over once,
// not once for each start.
class TagsInStream {
 public:
  explicit TagsInStream(ByteReader& bytes) : bytes_(bytes) {}

  // The bytes of a tag that starts at offset, 0 when none does.
  uint64_t BytesAt(uint64_t offset);

 private:
  // Where the first Lyrics3 end mark at or after from begins, when it ends
  // by limit; none when there is no such mark.
  uint64_t LyricsEndMark(uint64_t from, uint64_t limit);

  static constexpr uint64_t kNone = ~uint64_t{0};
  ByteReader& bytes_;
  // No end mark begins in [clearFrom_, clearTo_); one begins at clearTo_
  // when markAtClearTo_.
  uint64_t clearFrom_ = 0;
  uint64_t clearTo_ = 0;
  bool markAtClearTo_ = false;
};

// A file cut inside the tag that closes it: the bytes of the tag that starts
// at offset and runs past the end of the file, 0 when none does.
uint64_t TagCutShortAt(ByteReader& bytes, uint64_t offset);

// "the tag after its last frame is cut short: ..." for a tag of tagBytes
// that starts at offset, what naming the stream's units ("frame").
std::string TagCutShortText(ByteReader& bytes, uint64_t offset, uint64_t tagBytes, const char* what);

}  // namespace velmarod::length
