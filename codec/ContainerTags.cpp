#include "codec/ContainerTags.h"

#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/Id3v2Frames.h"
#include "codec/length/ByteReader.h"

namespace velmarod {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using length::Be32;
using length::Be64;
using length::ByteReader;
using length::Le32;
using length::Le64;

constexpr uint64_t kApeFooterBytes = 32;
constexpr uint64_t kId3v1Bytes = 128;
// A CAF file's chunks before its info chunk: a few, never thousands.
constexpr int kMostCafChunks = 1000;

void AddPicture(SourceTags& tags) {
  if (tags.Find(GST_TAG_IMAGE) != nullptr) return;
  const char* nick = gst_tag_get_nick(GST_TAG_IMAGE);
  tags.items.push_back({GST_TAG_IMAGE, nick != nullptr ? nick : GST_TAG_IMAGE, "", true});
}

// Adds the ID3v2 tag at the start of the chunk body of size bytes at bodyAt.
void AddId3v2TagIn(ByteReader& bytes, uint64_t bodyAt, uint64_t size, SourceTags& tags) {
  AddId3v2Tag(
      [&bytes, bodyAt, size](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > size || size - offset < count) return false;
        const std::vector<uint8_t> part = bytes.Copy(bodyAt + offset, count);
        if (part.size() != count) return false;
        std::copy(part.begin(), part.end(), out);
        return true;
      },
      size, tags);
}

// The CAF names of fields whose Vorbis names differ; those that say how the
// source was coded are left out (an empty name), as of no restored file.
std::string CafFieldName(const std::string& key) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"year", "DATE"},         {"recorded date", "DATE"},       {"comments", "COMMENT"},
      {"track number", "TRACKNUMBER"}, {"encoding application", ""}, {"source encoder", ""},
      {"encoder", ""},          {"nominal bit rate", ""},        {"channel layout", ""},
      {"approximate duration in seconds", ""}};
  for (const auto& [caf, vorbis] : kNames) {
    if (key == caf) return vorbis;
  }
  return key;
}

// Core Audio Format: chunks of a four-letter type and a 64-bit big-endian
// size after an 8-byte file header; the info chunk a count and then as many
// pairs of zero-ended UTF-8 texts, a key and its value. An "ID3 " chunk (as
// some writers add one) holds an ID3v2 tag, which adds to the info chunk's
// fields wherever it lies.
void AddCafTags(ByteReader& bytes, SourceTags& tags) {
  std::vector<std::pair<uint64_t, uint64_t>> id3Chunks;  // where each body lies, its size
  uint64_t at = 8;
  for (int chunks = 0; chunks < kMostCafChunks && at <= bytes.Size() && bytes.Size() - at >= 12; ++chunks) {
    const std::vector<uint8_t> head = bytes.Copy(at, 12);
    if (head.size() < 12) break;
    const uint64_t size = Be64(head.data() + 4);
    // A data chunk of unknown size runs to the end of the file.
    if (size > bytes.Size() - at - 12) break;
    if (std::memcmp(head.data(), "info", 4) == 0) {
      if (size > kMostNamedFieldBytes) {
        tags.unread.push_back({"CAF info chunk", size, "", false});
      } else if (size >= 4) {
        const std::vector<uint8_t> body = bytes.Copy(at + 12, static_cast<size_t>(size));
        const uint32_t count = body.size() >= 4 ? Be32(body.data()) : 0;
        Fields fields;
        size_t p = 4;
        const auto text = [&](std::string& out) {
          const auto end = std::find(body.begin() + static_cast<long>(p), body.end(), 0);
          if (end == body.end()) return false;
          out.assign(body.begin() + static_cast<long>(p), end);
          p = static_cast<size_t>(end - body.begin()) + 1;
          return true;
        };
        for (uint32_t i = 0; i < count && i < kMostNamedFields; ++i) {
          std::string key, value;
          if (!text(key) || !text(value)) break;
          const std::string name = CafFieldName(key);
          if (!name.empty()) fields.emplace_back(name, value);
        }
        AddNamedFields(tags, fields, "CAF info field");
      }
    } else if (std::memcmp(head.data(), "ID3 ", 4) == 0) {
      id3Chunks.emplace_back(at + 12, size);
    }
    at += 12 + size;
  }
  for (const auto& [bodyAt, size] : id3Chunks) AddId3v2TagIn(bytes, bodyAt, size, tags);
}

