#include "codec/SourceTags.h"

#include <FLAC/metadata.h>
#include <gst/gst.h>
#include <gst/riff/riff-read.h>
#include <gst/tag/tag.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <memory>

#include "codec/GstreamerStart.h"
#include "codec/Id3v2Frames.h"
#include "codec/Mp3Tags.h"
#include "codec/length/Readers.h"
#include "core/Format.h"
#include "core/OwnedResources.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/WaveFile.h"
#include "platform/RiffReader.h"

namespace velmarod {

namespace {

// Tags that say how the source's own audio was made or how loud it plays:
// true of the source, no longer of a file restored from it (a new encoder
// wrote it, its levels are the restoration's).
bool DescribesSourceAudio(const char* tag) {
  static constexpr std::array<const char*, 9> kOfTheSource = {
      GST_TAG_ENCODER,     GST_TAG_ENCODER_VERSION, GST_TAG_TRACK_GAIN,      GST_TAG_TRACK_PEAK,
      GST_TAG_ALBUM_GAIN,  GST_TAG_ALBUM_PEAK,      GST_TAG_REFERENCE_LEVEL, GST_TAG_APPLICATION_NAME,
      GST_TAG_APPLICATION_DATA};
  return std::any_of(kOfTheSource.begin(), kOfTheSource.end(),
                     [tag](const char* t) { return std::strcmp(t, tag) == 0; });
}

// Free fields that say how the source was coded ("ENCODER_OPTIONS" of
// opusenc, the gapless and loudness notes of iTunes, the channel mask of
// flac): of the source alone, as the encoder is.
bool DescribesSourceCoding(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  // The statistics a Matroska muxer writes into each track's tags (its
  // length, bit rate and counts) are notes of that file's coding too.
  return name.rfind("ENCODER", 0) == 0 || name.rfind("ITUN", 0) == 0 ||
         name == "WAVEFORMATEXTENSIBLE_CHANNEL_MASK" || name == "DURATION" || name == "BPS" ||
         name == "NUMBER_OF_FRAMES" || name == "NUMBER_OF_BYTES" || name.rfind("_STATISTICS_", 0) == 0;
}

// A value that says nothing: the language "und" (undetermined) that
// muxers give a track nobody named a language for.
bool SaysNothing(const char* tag, const std::string& text) {
  return std::strcmp(tag, GST_TAG_LANGUAGE_CODE) == 0 && text == "und";
}

std::string ValueText(const GValue* v) {
  if (G_VALUE_HOLDS_STRING(v)) {
    const char* s = g_value_get_string(v);
    return s != nullptr ? s : "";
  }
  if (G_VALUE_HOLDS(v, GST_TYPE_DATE_TIME)) {
    auto* dt = static_cast<GstDateTime*>(g_value_get_boxed(v));
    if (dt == nullptr) return "";
    gchar* text = gst_date_time_to_iso8601_string(dt);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }
  if (G_VALUE_HOLDS(v, G_TYPE_DATE)) {
    auto* d = static_cast<GDate*>(g_value_get_boxed(v));
    if (d == nullptr || !g_date_valid(d)) return "";
    return Format("%04u-%02u-%02u", static_cast<unsigned>(g_date_get_year(d)),
                  static_cast<unsigned>(g_date_get_month(d)), static_cast<unsigned>(g_date_get_day(d)));
  }
  if (G_VALUE_HOLDS_UINT(v)) return std::to_string(g_value_get_uint(v));
  if (G_VALUE_HOLDS_INT(v)) return std::to_string(g_value_get_int(v));
  if (G_VALUE_HOLDS_UINT64(v)) return std::to_string(g_value_get_uint64(v));
  if (G_VALUE_HOLDS_DOUBLE(v)) return Format("%g", g_value_get_double(v));
  return "";
}

bool IsPicture(const GValue* v) { return G_VALUE_HOLDS(v, GST_TYPE_SAMPLE) || G_VALUE_HOLDS(v, GST_TYPE_BUFFER); }

}  // namespace

std::string MediaTypeOfPicture(const std::vector<uint8_t>& data) {
  const auto starts = [&data](std::initializer_list<uint8_t> magic) {
    return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({0x89, 'P', 'N', 'G'})) return "image/png";
  if (starts({'G', 'I', 'F', '8'})) return "image/gif";
  if (starts({'B', 'M'})) return "image/bmp";
  return "image/";
}

namespace {

// The picture of a tag value as the tag library hands it on (its bytes,
// its media type in the caps, its kind in the info); false when it holds
// none. preview: of the preview image, a file's icon.
bool PictureOf(const GValue* v, bool preview, TagPicture& out) {
  GstBuffer* buffer = nullptr;
  const GstCaps* caps = nullptr;
  const GstStructure* info = nullptr;
  if (G_VALUE_HOLDS(v, GST_TYPE_SAMPLE)) {
    GstSample* sample = static_cast<GstSample*>(g_value_get_boxed(v));
    if (sample == nullptr) return false;
    buffer = gst_sample_get_buffer(sample);
    caps = gst_sample_get_caps(sample);
    info = gst_sample_get_info(sample);
  } else if (G_VALUE_HOLDS(v, GST_TYPE_BUFFER)) {
    buffer = static_cast<GstBuffer*>(g_value_get_boxed(v));
  }
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  out.data.assign(map.data, map.data + map.size);
  gst_buffer_unmap(buffer, &map);
  if (out.data.empty()) return false;
  const char* media = caps != nullptr && gst_caps_get_size(caps) != 0
                          ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                          : nullptr;
  if (media != nullptr && std::strcmp(media, "text/uri-list") == 0) {
    out.mime = "-->";  // a link to the picture, as an ID3v2 tag holds one
  } else if (media != nullptr && std::strncmp(media, "image/", 6) == 0) {
    out.mime = media;
  } else {
    out.mime = MediaTypeOfPicture(out.data);
  }
  // The library's kinds are those of ID3v2 less its two icons; a picture of
  // no kind is a cover.
  gint kind = GST_TAG_IMAGE_TYPE_NONE;
  if (info != nullptr) gst_structure_get_enum(info, "image-type", GST_TYPE_TAG_IMAGE_TYPE, &kind);
  if (preview) {
    out.type = 1;
  } else if (kind == GST_TAG_IMAGE_TYPE_UNDEFINED) {
    out.type = 0;
  } else if (kind > 0 && kind <= GST_TAG_IMAGE_TYPE_PUBLISHER_STUDIO_LOGO) {
    out.type = static_cast<uint8_t>(kind + 2);
  } else {
    out.type = 3;
  }
  return true;
}

// "3" or "3/12": a number and the count it belongs to.
std::string NumberOf(const GstTagList* list, const char* numberTag, const char* countTag) {
  guint n = 0, count = 0;
  if (!gst_tag_list_get_uint(list, numberTag, &n)) return "";
  const bool counted = gst_tag_list_get_uint(list, countTag, &count) && count != 0;
  return counted ? Format("%u/%u", n, count) : std::to_string(n);
}

struct TagListDeleter {
  void operator()(GstTagList* list) const {
    if (list != nullptr) gst_tag_list_unref(list);
  }
};
using TagListPtr = std::unique_ptr<GstTagList, TagListDeleter>;

struct AddContext {
  SourceTags* tags;
  const GstTagList* list;
  bool anotherTag;
};

void AddCommentField(GstTagList* list, std::string name, const std::string& value);

// An ID3v2 text of encoding (Latin-1, UTF-16 with its byte order mark,
// UTF-16BE, UTF-8) as UTF-8; false when it is no text of that encoding.
// Converted here, not by iconv, which a tag of thousands of frames would
// open thousands of times.
bool Id3Text(uint8_t encoding, const uint8_t* p, size_t bytes, std::string& out) {
  out.clear();
  if (encoding == 0) {
    for (size_t i = 0; i < bytes; ++i) {
      if (p[i] < 0x80) {
        out.push_back(static_cast<char>(p[i]));
      } else {
        out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
        out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
      }
    }
    return true;
  }
  if (encoding == 3) {
    out.assign(reinterpret_cast<const char*>(p), bytes);
    // Zeros part the values (and end the last): each part is checked.
    size_t from = 0;
    while (from < out.size()) {
      const size_t zero = std::min(out.find('\0', from), out.size());
      if (!g_utf8_validate(out.data() + from, static_cast<gssize>(zero - from), nullptr)) return false;
      from = zero + 1;
    }
    return true;
  }
  if (encoding != 1 && encoding != 2) return false;
  // Big-endian unless a byte order mark says otherwise.
  bool little = false;
  size_t at = 0;
  if (encoding == 1 && bytes >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    little = p[0] == 0xFF;
    at = 2;
  }
  std::vector<gunichar2> units;
  units.reserve((bytes - at) / 2);
  for (; at + 1 < bytes; at += 2) {
    units.push_back(static_cast<gunichar2>(little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1]));
  }
  if (units.empty()) return true;
  glong written = 0;
  gchar* text = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, &written, nullptr);
  if (text == nullptr) return false;
  out.assign(text, static_cast<size_t>(written));
  g_free(text);
  return true;
}

