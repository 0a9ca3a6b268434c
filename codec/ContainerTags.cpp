#include "codec/ContainerTags.h"

#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/Id3v2Frames.h"
#include "codec/length/ByteReader.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"

namespace velmarod {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using length::Be32;
using length::Be64;
using length::ByteReader;
using length::Le16;
using length::Le32;
using length::Le64;

constexpr uint64_t kApeFooterBytes = 32;
constexpr uint64_t kId3v1Bytes = 128;
// A CAF file's chunks before its info chunk: a few, never thousands.
constexpr int kMostCafChunks = 1000;

// Adds the ID3v2 tag at the start of the chunk body of size bytes at bodyAt;
// leading: the tag at the start of the file.
void AddId3v2TagIn(ByteReader& bytes, uint64_t bodyAt, uint64_t size, SourceTags& tags, bool leading = false) {
  AddId3v2Tag(
      [&bytes, bodyAt, size](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > size || size - offset < count) return false;
        const std::vector<uint8_t> part = bytes.Copy(bodyAt + offset, count);
        if (part.size() != count) return false;
        std::copy(part.begin(), part.end(), out);
        return true;
      },
      size, tags, leading);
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

// A binary item of an APEv2 tag: a cover ("Cover Art (Front)") holds the
// picture's file name, a zero and its bytes; any other is a file of the
// tag's own, which no destination holds.
void AddApeBinaryItem(ByteReader& bytes, const std::string& key, uint64_t valueAt, uint64_t valueBytes,
                      SourceTags& tags) {
  if (g_ascii_strncasecmp(key.c_str(), "Cover Art", 9) != 0) {
    const std::string name =
        g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) ? "APEv2 item " + key : "APEv2 item";
    if (std::none_of(tags.items.begin(), tags.items.end(), [&](const SourceTag& t) { return t.name == name; })) {
      tags.items.push_back({"", name, "", true});
    }
    return;
  }
  constexpr uint64_t kLongestFileName = 4096;
  if (valueBytes > kMostPictureBytes + kLongestFileName) {
    tags.AddPictureNotRead(valueBytes);
    return;
  }
  const std::vector<uint8_t> value = bytes.Copy(valueAt, static_cast<size_t>(valueBytes));
  const auto nameEnd = std::find(value.begin(), value.end(), 0);
  if (value.size() != valueBytes || nameEnd == value.end() || nameEnd + 1 == value.end()) {
    tags.unread.push_back({"APEv2 item " + std::string(g_utf8_validate(key.c_str(), -1, nullptr) ? key : "Cover Art"),
                           valueBytes, "it is not a picture this program reads", false});
    return;
  }
  TagPicture picture;
  picture.data.assign(nameEnd + 1, value.end());
  picture.mime = MediaTypeOfPicture(picture.data);
  picture.type = g_ascii_strcasecmp(key.c_str(), "Cover Art (Back)") == 0    ? 4
                 : g_ascii_strcasecmp(key.c_str(), "Cover Art (Front)") == 0 ? 3
                                                                              : 0;
  tags.AddPicture(std::move(picture));
}

