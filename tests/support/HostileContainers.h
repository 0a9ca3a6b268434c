#pragma once
// Container files made to lead the system's demuxers round without end: a
// Matroska file whose seek heads name each other, an M4A file of boxes
// nested tens of thousands deep. Each holds a short stretch of real audio
// (16-bit stereo PCM at 44100 Hz) so that only its hostile part keeps it
// from being decoded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmarod::test::hostile {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& piece) { to.insert(to.end(), piece.begin(), piece.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

inline void PutBigEndian(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---------------------------------------------------------------- Matroska

// An element with an eight-byte size.
inline Bytes Element(uint32_t id, const Bytes& payload) {
  Bytes e;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) e.push_back(static_cast<uint8_t>(id >> shift));
  }
  e.push_back(0x01);
  PutBigEndian(e, payload.size(), 7);
  Append(e, payload);
  return e;
}

inline Bytes Unsigned(uint32_t id, uint64_t v) {
  Bytes b;
  PutBigEndian(b, v, 8);
  return Element(id, b);
}

inline Bytes Float(uint32_t id, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  return Unsigned(id, bits);
}

constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;

// A seek head of one entry: the element `named` at `position` in the segment.
inline Bytes SeekHead(uint32_t named, uint64_t position) {
  Bytes id;
  PutBigEndian(id, named, 4);
  return Element(kSeekHead, Element(0x4DBB, Element(0x53AB, id) + Unsigned(0x53AC, position)));
}

// Every seek head is this long, whatever it names.
inline size_t SeekHeadBytes() { return SeekHead(kSeekHead, 0).size(); }

// `seconds` of a 441 Hz tone, 16-bit stereo at 44100 Hz.
inline Bytes TonePcm(double seconds) {
  const size_t frames = static_cast<size_t>(seconds * 44100);
  Bytes pcm;
  pcm.reserve(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 441.0 * static_cast<double>(i) / 44100)));
    for (int c = 0; c < 2; ++c) {
      pcm.push_back(static_cast<uint8_t>(v & 0xFF));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return pcm;
}

// A Matroska file of `seconds` of PCM whose segment opens with `heads`
// (seek heads, each SeekHeadBytes() long) and then gives its information,
// its one sound track and a cluster for every tenth of a second.
inline Bytes MkaAfterSeekHeads(const std::vector<Bytes>& heads, double seconds = 3.0) {
  Bytes segment;
  for (const Bytes& h : heads) Append(segment, h);
  Append(segment, Element(kInfo, Unsigned(0x2AD7B1, 1000000) + Float(0x4489, seconds * 1000)));
  const Bytes codec = {'A', '_', 'P', 'C', 'M', '/', 'I', 'N', 'T', '/', 'L', 'I', 'T'};
  Append(segment, Element(0x1654AE6B, Element(0xAE, Unsigned(0xD7, 1) + Unsigned(0x83, 2) + Element(0x86, codec) +
                                                         Element(0xE1, Float(0xB5, 44100) + Unsigned(0x9F, 2) +
                                                                           Unsigned(0x6264, 16)))));
  const Bytes pcm = TonePcm(seconds);
  constexpr size_t kClusterBytes = 4410 * 4;
  for (size_t at = 0; at < pcm.size(); at += kClusterBytes) {
    const size_t end = std::min(pcm.size(), at + kClusterBytes);
    Bytes block = {0x81, 0x00, 0x00, 0x80};
    block.insert(block.end(), pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.begin() + static_cast<std::ptrdiff_t>(end));
    Append(segment, Element(0x1F43B675, Unsigned(0xE7, at / 4 * 1000 / 44100) + Element(0xA3, block)));
  }
  const Bytes docType = {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'};
  return Element(0x1A45DFA3, Element(0x4282, docType)) + Element(0x18538067, segment);
}

// The seek head at the segment's start names itself.
inline Bytes MkaSeekHeadNamingItself(double seconds = 3.0) {
  return MkaAfterSeekHeads({SeekHead(kSeekHead, 0)}, seconds);
}

// `count` seek heads one after another, each naming the next; the last names
// the first when `back`, else the segment's information.
inline Bytes MkaSeekHeadChain(int count, bool back, double seconds = 1.0) {
  std::vector<Bytes> heads;
  const uint64_t step = SeekHeadBytes();
  for (int i = 0; i + 1 < count; ++i) heads.push_back(SeekHead(kSeekHead, step * static_cast<uint64_t>(i + 1)));
  heads.push_back(back ? SeekHead(kSeekHead, 0) : SeekHead(kInfo, step * static_cast<uint64_t>(count)));
  return MkaAfterSeekHeads(heads, seconds);
}

// ---------------------------------------------------------------- MP4

inline Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  PutBigEndian(b, 8 + payload.size(), 4);
  b.insert(b.end(), type, type + 4);
  Append(b, payload);
  return b;
}

// An M4A file whose movie box holds its header and then `levels` boxes of
// `type` ("udta", or "meta" with its version and flags), each inside the one
// before. Built from the inside out in one buffer: tens of thousands of
// levels cost no more than their bytes.
inline Bytes M4aOfNestedBoxes(int levels, const char* type = "udta") {
  const bool full = std::memcmp(type, "meta", 4) == 0;
  const size_t header = full ? 12 : 8;
  Bytes nested(static_cast<size_t>(levels) * header);
  for (int i = 0; i < levels; ++i) {
    const size_t at = static_cast<size_t>(i) * header;
    const uint64_t size = static_cast<uint64_t>(levels - i) * header;
    for (int k = 0; k < 4; ++k) nested[at + static_cast<size_t>(k)] = static_cast<uint8_t>(size >> (8 * (3 - k)));
    std::memcpy(&nested[at + 4], type, 4);
    if (full) std::memset(&nested[at + 8], 0, 4);
  }
  Bytes mvhd(100, 0);
  mvhd[15] = 0xE8, mvhd[14] = 0x03;  // 1000 ticks a second
  mvhd[19] = 0xB8, mvhd[18] = 0x0B;  // lasting 3000
  const Bytes ftyp = {'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' ', 'i', 's', 'o', 'm'};
  Bytes moov = Box("mvhd", mvhd);
  Append(moov, full ? Box("udta", nested) : nested);
  return Box("ftyp", ftyp) + Box("moov", moov) + Box("mdat", Bytes(1000, 0));
}

}  // namespace velmarod::test::hostile
