// AIFF and AIFF-C: the frame count of the COMM chunk, and the sound data
// chunk (SSND) that must hold every one of those frames.
#include <cmath>
#include <cstring>

#include "codec/length/Beyond.h"
#include "codec/length/Checked.h"
#include "codec/length/Readers.h"
#include "codec/length/Tags.h"
#include "core/Format.h"

namespace velmarod::length {

namespace {

// COMM's sample rate: an 80-bit IEEE extended number.
uint32_t ExtendedToRate(const uint8_t* p) {
  const int exponent = ((p[0] & 0x7F) << 8) | p[1];
  const uint64_t mantissa = Be64(p + 2);
  if ((p[0] & 0x80) != 0 || exponent == 0 || mantissa == 0) return 0;
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return value >= 1.0 && value < 4.0e9 ? static_cast<uint32_t>(std::lround(value)) : 0;
}

// Bytes of each frame of channels for a compression type, and samples per
// such block; 0 for a compression whose blocks are not known here.
struct Layout {
  uint64_t blockBytes = 0;
  uint64_t samplesPerBlock = 1;
};

Layout LayoutOf(const char* compression, uint32_t channels, uint32_t bits) {
  Layout l;
  const auto is = [&](const char* type) { return std::memcmp(compression, type, 4) == 0; };
  if (is("NONE") || is("twos") || is("sowt") || is("raw ")) {
    l.blockBytes = uint64_t{channels} * ((bits + 7) / 8);
  } else if (is("in24") || is("42ni")) {
    l.blockBytes = uint64_t{channels} * 3;
  } else if (is("in32") || is("23ni") || is("fl32") || is("FL32")) {
    l.blockBytes = uint64_t{channels} * 4;
  } else if (is("fl64") || is("FL64")) {
    l.blockBytes = uint64_t{channels} * 8;
  } else if (is("ulaw") || is("ULAW") || is("alaw") || is("ALAW")) {
    l.blockBytes = channels;
  } else if (is("ima4")) {
    // Packets of 64 samples in 34 bytes for each channel; the frame count
    // counts packets.
    l.blockBytes = uint64_t{channels} * 34;
    l.samplesPerBlock = 64;
  }
  return l;
}

}  // namespace

bool ReadAiffLength(ByteReader& bytes, SourceLength& length) {
  const std::vector<uint8_t> head = bytes.Copy(0, 12);
  if (head.size() < 12 || std::memcmp(head.data(), "FORM", 4) != 0 ||
      (std::memcmp(head.data() + 8, "AIFF", 4) != 0 && std::memcmp(head.data() + 8, "AIFC", 4) != 0)) {
    return false;
  }
  const bool aifc = head[11] == 'C';
  length.kind = aifc ? "AIFF-C" : "AIFF";
  // A tag that a tagger appended after the form is no sound data.
  const uint64_t size = BeforeTrailingTags(bytes, 12);
  // A writer that could not go back to its header (one that writes to a
  // pipe) leaves sizes of 0 or all ones: the chunks then run to the end of
  // the file, and nothing in it says how long its recording is.
  const uint32_t formSize = Be32(head.data() + 4);
  const bool formUnstated = formSize == 0 || formSize == 0xFFFFFFFFu;
  const uint64_t formEnd = formUnstated ? size : 8 + uint64_t{formSize};
  std::string unstated = formUnstated ? UnstatedSizeText("its form", formSize) : "";
  uint64_t frames = 0;
  uint32_t channels = 0, bits = 0;
  char compression[4] = {'N', 'O', 'N', 'E'};
  bool haveComm = false;
  uint64_t soundPresent = 0;  // the bytes of sound data that the file holds
  bool haveSound = false;
  uint64_t soundStart = 0, soundEnd = 0;  // of its sound data, and of its chunk by its size
  for (uint64_t at = 12; at + 8 <= std::min(formEnd, size);) {
    const std::vector<uint8_t> chunk = bytes.Copy(at, 8);
    if (chunk.size() < 8) break;  // the file shrank, or could not be read: said by the caller
    const uint64_t chunkBytes = Be32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "COMM", 4) == 0) {
      const std::vector<uint8_t> c = bytes.Copy(at + 8, static_cast<size_t>(std::min<uint64_t>(chunkBytes, 22)));
      if (c.size() >= 18) {
        channels = Be16(c.data());
        frames = Be32(c.data() + 2);
        bits = Be16(c.data() + 6);
        length.rate = ExtendedToRate(c.data() + 8);
        if (aifc && c.size() >= 22) std::memcpy(compression, c.data() + 18, 4);
        haveComm = true;
      }
    } else if (std::memcmp(chunk.data(), "SSND", 4) == 0) {
      const std::vector<uint8_t> s = bytes.Copy(at + 8, 8);
      const uint64_t offset = s.size() == 8 ? Be32(s.data()) : 0;
      if (chunkBytes == 0 || chunkBytes == 0xFFFFFFFFu) {
        // Its sound data runs to the end of the file: nothing after it is a chunk.
        if (unstated.empty()) unstated = UnstatedSizeText("its sound data", chunkBytes);
        haveSound = true;
        soundPresent = size > at + 16 + offset ? size - (at + 16 + offset) : 0;
        break;
      }
      haveSound = chunkBytes >= 8 + offset;
      if (haveSound) {
        const uint64_t dataStart = at + 16 + offset;
        const uint64_t soundBytes = chunkBytes - 8 - offset;
        soundPresent = size > dataStart ? std::min(soundBytes, size - dataStart) : 0;
        soundStart = dataStart;
        soundEnd = at + 8 + chunkBytes;
      }
    }
    at += 8 + chunkBytes + (chunkBytes & 1);
  }
  if (frames == 0 && soundPresent != 0 && unstated.empty()) {
    unstated = "its header counts 0 sample frames while sound data follows, as a program that writes to a pipe, or "
               "a recording that was not finished, leaves it: it does not say how much audio the file holds";
  }
  if (haveComm && !unstated.empty()) {
    length.uncounted = unstated;
    return true;
  }
  if (!haveComm || !haveSound || channels == 0 || length.rate == 0) {
    length.uncounted = "its COMM or SSND chunk is missing or cut off";
    if (size < formEnd) length.cut = Format("the file holds %I64u of the %I64u bytes its header announces", size, formEnd);
    return true;
  }
  const Layout layout = LayoutOf(compression, channels, bits);
  if (layout.blockBytes == 0) {
    length.uncounted = Format("its sound is compressed as \"%s\", whose length this program cannot read",
                              std::string(compression, 4));
    return true;
  }
  length.counted = true;
  length.samples = frames * layout.samplesPerBlock;
  length.countedBy = "the frame count of its COMM chunk";
  // No priming or padding in any coding read here: a whole decode gives
  // the count, whatever else its sound data chunk holds.
  length.statedMost = length.samples;
  length.statedBy = "the frame count of its AIFF COMM chunk";
  const uint64_t needed = frames * layout.blockBytes;
  if (layout.samplesPerBlock == 1) length.frameBytes = static_cast<uint32_t>(layout.blockBytes);
  if (soundPresent < needed) {
    length.cut = Format("its sound data holds %I64u of the %I64u bytes that its %I64u frames take", soundPresent,
                        needed, frames);
  } else if (size < formEnd) {
    length.cut = Format("the file holds %I64u of the %I64u bytes its header announces", size, formEnd);
  } else {
    // Sound data past the frames its COMM chunk counts, and whatever follows
    // its chunks (inside the form or after it) that is no chunk or tag.
    length.bytesBeyond = SaturatingAdd(UnlessZeros(bytes, soundStart + needed, soundStart + soundPresent),
                                       BytesBeyond(bytes, soundEnd, TrailingPieces::kAiff, (soundEnd & 1) != 0));
  }
  return true;
}

}  // namespace velmarod::length
