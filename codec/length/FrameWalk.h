#pragma once
// A walk over the frames of a stream that has no container (MPEG audio,
// AC3, ADTS AAC, DTS): each frame header gives the length of its frame, so
// the next header must follow at once. Where none follows, the bytes up to
// the next frame are lost (damage), unless they are a tag; a last frame that
// runs past the end of the stream means the file was cut inside it.
//
// Every kind walks here, so this is where the walk is bounded: each step
// moves on by a frame, a tag or one byte, and each byte is looked at a
// fixed number of times.
//
// A Parser has kHeaderBytes, MayStartFrame(first byte), Parse(header,
// frame) for the frames of the stream it is locked on to, LockOn(header,
// bytes, at, end), which locks it on to the stream of the frame at `at`,
// and Describe(length), which gives the stream's kind and rate. A parser
// whose frames carry a checksum has FrameHolds(frame, bytes), and each whole
// frame is checked with it.
#include <algorithm>
#include <cstdint>

#include "codec/SourceLength.h"
#include "codec/length/ByteReader.h"
#include "codec/length/Checksums.h"
#include "codec/length/Readers.h"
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

// The first byte at or after from, before end, that may start a frame; end
// when there is none. Looked for a block at a time: a search through
// megabytes of bytes that are no frames costs no call for each of them.
template <class Parser>
uint64_t NextFrameStart(ByteReader& bytes, uint64_t from, uint64_t end) {
  for (uint64_t at = from; at < end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, static_cast<size_t>(std::min<uint64_t>(end - at, 64 << 10)), &n);
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (Parser::MayStartFrame(p[i])) return at + i;
    }
    at += n;
  }
  return end;
}

// Where the stream's first frame lies, with the parser locked on to it: at
// start, or where the file's name says its kind (byName), the first frame
// chain after whatever comes before it; end when there is none.
template <class Parser>
uint64_t FindFirstFrame(ByteReader& bytes, uint64_t start, uint64_t end, bool byName, Parser& parser) {
  for (uint64_t at = start; at + Parser::kHeaderBytes <= end;) {
    size_t n = 0;
    const uint8_t* p = bytes.At(at, Parser::kHeaderBytes, &n);
    if (n < Parser::kHeaderBytes) break;
    FrameInfo frame;
    if (Parser::MayStartFrame(p[0]) && parser.LockOn(p, bytes, at, end) &&
        FrameChainAt(bytes, at, end, parser, frame)) {
      return at;
    }
    if (!byName) break;
    at = NextFrameStart<Parser>(bytes, at + 1, end);
  }
  return end;
}

// The first frame chain at or after from, before end; end when there is none.
template <class Parser>
uint64_t FindFrameChain(ByteReader& bytes, uint64_t from, uint64_t end, const Parser& parser) {
  FrameInfo frame;
  for (uint64_t at = NextFrameStart<Parser>(bytes, from, end); at + Parser::kHeaderBytes <= end;
       at = NextFrameStart<Parser>(bytes, at + 1, end)) {
    if (FrameChainAt(bytes, at, end, parser, frame)) return at;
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
  TagsInStream tags(bytes);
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
    if (const uint64_t tag = tags.BytesAt(at)) {
      at += tag;
      continue;
    }
    if (n == 0) break;  // the file shrank, or could not be read: said by the caller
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

// What a walk found lost, with `skipped` bytes before the first frame, said
// of frames named `what` ("AC3 frames").
inline void SayLostBytes(const FrameWalk& walk, uint64_t skipped, const char* what, SourceLength& length) {
  const uint64_t lostStretches = walk.lostStretches + (skipped > 0 ? 1 : 0);
  const uint64_t lostBytes = walk.lostBytes + skipped;
  if (lostStretches != 0) length.damaged = LostBytesText(lostStretches, lostBytes, what);
}

// The frames whose checksum failed on a walk, and where in the recording the
// first of them lies: `before` samples of the stream come before the
// recording (a header frame, an encoder's delay).
inline void SayFailedFrames(const FrameWalk& walk, uint64_t before, SourceLength& length) {
  if (walk.failedFrames == 0) return;
  const uint64_t at = walk.firstFailedSample > before ? walk.firstFailedSample - before : 0;
  AddDamage(length, FailedChecksumsText(walk.failedFrames, "frame", "frames", at, length.rate));
}

// The length of a stream that counts nothing (AC3, ADTS AAC, DTS): its
// frames walked from the first to the end of the stream, before the tags
// that follow it. False when the file holds no first frame of the kind.
template <class Parser>
bool ReadWalkedStreamLength(ByteReader& bytes, uint64_t start, bool byName, const char* what, SourceLength& length) {
  const uint64_t end = BeforeTrailingTags(bytes, start);
  Parser parser;
  const uint64_t first = FindFirstFrame(bytes, start, end, byName, parser);
  if (first == end) return false;
  parser.Describe(length);
  const FrameWalk walk = WalkFrames(bytes, first, end, parser);
  length.counted = true;
  length.samples = walk.samples;
  length.countedBy = "its frames walked to the end of the file";
  if (walk.lastRunsPast) length.cut = "its last frame runs past the end of the file";
  SayLostBytes(walk, first - start, what, length);
  SayFailedFrames(walk, 0, length);
  return true;
}

}  // namespace velmarod::length
