#pragma once
// Files of each kind written field by field for the tests of what their
// bytes say of their length, with checksums worked out here bit by bit,
// never by the code under test.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/SourceLength.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

namespace velmarod::test {

using Bytes = std::vector<uint8_t>;

inline void PutBe(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutLe(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes Text(const char* t) { return Bytes(t, t + std::strlen(t)); }
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Appended in place: a copy of the whole per turn makes a long stream cost
// the square of its length, minutes in a sanitizer build.
inline Bytes Repeat(const Bytes& b, int times) {
  Bytes r;
  r.reserve(b.size() * static_cast<size_t>(times > 0 ? times : 0));
  for (int i = 0; i < times; ++i) r.insert(r.end(), b.begin(), b.end());
  return r;
}
inline Bytes Fill(size_t n, uint8_t value) { return Bytes(n, value); }
inline Bytes Without(Bytes b, size_t last) {
  b.resize(b.size() - last);
  return b;
}

// An ID3v2 tag with a body of `body` bytes, which holds a frame header
// that must never be taken for the first frame.
inline Bytes Id3v2(size_t body) {
  Bytes b = {'I', 'D', '3', 3, 0, 0};
  for (int s = 21; s >= 0; s -= 7) b.push_back(static_cast<uint8_t>((body >> s) & 0x7F));
  Bytes inside(body, 0);
  inside[0] = 0xFF;
  inside[1] = 0xFB;
  inside[2] = 0x90;
  return b + inside;
}

inline Bytes Id3v1() { return Text("TAG") + Fill(125, 'x'); }

// An APEv2 tag with header and footer around one item.
inline Bytes ApeTag() {
  Bytes item;
  PutLe(item, 5, 4);
  PutLe(item, 0, 4);
  item = item + Text("Title") + Bytes{0} + Text("Hello");
  const auto part = [&](bool header) {
    Bytes p = Text("APETAGEX");
    PutLe(p, 2000, 4);
    PutLe(p, item.size() + 32, 4);
    PutLe(p, 1, 4);
    PutLe(p, 0x80000000u | (header ? 0x20000000u : 0), 4);
    return p + Fill(8, 0);
  };
  return part(true) + item + part(false);
}

inline Bytes Lyrics3v2() {
  const Bytes body = Text("LYRICSBEGIN") + Text("IND00003110");
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  return body + Text(size) + Text("LYRICS200");
}

// ---------------------------------------------------------------- CRCs

// Bit by bit, MSB first, no reflection: Ogg (0x04C11DB7), FLAC's frame
// header (0x07, 8 bits) and frame (0x8005, 16 bits).
inline uint32_t SlowCrc(const Bytes& data, size_t from, size_t to, uint32_t poly, int width) {
  uint64_t crc = 0;
  const uint64_t top = uint64_t{1} << (width - 1);
  const uint64_t mask = (width == 32) ? 0xFFFFFFFFull : (uint64_t{1} << width) - 1;
  for (size_t i = from; i < to; ++i) {
    crc ^= uint64_t{data[i]} << (width - 8);
    for (int k = 0; k < 8; ++k) crc = ((crc & top) != 0 ? (crc << 1) ^ poly : crc << 1) & mask;
  }
  return static_cast<uint32_t>(crc);
}

// Bit by bit, LSB first, inverted at both ends: TTA's CRC-32.
inline uint32_t SlowCrc32Reflected(const Bytes& data, size_t from, size_t to) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < to; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// ---------------------------------------------------------------- files

// A CAF file of 1000 stereo 16-bit frames whose description chunk gives the
// 64-bit floating-point rate `rate`.
inline Bytes CafWithRate(double rate) {
  uint64_t rateBits = 0;
  std::memcpy(&rateBits, &rate, sizeof rate);
  Bytes desc;
  PutBe(desc, rateBits, 8);
  desc = desc + Text("lpcm");
  PutBe(desc, 0, 4), PutBe(desc, 4, 4), PutBe(desc, 1, 4), PutBe(desc, 2, 4), PutBe(desc, 16, 4);
  Bytes file = Text("caff") + Bytes{0, 1, 0, 0} + Text("desc");
  PutBe(file, desc.size(), 8);
  file = file + desc + Text("data");
  PutBe(file, 4 + 4000, 8);
  return file + Fill(4, 0) + Fill(4000, 0x10);
}

inline SourceLength LengthOf(const Bytes& bytes, const std::string& name = "source") {
  static const std::filesystem::path dir = MakeTempDir("length");
  WriteBytes(dir / name, bytes);
  return ReadSourceLength((dir / name).string());
}

}  // namespace velmarod::test
