// ASF (WMA): the file properties object says how long the file plays, how
// many data packets it holds and how large each is; the data object that
// follows the header must hold every one of those packets, and none of
// them may hold audio whose time lies after the play duration. A file
// written as a live broadcast says neither.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/length/AsfPackets.h"
#include "codec/length/Beyond.h"
#include "codec/length/Checked.h"
#include "codec/length/Checksums.h"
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
constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;

// The samples in each frame of WMA version 1 (format tag 0x160) and 2
// (0x161), which the codec sets by the rate; 0 for another codec.
uint32_t WmaFrameSamples(uint16_t formatTag, uint32_t rate) {
  if (formatTag != 0x160 && formatTag != 0x161) return 0;
  if (rate <= 16000) return 512;
  if (rate <= 22050 || (formatTag == 0x160 && rate <= 32000)) return 1024;
  if (rate <= 48000) return 2048;
  return 4096;
}

// How far a play duration in whole milliseconds may stand after the last
// sample, in 100 ns units. Such a duration is the last frame's time plus the
// frame's length, each brought to a whole millisecond by its writer: the
// time by less than a millisecond either way, the length to the nearest
// one (a frame of 2048 samples at 48 kHz, 42.67 ms, is given as 43). A
// decode of every frame the packets hold may end that much before it.
uint64_t WholeMillisecondExcess(uint16_t formatTag, uint32_t rate) {
  const uint32_t frame = WmaFrameSamples(formatTag, rate);
  if (frame == 0) return kTicksPerMs + kTicksPerMs / 2;
  const long double frameTicks = static_cast<long double>(frame) * kTicksPerSecond / rate;
  const long double rounded = std::round(frameTicks / kTicksPerMs) * kTicksPerMs;
  return kTicksPerMs + static_cast<uint64_t>(std::ceil(std::max(0.0L, rounded - frameTicks)));
}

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
  uint16_t formatTag = 0;
  uint8_t audioStream = 0;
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
      formatTag = Le16(o + 78);
      length.rate = Le32(o + 78 + 4);
      audioStream = static_cast<uint8_t>(Le16(o + 72) & 0x7F);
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
  const uint64_t excess = playDuration % kTicksPerMs == 0 ? WholeMillisecondExcess(formatTag, length.rate) : 0;
  length.counted = ticks != 0;
  length.samples = CountOf(static_cast<long double>(ticks > excess ? ticks - excess : 0) * length.rate /
                           kTicksPerSecond);
  length.countedBy = "the play duration of its file properties";
  // A decoder hands over its last frame whole, past the play time: at most
  // one of the longest WMA frames (4096 samples, at rates above 48 kHz).
  constexpr uint64_t kLongestFrame = 4096;
  length.statedMost =
      length.counted
          ? SaturatingAdd(CountOf(static_cast<long double>(ticks) * length.rate / kTicksPerSecond), kLongestFrame)
          : 0;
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
  } else {
    // After the packets it counts: its index objects.
    length.bytesBeyond = BytesBeyond(bytes, needed, TrailingPieces::kAsf);
  }
  if (!length.counted) return true;

  // The packets' own times, against a play duration that may have been
  // written short of them: a decoder stops at the play duration, and the
  // audio after it would be lost unseen. Only a time a whole millisecond
  // past the end counts (the times are whole milliseconds), and the last
  // frame's may lie anywhere before it: its samples after the play duration
  // may be the encoder's padding.
  AsfPacketTimes times;
  const uint64_t first = headerBytes + kDataObjectBytes;
  const uint64_t present = std::min(packets, end > first ? (end - first) / packetBytes : 0);
  for (uint64_t i = 0; i < present; ++i) {
    size_t available = 0;
    const uint8_t* packet = bytes.At(first + i * packetBytes, packetBytes, &available);
    if (available < packetBytes) break;
    ReadAsfPacketTimes(packet, packetBytes, audioStream, times);
  }
  if (times.any && SaturatingMul(times.latestMs, kTicksPerMs) >= SaturatingAdd(playDuration, kTicksPerMs)) {
    AddDamage(length, Format("its ASF data packets hold audio at %s, past the %s that its header states",
                             RecordingTimeText(times.latestMs > preroll ? times.latestMs - preroll : 0, 1000),
                             RecordingTimeText(ticks, kTicksPerSecond)));
  }
  return true;
}

}  // namespace velmarod::length
