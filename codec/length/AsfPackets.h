#pragma once
// The data packets of an ASF file, read for the times of the audio they
// hold. Every payload of a packet may carry its presentation time (in
// milliseconds, the file's preroll included): the latest of them says how
// far into the recording the packets reach, whatever the header states of
// its play duration.
#include <cstddef>
#include <cstdint>

namespace velmarod::length {

struct AsfPacketTimes {
  bool any = false;     // a payload of the stream gave its time
  uint64_t latestMs = 0;  // the latest such time, in milliseconds, the preroll included
};

// Reads one data packet of packetBytes bytes (the size the file properties
// give every packet) and adds the presentation times of the payloads of
// stream number stream to times. False, and nothing added, when the packet
// is not laid out as ASF packets are: a field or payload that runs past its
// end, a length of a kind the format does not have.
bool ReadAsfPacketTimes(const uint8_t* packet, size_t packetBytes, uint8_t stream, AsfPacketTimes& times);

}  // namespace velmarod::length