// The tag of an ID3v2 frame that the tag library hands on whole (its own
// name for it, in no header it installs).
constexpr const char* kId3v2FrameTag = "private-id3v2-frame";

// Names as frames no destination holds the private frames (PRIV) of an
// ID3v2 tag, each by its owner; false when list's private data is of
// another kind.
bool AddId3v2PrivateFrames(const GstTagList* list, SourceTags& tags) {
  const guint size = gst_tag_list_get_tag_size(list, GST_TAG_PRIVATE_DATA);
  std::vector<std::string> names;
  for (guint i = 0; i < size; ++i) {
    const GValue* v = gst_tag_list_get_value_index(list, GST_TAG_PRIVATE_DATA, i);
    if (!G_VALUE_HOLDS(v, GST_TYPE_SAMPLE)) return false;
    GstSample* sample = static_cast<GstSample*>(g_value_get_boxed(v));
    const GstStructure* info = sample != nullptr ? gst_sample_get_info(sample) : nullptr;
    if (info == nullptr || !gst_structure_has_name(info, "ID3PrivateFrame")) return false;
    const char* owner = gst_structure_get_string(info, "owner");
    names.push_back(owner != nullptr && *owner != '\0' && g_utf8_validate(owner, -1, nullptr)
                        ? std::string("ID3v2 frame PRIV \"") + owner + "\""
                        : std::string("ID3v2 frame PRIV"));
  }
  for (const std::string& name : names) {
    const bool said = std::any_of(tags.items.begin(), tags.items.end(),
                                  [&](const SourceTag& t) { return t.key.empty() && t.name == name; });
    if (!said) tags.items.push_back({"", name, "", true});
  }
  return true;
}

// A frame of an ID3v2 tag that the tag library hands on whole, as one it
// has no tag for: a user-defined text (TXXX) is a field named by its
// description ("comment", "MOOD"), read as such a field of a Vorbis comment
// is; any other frame is named by its identifier (and a text's description),
// a tag no destination holds.
void AddId3v2FrameBlob(const GValue* v, SourceTags& tags, GstTagList* fields) {
  if (!G_VALUE_HOLDS(v, GST_TYPE_SAMPLE)) return;
  GstSample* sample = static_cast<GstSample*>(g_value_get_boxed(v));
  GstBuffer* buffer = sample != nullptr ? gst_sample_get_buffer(sample) : nullptr;
  if (buffer == nullptr) return;
  guint version = 4;
  if (const GstStructure* info = gst_sample_get_info(sample)) gst_structure_get_uint(info, "version", &version);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  const uint8_t* p = map.data;
  const size_t size = map.size;
  const size_t header = version <= 2 ? 6 : 10;
  std::string name;
  if (size >= header) {
    const std::string id(reinterpret_cast<const char*>(p), version <= 2 ? 3 : 4);
    // An identifier of capitals and digits, as every frame has; the frame of
    // any other bytes is named without it.
    const bool named =
        std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    name = named ? "ID3v2 frame " + id : std::string("ID3v2 frame");
    // A frame compressed, encrypted or unsynchronised on its own is named
    // only.
    const uint8_t flags = version <= 2 ? 0 : p[9];
    const bool plain = version <= 2 || (version == 3 ? (flags & 0xE0) == 0 : (flags & 0x0F) == 0);
    if (plain && (id == "TXXX" || id == "TXX") && size > header) {
      const uint8_t encoding = p[header];
      const uint8_t* body = p + header + 1;
      const size_t bodyBytes = size - header - 1;
      // The description ends in one zero (two in UTF-16).
      const size_t unit = encoding == 1 || encoding == 2 ? 2 : 1;
      size_t end = 0;
      while (end + unit <= bodyBytes && !(body[end] == 0 && (unit == 1 || body[end + 1] == 0))) end += unit;
      std::string description, value;
      if (end + unit <= bodyBytes && Id3Text(encoding, body, end, description) &&
          Id3Text(encoding, body + end + unit, bodyBytes - end - unit, value)) {
        // Several values of one field are apart by zeros.
        std::string joined;
        size_t from = 0;
        while (from <= value.size()) {
          const size_t zero = std::min(value.find('\0', from), value.size());
          // Each value of a UTF-16 text has its own byte order mark.
          const size_t start = value.compare(from, 3, "\xEF\xBB\xBF") == 0 ? from + 3 : from;
          if (zero > start) joined += (joined.empty() ? "" : "; ") + value.substr(start, zero - start);
          from = zero + 1;
        }
        if (!description.empty() && !joined.empty()) {
          gst_buffer_unmap(buffer, &map);
          AddCommentField(fields, description, joined);
          return;
        }
        if (!description.empty()) name += " \"" + description + "\"";
      }
    }
  }
  gst_buffer_unmap(buffer, &map);
  if (name.empty()) return;
  const bool said = std::any_of(tags.items.begin(), tags.items.end(),
                                [&](const SourceTag& t) { return t.key.empty() && t.name == name; });
  if (!said) tags.items.push_back({"", name, "", true});
}

