#pragma once
// The checksums that coded streams carry over their own bytes, and how a
// failed one is told: where in the recording the damaged frame lies. A
// decoder that meets such a frame may skip it, play noise or silence in its
// place, or say nothing at all; its checksum is the evidence.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/SourceLength.h"
#include "codec/length/ByteReader.h"

namespace velmarod::length {

// CRC-16 of polynomial 0x8005, most significant bit first, no final
// inversion (FLAC frames start from 0, MPEG audio from 0xFFFF, AC3 from 0).
uint16_t Crc16(uint16_t crc, const uint8_t* p, size_t n);
// The same over the bits of a bit string: the first bitCount bits of p, most
// significant bit of each byte first.
uint16_t Crc16Bits(uint16_t crc, const uint8_t* p, size_t bitCount);

// CRC-32 of polynomial 0x04C11DB7, least significant bit first, inverted at
// both ends: TTA's, the one of zip and PNG. Starts from 0, and goes on from
// the result of the bytes before.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n);

// Whether the CRC-16 of the MPEG audio frame at p (n bytes of it there)
// holds; true when the frame carries none (its protection bit set), or for a
// layer whose protected bits cannot be told (layer I, free-format layer II).
// kbps: the frame's bit rate, which chooses layer II's allocation table.
bool MpegFrameCrcHolds(const uint8_t* p, size_t n, int layer, bool mpeg1, uint32_t rate, uint32_t kbps);

// Whether both CRCs of the AC3 or E-AC3 sync frame at p (n bytes, the whole
// frame) hold: they are set so that the CRC of the frame after its sync word
// comes to 0.
bool Ac3FrameCrcHolds(const uint8_t* p, size_t n);

// A time in the recording, to the tenth of a second below it: "0:07.3",
// "1:23.4", "1:02:03.0".
std::string RecordingTimeText(uint64_t sample, uint32_t rate);

// "its frame at 1:23.4 does not match its checksum", "3 of its blocks do not
// match their checksums, the first at 1:23.4": unit and units name what
// carries the checksum ("frame", "frames").
std::string FailedChecksumsText(uint64_t failed, const char* unit, const char* units, uint64_t firstSample,
                                uint32_t rate);

// "its frames do not match their checksums at 1:23.4", "... in 3 places,
// the first at 1:23.4": where the units that fail cannot be counted, only
// the stretches of them between whole ones.
std::string FailedChecksumsInPlacesText(uint64_t places, const char* units, uint64_t firstSample, uint32_t rate);

// Adds a finding to the damage the file's bytes show ("; " between two).
void AddDamage(SourceLength& length, const std::string& finding);

// TTA: the checksums of its header, of its seek table and of every frame
// the table lists from firstFrame on (table: the table's bytes, its own
// checksum last). Frames of frameSamples samples each; the file's stream
// ends at end. Adds what fails to length.damaged.
void CheckTtaChecksums(ByteReader& bytes, const uint8_t* header, const uint8_t* table, uint64_t frames,
                       uint64_t firstFrame, uint64_t end, uint64_t frameSamples, SourceLength& length);

}  // namespace velmarod::length
