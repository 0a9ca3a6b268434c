#include "codec/length/Tags.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr uint64_t kId3v1Bytes = 128;
constexpr uint64_t kExtendedId3v1Bytes = 227;  // "TAG+", in front of an ID3v1 tag
constexpr uint64_t kApeFooterBytes = 32;
// A Lyrics3 (version 1) block is at most this long, its end mark included.
constexpr uint64_t kLyrics3v1Bytes = 5100 + 11 + 9;
// A Lyrics3 tag of version 2 says its size in six digits.
constexpr uint64_t kLargestLyrics3Bytes = uint64_t{1} << 20;

// The 28-bit size of ID3v2 (four bytes of seven bits each); false when a
// byte has its top bit set, which no tag has.
bool SynchsafeSize(const uint8_t* p, uint64_t& size) {
  if (((p[0] | p[1] | p[2] | p[3]) & 0x80) != 0) return false;
  size = (uint64_t{p[0]} << 21) | (uint64_t{p[1]} << 14) | (uint64_t{p[2]} << 7) | p[3];
  return true;
}

// The bytes of an APEv2 tag whose footer (or header) starts at offset, with
// its header; 0 when none does.
uint64_t ApeTagBytes(ByteReader& bytes, uint64_t offset) {
  size_t available = 0;
  const uint8_t* p = bytes.At(offset, kApeFooterBytes, &available);
  if (available < kApeFooterBytes || std::memcmp(p, "APETAGEX", 8) != 0) return 0;
  const uint64_t size = Le32(p + 12);  // items and footer, without the header
  const bool hasHeader = (Le32(p + 20) & 0x80000000u) != 0;
  if (size < kApeFooterBytes) return 0;
  return size + (hasHeader ? kApeFooterBytes : 0);
}

// The bytes of the tag that ends at end, 0 when no tag ends there; kind
// says what tag it is.
uint64_t TagEndingAt(ByteReader& bytes, uint64_t start, uint64_t end, TrailingTagKind& kind) {
  const uint64_t room = end - start;
  if (room >= kId3v1Bytes && bytes.Holds(end - kId3v1Bytes, "TAG")) {
    kind = TrailingTagKind::kId3v1;
    if (room >= kId3v1Bytes + kExtendedId3v1Bytes && bytes.Holds(end - kId3v1Bytes - kExtendedId3v1Bytes, "TAG+")) {
      return kId3v1Bytes + kExtendedId3v1Bytes;
    }
    return kId3v1Bytes;
  }
  if (room >= kApeFooterBytes && bytes.Holds(end - kApeFooterBytes, "APETAGEX")) {
    size_t available = 0;
    const uint8_t* p = bytes.At(end - kApeFooterBytes, kApeFooterBytes, &available);
    const bool isFooter = available == kApeFooterBytes && (Le32(p + 20) & 0x20000000u) == 0;
    const uint64_t tag = isFooter ? ApeTagBytes(bytes, end - kApeFooterBytes) : 0;
    kind = TrailingTagKind::kApe;
    if (tag != 0 && tag <= room) return tag;
  }
  if (room >= 15 && bytes.Holds(end - 9, "LYRICS200")) {
    size_t available = 0;
    const uint8_t* p = bytes.At(end - 15, 6, &available);
    uint64_t size = 0;
    for (size_t i = 0; i < available; ++i) {
      if (p[i] < '0' || p[i] > '9') return 0;
      size = size * 10 + (p[i] - '0');
    }
    kind = TrailingTagKind::kLyrics3v2;
    if (available == 6 && size + 15 <= room && bytes.Holds(end - 15 - size, "LYRICSBEGIN")) return size + 15;
  }
  if (room >= 20 && bytes.Holds(end - 9, "LYRICSEND")) {
    const uint64_t from = end - std::min(room, kLyrics3v1Bytes);
    const std::vector<uint8_t> block = bytes.Copy(from, static_cast<size_t>(end - from));
    kind = TrailingTagKind::kLyrics3v1;
    for (size_t at = block.size() >= 11 ? block.size() - 11 : 0; at-- > 0;) {
      if (std::memcmp(block.data() + at, "LYRICSBEGIN", 11) == 0) return end - (from + at);
    }
  }
  if (room >= 20 && bytes.Holds(end - 10, "3DI")) {
    size_t available = 0;
    const uint8_t* p = bytes.At(end - 4, 4, &available);
    uint64_t size = 0;
    kind = TrailingTagKind::kId3v2;
    if (available == 4 && SynchsafeSize(p, size) && size + 20 <= room && bytes.Holds(end - size - 20, "ID3")) {
      return size + 20;
    }
  }
  return 0;
}

}  // namespace

