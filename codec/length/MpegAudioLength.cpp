// MPEG audio (layers I to III; MPEG-1, MPEG-2 and MPEG-2.5; free format):
// the frames walked from the first to the end of the file. A Xing, Info or
// VBRI header in the first frame counts the frames and bytes the encoder
// wrote, which shows a file cut exactly between two frames; the LAME tag
// beside an Info or Xing header gives the encoder's delay and padding, which
// a gapless decoder leaves out. The CRC of every frame that carries one is
// checked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/length/Checked.h"
#include "codec/length/Checksums.h"
#include "codec/length/FrameWalk.h"
#include "codec/length/Readers.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

// kbit/s by [MPEG-1][layer - 1][bitrate index].
constexpr uint16_t kBitrates[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
};
constexpr uint32_t kRates[3] = {44100, 48000, 32000};

// How far the second header of a free-format stream is looked for: beyond
// the longest frame of any rate an encoder writes.
constexpr uint32_t kMaxFreeFormatBytes = 8192;
// What the looks for the second header of a free-format frame may cost in a
// search for the first frame: this many bytes, and a few more for each byte
// the search passes. Bytes made of nothing but free-format headers, each of
// which would cost kMaxFreeFormatBytes, cannot make the search cost more
// than its length times that.
constexpr uint64_t kFreeFormatLookBytes = uint64_t{1} << 20;
constexpr uint64_t kFreeFormatLookBytesPerByte = 8;

struct MpegHeader {
  int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = 0;
  int rateIndex = 0;
  int bitrateIndex = 0;
  bool padding = false;
  bool mono = false;
  uint32_t rate = 0;
  uint32_t kbps = 0;  // 0 for free format
  uint32_t samples = 0;
  uint32_t bytes = 0;  // 0 for free format
};

bool DecodeHeader(const uint8_t* p, MpegHeader& h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  h.version = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  h.bitrateIndex = p[2] >> 4;
  h.rateIndex = (p[2] >> 2) & 3;
  if (h.version == 1 || layerBits == 0 || h.bitrateIndex == 15 || h.rateIndex == 3 || (p[3] & 3) == 2) return false;
  h.layer = 4 - layerBits;
  h.padding = ((p[2] >> 1) & 1) != 0;
  h.mono = (p[3] >> 6) == 3;
  const bool mpeg1 = h.version == 3;
  h.rate = kRates[h.rateIndex] >> (mpeg1 ? 0 : h.version == 2 ? 1 : 2);
  h.samples = h.layer == 1 ? 384 : (h.layer == 2 || mpeg1) ? 1152 : 576;
  const uint32_t kbps = kBitrates[mpeg1 ? 1 : 0][h.layer - 1][h.bitrateIndex];
  h.kbps = kbps;
  const uint32_t pad = h.padding ? 1 : 0;
  if (kbps == 0) {
    h.bytes = 0;
  } else if (h.layer == 1) {
    h.bytes = (12000 * kbps / h.rate + pad) * 4;
  } else if (h.layer == 2 || mpeg1) {
    h.bytes = 144000 * kbps / h.rate + pad;
  } else {
    h.bytes = 72000 * kbps / h.rate + pad;
  }
  return true;
}

struct MpegParser {
  static constexpr size_t kHeaderBytes = 4;
  static bool MayStartFrame(uint8_t b) { return b == 0xFF; }

  // The fields every frame of the stream shares with its first frame.
  int version = 0;
  int layer = 0;
  int rateIndex = 0;
  bool freeFormat = false;
  uint32_t freeBytes = 0;  // a free-format frame without its padding slot

  bool Parse(const uint8_t* p, FrameInfo& frame) const {
    MpegHeader h;
    if (!DecodeHeader(p, h) || h.version != version || h.layer != layer || h.rateIndex != rateIndex ||
        (h.bitrateIndex == 0) != freeFormat) {
      return false;
    }
    frame.bytes = freeFormat ? freeBytes + (h.padding ? (layer == 1 ? 4 : 1) : 0) : h.bytes;
    frame.samples = h.samples;
    return frame.bytes > kHeaderBytes;
  }

