#include "codec/length/Beyond.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/length/Tags.h"
#include "dsp/WaveFile.h"

namespace velmarod::length {

namespace {

// A file holds a few dozen pieces after its audio; a walk through more of
// them than this is no file's.
constexpr int kMostPieces = 100000;

// The Wave64 chunks: those named in Sony's own node (the format, data,
// marker and summary families) and the RIFF-and-list family.
bool IsW64ChunkName(const uint8_t* guid) {
  static const uint8_t kSonyNode[6] = {0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  static const uint8_t kListFamily[10] = {0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  return std::memcmp(guid + 10, kSonyNode, 6) == 0 || std::memcmp(guid + 6, kListFamily, 10) == 0;
}

bool IsW64Data(const uint8_t* guid) {
  static const uint8_t kData[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  return std::memcmp(guid, kData, 16) == 0;
}

// What begins at `at`, before end: no piece, a piece that lies whole there
// (bytes of it, and whether a pad byte should follow), or one cut off by the
// end of the file that is taken for a piece all the same.
struct Piece {
  enum Kind { kNone = 0, kCutOff = 1, kWhole = 2 } kind = kNone;
  uint64_t bytes = 0;
  bool odd = false;
  uint32_t align = 1;  // the next piece begins on a boundary of this many bytes from the file's start
};

// A size of a piece that begins at `at` with a header of header bytes,
// weighed against the bytes left, never added to at (a 64-bit size can take
// any sum round past zero).
Piece Sized(uint64_t at, uint64_t end, uint64_t header, uint64_t size) {
  Piece piece;
  if (size > end - at - header) return piece;
  piece.kind = Piece::kWhole;
  piece.bytes = header + size;
  return piece;
}

Piece PieceAt(ByteReader& bytes, uint64_t at, uint64_t end, TrailingPieces layout) {
  Piece none;
  size_t n = 0;
  const uint8_t* p = bytes.At(at, 24, &n);
  n = static_cast<size_t>(std::min<uint64_t>(n, end - at));
  switch (layout) {
    case TrailingPieces::kNone:
      return none;
    case TrailingPieces::kRiff:
    case TrailingPieces::kAiff: {
      const bool riff = layout == TrailingPieces::kRiff;
      if (n < 8 || !IsChunkId(p) || std::memcmp(p, riff ? "data" : "SSND", 4) == 0) return none;
      const uint32_t size = riff ? Le32(p + 4) : Be32(p + 4);
      Piece piece = Sized(at, end, 8, size);
      if (piece.kind == Piece::kNone && riff && IsKnownTrailingChunk(p)) piece.kind = Piece::kCutOff;
      piece.odd = (size & 1u) != 0;
      return piece;
    }
    case TrailingPieces::kCaf:
      if (n < 12 || !IsChunkId(p) || std::memcmp(p, "data", 4) == 0) return none;
      return Sized(at, end, 12, Be64(p + 4));
    case TrailingPieces::kW64: {
      if (n < 24 || !IsW64ChunkName(p) || IsW64Data(p)) return none;
      const uint64_t size = Le64(p + 16);
      if (size < 24) return none;
      Piece piece = Sized(at, end, 24, size - 24);
      piece.align = 8;
      return piece;
    }
    case TrailingPieces::kMp4: {
      if (n < 8 || !IsChunkId(p + 4)) return none;
      uint64_t size = Be32(p);
      uint64_t header = 8;
      if (size == 1) {
        if (n < 16) return none;
        size = Be64(p + 8);
        header = 16;
      } else if (size == 0) {
        size = end - at;  // the last box, to the end of the file
      }
      return size < header ? none : Sized(at, end, header, size - header);
    }
    case TrailingPieces::kAsf: {
      if (n < 24) return none;
      const uint64_t size = Le64(p + 16);
      return size < 24 ? none : Sized(at, end, 24, size - 24);
    }
    case TrailingPieces::kMatroska: {
      // Void: its one-byte ID, then its size, in 1 to 8 bytes.
      if (n < 2 || p[0] != 0xEC || p[1] == 0) return none;
      const int sizeBytes = std::countl_zero(p[1]) + 1;
      if (static_cast<size_t>(1 + sizeBytes) > n) return none;
      uint64_t size = p[1] & (0xFFu >> sizeBytes);
      for (int i = 1; i < sizeBytes; ++i) size = (size << 8) | p[1 + i];
      return Sized(at, end, static_cast<uint64_t>(1 + sizeBytes), size);
    }
  }
  return none;
}

// Whether a piece, or a tag, begins at `at`: the better of the two places
// where what follows a piece may begin is where one does.
int Begins(ByteReader& bytes, TagsInStream& tags, uint64_t at, uint64_t end, TrailingPieces layout) {
  if (at >= end) return 0;
  const uint64_t tag = tags.BytesAt(at);
  if (tag != 0 && tag <= end - at) return Piece::kWhole;
  return PieceAt(bytes, at, end, layout).kind;
}

// Where what follows a piece that ends at pieceEnd begins: after its pad
// byte, or on the boundary its layout keeps, where a piece or tag begins
// there; else right at its end (several writers leave the pad out).
uint64_t NextAt(ByteReader& bytes, TagsInStream& tags, uint64_t pieceEnd, uint64_t end, const Piece& piece,
                TrailingPieces layout) {
  uint64_t padded = pieceEnd;
  if (piece.odd) padded = pieceEnd + 1;
  if (piece.align > 1 && pieceEnd % piece.align != 0) padded = pieceEnd + (piece.align - pieceEnd % piece.align);
  if (padded == pieceEnd || padded > end) return pieceEnd;
  const int there = Begins(bytes, tags, padded, end, layout);
  return there != 0 && there >= Begins(bytes, tags, pieceEnd, end, layout) ? padded : pieceEnd;
}

// No byte of [from, end) is other than zero.
bool AllZeros(ByteReader& bytes, uint64_t from, uint64_t end) {
  for (uint64_t at = from; at < end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, static_cast<size_t>(std::min<uint64_t>(end - at, ByteReader::kBlockBytes)), &n);
    if (n == 0) return true;  // the file shrank, or could not be read: said by the caller
    n = static_cast<size_t>(std::min<uint64_t>(n, end - at));
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != 0) return false;
    }
    at += n;
  }
  return true;
}

}  // namespace

uint64_t BytesBeyond(ByteReader& bytes, uint64_t from, TrailingPieces layout, bool fromOdd) {
  const uint64_t end = BeforeTrailingTags(bytes, std::min(from, bytes.Size()));
  if (from >= end) return 0;
  TagsInStream tags(bytes);
  Piece before;
  before.odd = fromOdd;
  before.align = layout == TrailingPieces::kW64 ? 8 : 1;
  uint64_t at = NextAt(bytes, tags, from, end, before, layout);
  // A chunk named by four printable characters is no tag: an "ID3 " chunk
  // begins as an ID3v2 tag of version 0x20 does, whose size a tag reader
  // takes out of the chunk's size and body.
  const bool named = layout == TrailingPieces::kRiff || layout == TrailingPieces::kAiff ||
                     layout == TrailingPieces::kCaf;
  for (int pieces = 0; at < end && pieces < kMostPieces; ++pieces) {
    Piece piece;
    if (named) piece = PieceAt(bytes, at, end, layout);
    if (const uint64_t tag = tags.BytesAt(at); piece.kind != Piece::kWhole && tag != 0 && tag <= end - at) {
      at += tag;
      continue;
    }
    if (!named) piece = PieceAt(bytes, at, end, layout);
    if (piece.kind == Piece::kCutOff) return 0;
    if (piece.kind == Piece::kNone) break;
    at = NextAt(bytes, tags, at + piece.bytes, end, piece, layout);
  }
  return UnlessZeros(bytes, at, end);
}

uint64_t UnlessZeros(ByteReader& bytes, uint64_t from, uint64_t end) {
  return from >= end || AllZeros(bytes, from, end) ? 0 : end - from;
}

}  // namespace velmarod::length