// Keeps what another tag of the source says of a field already read, when
// it says something else: not a value that is the start of the one read (a
// field cut to its tag's room), nor one said before.
void NoteOtherValue(SourceTags& tags, const std::string& known, SourceTag item) {
  if (item.picture || item.value.empty() || known.rfind(item.value, 0) == 0) return;
  const bool said = std::any_of(tags.otherValues.begin(), tags.otherValues.end(), [&](const SourceTag& t) {
    return t.key == item.key && t.name == item.name && t.value == item.value;
  });
  if (!said) tags.otherValues.push_back(std::move(item));
}

void AddOne(const GstTagList* list, const gchar* tag, gpointer data) {
  SourceTags& tags = *static_cast<AddContext*>(data)->tags;
  const bool anotherTag = static_cast<AddContext*>(data)->anotherTag;
  if (gst_tag_get_flag(tag) != GST_TAG_FLAG_META || DescribesSourceAudio(tag)) return;
  // Said with the number they count.
  if (std::strcmp(tag, GST_TAG_TRACK_COUNT) == 0 || std::strcmp(tag, GST_TAG_ALBUM_VOLUME_COUNT) == 0) return;
  // A date that a date and time says better.
  if (std::strcmp(tag, GST_TAG_DATE) == 0 && gst_tag_list_get_tag_size(list, GST_TAG_DATE_TIME) != 0) return;
  const char* key = std::strcmp(tag, GST_TAG_DATE) == 0 ? GST_TAG_DATE_TIME : tag;
  const guint size = gst_tag_list_get_tag_size(list, tag);
  if (std::strcmp(tag, kId3v2FrameTag) == 0) {
    const TagListPtr fields(gst_tag_list_new_empty());
    for (guint i = 0; i < size; ++i) AddId3v2FrameBlob(gst_tag_list_get_value_index(list, tag, i), tags, fields.get());
    tags.Add(fields.get(), anotherTag);
    return;
  }
  if (std::strcmp(tag, GST_TAG_PRIVATE_DATA) == 0 && AddId3v2PrivateFrames(list, tags)) return;
  if (std::strcmp(tag, GST_TAG_IMAGE) == 0 || std::strcmp(tag, GST_TAG_PREVIEW_IMAGE) == 0) {
    const bool preview = std::strcmp(tag, GST_TAG_PREVIEW_IMAGE) == 0;
    for (guint i = 0; i < size; ++i) {
      TagPicture picture;
      if (PictureOf(gst_tag_list_get_value_index(list, tag, i), preview, picture)) {
        tags.AddPicture(std::move(picture), tag);
      }
    }
    return;
  }
  if (std::strcmp(tag, GST_TAG_EXTENDED_COMMENT) == 0) {
    // "KEY=value" (or "KEY[lang]=value"): a field without a common meaning;
    // one without a value says nothing, as an empty common tag does not.
    for (guint i = 0; i < size; ++i) {
      const std::string text = ValueText(gst_tag_list_get_value_index(list, tag, i));
      const size_t eq = text.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) continue;
      std::string name = text.substr(0, eq);
      if (const size_t lang = name.find('['); lang != std::string::npos && lang != 0) name.resize(lang);
      if (DescribesSourceCoding(name)) continue;
      const auto known = std::find_if(tags.items.begin(), tags.items.end(),
                                      [&](const SourceTag& t) { return t.key.empty() && t.name == name; });
      if (known == tags.items.end()) {
        tags.items.push_back({"", name, text.substr(eq + 1), false});
      } else if (anotherTag && known->value != text.substr(eq + 1)) {
        NoteOtherValue(tags, known->value, {"", name, text.substr(eq + 1), false});
      }
    }
    return;
  }
  const SourceTag* known = tags.Find(key);
  if (known != nullptr && !anotherTag) return;
  SourceTag item;
  item.key = key;
  const char* nick = gst_tag_get_nick(key);
  item.name = nick != nullptr ? nick : key;
  if (std::strcmp(tag, GST_TAG_TRACK_NUMBER) == 0) {
    item.value = NumberOf(list, GST_TAG_TRACK_NUMBER, GST_TAG_TRACK_COUNT);
  } else if (std::strcmp(tag, GST_TAG_ALBUM_VOLUME_NUMBER) == 0) {
    item.value = NumberOf(list, GST_TAG_ALBUM_VOLUME_NUMBER, GST_TAG_ALBUM_VOLUME_COUNT);
  } else {
    for (guint i = 0; i < size; ++i) {
      const GValue* v = gst_tag_list_get_value_index(list, tag, i);
      if (IsPicture(v)) {
        item.picture = true;
        item.value.clear();
        break;
      }
      const std::string text = ValueText(v);
      if (text.empty() || SaysNothing(tag, text)) continue;
      // Several artists (or genres) of one file, as one text.
      if (!item.value.empty()) item.value += "; ";
      item.value += text;
    }
  }
  if (known != nullptr) {
    if (!known->picture && known->value != item.value) NoteOtherValue(tags, known->value, std::move(item));
  } else if (item.picture || !item.value.empty()) {
    tags.items.push_back(std::move(item));
  }
}


// A Vorbis-comment-like field (FLAC, APEv2) added to list as GStreamer reads
// such a field.
void AddCommentField(GstTagList* list, std::string name, const std::string& value) {
  if (name.empty() || value.empty()) return;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  // The APEv2 names of fields whose Vorbis names differ.
  if (name == "YEAR") name = "DATE";
  else if (name == "TRACK") name = "TRACKNUMBER";
  else if (name == "DISC") name = "DISCNUMBER";
  else if (name == "ALBUM ARTIST") name = "ALBUMARTIST";
  // The library takes UTF-8 texts alone, the field's name as its value.
  if (!g_utf8_validate(name.c_str(), -1, nullptr) || !g_utf8_validate(value.c_str(), -1, nullptr)) return;
  // Lyrics, which the library's reading of Vorbis comments has no tag for.
  if (name == "LYRICS") {
    gst_tag_list_add(list, GST_TAG_MERGE_APPEND, GST_TAG_LYRICS, value.c_str(), nullptr);
    return;
  }
  gst_vorbis_tag_add(list, name.c_str(), value.c_str());
}

SourceTags FromList(const GstTagList* list) {
  SourceTags tags;
  tags.Add(list);
  return tags;
}

bool GstReady() { return StartGstreamerHere(); }

