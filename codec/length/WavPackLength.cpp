// WavPack: every block header says where its samples stand in the stream
// and how many it holds, and the first one the total of the whole file. The
// blocks are walked to the end of the file: a last block that runs past it
// was cut, and blocks that hold fewer samples than the total say a cut
// between two blocks.
#include <algorithm>
#include <cstring>

#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

constexpr size_t kBlockHeaderBytes = 32;
constexpr uint32_t kRates[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                 32000, 44100, 48000, 64000, 88200, 96000, 192000};
constexpr uint32_t kUnknownTotal = 0xFFFFFFFFu;
// Metadata sub-block holding a sample rate that the table above lacks.
constexpr uint8_t kSampleRateBlock = 0x27;

bool IsBlockHeader(const uint8_t* p) {
  return std::memcmp(p, "wvpk", 4) == 0 && Le32(p + 4) >= kBlockHeaderBytes - 8 && Le16(p + 8) >= 0x402 &&
         Le16(p + 8) <= 0x410;
}

uint64_t WideField(const uint8_t* p, size_t low, size_t high) {
  return Le32(p + low) | (uint64_t{p[high]} << 32);
}

// The rate of a block whose flags give no index: its metadata sub-block.
uint32_t RateFromMetadata(ByteReader& bytes, uint64_t at, uint64_t blockBytes) {
  const std::vector<uint8_t> b = bytes.Copy(at, static_cast<size_t>(std::min<uint64_t>(blockBytes, 4096)));
  for (size_t i = kBlockHeaderBytes; i + 2 <= b.size();) {
    const uint8_t id = b[i];
    size_t words = b[i + 1];
    size_t head = 2;
    if ((id & 0x80) != 0) {
      if (i + 4 > b.size()) break;
      words |= (size_t{b[i + 2]} << 8) | (size_t{b[i + 3]} << 16);
      head = 4;
    }
    if ((id & 0x3F) == (kSampleRateBlock & 0x3F) && i + head + 3 <= b.size()) {
      return b[i + head] | (uint32_t{b[i + head + 1]} << 8) | (uint32_t{b[i + head + 2]} << 16);
    }
    i += head + 2 * words;
  }
  return 0;
}

// The first block header at or after from, before end; end when none.
uint64_t NextBlockHeader(ByteReader& bytes, uint64_t from, uint64_t end) {
  for (uint64_t at = from; at + kBlockHeaderBytes <= end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, static_cast<size_t>(std::min<uint64_t>(end - at, 64 << 10)), &n);
    if (n < kBlockHeaderBytes) break;
    const uint8_t* w = static_cast<const uint8_t*>(std::memchr(p, 'w', n - kBlockHeaderBytes + 1));
    if (w == nullptr) {
      at += n - kBlockHeaderBytes + 1;
      continue;
    }
    if (IsBlockHeader(w)) return at + static_cast<uint64_t>(w - p);
    at += static_cast<uint64_t>(w - p) + 1;
  }
  return end;
}

}  // namespace

bool ReadWavPackLength(ByteReader& bytes, uint64_t start, SourceLength& length) {
  const std::vector<uint8_t> first = bytes.Copy(start, kBlockHeaderBytes);
  if (first.size() < kBlockHeaderBytes || !IsBlockHeader(first.data())) return false;
  length.kind = "WavPack";
  const uint64_t end = BeforeTrailingTags(bytes, start);
  const bool totalKnown = Le32(first.data() + 12) != kUnknownTotal;
  const uint64_t total = totalKnown ? WideField(first.data(), 12, 11) : 0;
  uint64_t reached = 0;  // past the last sample of the blocks walked
  uint64_t lostStretches = 0, lostBytes = 0;
  bool runsPast = false;
  std::string tagCut;
  for (uint64_t at = start; at < end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, kBlockHeaderBytes, &n);
    n = static_cast<size_t>(std::min<uint64_t>(n, end - at));
    if (n == kBlockHeaderBytes && IsBlockHeader(p)) {
      const uint64_t blockBytes = uint64_t{Le32(p + 4)} + 8;
      if (at + blockBytes > end) {
        runsPast = true;
        break;
      }
      const uint64_t index = WideField(p, 16, 10);
      const uint64_t count = Le32(p + 20);
      if (length.rate == 0 && count != 0) {
        const uint32_t rateIndex = (Le32(p + 24) >> 23) & 0x0F;
        length.rate = rateIndex < 15 ? kRates[rateIndex] : RateFromMetadata(bytes, at, blockBytes);
      }
      if (count != 0) reached = std::max(reached, index + count);
      at += blockBytes;
      continue;
    }
    if (n < kBlockHeaderBytes && std::memcmp(p, "wvpk", std::min<size_t>(n, 4)) == 0) {
      runsPast = true;
      break;
    }
    if (const uint64_t tag = TagCutShortAt(bytes, at)) {
      tagCut = TagCutShortText(bytes, at, tag, "block");
      break;
    }
    // Lost: the next block header, looked for a block of bytes at a time.
    uint64_t next = NextBlockHeader(bytes, at + 1, end);
    ++lostStretches;
    lostBytes += next - at;
    at = next;
  }
  if (length.rate == 0) {
    length.uncounted = "its blocks do not say their sample rate";
    return true;
  }
  // A writer that could not go back to its first block (one that writes to
  // a pipe) leaves the total unknown: cut between two blocks, the file would
  // be a shorter whole one.
  length.counted = totalKnown;
  length.samples = total;
  length.countedBy = "the total samples of its block headers";
  // WavPack has no priming or padding: a whole decode gives its total.
  length.statedMost = total;
  length.statedBy = "the total samples of its first WavPack block header";
  if (!totalKnown) {
    length.uncounted = "its block headers do not say how many samples it holds (as a program that writes to a pipe "
                       "leaves them), so a cut between two of its blocks could not be seen";
  }
  if (runsPast) {
    length.cut = "its last block runs past the end of the file";
  } else if (!tagCut.empty()) {
    length.cut = tagCut;
  } else if (totalKnown && reached < total) {
    length.cut = Format("its blocks hold %I64u of the %I64u samples that its header announces", reached, total);
  }
  if (lostStretches != 0) length.damaged = LostBytesText(lostStretches, lostBytes, "WavPack blocks");
  return true;
}

}  // namespace velmarod::length
