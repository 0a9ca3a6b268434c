// ASF (WMA): the file properties object says how long the file plays, how
// many data packets it holds and how large each is; the data object that
// follows the header must hold every one of those packets. A file written
// as a live broadcast says neither.
#include <cstring>

#include "codec/length/Checked.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAudioStream[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// The header object holds its objects after its own 30 bytes; the data
// object holds its packets after its own 50.
constexpr size_t kHeaderObjectBytes = 30;
constexpr uint64_t kDataObjectBytes = 50;
constexpr uint64_t kLargestHeader = uint64_t{64} << 20;
constexpr uint32_t kBroadcast = 1;

}  // namespace

bool ReadAsfLength(ByteReader& bytes, SourceLength& length) {
  const std::vector<uint8_t> start = bytes.Copy(0, kHeaderObjectBytes);
  if (start.size() < kHeaderObjectBytes || std::memcmp(start.data(), kHeaderObject, 16) != 0) return false;
  length.kind = "WMA (ASF)";
  const uint64_t headerBytes = Le64(start.data() + 16);
  if (headerBytes < kHeaderObjectBytes || headerBytes > kLargestHeader) {
    length.uncounted = "its header object says an impossible size";
    return true;
  }
  const std::vector<uint8_t> header = bytes.Copy(0, static_cast<size_t>(headerBytes));
  if (header.empty()) {
    length.cut = "its header runs past the end of the file";
    length.uncounted = "its header is cut off";
    return true;
  }
  uint64_t packets = 0, playDuration = 0, preroll = 0;
  uint32_t packetBytes = 0, flags = kBroadcast;
  bool haveProperties = false;
  for (size_t at = kHeaderObjectBytes; at + 24 <= header.size();) {
    const uint8_t* o = header.data() + at;
    const uint64_t objectBytes = Le64(o + 16);
    if (objectBytes < 24 || objectBytes > header.size() - at) break;
    if (std::memcmp(o, kFileProperties, 16) == 0 && objectBytes >= 104) {
      packets = Le64(o + 56);
      playDuration = Le64(o + 64);
      preroll = Le64(o + 80);
      flags = Le32(o + 88);
      packetBytes = Le32(o + 92) == Le32(o + 96) ? Le32(o + 92) : 0;
      haveProperties = true;
    } else if (std::memcmp(o, kStreamProperties, 16) == 0 && objectBytes >= 78 + 8 &&
               std::memcmp(o + 24, kAudioStream, 16) == 0 && length.rate == 0) {
      // Its type-specific data is a WAVEFORMATEX.
      length.rate = Le32(o + 78 + 4);
    }
    at += static_cast<size_t>(objectBytes);
  }
  if (!haveProperties || (flags & kBroadcast) != 0 || packetBytes == 0 || length.rate == 0) {
    length.uncounted = "its header does not say how long it plays (a live broadcast, or a damaged header)";
    return true;
  }
  // Play time in 100 ns units, the preroll (milliseconds of it before the
  // first sample) included.
  const uint64_t prerollTicks = SaturatingMul(preroll, 10000);
  const uint64_t ticks = playDuration > prerollTicks ? playDuration - prerollTicks : 0;
  length.counted = ticks != 0;
  length.samples = CountOf(static_cast<long double>(ticks) * length.rate / 10000000.0L);
  length.countedBy = "the play duration of its file properties";
  // A decoder hands over its last frame whole, past the play time: at most
  // one of the longest WMA frames (4096 samples, at rates above 48 kHz).
  constexpr uint64_t kLongestFrame = 4096;
  length.statedMost = length.counted ? SaturatingAdd(length.samples, kLongestFrame) : 0;
  length.statedBy = "the play duration of its ASF file properties";
  if (!length.counted) length.uncounted = "its header says it plays for no time";

  const std::vector<uint8_t> data = bytes.Copy(headerBytes, kDataObjectBytes);
  if (data.size() < kDataObjectBytes || std::memcmp(data.data(), kDataObject, 16) != 0) {
    length.cut = "its data object is missing or cut off";
    return true;
  }
  const uint64_t needed = SaturatingAdd(headerBytes + kDataObjectBytes, SaturatingMul(packets, packetBytes));
  const uint64_t end = BeforeTrailingTags(bytes, headerBytes);
  if (end < needed) {
    length.cut = Format("it holds %I64u of the %I64u bytes that its %I64u data packets take", end, needed,
                        packets);
  }
  return true;
}

}  // namespace velmarod::length
