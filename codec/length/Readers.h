#pragma once
// The readers of each kind of file. Each answers whether the file is of its
// kind (by its bytes, not its name) and, when it is, fills what its bytes say
// of its length.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/SourceLength.h"
#include "codec/length/ByteReader.h"

namespace velmarod::length {

// start: where the file's stream begins (after ID3v2 tags); byName: the
// file's name says it is of this kind, so that bytes before its first frame
// are looked past (and said to be damage) rather than taken as another kind.
bool ReadMpegAudioLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);
bool ReadAdtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);
bool ReadAc3Length(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);
bool ReadDtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length);

bool ReadFlacLength(ByteReader& bytes, uint64_t start, SourceLength& length);
bool ReadOggLength(ByteReader& bytes, SourceLength& length);
bool ReadMp4Length(ByteReader& bytes, SourceLength& length);
bool ReadAiffLength(ByteReader& bytes, SourceLength& length);
bool ReadAuLength(ByteReader& bytes, SourceLength& length);
bool ReadAsfLength(ByteReader& bytes, SourceLength& length);
bool ReadMatroskaLength(ByteReader& bytes, SourceLength& length);
bool ReadWavPackLength(ByteReader& bytes, uint64_t start, SourceLength& length);
bool ReadTtaLength(ByteReader& bytes, uint64_t start, SourceLength& length);
bool ReadRf64Length(ByteReader& bytes, uint64_t start, SourceLength& length);

// The codec of the first sound track of a Matroska or WebM file, read from
// its list of tracks, which stands before its first cluster (nothing after
// it is read): its name ("A_FLAC", "A_PCM/INT/LIT"), the bit depth its audio
// settings give (0 when none), and the first bytes of its private data.
struct MatroskaSoundCodec {
  std::string codecId;
  uint64_t bitDepth = 0;
  std::vector<uint8_t> privateHead;
};
bool ReadMatroskaSoundCodec(ByteReader& bytes, MatroskaSoundCodec& codec);

// The files attached to a Matroska or WebM file (a cover, a booklet), from
// the attachments before its first cluster: each one's media type as the
// file names it ("image/png", cut to 256 bytes) and its size. At most
// kMostAttachedFiles are read; none when it is no Matroska file.
struct MatroskaAttachment {
  std::string mediaType;
  std::string name;     // its file name, as stored (at most 256 bytes of it)
  uint64_t bytes = 0;   // of its data
  uint64_t dataAt = 0;  // where its data lies in the file
};
inline constexpr int kMostAttachedFiles = 1024;
std::vector<MatroskaAttachment> ReadMatroskaAttachments(ByteReader& bytes);

// The simple tags of a Matroska or WebM file (those before its clusters,
// and those its seek head places after them), each with the level its tag
// targets (50, an album, where the tag says none; 30 a track), whether it
// says one, and whether it
// targets a part (a chapter, an edition, an attached file) rather than the
// whole; at most kMostMatroskaTags of them, and a value larger than
// kLongestMatroskaTag, or past kMostMatroskaTagBytes with those before it,
// is not read (its size kept).
inline constexpr int kMostMatroskaTags = 4096;
inline constexpr uint64_t kLongestMatroskaTag = uint64_t{1} << 20;
// The values read in all; those past them are not read.
inline constexpr uint64_t kMostMatroskaTagBytes = uint64_t{16} << 20;
struct MatroskaTag {
  std::string name;
  std::string value;  // UTF-8 text, or bytes where binary
  uint64_t bytes = 0;
  bool binary = false;
  bool read = false;
  uint64_t level = 50;
  bool levelSaid = false;  // its tag gives its level (ffmpeg's tags of the file give none)
  bool ofAPart = false;
};
struct MatroskaTags {
  bool found = false;  // a Tags element was read
  std::vector<MatroskaTag> fields;
  uint64_t bytesRead = 0;  // of their values
};
MatroskaTags ReadMatroskaTags(ByteReader& bytes);

// Why the seek heads of a Matroska or WebM file may not be given to a
// demuxer: one names a seek head at or before its own place (a demuxer that
// follows it goes round without end), or they lead from one seek head to
// the next through more than kMostSeekHeads; "" otherwise, and for a file
// that is no Matroska file.
inline constexpr int kMostSeekHeads = 16;
std::string MatroskaSeekHeadRefusal(ByteReader& bytes);

// The samples of a Sony Wave64 (W64) or Core Audio (CAF) file: how they are
// laid out and where they lie, read from its header, for its length and
// for the decoding that makes a WAV file of them.
struct PcmLayout {
  const char* kind = "";     // "W64" or "CAF"
  uint16_t formatTag = 0;    // 1 integer PCM, 3 float; 0 for a codec not read here
  std::string codec;         // that codec's name, for the report
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;         // of each sample: 8, 16, 24, 32 or 64
  bool bigEndian = false;
  bool signed8 = false;      // 8-bit samples are signed, not offset as WAV holds them
  uint64_t dataOffset = 0;
  bool haveData = false;
  // The data size its header states; a size it cannot hold (0, all ones,
  // smaller than its chunk's own header) states none: sizeField keeps it.
  bool sizeStated = false;
  uint64_t statedBytes = 0;
  uint64_t sizeField = 0;
  uint64_t presentBytes = 0;  // of the data, in the file (all of it up to the end when none is stated)
  // More chunks came before the data chunk than any header holds
  // (kMostPcmHeaderChunks), and they were not read further.
  bool tooManyChunks = false;
  uint32_t FrameBytes() const { return uint32_t{channels} * (bits / 8); }
};

// The most chunks a W64 or CAF header holds before its data: a few in a real
// file.
inline constexpr int kMostPcmHeaderChunks = 1000;

// Reads the header of a W64 or CAF file; false when it is neither.
bool ReadPcmLayout(ByteReader& bytes, PcmLayout& layout);
bool ReadPcmContainerLength(ByteReader& bytes, SourceLength& length);

// "its last frame runs past the end of the file" and the like, said the same
// way by every frame walk; "" when there is nothing to say.
std::string LostBytesText(uint64_t stretches, uint64_t bytes, const char* what);

}  // namespace velmarod::length
