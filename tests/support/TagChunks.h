#pragma once
// The chunks that hold tags in WAV, W64, CAF and AU files, as bytes, for the tests
// that give the program files holding them: a chunk appended to a file
// (its size fields made to count it), an INFO list's body, an AU file's
// annotation put in place of the one it had.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmarod::test {

// The body of a LIST/INFO chunk ("INFO", then each field: its four-letter
// name, its 32-bit size, its text with a zero, padded to an even length).
std::vector<uint8_t> InfoListBody(const std::vector<std::pair<std::string, std::string>>& fields);

// The RIFF WAVE file wav with a chunk of id ("id3 ", "LIST") holding body
// appended, its pad byte too, and the RIFF size counting it.
std::vector<uint8_t> WithRiffChunk(std::vector<uint8_t> wav, const char* id, const std::vector<uint8_t>& body);

// The RIFF WAVE file wav with formSize and dataSize in the size fields of
// its form and its data chunk: 0xFFFFFFFF or 0, as writers to a pipe and
// recordings that were not closed leave them, say nothing of the size (the
// data runs to the end of the file, over any chunk after it).
std::vector<uint8_t> AsStreamedWav(std::vector<uint8_t> wav, uint32_t formSize = 0xFFFFFFFFu,
                                   uint32_t dataSize = 0xFFFFFFFFu);

// The RIFF WAVE file wav as an RF64 file: the form's size and the data
// chunk's 0xFFFFFFFF, a ds64 chunk after the form type giving them.
std::vector<uint8_t> AsRf64(const std::vector<uint8_t>& wav);

// The GUIDs of W64 chunks that hold tags: the list chunk, and a chunk of a
// RIFF name (as "id3 ") in the form every such name takes.
std::vector<uint8_t> W64ListGuid();
std::vector<uint8_t> W64NamedGuid(const char* name);

// A W64 file of 16-bit mono PCM at 8000 Hz holding frames samples.
std::vector<uint8_t> SmallW64(uint32_t frames);

// The W64 file w64 with a chunk of guid holding body appended, padded to
// eight bytes, and the file's size field counting it.
std::vector<uint8_t> WithW64Chunk(std::vector<uint8_t> w64, const std::vector<uint8_t>& guid,
                                  const std::vector<uint8_t>& body);

// The AU file au with annotation (its bytes as they are, a zero after them,
// padded to eight bytes) in place of the one it had; au's samples follow.
std::vector<uint8_t> WithAuAnnotation(const std::vector<uint8_t>& au, const std::string& annotation);

// An AU file of 16-bit mono PCM at 8000 Hz holding frames samples.
std::vector<uint8_t> SmallAu(uint32_t frames);

// An AIFF file of 16-bit mono PCM at 8000 Hz holding frames samples, with
// chunks (a four-letter type and the body) before its sound data.
std::vector<uint8_t> SmallAiff(uint32_t frames,
                               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks);

// ASF (WMA) header bytes, as hand-made rows give them to the tag reader.
// A text as UTF-16LE with its ending zero.
std::vector<uint8_t> Utf16Le(const std::u16string& text);
// An object: its GUID (16 bytes), its 64-bit size counting its 24-byte
// head, its body.
std::vector<uint8_t> AsfObject(const uint8_t (&guid)[16], const std::vector<uint8_t>& body);
// A content description's body: the five texts' sizes, then the texts.
std::vector<uint8_t> AsfContentDescription(const std::vector<std::vector<uint8_t>>& texts);
// An extended content description's or metadata object's field: its name,
// its value's type and bytes.
struct AsfField {
  std::u16string name;
  uint16_t type;
  std::vector<uint8_t> value;
};
std::vector<uint8_t> AsfExtendedContent(const std::vector<AsfField>& fields);
std::vector<uint8_t> AsfMetadata(const std::vector<AsfField>& fields);
// A header extension's body holding objects.
std::vector<uint8_t> AsfHeaderExtension(const std::vector<uint8_t>& objects);
// The file: a header object holding objects (count objects said), then a
// data object's head.
std::vector<uint8_t> AsfFile(const std::vector<uint8_t>& objects, uint32_t count);

inline constexpr uint8_t kAsfContentDescriptionGuid[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr uint8_t kAsfExtendedContentGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                        0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
inline constexpr uint8_t kAsfHeaderExtensionGuid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                        0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr uint8_t kAsfMetadataLibraryGuid[16] = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                                        0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// A CAF file of 16-bit mono PCM at 8000 Hz holding frames samples.
std::vector<uint8_t> SmallCaf(uint32_t frames);

// The CAF file caf with a chunk of type ("ID3 ", "info") holding body
// appended.
std::vector<uint8_t> WithCafChunk(std::vector<uint8_t> caf, const char* type, const std::vector<uint8_t>& body);

// The body of a CAF info chunk: the count of pairs, then each key and value
// as a zero-ended text.
std::vector<uint8_t> CafInfoBody(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace velmarod::test
