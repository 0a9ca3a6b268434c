#include "codec/Id3v2Frames.h"

#include <cstdio>
#include <cstring>

namespace velmarod {

namespace {

constexpr size_t kHeaderBytes = 10;
constexpr uint8_t kUnsync = 0x80;
constexpr uint8_t kExtendedHeader = 0x40;
constexpr uint8_t kFooter = 0x10;

// A size of seven bits a byte; a size with a byte's top bit set was written
// as a plain number, and is read as one (as the tag library reads it).
uint32_t SizeOf(const uint8_t* p, int count) {
  uint32_t synchsafe = 0, plain = 0;
  bool invalid = false;
  for (int i = 0; i < count; ++i) {
    invalid = invalid || (p[i] & 0x80) != 0;
    synchsafe = (synchsafe << 7) | (p[i] & 0x7Fu);
    plain = (plain << 8) | p[i];
  }
  return invalid ? plain : synchsafe;
}

void PutSynchsafe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (7 * (3 - i))) & 0x7F);
}

// The bytes of a tag whose frames were unsynchronised as a whole (before
// version 2.4): every 0xFF 0x00 is a 0xFF.
std::vector<uint8_t> Resynchronised(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && i + 1 < in.size() && in[i + 1] == 0x00) ++i;
  }
  return out;
}

bool IsPictureFrame(const char* id) { return std::strcmp(id, "APIC") == 0 || std::strcmp(id, "PIC") == 0; }

}  // namespace

std::string TagSizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%u bytes", static_cast<unsigned>(bytes));
  }
  return text;
}

Id3v2Frames ReadId3v2Frames(const TagBytesAt& bytes, uint64_t available) {
  Id3v2Frames r;
  uint8_t head[kHeaderBytes];
  if (available < kHeaderBytes || !bytes(0, kHeaderBytes, head) || std::memcmp(head, "ID3", 3) != 0) return r;
  const uint8_t major = head[3];
  const uint8_t flags = head[5];
  const uint64_t body = SizeOf(head + 6, 4);
  r.tagBytes = kHeaderBytes + body + ((flags & kFooter) != 0 ? 10 : 0);
  // A tag cut short, or of a version later than 2.4.0, which the library
  // leaves alone.
  if (r.tagBytes > available) {
    r.tagBytes = 0;
    return r;
  }
  if (major > 4 || head[4] != 0) {
    r.unread.push_back({"ID3v2 tag", r.tagBytes, "of a version no reader knows"});
    return r;
  }
  const size_t frameHeader = major <= 2 ? 6 : 10;

  // Before version 2.4 the frame headers too are unsynchronised: the tag is
  // read whole, as long as it is no larger than the frames kept may be.
  std::vector<uint8_t> whole;
  const bool resync = (flags & kUnsync) != 0 && major <= 3;
  if (resync) {
    if (body > kMostId3v2KeptBytes) {
      r.unread.push_back({"ID3v2 tag", r.tagBytes, ""});
      return r;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(body));
    if (!raw.empty() && !bytes(kHeaderBytes, raw.size(), raw.data())) {
      r.tagBytes = 0;
      return r;
    }
    whole = Resynchronised(raw);
  }
  const auto at = [&](uint64_t offset, size_t count, uint8_t* out) {
    if (!resync) return bytes(kHeaderBytes + offset, count, out);
    if (offset > whole.size() || whole.size() - offset < count) return false;
    std::memcpy(out, whole.data() + offset, count);
    return true;
  };
  uint64_t left = resync ? whole.size() : body;
  uint64_t offset = 0;

  if ((flags & kExtendedHeader) != 0) {
    uint8_t ext[5];
    if (left < sizeof ext || !at(0, sizeof ext, ext)) return r;
    uint64_t extBytes = SizeOf(ext, 4);
    // Version 2.4 counts the size field in, and then gives the count of its
    // flag bytes; the older ones count neither, and their flags follow.
    if (major <= 3) extBytes += 4;
    if (extBytes < 6 || extBytes > left || (major == 4 && 5u + ext[4] > extBytes)) return r;
    offset += extBytes;
    left -= extBytes;
  }

  std::vector<uint8_t> frames;
  uint64_t pictureBytes = 0;       // of the picture frames kept, their bodies
  uint64_t pictureFrameBytes = 0;  // and their headers
  uint32_t count = 0;
  while (left > frameHeader) {
    uint8_t h[10];
    if (!at(offset, frameHeader, h)) break;
    char id[5] = {};
    std::memcpy(id, h, major <= 2 ? 3 : 4);
    const uint64_t size = major <= 2   ? (uint32_t{h[3]} << 16) | (uint32_t{h[4]} << 8) | h[5]
                          : major == 3 ? (uint32_t{h[4]} << 24) | (uint32_t{h[5]} << 16) | (uint32_t{h[6]} << 8) | h[7]
                                       : SizeOf(h + 4, 4);
    offset += frameHeader;
    left -= frameHeader;
    if (size > left || id[0] == '\0') break;
    if (++count > kMostId3v2Frames) {
      r.unread = {{"ID3v2 tag", r.tagBytes, "it holds more than " + std::to_string(kMostId3v2Frames) + " frames"}};
      r.largePictures.clear();
      return r;
    }
    const bool picture = IsPictureFrame(id);
    const bool tooLarge = picture ? size > kMostPictureBytes - pictureBytes
                                  : size > kMostId3v2FrameBytes ||
                                        frames.size() - pictureFrameBytes + frameHeader + size > kMostId3v2KeptBytes;
    if (tooLarge) {
      if (picture) {
        r.largePictures.push_back(size);
      } else {
        r.unread.push_back({std::string("ID3v2 frame ") + id, size, ""});
      }
    } else {
      const size_t start = frames.size();
      frames.resize(start + frameHeader + static_cast<size_t>(size));
      std::memcpy(frames.data() + start, h, frameHeader);
      if (size != 0 && !at(offset, static_cast<size_t>(size), frames.data() + start + frameHeader)) {
        frames.resize(start);
        break;
      }
      if (picture) {
        pictureBytes += size;
        pictureFrameBytes += frameHeader + size;
      }
    }
    offset += size;
    left -= size;
  }
  if (frames.empty()) return r;
  r.kept.resize(kHeaderBytes);
  std::memcpy(r.kept.data(), head, 5);
  // No extended header, no footer; the frames resynchronised already.
  r.kept[5] = static_cast<uint8_t>(flags & ~(kExtendedHeader | kFooter | (resync ? kUnsync : 0)));
  PutSynchsafe(r.kept.data() + 6, static_cast<uint32_t>(frames.size()));
  r.kept.insert(r.kept.end(), frames.begin(), frames.end());
  return r;
}

}  // namespace velmarod
