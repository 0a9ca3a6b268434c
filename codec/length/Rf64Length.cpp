// RF64 and BW64 (WAV files beyond 4 GB): the 64-bit data size of the "ds64"
// chunk, in frames of the "fmt " chunk's block, all of which the file must
// hold.
#include <cstring>

#include "codec/length/Beyond.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

bool ReadRf64Length(ByteReader& bytes, uint64_t start, SourceLength& length) {
  if (!(bytes.Holds(start, "RF64") || bytes.Holds(start, "BW64")) || !bytes.Holds(start + 8, "WAVE")) return false;
  length.kind = "RF64";
  uint64_t dataBytes = 0, dataOffset = 0;
  uint32_t rate = 0;
  uint16_t blockAlign = 0;
  bool haveSizes = false, haveFormat = false, haveData = false, sizeInDs64 = false;
  for (uint64_t at = start + 12; at + 8 <= bytes.Size() && !haveData;) {
    const std::vector<uint8_t> chunk = bytes.Copy(at, 8);
    if (chunk.size() < 8) break;  // the file shrank, or could not be read: said by the caller
    uint64_t chunkBytes = Le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "ds64", 4) == 0) {
      const std::vector<uint8_t> d = bytes.Copy(at + 8, 16);
      if (d.size() < 16) break;
      dataBytes = Le64(d.data() + 8);
      haveSizes = true;
    } else if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      const std::vector<uint8_t> f = bytes.Copy(at + 8, 16);
      if (f.size() < 16) break;
      rate = Le32(f.data() + 4);
      blockAlign = Le16(f.data() + 12);
      haveFormat = true;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      // 0xFFFFFFFF: the size stands in the ds64 chunk.
      sizeInDs64 = chunkBytes == 0xFFFFFFFFu && haveSizes;
      if (!sizeInDs64) dataBytes = chunkBytes;
      dataOffset = at + 8;
      haveData = true;
      chunkBytes = dataBytes;
    }
    at += 8 + chunkBytes + (chunkBytes & 1);
  }
  if (!haveFormat || !haveData || rate == 0 || blockAlign == 0) {
    length.uncounted = "its header does not say its format and data size";
    return true;
  }
  // A writer that could not go back to its header leaves a size of 0 or all
  // ones, here or in the ds64 chunk: the data runs to the end of the file,
  // wherever that is.
  const uint64_t allOnes = sizeInDs64 ? ~uint64_t{0} : 0xFFFFFFFFu;
  if (dataBytes == 0 || dataBytes == allOnes) {
    length.uncounted = UnstatedSizeText(sizeInDs64 ? "its data (in its ds64 chunk)" : "its data", dataBytes);
    return true;
  }
  length.counted = true;
  length.rate = rate;
  length.samples = dataBytes / blockAlign;
  length.countedBy = "the data size of its header";
  // Plain samples have no priming or padding: a whole decode gives the count.
  length.statedMost = length.samples;
  length.statedBy = "the data size of its RF64 header";
  length.frameBytes = blockAlign;
  const uint64_t end = BeforeTrailingTags(bytes, dataOffset);
  const uint64_t present = end > dataOffset ? end - dataOffset : 0;
  if (present < dataBytes) {
    length.cut = Format("it holds %I64u of the %I64u bytes of audio that its header announces", present, dataBytes);
  } else {
    length.bytesBeyond = BytesBeyond(bytes, dataOffset + dataBytes, TrailingPieces::kRiff, (dataBytes & 1) != 0);
  }
  return true;
}

}  // namespace velmarod::length
