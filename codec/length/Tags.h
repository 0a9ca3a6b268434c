#pragma once
// The tags around and between the frames of a stream without a container
// (MPEG audio, AC3, ADTS) and beside some containers (WavPack, TTA): ID3v2
// at the start, ID3v1, APEv2 and Lyrics3 at the end, and any of them between
// two files joined into one. Their bytes are no audio and no damage.
#include <cstdint>

#include "codec/length/ByteReader.h"

namespace velmarod::length {

// The bytes of the ID3v2 tag that starts at offset (header, body and
// footer), 0 when none does.
uint64_t Id3v2TagBytes(ByteReader& bytes, uint64_t offset);

// Where the file's stream starts: after the ID3v2 tags at its start.
uint64_t AfterLeadingTags(ByteReader& bytes);

// Where the stream ends: before the tags that follow it (ID3v1, APEv2,
// Lyrics3, an ID3v2 tag with a footer), in whatever order they are stacked.
// start: where the stream starts, which no tag may reach back over.
uint64_t BeforeTrailingTags(ByteReader& bytes, uint64_t start);

// The bytes of a tag that starts at offset inside a stream (where files were
// joined with their tags), 0 when none does.
uint64_t TagBytesAt(ByteReader& bytes, uint64_t offset);

}  // namespace velmarod::length