void PutSyncsafe(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>((v >> 21) & 0x7F);
  p[1] = static_cast<uint8_t>((v >> 14) & 0x7F);
  p[2] = static_cast<uint8_t>((v >> 7) & 0x7F);
  p[3] = static_cast<uint8_t>(v & 0x7F);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The ID3v2 text frames of the common tags.
struct FrameOf {
  const char* key;
  const char* frame;
};
constexpr std::array<FrameOf, 13> kId3Frames = {{
    {GST_TAG_TITLE, "TIT2"},
    {GST_TAG_ARTIST, "TPE1"},
    {GST_TAG_ALBUM, "TALB"},
    {GST_TAG_ALBUM_ARTIST, "TPE2"},
    {GST_TAG_COMPOSER, "TCOM"},
    {GST_TAG_GENRE, "TCON"},
    {GST_TAG_DATE_TIME, "TDRC"},
    {GST_TAG_TRACK_NUMBER, "TRCK"},
    {GST_TAG_ALBUM_VOLUME_NUMBER, "TPOS"},
    {GST_TAG_COPYRIGHT, "TCOP"},
    {GST_TAG_ISRC, "TSRC"},
    {GST_TAG_CONDUCTOR, "TPE3"},
    {GST_TAG_PUBLISHER, "TPUB"},
}};

// The INFO fields of the tags that have one.
constexpr std::array<FrameOf, 10> kInfoFields = {{
    {GST_TAG_TITLE, "INAM"},
    {GST_TAG_ARTIST, "IART"},
    {GST_TAG_ALBUM, "IPRD"},
    {GST_TAG_ALBUM_ARTIST, "IAAR"},
    {GST_TAG_GENRE, "IGNR"},
    {GST_TAG_DATE_TIME, "ICRD"},
    {GST_TAG_TRACK_NUMBER, "ITRK"},
    {GST_TAG_COMMENT, "ICMT"},
    {GST_TAG_COPYRIGHT, "ICOP"},
    {GST_TAG_KEYWORDS, "IKEY"},
}};

const char* FieldOf(const std::array<FrameOf, 13>& table, const std::string& key) {
  for (const FrameOf& f : table) {
    if (key == f.key) return f.frame;
  }
  return nullptr;
}

void AppendFrame(std::vector<uint8_t>& out, const char* id, const std::string& body) {
  const size_t at = out.size();
  out.resize(at + 10);
  std::memcpy(out.data() + at, id, 4);
  PutSyncsafe(out.data() + at + 4, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// Texts no frame may hold whole: a tag larger than this is not kept.
constexpr size_t kMostTagText = 1u << 20;
// The chunks of a WAV file looked through for its tags.
constexpr int kMostWavChunks = 4096;

// text as UTF-8: as it is when it is UTF-8, else read as Latin-1 when it is
// such text (letters, no control codes but tabs and line ends); empty when
// it is neither.
std::string AsUtf8Text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0)) return "";
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A Vorbis comment that holds a picture (a PICTURE block in base64, or an
// old writer's picture) rather than a text.
bool IsPictureComment(const std::string& name) {
  return g_ascii_strcasecmp(name.c_str(), "METADATA_BLOCK_PICTURE") == 0 ||
         g_ascii_strcasecmp(name.c_str(), "COVERART") == 0;
}

// A FLAC PICTURE block's body (of a block, or of a picture comment): its
// kind, media type, description, four numbers of its size and colours, and
// its bytes, the sizes 32-bit big-endian; false when it is no such body.
bool PictureOfFlacBlock(const uint8_t* p, size_t n, TagPicture& out) {
  const auto be32 = [p](size_t at) {
    return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
  };
  size_t at = 0;
  const auto text = [&](std::string& into) {
    if (n - at < 4) return false;
    const uint32_t bytes = be32(at);
    at += 4;
    if (bytes > n - at) return false;
    into.assign(reinterpret_cast<const char*>(p + at), bytes);
    at += bytes;
    return true;
  };
  if (n < 4) return false;
  const uint32_t type = be32(0);
  at = 4;
  if (!text(out.mime) || !text(out.description) || n - at < 20) return false;
  at += 16;
  const uint32_t bytes = be32(at);
  at += 4;
  if (bytes > n - at || bytes == 0) return false;
  out.type = type <= 20 ? static_cast<uint8_t>(type) : 0;
  out.data.assign(p + at, p + at + bytes);
  return true;
}

// The media type and description of a FLAC picture (of a PICTURE block or
// a picture comment) as a destination's tags can hold them: the media type
// up to a NUL (the format's library reads a block's so), or the one the
// picture's bytes show where it says none; a description that is no UTF-8
// text is left out.
void KeepFlacPictureTexts(TagPicture& picture) {
  picture.mime.erase(std::min(picture.mime.find('\0'), picture.mime.size()));
  if (picture.mime.empty()) picture.mime = MediaTypeOfPicture(picture.data);
  if (!g_utf8_validate(picture.description.c_str(), static_cast<gssize>(picture.description.size()), nullptr)) {
    picture.description.clear();
  }
}

// The picture of a Vorbis comment: a PICTURE block in base64
// (METADATA_BLOCK_PICTURE), or the picture itself in base64 (COVERART, of
// the media type media); false when it holds none.
bool PictureOfComment(const std::string& name, const std::string& value, const std::string& media,
                      TagPicture& out) {
  if (value.empty() || value.size() / 4 * 3 > kMostPictureBytes + 4096) return false;
  gsize n = 0;
  guchar* bytes = g_base64_decode(value.c_str(), &n);
  if (bytes == nullptr) return false;
  bool read = false;
  if (g_ascii_strcasecmp(name.c_str(), "METADATA_BLOCK_PICTURE") == 0) {
    read = PictureOfFlacBlock(bytes, n, out);
  } else if (n != 0) {
    out.data.assign(bytes, bytes + n);
    out.mime = media.rfind("image/", 0) == 0 ? media : MediaTypeOfPicture(out.data);
    out.type = 3;
    read = true;
  }
  g_free(bytes);
  if (read) KeepFlacPictureTexts(out);
  return read;
}

// The value of the comment name of vc ("" when it has none).
std::string CommentValue(const FLAC__StreamMetadata_VorbisComment& vc, const char* name) {
  const size_t length = std::strlen(name);
  for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
    const auto* entry = reinterpret_cast<const char*>(vc.comments[i].entry);
    if (vc.comments[i].length > length && entry[length] == '=' && g_ascii_strncasecmp(entry, name, length) == 0) {
      return std::string(entry + length + 1, vc.comments[i].length - length - 1);
    }
  }
  return "";
}

// What the walk of an ID3v2 tag read: its frames as the tag library reads
// them, the pictures too large to be read, and what was left unread.
void AddId3v2Frames(const Id3v2Frames& frames, bool leading, SourceTags& tags) {
  if (frames.kept.size() > GST_TAG_ID3V2_HEADER_SIZE) {
    GstBuffer* buffer = gst_buffer_new_memdup(frames.kept.data(), frames.kept.size());
    const TagListPtr list(gst_tag_list_from_id3v2_tag(buffer));
    gst_buffer_unref(buffer);
    tags.Add(list.get(), true);
  }
  for (const uint64_t bytes : frames.largePictures) tags.AddPictureNotRead(bytes);
  for (const Id3v2Unread& u : frames.unread) tags.unread.push_back({u.what, u.bytes, u.why, leading});
}

// The ID3 tags that taggers made for MP3 files put on other files: an ID3v2
// tag before the file's own first bytes, an ID3v1 block after its last.
void AddId3TagsAround(const std::string& path, SourceTags& tags) {
  const OwnedFile file(path, "rb");
  if (!file) return;
  struct stat st {};
  if (::fstat(fileno(file.get()), &st) != 0 || st.st_size < 10) return;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  const int fd = fileno(file.get());
  const Id3v2Frames frames = ReadId3v2Frames(
      [fd](uint64_t offset, size_t count, uint8_t* out) {
        return ::pread(fd, out, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
      },
      length);
  AddId3v2Frames(frames, true, tags);
  uint8_t block[128];
  if (length >= sizeof block + 10 && ::fseeko(file.get(), -static_cast<off_t>(sizeof block), SEEK_END) == 0 &&
      std::fread(block, 1, sizeof block, file.get()) == sizeof block && std::memcmp(block, "TAG", 3) == 0) {
    const TagListPtr list(gst_tag_list_new_from_id3v1(block));
    tags.Add(list.get(), true);
  }
}

// The INFO fields of bytes (fields of a four-letter name and a 32-bit size)
// as the tag library reads them; null when it reads none.
GstTagList* ParsedInfo(const uint8_t* bytes, size_t size) {
  GstBuffer* buffer = gst_buffer_new_memdup(bytes, size);
  GstTagList* list = nullptr;
  gst_riff_parse_info(nullptr, buffer, &list);
  gst_buffer_unref(buffer);
  return list;
}

// The INFO fields the tag library has a tag for.
bool LibraryReadsInfoField(const std::string& id) {
  static constexpr std::array<const char*, 14> kRead = {"IARL", "IART", "IAAR", "ICMT", "ICOP", "ICRD", "IGNR",
                                                        "IKEY", "INAM", "IPRD", "ISBJ", "ISFT", "ISRC", "ITRK"};
  return std::any_of(kRead.begin(), kRead.end(), [&id](const char* f) { return id == f; });
}

// Adds item, or keeps its value as another value of a tag already read.
void AddItem(SourceTags& tags, SourceTag item) {
  const auto known = std::find_if(tags.items.begin(), tags.items.end(), [&](const SourceTag& t) {
    return t.key == item.key && (!t.key.empty() || t.name == item.name);
  });
  if (known == tags.items.end()) {
    tags.items.push_back(std::move(item));
  } else if (!known->picture && known->value != item.value) {
    NoteOtherValue(tags, known->value, std::move(item));
  }
}

// Says in the session log and the final report a sentence of the tags
// names of source and of destination, one (of a tag) or many; nothing when
// names is empty.
void ReportTagNames(const std::vector<std::string>& names, const std::string& source,
                    const std::string& destination, const char* one, const char* many);

}  // namespace

const SourceTag* SourceTags::Find(const std::string& key) const {
  for (const SourceTag& t : items) {
    if (!key.empty() && t.key == key) return &t;
  }
  return nullptr;
}

namespace {

// The picture tag of key in tags, made when there is none.
SourceTag& PictureTag(SourceTags& tags, const char* key) {
  for (SourceTag& t : tags.items) {
    if (t.key == key) return t;
  }
  const char* nick = GstReady() ? gst_tag_get_nick(key) : nullptr;
  tags.items.push_back({key, nick != nullptr ? nick : key, "", true});
  return tags.items.back();
}

}  // namespace

void SourceTags::AddPicture(TagPicture picture, const char* key) {
  if (key == nullptr) key = GST_TAG_IMAGE;
  uint64_t held = 0;
  for (const SourceTag& t : items) {
    for (const TagPicture& p : t.pictures) {
      if (p.data == picture.data) return;
      held += p.data.size();
    }
  }
  if (picture.data.size() > kMostPictureBytes - std::min(held, kMostPictureBytes)) {
    AddPictureNotRead(picture.data.size());
    return;
  }
  PictureTag(*this, key).pictures.push_back(std::move(picture));
}

void SourceTags::AddPictureNotRead(uint64_t bytes) {
  PictureTag(*this, GST_TAG_IMAGE);
  largePictures.push_back(bytes);
}

void SourceTags::Add(const GstTagList* list, bool anotherTag) {
  if (list == nullptr) return;
  AddContext context{this, list, anotherTag};
  gst_tag_list_foreach(list, AddOne, &context);
}

void AddNamedFields(SourceTags& tags, const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::string& fieldWhat) {
  if (fields.empty() || !GstReady()) return;
  const TagListPtr list(gst_tag_list_new_empty());
  for (const auto& [name, value] : fields) {
    if (name.empty() || value.empty() || value.size() > kMostTagText) continue;
    const std::string readName = AsUtf8Text(name);
    const std::string readValue = AsUtf8Text(value);
    if (readName.empty() || readValue.empty()) {
      const std::string shown = readName.empty() ? std::string() : " " + readName;
      tags.unread.push_back({fieldWhat + shown, value.size(), "it is text of no character set this program reads", false});
      continue;
    }
    AddCommentField(list.get(), readName, readValue);
  }
  tags.Add(list.get(), true);
}

SourceTags Mp3SourceTags(const Mp3Info& info) {
  if (!GstReady()) return {};
  SourceTags tags;
  const std::vector<uint8_t>& id3v2 = info.id3v2;
  const Id3v2Frames frames = ReadId3v2Frames(
      [&id3v2](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > id3v2.size() || id3v2.size() - offset < count) return false;
        std::memcpy(out, id3v2.data() + offset, count);
        return true;
      },
      id3v2.size());
  AddId3v2Frames(frames, true, tags);
  AddId3v1Block(info.id3v1, tags);
  return tags;
}

