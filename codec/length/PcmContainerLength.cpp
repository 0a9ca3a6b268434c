// Sony Wave64 (W64) and Core Audio (CAF) files of PCM or float samples: the
// data size their header states, in frames of the format it gives, all of
// which the file must hold. A writer that could not go back to its header
// (one that writes to a pipe) leaves a size that states nothing.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "codec/length/Beyond.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr int kMostChunks = kMostPcmHeaderChunks;

const uint8_t kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Wave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const uint8_t kW64Fmt[16] = {'f', 'm', 't', ' ', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const uint8_t kW64Data[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kW64ChunkHeader = 24;

bool SizeOfSamplesRead(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64; }

// Wave64: GUID-named chunks whose 64-bit sizes count their own 24-byte
// header, each on an 8-byte boundary; the format chunk a WAVEFORMATEX.
void ReadW64(ByteReader& bytes, PcmLayout& l) {
  l.kind = "W64";
  uint64_t at = 40;
  for (int chunks = 0; chunks < kMostChunks && at <= bytes.Size() && bytes.Size() - at >= kW64ChunkHeader; ++chunks) {
    const std::vector<uint8_t> head = bytes.Copy(at, kW64ChunkHeader);
    if (head.size() < kW64ChunkHeader) break;
    const uint64_t size = Le64(head.data() + 16);
    if (std::memcmp(head.data(), kW64Fmt, 16) == 0 && size >= kW64ChunkHeader + 16) {
      const std::vector<uint8_t> f = bytes.Copy(at + kW64ChunkHeader, 40);
      if (f.size() >= 16) {
        uint16_t tag = Le16(f.data());
        // An extensible block names its layout in its sub-format.
        if (tag == 0xFFFE && f.size() >= 26 && size >= kW64ChunkHeader + 26) tag = Le16(f.data() + 24);
        l.formatTag = tag == 1 || tag == 3 ? tag : 0;
        if (l.formatTag == 0) l.codec = Format("format tag 0x%04X", tag);
        l.channels = Le16(f.data() + 2);
        l.rate = Le32(f.data() + 4);
        l.bits = Le16(f.data() + 14);
      }
    } else if (std::memcmp(head.data(), kW64Data, 16) == 0) {
      l.haveData = true;
      l.dataOffset = at + kW64ChunkHeader;
      l.sizeField = size;
      // Sizes from the 2^62 up are no file's: a writer's placeholder, as is
      // one smaller than the chunk's own header.
      l.sizeStated = size >= kW64ChunkHeader && size < (uint64_t{1} << 62);
      l.statedBytes = l.sizeStated ? size - kW64ChunkHeader : 0;
      return;
    }
    if (size < kW64ChunkHeader || size > bytes.Size()) return;
    at += (size + 7) / 8 * 8;
    if (chunks + 1 == kMostChunks && at <= bytes.Size() && bytes.Size() - at >= kW64ChunkHeader)
      l.tooManyChunks = true;
  }
}

// Core Audio: big-endian chunks of a type and a signed 64-bit size; its
// description chunk first, the data chunk's size -1 when it runs to the end.
void ReadCaf(ByteReader& bytes, PcmLayout& l) {
  l.kind = "CAF";
  uint64_t at = 8;
  for (int chunks = 0; chunks < kMostChunks && at <= bytes.Size() && bytes.Size() - at >= 12; ++chunks) {
    const std::vector<uint8_t> head = bytes.Copy(at, 12);
    if (head.size() < 12) break;
    const uint64_t size = Be64(head.data() + 4);
    if (std::memcmp(head.data(), "desc", 4) == 0 && size >= 32) {
      const std::vector<uint8_t> d = bytes.Copy(at + 12, 32);
      if (d.size() == 32) {
        double rate = 0;
        const uint64_t rateBits = Be64(d.data());
        std::memcpy(&rate, &rateBits, sizeof rate);
        l.rate = std::isfinite(rate) && rate >= 1.0 && rate < 4.0e9 ? static_cast<uint32_t>(std::lround(rate)) : 0;
        const uint32_t flags = Be32(d.data() + 12);
        l.channels = static_cast<uint16_t>(std::min<uint32_t>(Be32(d.data() + 24), 0xFFFF));
        l.bits = static_cast<uint16_t>(std::min<uint32_t>(Be32(d.data() + 28), 0xFFFF));
        if (std::memcmp(d.data() + 8, "lpcm", 4) == 0) {
          l.formatTag = (flags & 1) != 0 ? 3 : 1;
          l.bigEndian = (flags & 2) == 0;
          l.signed8 = true;
        } else {
          l.codec = "\"" + std::string(reinterpret_cast<const char*>(d.data() + 8), 4) + "\"";
        }
      }
    } else if (std::memcmp(head.data(), "data", 4) == 0) {
      // Four bytes of edit count, then the samples.
      l.haveData = true;
      l.dataOffset = at + 16;
      l.sizeField = size;
      // -1 (all ones) says the data runs to the end of the file; a size
      // too small for the edit count, or from 2^62 up, is no file's either.
      l.sizeStated = size >= 4 && size < (uint64_t{1} << 62);
      l.statedBytes = l.sizeStated ? size - 4 : 0;
      return;
    }
    if (size > bytes.Size()) return;
    at += 12 + size;
    if (chunks + 1 == kMostChunks && at <= bytes.Size() && bytes.Size() - at >= 12) l.tooManyChunks = true;
  }
}

}  // namespace

bool ReadPcmLayout(ByteReader& bytes, PcmLayout& layout) {
  layout = PcmLayout{};
  const std::vector<uint8_t> start = bytes.Copy(0, 40);
  if (start.size() == 40 && std::memcmp(start.data(), kW64Riff, 16) == 0 &&
      std::memcmp(start.data() + 24, kW64Wave, 16) == 0) {
    ReadW64(bytes, layout);
  } else if (start.size() >= 8 && std::memcmp(start.data(), "caff", 4) == 0 && Be16(start.data() + 4) == 1) {
    ReadCaf(bytes, layout);
  } else {
    return false;
  }
  if (layout.formatTag != 0 && !SizeOfSamplesRead(layout.bits)) layout.formatTag = 0;
  if (layout.formatTag == 3 && layout.bits != 32 && layout.bits != 64) layout.formatTag = 0;
  if (layout.haveData) {
    // A tag appended after the data (a tagger's ID3v1) is no sound: a file
    // cut short and then tagged must not pass for whole.
    const uint64_t end = BeforeTrailingTags(bytes, layout.dataOffset);
    const uint64_t inFile = end > layout.dataOffset ? end - layout.dataOffset : 0;
    layout.presentBytes = layout.sizeStated ? std::min(inFile, layout.statedBytes) : inFile;
  }
  return true;
}

bool ReadPcmContainerLength(ByteReader& bytes, SourceLength& length) {
  PcmLayout l;
  if (!ReadPcmLayout(bytes, l)) return false;
  length.kind = l.kind;
  if (l.formatTag == 0 && !l.codec.empty()) {
    length.uncounted = "its sound is coded as " + l.codec + ", whose length this program cannot read";
    return true;
  }
  if (!l.haveData || l.formatTag == 0 || l.channels == 0 || l.rate == 0) {
    length.uncounted = "its header does not say its format and data size";
    return true;
  }
  if (!l.sizeStated) {
    length.uncounted = UnstatedSizeText("its data", l.sizeField);
    return true;
  }
  length.counted = true;
  length.rate = l.rate;
  length.samples = l.statedBytes / l.FrameBytes();
  length.countedBy = "the data size of its header";
  // Plain samples have no priming or padding: a whole decode gives the count.
  length.statedMost = length.samples;
  length.statedBy = Format("the data size of its %s header", l.kind);
  length.frameBytes = l.FrameBytes();
  if (l.presentBytes < l.statedBytes) {
    length.cut = Format("it holds %I64u of the %I64u bytes of audio that its header announces", l.presentBytes,
                        l.statedBytes);
  } else {
    const bool w64 = std::strcmp(l.kind, "W64") == 0;
    length.bytesBeyond = BytesBeyond(bytes, l.dataOffset + l.statedBytes,
                                     w64 ? TrailingPieces::kW64 : TrailingPieces::kCaf);
  }
  return true;
}

}  // namespace velmarod::length