  // Whether the CRC of the whole frame at p (n bytes), when it carries one, holds.
  bool FrameHolds(const uint8_t* p, size_t n) const {
    MpegHeader h;
    return !DecodeHeader(p, h) || MpegFrameCrcHolds(p, n, h.layer, h.version == 3, h.rate, h.kbps);
  }

  // Takes the stream's fields from the frame header p at `at`. A
  // free-format frame says no length: the next header of the same stream
  // tells it.
  bool LockOn(const uint8_t* p, ByteReader& bytes, uint64_t at, uint64_t end) {
    MpegHeader h;
    if (!DecodeHeader(p, h)) return false;
    version = h.version;
    layer = h.layer;
    rateIndex = h.rateIndex;
    freeFormat = h.bitrateIndex == 0;
    if (!freeFormat) return true;
    if (firstLook_ == kNotLooked) firstLook_ = at;
    if (looked_ > kFreeFormatLookBytes + kFreeFormatLookBytesPerByte * (at - firstLook_)) return false;
    const uint8_t b1 = p[1];
    const uint8_t rateBits = p[2] & 0x0C;
    const uint32_t pad = h.padding ? (h.layer == 1 ? 4 : 1) : 0;
    const uint64_t limit = std::min<uint64_t>(end, at + kMaxFreeFormatBytes);
    size_t n = 0;
    const uint8_t* w = bytes.At(at, static_cast<size_t>(limit - at), &n);
    for (size_t q = kHeaderBytes + 1; q + kHeaderBytes <= n; ++q) {
      if (w[q] == 0xFF && w[q + 1] == b1 && (w[q + 2] & 0xFC) == rateBits && q > pad) {
        looked_ += q;
        freeBytes = static_cast<uint32_t>(q - pad);
        return true;
      }
    }
    looked_ += n;
    return false;
  }

  void Describe(SourceLength& length) const {
    length.kind = layer == 3 ? "MP3" : layer == 2 ? "MP2" : "MP1";
    length.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  }

 private:
  static constexpr uint64_t kNotLooked = ~uint64_t{0};
  uint64_t firstLook_ = kNotLooked;  // where the search for the first frame met a free-format header first
  uint64_t looked_ = 0;              // the bytes its looks for the next header took
};

// What the first frame says of the stream when it is a Xing, Info or VBRI
// header rather than audio.
struct StreamHeader {
  const char* name = nullptr;  // "Xing", "Info" or "VBRI"; null when the first frame is audio
  uint64_t frames = 0;         // 0 when not given
  uint64_t bytes = 0;          // 0 when not given
  bool lameTag = false;        // the encoder's delay and padding are given
  uint64_t delay = 0;
  uint64_t padding = 0;
};

StreamHeader ReadStreamHeader(const std::vector<uint8_t>& f, const MpegHeader& h) {
  StreamHeader s;
  const size_t sideInfo = h.version == 3 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
  const size_t xing = 4 + sideInfo;
  if (h.layer == 3 && f.size() >= xing + 8 &&
      (std::memcmp(&f[xing], "Xing", 4) == 0 || std::memcmp(&f[xing], "Info", 4) == 0)) {
    s.name = f[xing] == 'X' ? "Xing" : "Info";
    const uint32_t flags = Be32(&f[xing + 4]);
    size_t at = xing + 8;
    if ((flags & 1) != 0 && f.size() >= at + 4) {
      s.frames = Be32(&f[at]);
      at += 4;
    }
    if ((flags & 2) != 0 && f.size() >= at + 4) {
      s.bytes = Be32(&f[at]);
      at += 4;
    }
    // The LAME tag follows at a fixed place, whatever fields are given.
    const size_t lame = xing + 120;
    if (f.size() >= lame + 24) {
      const uint8_t* e = &f[lame];
      const bool known = std::memcmp(e, "LAME", 4) == 0 || std::memcmp(e, "Lavc", 4) == 0 ||
                         std::memcmp(e, "Lavf", 4) == 0 || std::memcmp(e, "L3.99", 5) == 0;
      if (known) {
        s.lameTag = true;
        s.delay = (uint64_t{e[21]} << 4) | (e[22] >> 4);
        s.padding = (uint64_t{e[22] & 0x0Fu} << 8) | e[23];
      }
    }
    return s;
  }
  const size_t vbri = 4 + 32;
  if (f.size() >= vbri + 18 && std::memcmp(&f[vbri], "VBRI", 4) == 0) {
    s.name = "VBRI";
    s.bytes = Be32(&f[vbri + 10]);
    s.frames = Be32(&f[vbri + 14]);
  }
  return s;
}