// Sun/NeXT audio: after a 24-byte header, up to the samples' offset, an
// annotation: lines of "Key=value" (as ffmpeg writes them), or a free text,
// which is the file's comment.
void AddAuAnnotation(ByteReader& bytes, SourceTags& tags) {
  const std::vector<uint8_t> head = bytes.Copy(0, 24);
  if (head.size() < 24) return;
  const uint64_t dataOffset = Be32(head.data() + 4);
  if (dataOffset <= 24) return;
  const uint64_t size = std::min(dataOffset, bytes.Size()) - 24;
  if (size > kMostNamedFieldBytes) {
    tags.unread.push_back({"AU annotation", size, "", false});
    return;
  }
  const std::vector<uint8_t> body = bytes.Copy(24, static_cast<size_t>(size));
  std::string text(body.begin(), std::find(body.begin(), body.end(), 0));
  Fields fields;
  std::string comment;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq != 0 && line.find_first_of(" \t") > eq) {
      fields.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      if (!comment.empty()) comment += '\n';
      comment += line;
    }
    from = end + 1;
  }
  if (!comment.empty()) fields.emplace_back("COMMENT", comment);
  AddNamedFields(tags, fields, "AU annotation field");
}

// An APEv2 tag at the end of the file (before an ID3v1 block, if any): a
// 32-byte footer, and before it items of a value size, flags, a zero-ended
// key and the value, UTF-8 text or (flags say so) binary, such as a cover.
void AddApeTagAtEnd(ByteReader& bytes, SourceTags& tags) {
  uint64_t end = bytes.Size();
  if (end >= kId3v1Bytes && bytes.Holds(end - kId3v1Bytes, "TAG")) end -= kId3v1Bytes;
  if (end < kApeFooterBytes || !bytes.Holds(end - kApeFooterBytes, "APETAGEX")) return;
  const std::vector<uint8_t> footer = bytes.Copy(end - kApeFooterBytes, kApeFooterBytes);
  if (footer.size() < kApeFooterBytes || (Le32(footer.data() + 20) & 0x20000000u) != 0) return;
  const uint64_t size = Le32(footer.data() + 12);  // items and footer
  const uint32_t count = Le32(footer.data() + 16);
  if (size < kApeFooterBytes || size > end) return;
  if (count > kMostNamedFields) {
    tags.unread.push_back(
        {"APEv2 tag", size, "it holds more than " + std::to_string(kMostNamedFields) + " items", false});
    return;
  }
  uint64_t at = end - size;
  const uint64_t itemsEnd = end - kApeFooterBytes;
  Fields fields;
  for (uint32_t i = 0; i < count && at + 9 <= itemsEnd; ++i) {
    const std::vector<uint8_t> item = bytes.Copy(at, static_cast<size_t>(std::min<uint64_t>(8 + 256, itemsEnd - at)));
    if (item.size() < 9) break;
    const uint64_t valueBytes = Le32(item.data());
    const uint32_t kind = (Le32(item.data() + 4) >> 1) & 3;
    const auto keyEnd = std::find(item.begin() + 8, item.end(), 0);
    if (keyEnd == item.end()) break;
    const std::string key(item.begin() + 8, keyEnd);
    const uint64_t valueAt = at + static_cast<uint64_t>(keyEnd - item.begin()) + 1;
    if (valueBytes > itemsEnd - valueAt) break;
    if (kind == 1) {
      AddPicture(tags);
    } else if (kind == 0 && valueBytes > kMostNamedFieldBytes) {
      tags.unread.push_back({"APEv2 item " + key, valueBytes, "", false});
    } else if (kind == 0) {
      const std::vector<uint8_t> value = bytes.Copy(valueAt, static_cast<size_t>(valueBytes));
      // Several values of one field are apart by zeros.
      std::string text;
      for (const uint8_t c : value) {
        if (c != 0) text.push_back(static_cast<char>(c));
        else text += "; ";
      }
      fields.emplace_back(key, text);
    }
    at = valueAt + valueBytes;
  }
  AddNamedFields(tags, fields, "APEv2 item");
}

