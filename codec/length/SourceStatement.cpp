#include "codec/SourceStatement.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/SourceLength.h"
#include "codec/length/ByteReader.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod {

namespace {

using length::Be16;
using length::Be32;
using length::Be64;
using length::ByteReader;
using length::Le16;
using length::Le32;

// The boxes whose payload is boxes, down from a movie box: the bytes before
// the first of them (the version and flags of a metadata box).
bool IsContainerBox(const char* type, uint64_t& skip) {
  static const char* const kContainers[] = {"trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex", "udta", "tref"};
  skip = 0;
  for (const char* c : kContainers) {
    if (std::memcmp(type, c, 4) == 0) return true;
  }
  skip = 4;
  return std::memcmp(type, "meta", 4) == 0;
}

struct BoxCount {
  uint64_t tracks = 0;
  uint64_t boxes = 0;
  // A container lies deeper than kDeepestMovieBox.
  bool tooDeep = false;
  bool Beyond() const { return tracks > kMostMovieTracks || boxes > kMostMovieBoxes || tooDeep; }
};

// Counts the boxes in [begin, end) and in the containers among them, by
// their headers; stops once past any bound. depth: how many containers
// hold the boxes in [begin, end) below the movie box.
void CountBoxes(ByteReader& bytes, uint64_t begin, uint64_t end, int depth, BoxCount& count) {
  for (uint64_t at = begin; at + 8 <= end && !count.Beyond();) {
    size_t n = 0;
    const uint8_t* h = bytes.At(at, 16, &n);
    if (n < 8) return;
    uint64_t size = Be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (n < 16) return;
      size = Be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    char type[4];
    std::memcpy(type, h + 4, 4);
    ++count.boxes;
    if (std::memcmp(type, "trak", 4) == 0) ++count.tracks;
    uint64_t skip = 0;
    if (IsContainerBox(type, skip)) {
      // Each container is one more level of the system's demuxer's descent:
      // a file that nests them without end takes it past its stack.
      if (depth >= kDeepestMovieBox) {
        count.tooDeep = true;
        return;
      }
      if (size - header >= skip) CountBoxes(bytes, at + header + skip, at + size, depth + 1, count);
    }
    at += size;
  }
}

// An MP4 file's movie box holding more tracks or boxes than any recording:
// why it is refused; "" otherwise (or when the file is no MP4 file).
std::string MovieBoxRefusal(ByteReader& bytes) {
  size_t n = 0;
  const uint8_t* start = bytes.At(0, 8, &n);
  if (n < 8 || (std::memcmp(start + 4, "ftyp", 4) != 0 && std::memcmp(start + 4, "moov", 4) != 0)) return "";
  const uint64_t size = bytes.Size();
  for (uint64_t at = 0; at + 8 <= size;) {
    const uint8_t* h = bytes.At(at, 16, &n);
    if (n < 8) return "";
    uint64_t boxSize = Be32(h);
    uint64_t header = 8;
    if (boxSize == 1) {
      if (n < 16) return "";
      boxSize = Be64(h + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - at;
    }
    if (boxSize < header || boxSize > size - at) return "";
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      BoxCount count;
      CountBoxes(bytes, at + header, at + boxSize, 0, count);
      if (count.tracks > kMostMovieTracks) {
        return Format("its movie box holds more than %I64u tracks, more than any recording has", kMostMovieTracks);
      }
      if (count.tooDeep) {
        return Format("its movie box nests boxes more than %d deep, deeper than any recording has",
                      kDeepestMovieBox);
      }
      if (count.boxes > kMostMovieBoxes) {
        return Format("its movie box holds more than %I64u boxes, more than any recording has", kMostMovieBoxes);
      }
      return "";
    }
    at += boxSize;
  }
  return "";
}

// An AIFF's sample rate (80-bit extended) that no recording has: why it is
// refused; "" otherwise.
std::string AiffRateRefusal(ByteReader& bytes) {
  if (!bytes.Holds(0, "FORM") || (!bytes.Holds(8, "AIFF") && !bytes.Holds(8, "AIFC"))) return "";
  const uint64_t size = bytes.Size();
  for (uint64_t at = 12; at + 8 <= size;) {
    const std::vector<uint8_t> chunk = bytes.Copy(at, 8);
    if (chunk.size() < 8) return "";
    const uint64_t chunkBytes = Be32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "COMM", 4) == 0) {
      const std::vector<uint8_t> c = bytes.Copy(at + 8, 18);
      if (c.size() < 18) return "";
      const uint8_t* p = c.data() + 8;
      const int exponent = ((p[0] & 0x7F) << 8) | p[1];
      const uint64_t mantissa = Be64(p + 2);
      if (exponent == 0x7FFF) {
        return (mantissa << 1) == 0 ? "its header gives an infinite sample rate"
                                    : "its header gives a sample rate that is no number";
      }
      if ((p[0] & 0x80) != 0 && mantissa != 0) return "its header gives a negative sample rate";
      const double rate = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
      if (!(rate >= 1.0) || rate > static_cast<double>(kHighestCountedRate)) {
        return Format("its header gives a sample rate of %s Hz, which no recording has", Format("%.0f", rate));
      }
      return "";
    }
    at += 8 + chunkBytes + (chunkBytes & 1);
  }
  return "";
}

