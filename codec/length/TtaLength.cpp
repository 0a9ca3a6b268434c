// TTA (True Audio): the sample count of its header, and its seek table,
// which gives the bytes of every frame: the file must hold all of them, and
// the checksum of each must hold.
#include <cstring>

#include "codec/length/Checksums.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

bool ReadTtaLength(ByteReader& bytes, uint64_t start, SourceLength& length) {
  constexpr size_t kHeaderBytes = 22;
  const std::vector<uint8_t> h = bytes.Copy(start, kHeaderBytes);
  if (h.size() < kHeaderBytes || std::memcmp(h.data(), "TTA1", 4) != 0) return false;
  length.kind = "TTA";
  length.rate = Le32(h.data() + 10);
  const uint64_t samples = Le32(h.data() + 14);
  if (length.rate == 0 || samples == 0) {
    length.uncounted = "its header does not say how many samples it holds";
    return true;
  }
  length.counted = true;
  length.samples = samples;
  length.countedBy = "the sample count of its header";
  // TTA has no priming or padding: a whole decode gives its count.
  length.statedMost = samples;
  length.statedBy = "the sample count of its TTA header";
  // Frames of 256/245 seconds, the last one shorter.
  const uint64_t frameSamples = uint64_t{length.rate} * 256 / 245;
  const uint64_t frames = (samples + frameSamples - 1) / frameSamples;
  const uint64_t tableBytes = frames * 4 + 4;
  const std::vector<uint8_t> table = bytes.Copy(start + kHeaderBytes, static_cast<size_t>(tableBytes));
  const uint64_t end = BeforeTrailingTags(bytes, start);
  if (table.size() != tableBytes) {
    length.cut = "its seek table runs past the end of the file";
    return true;
  }
  uint64_t needed = start + kHeaderBytes + tableBytes;
  for (uint64_t f = 0; f < frames; ++f) needed += Le32(table.data() + 4 * f);
  CheckTtaChecksums(bytes, h.data(), table.data(), frames, start + kHeaderBytes + tableBytes, end, frameSamples,
                    length);
  if (end < needed) {
    length.cut = Format("it holds %I64u of the %I64u bytes that its seek table says its frames take", end, needed);
  } else if (const uint64_t tag = TagCutShortAt(bytes, needed); end > needed && tag != 0) {
    length.cut = TagCutShortText(bytes, needed, tag, "frame");
  } else if (end > needed) {
    // Damage: nothing but a tag follows the frames.
    AddDamage(length, Format("%I64u bytes after its last frame are neither a frame nor a tag", end - needed));
  }
  return true;
}

}  // namespace velmarod::length
