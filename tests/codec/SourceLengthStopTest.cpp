// A reading of a source's length that nobody waits for any more ends at its
// next look at the bytes, whatever the file holds: a long recording walked
// frame by frame, or a box whose size leads the walk back to where it began.
// What a stopped reading found proves nothing: no count, no cut, no damage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "LengthFixtures.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// A check that says yes from its looks-th question on (never when 0).
std::function<bool()> StopAfter(int looks, std::atomic<int>& asked) {
  return [looks, &asked] { return ++asked >= looks && looks != 0; };
}

TEST(SourceLengthStop, AStoppedReadingEndsAndProvesNothing) {
  // 3000 frames of MPEG-1 layer III at 128 kbit/s and 44.1 kHz (417 bytes,
  // 1152 samples each), one look or more per frame.
  Bytes frame = {0xFF, 0xFB, 0x90, 0x00};
  frame.resize(417, 0);
  const Bytes stream = Repeat(frame, 3000);
  struct Row {
    const char* what;
    int stopAt;  // the question at which the check says yes; 0: never
  };
  const Row rows[] = {{"read to its end", 0}, {"stopped at once", 1}, {"stopped in the middle", 3}};
  const std::filesystem::path dir = MakeTempDir("length-stop");
  WriteBytes(dir / "long.mp3", stream);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::atomic<int> asked{0};
    const SourceLength length = ReadSourceLength((dir / "long.mp3").string(), StopAfter(row.stopAt, asked));
    if (row.stopAt == 0) {
      EXPECT_TRUE(length.counted);
      EXPECT_EQ(length.samples, 3000u * 1152u);
      // About 6000 looks: the check is asked on the way, not only at the start.
      EXPECT_GT(asked.load(), 2);
      continue;
    }
    EXPECT_EQ(asked.load(), row.stopAt) << "the reading went on after the check said yes";
    EXPECT_FALSE(length.counted);
    EXPECT_EQ(length.uncounted, "its reading was stopped");
    EXPECT_EQ(length.cut, "");
    EXPECT_EQ(length.damaged, "");
    EXPECT_EQ(length.kind, "");
  }
}

// An ftyp box, then a free box of size 1 whose 64-bit size takes the walk's
// offset back to the start of the file: a walk that believes it meets the
// same two boxes for ever still ends when the check says yes.
TEST(SourceLengthStop, AWalkLedBackToItsStartEndsWhenStopped) {
  Bytes m4a;
  PutBe(m4a, 24, 4);
  m4a = m4a + Text("ftypM4A ");
  PutBe(m4a, 0, 4);
  m4a = m4a + Text("M4A mp42");
  PutBe(m4a, 1, 4);
  m4a = m4a + Text("free");
  PutBe(m4a, 0xFFFFFFFFFFFFFFE8ull, 8);
  m4a.resize(104, 0);
  const std::filesystem::path dir = MakeTempDir("length-stop-wrap");
  WriteBytes(dir / "wrap.m4a", m4a);
  std::atomic<int> asked{0};
  const SourceLength length = ReadSourceLength((dir / "wrap.m4a").string(), StopAfter(100, asked));
  EXPECT_FALSE(length.counted);
  EXPECT_LE(asked.load(), 100);
}

}  // namespace