// The total a FLAC, WavPack, TTA, W64 or CAF header states.
void ReadStatedTotal(ByteReader& bytes, SourceStatement& s) {
  length::PcmLayout layout;
  if (length::ReadPcmLayout(bytes, layout)) {
    // A rate the header does not give (a CAF rate below 1 Hz, or no number)
    // leaves the total without the time it stands for.
    if ((layout.formatTag == 1 || layout.formatTag == 3) && layout.sizeStated && layout.FrameBytes() != 0 &&
        layout.rate != 0) {
      s.totalStated = true;
      s.samples = layout.statedBytes / layout.FrameBytes();
      s.rate = layout.rate;
      s.channels = layout.channels;
    }
    return;
  }
  const uint64_t start = length::AfterLeadingTags(bytes);
  const std::vector<uint8_t> h = bytes.Copy(start, 32);
  if (h.size() < 32) return;
  if (std::memcmp(h.data(), "fLaC", 4) == 0 && (h[4] & 0x7F) == 0) {
    // STREAMINFO: 20 bits of rate, 3 of channels less one, 5 of bits less
    // one, 36 of samples (0: not known).
    const uint64_t packed = Be64(h.data() + 8 + 10);
    s.rate = static_cast<uint32_t>(packed >> 44);
    s.channels = static_cast<uint16_t>(((packed >> 41) & 0x7) + 1);
    s.samples = packed & ((uint64_t{1} << 36) - 1);
    s.totalStated = s.samples != 0 && s.rate != 0;
  } else if (std::memcmp(h.data(), "wvpk", 4) == 0 && Le16(h.data() + 8) >= 0x402 && Le16(h.data() + 8) <= 0x410) {
    static constexpr uint32_t kRates[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                            32000, 44100, 48000, 64000, 88200, 96000, 192000};
    const uint32_t low = Le32(h.data() + 12);
    const uint32_t flags = Le32(h.data() + 24);
    const uint32_t rateIndex = (flags >> 23) & 0x0F;
    // All ones: the total is not known (written to a pipe); a rate of its
    // own lies in the metadata, and is not needed for what is stated here.
    if (low == 0xFFFFFFFFu || rateIndex == 15) return;
    s.samples = low | (uint64_t{h[11]} << 32);
    s.rate = kRates[rateIndex];
    s.channels = (flags & 0x4) != 0 ? 1 : 2;
    s.totalStated = true;
  } else if (std::memcmp(h.data(), "TTA1", 4) == 0) {
    s.channels = Le16(h.data() + 6);
    s.rate = Le32(h.data() + 10);
    s.samples = Le32(h.data() + 14);
    s.totalStated = s.channels != 0 && s.rate != 0;
  }
}

}  // namespace

// A W64 or CAF header of more chunks before its audio than any recording
// has: why it is refused; "" otherwise.
std::string PcmHeaderRefusal(ByteReader& bytes) {
  length::PcmLayout layout;
  if (!length::ReadPcmLayout(bytes, layout) || !layout.tooManyChunks) return "";
  return Format("its %s header holds more than %d chunks before its audio, more than any recording has", layout.kind,
                length::kMostPcmHeaderChunks);
}

// A FLAC stream that begins right after the 10 bytes of an ID3v2 tag's
// header, whose size runs past the end of the file: the tag's header is
// damaged, and what the file holds cannot be told. Why it is refused; ""
// otherwise.
std::string DamagedId3HeaderRefusal(ByteReader& bytes) {
  size_t n = 0;
  const uint8_t* h = bytes.At(0, 14, &n);
  if (n < 14 || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || std::memcmp(h + 10, "fLaC", 4) != 0)
    return "";
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return "";
  const uint64_t size = (uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9];
  const uint64_t footer = h[3] == 4 && (h[5] & 0x10) != 0 ? 10 : 0;
  if (10 + size + footer <= bytes.Size()) return "";
  return Format("its ID3v2 tag says it holds %I64u bytes, more than the whole file (%I64u bytes), while FLAC audio "
                "follows the tag's first 10 bytes: the tag's header is damaged",
                size, bytes.Size());
}

SourceStatement ReadSourceStatement(const std::string& path, const std::function<bool()>& stopRequested) {
  SourceStatement s;
  ByteReader bytes(path);
  if (!bytes.IsOpen()) return s;
  bytes.SetStopCheck(stopRequested);
  try {
    s.refusal = MovieBoxRefusal(bytes);
    if (s.refusal.empty()) s.refusal = length::MatroskaSeekHeadRefusal(bytes);
    if (s.refusal.empty()) s.refusal = AiffRateRefusal(bytes);
    if (s.refusal.empty()) s.refusal = PcmHeaderRefusal(bytes);
    if (s.refusal.empty()) s.refusal = DamagedId3HeaderRefusal(bytes);
    if (s.refusal.empty()) ReadStatedTotal(bytes, s);
  } catch (const length::ReadingStopped&) {
    s = SourceStatement{};
    s.stopped = true;
  }
  return s;
}

}  // namespace velmarod
