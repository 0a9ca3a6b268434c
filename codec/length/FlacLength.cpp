// FLAC: the total samples of its STREAMINFO block, which a whole decode
// gives exactly (a lossless stream has no priming and no padding), and its
// last frame, found from the end of the file: its header says which samples
// it holds and its checksum whether it is whole. A file cut inside a frame
// ends in no whole frame; one cut between two frames ends in a frame that
// stops short of the total.
#include <algorithm>
#include <array>
#include <cstring>

#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr size_t kStreamInfoBytes = 34;

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// A frame's CRC-16 (polynomial x^16 + x^15 + x^2 + 1, from zero) holds when
// the remainder of its bytes, its CRC included, is zero. For a frame that
// ends with the file, that is whether
//   w(at) = b[at] + x^-8 w(at + 1)   (w(end) = 0, modulo the polynomial)
// is zero: the remainder times a power of x, which is never a factor of the
// polynomial. Swept once from the end, it is known for every start at once,
// where taking the CRC from each frame header met to the end costs the
// square of the bytes. This is x^-8 times a remainder, in two table looks.
uint16_t TimesInverseX8(uint16_t v) {
  static const auto kTables = [] {
    std::array<std::array<uint16_t, 256>, 2> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      for (uint32_t half = 0; half < 2; ++half) {
        uint32_t r = i << (8 * half);
        // x^-1 r: add the polynomial (whose constant term is 1) to make r
        // divisible by x, then divide.
        for (int k = 0; k < 8; ++k) r = (r & 1) != 0 ? (r ^ 0x18005) >> 1 : r >> 1;
        t[half][i] = static_cast<uint16_t>(r);
      }
    }
    return t;
  }();
  return kTables[0][v & 0xFF] ^ kTables[1][v >> 8];
}

struct FrameHeader {
  uint64_t firstSample = 0;
  uint32_t blockSize = 0;
};

// The frame header at p (n bytes there), when its checksum holds.
// fixedBlockSize: the stream's block size, by which a fixed-blocksize frame
// numbers its first sample.
bool ParseFrameHeader(const uint8_t* p, size_t n, uint32_t fixedBlockSize, FrameHeader& h) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || (p[3] & 1) != 0) return false;
  const bool variable = (p[1] & 1) != 0;
  const uint32_t sizeCode = p[2] >> 4;
  const uint32_t rateCode = p[2] & 0x0F;
  // Sample sizes: code 3 is reserved; code 7 is 32 bits, which flac writes
  // from a 32-bit WAV file.
  if (sizeCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || ((p[3] >> 1) & 7) == 3) return false;
  size_t at = 4;
  // The frame or sample number, coded as UTF-8 is.
  int more = 0;
  uint64_t number = p[at];
  if ((p[at] & 0x80) == 0) {
    more = 0;
  } else if ((p[at] & 0xE0) == 0xC0) {
    more = 1, number &= 0x1F;
  } else if ((p[at] & 0xF0) == 0xE0) {
    more = 2, number &= 0x0F;
  } else if ((p[at] & 0xF8) == 0xF0) {
    more = 3, number &= 0x07;
  } else if ((p[at] & 0xFC) == 0xF8) {
    more = 4, number &= 0x03;
  } else if ((p[at] & 0xFE) == 0xFC) {
    more = 5, number &= 0x01;
  } else if (p[at] == 0xFE) {
    more = 6, number = 0;
  } else {
    return false;
  }
  ++at;
  for (int i = 0; i < more; ++i, ++at) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return false;
    number = (number << 6) | (p[at] & 0x3F);
  }
  if (sizeCode == 1) {
    h.blockSize = 192;
  } else if (sizeCode <= 5) {
    h.blockSize = 576u << (sizeCode - 2);
  } else if (sizeCode == 6) {
    if (at + 1 > n) return false;
    h.blockSize = p[at++] + 1u;
  } else if (sizeCode == 7) {
    if (at + 2 > n) return false;
    h.blockSize = Be16(p + at) + 1u;
    at += 2;
  } else {
    h.blockSize = 256u << (sizeCode - 8);
  }
  if (rateCode == 12) at += 1;
  if (rateCode == 13 || rateCode == 14) at += 2;
  if (at + 1 > n || Crc8(p, at) != p[at]) return false;
  h.firstSample = variable ? number : number * fixedBlockSize;
  return true;
}


// The last point of a seek table that stands for a frame (placeholders
// stand for none): the first sample of that frame, its samples, and where
// the frame lies in the file.
struct SeekPoint {
  bool found = false;
  uint64_t sample = 0;
  uint64_t samples = 0;
  uint64_t frameOffset = 0;
};

