#pragma once
// What follows the audio a file states: the chunks, boxes, elements or
// objects its kind puts after its audio (tags, markers, indexes, padding),
// the tags that taggers append (ID3, APEv2, Lyrics3), zeros, and whatever is
// left: bytes that are none of these, such as the audio a recorder went on
// writing after it had closed its header, or another file joined on. Those
// are beyond the recording the file states: no decoder reads them as part of
// it, and a source that holds them is not all in what was restored of it.
#include <cstdint>

#include "codec/length/ByteReader.h"

namespace velmarod::length {

// How the pieces after a kind's audio are laid out.
enum class TrailingPieces {
  kNone,      // nothing but tags follows its audio (AU)
  kRiff,      // RIFF chunks: four printable characters, a 32-bit little-endian size, a pad byte after an odd one
  kAiff,      // IFF chunks: the same, the size big-endian
  kCaf,       // Core Audio chunks: four printable characters and a 64-bit big-endian size
  kW64,       // Wave64 chunks: a GUID of the kind's own families and a 64-bit size that counts its header,
              // each on an 8-byte boundary
  kMp4,       // MP4 boxes at the top level: a 32-bit (or 64-bit) big-endian size and four printable characters
  kAsf,       // ASF objects: a GUID and a 64-bit little-endian size that counts its header
  kMatroska,  // EBML Void elements after a Matroska segment
};

// The bytes from `from` to the end of the file that are neither pieces of
// that layout nor tags, unless they are all zeros (padding): 0 when nothing
// but those follows. fromOdd: what ends at `from` is a piece of odd size,
// which a pad byte should follow (several writers leave it out). A piece of
// the audio's own kind ("data", "SSND", a second Matroska segment) is no
// trailing piece: it is more audio.
uint64_t BytesBeyond(ByteReader& bytes, uint64_t from, TrailingPieces layout, bool fromOdd = false);

// The bytes of [from, end), unless they are all zeros (padding): 0 then.
uint64_t UnlessZeros(ByteReader& bytes, uint64_t from, uint64_t end);

}  // namespace velmarod::length
