#include "codec/StoredSampleFormat.h"

#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/length/ByteReader.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/OwnedResources.h"
#include "core/RunFlags.h"
#include "dsp/WaveFormat.h"

namespace velmarod {

namespace {

using length::Be16;
using length::Be32;
using length::Be64;
using length::ByteReader;
using length::Le16;
using length::Le32;

bool ReadStored(ByteReader& bytes, StoredSampleFormat& format);

// The width a WAV file holds integer samples of bits in; 0 for none.
uint16_t WavWidthOf(uint32_t bits) {
  if (bits == 0 || bits > 32) return 0;
  return static_cast<uint16_t>((bits + 7) / 8 * 8);
}

bool Integers(const char* kind, uint32_t bits, StoredSampleFormat& f) {
  f.kind = kind;
  f.formatTag = kWaveFormatPcm;
  f.bits = WavWidthOf(bits);
  f.storedBits = static_cast<uint16_t>(bits);
  return f.bits != 0;
}

bool Floats(const char* kind, uint16_t bits, StoredSampleFormat& f) {
  f.kind = kind;
  f.formatTag = kWaveFormatIeeeFloat;
  f.bits = bits;
  f.storedBits = bits;
  return bits == 32 || bits == 64;
}

// FLAC's STREAMINFO block (34 bytes at info): bits per sample less one, in
// five bits across two bytes.
uint32_t FlacBits(const uint8_t* info) { return (((info[12] & 1u) << 4) | (info[13] >> 4)) + 1; }

bool ReadFlac(ByteReader& bytes, uint64_t start, StoredSampleFormat& f) {
  // "fLaC", then the header of the first metadata block, which must be STREAMINFO.
  const std::vector<uint8_t> b = bytes.Copy(start, 8 + 34);
  if (b.size() < 42 || std::memcmp(b.data(), "fLaC", 4) != 0 || (b[4] & 0x7F) != 0) return false;
  return Integers("FLAC", FlacBits(b.data() + 8), f);
}

// An Ogg file whose first page's packet opens a FLAC stream: 0x7F "FLAC", two
// bytes of version, two of header count, then "fLaC" and the STREAMINFO
// block with its header.
bool ReadOggFlac(ByteReader& bytes, StoredSampleFormat& f) {
  const std::vector<uint8_t> page = bytes.Copy(0, 27);
  if (page.size() < 27 || std::memcmp(page.data(), "OggS", 4) != 0) return false;
  const std::vector<uint8_t> b = bytes.Copy(27 + uint64_t{page[26]}, 13 + 4 + 34);
  if (b.size() < 51 || std::memcmp(b.data(), "\x7F" "FLAC", 5) != 0 || std::memcmp(b.data() + 9, "fLaC", 4) != 0 ||
      (b[13] & 0x7F) != 0) {
    return false;
  }
  if (!Integers("FLAC", FlacBits(b.data() + 17), f)) return false;
  f.kind = "Ogg FLAC";
  return true;
}

// WavPack: the flags of the first block that holds samples (a block of none
// may carry only metadata): bytes per sample less one in the low two bits,
// floats, and DSD audio, which is no PCM.
bool ReadWavPack(ByteReader& bytes, uint64_t start, StoredSampleFormat& f) {
  constexpr uint32_t kFloatData = 0x80;
  constexpr uint32_t kDsd = 0x80000000u;
  constexpr int kMostBlocks = 64;
  uint64_t at = start;
  for (int block = 0; block < kMostBlocks; ++block) {
    const std::vector<uint8_t> h = bytes.Copy(at, 32);
    if (h.size() < 32 || std::memcmp(h.data(), "wvpk", 4) != 0) return false;
    const uint32_t size = Le32(h.data() + 4);
    const uint16_t version = Le16(h.data() + 8);
    if (size < 24 || version < 0x402 || version > 0x410) return false;
    const uint32_t flags = Le32(h.data() + 24);
    if (Le32(h.data() + 20) != 0) {
      if ((flags & kDsd) != 0) return false;
      const uint16_t width = static_cast<uint16_t>(8 * ((flags & 3) + 1));
      if ((flags & kFloatData) != 0) return Floats("WavPack", width, f);
      return Integers("WavPack", width, f);
    }
    at += 8 + uint64_t{size};
  }
  return false;
}

// TTA: "TTA1", its format (1, PCM), channels and bits per sample.
bool ReadTta(ByteReader& bytes, uint64_t start, StoredSampleFormat& f) {
  const std::vector<uint8_t> h = bytes.Copy(start, 22);
  if (h.size() < 22 || std::memcmp(h.data(), "TTA1", 4) != 0 || Le16(h.data() + 4) != 1) return false;
  const uint16_t bits = Le16(h.data() + 8);
  return bits >= 8 && bits <= 24 && Integers("TTA", bits, f);
}

// AIFF and AIFF-C: the COMM chunk's sample size, and in AIFF-C its
// compression type, which says whether the samples are integers (of their
// own size, or of the size its name gives) or floats.
bool ReadAiff(ByteReader& bytes, StoredSampleFormat& f) {
  constexpr int kMostChunks = 1000;
  const std::vector<uint8_t> head = bytes.Copy(0, 12);
  if (head.size() < 12 || std::memcmp(head.data(), "FORM", 4) != 0) return false;
  const bool aifc = std::memcmp(head.data() + 8, "AIFC", 4) == 0;
  if (!aifc && std::memcmp(head.data() + 8, "AIFF", 4) != 0) return false;
  uint64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks; ++chunk) {
    const std::vector<uint8_t> c = bytes.Copy(at, 8);
    if (c.size() < 8) return false;
    const uint64_t size = Be32(c.data() + 4);
    if (std::memcmp(c.data(), "COMM", 4) != 0) {
      at += 8 + size + (size & 1);
      continue;
    }
    const std::vector<uint8_t> comm = bytes.Copy(at + 8, aifc ? 22 : 18);
    if (comm.size() < (aifc ? 22u : 18u) || size < comm.size()) return false;
    const uint16_t bits = Be16(comm.data() + 6);
    const char* kind = aifc ? "AIFF-C" : "AIFF";
    if (!aifc) return Integers(kind, bits, f);
    const auto is = [&](const char* type) { return std::memcmp(comm.data() + 18, type, 4) == 0; };
    if (is("NONE") || is("twos") || is("sowt") || is("raw ")) return Integers(kind, bits, f);
    if (is("in24") || is("42ni")) return Integers(kind, 24, f);
    if (is("in32") || is("23ni")) return Integers(kind, 32, f);
    if (is("fl32") || is("FL32")) return Floats(kind, 32, f);
    if (is("fl64") || is("FL64")) return Floats(kind, 64, f);
    return false;
  }
  return false;
}

// AU: the encoding of its header: linear integers of 8 to 32 bits, floats.
bool ReadAu(ByteReader& bytes, StoredSampleFormat& f) {
  const std::vector<uint8_t> h = bytes.Copy(0, 24);
  if (h.size() < 24 || std::memcmp(h.data(), ".snd", 4) != 0) return false;
  switch (Be32(h.data() + 12)) {
    case 2: return Integers("AU", 8, f);
    case 3: return Integers("AU", 16, f);
    case 4: return Integers("AU", 24, f);
    case 5: return Integers("AU", 32, f);
    case 6: return Floats("AU", 32, f);
    case 7: return Floats("AU", 64, f);
    default: return false;
  }
}

// RF64, the WAV file of more than 4 GB: its "fmt " chunk, as a WAV file's
// (an extensible one names its layout in its sub-format).
bool ReadRf64(ByteReader& bytes, StoredSampleFormat& f) {
  constexpr int kMostChunks = 1000;
  const std::vector<uint8_t> head = bytes.Copy(0, 12);
  if (head.size() < 12 || std::memcmp(head.data(), "RF64", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  uint64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks; ++chunk) {
    const std::vector<uint8_t> c = bytes.Copy(at, 8);
    if (c.size() < 8) return false;
    const uint64_t size = Le32(c.data() + 4);
    if (std::memcmp(c.data(), "fmt ", 4) != 0) {
      // The data chunk's size may stand in the ds64 chunk: nothing after it is read.
      if (std::memcmp(c.data(), "data", 4) == 0) return false;
      at += 8 + size + (size & 1);
      continue;
    }
    const std::vector<uint8_t> fmt = bytes.Copy(at + 8, static_cast<size_t>(std::min<uint64_t>(size, 26)));
    if (fmt.size() < 16) return false;
    uint16_t tag = Le16(fmt.data());
    if (tag == 0xFFFE && fmt.size() >= 26) tag = Le16(fmt.data() + 24);
    const uint16_t bits = Le16(fmt.data() + 14);
    if (tag == kWaveFormatIeeeFloat) return Floats("RF64", bits, f);
    if (tag != kWaveFormatPcm || bits % 8 != 0) return false;
    return Integers("RF64", bits, f);
  }
  return false;
}

// Matroska and WebM: the first sound track's codec. FLAC gives its width in
// the STREAMINFO block of its private data, PCM in the track's bit depth.
bool ReadMatroska(ByteReader& bytes, StoredSampleFormat& f) {
  length::MatroskaSoundCodec codec;
  if (!length::ReadMatroskaSoundCodec(bytes, codec)) return false;
  const std::vector<uint8_t>& p = codec.privateHead;
  if (codec.codecId == "A_FLAC") {
    // "fLaC", the header of the STREAMINFO block, the block.
    if (p.size() < 42 || std::memcmp(p.data(), "fLaC", 4) != 0 || (p[4] & 0x7F) != 0) return false;
    return Integers("Matroska FLAC", FlacBits(p.data() + 8), f);
  }
  if (codec.codecId == "A_PCM/INT/LIT" || codec.codecId == "A_PCM/INT/BIG") {
    return codec.bitDepth % 8 == 0 && codec.bitDepth <= 32 &&
           Integers("Matroska PCM", static_cast<uint32_t>(codec.bitDepth), f);
  }
  if (codec.codecId == "A_PCM/FLOAT/IEEE") {
    return codec.bitDepth <= 64 && Floats("Matroska PCM", static_cast<uint16_t>(codec.bitDepth), f);
  }
  return false;
}

// W64 and CAF files of PCM or float samples.
bool ReadPcmContainer(ByteReader& bytes, StoredSampleFormat& f) {
  length::PcmLayout layout;
  if (!length::ReadPcmLayout(bytes, layout) || layout.formatTag == 0) return false;
  if (layout.formatTag == kWaveFormatIeeeFloat) return Floats(layout.kind, layout.bits, f);
  return Integers(layout.kind, layout.bits, f);
}

// MP4 boxes, walked by their headers alone: a movie box may hold large
// tables, of which nothing is read here.
struct Mp4Walk {
  ByteReader& bytes;
  // Every box header looked at, over the whole walk: a file of countless
  // empty boxes ends it early rather than holding the run.
  int looks = 0;
  static constexpr int kMostLooks = 4096;

  // The payload [offset, end) of the first box of type inside [begin, end).
  bool Find(uint64_t begin, uint64_t end, const char* type, uint64_t& offset, uint64_t& payloadEnd,
            uint64_t after = 0) {
    for (uint64_t at = std::max(begin, after); at < end && end - at >= 8 && looks < kMostLooks; ++looks) {
      const std::vector<uint8_t> h = bytes.Copy(at, 16);
      if (h.size() < 8) return false;
      uint64_t size = Be32(h.data());
      uint64_t header = 8;
      if (size == 1) {
        if (h.size() < 16) return false;
        size = Be64(h.data() + 8);
        header = 16;
      } else if (size == 0) {
        size = end - at;
      }
      if (size < header || size > end - at) return false;
      if (std::memcmp(h.data() + 4, type, 4) == 0) {
        offset = at + header;
        payloadEnd = at + size;
        return true;
      }
      at += size;
    }
    return false;
  }
};

// ALAC in an MP4 file: the bit depth of the ALAC configuration (its "alac"
// box) inside the first track's sample description that holds one.
bool ReadAlac(ByteReader& bytes, StoredSampleFormat& f) {
  const std::vector<uint8_t> ftyp = bytes.Copy(4, 4);
  if (ftyp.size() < 4 || std::memcmp(ftyp.data(), "ftyp", 4) != 0) return false;
  Mp4Walk walk{bytes};
  uint64_t moov = 0, moovEnd = 0;
  if (!walk.Find(0, bytes.Size(), "moov", moov, moovEnd)) return false;
  for (uint64_t trak = 0, trakEnd = moov; walk.Find(moov, moovEnd, "trak", trak, trakEnd, trakEnd);) {
    uint64_t a = 0, aEnd = 0, b = 0, bEnd = 0, c = 0, cEnd = 0, stsd = 0, stsdEnd = 0;
    if (!walk.Find(trak, trakEnd, "mdia", a, aEnd) || !walk.Find(a, aEnd, "minf", b, bEnd) ||
        !walk.Find(b, bEnd, "stbl", c, cEnd) || !walk.Find(c, cEnd, "stsd", stsd, stsdEnd)) {
      continue;
    }
    // A full box (version and flags, an entry count), then the sample
    // entries; an audio entry's own fields take 28 bytes before its boxes,
    // 16 or 36 more in QuickTime's versions 1 and 2 of it.
    uint64_t entry = 0, entryEnd = 0;
    if (stsdEnd - stsd < 8 || !walk.Find(stsd + 8, stsdEnd, "alac", entry, entryEnd) || entryEnd - entry < 28) {
      continue;
    }
    const std::vector<uint8_t> version = bytes.Copy(entry + 8, 2);
    if (version.size() < 2) return false;
    const uint64_t fields = Be16(version.data()) == 1 ? 44 : Be16(version.data()) == 2 ? 64 : 28;
    // The configuration is a box of the entry's, or in QuickTime of the
    // "wave" box among them.
    uint64_t config = 0, configEnd = 0, wave = 0, waveEnd = 0;
    if (entryEnd - entry < fields) continue;
    const bool found = walk.Find(entry + fields, entryEnd, "alac", config, configEnd) ||
                       (walk.Find(entry + fields, entryEnd, "wave", wave, waveEnd) &&
                        walk.Find(wave, waveEnd, "alac", config, configEnd));
    if (!found || configEnd - config < 10) continue;
    // Version and flags, the frame length, the compatible version, the bit depth.
    const std::vector<uint8_t> cfg = bytes.Copy(config, 10);
    if (cfg.size() < 10) return false;
    return Integers("ALAC", cfg[9], f);
  }
  return false;
}

// Whether the file may be of a kind read here, by its first bytes past its
// ID3v2 tags, read a few at a time: most sources are of no such kind (MP3
// files first of all), and on a slow disk their reading costs no more than
// these few bytes, where the readers above read in large blocks.
bool MayStoreSamples(const std::string& path) {
  constexpr int kMostTags = 16;
  const OwnedFile file(path, "rb");
  if (!file) return false;
  const int fd = ::fileno(file.get());
  uint64_t at = 0;
  uint8_t b[12] = {};
  for (int tag = 0; tag <= kMostTags; ++tag) {
    if (::pread(fd, b, sizeof b, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof b)) return false;
    if (std::memcmp(b, "ID3", 3) != 0) break;
    // Its size in four bytes of seven bits, after the header; a footer of
    // ten bytes more when its flags say so.
    const uint64_t size = (uint64_t{b[6] & 0x7Fu} << 21) | (uint64_t{b[7] & 0x7Fu} << 14) |
                          (uint64_t{b[8] & 0x7Fu} << 7) | (b[9] & 0x7Fu);
    at += 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
  }
  for (const char* magic : {"fLaC", "wvpk", "TTA1", "OggS", "FORM", ".snd", "RF64", "riff", "caff",
                            "\x1A\x45\xDF\xA3"}) {
    if (std::memcmp(b, magic, 4) == 0) return true;
  }
  return at == 0 && std::memcmp(b + 4, "ftyp", 4) == 0;
}

}  // namespace

bool ReadStoredSampleFormat(const std::string& path, StoredSampleFormat& format) {
  format = StoredSampleFormat{};
  if (!MayStoreSamples(path)) return false;
  ByteReader bytes(path);
  if (!bytes.IsOpen()) return false;
  // A Stop ends the reading: the choice is then of no account.
  bytes.SetStopCheck([] { return GetUserAbort() != 0; });
  try {
    return ReadStored(bytes, format);
  } catch (const length::ReadingStopped&) {
    format = StoredSampleFormat{};
    return false;
  }
}

namespace {

bool ReadStored(ByteReader& bytes, StoredSampleFormat& format) {
  const uint64_t start = length::AfterLeadingTags(bytes);
  const std::vector<uint8_t> magic = bytes.Copy(start, 4);
  if (magic.size() < 4) return false;
  bool read = false;
  if (std::memcmp(magic.data(), "fLaC", 4) == 0) {
    read = ReadFlac(bytes, start, format);
  } else if (std::memcmp(magic.data(), "wvpk", 4) == 0) {
    read = ReadWavPack(bytes, start, format);
  } else if (std::memcmp(magic.data(), "TTA1", 4) == 0) {
    read = ReadTta(bytes, start, format);
  } else if (start == 0) {
    read = ReadOggFlac(bytes, format) || ReadAiff(bytes, format) || ReadAu(bytes, format) ||
           ReadRf64(bytes, format) || ReadPcmContainer(bytes, format) || ReadAlac(bytes, format) ||
           ReadMatroska(bytes, format);
  }
  if (!read) format = StoredSampleFormat{};
  return read;
}

}  // namespace

}  // namespace velmarod
