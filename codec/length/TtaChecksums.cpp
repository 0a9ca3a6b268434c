// TTA's checksums: a CRC-32 ends its header, its seek table and each of its
// frames. A damaged frame decodes to noise at full scale without a word from
// the decoder: only its CRC tells.
#include <algorithm>

#include "codec/length/Checksums.h"

namespace velmarod::length {

namespace {

constexpr size_t kCrcBytes = 4;
constexpr size_t kCheckedHeaderBytes = 18;

// Whether the CRC-32 in the last four of the bytes [at, at + size) holds for
// the bytes before it, read a block at a time. False also when they are not
// all there.
bool StretchCrcHolds(ByteReader& bytes, uint64_t at, uint64_t size) {
  if (size < kCrcBytes) return false;
  uint32_t crc = 0;
  for (uint64_t done = 0; done < size - kCrcBytes;) {
    size_t n = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - kCrcBytes - done, ByteReader::kBlockBytes));
    const uint8_t* p = bytes.At(at + done, want, &n);
    if (n < want) return false;
    crc = Crc32(crc, p, n);
    done += n;
  }
  size_t n = 0;
  const uint8_t* stored = bytes.At(at + size - kCrcBytes, kCrcBytes, &n);
  return n == kCrcBytes && Le32(stored) == crc;
}

}  // namespace

void CheckTtaChecksums(ByteReader& bytes, const uint8_t* header, const uint8_t* table, uint64_t frames,
                       uint64_t firstFrame, uint64_t end, uint64_t frameSamples, SourceLength& length) {
  if (Crc32(0, header, kCheckedHeaderBytes) != Le32(header + kCheckedHeaderBytes)) {
    AddDamage(length, "its header does not match its checksum");
  }
  if (Crc32(0, table, frames * 4) != Le32(table + frames * 4)) {
    // The frames are found by the sizes the table gives: a damaged table
    // leaves nothing to check them by.
    AddDamage(length, "its seek table does not match its checksum");
    return;
  }
  uint64_t failed = 0, firstFailed = 0;
  uint64_t at = firstFrame;
  for (uint64_t f = 0; f < frames; ++f) {
    const uint64_t size = Le32(table + 4 * f);
    // A frame the file does not hold whole is a cut, told by its length.
    if (size > end || at > end - size) break;
    if (!StretchCrcHolds(bytes, at, size) && failed++ == 0) firstFailed = f;
    at += size;
  }
  if (failed != 0) {
    AddDamage(length, FailedChecksumsText(failed, "frame", "frames", firstFailed * frameSamples, length.rate));
  }
}

}  // namespace velmarod::length