uint64_t Id3v2TagBytes(ByteReader& bytes, uint64_t offset) {
  size_t available = 0;
  const uint8_t* p = bytes.At(offset, 10, &available);
  // Versions 2 to 4 are the ones there are: "ID3 " followed by a size is
  // the header of a chunk of that name (in CAF, AIFF and W64 files), no tag.
  if (available < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
  uint64_t size = 0;
  if (!SynchsafeSize(p + 6, size)) return 0;
  return 10 + size + ((p[5] & 0x10) != 0 ? 10 : 0);
}

uint64_t AfterLeadingTags(ByteReader& bytes) {
  uint64_t at = 0;
  // A header whose tag would run past the end of the file is no tag (its
  // size is wrong, or it is no header): what follows it is read as the
  // stream, as the decoders read it.
  for (uint64_t tag; at < bytes.Size() && (tag = Id3v2TagBytes(bytes, at)) != 0 && tag <= bytes.Size() - at;) {
    at += tag;
  }
  return at;
}

std::vector<TrailingTag> TrailingTags(ByteReader& bytes, uint64_t start) {
  std::vector<TrailingTag> tags;
  uint64_t end = bytes.Size();
  if (start > end) return tags;
  uint64_t tag = 0;
  TrailingTagKind kind = TrailingTagKind::kId3v1;
  while (tags.size() < static_cast<size_t>(kMostTrailingTags) && end > start &&
         (tag = TagEndingAt(bytes, start, end, kind)) != 0) {
    end -= tag;
    tags.push_back({kind, end, tag});
  }
  return tags;
}

uint64_t BeforeTrailingTags(ByteReader& bytes, uint64_t start) {
  const std::vector<TrailingTag> tags = TrailingTags(bytes, start);
  return tags.empty() ? bytes.Size() : tags.back().at;
}

uint64_t TagsInStream::BytesAt(uint64_t offset) {
  if (const uint64_t id3v2 = Id3v2TagBytes(bytes_, offset)) return id3v2;
  if (bytes_.Holds(offset, "TAG+")) return kExtendedId3v1Bytes;
  if (bytes_.Holds(offset, "TAG")) return kId3v1Bytes;
  if (bytes_.Holds(offset, "APETAGEX")) return ApeTagBytes(bytes_, offset);
  if (bytes_.Holds(offset, "LYRICSBEGIN") && offset < bytes_.Size()) {
    // Its end mark says where it ends: looked for in the largest block a
    // Lyrics3 tag takes.
    const uint64_t limit = offset + std::min<uint64_t>(bytes_.Size() - offset, kLargestLyrics3Bytes);
    const uint64_t mark = LyricsEndMark(offset + 11, limit);
    if (mark != kNone) return mark + 9 - offset;
  }
  return 0;
}

uint64_t TagsInStream::LyricsEndMark(uint64_t from, uint64_t limit) {
  uint64_t at = from;
  if (from >= clearFrom_ && from <= clearTo_) {
    // The first mark at or after from is the one found before, if any.
    if (markAtClearTo_) return clearTo_ + 9 <= limit ? clearTo_ : kNone;
    at = clearTo_;
  } else {
    clearFrom_ = clearTo_ = from;
    markAtClearTo_ = false;
  }
  while (at + 9 <= limit) {
    size_t n = 0;
    const uint8_t* p = bytes_.At(at, static_cast<size_t>(std::min<uint64_t>(limit - at, 64 << 10)), &n);
    if (n < 9) break;
    for (size_t i = 0; i + 9 <= n; ++i) {
      if (p[i] == 'L' && (std::memcmp(p + i, "LYRICSEND", 9) == 0 || std::memcmp(p + i, "LYRICS200", 9) == 0)) {
        clearTo_ = at + i;
        markAtClearTo_ = true;
        return clearTo_;
      }
    }
    // The last 8 bytes are looked at again with the next block: a mark may
    // begin among them.
    at += n - 8;
    clearTo_ = at;
  }
  return kNone;
}

uint64_t TagCutShortAt(ByteReader& bytes, uint64_t offset) {
  const uint64_t tag = TagsInStream(bytes).BytesAt(offset);
  return tag != 0 && tag > bytes.Size() - std::min(offset, bytes.Size()) ? tag : 0;
}

std::string TagCutShortText(ByteReader& bytes, uint64_t offset, uint64_t tagBytes, const char* what) {
  return Format("the tag after its last %s is cut short: the file holds %I64u of its %I64u bytes", what,
                bytes.Size() - std::min(offset, bytes.Size()), tagBytes);
}

}  // namespace velmarod::length
