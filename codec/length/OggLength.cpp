// Ogg (Vorbis, Opus, FLAC, Speex): every page is walked and its checksum
// checked. A stream's last page carries its length in its granule position
// and a mark that the stream ends there; a file of streams one after another
// (a chained file) lasts as long as all of them together. Opus counts its
// pre-skip (the priming a decoder leaves out) in its granule positions.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codec/length/Checksums.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr size_t kPageHeaderBytes = 27;
constexpr size_t kLargestPage = kPageHeaderBytes + 255 + 255 * 255;
constexpr uint64_t kNoGranule = ~uint64_t{0};

// Ogg's CRC (polynomial 0x04C11DB7, most significant bit first), eight
// bytes a step: every page of a long file is checked, and a byte a step
// would cost more than the rest of the reading together.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

const CrcTables& OggCrcTables() {
  static const CrcTables kTables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[0][i] = r;
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
    return t;
  }();
  return kTables;
}

uint32_t OggCrc(uint32_t crc, const uint8_t* p, size_t n) {
  const CrcTables& t = OggCrcTables();
  for (; n >= 8; n -= 8, p += 8) {
    crc ^= Be32(p);
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

struct Page {
  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  size_t bodyOffset = 0;
  size_t bytes = 0;
};

enum class PageRead { Whole, RunsPast, Broken };

// The page at p (left bytes there before the end of the stream).
PageRead ParsePage(const uint8_t* p, size_t left, Page& page) {
  if (left < kPageHeaderBytes) return PageRead::RunsPast;
  if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return PageRead::Broken;
  const size_t segments = p[26];
  if (left < kPageHeaderBytes + segments) return PageRead::RunsPast;
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += p[kPageHeaderBytes + i];
  const size_t total = kPageHeaderBytes + segments + body;
  if (left < total) return PageRead::RunsPast;
  static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
  const uint32_t crc = OggCrc(OggCrc(OggCrc(0, p, 22), kZeros, 4), p + 26, total - 26);
  if (crc != Le32(p + 22)) return PageRead::Broken;
  page.flags = p[5];
  page.granule = Le64(p + 6);
  page.serial = Le32(p + 14);
  page.sequence = Le32(p + 18);
  page.bodyOffset = kPageHeaderBytes + segments;
  page.bytes = total;
  return PageRead::Whole;
}

struct Stream {
  uint32_t serial = 0;
  const char* codec = nullptr;  // null: no sound (a skeleton, a video stream)
  uint32_t rate = 0;
  uint64_t preSkip = 0;
  uint64_t granule = kNoGranule;
  uint32_t sequence = 0;
  bool ended = false;
  size_t link = 0;  // which of the streams one after another it belongs to
};

// The codec of a stream from its first packet.
void IdentifyStream(const uint8_t* packet, size_t bytes, Stream& s) {
  if (bytes >= 16 && std::memcmp(packet, "\x01vorbis", 7) == 0) {
    s.codec = "Vorbis";
    s.rate = Le32(packet + 12);
  } else if (bytes >= 19 && std::memcmp(packet, "OpusHead", 8) == 0) {
    s.codec = "Opus";
    s.rate = 48000;  // Opus counts its granule positions at 48 kHz, whatever the input was
    s.preSkip = Le16(packet + 10);
  } else if (bytes >= 13 + 4 + 34 && std::memcmp(packet, "\x7F" "FLAC", 5) == 0 &&
             std::memcmp(packet + 9, "fLaC", 4) == 0) {
    s.codec = "FLAC";
    const uint8_t* info = packet + 17;
    s.rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
  } else if (bytes >= 40 && std::memcmp(packet, "Speex   ", 8) == 0) {
    s.codec = "Speex";
    s.rate = Le32(packet + 36);
  }
}

// The recording before the page at hand, in samples at rate (the first
// sound stream's): the last granule position of every sound stream so far.
uint64_t HeardSoFar(const std::vector<Stream>& streams, uint32_t& rate) {
  uint64_t heard = 0;
  rate = 0;
  for (const Stream& s : streams) {
    if (s.codec == nullptr || s.rate == 0) continue;
    if (rate == 0) rate = s.rate;
    if (s.granule == kNoGranule) continue;
    const uint64_t own = s.granule > s.preSkip ? s.granule - s.preSkip : 0;
    heard += s.rate == rate ? own : own / s.rate * rate + own % s.rate * rate / s.rate;
  }
  return heard;
}

}  // namespace

bool ReadOggLength(ByteReader& bytes, SourceLength& length) {
  if (!bytes.Holds(0, "OggS")) return false;
  length.kind = "Ogg";
  const uint64_t end = BeforeTrailingTags(bytes, 0);
  std::vector<Stream> streams;
  size_t link = 0;
  bool linkHasPages = false;  // a page other than a first page was met in this link
  uint64_t lostStretches = 0, lostBytes = 0, missingPages = 0;
  uint64_t firstLostSample = 0;  // where the first lost stretch lies in the recording
  uint32_t firstLostRate = 0;
  bool runsPast = false;
  bool strayPages = false;
  for (uint64_t at = 0; at < end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, static_cast<size_t>(std::min<uint64_t>(kLargestPage, end - at)), &n);
    Page page;
    const PageRead read = ParsePage(p, static_cast<size_t>(std::min<uint64_t>(n, end - at)), page);
    if (read == PageRead::RunsPast && at + n >= end && std::memcmp(p, "OggS", std::min<size_t>(n, 4)) == 0) {
      runsPast = true;
      break;
    }
    if (read != PageRead::Whole) {
      // Lost: the next page whose checksum holds.
      uint64_t next = at + 1;
      for (; next < end; ++next) {
        size_t m = 0;
        const uint8_t* q = bytes.At(next, static_cast<size_t>(std::min<uint64_t>(kLargestPage, end - next)), &m);
        Page found;
        if (m >= 4 && q[0] == 'O' && std::memcmp(q, "OggS", 4) == 0 && ParsePage(q, m, found) == PageRead::Whole) {
          break;
        }
      }
      if (lostStretches++ == 0) firstLostSample = HeardSoFar(streams, firstLostRate);
      lostBytes += next - at;
      at = next;
      continue;
    }
    auto stream = std::find_if(streams.begin(), streams.end(),
                               [&](const Stream& s) { return s.serial == page.serial && s.link == link; });
    if ((page.flags & 0x02) != 0) {
      // A first page after the pages of the streams before it begins the
      // next stream of a chained file.
      if (linkHasPages) {
        ++link;
        linkHasPages = false;
      }
      Stream s;
      s.serial = page.serial;
      s.link = link;
      s.sequence = page.sequence;
      IdentifyStream(p + page.bodyOffset, page.bytes - page.bodyOffset, s);
      streams.push_back(s);
      at += page.bytes;
      continue;
    }
    linkHasPages = true;
    if (stream == streams.end()) {
      strayPages = true;
      at += page.bytes;
      continue;
    }
    if (page.sequence > stream->sequence + 1) missingPages += page.sequence - stream->sequence - 1;
    stream->sequence = page.sequence;
    if (page.granule != kNoGranule) stream->granule = page.granule;
    if ((page.flags & 0x04) != 0) stream->ended = true;
    at += page.bytes;
  }

  // What is heard: the sound streams, one after another. Two sound streams
  // side by side in one link cannot both be the recording.
  std::vector<const Stream*> sound;
  for (const Stream& s : streams) {
    if (s.codec == nullptr) continue;
    if (!sound.empty() && sound.back()->link == s.link) {
      length.uncounted = "it holds several sound streams side by side";
      return true;
    }
    sound.push_back(&s);
  }
  if (sound.empty()) {
    length.uncounted = "it holds no Vorbis, Opus, FLAC or Speex stream";
    return true;
  }
  length.kind = std::string("Ogg ") + sound.front()->codec;
  for (const Stream* s : sound) {
    if (std::strcmp(s->codec, sound.front()->codec) != 0) length.kind = "Ogg";
  }
  length.rate = sound.front()->rate;
  bool allCounted = length.rate != 0;
  for (const Stream* s : sound) {
    if (s->granule == kNoGranule || s->rate == 0) {
      allCounted = false;
      continue;
    }
    const uint64_t own = s->granule > s->preSkip ? s->granule - s->preSkip : 0;
    // A stream at another rate, in the first one's samples: never more
    // than it holds.
    length.samples += s->rate == length.rate ? own : own * length.rate / s->rate;
  }
  length.counted = allCounted;
  if (!allCounted) length.uncounted = "a stream of it says no length in its pages";
  length.countedBy = sound.size() == 1 ? "the granule position of its last page"
                                       : Format("the granule positions of the last pages of its %I64u streams",
                                                static_cast<uint64_t>(sound.size()));
  const Stream* open = nullptr;
  for (const Stream* s : sound) {
    if (!s->ended && open == nullptr) open = s;
  }
  if (runsPast) {
    length.cut = "its last page runs past the end of the file";
  } else if (open != nullptr) {
    length.cut = "its stream ends without its last page";
  }
  if (lostStretches != 0) {
    length.damaged = LostBytesText(lostStretches, lostBytes, "Ogg pages whose checksum holds") +
                     (lostStretches == 1 ? ", at " : ", the first at ") +
                     RecordingTimeText(firstLostSample, firstLostRate);
  } else if (missingPages != 0) {
    length.damaged = Format("%I64u of its pages are missing", missingPages);
  } else if (strayPages) {
    length.damaged = "it holds pages of a stream that does not begin in it";
  }
  return true;
}

}  // namespace velmarod::length
