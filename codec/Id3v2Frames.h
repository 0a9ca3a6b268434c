#pragma once
// The frames of an ID3v2 tag, walked the way the system's tag library walks
// them, so that the library is handed only what a real tag holds: it keeps
// every frame it reads (a tag of a million tiny frames costs it most of a
// gigabyte) and copies every picture. The walk keeps the frames that a
// destination can carry (texts, pictures within kMostPictureBytes) in a tag of
// their own, notes the larger pictures, and says which frames, or the whole
// tag, it left unread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmarod {

// More frames than any tagger writes: a tag of more is not read at all.
inline constexpr uint32_t kMostId3v2Frames = 4096;
// A frame larger than this (a picture, a file, lyrics of a whole opera) is
// not read; no destination carries a text of that size.
inline constexpr uint32_t kMostId3v2FrameBytes = 1u << 20;
// The frames kept in all; the frames past this are not read.
inline constexpr uint64_t kMostId3v2KeptBytes = uint64_t{16} << 20;
// The pictures of one source carried into its destination, all together, at
// most: a cover of a few megabytes goes, a picture past them is named. The
// picture frames of a tag are kept within it, beside the others.
inline constexpr uint64_t kMostPictureBytes = uint64_t{16} << 20;

// Copies count bytes at offset (from the tag's first byte) into out; false
// when they are not all there.
using TagBytesAt = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;

struct Id3v2Unread {
  std::string what;  // "ID3v2 tag", "ID3v2 frame GEOB"
  uint64_t bytes = 0;
  std::string why;   // English, empty when its size says it
};

struct Id3v2Frames {
  // The whole tag, header and footer included; 0 when there is none.
  uint64_t tagBytes = 0;
  // An ID3v2 tag of the same version holding the frames read, for the tag
  // library; empty when none was read.
  std::vector<uint8_t> kept;
  // The sizes of the pictures too large to be read.
  std::vector<uint64_t> largePictures;
  std::vector<Id3v2Unread> unread;
};

// The ID3v2 tag at the start of bytes, of which available are there.
Id3v2Frames ReadId3v2Frames(const TagBytesAt& bytes, uint64_t available);

// "16.8 MB", "20.5 kB", "300 bytes": a size for a sentence.
std::string TagSizeText(uint64_t bytes);

}  // namespace velmarod
