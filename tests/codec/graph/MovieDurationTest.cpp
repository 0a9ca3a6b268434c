// The movie duration that the MP4 demuxer reads is lengthened by the longest
// track offset at which an edit starts, counted in the movie's time scale
// and rounded up; movie boxes without such an edit are left as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/graph/MovieDuration.h"

using namespace velmarod;

namespace {

using Bytes = std::vector<uint8_t>;

// Fields wider than 64 bits (a version-1 header's two times) get zeros above.
void PutBe(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
}

Bytes Box(const char* type, const Bytes& payload) {
  Bytes b;
  PutBe(b, 8 + payload.size(), 4);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes Mvhd(int version, uint32_t scale, uint64_t duration) {
  Bytes p = {static_cast<uint8_t>(version), 0, 0, 0};
  PutBe(p, 0, version == 1 ? 16 : 8);  // creation and modification times
  PutBe(p, scale, 4);
  PutBe(p, duration, version == 1 ? 8 : 4);
  p.resize(p.size() + 80, 0);  // rate, volume, matrix and the rest
  return Box("mvhd", p);
}

Bytes Mdhd(int version, uint32_t scale) {
  Bytes p = {static_cast<uint8_t>(version), 0, 0, 0};
  PutBe(p, 0, version == 1 ? 16 : 8);
  PutBe(p, scale, 4);
  PutBe(p, 0, version == 1 ? 8 : 4);
  p.resize(p.size() + 4, 0);
  return Box("mdhd", p);
}

struct Edit {
  uint64_t duration;
  int64_t mediaTime;
};

Bytes Track(uint32_t mediaScale, int elstVersion, const std::vector<Edit>& edits) {
  Bytes elst = {static_cast<uint8_t>(elstVersion), 0, 0, 0};
  PutBe(elst, edits.size(), 4);
  for (const Edit& e : edits) {
    PutBe(elst, e.duration, elstVersion == 1 ? 8 : 4);
    PutBe(elst, static_cast<uint64_t>(e.mediaTime), elstVersion == 1 ? 8 : 4);
    PutBe(elst, 0x00010000, 4);
  }
  const Bytes edts = edits.empty() ? Bytes{} : Box("edts", Box("elst", elst));
  return Box("trak", Join({edts, Box("mdia", Mdhd(0, mediaScale))}));
}

uint64_t DurationOf(const Bytes& moov, int version) {
  // moov header (8), mvhd header (8), then the fields.
  const size_t at = 16 + (version == 1 ? 24 : 16);
  uint64_t v = 0;
  for (int i = 0; i < (version == 1 ? 8 : 4); ++i) v = (v << 8) | moov[at + i];
  return v;
}

struct Case {
  const char* name;
  int mvhdVersion;
  uint32_t movieScale;
  uint64_t duration;
  std::vector<Bytes> tracks;
  bool changed;
  uint64_t expected;
};

TEST(MovieDuration, IsLengthenedByTheLongestEditOffset) {
  const Case cases[] = {
      // ffmpeg's AAC: 1024 samples of priming at 44.1 kHz, movie in ms:
      // 1024 / 44100 s is 23.2 ms, rounded up to 24.
      {"AAC priming", 0, 1000, 10000, {Track(44100, 0, {{10000, 1024}})}, true, 10024},
      {"64-bit fields", 1, 1000, 10000, {Track(44100, 1, {{10000, 2112}})}, true, 10048},
      // The track's own time scale equal to the movie's: exact.
      {"same time scale", 0, 44100, 441000, {Track(44100, 0, {{441000, 1024}})}, true, 442024},
      {"the longest of several tracks", 0, 600, 6000,
       {Track(48000, 0, {{6000, 312}}), Track(44100, 0, {{6000, 2112}})}, true, 6029},
      // An empty edit (-1) plays nothing; an edit from 0 needs nothing.
      {"an empty edit, then one from the start", 0, 1000, 10000, {Track(44100, 0, {{500, -1}, {9500, 0}})}, false,
       10000},
      {"no edit list", 0, 1000, 10000, {Track(44100, 0, {})}, false, 10000},
      {"no duration", 0, 1000, 0, {Track(44100, 0, {{10000, 1024}})}, false, 0},
      // All ones in a 32-bit field means "not known": never made so.
      {"the field would overflow", 0, 44100, 0xFFFFFF00u, {Track(44100, 0, {{0xFFFFFF00u, 1024}})}, false,
       0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes inside = Mvhd(c.mvhdVersion, c.movieScale, c.duration);
    for (const Bytes& t : c.tracks) inside.insert(inside.end(), t.begin(), t.end());
    Bytes moov = Box("moov", inside);
    EXPECT_EQ(LengthenMovieDurationOverEdits(moov.data(), moov.size()), c.changed);
    EXPECT_EQ(DurationOf(moov, c.mvhdVersion), c.expected);
  }
}

TEST(MovieDuration, OnlyAWholeMovieBoxIsChanged) {
  Bytes moov = Box("moov", Join({Mvhd(0, 1000, 10000), Track(44100, 0, {{10000, 1024}})}));
  // The header alone, as the demuxer reads it first.
  Bytes head(moov.begin(), moov.begin() + 16);
  EXPECT_FALSE(LengthenMovieDurationOverEdits(head.data(), head.size()));
  Bytes cut(moov.begin(), moov.end() - 5);
  EXPECT_FALSE(LengthenMovieDurationOverEdits(cut.data(), cut.size()));
  Bytes other = moov;
  std::copy_n("free", 4, other.begin() + 4);
  EXPECT_FALSE(LengthenMovieDurationOverEdits(other.data(), other.size()));
  EXPECT_TRUE(LengthenMovieDurationOverEdits(moov.data(), moov.size()));
}

}  // namespace
