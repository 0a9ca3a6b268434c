#pragma once
// Tags that the decoding graph hands on of no kind of file, or not as they
// stand: the info and "ID3 " chunks of a CAF file, the INFO list and "id3 "
// chunk of an RF64 or WAV file, the annotation of an AU file, the tags after
// a stream (raw AAC, MPEG audio, AC3: an ID3v2 tag with a footer, APEv2,
// Lyrics3, ID3v1), the content descriptions and metadata of an ASF (WMA)
// header, the text chunks and ID3v2 tag of an AIFF file, the tags of a
// Matroska file, read by the program itself, each within bounds a real tag
// never reaches; what lies past them is said to be unread.
#include <cstdint>
#include <string>

#include "codec/SourceTags.h"

namespace velmarod {

// A tag's texts larger than this are not read (the tag is named unread).
inline constexpr uint64_t kMostNamedFieldBytes = 1u << 20;
// More fields than any tagger writes: the fields past these are not read.
inline constexpr uint32_t kMostNamedFields = 4096;

// Adds to tags what the file at path holds of the tags above that are not
// there yet (a decoding that read them already said them first).
void AddTagsOfOwnReading(const std::string& path, SourceTags& tags);

// The tags around the stream of a file without a container (MPEG audio,
// AC3, AAC in ADTS), in the order they stand for a field two of them give:
// the ID3v2 tags before the stream, then those after it from the stream
// outwards (an ID3v2 tag with a footer, APEv2, Lyrics3), the ID3v1 block last.
SourceTags StreamSourceTags(const std::string& path);

}  // namespace velmarod