SeekPoint LastSeekPoint(ByteReader& bytes, uint64_t start) {
  constexpr uint32_t kSeekTable = 3;
  constexpr uint64_t kPointBytes = 18;
  constexpr uint64_t kPlaceholder = ~uint64_t{0};
  // The metadata blocks: a byte of type (the last one flagged) and three of
  // size each; the frames begin after the last.
  uint64_t at = start + 4, table = 0, tableBytes = 0;
  for (bool last = false; !last;) {
    const std::vector<uint8_t> head = bytes.Copy(at, 4);
    if (head.size() < 4) return {};
    last = (head[0] & 0x80) != 0;
    const uint64_t size = Be24(head.data() + 1);
    if ((head[0] & 0x7F) == kSeekTable) {
      table = at + 4;
      tableBytes = size;
    }
    at += 4 + size;
  }
  SeekPoint point;
  for (uint64_t p = 0; table != 0 && p + kPointBytes <= tableBytes; p += kPointBytes) {
    size_t n = 0;
    const uint8_t* q = bytes.At(table + p, kPointBytes, &n);
    if (n < kPointBytes) break;
    const uint64_t sample = Be64(q);
    const uint64_t offset = Be64(q + 8);
    // A FLAC stream counts its samples in 36 bits.
    if (sample == kPlaceholder || sample >> 36 != 0 || offset > bytes.Size()) continue;
    point.found = true;
    point.sample = sample;
    point.samples = Be16(q + 16);
    point.frameOffset = at + offset;
  }
  return point;
}

}  // namespace

bool ReadFlacLength(ByteReader& bytes, uint64_t start, SourceLength& length) {
  const std::vector<uint8_t> b = bytes.Copy(start, 4 + 4 + kStreamInfoBytes);
  if (b.size() < 42 || std::memcmp(b.data(), "fLaC", 4) != 0) return false;
  length.kind = "FLAC";
  if ((b[4] & 0x7F) != 0) {
    length.uncounted = "its first metadata block is no STREAMINFO block";
    return true;
  }
  const uint8_t* info = b.data() + 8;
  const uint32_t minBlock = Be16(info);
  const uint32_t maxFrame = Be24(info + 7);
  length.rate = (uint32_t{info[10]} << 12) | (uint32_t{info[11]} << 4) | (info[12] >> 4);
  const uint64_t total = (uint64_t{info[13] & 0x0Fu} << 32) | Be32(info + 14);

  // The last frame: looked for from the end, within the largest frame the
  // stream says it holds (or, where it does not say, a generous one): each
  // frame header met on the way is checked to the end of the file.
  const uint64_t end = BeforeTrailingTags(bytes, start);
  const uint64_t window =
      maxFrame != 0 ? std::clamp<uint64_t>(uint64_t{maxFrame} + 64, 16 << 10, 16 << 20) : 64 << 10;
  const uint64_t from = end > start + window ? end - window : start;
  const std::vector<uint8_t> tail = bytes.Copy(from, static_cast<size_t>(end - from));
  bool lastFound = false;
  uint64_t reached = 0;
  uint16_t remainder = 0;  // w(swept)
  size_t swept = tail.size();
  for (size_t at = tail.size() >= 8 ? tail.size() - 8 : 0; at-- > 0;) {
    FrameHeader h;
    if (tail[at] != 0xFF || !ParseFrameHeader(&tail[at], tail.size() - at, minBlock, h)) continue;
    while (swept > at) remainder = static_cast<uint16_t>(tail[--swept] ^ TimesInverseX8(remainder));
    if (remainder == 0) {
      lastFound = true;
      reached = h.firstSample + h.blockSize;
      break;
    }
  }
  if (total != 0) {
    length.samples = total;
    length.countedBy = "its STREAMINFO block";
    length.counted = length.rate != 0;
    // FLAC has no priming or padding: a whole decode gives its total.
    length.statedMost = length.counted ? total : 0;
    length.statedBy = "its STREAMINFO block";
  } else if (const SeekPoint point = LastSeekPoint(bytes, start); point.found && length.rate != 0) {
    // No total (a writer that could not go back to its STREAMINFO block),
    // but a seek table: its last point says where a frame lies and which
    // samples it holds.
    length.samples = std::max(reached, point.sample + point.samples);
    length.countedBy = "its last frame and the last point of its seek table";
    length.counted = true;
    if (point.frameOffset >= end) {
      length.cut = Format("it ends at byte %I64u, before the frame that its seek table places at byte %I64u", end,
                          point.frameOffset);
      return true;
    }
  }
  if (!length.counted) {
    length.uncounted =
        length.rate == 0 ? "its STREAMINFO block does not say its sample rate"
                         : "its STREAMINFO block does not say how many samples it holds, nor does a seek table (as a "
                           "program that writes to a pipe leaves it), so a cut between two of its frames could not "
                           "be seen";
  }
  if (!lastFound) {
    length.cut = "it does not end in a whole frame";
  } else if (reached < total) {
    length.cut = Format("its last frame ends at sample %I64u of the %I64u that its STREAMINFO block announces",
                        reached, total);
  }
  return true;
}

}  // namespace velmarod::length