// Zero bytes that some writers leave between the tags and the first frame.
uint64_t AfterZeros(ByteReader& bytes, uint64_t at, uint64_t end) {
  constexpr uint64_t kMostZeros = 64 << 10;
  const uint64_t limit = std::min(end, at + kMostZeros);
  size_t n = 0;
  const uint8_t* p = bytes.At(at, static_cast<size_t>(limit - at), &n);
  size_t i = 0;
  while (i < n && p[i] == 0) ++i;
  return at + i;
}


// A part of a file of MP3 files joined end to end: its first frame, the
// coded samples of the parts before it, its header frame (name null for a
// first part without one) and its frames walked, its header frame included.
struct Part {
  uint64_t start = 0;
  uint64_t startSamples = 0;
  StreamHeader header;
  uint64_t frames = 0;
};

// Whether the frame at `at` may be a Xing, Info or VBRI header: a look at
// the few bytes where their names stand, before the frame is read whole.
bool MayHoldStreamHeader(ByteReader& bytes, uint64_t at) {
  size_t n = 0;
  const uint8_t* p = bytes.At(at, 40, &n);
  if (n < 40) return false;
  for (const size_t name : {size_t{13}, size_t{21}, size_t{36}}) {
    if (std::memcmp(p + name, "Xing", 4) == 0 || std::memcmp(p + name, "Info", 4) == 0 ||
        std::memcmp(p + name, "VBRI", 4) == 0) {
      return true;
    }
  }
  return false;
}

// How a part falls short of what its header counts ("9 of the 10 frames
// that its Info header counts"); "" when it does not. partEnd: where its
// frames end; spanEnd: where the bytes its header may count end.
std::string PartShortfall(const Part& part, uint64_t partEnd, uint64_t spanEnd) {
  const StreamHeader& header = part.header;
  // LAME and ffmpeg count the frames after their header; other writers
  // count the header too. With a LAME tag the count is exact.
  const uint64_t held = part.frames - (header.lameTag && part.frames != 0 ? 1 : 0);
  if (header.frames != 0 && held < header.frames) {
    return Format("%I64u of the %I64u frames that its %s header counts", held, header.frames, header.name);
  }
  if (header.bytes != 0 && partEnd - part.start < header.bytes && spanEnd - part.start < header.bytes) {
    return Format("%I64u of the %I64u bytes of frames that its %s header counts", partEnd - part.start, header.bytes,
                  header.name);
  }
  return "";
}

}  // namespace

std::string LostBytesText(uint64_t stretches, uint64_t bytes, const char* what) {
  if (stretches == 1) return Format("%I64u of its bytes, in one place, are no %s", bytes, what);
  return Format("%I64u of its bytes, in %I64u places, are no %s", bytes, stretches, what);
}

