// AC3 and E-AC3 streams (".ac3", ".eac3"): each sync frame's header gives
// its length and how many blocks of 256 samples it holds. The stream counts
// nothing: its frames are walked to the end of the file, and the CRCs of
// each checked.
#include "codec/length/Checksums.h"
#include "codec/length/FrameWalk.h"
#include "codec/length/Readers.h"

namespace velmarod::length {

namespace {

constexpr uint32_t kAc3Rates[3] = {48000, 44100, 32000};
constexpr uint32_t kReducedRates[3] = {24000, 22050, 16000};
// kbit/s by frame size code / 2.
constexpr uint32_t kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr uint32_t kBlocks[4] = {1, 2, 3, 6};

struct Ac3Header {
  bool enhanced = false;
  uint32_t rate = 0;
  uint32_t bytes = 0;
  uint32_t samples = 0;  // 0 for a dependent E-AC3 substream, which adds channels, not time
};

bool DecodeHeader(const uint8_t* p, Ac3Header& h) {
  if (p[0] != 0x0B || p[1] != 0x77) return false;
  const uint32_t bsid = p[5] >> 3;
  if (bsid <= 10) {
    const uint32_t fscod = p[4] >> 6;
    const uint32_t code = p[4] & 0x3F;
    if (fscod == 3 || code >= 38) return false;
    h.enhanced = false;
    h.rate = kAc3Rates[fscod];
    // 16-bit words per frame: kbit/s x 1536 samples / rate / 16 bits, one
    // more word in every other frame at 44.1 kHz.
    const uint32_t kbps = kAc3Bitrates[code / 2];
    const uint32_t words = kbps * 96000 / h.rate + (fscod == 1 ? (code & 1) : 0);
    h.bytes = words * 2;
    h.samples = 1536;
    return true;
  }
  if (bsid > 16) return false;
  h.enhanced = true;
  const uint32_t streamType = p[2] >> 6;
  if (streamType == 3) return false;
  h.bytes = ((((uint32_t{p[2]} & 7) << 8) | p[3]) + 1) * 2;
  const uint32_t fscod = p[4] >> 6;
  const uint32_t blocks = fscod == 3 ? 6 : kBlocks[(p[4] >> 4) & 3];
  if (fscod == 3) {
    const uint32_t fscod2 = (p[4] >> 4) & 3;
    if (fscod2 == 3) return false;
    h.rate = kReducedRates[fscod2];
  } else {
    h.rate = kAc3Rates[fscod];
  }
  h.samples = streamType == 1 ? 0 : blocks * 256;
  return true;
}

struct Ac3Parser {
  static constexpr size_t kHeaderBytes = 6;
  static bool MayStartFrame(uint8_t b) { return b == 0x0B; }

  bool enhanced = false;
  uint32_t rate = 0;

  bool Parse(const uint8_t* p, FrameInfo& frame) const {
    Ac3Header h;
    if (!DecodeHeader(p, h) || h.enhanced != enhanced || (h.samples != 0 && h.rate != rate)) return false;
    frame.bytes = h.bytes;
    frame.samples = h.samples;
    return frame.bytes >= kHeaderBytes;
  }

  static bool FrameHolds(const uint8_t* p, size_t n) { return Ac3FrameCrcHolds(p, n); }

  static bool LockOn(const uint8_t* p, Ac3Parser& parser) {
    Ac3Header h;
    if (!DecodeHeader(p, h) || h.samples == 0) return false;
    parser.enhanced = h.enhanced;
    parser.rate = h.rate;
    return true;
  }
};

}  // namespace

bool ReadAc3Length(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length) {
  const uint64_t end = BeforeTrailingTags(bytes, start);
  size_t n = 0;
  Ac3Parser parser;
  FrameInfo frame;
  uint64_t first = end;
  for (uint64_t at = start; at + Ac3Parser::kHeaderBytes <= end; ++at) {
    const uint8_t* p = bytes.At(at, Ac3Parser::kHeaderBytes, &n);
    if (n == Ac3Parser::kHeaderBytes && Ac3Parser::LockOn(p, parser) && FrameChainAt(bytes, at, end, parser, frame)) {
      first = at;
      break;
    }
    if (!byName) break;
  }
  if (first == end) return false;
  length.kind = parser.enhanced ? "E-AC3" : "AC3";
  length.rate = parser.rate;
  const FrameWalk walk = WalkFrames(bytes, first, end, parser);
  length.counted = true;
  length.samples = walk.samples;
  length.countedBy = "its frames walked to the end of the file";
  if (walk.lastRunsPast) length.cut = "its last frame runs past the end of the file";
  const uint64_t lostStretches = walk.lostStretches + (first > start ? 1 : 0);
  const uint64_t lostBytes = walk.lostBytes + (first - start);
  if (lostStretches != 0) length.damaged = LostBytesText(lostStretches, lostBytes, "AC3 frames");
  if (walk.failedFrames != 0) {
    AddDamage(length, FailedChecksumsText(walk.failedFrames, "frame", "frames", walk.firstFailedSample, parser.rate));
  }
  return true;
}

}  // namespace velmarod::length
