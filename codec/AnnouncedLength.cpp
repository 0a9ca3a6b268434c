#include "codec/AnnouncedLength.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/OwnedResources.h"

namespace velmarod {

namespace {

// The bytes of the file from offset on, at most count of them.
std::vector<uint8_t> ReadAt(std::FILE* file, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return {};
  bytes.resize(std::fread(bytes.data(), 1, count, file));
  return bytes;
}

uint64_t FileSize(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t end = ::ftello(file);
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (uint64_t{Le32(p + 4)} << 32); }

// The bytes of an ID3v2 tag at offset (header, body and footer), 0 when none.
uint64_t Id3v2TagBytes(std::FILE* file, uint64_t offset) {
  const std::vector<uint8_t> h = ReadAt(file, offset, 10);
  if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0) return 0;
  if (((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return 0;
  const uint64_t body = (uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9];
  return 10 + body + ((h[5] & 0x10) != 0 ? 10 : 0);
}

// Where the audio of a file that may begin with ID3v2 tags starts.
uint64_t AfterLeadingTags(std::FILE* file) {
  uint64_t at = 0;
  for (uint64_t tag; (tag = Id3v2TagBytes(file, at)) != 0;) at += tag;
  return at;
}

// FLAC's STREAMINFO block: rate and total samples (0: not known).
void ReadStreamInfo(const uint8_t* info, uint32_t& rate, uint64_t& total) {
  rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
  total = (uint64_t{info[13] & 0x0Fu} << 32) | Be32(info + 14);
}

bool ReadFlac(std::FILE* file, uint64_t at, AnnouncedLength& a) {
  const std::vector<uint8_t> b = ReadAt(file, at, 4 + 4 + 34);
  if (b.size() < 42 || std::memcmp(b.data(), "fLaC", 4) != 0 || (b[4] & 0x7F) != 0) return false;
  a.container = "FLAC";
  uint32_t rate = 0;
  uint64_t total = 0;
  ReadStreamInfo(b.data() + 8, rate, total);
  // Every sample of a lossless stream is announced: nothing may lack.
  a.known = rate != 0 && total != 0;
  a.samples = total;
  a.rate = rate;
  return true;
}

// ---------------------------------------------------------------- MPEG audio

struct MpegFrameHeader {
  bool mpeg1 = false;
  bool mono = false;
  int layer = 0;  // 1, 2 or 3
  uint32_t rate = 0;
  uint32_t samplesPerFrame = 0;
};

bool ParseMpegHeader(const uint8_t* p, MpegFrameHeader& h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrate = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || bitrate == 15 || rateIndex == 3) return false;
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  h.mpeg1 = version == 3;
  h.layer = 4 - layerBits;
  h.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  h.mono = (p[3] >> 6) == 3;
  h.samplesPerFrame = h.layer == 1 ? 384 : (h.layer == 2 || h.mpeg1) ? 1152 : 576;
  return true;
}

bool ReadMpeg(std::FILE* file, uint64_t at, AnnouncedLength& a) {
  // The first frame follows the tags at once in a file of this kind; a
  // little junk before it is passed over, as decoders do.
  const std::vector<uint8_t> b = ReadAt(file, at, 4096 + 200);
  MpegFrameHeader h;
  size_t frame = 0;
  while (frame + 200 <= b.size() && !ParseMpegHeader(b.data() + frame, h)) ++frame;
  if (frame + 200 > b.size()) return false;
  a.container = "MP3";
  const uint8_t* p = b.data() + frame;
  const size_t sideInfo = h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
  const uint8_t* xing = p + 4 + sideInfo;
  uint64_t frames = 0;
  // The frame that carries the header is no audio to most decoders, and
  // they may leave out the encoder's delay and padding at both ends.
  uint64_t padding = 3 * uint64_t{h.samplesPerFrame};
  if ((std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0) && (Be32(xing + 4) & 1) != 0) {
    frames = Be32(xing + 8);
    const uint8_t* lame = xing + 120;
    if (std::memcmp(lame, "LAME", 4) == 0 || std::memcmp(lame, "Lavc", 4) == 0 || std::memcmp(lame, "Lavf", 4) == 0) {
      const uint8_t* gap = xing + 141;
      const uint64_t delay = (uint64_t{gap[0]} << 4) | (gap[1] >> 4);
      const uint64_t end = (uint64_t{gap[1] & 0x0Fu} << 8) | gap[2];
      // The decoder's own delay (529 samples) comes off with the encoder's.
      padding = h.samplesPerFrame + delay + 529 + end;
    }
  } else if (std::memcmp(p + 36, "VBRI", 4) == 0) {
    frames = Be32(p + 36 + 14);
  }
  a.known = frames != 0;
  a.samples = frames * h.samplesPerFrame;
  a.rate = h.rate;
  a.paddingSamples = padding;
  return true;
}

// ---------------------------------------------------------------- Ogg

uint32_t OggCrc(uint32_t crc, const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kTable[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

struct OggPage {
  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  size_t bodyOffset = 0;  // within the bytes given
  size_t bytes = 0;       // header and body
};

// The page at the start of bytes, when it is whole and its checksum holds.
bool ParseOggPage(const uint8_t* p, size_t left, OggPage& page) {
  if (left < 27 || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return false;
  const size_t segments = p[26];
  if (left < 27 + segments) return false;
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += p[27 + i];
  const size_t total = 27 + segments + body;
  if (left < total) return false;
  // The checksum is taken with its own field as zeros.
  static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
  const uint32_t crc = OggCrc(OggCrc(OggCrc(0, p, 22), kZeros, 4), p + 26, total - 26);
  if (crc != Le32(p + 22)) return false;
  page.flags = p[5];
  page.granule = Le64(p + 6);
  page.serial = Le32(p + 14);
  page.bodyOffset = 27 + segments;
  page.bytes = total;
  return true;
}

bool ReadOgg(std::FILE* file, AnnouncedLength& a) {
  const std::vector<uint8_t> first = ReadAt(file, 0, 27 + 255 + 255 * 255);
  OggPage head;
  if (!ParseOggPage(first.data(), first.size(), head)) return false;
  const uint8_t* packet = first.data() + head.bodyOffset;
  const size_t packetBytes = head.bytes - head.bodyOffset;
  uint64_t skip = 0;
  if (packetBytes >= 16 && std::memcmp(packet, "\x01vorbis", 7) == 0) {
    a.container = "Ogg Vorbis";
    a.rate = Le32(packet + 12);
    // A decoder gives what the granule positions say, to the last block.
    a.paddingSamples = 1024;
  } else if (packetBytes >= 19 && std::memcmp(packet, "OpusHead", 8) == 0) {
    a.container = "Ogg Opus";
    a.rate = 48000;  // the granule positions of Opus count at 48 kHz, whatever the input was
    skip = packet[10] | (uint32_t{packet[11]} << 8);
    a.paddingSamples = 960;  // one 20 ms frame
  } else if (packetBytes >= 13 + 4 + 34 && std::memcmp(packet, "\x7F" "FLAC", 5) == 0 &&
             std::memcmp(packet + 9, "fLaC", 4) == 0) {
    a.container = "Ogg FLAC";
    uint64_t total = 0;
    ReadStreamInfo(packet + 17, a.rate, total);
  } else {
    return false;
  }
  // The last whole page of the file, looked for from its end: a page is at
  // most 65307 bytes long.
  const uint64_t size = FileSize(file);
  const uint64_t from = size > 2 * 65307 ? size - 2 * 65307 : 0;
  const std::vector<uint8_t> tail = ReadAt(file, from, static_cast<size_t>(size - from));
  bool found = false;
  for (size_t at = tail.size() >= 27 ? tail.size() - 27 : 0;; --at) {
    OggPage page;
    if (tail.size() >= 27 && ParseOggPage(tail.data() + at, tail.size() - at, page) && page.granule != ~uint64_t{0}) {
      // A chained file (another stream after the first) announces no
      // single length.
      if (page.serial != head.serial) return true;
      found = true;
      a.endMissing = (page.flags & 0x04) == 0;
      a.samples = page.granule > skip ? page.granule - skip : 0;
      break;
    }
    if (at == 0) break;
  }
  a.known = found && a.rate != 0;
  return true;
}

// ---------------------------------------------------------------- MP4

struct Box {
  uint64_t offset = 0;   // of its payload
  uint64_t payload = 0;  // bytes
  char type[4] = {};
};

// The boxes inside bytes [begin, end) of a buffer.
std::vector<Box> BoxesIn(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end) {
  std::vector<Box> boxes;
  for (uint64_t at = begin; at + 8 <= end;) {
    uint64_t size = Be32(&b[at]);
    uint64_t header = 8;
    if (size == 1) {
      if (at + 16 > end) break;
      size = Be64(&b[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || at + size > end) break;
    Box box;
    box.offset = at + header;
    box.payload = size - header;
    std::memcpy(box.type, &b[at + 4], 4);
    boxes.push_back(box);
    at += size;
  }
  return boxes;
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes) {
    if (std::memcmp(box.type, type, 4) == 0) return &box;
  }
  return nullptr;
}

bool ReadMp4(std::FILE* file, AnnouncedLength& a) {
  const uint64_t size = FileSize(file);
  const std::vector<uint8_t> start = ReadAt(file, 0, 8);
  if (start.size() < 8 || std::memcmp(start.data() + 4, "ftyp", 4) != 0) return false;
  a.container = "MP4";
  // The top-level boxes, walked by their headers alone; the movie box
  // (which holds the track lengths) is read whole.
  std::vector<uint8_t> moov;
  for (uint64_t at = 0; at + 8 <= size;) {
    const std::vector<uint8_t> h = ReadAt(file, at, 16);
    if (h.size() < 8) break;
    uint64_t boxSize = Be32(h.data());
    uint64_t header = 8;
    if (boxSize == 1 && h.size() == 16) {
      boxSize = Be64(h.data() + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - at;
    }
    if (boxSize < header) break;
    if (std::memcmp(h.data() + 4, "moov", 4) == 0) {
      // A movie box cut short, or far larger than any track table: no
      // announcement to go by.
      if (at + boxSize > size || boxSize > (64u << 20)) return true;
      moov = ReadAt(file, at + header, static_cast<size_t>(boxSize - header));
      break;
    }
    at += boxSize;
  }
  if (moov.empty()) return true;
  for (const Box& trak : BoxesIn(moov, 0, moov.size())) {
    if (std::memcmp(trak.type, "trak", 4) != 0) continue;
    const Box* mdia = Find(BoxesIn(moov, trak.offset, trak.offset + trak.payload), "mdia");
    if (mdia == nullptr) continue;
    const std::vector<Box> inside = BoxesIn(moov, mdia->offset, mdia->offset + mdia->payload);
    const Box* hdlr = Find(inside, "hdlr");
    const Box* mdhd = Find(inside, "mdhd");
    const bool sound = hdlr != nullptr && hdlr->payload >= 12 && std::memcmp(&moov[hdlr->offset + 8], "soun", 4) == 0;
    if (!sound || mdhd == nullptr) continue;
    const uint8_t* m = &moov[mdhd->offset];
    const bool wide = m[0] == 1;
    if (mdhd->payload < (wide ? 32u : 20u)) return true;
    a.rate = Be32(m + (wide ? 20 : 12));
    a.samples = wide ? Be64(m + 24) : Be32(m + 16);
    // AAC's priming (2112 samples) and its last, padded frame (1024) may be
    // left out by the decoder; counted at 44.1 kHz for a track whose time
    // scale is no sample rate.
    constexpr uint64_t kAacPadding = 2112 + 1024;
    a.paddingSamples = a.rate >= 8000 ? kAacPadding : (kAacPadding * a.rate + 44099) / 44100;
    a.known = a.rate != 0 && a.samples != 0;
    return true;
  }
  return true;
}

}  // namespace

AnnouncedLength ReadAnnouncedLength(const std::string& path) {
  AnnouncedLength a;
  OwnedFile file(path, "rb");
  if (!file) return a;
  // A WAV file says its own length in its header, read elsewhere.
  const std::vector<uint8_t> start = ReadAt(file.get(), 0, 4);
  if (start.size() == 4 && std::memcmp(start.data(), "RIFF", 4) == 0) return a;
  const uint64_t audio = AfterLeadingTags(file.get());
  if (ReadFlac(file.get(), audio, a) || ReadOgg(file.get(), a) || ReadMp4(file.get(), a) ||
      ReadMpeg(file.get(), audio, a)) {
    return a;
  }
  return AnnouncedLength{};
}

}  // namespace velmarod