// Sony Wave64: GUID-named chunks whose 64-bit little-endian sizes count
// their own 24-byte header, each on an 8-byte boundary. Its list chunk holds
// what a RIFF LIST chunk does (the list type "INFO", then fields of a
// four-letter name and a 32-bit size); its "id3 " chunk an ID3v2 tag.
const uint8_t kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64List[16] = {'l', 'i', 's', 't', 0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
// The GUID of a chunk of a RIFF name: the name, then these bytes.
const uint8_t kW64NameTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kW64ChunkHeader = 24;
constexpr int kMostW64Chunks = 4096;

bool IsW64Id3Chunk(const uint8_t* guid) {
  return (std::memcmp(guid, "id3 ", 4) == 0 || std::memcmp(guid, "ID3 ", 4) == 0) &&
         (std::memcmp(guid + 4, kW64NameTail, 12) == 0 || std::memcmp(guid + 4, kW64List + 4, 12) == 0);
}

void AddW64Tags(ByteReader& bytes, SourceTags& tags) {
  uint64_t at = 40;
  for (int chunks = 0; chunks < kMostW64Chunks && at <= bytes.Size() && bytes.Size() - at >= kW64ChunkHeader;
       ++chunks) {
    const std::vector<uint8_t> head = bytes.Copy(at, kW64ChunkHeader);
    if (head.size() < kW64ChunkHeader) return;
    const uint64_t size = Le64(head.data() + 16);
    // A data chunk of unknown size runs to the end of the file.
    if (size < kW64ChunkHeader || size - kW64ChunkHeader > bytes.Size() - at - kW64ChunkHeader) return;
    const uint64_t body = size - kW64ChunkHeader;
    const uint64_t bodyAt = at + kW64ChunkHeader;
    if (std::memcmp(head.data(), kW64List, 16) == 0) {
      if (body > kMostInfoBytes) {
        tags.unread.push_back({"W64 list chunk", body, "", false});
      } else if (body >= 4 && bytes.Holds(bodyAt, "INFO")) {
        AddInfoFields(bytes.Copy(bodyAt + 4, static_cast<size_t>(body - 4)), tags);
      } else if (body > 0) {
        tags.unread.push_back({"W64 list chunk", body, "it is not a list of INFO fields", false});
      }
    } else if (IsW64Id3Chunk(head.data())) {
      AddId3v2TagIn(bytes, bodyAt, body, tags);
    }
    at += (size + 7) / 8 * 8;
  }
}

// RF64 (and BW64): RIFF chunks after a form of unstated size, whose ds64
// chunk gives the sizes that do not fit in 32 bits (the data's, when its
// own size field is 0xFFFFFFFF). Its LIST of INFO fields and its "id3 " (or
// "ID3 ") chunk hold what they hold in a WAV file; the ID3v2 tag adds to the
// INFO fields wherever it lies.
constexpr int kMostRf64Chunks = 4096;

void AddRf64Tags(ByteReader& bytes, SourceTags& tags) {
  std::vector<std::pair<uint64_t, uint64_t>> id3Chunks;  // where each body lies, its size
  uint64_t dataBytes = 0;
  bool haveDataBytes = false;
  uint64_t at = 12;
  for (int chunks = 0; chunks < kMostRf64Chunks && at <= bytes.Size() && bytes.Size() - at >= 8; ++chunks) {
    const std::vector<uint8_t> head = bytes.Copy(at, 8);
    if (head.size() < 8) break;
    uint64_t size = Le32(head.data() + 4);
    const uint64_t bodyAt = at + 8;
    if (std::memcmp(head.data(), "ds64", 4) == 0 && size >= 24) {
      const std::vector<uint8_t> sizes = bytes.Copy(bodyAt, 24);
      if (sizes.size() == 24) {
        dataBytes = Le64(sizes.data() + 8);
        haveDataBytes = true;
      }
    } else if (std::memcmp(head.data(), "data", 4) == 0 && size == 0xFFFFFFFFu) {
      // Its size stands in the ds64 chunk; without one it runs to the end.
      if (!haveDataBytes) break;
      size = dataBytes;
    }
    if (size > bytes.Size() - bodyAt) break;
    if (std::memcmp(head.data(), "LIST", 4) == 0 && size >= 4 && bytes.Holds(bodyAt, "INFO")) {
      if (size - 4 > kMostInfoBytes) {
        tags.unread.push_back({"INFO chunk", size - 4, "", false});
      } else {
        AddInfoFields(bytes.Copy(bodyAt + 4, static_cast<size_t>(size - 4)), tags);
      }
    } else if (std::memcmp(head.data(), "id3 ", 4) == 0 || std::memcmp(head.data(), "ID3 ", 4) == 0) {
      id3Chunks.emplace_back(bodyAt, size);
    }
    at = bodyAt + size + (size & 1u);
  }
  for (const auto& [bodyAt, size] : id3Chunks) AddId3v2TagIn(bytes, bodyAt, size, tags);
}

}  // namespace

void AddTagsOfOwnReading(const std::string& path, SourceTags& tags) {
  ByteReader bytes(path);
  if (!bytes.IsOpen() || bytes.Size() < 8) return;
  const std::vector<uint8_t> start = bytes.Copy(0, 16);
  if (start.size() == 16 && std::memcmp(start.data(), kW64Riff, 16) == 0) {
    AddW64Tags(bytes, tags);
  } else if (bytes.Holds(0, "caff")) {
    AddCafTags(bytes, tags);
  } else if (bytes.Holds(0, ".snd")) {
    AddAuAnnotation(bytes, tags);
  } else if ((bytes.Holds(0, "RF64") || bytes.Holds(0, "BW64")) && bytes.Holds(8, "WAVE")) {
    AddRf64Tags(bytes, tags);
  }
  AddApeTagAtEnd(bytes, tags);
}

}  // namespace velmarod
