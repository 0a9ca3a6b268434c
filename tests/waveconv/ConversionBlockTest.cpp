/*
 * These tests build wioBlock records, fill srcBuf by hand, run Process and then check done, error
 * and the bytes in dstBuf. The constructor takes six arguments: source frame count, source code,
 * source stride, destination frame count, destination code and destination frame bytes. The middle
 * buffer takes the source frame count together with the destination code and frame size. Some
 * argument sets are refused during construction: the block comes back already done with a nonzero
 * error. An unknown destination code is only reported once Process runs.
 */
#include "waveconv/ConversionBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace velmarod;

namespace {

// Frees the block with FreeBlock when the guard leaves scope, so a test that stops early at an
// ASSERT still releases its buffers.
struct BlockGuard {
  wioBlock* b;
  ~BlockGuard() { FreeBlock(b); }
};

TEST(WioBlock, ConstructionAllocatesZeroedBuffersOfTheGivenSizes) {
  // Each buffer holds frames times stride bytes: source 100 × 4 = 400, middle 100 × 8 = 800
  // (source count, destination frame size), destination 110 × 8 = 880.
  BlockGuard g{new wioBlock(100, 8, 4, 110, 10, 8)};
  wioBlock& b = *g.b;
  EXPECT_EQ(b.done, 0);
  EXPECT_EQ(b.error, 0);
  EXPECT_EQ(b.srcFrames, 100);
  EXPECT_EQ(b.srcAlign, 4);
  EXPECT_EQ(b.srcCode, 8);
  EXPECT_EQ(b.midFrames, 100);
  EXPECT_EQ(b.midFrameBytes, 8);
  EXPECT_EQ(b.midCode, 10);
  EXPECT_EQ(b.dstFrames, 110);
  EXPECT_EQ(b.dstFrameBytes, 8);
  EXPECT_EQ(b.dstCode, 10);
  ASSERT_TRUE(b.srcBuf && b.midBuf && b.dstBuf);
  EXPECT_EQ(std::vector<uint8_t>(b.srcBuf, b.srcBuf + 400), std::vector<uint8_t>(400, 0));
  EXPECT_EQ(std::vector<uint8_t>(b.midBuf, b.midBuf + 800), std::vector<uint8_t>(800, 0));
  EXPECT_EQ(std::vector<uint8_t>(b.dstBuf, b.dstBuf + 880), std::vector<uint8_t>(880, 0));
}

TEST(WioBlock, EqualCountsAndCodesGiveTheSourceBack) {
  BlockGuard g{new wioBlock(50, 9, 6, 50, 9, 6)};
  // Fills 50 frames of 6 bytes, 300 bytes in all, with a changing pattern, so a byte-for-byte
  // compare shows that nothing moved or changed.
  for (int k = 0; k < 300; ++k) g.b->srcBuf[k] = static_cast<uint8_t>(k * 13 + 1);
  EXPECT_EQ(g.b->Process(), 0);
  EXPECT_EQ(g.b->done, 1);
  EXPECT_EQ(g.b->error, 0);
  EXPECT_EQ(std::memcmp(g.b->dstBuf, g.b->srcBuf, 300), 0);
}

TEST(WioBlock, EqualCountsWithAWiderSourceStrideOnlyChangeTheLayout) {
  // Mono 24-bit frames one every 4 bytes into mono short.
  BlockGuard g{new wioBlock(3, 3, 4, 3, 2, 2)};
  // Each 4-byte frame holds three little-endian sample bytes and then a padding byte (AA, BB, CC)
  // that must not appear in the output.
  const uint8_t src[12] = {0x00, 0x01, 0x00, 0xAA, 0x00, 0xFF, 0xFF, 0xBB, 0xFF, 0xFF, 0x7F, 0xCC};
  std::memcpy(g.b->srcBuf, src, 12);
  g.b->Process();
  ASSERT_EQ(g.b->error, 0);
  int16_t out[3];
  std::memcpy(out, g.b->dstBuf, 6);
  EXPECT_EQ(out[0], 1);       // 0x000100 >> 8
  EXPECT_EQ(out[1], -1);      // 0xFFFF00 is -256, left-justified -65536
  EXPECT_EQ(out[2], 32767);   // 0x7FFFFF
}

TEST(WioBlock, TwoSecondBlockAt441kHzYields96000Frames) {
  // 88200 frames is two seconds at 44100 Hz and 96000 is two seconds at 48000 Hz, with 4-byte
  // frames of code 8 on both sides.
  BlockGuard g{new wioBlock(88200, 8, 4, 96000, 8, 4)};
  // A short read: only the first 1000 frames hold signal.
  for (int i = 0; i < 1000; ++i) {
    const int16_t v = 1000;
    std::memcpy(g.b->srcBuf + 4 * i, &v, 2);
    std::memcpy(g.b->srcBuf + 4 * i + 2, &v, 2);
  }
  g.b->Process();
  ASSERT_EQ(g.b->error, 0);
  int16_t v;
  // The 1000 signal frames cover about 1000 × 96000 / 88200 ≈ 1088 destination frames, so frame
  // 500 falls in the signal and frame 95999 falls in the zeroed tail.
  std::memcpy(&v, g.b->dstBuf + 4 * 500, 2);
  EXPECT_NEAR(v, 1000, 2);
  std::memcpy(&v, g.b->dstBuf + 4 * 95999, 2);
  EXPECT_EQ(v, 0);
}

TEST(WioBlock, ProcessOnAFailedRecordConvertsNothing) {
  // A source stride shorter than a frame would read past the buffer: refused.
  BlockGuard g{new wioBlock(10, 8, 2, 10, 8, 4)};
  // The constructor already marks the refused record as done with an error, and Process then
  // returns 0 and leaves that error code unchanged.
  EXPECT_EQ(g.b->done, 1);
  EXPECT_NE(g.b->error, 0);
  const int before = g.b->error;
  EXPECT_EQ(g.b->Process(), 0);
  EXPECT_EQ(g.b->done, 1);
  EXPECT_EQ(g.b->error, before);
}

TEST(WioBlock, DestinationStrideMustBeTheFrameSize) {
  // Destination frame bytes of 2 are refused for code 8, which the test comment describes as
  // 4-byte stereo short frames.
  BlockGuard g{new wioBlock(10, 2, 2, 10, 8, 2)};  // stereo short needs 4 bytes
  EXPECT_EQ(g.b->done, 1);
  EXPECT_NE(g.b->error, 0);
}

TEST(WioBlock, NegativeFrameCountsAreRefused) {
  BlockGuard negative{new wioBlock(-4, 2, 2, 10, 2, 2)};
  EXPECT_EQ(negative.b->done, 1);
  EXPECT_NE(negative.b->error, 0);
}

TEST(WioBlock, UnknownDestinationCodeFailsTheConversion) {
  // Code 13 passes construction with error 0, and only Process rejects it, setting error 7.
  BlockGuard g{new wioBlock(10, 2, 2, 12, 13, 2)};
  ASSERT_EQ(g.b->error, 0);
  g.b->Process();
  EXPECT_EQ(g.b->done, 1);
  EXPECT_EQ(g.b->error, 7);
}

}  // namespace
