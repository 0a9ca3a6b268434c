#include "codec/graph/MovieDuration.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "codec/graph/GraphInternals.h"

namespace velmarod {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void PutBe64(uint8_t* p, uint64_t v) {
  PutBe32(p, static_cast<uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<uint32_t>(v));
}

struct Box {
  size_t payload = 0;  // offset of the payload
  size_t end = 0;      // offset just past the box
  char type[4] = {};
};

// The boxes that lie whole inside [begin, end) of the buffer, in order.
std::vector<Box> BoxesIn(const uint8_t* b, size_t begin, size_t end) {
  std::vector<Box> boxes;
  for (size_t at = begin; at + 8 <= end;) {
    uint64_t size = Be32(b + at);
    size_t header = 8;
    if (size == 1) {
      if (at + 16 > end) break;
      size = Be64(b + at + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) break;
    Box box;
    box.payload = at + header;
    box.end = at + static_cast<size_t>(size);
    std::memcpy(box.type, b + at + 4, 4);
    boxes.push_back(box);
    at = box.end;
  }
  return boxes;
}

// A copy, not a pointer: the lists are temporaries.
std::optional<Box> Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes)
    if (std::memcmp(box.type, type, 4) == 0) return box;
  return std::nullopt;
}

// The time scale of a track's media header; 0 when it has none.
uint32_t MediaTimeScale(const uint8_t* b, const Box& trak) {
  const std::optional<Box> mdia = Find(BoxesIn(b, trak.payload, trak.end), "mdia");
  if (!mdia) return 0;
  const std::optional<Box> mdhd = Find(BoxesIn(b, mdia->payload, mdia->end), "mdhd");
  if (!mdhd || mdhd->end == mdhd->payload) return 0;  // no version to read
  const bool wide = b[mdhd->payload] == 1;
  if (mdhd->end - mdhd->payload < (wide ? 24u : 16u)) return 0;
  return Be32(b + mdhd->payload + (wide ? 20 : 12));
}

// value in a time scale of `from` units per second, in `to` units, rounded
// up; false when it does not fit in 64 bits.
bool Rescale(uint64_t value, uint32_t from, uint32_t to, uint64_t& result) {
  const uint64_t whole = value / from;
  const uint64_t part = value % from;
  if (whole > std::numeric_limits<uint64_t>::max() / to) return false;
  const uint64_t partScaled = (part * to + from - 1) / from;  // part and to are below 2^32
  result = whole * to;
  if (result > std::numeric_limits<uint64_t>::max() - partScaled) return false;
  result += partScaled;
  return true;
}

// The largest track offset at which an edit of the track starts, in the
// movie's time scale; 0 when every edit starts at the track's beginning (or
// is an empty edit, which plays no frames).
uint64_t LongestEditOffset(const uint8_t* b, const Box& trak, uint32_t movieScale) {
  const std::optional<Box> edts = Find(BoxesIn(b, trak.payload, trak.end), "edts");
  if (!edts) return 0;
  const std::optional<Box> elst = Find(BoxesIn(b, edts->payload, edts->end), "elst");
  const uint32_t mediaScale = MediaTimeScale(b, trak);
  if (!elst || mediaScale == 0 || elst->end - elst->payload < 8) return 0;
  const bool wide = b[elst->payload] == 1;
  const size_t entryBytes = wide ? 20 : 12;
  const uint64_t entries = Be32(b + elst->payload + 4);
  const size_t room = (elst->end - elst->payload - 8) / entryBytes;
  uint64_t longest = 0;
  for (size_t i = 0; i < std::min<uint64_t>(entries, room); ++i) {
    const uint8_t* e = b + elst->payload + 8 + i * entryBytes;
    const int64_t mediaTime =
        wide ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int64_t>(static_cast<int32_t>(Be32(e + 4)));
    uint64_t offset = 0;
    if (mediaTime > 0 && Rescale(static_cast<uint64_t>(mediaTime), mediaScale, movieScale, offset))
      longest = std::max(longest, offset);
  }
  return longest;
}

}  // namespace

bool LengthenMovieDurationOverEdits(uint8_t* moov, size_t bytes) {
  const std::vector<Box> top = BoxesIn(moov, 0, bytes);
  if (top.size() != 1 || std::memcmp(top[0].type, "moov", 4) != 0 || top[0].end != bytes) return false;
  const std::vector<Box> inside = BoxesIn(moov, top[0].payload, top[0].end);
  const std::optional<Box> mvhd = Find(inside, "mvhd");
  if (!mvhd || mvhd->end == mvhd->payload) return false;  // no version to read
  uint8_t* m = moov + mvhd->payload;
  const bool wide = m[0] == 1;
  if (mvhd->end - mvhd->payload < (wide ? 32u : 20u)) return false;
  const uint32_t movieScale = Be32(m + (wide ? 20 : 12));
  const uint64_t duration = wide ? Be64(m + 24) : Be32(m + 16);
  if (movieScale == 0 || duration == 0) return false;
  uint64_t longest = 0;
  for (const Box& box : inside)
    if (std::memcmp(box.type, "trak", 4) == 0) longest = std::max(longest, LongestEditOffset(moov, box, movieScale));
  if (longest == 0 || longest > std::numeric_limits<uint64_t>::max() - duration) return false;
  const uint64_t lengthened = duration + longest;
  if (wide) {
    PutBe64(m + 24, lengthened);
  } else {
    // All ones would read as a duration that is not known.
    if (lengthened >= 0xFFFFFFFFull) return false;
    PutBe32(m + 16, static_cast<uint32_t>(lengthened));
  }
  return true;
}

namespace graphimpl {

namespace {

// Every buffer the demuxer pulls passes here; the one that holds the whole
// movie box is handed on with its duration lengthened.
GstPadProbeReturn LengthenPulledMovieBox(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || gst_buffer_get_size(buffer) < 16) return GST_PAD_PROBE_OK;
  uint8_t head[8];
  if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || std::memcmp(head + 4, "moov", 4) != 0)
    return GST_PAD_PROBE_OK;
  // The demuxer reads a box's header before the box: only the whole box is changed.
  const uint32_t size = Be32(head);
  if (size != 1 && size != gst_buffer_get_size(buffer)) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
    LengthenMovieDurationOverEdits(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void LengthenMovieDurationOfDemuxer(GstElement* element) {
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  if (factory == nullptr || std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "qtdemux") != 0)
    return;
  const GstObjectRef<GstPad> sink = StaticPad(element, "sink");
  if (!sink) return;
  gst_pad_add_probe(sink.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_PULL | GST_PAD_PROBE_TYPE_BUFFER),
                    LengthenPulledMovieBox, nullptr, nullptr);
}

}  // namespace graphimpl

}  // namespace velmarod
