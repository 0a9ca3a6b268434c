// The times read from one ASF data packet, written here field by field: one
// payload or several, with padding and error correction data, compressed
// payloads of sub-payloads, payloads of another stream; and packets whose
// fields run past their end or say lengths the format does not have, from
// which nothing is taken.
#include "codec/length/AsfPackets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LengthFixtures.h"

using namespace velmarod;
using namespace velmarod::length;
using namespace velmarod::test;

namespace {

constexpr size_t kPacketBytes = 400;
constexpr uint8_t kStream = 1;

struct Payload {
  uint8_t stream = kStream;
  uint32_t timeMs = 0;    // in the replicated data, or the first sub-payload's
  Bytes data = Fill(40, 0x33);
  int subPayloads = 0;    // compressed: this many sub-payloads of 10 bytes
  uint8_t deltaMs = 0;    // compressed: the time between them
  uint8_t replicatedBytes = 8;  // not compressed: the replicated data's length
};

// How a packet's header is laid out, and what is done to it.
struct Layout {
  bool errorCorrection = true;
  bool multiple = false;
  uint16_t padding = 0;
  int statedLength = -1;      // a packet length field, when not -1
  uint8_t properties = 0x5D;  // replicated byte, offset dword, object byte, stream byte
  int statedPayloads = -1;    // multiple: a payload count other than the payloads'
  int payloadLengthFix = 0;   // multiple: added to the last payload's length field
};

Bytes PayloadBytes(const Payload& p, const Layout& l, bool last) {
  Bytes b{p.stream};
  b.push_back(7);  // media object number
  Bytes data;
  if (p.subPayloads != 0) {
    PutLe(b, p.timeMs, 4);  // the offset field holds the time
    b.push_back(1);
    b.push_back(p.deltaMs);
    for (int k = 0; k < p.subPayloads; ++k) data = data + Bytes{10} + Fill(10, 0x44);
  } else {
    PutLe(b, 0, 4);  // offset into the media object
    b.push_back(p.replicatedBytes);
    Bytes replicated;
    PutLe(replicated, 743, 4);  // media object size
    PutLe(replicated, p.timeMs, 4);
    replicated.resize(p.replicatedBytes, 0);
    b = b + replicated;
    data = p.data;
  }
  if (l.multiple) PutLe(b, data.size() + (last ? l.payloadLengthFix : 0), 2);
  return b + data;
}

Bytes Packet(const std::vector<Payload>& payloads, const Layout& l = {}) {
  Bytes b;
  if (l.errorCorrection) b = b + Bytes{0x82, 0, 0};
  // Padding length a word; a packet length word when stated.
  b.push_back(static_cast<uint8_t>((l.multiple ? 0x01 : 0) | 0x10 | (l.statedLength >= 0 ? 0x40 : 0)));
  b.push_back(l.properties);
  if (l.statedLength >= 0) PutLe(b, static_cast<uint64_t>(l.statedLength), 2);
  PutLe(b, l.padding, 2);
  PutLe(b, 1234, 4);  // send time
  PutLe(b, 46, 2);    // duration
  if (l.multiple) {
    const size_t count = l.statedPayloads >= 0 ? static_cast<size_t>(l.statedPayloads) : payloads.size();
    b.push_back(static_cast<uint8_t>(0x80 | count));  // payload lengths are words
  }
  for (size_t i = 0; i < payloads.size(); ++i) b = b + PayloadBytes(payloads[i], l, i + 1 == payloads.size());
  b.resize(kPacketBytes, 0);
  return b;
}

// One payload that fills a packet (of error correction data and a padding
// length, no packet length) with padding bytes of padding after it.
Payload Filling(uint32_t timeMs, size_t padding, bool errorCorrection = true) {
  Payload p;
  p.timeMs = timeMs;
  const size_t header = (errorCorrection ? 3 : 0) + 2 + 2 + 6 + 1 + 1 + 4 + 1 + 8;
  p.data = Fill(kPacketBytes - header - padding, 0x33);
  return p;
}

struct Row {
  const char* name;
  Bytes packet;
  bool read;
  bool any;
  uint64_t latestMs;
  size_t size = kPacketBytes;
};

TEST(AsfPacketTimes, ReadsTheLatestTimeOfTheStreamOrNothingFromAPacketThatDoesNotHold) {
  Payload a, b, c, other;
  a.timeMs = 4000;
  b.timeMs = 4046;
  c.timeMs = 4092;
  other.stream = 2;
  other.timeMs = 9000;
  Payload compressed;
  compressed.timeMs = 6000;
  compressed.subPayloads = 3;
  compressed.deltaMs = 46;
  Payload untimed = a;
  untimed.replicatedBytes = 0;
  Payload longerReplicated = a;
  longerReplicated.replicatedBytes = 20;
  Payload shortReplicated = a;
  shortReplicated.replicatedBytes = 4;
  Payload keyframe = a;
  keyframe.stream = 0x80 | kStream;

  const Layout multiple{.multiple = true};
  Payload single = Filling(5000, 0);
  Payload singleCompressed;
  singleCompressed.timeMs = 7000;
  singleCompressed.deltaMs = 20;
  // 400 bytes less the packet's header of 13 and the payload's of 8: 33
  // sub-payloads of 11 bytes and 16 of padding.
  singleCompressed.subPayloads = 33;

  const Row rows[] = {
      {"one payload", Packet({single}), true, true, 5000},
      {"one payload, no error correction data", Packet({Filling(5000, 0, false)}, {.errorCorrection = false}), true,
       true, 5000},
      {"one payload and padding", Packet({Filling(5100, 120)}, {.padding = 120}), true, true, 5100},
      {"a stated packet length shorter than the packet", Packet({Filling(5200, 150)}, {.statedLength = 250}), true,
       true, 5200},
      {"a stated packet length, the padding after it",
       Packet({a, b, c}, {.multiple = true, .padding = 150, .statedLength = 250}), true, true, 4092},
      {"payloads of two streams", Packet({a, other, c, b}, multiple), true, true, 4092},
      {"a key frame's stream number", Packet({keyframe}, multiple), true, true, 4000},
      {"only another stream", Packet({other}, multiple), true, false, 0},
      {"a payload that says no time", Packet({untimed}, multiple), true, false, 0},
      {"replicated data longer than the time", Packet({longerReplicated, a}, multiple), true, true, 4000},
      {"a compressed payload among others", Packet({a, compressed}, multiple), true, true, 6092},
      {"one compressed payload", Packet({singleCompressed}, {.padding = 16}), true, true, 7000 + 32 * 20},
      // The zeros of a padding not said, read as sub-payloads of no bytes.
      {"one compressed payload and zeros", Packet({singleCompressed}), true, true, 7000 + 32 * 20},
      {"no payloads", Packet({}, {.multiple = true, .statedPayloads = 0}), true, false, 0},
      // Nothing taken from what does not hold.
      {"a payload that runs past the packet", Packet({a, c}, {.multiple = true, .payloadLengthFix = 1000}), false,
       false, 0},
      {"more payloads counted than it holds", Packet({a, c}, {.multiple = true, .statedPayloads = 63}), false, false,
       0},
      {"padding longer than the packet", Packet({Filling(5100, 120)}, {.padding = 60000}), false, false, 0},
      {"a stated packet length past the packet", Packet({Filling(5200, 150)}, {.statedLength = 401}), false, false,
       0},
      {"a stream number of two bytes", Packet({a}, {.multiple = true, .properties = 0x9D}), false, false, 0},
      {"replicated data of 4 bytes", Packet({shortReplicated}, multiple), false, false, 0},
      {"a sub-payload that runs past its payload", Packet({compressed}, {.multiple = true, .payloadLengthFix = -5}),
       false, false, 0},
      {"cut inside its header", Packet({a}, multiple), false, false, 0, 9},
      {"cut inside its replicated data", Packet({a}, multiple), false, false, 0, 3 + 2 + 2 + 6 + 1 + 7 + 4},
      {"empty", Bytes(1, 0), false, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AsfPacketTimes times;
    EXPECT_EQ(ReadAsfPacketTimes(r.packet.data(), r.size, kStream, times), r.read);
    EXPECT_EQ(times.any, r.any);
    EXPECT_EQ(times.latestMs, r.latestMs);
    // What an earlier packet gave stays, and is raised only by a later time.
    AsfPacketTimes earlier{true, 4500};
    EXPECT_EQ(ReadAsfPacketTimes(r.packet.data(), r.size, kStream, earlier), r.read);
    EXPECT_TRUE(earlier.any);
    EXPECT_EQ(earlier.latestMs, std::max<uint64_t>(4500, r.latestMs));
  }
}

}  // namespace