void AddInfoFields(const std::vector<uint8_t>& body, SourceTags& tags) {
  if (body.empty() || !GstReady()) return;
  const TagListPtr list(ParsedInfo(body.data(), body.size()));
  tags.Add(list.get(), true);
  // The fields the tag library passes over without a word: a track number
  // as ffmpeg writes it (IPRT) or with its count (ITRK "3/12"), a date that
  // is no date of its reading ("Spring 1978"), and the fields it has no tag
  // for (IENG, ISRF, ITCH, ...), each kept as its own field.
  const TagListPtr numbers(gst_tag_list_new_empty());
  for (size_t at = 0; body.size() - at >= 8;) {
    const std::string id(reinterpret_cast<const char*>(body.data() + at), 4);
    const size_t size = std::min<size_t>(Le32(body.data() + at + 4), body.size() - at - 8);
    const uint8_t* field = body.data() + at + 8;
    at += 8 + size + (size & 1u);
    if (at > body.size()) at = body.size();
    const std::string raw(reinterpret_cast<const char*>(field),
                          static_cast<size_t>(std::find(field, field + size, 0) - field));
    const bool named = std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (raw.empty() || !named) continue;
    if (LibraryReadsInfoField(id)) {
      // Read unless the library found no value of its kind in it.
      if (id != "ICRD" && id != "ITRK") continue;
      const TagListPtr alone(ParsedInfo(body.data() + (field - body.data()) - 8, 8 + size));
      if (alone != nullptr && !gst_tag_list_is_empty(alone.get())) continue;
    }
    const std::string text = AsUtf8Text(raw);
    if (text.empty()) {
      tags.unread.push_back({"INFO field " + id, size, "it is text of no character set this program reads", false});
      continue;
    }
    const bool number = text.find_first_not_of("0123456789/ ") == std::string::npos &&
                        text.find_first_of("0123456789") != std::string::npos;
    if ((id == "ITRK" || id == "IPRT") && number) {
      gst_vorbis_tag_add(numbers.get(), "TRACKNUMBER", text.c_str());
    } else if (id == "ICRD") {
      const char* nick = gst_tag_get_nick(GST_TAG_DATE_TIME);
      AddItem(tags, {GST_TAG_DATE_TIME, nick != nullptr ? nick : GST_TAG_DATE_TIME, text, false, id});
    } else {
      AddItem(tags, {"", id, text, false, id});
    }
  }
  tags.Add(numbers.get(), true);
}

