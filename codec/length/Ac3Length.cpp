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

  static bool FrameHolds(const uint8_t* p, size_t n) { return Ac3FrameCrcHolds(p, n); }

  bool Parse(const uint8_t* p, FrameInfo& frame) const {
    Ac3Header h;
    if (!DecodeHeader(p, h) || h.enhanced != enhanced || (h.samples != 0 && h.rate != rate)) return false;
    frame.bytes = h.bytes;
    frame.samples = h.samples;
    return frame.bytes >= kHeaderBytes;
  }

  bool LockOn(const uint8_t* p, ByteReader&, uint64_t, uint64_t) {
    Ac3Header h;
    if (!DecodeHeader(p, h) || h.samples == 0) return false;
    enhanced = h.enhanced;
    rate = h.rate;
    return true;
  }

  void Describe(SourceLength& length) const {
    length.kind = enhanced ? "E-AC3" : "AC3";
    length.rate = rate;
  }
};

}  // namespace

bool ReadAc3Length(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length) {
  return ReadWalkedStreamLength<Ac3Parser>(bytes, start, byName, "AC3 frames", length);
}

}  // namespace velmarod::length
