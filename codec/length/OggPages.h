#pragma once
// The pages of an Ogg file, walked from its start: each page whose checksum
// holds, and the stretches between them that hold none (damage, or bytes
// that only look like the start of a page).
//
// Looking past a stretch of damage costs its own bytes and no more: every
// "OggS" in it may announce a page of up to 64 KB, whose checksum would cost
// those 64 KB again for each of them. Instead one running checksum is taken
// over the stretch, and the checksum of each page it may hold is worked out
// from the running values at the page's two ends.
#include <cstddef>
#include <cstdint>

#include "codec/length/ByteReader.h"

namespace velmarod::length {

struct OggPage {
  uint64_t offset = 0;  // in the file
  uint64_t bytes = 0;   // header, lacing values and body
  uint8_t flags = 0;    // 0x01 continued packet, 0x02 first page of its stream, 0x04 last page
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  const uint8_t* body = nullptr;  // valid until the walk's next step
  size_t bodyBytes = 0;
  const uint8_t* lacing = nullptr;  // its lacing values, as long as body
  size_t segments = 0;
  // The packets that end on this page: its lacing values below 255 (a
  // value of 255 goes on with the next, on this page or the next one).
  uint32_t packetsEnded = 0;
};

class OggPageWalk {
 public:
  enum class Step {
    Page,      // a page whose checksum holds
    Lost,      // bytes up to the next such page, or up to the end
    RunsPast,  // a page that begins but runs past the end
    End,
  };

  // Walks [0, end) of the file.
  OggPageWalk(ByteReader& bytes, uint64_t end) : bytes_(bytes), end_(end) {}

  // The next step: a page, or the bytes lost before the next one (lost).
  Step Next(OggPage& page, uint64_t& lost);

 private:
  // The first page at or after from whose checksum holds; end when none.
  uint64_t NextWholePage(uint64_t from);
  // The first "OggS" at or after from; end when none.
  uint64_t NextCapture(uint64_t from);

  ByteReader& bytes_;
  uint64_t end_;
  uint64_t at_ = 0;
  bool done_ = false;
};

// Ogg's CRC (polynomial 0x04C11DB7, most significant bit first, from zero,
// nothing added at the end) of n bytes, going on from crc.
uint32_t OggCrc(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace velmarod::length