void AddId3v2Tag(const TagBytesAt& bytes, uint64_t available, SourceTags& tags, bool leading) {
  if (!GstReady()) return;
  AddId3v2Frames(ReadId3v2Frames(bytes, available), leading, tags);
}

void AddId3v1Block(const uint8_t* block, SourceTags& tags) {
  if (std::memcmp(block, "TAG", 3) != 0 || !GstReady()) return;
  const TagListPtr list(gst_tag_list_new_from_id3v1(block));
  tags.Add(list.get(), true);
}

SourceTags WavInfoTags(const std::string& path) {
  SourceTags tags;
  AddWavInfoTags(path, tags);
  return tags;
}

void AddWavInfoTags(const std::string& path, SourceTags& tags) {
  RiffReader reader;
  if (!reader.Open(path)) return;
  RiffChunk riff;
  riff.formType = kFourCCWave;
  if (reader.Descend(riff, nullptr, RiffFind::Riff) != RiffStatus::Ok || riff.dataOffset != 8) return;
  if (!GstReady()) return;
  // A writer to a pipe leaves the form's size 0 or 0xFFFFFFFF: the form runs
  // to the end of the file, and a data size of 0 says as little as one of
  // 0xFFFFFFFF.
  const bool formUnstated = riff.size == 0 || riff.size == 0xFFFFFFFFu;
  if (formUnstated) {
    riff.size = 0xFFFFFFFFu;
    reader.Seek(riff.dataOffset + 4);  // past the form type, which a form of size 0 does not count
  }
  std::vector<RiffChunk> id3Chunks;
  // A file of a great many chunks is looked through only so far.
  for (int chunks = 0; chunks < kMostWavChunks; ++chunks) {
    RiffChunk chunk;
    if (reader.Descend(chunk, &riff, RiffFind::Next) != RiffStatus::Ok) break;
    if (chunk.id == kFourCCList && chunk.formType == MakeFourCC('I', 'N', 'F', 'O')) {
      const int64_t end = std::min<int64_t>(chunk.dataOffset + static_cast<int64_t>(chunk.size), reader.FileSize());
      const int64_t bytes = end - (chunk.dataOffset + 4);
      if (bytes > static_cast<int64_t>(kMostInfoBytes)) {
        tags.unread.push_back({"INFO chunk", static_cast<uint64_t>(bytes), "", false});
      } else if (bytes > 0) {
        std::vector<uint8_t> body(static_cast<size_t>(bytes));
        if (reader.ReadAt(chunk.dataOffset + 4, body.data(), bytes) == bytes) AddInfoFields(body, tags);
      }
    } else if (chunk.id == MakeFourCC('i', 'd', '3', ' ') || chunk.id == MakeFourCC('I', 'D', '3', ' ')) {
      id3Chunks.push_back(chunk);
    } else if (chunk.id == kFourCCData && (chunk.size == 0xFFFFFFFFu || (chunk.size == 0 && formUnstated))) {
      // Data of unstated size runs to the end of the file, but for the tag
      // chunks a tagger put after it.
      if (!reader.Seek(StreamedDataEnd(reader, chunk.dataOffset))) break;
      continue;
    }
    if (reader.Ascend(chunk) != RiffStatus::Ok) break;
  }
  // The INFO fields first, as they always were; an ID3v2 tag adds to them.
  for (const RiffChunk& chunk : id3Chunks) {
    const int64_t end = std::min<int64_t>(chunk.dataOffset + static_cast<int64_t>(chunk.size), reader.FileSize());
    if (end <= chunk.dataOffset) continue;
    const int fd = reader.Descriptor();
    const auto offset = static_cast<uint64_t>(chunk.dataOffset);
    const auto bytes = static_cast<uint64_t>(end - chunk.dataOffset);
    AddId3v2Tag(
        [fd, offset, bytes](uint64_t at, size_t count, uint8_t* out) {
          return at <= bytes && bytes - at >= count &&
                 ::pread(fd, out, count, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(count);
        },
        bytes, tags);
  }
}

SourceTags LosslessSourceTags(const std::string& path, const std::string& kind) {
  if (!GstReady()) return {};
  const TagListPtr list(gst_tag_list_new_empty());
  // A FLAC file's PICTURE blocks and picture comments: no text says them,
  // and the destination is to carry or name them all the same.
  SourceTags pictures;
  if (kind == "FLAC" || kind == "Ogg FLAC") {
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (chain == nullptr) return {};
    const bool read = kind == "FLAC" ? FLAC__metadata_chain_read(chain, path.c_str())
                                     : FLAC__metadata_chain_read_ogg(chain, path.c_str());
    if (read) {
      FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
      if (it != nullptr) {
        FLAC__metadata_iterator_init(it, chain);
        do {
          const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
          if (block != nullptr && block->type == FLAC__METADATA_TYPE_PICTURE) {
            const FLAC__StreamMetadata_Picture& p = block->data.picture;
            TagPicture picture;
            // The kind as the file stores it, any 32-bit number: read as one,
            // since a number past the library's kinds is no value of its type.
            uint32_t type = 0;
            static_assert(sizeof p.type == sizeof type);
            std::memcpy(&type, &p.type, sizeof type);
            picture.type = type <= 20 ? static_cast<uint8_t>(type) : 0;
            picture.mime = p.mime_type != nullptr ? p.mime_type : "";
            if (p.description != nullptr) picture.description = reinterpret_cast<const char*>(p.description);
            if (p.data != nullptr) picture.data.assign(p.data, p.data + p.data_length);
            if (picture.data.empty()) {
              pictures.unread.push_back(
                  {"FLAC PICTURE block", block->length, "it is not a picture this program reads", false});
            } else {
              KeepFlacPictureTexts(picture);
              pictures.AddPicture(std::move(picture));
            }
          }
          if (block == nullptr || block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
          const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
          for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
            const std::string entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
            const size_t eq = entry.find('=');
            if (eq == std::string::npos) continue;
            if (IsPictureComment(entry.substr(0, eq))) {
              const std::string media = CommentValue(vc, "COVERARTMIME");
              TagPicture picture;
              const uint64_t bytes = (entry.size() - eq - 1) / 4 * 3;
              if (PictureOfComment(entry.substr(0, eq), entry.substr(eq + 1), media, picture)) {
                pictures.AddPicture(std::move(picture));
              } else if (bytes > kMostPictureBytes) {
                pictures.AddPictureNotRead(bytes);
              } else {
                pictures.unread.push_back({"Vorbis comment " + entry.substr(0, eq), bytes,
                                           "it is not a picture this program reads", false});
              }
            } else if (g_ascii_strcasecmp(entry.substr(0, eq).c_str(), "COVERARTMIME") != 0) {
              AddCommentField(list.get(), entry.substr(0, eq), entry.substr(eq + 1));
            }
          }
        } while (FLAC__metadata_iterator_next(it));
        FLAC__metadata_iterator_delete(it);
      }
    }
    FLAC__metadata_chain_delete(chain);
  } else if (kind == "WavPack") {
    char error[80] = {};
    WavpackContext* wpc = WavpackOpenFileInput(path.c_str(), error, OPEN_TAGS, 0);
    if (wpc == nullptr) return {};
    const int count = WavpackGetNumTagItems(wpc);
    for (int i = 0; i < count && i < 1024; ++i) {
      const int nameBytes = WavpackGetTagItemIndexed(wpc, i, nullptr, 0);
      if (nameBytes <= 0) continue;
      std::string name(static_cast<size_t>(nameBytes) + 1, '\0');
      WavpackGetTagItemIndexed(wpc, i, name.data(), nameBytes + 1);
      name.resize(static_cast<size_t>(nameBytes));
      const int valueBytes = WavpackGetTagItem(wpc, name.c_str(), nullptr, 0);
      if (valueBytes <= 0 || static_cast<size_t>(valueBytes) > kMostTagText) continue;
      std::string value(static_cast<size_t>(valueBytes) + 1, '\0');
      WavpackGetTagItem(wpc, name.c_str(), value.data(), valueBytes + 1);
      value.resize(std::strlen(value.c_str()));
      AddCommentField(list.get(), name, value);
    }
    WavpackCloseFile(wpc);
  }
  // Its own tags first; what an ID3 tag around a FLAC file adds, after.
  SourceTags tags = FromList(list.get());
  for (SourceTag& item : pictures.items) tags.items.push_back(std::move(item));
  tags.largePictures = std::move(pictures.largePictures);
  tags.unread.insert(tags.unread.end(), pictures.unread.begin(), pictures.unread.end());
  if (kind == "FLAC") AddId3TagsAround(path, tags);
  return tags;
}

void AddMatroskaAttachments(const std::string& path, SourceTags& tags) {
  if (!GstReady()) return;
  length::ByteReader bytes(path);
  if (!bytes.IsOpen()) return;
  bool other = false;
  for (const length::MatroskaAttachment& file : length::ReadMatroskaAttachments(bytes)) {
    if (file.mediaType.rfind("image/", 0) != 0) {
      other = true;
    } else if (file.bytes > kMostPictureBytes || file.dataAt == 0) {
      tags.AddPictureNotRead(file.bytes);
    } else {
      TagPicture picture;
      picture.data = bytes.Copy(file.dataAt, static_cast<size_t>(file.bytes));
      if (picture.data.size() != file.bytes || picture.data.empty()) continue;
      picture.mime = file.mediaType;
      // A cover is named so (cover.jpg, small_cover.png); any other picture
      // is of no kind said.
      std::string name = file.name;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      picture.type = name.find("cover") != std::string::npos ? (name.find("back") != std::string::npos ? 4 : 3) : 0;
      tags.AddPicture(std::move(picture));
    }
  }
  if (other && tags.Find(GST_TAG_ATTACHMENT) == nullptr) {
    const char* nick = gst_tag_get_nick(GST_TAG_ATTACHMENT);
    tags.items.push_back({GST_TAG_ATTACHMENT, nick != nullptr ? nick : GST_TAG_ATTACHMENT, "", true});
  }
}

std::vector<uint8_t> BuildId3v2Tag(const SourceTags& tags, std::vector<std::string>& notHeld) {
  std::vector<uint8_t> out(10);
  for (const SourceTag& t : tags.items) {
    if (t.picture && !t.pictures.empty()) {
      // Encoding UTF-8, the media type, the kind, the description, the bytes.
      for (const TagPicture& p : t.pictures) {
        std::string body = std::string(1, '\x03') + p.mime + std::string(1, '\0') +
                           std::string(1, static_cast<char>(p.type)) + p.description + std::string(1, '\0');
        body.append(reinterpret_cast<const char*>(p.data.data()), p.data.size());
        AppendFrame(out, "APIC", body);
      }
      continue;
    }
    // The pictures too large to be read are named on their own.
    if (t.picture && t.key == GST_TAG_IMAGE && !tags.largePictures.empty()) continue;
    if (t.picture || t.value.size() > kMostTagText) {
      notHeld.push_back(t.name);
      continue;
    }
    if (t.key == GST_TAG_COMMENT) {
      // Encoding UTF-8, language unknown, no description.
      AppendFrame(out, "COMM", std::string("\x03XXX", 4) + std::string(1, '\0') + t.value);
    } else if (t.key == GST_TAG_LYRICS) {
      AppendFrame(out, "USLT", std::string("\x03XXX", 4) + std::string(1, '\0') + t.value);
    } else if (const char* frame = FieldOf(kId3Frames, t.key)) {
      AppendFrame(out, frame, std::string(1, '\x03') + t.value);
    } else {
      // Any other text: a user-defined frame named as the source named it.
      AppendFrame(out, "TXXX", std::string(1, '\x03') + t.name + std::string(1, '\0') + t.value);
    }
  }
  if (out.size() == 10) return {};
  std::memcpy(out.data(), "ID3\x04\x00\x00", 6);
  PutSyncsafe(out.data() + 6, static_cast<uint32_t>(out.size() - 10));
  return out;
}

std::vector<uint8_t> BuildInfoChunk(const SourceTags& tags, std::vector<std::string>& notHeld) {
  std::vector<uint8_t> out(12);
  for (const SourceTag& t : tags.items) {
    const char* field = nullptr;
    for (const FrameOf& f : kInfoFields) {
      if (t.key == f.key) field = f.frame;
    }
    // A field of the source's own INFO list that no tag names goes back
    // under its own name.
    if (field == nullptr && t.key.empty() && t.infoId.size() == 4) field = t.infoId.c_str();
    if (field == nullptr || t.picture || t.value.size() > kMostTagText) {
      notHeld.push_back(t.name);
      continue;
    }
    // The text with its terminating zero, padded to an even length.
    const uint32_t size = static_cast<uint32_t>(t.value.size() + 1);
    const size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, field, 4);
    PutLe32(out.data() + at + 4, size);
    out.insert(out.end(), t.value.begin(), t.value.end());
    out.push_back(0);
    if (size & 1u) out.push_back(0);
  }
  if (out.size() == 12) return {};
  std::memcpy(out.data(), "LIST", 4);
  PutLe32(out.data() + 4, static_cast<uint32_t>(out.size() - 8));
  std::memcpy(out.data() + 8, "INFO", 4);
  return out;
}