// An APEv2 tag that ends at end: a 32-byte footer, and before it items of a
// value size, flags, a zero-ended key and the value, UTF-8 text or (flags
// say so) binary, such as a cover.
void AddApeTag(ByteReader& bytes, uint64_t end, SourceTags& tags) {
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
      AddApeBinaryItem(bytes, key, valueAt, valueBytes, tags);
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

// The field names of a Lyrics3 tag of version 2 that tags have: its lyrics,
// and the title, artist and album whole (an ID3v1 block after it holds
// their first 30 characters), the author of the lyrics and a note.
std::string Lyrics3FieldName(const std::string& id) {
  static const std::pair<const char*, const char*> kNames[] = {{"LYR", "LYRICS"}, {"ETT", "TITLE"},
                                                               {"EAR", "ARTIST"}, {"EAL", "ALBUM"},
                                                               {"AUT", "LYRICIST"}, {"INF", "COMMENT"}};
  for (const auto& [lyrics3, vorbis] : kNames) {
    if (id == lyrics3) return vorbis;
  }
  // IND says which fields the tag holds and whether its lyrics are timed:
  // of the tag alone.
  if (id == "IND") return "";
  return "Lyrics3 " + id;
}

// A Lyrics3 tag (ISO-8859-1 texts) of tagBytes at at: of version 1, the
// lyrics between "LYRICSBEGIN" and "LYRICSEND"; of version 2, after
// "LYRICSBEGIN" fields of a three-letter name, a five-digit size and the
// text, then the six-digit size of what went before and "LYRICS200".
void AddLyrics3Tag(ByteReader& bytes, uint64_t at, uint64_t tagBytes, bool version2, SourceTags& tags) {
  constexpr size_t kBegin = 11;  // "LYRICSBEGIN"
  const size_t trail = version2 ? 15 : 9;
  if (tagBytes < kBegin + trail || tagBytes > kMostNamedFieldBytes) return;
  const std::vector<uint8_t> tag = bytes.Copy(at, static_cast<size_t>(tagBytes));
  if (tag.size() != tagBytes) return;
  const std::string body(tag.begin() + kBegin, tag.end() - static_cast<std::ptrdiff_t>(trail));
  Fields fields;
  if (!version2) {
    fields.emplace_back("LYRICS", body);
  } else {
    for (size_t p = 0; body.size() - p >= 8;) {
      const std::string size = body.substr(p + 3, 5);
      if (size.find_first_not_of("0123456789") != std::string::npos) break;
      const size_t n = std::stoul(size);
      if (n > body.size() - p - 8) break;
      const std::string name = Lyrics3FieldName(body.substr(p, 3));
      if (!name.empty()) fields.emplace_back(name, body.substr(p + 8, n));
      p += 8 + n;
    }
  }
  AddNamedFields(tags, fields, "Lyrics3 field");
}

// The tags after the stream that starts at start (of a file without a
// container, or after a container's own end), from the stream outwards: an
// ID3v2 tag with a footer, an APEv2 tag, a Lyrics3 tag, and last the ID3v1
// block, the least of them, whose texts are cut to 30 characters.
void AddTrailingTags(ByteReader& bytes, uint64_t start, SourceTags& tags) {
  const std::vector<length::TrailingTag> trailing = length::TrailingTags(bytes, start);
  for (auto tag = trailing.rbegin(); tag != trailing.rend(); ++tag) {
    switch (tag->kind) {
      case length::TrailingTagKind::kId3v2:
        AddId3v2TagIn(bytes, tag->at, tag->bytes, tags);
        break;
      case length::TrailingTagKind::kApe:
        AddApeTag(bytes, tag->at + tag->bytes, tags);
        break;
      case length::TrailingTagKind::kLyrics3v1:
      case length::TrailingTagKind::kLyrics3v2:
        AddLyrics3Tag(bytes, tag->at, tag->bytes, tag->kind == length::TrailingTagKind::kLyrics3v2, tags);
        break;
      case length::TrailingTagKind::kId3v1: {
        const std::vector<uint8_t> block = bytes.Copy(tag->at + tag->bytes - kId3v1Bytes, kId3v1Bytes);
        if (block.size() == kId3v1Bytes) AddId3v1Block(block.data(), tags);
        break;
      }
    }
  }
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


// Advanced Systems Format (WMA, WMV): a header object of GUID-named objects,
// each with a 64-bit little-endian size that counts its own 24-byte head.
// The content description holds five texts (title, author, copyright,
// description, rating) of 16-bit sizes; the extended content description
// named fields of a type and a 16-bit size; the metadata and metadata
// library objects inside the header extension named fields of a 32-bit
// size. Texts are UTF-16LE, most of them ending in a zero.
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfExtendedContent[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                         0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const uint8_t kAsfHeaderExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfMetadata[16] = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                                  0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
const uint8_t kAsfMetadataLibrary[16] = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                         0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
constexpr uint64_t kAsfObjectHead = 24;
constexpr uint64_t kAsfHeaderHead = 30;
// A header's objects: a dozen in a real file.
constexpr int kMostAsfObjects = 1000;

enum class AsfType : uint16_t { kText = 0, kBytes = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5, kGuid = 6 };

// A UTF-16LE text as UTF-8, without the zeros it ends in (an odd last byte
// is no character and goes too); false when it is no UTF-16 text.
bool Utf16Text(const uint8_t* p, size_t bytes, std::string& out) {
  std::vector<gunichar2> units(bytes / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<gunichar2>(Le16(p + 2 * i));
  while (!units.empty() && units.back() == 0) units.pop_back();
  out.clear();
  if (units.empty()) return true;
  gchar* text = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
  if (text == nullptr) return false;
  out = text;
  g_free(text);
  // A zero inside ends the text, as it does for every reader of it.
  out.resize(std::strlen(out.c_str()));
  return true;
}

// The Vorbis names of the ASF fields that have one; those that say how the
// source was coded or made, an empty name.
std::string AsfFieldName(const std::string& name) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"WM/AlbumTitle", "ALBUM"},        {"WM/AlbumArtist", "ALBUMARTIST"}, {"WM/Year", "DATE"},
      {"WM/Genre", "GENRE"},             {"WM/Composer", "COMPOSER"},       {"WM/TrackNumber", "TRACKNUMBER"},
      {"WM/PartOfSet", "DISCNUMBER"},    {"WM/Conductor", "CONDUCTOR"},     {"WM/ISRC", "ISRC"},
      {"WM/Lyrics", "LYRICS"},           {"WM/Copyright", "COPYRIGHT"},     {"Description", "COMMENT"},
      {"Author", "ARTIST"},              {"Title", "TITLE"},                {"Copyright", "COPYRIGHT"}};
  for (const auto& [asf, vorbis] : kNames) {
    if (g_ascii_strcasecmp(name.c_str(), asf) == 0) return vorbis;
  }
  static const char* const kOfTheCoding[] = {"WM/Encod", "WM/Tool",      "WMFSDK",  "IsVBR",     "WM/MediaClass",
                                             "WM/WMADRC", "DeviceConformance", "WM/Codec", "WM/StreamType"};
  for (const char* prefix : kOfTheCoding) {
    if (g_ascii_strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0) return "";
  }
  return name;
}

// A WM/Picture field (of bytes at value, null when it was too large to be
// read): the picture's kind, its size (32-bit), its media type and
// description (UTF-16LE, each ending in a zero), its bytes.
void AddAsfPicture(const uint8_t* value, uint64_t bytes, SourceTags& tags) {
  if (value == nullptr) {
    tags.AddPictureNotRead(bytes);
    return;
  }
  const auto notAPicture = [&tags, bytes] {
    tags.unread.push_back({"ASF field WM/Picture", bytes, "it is not a picture this program reads", false});
  };
  if (bytes < 5) return notAPicture();
  const uint64_t dataBytes = Le32(value + 1);
  // The texts end where a zero unit of two bytes stands.
  size_t at = 5;
  const auto text = [&](std::string& out) {
    size_t end = at;
    while (end + 2 <= bytes && (value[end] != 0 || value[end + 1] != 0)) end += 2;
    if (end + 2 > bytes) return false;
    if (!Utf16Text(value + at, end - at, out)) out.clear();
    at = end + 2;
    return true;
  };
  TagPicture picture;
  if (!text(picture.mime) || !text(picture.description) || dataBytes == 0 || dataBytes > bytes - at) {
    return notAPicture();
  }
  picture.type = value[0] <= 20 ? value[0] : 0;
  picture.data.assign(value + at, value + at + dataBytes);
  if (picture.mime.rfind("image/", 0) != 0) picture.mime = MediaTypeOfPicture(picture.data);
  tags.AddPicture(std::move(picture));
}

struct AsfFields {
  Fields fields;
  // The content description's description: the file's comment.
  std::string description;
  // WM/Track counts from 0; a file without WM/TrackNumber gives its track so.
  std::string trackFromZero;
};

// One named field of type and value (of bytes at value; a value larger than
// what was read is at null, as a picture too large to read).
void AddAsfField(const std::string& name, uint16_t type, const uint8_t* value, uint64_t bytes,
                 AsfFields& out, SourceTags& tags) {
  if (g_ascii_strcasecmp(name.c_str(), "WM/Picture") == 0) {
    AddAsfPicture(value, bytes, tags);
    return;
  }
  if (g_ascii_strcasecmp(name.c_str(), "WM/Track") == 0) {
    if (value != nullptr && (type == 3 || type == 5) && bytes >= (type == 3 ? 4u : 2u)) {
      out.trackFromZero = std::to_string(uint64_t{type == 3 ? Le32(value) : Le16(value)} + 1);
    } else if (value != nullptr && type == 0) {
      std::string text;
      if (Utf16Text(value, static_cast<size_t>(bytes), text) && !text.empty() &&
          text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10) {
        out.trackFromZero = std::to_string(std::stoul(text) + 1);
      }
    }
    return;
  }
  const std::string field = AsfFieldName(name);
  if (field.empty()) return;
  if (value == nullptr) {
    tags.unread.push_back({"ASF field " + name, bytes, "", false});
    return;
  }
  std::string text;
  switch (static_cast<AsfType>(type)) {
    case AsfType::kText:
      if (!Utf16Text(value, static_cast<size_t>(bytes), text)) {
        tags.unread.push_back({"ASF field " + name, bytes, "it is text of no character set this program reads", false});
        return;
      }
      break;
    case AsfType::kBool:
      if (bytes < 2) return;
      text = (bytes >= 4 ? Le32(value) : Le16(value)) != 0 ? "1" : "0";
      break;
    case AsfType::kDword:
      if (bytes < 4) return;
      text = std::to_string(Le32(value));
      break;
    case AsfType::kQword:
      if (bytes < 8) return;
      text = std::to_string(Le64(value));
      break;
    case AsfType::kWord:
      if (bytes < 2) return;
      text = std::to_string(Le16(value));
      break;
    default:
      // Bytes of the field's own meaning: no destination holds them.
      if (bytes != 0) tags.unread.push_back({"ASF field " + name, bytes, "it is not text", false});
      return;
  }
  if (!text.empty()) out.fields.emplace_back(field, text);
}

// A metadata or metadata library object's body (of bytes at at): a count,
// then records of a language, a stream, the name's and the value's sizes and
// the value's type, then the name and the value. A value too large to read
// (a cover, mostly) is named by its size alone.
void AddAsfMetadata(ByteReader& bytes, uint64_t at, uint64_t size, AsfFields& out, SourceTags& tags) {
  const std::vector<uint8_t> countBytes = bytes.Copy(at, 2);
  if (size < 2 || countBytes.size() < 2) return;
  const uint32_t count = Le16(countBytes.data());
  uint64_t p = 2;
  for (uint32_t i = 0; i < count && i < kMostNamedFields && size - p >= 12; ++i) {
    const std::vector<uint8_t> record = bytes.Copy(at + p, 12);
    if (record.size() < 12) return;
    const uint16_t nameBytes = Le16(record.data() + 4);
    const uint16_t type = Le16(record.data() + 6);
    const uint64_t valueBytes = Le32(record.data() + 8);
    p += 12;
    if (nameBytes > size - p || valueBytes > size - p - nameBytes) return;
    const std::vector<uint8_t> nameUnits = bytes.Copy(at + p, nameBytes);
    std::string name;
    if (nameUnits.size() != nameBytes || !Utf16Text(nameUnits.data(), nameBytes, name)) name.clear();
    p += nameBytes;
    // A picture is read as large as a picture is carried.
    const bool picture = g_ascii_strcasecmp(name.c_str(), "WM/Picture") == 0;
    if (!name.empty()) {
      if (valueBytes <= kMostNamedFieldBytes || (picture && valueBytes <= kMostPictureBytes + 4096)) {
        const std::vector<uint8_t> value = bytes.Copy(at + p, static_cast<size_t>(valueBytes));
        if (value.size() != valueBytes) return;
        AddAsfField(name, type, value.data(), valueBytes, out, tags);
      } else {
        AddAsfField(name, type, nullptr, valueBytes, out, tags);
      }
    }
    p += valueBytes;
  }
}

void AddAsfTags(ByteReader& bytes, SourceTags& tags) {
  const std::vector<uint8_t> head = bytes.Copy(0, kAsfHeaderHead);
  if (head.size() < kAsfHeaderHead) return;
  const uint64_t headerEnd = std::min<uint64_t>(Le64(head.data() + 16), bytes.Size());
  AsfFields out;
  // The objects of [from, end): those inside the header extension too.
  const auto walk = [&](uint64_t from, uint64_t end, bool inExtension, const auto& self) -> void {
    uint64_t at = from;
    for (int objects = 0; objects < kMostAsfObjects && at <= end && end - at >= kAsfObjectHead; ++objects) {
      const std::vector<uint8_t> object = bytes.Copy(at, kAsfObjectHead);
      if (object.size() < kAsfObjectHead) return;
      const uint64_t size = Le64(object.data() + 16);
      if (size < kAsfObjectHead || size > end - at) return;
      const uint64_t bodyBytes = size - kAsfObjectHead;
      const uint64_t bodyAt = at + kAsfObjectHead;
      const auto body = [&](const char* what) {
        if (bodyBytes <= kMostNamedFieldBytes) return bytes.Copy(bodyAt, static_cast<size_t>(bodyBytes));
        tags.unread.push_back({what, bodyBytes, "", false});
        return std::vector<uint8_t>();
      };
      const uint8_t* guid = object.data();
      if (!inExtension && std::memcmp(guid, kAsfContentDescription, 16) == 0) {
        const std::vector<uint8_t> b = body("ASF content description");
        if (b.size() >= 10) {
          static const char* const kNames[] = {"Title", "Author", "Copyright", "Description", "Rating"};
          size_t p = 10;
          for (int i = 0; i < 5; ++i) {
            const uint16_t n = Le16(b.data() + 2 * i);
            if (n > b.size() - p) break;
            AddAsfField(kNames[i], 0, b.data() + p, n, out, tags);
            if (i == 3 && !Utf16Text(b.data() + p, n, out.description)) out.description.clear();
            p += n;
          }
        }
      } else if (!inExtension && std::memcmp(guid, kAsfExtendedContent, 16) == 0) {
        const std::vector<uint8_t> b = body("ASF extended content description");
        const uint32_t count = b.size() >= 2 ? Le16(b.data()) : 0;
        size_t p = 2;
        for (uint32_t i = 0; i < count && i < kMostNamedFields && b.size() - p >= 2; ++i) {
          const uint16_t nameBytes = Le16(b.data() + p);
          p += 2;
          if (b.size() - p < size_t{nameBytes} + 4) break;
          std::string name;
          if (!Utf16Text(b.data() + p, nameBytes, name)) name.clear();
          p += nameBytes;
          const uint16_t type = Le16(b.data() + p);
          const uint16_t valueBytes = Le16(b.data() + p + 2);
          p += 4;
          if (valueBytes > b.size() - p) break;
          if (!name.empty()) AddAsfField(name, type, b.data() + p, valueBytes, out, tags);
          p += valueBytes;
        }
      } else if (!inExtension && std::memcmp(guid, kAsfHeaderExtension, 16) == 0) {
        // A reserved GUID and number, the size of the objects, the objects.
        constexpr uint64_t kExtensionHead = 22;
        if (bodyBytes >= kExtensionHead) self(bodyAt + kExtensionHead, bodyAt + bodyBytes, true, self);
      } else if (inExtension && (std::memcmp(guid, kAsfMetadata, 16) == 0 ||
                                 std::memcmp(guid, kAsfMetadataLibrary, 16) == 0)) {
        AddAsfMetadata(bytes, bodyAt, bodyBytes, out, tags);
      }
      at += size;
    }
  };
  walk(kAsfHeaderHead, headerEnd, false, walk);
  if (!out.trackFromZero.empty() &&
      std::none_of(out.fields.begin(), out.fields.end(), [](const auto& f) { return f.first == "TRACKNUMBER"; })) {
    out.fields.emplace_back("TRACKNUMBER", out.trackFromZero);
  }
  // The decoding graph names the content description's description a
  // description; players show it as the file's comments, and a WAV file
  // holds it as its comment.
  if (!out.description.empty() && tags.Find(GST_TAG_COMMENT) == nullptr) {
    for (SourceTag& t : tags.items) {
      if (t.key != GST_TAG_DESCRIPTION || t.value != out.description) continue;
      t.key = GST_TAG_COMMENT;
      const char* nick = gst_tag_get_nick(GST_TAG_COMMENT);
      t.name = nick != nullptr ? nick : GST_TAG_COMMENT;
      break;
    }
  }
  AddNamedFields(tags, out.fields, "ASF field");
}

// AIFF and AIFF-C: after "FORM", its size and the form type, chunks of a
// four-letter type and a 32-bit big-endian size, each on an even offset.
// Their texts: NAME (the title), AUTH (the author), "(c) " (the copyright),
// ANNO (annotations, a comment each), and an ID3v2 tag in an "ID3 " chunk.
constexpr int kMostAiffChunks = 4096;

// The comments of an AIFF COMT chunk: their count, then each one's time
// stamp, marker and text of a 16-bit size, padded to an even size. A
// comment running past the chunk holds what is there of it.
void AddAiffComments(const std::vector<uint8_t>& body, Fields& fields) {
  if (body.size() < 2) return;
  const size_t count = (size_t{body[0]} << 8) | body[1];
  size_t at = 2;
  for (size_t i = 0; i < count && body.size() - at >= 8; ++i) {
    const size_t length = (size_t{body[at + 6]} << 8) | body[at + 7];
    const size_t textAt = at + 8;
    const size_t held = std::min(length, body.size() - textAt);
    std::string value(body.begin() + static_cast<std::ptrdiff_t>(textAt),
                      body.begin() + static_cast<std::ptrdiff_t>(textAt + held));
    value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
    if (!value.empty()) fields.emplace_back("COMMENT", value);
    if (held < length) return;
    at = textAt + length + (length & 1u);
    if (at > body.size()) return;
  }
}

void AddAiffTags(ByteReader& bytes, SourceTags& tags) {
  const std::vector<uint8_t> form = bytes.Copy(0, 12);
  if (form.size() < 12) return;
  const uint64_t end = std::min<uint64_t>(uint64_t{Be32(form.data() + 4)} + 8, bytes.Size());
  Fields fields;
  std::vector<std::pair<uint64_t, uint64_t>> id3Chunks;
  uint64_t at = 12;
  for (int chunks = 0; chunks < kMostAiffChunks && at <= end && end - at >= 8; ++chunks) {
    const std::vector<uint8_t> head = bytes.Copy(at, 8);
    if (head.size() < 8) return;
    const uint64_t size = Be32(head.data() + 4);
    const uint64_t bodyAt = at + 8;
    // A chunk cut short holds what is there of it.
    const uint64_t body = std::min(size, end - bodyAt);
    static const std::pair<const char*, const char*> kTexts[] = {
        {"NAME", "TITLE"}, {"AUTH", "ARTIST"}, {"(c) ", "COPYRIGHT"}, {"ANNO", "COMMENT"}};
    for (const auto& [id, field] : kTexts) {
      if (std::memcmp(head.data(), id, 4) != 0) continue;
      if (body > kMostNamedFieldBytes) {
        tags.unread.push_back({std::string("AIFF ") + id + " chunk", body, "", false});
      } else {
        const std::vector<uint8_t> text = bytes.Copy(bodyAt, static_cast<size_t>(body));
        // Texts of a fixed size end in zeros (or blanks) they do not hold.
        std::string value(text.begin(), std::find(text.begin(), text.end(), 0));
        while (!value.empty() && value.back() == ' ') value.pop_back();
        fields.emplace_back(field, value);
      }
    }
    if (std::memcmp(head.data(), "ID3 ", 4) == 0 || std::memcmp(head.data(), "id3 ", 4) == 0) {
      id3Chunks.emplace_back(bodyAt, body);
    }
    if (std::memcmp(head.data(), "COMT", 4) == 0) {
      if (body > kMostNamedFieldBytes) {
        tags.unread.push_back({"AIFF COMT chunk", body, "", false});
      } else {
        AddAiffComments(bytes.Copy(bodyAt, static_cast<size_t>(body)), fields);
      }
    }
    at = bodyAt + size + (size & 1u);
  }
  AddNamedFields(tags, fields, "AIFF text chunk");
  // The text chunks first, as a WAV file's INFO fields; an ID3v2 tag adds to them.
  for (const auto& [bodyAt, body] : id3Chunks) {
    AddId3v2TagIn(bytes, bodyAt, body, tags);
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

// The Vorbis name of a Matroska simple tag, by what its tag is of. A tag
// that gives no level (ffmpeg's, of the whole file) names the track's number
// PART_NUMBER, as one of a track (30) does; one of an album (50) names the
// album TITLE, its artist ARTIST and the disc PART_NUMBER. A tag of another
// level, or of a part of the file (a chapter, an edition), names fields of
// their own: they are not the recording's title or number.
std::string MatroskaFieldName(const length::MatroskaTag& tag) {
  std::string name = tag.name;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  if (tag.ofAPart) return name + " (of a part of the file)";
  if (tag.levelSaid && tag.level != 30 && tag.level != 50) return name + " (level " + std::to_string(tag.level) + ")";
  if (tag.levelSaid && tag.level == 50) {
    if (name == "TITLE") return "ALBUM";
    if (name == "ARTIST") return "ALBUMARTIST";
    if (name == "PART_NUMBER") return "DISCNUMBER";
    if (name == "TOTAL_PARTS") return "TRACKTOTAL";
  }
  if (name == "PART_NUMBER") return "TRACKNUMBER";
  if (name == "TOTAL_PARTS") return "TRACKTOTAL";
  if (name == "ALBUM_ARTIST") return "ALBUMARTIST";
  if (name == "DATE_RELEASED" || name == "DATE_RECORDED") return "DATE";
  return name;
}

// The tags of a Matroska or WebM file, read by the program itself: the
// decoding graph takes a track's number (PART_NUMBER of a tag of the whole
// file, as ffmpeg writes it) for a disc's, a year for its first day, and
// passes over the fields it has no tag for (DISC). Its pictures, attached
// files and what else it says beside the tags stay.
void AddMatroskaTags(ByteReader& bytes, SourceTags& tags) {
  const length::MatroskaTags read = length::ReadMatroskaTags(bytes);
  if (!read.found) return;
  SourceTags own;
  Fields fields;
  for (const length::MatroskaTag& tag : read.fields) {
    const std::string what = "Matroska tag " + tag.name;
    if (tag.binary) {
      own.unread.push_back({what, tag.bytes, "it is not text", false});
    } else if (!tag.read) {
      own.unread.push_back({what, tag.bytes, "", false});
    } else {
      fields.emplace_back(MatroskaFieldName(tag), tag.value);
    }
  }
  AddNamedFields(own, fields, "Matroska tag");
  for (SourceTag& t : tags.items) {
    // The graph's reading of the same fields: its numbers and dates, and
    // the fields it names as the file does (DISC), read above.
    if (t.key == GST_TAG_TRACK_NUMBER || t.key == GST_TAG_ALBUM_VOLUME_NUMBER || t.key == GST_TAG_DATE_TIME ||
        (t.key.empty() && !t.picture)) {
      continue;
    }
    const bool said = std::any_of(own.items.begin(), own.items.end(), [&](const SourceTag& o) {
      return o.key == t.key && (!o.key.empty() || o.name == t.name);
    });
    if (!said) own.items.push_back(std::move(t));
  }
  own.unread.insert(own.unread.end(), tags.unread.begin(), tags.unread.end());
  own.largePictures = std::move(tags.largePictures);
  tags = std::move(own);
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
  } else if (start.size() == 16 && std::memcmp(start.data(), kAsfHeader, 16) == 0) {
    AddAsfTags(bytes, tags);
  } else if (bytes.Holds(0, "FORM") && (bytes.Holds(8, "AIFF") || bytes.Holds(8, "AIFC"))) {
    AddAiffTags(bytes, tags);
  } else if ((bytes.Holds(0, "RF64") || bytes.Holds(0, "BW64")) && bytes.Holds(8, "WAVE")) {
    AddRf64Tags(bytes, tags);
  } else if (start.size() >= 4 && start[0] == 0x1A && start[1] == 0x45 && start[2] == 0xDF && start[3] == 0xA3) {
    AddMatroskaTags(bytes, tags);
  } else if (bytes.Holds(0, "RIFF") && bytes.Holds(8, "WAVE")) {
    // Read already where the program decoded it; the decoding graph reads
    // INFO fields of its own kinds only.
    AddWavInfoTags(path, tags);
  }
  AddTrailingTags(bytes, 0, tags);
}

SourceTags StreamSourceTags(const std::string& path) {
  SourceTags tags;
  ByteReader bytes(path);
  if (!bytes.IsOpen()) return tags;
  // The ID3v2 tags before the stream, one after another; the first is the
  // one an MP3 destination copies as it is.
  uint64_t at = 0;
  for (uint64_t tag; at < bytes.Size() && (tag = length::Id3v2TagBytes(bytes, at)) != 0 && tag <= bytes.Size() - at;) {
    AddId3v2TagIn(bytes, at, tag, tags, at == 0);
    at += tag;
  }
  AddTrailingTags(bytes, at, tags);
  return tags;
}

}  // namespace velmarod
