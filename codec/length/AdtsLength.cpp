// Raw AAC in ADTS frames (".aac"): each header gives its frame's length and
// how many blocks of 1024 samples it holds. The stream counts nothing: its
// frames are walked to the end of the file, and decoders give every block,
// the encoder's priming included.
#include "codec/length/FrameWalk.h"
#include "codec/length/Readers.h"

namespace velmarod::length {

namespace {

constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

struct AdtsParser {
  static constexpr size_t kHeaderBytes = 7;
  static bool MayStartFrame(uint8_t b) { return b == 0xFF; }

  // The fields every frame shares with the first: MPEG version, profile,
  // sample rate and channel configuration.
  uint8_t fixed[3] = {};
  uint32_t rate = 0;

  static bool Valid(const uint8_t* p) {
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0 && ((p[2] >> 2) & 0x0F) < 13;
  }

  bool Parse(const uint8_t* p, FrameInfo& frame) const {
    if (!Valid(p) || (p[1] & 0x08) != fixed[0] || (p[2] & 0xFD) != fixed[1] || (p[3] & 0xC0) != fixed[2]) {
      return false;
    }
    frame.bytes = ((uint32_t{p[3]} & 3) << 11) | (uint32_t{p[4]} << 3) | (p[5] >> 5);
    frame.samples = 1024 * ((p[6] & 3) + 1u);
    const uint32_t header = (p[1] & 1) != 0 ? 7 : 9;
    return frame.bytes >= header;
  }

  bool LockOn(const uint8_t* p, ByteReader&, uint64_t, uint64_t) {
    if (!Valid(p)) return false;
    fixed[0] = p[1] & 0x08;
    fixed[1] = p[2] & 0xFD;
    fixed[2] = p[3] & 0xC0;
    rate = kAacRates[(p[2] >> 2) & 0x0F];
    return true;
  }

  void Describe(SourceLength& length) const {
    length.kind = "AAC (ADTS)";
    length.rate = rate;
  }
};

}  // namespace

bool ReadAdtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length) {
  return ReadWalkedStreamLength<AdtsParser>(bytes, start, byName, "AAC frames", length);
}

}  // namespace velmarod::length