bool PutChunkAfterData(FILE* wav, const std::vector<uint8_t>& chunk) {
  if (std::fflush(wav) != 0) return false;
  const int fd = fileno(wav);
  uint8_t head[12];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const int64_t length = st.st_size;
  // The data chunk: the chunks before it are walked, as any reader does.
  int64_t at = 12;
  int64_t dataEnd = -1;
  for (int chunks = 0; chunks < 4096 && at + 8 <= length; ++chunks) {
    uint8_t h[8];
    if (::pread(fd, h, sizeof h, at) != static_cast<ssize_t>(sizeof h)) return false;
    const uint32_t size = Le32(h + 4);
    if (std::memcmp(h, "data", 4) == 0) {
      dataEnd = at + 8 + static_cast<int64_t>(size);
      break;
    }
    at += 8 + static_cast<int64_t>(size) + (size & 1u);
  }
  if (dataEnd < 0 || dataEnd > length) return false;
  std::vector<uint8_t> tail;
  if (dataEnd & 1) tail.push_back(0);  // the data chunk's pad byte
  tail.insert(tail.end(), chunk.begin(), chunk.end());
  const int64_t newLength = dataEnd + static_cast<int64_t>(tail.size());
  if (newLength - 8 > 0xFFFFFFFFll) return false;
  uint8_t riffSize[4];
  PutLe32(riffSize, static_cast<uint32_t>(newLength - 8));
  if (::pwrite(fd, tail.data(), tail.size(), dataEnd) != static_cast<ssize_t>(tail.size()) ||
      (newLength < length && ::ftruncate(fd, newLength) != 0) || ::pwrite(fd, riffSize, 4, 4) != 4) {
    // What was written after the data goes again: the file ends with its
    // data, as a reader of its RIFF size expects.
    const int err = errno;
    PutLe32(riffSize, static_cast<uint32_t>(dataEnd - 8));
    if (::ftruncate(fd, dataEnd) == 0) (void)::pwrite(fd, riffSize, 4, 4);
    std::fseek(wav, 0, SEEK_SET);
    errno = err;
    return false;
  }
  // The stream's own position and buffer know nothing of these writes.
  return std::fseek(wav, 0, SEEK_SET) == 0;
}

