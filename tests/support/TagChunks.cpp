/*
 * Builds in-memory test files as byte vectors for the tag-reading tests: small WAV, W64, AU, AIFF
 * and CAF files of 16-bit mono PCM at 8000 Hz, chunks and ASF objects that hold tags, and rewrites
 * that turn a RIFF WAVE file into a streamed or RF64 one. The append helpers take a file by value,
 * add the chunk and patch the file's size field, so calls can be chained on the result of an
 * earlier one. RIFF, W64, ASF and WAV numbers go out through the little-endian writers, and AU,
 * AIFF and CAF numbers through the big-endian ones.
 */
#include "support/TagChunks.h"

#include <algorithm>
#include <cstring>

namespace velmarod::test {

namespace {

// Writes the low byte first: 0x1234 with bytes 4 gives 34 12 00 00. Bits above 8 * bytes are
// dropped.
void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes already in place, so out must already hold at least at + bytes bytes.
void SetLe(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBe64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Le32(const std::vector<uint8_t>& in, size_t at) {
  return uint32_t{in[at]} | (uint32_t{in[at + 1]} << 8) | (uint32_t{in[at + 2]} << 16) | (uint32_t{in[at + 3]} << 24);
}

uint32_t Be32(const std::vector<uint8_t>& in, size_t at) {
  return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

const uint8_t kNameTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const uint8_t kRiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kListTail[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

// Takes four bytes from name, so name must have at least four characters.
std::vector<uint8_t> Guid(const char* name, const uint8_t (&tail)[12]) {
  std::vector<uint8_t> guid(16);
  std::memcpy(guid.data(), name, 4);
  std::memcpy(guid.data() + 4, tail, 12);
  return guid;
}

}  // namespace

// Each name must have at least four characters. The size counts the ending zero, and odd sizes get
// a pad byte: "ab" is written as size 3, then a b 0 and one pad byte, while "abc" is written as
// size 4 with no pad.
std::vector<uint8_t> InfoListBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<uint8_t> out = {'I', 'N', 'F', 'O'};
  for (const auto& [name, text] : fields) {
    out.insert(out.end(), name.begin(), name.begin() + 4);
    PutLe(out, text.size() + 1, 4);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    if ((text.size() + 1) % 2 != 0) out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> WithRiffChunk(std::vector<uint8_t> wav, const char* id, const std::vector<uint8_t>& body) {
  // Pads a file of odd length first, so that the new chunk starts on an even offset as RIFF
  // requires.
  if (wav.size() % 2 != 0) wav.push_back(0);
  wav.insert(wav.end(), id, id + 4);
  PutLe(wav, body.size(), 4);
  wav.insert(wav.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) wav.push_back(0);
  // The RIFF size at offset 4 counts everything after its own eight-byte head, so it is the total
  // length minus 8.
  SetLe(wav, 4, wav.size() - 8, 4);
  return wav;
}

std::vector<uint8_t> AsStreamedWav(std::vector<uint8_t> wav, uint32_t formSize, uint32_t dataSize) {
  // Walks the chunks from offset 12, just past "RIFF", the size and "WAVE". If there is no data
  // chunk, the file comes back unchanged.
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = Le32(wav, at + 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      SetLe(wav, 4, formSize, 4);
      SetLe(wav, at + 4, dataSize, 4);
      break;
    }
    // Skips the head, the body and the pad byte of an odd body: a 16-byte "fmt " chunk at 12 moves
    // the walk to 36, and a 17-byte chunk would move it to 38.
    at += 8 + size + (size & 1u);
  }
  return wav;
}

std::vector<uint8_t> AsRf64(const std::vector<uint8_t>& wav) {
  // The RIFF size field holds 0xFFFFFFFF, and the ds64 chunk follows the form type with its
  // 28-byte body.
  std::vector<uint8_t> out = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
  PutLe(out, 28, 4);
  // The output is 12 head bytes, a 36-byte ds64 chunk (8-byte head plus 28-byte body) and the
  // wav's chunks after its own 12 bytes, so its length is wav.size() + 36, and the form size
  // excludes the first 8 bytes.
  PutLe(out, wav.size() + 36 - 8, 8);  // the form, with this chunk
  const size_t sizesAt = out.size();
  PutLe(out, 0, 8);  // the data's size, filled in below
  PutLe(out, 0, 8);  // sample count
  PutLe(out, 0, 4);  // table entries
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = Le32(wav, at + 4);
    // Ends at the file's end when a chunk claims more bytes than remain, so the copy never reads
    // past wav.
    std::vector<uint8_t> chunk(wav.begin() + static_cast<long>(at),
                               wav.begin() + static_cast<long>(std::min(wav.size(), at + 8 + size + (size & 1u))));
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      // The data chunk's real size goes into ds64's 64-bit field, and its own 32-bit field is set
      // to 0xFFFFFFFF.
      SetLe(out, sizesAt, size, 8);
      SetLe(chunk, 4, 0xFFFFFFFFu, 4);
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    at += 8 + size + (size & 1u);
  }
  return out;
}

std::vector<uint8_t> W64ListGuid() { return Guid("list", kListTail); }
std::vector<uint8_t> W64NamedGuid(const char* name) { return Guid(name, kNameTail); }

// Every W64 size counts its own 24-byte head (a 16-byte GUID and an 8-byte size). The riff size is
// patched last, once the length is known.
std::vector<uint8_t> SmallW64(uint32_t frames) {
  std::vector<uint8_t> out = Guid("riff", kRiffTail);
  PutLe(out, 0, 8);
  const std::vector<uint8_t> wave = Guid("wave", kNameTail);
  out.insert(out.end(), wave.begin(), wave.end());
  const std::vector<uint8_t> fmt = Guid("fmt ", kNameTail);
  out.insert(out.end(), fmt.begin(), fmt.end());
  PutLe(out, 24 + 16, 8);
  PutLe(out, 1, 2);         // PCM
  PutLe(out, 1, 2);         // one channel
  PutLe(out, 8000, 4);      // samples a second
  PutLe(out, 16000, 4);     // bytes a second
  PutLe(out, 2, 2);         // block
  PutLe(out, 16, 2);        // bits
  const std::vector<uint8_t> data = Guid("data", kNameTail);
  out.insert(out.end(), data.begin(), data.end());
  // For 3 frames the file is 40 bytes of riff head and form GUID, 40 of fmt chunk and 24 of data
  // head, 104 in all, plus 6 sample bytes, giving 110.
  PutLe(out, 24 + uint64_t{frames} * 2, 8);
  // The mask keeps each sample within 0..0x3FFF, so the values vary but stay positive.
  for (uint32_t i = 0; i < frames; ++i) PutLe(out, (i * 97) & 0x3FFF, 2);
  // Rounds the length up to eight bytes: 110 becomes 112, and 112 is then written as the riff size
  // at offset 16.
  out.resize((out.size() + 7) / 8 * 8, 0);
  SetLe(out, 16, out.size(), 8);
  return out;
}

std::vector<uint8_t> WithW64Chunk(std::vector<uint8_t> w64, const std::vector<uint8_t>& guid,
                                  const std::vector<uint8_t>& body) {
  // Pads before and after, so the new chunk starts on an eight-byte boundary and the file still
  // ends on one.
  w64.resize((w64.size() + 7) / 8 * 8, 0);
  w64.insert(w64.end(), guid.begin(), guid.end());
  PutLe(w64, 24 + body.size(), 8);
  w64.insert(w64.end(), body.begin(), body.end());
  w64.resize((w64.size() + 7) / 8 * 8, 0);
  SetLe(w64, 16, w64.size(), 8);
  return w64;
}

std::vector<uint8_t> WithAuAnnotation(const std::vector<uint8_t>& au, const std::string& annotation) {
  // Keeps the first 24 header bytes, drops the old annotation, and takes the samples from the old
  // data offset read at byte 4.
  const uint32_t dataOffset = Be32(au, 4);
  std::vector<uint8_t> out(au.begin(), au.begin() + 24);
  out.insert(out.end(), annotation.begin(), annotation.end());
  out.push_back(0);
  // For the annotation "hi", the 24 header bytes plus 2 text bytes and a zero make 27, which
  // rounds up to a new data offset of 32.
  out.resize((out.size() + 7) / 8 * 8, 0);
  const uint32_t newOffset = static_cast<uint32_t>(out.size());
  // Writes the new data offset big-endian into bytes 4..7.
  for (int i = 0; i < 4; ++i) out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(newOffset >> (8 * (3 - i)));
  // Limits the old offset to the file's length, so a bad offset gives no samples instead of
  // reading out of range.
  out.insert(out.end(), au.begin() + std::min<size_t>(dataOffset, au.size()), au.end());
  return out;
}

std::vector<uint8_t> SmallAu(uint32_t frames) {
  std::vector<uint8_t> out = {'.', 's', 'n', 'd'};
  // A data offset of 32 leaves eight zero bytes after the 24-byte header as an empty annotation.
  PutBe32(out, 32);
  PutBe32(out, frames * 2);
  PutBe32(out, 3);  // 16-bit linear PCM
  PutBe32(out, 8000);
  PutBe32(out, 1);
  out.resize(32, 0);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t v = (i * 97) & 0x3FFF;
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint8_t> SmallCaf(uint32_t frames) {
  // The "caff" magic, followed by a 16-bit file version of 1 and 16-bit flags of 0.
  std::vector<uint8_t> out = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
  const std::vector<uint8_t> desc = {'d', 'e', 's', 'c'};
  out.insert(out.end(), desc.begin(), desc.end());
  PutBe64(out, 32);
  PutBe64(out, 0x40BF400000000000ull);  // 8000.0 as a big-endian double
  for (const char c : {'l', 'p', 'c', 'm'}) out.push_back(static_cast<uint8_t>(c));
  PutBe32(out, 0);  // integers, big-endian
  PutBe32(out, 2);  // bytes a packet
  PutBe32(out, 1);  // frames a packet
  PutBe32(out, 1);  // channels
  PutBe32(out, 16);  // bits
  for (const char c : {'d', 'a', 't', 'a'}) out.push_back(static_cast<uint8_t>(c));
  // The data chunk's size counts the 4-byte edit count that comes before the samples.
  PutBe64(out, 4 + uint64_t{frames} * 2);
  PutBe32(out, 0);  // edit count
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t v = (i * 97) & 0x3FFF;
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint8_t> SmallAiff(uint32_t frames,
                               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
  // Appends one big-endian chunk, padding an odd body to an even length. The pad byte is not
  // counted in the size.
  const auto chunk = [&](const std::string& id, const std::vector<uint8_t>& body) {
    out.insert(out.end(), id.begin(), id.end());
    PutBe32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1u) out.push_back(0);
  };
  // One channel, frames, 16 bits, 8000 Hz as an 80-bit float (2^12 * 1.953125).
  std::vector<uint8_t> comm = {0, 1};
  PutBe32(comm, frames);
  // The bits field (16) is followed by the 10-byte rate whose value the comment above gives.
  comm.insert(comm.end(), {0, 16, 0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
  chunk("COMM", comm);
  for (const auto& [id, body] : chunks) chunk(id, body);
  // Eight zero bytes before the samples, then frames zero samples, so this file's sound is silent.
  std::vector<uint8_t> ssnd(8 + size_t{frames} * 2, 0);
  chunk("SSND", ssnd);
  const uint32_t form = static_cast<uint32_t>(out.size() - 8);
  // Patches the FORM size big-endian: the total length minus the 8-byte head.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(form >> (24 - 8 * i));
  return out;
}

namespace {

// Both layouts start with a 16-bit field count. A metadata record is 4 zero bytes, name length,
// type, 32-bit value length, name and value. An extended record is name length, name, type, 16-bit
// value length and value.
std::vector<uint8_t> AsfFields(const std::vector<AsfField>& fields, bool metadata) {
  std::vector<uint8_t> out;
  PutLe(out, fields.size(), 2);
  for (const AsfField& f : fields) {
    // The name's byte length includes its two-byte ending zero.
    const std::vector<uint8_t> name = Utf16Le(f.name);
    if (metadata) {
      PutLe(out, 0, 4);  // language, stream
      PutLe(out, name.size(), 2);
      PutLe(out, f.type, 2);
      PutLe(out, f.value.size(), 4);
    } else {
      PutLe(out, name.size(), 2);
    }
    out.insert(out.end(), name.begin(), name.end());
    if (!metadata) {
      PutLe(out, f.type, 2);
      PutLe(out, f.value.size(), 2);
    }
    out.insert(out.end(), f.value.begin(), f.value.end());
  }
  return out;
}

}  // namespace

std::vector<uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<uint8_t> out;
  // Each UTF-16 unit is written as it stands, so a surrogate pair becomes four bytes, and one zero
  // unit ends the text.
  for (const char16_t c : text) PutLe(out, c, 2);
  PutLe(out, 0, 2);
  return out;
}

std::vector<uint8_t> AsfObject(const uint8_t (&guid)[16], const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(guid, guid + 16);
  PutLe(out, 24 + body.size(), 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> AsfContentDescription(const std::vector<std::vector<uint8_t>>& texts) {
  std::vector<uint8_t> out;
  // Always writes five sizes; texts that are not given get size 0.
  for (size_t i = 0; i < 5; ++i) PutLe(out, i < texts.size() ? texts[i].size() : 0, 2);
  for (const auto& t : texts) out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> AsfExtendedContent(const std::vector<AsfField>& fields) { return AsfFields(fields, false); }
std::vector<uint8_t> AsfMetadata(const std::vector<AsfField>& fields) { return AsfFields(fields, true); }

std::vector<uint8_t> AsfHeaderExtension(const std::vector<uint8_t>& objects) {
  // Eighteen zero bytes come before the 32-bit length of the objects.
  std::vector<uint8_t> out(18, 0);
  PutLe(out, objects.size(), 4);
  out.insert(out.end(), objects.begin(), objects.end());
  return out;
}

std::vector<uint8_t> AsfFile(const std::vector<uint8_t>& objects, uint32_t count) {
  static const uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  std::vector<uint8_t> out(kHeader, kHeader + 16);
  // The header object's size is 30 plus the objects: a 16-byte GUID, an 8-byte size, a 4-byte
  // count and the two bytes 1 and 2.
  PutLe(out, 30 + objects.size(), 8);
  PutLe(out, count, 4);
  out.insert(out.end(), {1, 2});
  out.insert(out.end(), objects.begin(), objects.end());
  out.insert(out.end(), kData, kData + 16);
  // The 16-byte GUID, the 8-byte size and the 26 zero bytes below make exactly the 50 bytes that
  // this size claims.
  PutLe(out, 50, 8);
  out.resize(out.size() + 26, 0);
  return out;
}

std::vector<uint8_t> WithCafChunk(std::vector<uint8_t> caf, const char* type, const std::vector<uint8_t>& body) {
  caf.insert(caf.end(), type, type + 4);
  // A CAF chunk size is a 64-bit big-endian value, and no padding is added.
  PutBe64(caf, body.size());
  caf.insert(caf.end(), body.begin(), body.end());
  return caf;
}

std::vector<uint8_t> CafInfoBody(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<uint8_t> out;
  // A 32-bit big-endian pair count, then each key and value followed by a zero.
  PutBe32(out, static_cast<uint32_t>(pairs.size()));
  for (const auto& [key, value] : pairs) {
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
  }
  return out;
}

}  // namespace velmarod::test
