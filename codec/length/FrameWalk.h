#pragma once
// A walk over the frames of a stream that has no container (MPEG audio,
// AC3, ADTS AAC): each frame header gives the length of its frame, so the
// next header must follow at once. Where none follows, the bytes up to the
// next frame are lost (damage), unless they are a tag; a last frame that
// runs past the end of the stream means the file was cut inside it. A
// parser whose frames carry a checksum has FrameHolds(frame, bytes), and
// each whole frame is checked with it.
#include <algorithm>
#include <cstdint>

#include "codec/length/ByteReader.h"
#include "codec/length/Tags.h"

namespace velmarod::length {

struct FrameInfo {
  uint32_t bytes = 0;
  uint32_t samples = 0;
};

struct FrameWalk {
  uint64_t frames = 0;
  uint64_t samples = 0;
  uint64_t end = 0;             // just past the last whole frame
  uint64_t lostStretches = 0;   // stretches between frames that are neither frames nor tags
  uint64_t lostBytes = 0;
  bool lastRunsPast = false;    // the last frame (or its header) runs past the end of the stream
  uint64_t failedFrames = 0;    // whole frames whose checksum fails
  uint64_t firstFailedSample = 0;  // the samples of the stream before the first of them
};

// Checks the checksum of the whole frame at `at`, where the parser knows one.
template <class Parser>
void CheckFrame(ByteReader& bytes, uint64_t at, const FrameInfo& frame, const Parser& parser, FrameWalk& walk) {
  if constexpr (requires(const uint8_t* p, size_t n) { parser.FrameHolds(p, n); }) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, frame.bytes, &n);
    // A frame the disk did not give whole is a read error, said elsewhere.
    if (n == frame.bytes && !parser.FrameHolds(p, n) && walk.failedFrames++ == 0) {
      walk.firstFailedSample = walk.samples;
    }
  }
}

// Whether a frame of the stream starts at `at` and another one (or the end of
// the stream) follows it: a sync word met by chance inside damaged bytes is
// seldom followed by a second one where its length says.
template <class Parser>
bool FrameChainAt(ByteReader& bytes, uint64_t at, uint64_t end, const Parser& parser, FrameInfo& frame) {
  size_t n = 0;
  const uint8_t* p = bytes.At(at, Parser::kHeaderBytes, &n);
  if (n < Parser::kHeaderBytes || at + Parser::kHeaderBytes > end || !parser.Parse(p, frame) ||
      at + frame.bytes > end) {
    return false;
  }
  if (at + frame.bytes == end) return true;
  FrameInfo next;
  p = bytes.At(at + frame.bytes, Parser::kHeaderBytes, &n);
  return n == Parser::kHeaderBytes && at + frame.bytes + Parser::kHeaderBytes <= end && parser.Parse(p, next);
}

// The first frame chain at or after from, before end; end when there is none.
template <class Parser>
uint64_t FindFrameChain(ByteReader& bytes, uint64_t from, uint64_t end, const Parser& parser) {
  FrameInfo frame;
  for (uint64_t at = from; at + Parser::kHeaderBytes <= end; ++at) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, 1, &n);
    if (n == 1 && Parser::MayStartFrame(*p) && FrameChainAt(bytes, at, end, parser, frame)) return at;
  }
  return end;
}

// Does nothing with a frame: the walk of a stream that only counts them.
struct EveryFrame {
  void operator()(uint64_t, const FrameInfo&) const {}
};

// Walks the frames of [from, end), the first frame at from; onFrame(at,
// frame) is called for each whole frame, in order.
template <class Parser, class OnFrame = EveryFrame>
FrameWalk WalkFrames(ByteReader& bytes, uint64_t from, uint64_t end, const Parser& parser,
                     OnFrame&& onFrame = OnFrame{}) {
  FrameWalk walk;
  walk.end = from;
  uint64_t at = from;
  while (at < end) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, Parser::kHeaderBytes, &n);
    n = static_cast<size_t>(std::min<uint64_t>(n, end - at));
    FrameInfo frame;
    if (n == Parser::kHeaderBytes && parser.Parse(p, frame)) {
      if (at + frame.bytes > end) {
        walk.lastRunsPast = true;
        break;
      }
      CheckFrame(bytes, at, frame, parser, walk);
      onFrame(at, frame);
      ++walk.frames;
      walk.samples += frame.samples;
      at += frame.bytes;
      walk.end = at;
      continue;
    }
    if (const uint64_t tag = TagBytesAt(bytes, at)) {
      at += tag;
      continue;
    }
    if (n < Parser::kHeaderBytes && Parser::MayStartFrame(*p)) {
      // Too few bytes for the header of the next frame: cut inside it.
      walk.lastRunsPast = true;
      break;
    }
    const uint64_t next = FindFrameChain(bytes, at + 1, end, parser);
    ++walk.lostStretches;
    walk.lostBytes += next - at;
    at = next;
  }
  return walk;
}

}  // namespace velmarod::length