void ReportTagsNotRead(const std::string& source, const std::string& destination, const SourceTags& tags,
                       bool leadingTagCopied) {
  for (const UnreadTag& u : tags.unread) {
    if (leadingTagCopied && u.inLeadingId3v2) continue;
    const std::string size = TagSizeText(u.bytes);
    const std::string why = u.why.empty() ? std::string() : " (" + u.why + ")";
    const char* english = "Source file %s: its %s of %s was not read%s: the tags in it are not in %s";
    LogLine(Format(english, source, u.what, size, why, destination));
    const std::string localWhy = u.why.empty() ? std::string() : " (" + Translate(u.why) + ")";
    AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), source, Translate(u.what), size,
                                                        localWhy, destination),
                                        kFormatStringMax),
                        destination);
  }
}

void ReportPicturesNotRead(const std::string& source, const std::string& destination, const SourceTags& tags) {
  for (const uint64_t bytes : tags.largePictures) {
    const std::string size = TagSizeText(bytes);
    const std::string most = TagSizeText(kMostPictureBytes);
    const char* english =
        "Source file %s: its picture of %s is not in %s: the pictures of a source are carried up to %s in all";
    LogLine(Format(english, source, size, destination, most));
    AppendToFinalReport(
        CutToCharacters(FormatLocalized(english, Translate(english), source, size, destination, most), kFormatStringMax),
        destination);
  }
}

void ReportTagsNotCopied(const std::string& source, const std::string& destination,
                         const std::vector<std::string>& names) {
  ReportTagNames(names, source, destination,
                 "The tag %s of source file %s is not in %s: the source's own ID3 tags were copied into it as they "
                 "are, and it is in another tag of the source",
                 "The tags %s of source file %s are not in %s: the source's own ID3 tags were copied into it as they "
                 "are, and they are in another tag of the source");
}

std::vector<std::string> TagsNotHeldBy(const SourceTags& tags, const SourceTags& copied) {
  std::vector<std::string> names;
  const auto same = [](const SourceTag& t, const SourceTag& c) {
    return c.key == t.key && c.name == t.name && (c.picture ? t.picture : c.value == t.value);
  };
  // A value the copied tags give in any of their parts (an ID3v1 block's
  // other title too) is in the destination.
  const auto held = [&](const SourceTag& t) {
    return std::any_of(copied.items.begin(), copied.items.end(), [&](const SourceTag& c) { return same(t, c); }) ||
           std::any_of(copied.otherValues.begin(), copied.otherValues.end(),
                       [&](const SourceTag& c) { return same(t, c); });
  };
  const auto note = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const SourceTag& t : tags.items) {
    if (!held(t)) note(t.name);
  }
  for (const SourceTag& t : tags.otherValues) {
    if (!held(t)) note(t.name);
  }
  return names;
}

void ReportOtherValuesNotCarried(const std::string& source, const std::string& destination,
                                 const SourceTags& tags) {
  std::vector<std::string> names;
  for (const SourceTag& t : tags.otherValues) {
    if (std::find(names.begin(), names.end(), t.name) == names.end()) names.push_back(t.name);
  }
  ReportTagNames(names, source, destination,
                 "The tag %s of source file %s has another value in another tag of the source: that value is not "
                 "in %s",
                 "The tags %s of source file %s have other values in another tag of the source: those values are "
                 "not in %s");
}

void ReportTagsNotGiven(const std::string& source, const std::string& destination, const SourceTags& tags) {
  std::vector<std::string> names;
  // A frame named by its kind is no picture, though no destination holds it either.
  for (const SourceTag& t : tags.items) names.push_back(t.picture && !t.key.empty() ? Translate("a picture") : t.name);
  for (const UnreadTag& u : tags.unread) names.push_back(Translate(u.what));
  if (names.empty()) return;
  const std::string joined = JoinTagNames(names);
  const char* english = "Source file %s: its tags (%s) are not in %s: the command that wrote it was given none";
  LogLine(Format(english, source, joined, destination));
  AppendToFinalReport(
      CutToCharacters(FormatLocalized(english, Translate(english), source, joined, destination), kFormatStringMax),
      destination);
}

std::string JoinTagNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) joined += i + 1 == names.size() ? " " + Translate("and") + " " : std::string(", ");
    joined += names[i];
  }
  return joined;
}

void ReportTagsNotHeld(const std::string& source, const std::string& destination, const char* kind,
                       const std::vector<std::string>& names) {
  if (names.empty()) return;
  const std::string joined = JoinTagNames(names);
  const char* english = names.size() == 1 ? "The tag %s of source file %s is not in %s: %s cannot hold it"
                                          : "The tags %s of source file %s are not in %s: %s cannot hold them";
  LogLine(Format(english, joined, source, destination, kind));
  AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), joined, source, destination,
                                                      Translate(kind)),
                                      kFormatStringMax),
                      destination);
}

namespace {

void ReportTagNames(const std::vector<std::string>& names, const std::string& source,
                    const std::string& destination, const char* one, const char* many) {
  if (names.empty()) return;
  const std::string joined = JoinTagNames(names);
  const char* english = names.size() == 1 ? one : many;
  LogLine(Format(english, joined, source, destination));
  AppendToFinalReport(
      CutToCharacters(FormatLocalized(english, Translate(english), joined, source, destination), kFormatStringMax),
      destination);
}

}  // namespace

}  // namespace velmarod
