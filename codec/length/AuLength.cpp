// Sun/NeXT AU files: the data size of the header, in frames of the
// header's encoding and channels. A header that leaves the size unknown
// (written by a program that could not go back to fill it in) counts
// nothing.
#include <cstring>

#include "codec/length/Beyond.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

// Bytes of one sample in an encoding; 0 for one not read here.
uint32_t SampleBytes(uint32_t encoding) {
  switch (encoding) {
    case 1:   // 8-bit mu-law
    case 2:   // 8-bit linear
    case 27:  // 8-bit A-law
      return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 4;  // 32-bit float
    case 7: return 8;  // 64-bit float
    default: return 0;
  }
}

}  // namespace

bool ReadAuLength(ByteReader& bytes, SourceLength& length) {
  const std::vector<uint8_t> h = bytes.Copy(0, 24);
  if (h.size() < 24 || std::memcmp(h.data(), ".snd", 4) != 0) return false;
  length.kind = "AU";
  const uint64_t offset = Be32(h.data() + 4);
  const uint32_t dataBytes = Be32(h.data() + 8);
  const uint32_t encoding = Be32(h.data() + 12);
  length.rate = Be32(h.data() + 16);
  const uint32_t channels = Be32(h.data() + 20);
  const uint64_t frameBytes = uint64_t{SampleBytes(encoding)} * channels;
  if (frameBytes == 0 || length.rate == 0) {
    length.uncounted = Format("its encoding (%u) is not one whose length this program can read", encoding);
    return true;
  }
  const uint64_t end = BeforeTrailingTags(bytes, 0);
  const uint64_t present = end > offset ? end - offset : 0;
  // All ones: the size is unknown (a writer that could not go back to its
  // header); 0 while audio follows says as little.
  if (dataBytes == 0xFFFFFFFFu || (dataBytes == 0 && present != 0)) {
    length.uncounted = UnstatedSizeText("its data", dataBytes);
    return true;
  }
  length.counted = true;
  length.samples = dataBytes / frameBytes;
  length.countedBy = "the data size of its header";
  length.statedMost = length.samples;
  length.statedBy = "the data size of its AU header";
  // A frame of more channels than any recording has is told in bytes.
  length.frameBytes = frameBytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(frameBytes) : 0;
  if (present < dataBytes) {
    length.cut = Format("it holds %I64u of the %I64u bytes of audio that its header announces", present,
                        uint64_t{dataBytes});
  } else {
    length.bytesBeyond = BytesBeyond(bytes, offset + dataBytes, TrailingPieces::kNone);
  }
  return true;
}

}  // namespace velmarod::length