bool ReadMpegAudioLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length) {
  const uint64_t end = BeforeTrailingTags(bytes, start);
  const uint64_t audio = AfterZeros(bytes, start, end);
  MpegParser parser;
  const uint64_t first = FindFirstFrame(bytes, audio, end, byName, parser);
  if (first == end) {
    if (!byName) return false;
    length.kind = "MPEG audio";
    length.uncounted = "no MPEG audio frames were found in it";
    return true;
  }
  size_t n = 0;
  MpegHeader h;
  FrameInfo frame;
  DecodeHeader(bytes.At(first, MpegParser::kHeaderBytes, &n), h);
  parser.Parse(bytes.At(first, MpegParser::kHeaderBytes, &n), frame);

  // Each header frame met on the walk begins a part of its own: the first
  // frame, and the first frame of every file joined after it.
  std::vector<Part> parts(1);
  parts[0].start = first;
  parts[0].header = ReadStreamHeader(bytes.Copy(first, frame.bytes), h);
  const FrameWalk walk = WalkFrames(bytes, first, end, parser, [&](uint64_t at, const FrameInfo& f) {
    if (at != first && MayHoldStreamHeader(bytes, at)) {
      StreamHeader joined = ReadStreamHeader(bytes.Copy(at, f.bytes), h);
      if (joined.name != nullptr) {
        Part next;
        next.start = at;
        next.header = joined;
        parts.push_back(next);
      }
    }
    ++parts.back().frames;
  });
  parser.Describe(length);
  const StreamHeader& header = parts[0].header;
  // The recording is as long as every part's header counts, or as its
  // frames where they are more (files joined after it was written, without
  // a header of their own). LAME and ffmpeg count the frames after their
  // header; other writers count the header too, so without a LAME tag the
  // count stands for one frame less at least.
  uint64_t coded = 0, trimmed = 0;
  for (Part& part : parts) {
    part.startSamples = coded;
    const uint64_t audioFrames = part.frames - (part.header.name != nullptr && part.frames != 0 ? 1 : 0);
    const uint64_t countedFrames =
        part.header.frames == 0 ? 0 : part.header.lameTag ? part.header.frames : part.header.frames - 1;
    // Many joined parts, each counting billions of frames, could pass 64 bits.
    coded = SaturatingAdd(coded, std::max(audioFrames, countedFrames) * h.samples);
    if (part.header.lameTag) trimmed += part.header.delay + part.header.padding;
  }
  length.counted = true;
  length.samples = coded > trimmed ? coded - trimmed : 0;
  // What the headers state, when every part has a count: its frames, and
  // the header frame itself, which a decoder may give as silence.
  uint64_t stated = 0;
  bool everyPartCounted = true;
  for (const Part& part : parts) {
    everyPartCounted = everyPartCounted && part.header.frames != 0;
    stated = SaturatingAdd(stated, (part.header.frames + 1) * h.samples);
  }
  if (everyPartCounted) {
    length.statedMost = stated;
    length.statedBy = parts.size() == 1 ? Format("its %s header", header.name)
                                        : Format("the sum of the frame counts of the headers of its %I64u joined parts",
                                                 uint64_t{parts.size()});
  }
  if (parts.size() > 1) {
    length.countedBy = Format("the frame counts of the headers of its %I64u joined parts (less the encoder delay "
                              "and padding of their LAME tags) and its frames walked to the end of the file",
                              uint64_t{parts.size()});
  } else if (header.lameTag) {
    length.countedBy = Format("the frame count of its %s header, less the encoder delay and padding of its LAME tag "
                              "(%I64u and %I64u samples), and its frames walked to the end of the file",
                              header.name, header.delay, header.padding);
  } else if (header.frames != 0) {
    length.countedBy = Format("the frame count of its %s header and its frames walked to the end of the file",
                              header.name);
  } else {
    length.countedBy = "its frames walked to the end of the file";
  }

  if (walk.lastRunsPast) {
    length.cut = "its last frame runs past the end of the file";
  } else {
    for (size_t i = 0; i < parts.size() && length.cut.empty(); ++i) {
      const bool last = i + 1 == parts.size();
      const uint64_t partEnd = last ? walk.end : parts[i + 1].start;
      const std::string shortfall = PartShortfall(parts[i], partEnd, last ? bytes.Size() : partEnd);
      if (shortfall.empty()) continue;
      length.cut = parts.size() == 1
                       ? "it holds " + shortfall
                       : Format("part %I64u of its %I64u joined parts, from %.1f s, holds ", uint64_t{i + 1},
                                uint64_t{parts.size()}, static_cast<double>(parts[i].startSamples) / h.rate) +
                             shortfall;
    }
  }
  SayLostBytes(walk, first - audio, "MPEG audio frames", length);
  // In the recording: after the header frame and the encoder's delay.
  SayFailedFrames(walk, (header.name != nullptr ? h.samples : 0) + header.delay, length);
  return true;
}

}  // namespace velmarod::length
