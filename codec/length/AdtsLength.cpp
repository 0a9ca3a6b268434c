// Raw AAC in ADTS frames (".aac"): each header gives its frame's length and
// how many blocks of 1024 samples it holds. The stream counts nothing: its
// frames are walked to the end of the file, and decoders give every block,
// the encoder's priming included.
#include "codec/length/FrameWalk.h"
#include "codec/length/Readers.h"
#include "core/Format.h"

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

  static bool LockOn(const uint8_t* p, AdtsParser& parser) {
    if (!Valid(p)) return false;
    parser.fixed[0] = p[1] & 0x08;
    parser.fixed[1] = p[2] & 0xFD;
    parser.fixed[2] = p[3] & 0xC0;
    return true;
  }
};

}  // namespace

bool ReadAdtsLength(ByteReader& bytes, uint64_t start, bool byName, SourceLength& length) {
  const uint64_t end = BeforeTrailingTags(bytes, start);
  size_t n = 0;
  const uint8_t* p = bytes.At(start, AdtsParser::kHeaderBytes, &n);
  AdtsParser parser;
  FrameInfo frame;
  uint64_t first = end;
  if (n == AdtsParser::kHeaderBytes && AdtsParser::LockOn(p, parser) &&
      FrameChainAt(bytes, start, end, parser, frame)) {
    first = start;
  } else if (byName) {
    for (uint64_t at = start + 1; at + AdtsParser::kHeaderBytes <= end; ++at) {
      p = bytes.At(at, AdtsParser::kHeaderBytes, &n);
      if (n == AdtsParser::kHeaderBytes && AdtsParser::LockOn(p, parser) &&
          FrameChainAt(bytes, at, end, parser, frame)) {
        first = at;
        break;
      }
    }
  }
  if (first == end) return false;
  p = bytes.At(first, AdtsParser::kHeaderBytes, &n);
  length.kind = "AAC (ADTS)";
  length.rate = kAacRates[(p[2] >> 2) & 0x0F];
  const FrameWalk walk = WalkFrames(bytes, first, end, parser);
  length.counted = true;
  length.samples = walk.samples;
  length.countedBy = "its frames walked to the end of the file";
  if (walk.lastRunsPast) length.cut = "its last frame runs past the end of the file";
  const uint64_t lostStretches = walk.lostStretches + (first > start ? 1 : 0);
  const uint64_t lostBytes = walk.lostBytes + (first - start);
  if (lostStretches != 0) length.damaged = LostBytesText(lostStretches, lostBytes, "AAC frames");
  return true;
}

}  // namespace velmarod::length
