// DTS streams (".dts"): each core frame's header gives its length and how
// many blocks of 32 samples it holds; an extension substream (DTS-HD) that
// follows a core frame gives its own length and adds no time. The stream
// counts nothing: its frames are walked to the end of the file.
#include "codec/length/FrameWalk.h"
#include "codec/length/Readers.h"

namespace velmarod::length {

namespace {

constexpr uint32_t kCoreSync = 0x7FFE8001;
constexpr uint32_t kSubstreamSync = 0x64582025;
constexpr uint32_t kRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};

struct DtsParser {
  static constexpr size_t kHeaderBytes = 12;
  static bool MayStartFrame(uint8_t b) { return b == 0x7F || b == 0x64; }

  uint32_t rate = 0;

  static bool Core(const uint8_t* p, uint32_t& rate, FrameInfo& frame) {
    if (Be32(p) != kCoreSync) return false;
    const uint32_t blocks = (((p[4] & 1u) << 6) | (p[5] >> 2)) + 1;
    frame.bytes = (((p[5] & 3u) << 12) | (uint32_t{p[6]} << 4) | (p[7] >> 4)) + 1;
    rate = kRates[(p[8] >> 2) & 0x0F];
    frame.samples = blocks * 32;
    return rate != 0 && blocks >= 6 && frame.bytes >= 96;
  }

  static bool Substream(const uint8_t* p, FrameInfo& frame) {
    if (Be32(p) != kSubstreamSync) return false;
    // After the sync: 8 user bits, 2 bits of index, 1 bit that widens the
    // two sizes that follow (8 and 16 bits, or 12 and 20).
    const uint64_t bits = Be64(p + 4);
    const bool wide = ((bits >> 53) & 1) != 0;
    const uint64_t size = wide ? (bits >> 21) & 0xFFFFF : (bits >> 29) & 0xFFFF;
    frame.bytes = static_cast<uint32_t>(size + 1);
    frame.samples = 0;
    return frame.bytes > 16;
  }

  bool Parse(const uint8_t* p, FrameInfo& frame) const {
    uint32_t frameRate = 0;
    if (Core(p, frameRate, frame)) return frameRate == rate;
    return Substream(p, frame);
  }

  bool LockOn(const uint8_t* p, ByteReader&, uint64_t, uint64_t) {
    FrameInfo frame;
    return Core(p, rate, frame);
  }

  void Describe(SourceLength& length) const {
    length.kind = "DTS";
    length.rate = rate;
  }
};

}  // namespace

bool ReadDtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length) {
  return ReadWalkedStreamLength<DtsParser>(bytes, start, byName, "DTS frames", length);
}

}  // namespace velmarod::length
