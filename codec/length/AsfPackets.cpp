#include "codec/length/AsfPackets.h"

#include <algorithm>

#include "codec/length/ByteReader.h"

namespace velmarod::length {

namespace {

// The bytes of a packet read in order, never past end.
class Cursor {
 public:
  Cursor(const uint8_t* bytes, size_t end) : bytes_(bytes), end_(end) {}

  size_t Left() const { return end_ - at_; }
  const uint8_t* Here() const { return bytes_ + at_; }
  // Ends the packet earlier (at its padding): false when it is already past.
  bool EndAt(size_t end) {
    if (end < at_ || end > end_) return false;
    end_ = end;
    return true;
  }
  bool Skip(uint64_t count) {
    if (count > Left()) return false;
    at_ += static_cast<size_t>(count);
    return true;
  }
  bool Byte(uint8_t& value) {
    if (Left() < 1) return false;
    value = bytes_[at_++];
    return true;
  }
  // A field of none, 1, 2 or 4 bytes (least significant first), as a
  // length type of two bits says.
  bool Field(unsigned type, uint64_t& value) {
    static constexpr size_t kWidths[4] = {0, 1, 2, 4};
    const size_t width = kWidths[type & 3];
    if (width > Left()) return false;
    value = 0;
    for (size_t k = 0; k < width; ++k) value |= uint64_t{bytes_[at_ + k]} << (8 * k);
    at_ += width;
    return true;
  }
  size_t At() const { return at_; }

 private:
  const uint8_t* bytes_;
  size_t end_;
  size_t at_ = 0;
};

constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kMultiplePayloads = 0x01;
// The replicated data of a payload whose data are sub-payloads, each its
// size in a byte and its bytes: its one byte is the time between them, and
// the field that else holds the payload's offset in its media object holds
// the first one's presentation time.
constexpr uint64_t kCompressedReplicated = 1;
// Replicated data of a payload that says its time: the size of its media
// object, then its presentation time, 4 bytes each, then anything.
constexpr uint64_t kTimedReplicated = 8;

}  // namespace

bool ReadAsfPacketTimes(const uint8_t* packet, size_t packetBytes, uint8_t stream, AsfPacketTimes& times) {
  Cursor c(packet, packetBytes);
  uint8_t flags = 0;
  if (!c.Byte(flags)) return false;
  if ((flags & kErrorCorrectionPresent) != 0) {
    // Its low 4 bits give the length of the error correction data, where
    // its length type (bits 5 and 6) is 0, the only one there is.
    if ((flags & 0x60) != 0 || !c.Skip(flags & 0x0Fu) || !c.Byte(flags)) return false;
  }
  uint8_t properties = 0;
  if (!c.Byte(properties)) return false;
  // A stream number is always one byte.
  if (((properties >> 6) & 3) != 1) return false;
  const unsigned packetLengthType = (flags >> 5) & 3u;
  uint64_t packetLength = 0, sequence = 0, padding = 0;
  if (!c.Field(packetLengthType, packetLength) || !c.Field((flags >> 1) & 3u, sequence) ||
      !c.Field((flags >> 3) & 3u, padding)) {
    return false;
  }
  // Its send time (4 bytes) and duration (2).
  if (!c.Skip(6)) return false;
  // The padding fills the packet up to the size of every packet. A packet
  // may also say its own length, the padding left out (or, by some
  // writers, in): its payloads end at the earlier of the two.
  if (padding > c.Left()) return false;
  uint64_t end = packetBytes - padding;
  if (packetLengthType != 0) {
    if (packetLength > packetBytes) return false;
    end = std::min(end, packetLength);
  }
  if (!c.EndAt(static_cast<size_t>(end))) return false;

  const bool multiple = (flags & kMultiplePayloads) != 0;
  uint64_t payloads = 1;
  unsigned payloadLengthType = 0;
  if (multiple) {
    uint8_t payloadFlags = 0;
    if (!c.Byte(payloadFlags)) return false;
    payloads = payloadFlags & 0x3Fu;
    payloadLengthType = (payloadFlags >> 6) & 3u;
    if (payloadLengthType == 0) return false;
  }
  AsfPacketTimes found;
  const auto note = [&](uint8_t number, uint64_t ms) {
    if ((number & 0x7F) != stream) return;
    found.latestMs = found.any ? std::max(found.latestMs, ms) : ms;
    found.any = true;
  };
  for (uint64_t i = 0; i < payloads; ++i) {
    uint8_t number = 0;
    uint64_t object = 0, offset = 0, replicated = 0;
    if (!c.Byte(number) || !c.Field((properties >> 4) & 3u, object) || !c.Field((properties >> 2) & 3u, offset) ||
        !c.Field(properties & 3u, replicated)) {
      return false;
    }
    if (replicated != 0 && replicated != kCompressedReplicated && replicated < kTimedReplicated) return false;
    const uint8_t* replicatedData = c.Here();
    if (!c.Skip(replicated)) return false;
    uint64_t dataBytes = c.Left();
    if (multiple && !c.Field(payloadLengthType, dataBytes)) return false;
    if (dataBytes > c.Left()) return false;
    if (replicated == kCompressedReplicated) {
      // An empty sub-payload holds nothing (zeros that pad a packet read as
      // such): the time is the last one's that holds bytes.
      Cursor sub(c.Here(), static_cast<size_t>(dataBytes));
      uint64_t index = 0;
      for (uint8_t size = 0; sub.Byte(size); ++index) {
        if (!sub.Skip(size)) return false;
        if (size != 0) note(number, offset + index * replicatedData[0]);
      }
    } else if (replicated >= kTimedReplicated) {
      note(number, Le32(replicatedData + 4));
    }
    c.Skip(dataBytes);
  }
  if (found.any) {
    times.latestMs = times.any ? std::max(times.latestMs, found.latestMs) : found.latestMs;
    times.any = true;
  }
  return true;
}

}  // namespace velmarod::length
