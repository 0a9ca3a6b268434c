/*
 * Tests ConvertSampleFormat, which converts frames from one sample layout to another and returns
 * the destination pointer. Codes 1 to 6 are mono byte, short, int24, int, float and double, and 7
 * to 12 are the stereo forms in that order, as the (code - 1) % 6 and code > 6 checks below
 * assume. Hand-built byte images of single samples feed ConvertOne, which surrounds the output
 * with guard bytes. The tests cover edge values, frame strides, invalid codes and a sweep over all
 * 144 code pairs.
 */
#include "waveconv/SampleFormatConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace velmarod;

namespace {

// Byte images of single samples, written out by hand.
std::vector<uint8_t> U8(uint8_t v) { return {v}; }
// Copies the short in the host's byte order. S24, by contrast, writes the low three bytes least
// significant first.
std::vector<uint8_t> S16(int16_t v) {
  std::vector<uint8_t> b(2);
  std::memcpy(b.data(), &v, 2);
  return b;
}
// The cast to unsigned keeps the two's-complement bits, so -1 gives FF FF FF and 8388607 gives FF
// FF 7F.
std::vector<uint8_t> S24(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16)};
}
std::vector<uint8_t> S32(int32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
std::vector<uint8_t> F32(float v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
std::vector<uint8_t> F64(double v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
// Appends b after a, giving the left sample then the right one for a stereo frame.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Converts a single frame, using the source size as its stride, into a buffer with four 0xEE guard
// bytes after dstBytes. The call must return dst and leave the guards untouched; the guards are
// then cut off.
std::vector<uint8_t> ConvertOne(uint32_t srcCode, const std::vector<uint8_t>& src, uint32_t dstCode,
                                size_t dstBytes) {
  std::vector<uint8_t> dst(dstBytes + 4, 0xEE);
  EXPECT_EQ(ConvertSampleFormat(dst.data(), dstCode, src.data(), srcCode, 1,
                                static_cast<uint32_t>(src.size())),
            dst.data());
  for (size_t k = dstBytes; k < dst.size(); ++k) EXPECT_EQ(dst[k], 0xEE) << "wrote past the frame";
  dst.resize(dstBytes);
  return dst;
}

// Codes use the 1 to 12 numbering, and the size of expected also sets how many output bytes are
// checked.
struct Case {
  const char* what;
  uint32_t srcCode;
  std::vector<uint8_t> src;
  uint32_t dstCode;
  std::vector<uint8_t> expected;
};

// Every expected value below is worked out by hand from the sample and
// channel rules.
std::vector<Case> EdgeCases() {
  // The float nearest 1/127 must stay at byte 128, one step short, while the float nearest 1/32767
  // reaches short 1.
  const float nearest1over127 = 1.0f / 127.0f;
  const float nearest1over32767 = 1.0f / 32767.0f;
  // The integer pairs match a sign-keeping shift by the width difference, rounding down: short -1
  // to byte is -1 >> 8 = -1, plus 128 gives 127; int -65537 to short gives -2; byte 255 to short
  // is 127 << 8 = 32512. The stereo-to-mono rows match halving each channel toward zero and
  // adding: (3, 3) gives 1 + 1 = 2, (-1, -1) gives 0 + 0, and the 32767 pair gives 32766. Bytes
  // halve their stored values, so (1, 1) gives 0 and (0, 255) gives 0 + 127.
  return {
      {"short -1 to byte", 2, S16(-1), 1, U8(127)},
      {"short 255 to byte", 2, S16(255), 1, U8(128)},
      {"short 256 to byte", 2, S16(256), 1, U8(129)},
      {"short -32768 to byte", 2, S16(-32768), 1, U8(0)},
      {"short 32767 to byte", 2, S16(32767), 1, U8(255)},
      {"int 65535 to short", 4, S32(65535), 2, S16(0)},
      {"int 65536 to short", 4, S32(65536), 2, S16(1)},
      {"int -1 to short", 4, S32(-1), 2, S16(-1)},
      {"int -65537 to short", 4, S32(-65537), 2, S16(-2)},
      {"int24 -1 to short", 3, S24(-1), 2, S16(-1)},
      {"byte 0 to short", 1, U8(0), 2, S16(-32768)},
      {"byte 128 to short", 1, U8(128), 2, S16(0)},
      {"byte 255 to short", 1, U8(255), 2, S16(32512)},
      {"short -32768 to int", 2, S16(-32768), 4, S32(-2147483647 - 1)},
      {"short 1 to int24", 2, S16(1), 3, S24(256)},
      {"int24 8388607 to int", 3, S24(8388607), 4, S32(2147483392)},
      {"float 0 to byte", 5, F32(0.0f), 1, U8(128)},
      {"float 1 to byte", 5, F32(1.0f), 1, U8(255)},
      {"float -1 to byte", 5, F32(-1.0f), 1, U8(1)},
      {"float 0.5 to byte", 5, F32(0.5f), 1, U8(191)},
      {"float -0.5 to byte", 5, F32(-0.5f), 1, U8(64)},
      {"float -1.5 to byte", 5, F32(-1.5f), 1, U8(0)},
      {"float nearest 1/127 to byte", 5, F32(nearest1over127), 1, U8(128)},
      {"float 1 to short", 5, F32(1.0f), 2, S16(32767)},
      {"float -1 to short", 5, F32(-1.0f), 2, S16(-32767)},
      {"float -1.5 to short", 5, F32(-1.5f), 2, S16(-32768)},
      {"float 0.5 to short", 5, F32(0.5f), 2, S16(16383)},
      {"float nearest 1/32767 to short", 5, F32(nearest1over32767), 2, S16(1)},
      {"float 1 to int", 5, F32(1.0f), 4, S32(2147483647)},
      {"float -1 to int", 5, F32(-1.0f), 4, S32(-2147483647 - 1)},
      {"float 0.5 to int", 5, F32(0.5f), 4, S32(1073741824)},
      {"float 1 to int24", 5, F32(1.0f), 3, S24(8388607)},
      {"float -1 to int24", 5, F32(-1.0f), 3, S24(-8388608)},
      {"double 1 to short", 6, F64(1.0), 2, S16(32767)},
      {"double -1 to short", 6, F64(-1.0), 2, S16(-32767)},
      {"double 0.5/32767 to short", 6, F64(0.5 / 32767), 2, S16(1)},
      {"double -0.5/32767 to short", 6, F64(-0.5 / 32767), 2, S16(-1)},
      {"double 1 to int", 6, F64(1.0), 4, S32(2147483647)},
      {"double -1 to int", 6, F64(-1.0), 4, S32(-2147483647)},
      {"double 1 to int24", 6, F64(1.0), 3, S24(8388607)},
      {"double -1 to int24", 6, F64(-1.0), 3, S24(-8388608)},
      {"double -1 to byte", 6, F64(-1.0), 1, U8(0)},
      {"double 1 to byte", 6, F64(1.0), 1, U8(255)},
      {"double -2/127 to byte", 6, F64(-2.0 / 127), 1, U8(125)},
      {"double 2/127 to byte", 6, F64(2.0 / 127), 1, U8(130)},
      {"double -1/127 to byte", 6, F64(-1.0 / 127), 1, U8(126)},
      {"double -0.3/127 to byte", 6, F64(-0.3 / 127), 1, U8(127)},
      {"double -0.5/127 to byte", 6, F64(-0.5 / 127), 1, U8(127)},
      {"double -1.5/127 to byte", 6, F64(-1.5 / 127), 1, U8(126)},
      {"double 0.5/127 to byte", 6, F64(0.5 / 127), 1, U8(129)},
      {"double 0 to byte", 6, F64(0.0), 1, U8(128)},
      {"short to float", 2, S16(-32768), 5, F32(static_cast<float>(-32768.0 / 32767.0))},
      {"byte 0 to double", 1, U8(0), 6, F64(-128.0 / 127.0)},
      {"int24 -8388608 to double", 3, S24(-8388608), 6, F64(-2147483648.0 / 2147483647.0)},
      {"float to double widens", 5, F32(0.1f), 6, F64(static_cast<double>(0.1f))},
      {"double to float rounds", 6, F64(0.1), 5, F32(0.1f)},
      {"double beyond float range", 6, F64(1e300), 5, F32(std::numeric_limits<float>::infinity())},
      {"infinity clamps to int", 5, F32(-std::numeric_limits<float>::infinity()), 4, S32(-2147483647 - 1)},
      {"infinity clamps to short", 6, F64(std::numeric_limits<double>::infinity()), 2, S16(32767)},
      {"NaN float to short is silence", 5, F32(std::numeric_limits<float>::quiet_NaN()), 2, S16(0)},
      {"NaN double to byte is silence", 6, F64(std::numeric_limits<double>::quiet_NaN()), 1, U8(128)},
      {"NaN double to int24 is silence", 6, F64(std::nan("")), 3, S24(0)},
      {"NaN float to int is silence", 5, F32(std::nanf("")), 4, S32(0)},
      // Channel rule.
      {"stereo short (3,3) to mono", 8, Cat(S16(3), S16(3)), 2, S16(2)},
      {"stereo short (1,1) to mono", 8, Cat(S16(1), S16(1)), 2, S16(0)},
      {"stereo short (-1,-1) to mono", 8, Cat(S16(-1), S16(-1)), 2, S16(0)},
      {"stereo short (3,-3) to mono", 8, Cat(S16(3), S16(-3)), 2, S16(0)},
      {"stereo short (-3,-2) to mono", 8, Cat(S16(-3), S16(-2)), 2, S16(-2)},
      {"stereo short min to mono", 8, Cat(S16(-32768), S16(-32768)), 2, S16(-32768)},
      {"stereo short max to mono", 8, Cat(S16(32767), S16(32767)), 2, S16(32766)},
      {"stereo byte (255,255) to mono", 7, Cat(U8(255), U8(255)), 1, U8(254)},
      {"stereo byte (129,129) to mono", 7, Cat(U8(129), U8(129)), 1, U8(128)},
      {"stereo byte (0,255) to mono", 7, Cat(U8(0), U8(255)), 1, U8(127)},
      {"stereo byte (1,1) to mono", 7, Cat(U8(1), U8(1)), 1, U8(0)},
      {"stereo double 1/127 to mono byte", 12, Cat(F64(1.0 / 127), F64(1.0 / 127)), 1, U8(128)},
      {"stereo int max to mono", 10, Cat(S32(2147483647), S32(2147483647)), 4, S32(2147483646)},
      {"stereo int24 max to mono", 9, Cat(S24(8388607), S24(8388607)), 3, S24(8388606)},
      {"stereo float to mono", 11, Cat(F32(0.5f), F32(0.25f)), 5, F32(0.375f)},
      {"stereo double to mono", 12, Cat(F64(0.5), F64(0.25)), 6, F64(0.375)},
      {"mono short to stereo", 2, S16(5), 8, Cat(S16(5), S16(5))},
      {"mono float to stereo short", 5, F32(0.5f), 8, Cat(S16(16383), S16(16383))},
      {"stereo short to stereo byte", 8, Cat(S16(256), S16(-1)), 7, Cat(U8(129), U8(127))},
  };
}

TEST(ConvertSampleFormat, EdgeValuesFollowTheSampleAndChannelRules) {
  for (const Case& c : EdgeCases()) {
    const size_t dstBytes = c.expected.size();
    EXPECT_EQ(ConvertOne(c.srcCode, c.src, c.dstCode, dstBytes), c.expected) << c.what;
  }
}

TEST(ConvertSampleFormat, StereoFrameLayoutIsLeftThenRight) {
  const std::vector<uint8_t> src = Cat(S16(1), S16(-1));
  // Left sample 1 is 01 00 and right sample -1 is FF FF, so the left one comes first in the frame.
  EXPECT_EQ(ConvertOne(8, src, 8, 4), (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF}));
}

TEST(ConvertSampleFormat, SameCodeWithLargerStridePacksTheFrames) {
  // Mono int24 frames stored one every 4 bytes, the fourth byte foreign.
  const std::vector<uint8_t> src = {1, 2, 3, 0xAA, 4, 5, 6, 0xBB, 7, 8, 9, 0xCC};
  std::vector<uint8_t> dst(9, 0);
  // With count 3 and stride 4, each 3-byte sample is copied and the fourth byte of each source
  // frame is dropped, packing the output.
  ConvertSampleFormat(dst.data(), 3, src.data(), 3, 3, 4);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ConvertSampleFormat, StrideSkipsBytesBetweenFramesForOtherPairs) {
  // short frames every 3 bytes, converted to int.
  const std::vector<uint8_t> src = {0x01, 0x00, 0x77, 0xFF, 0xFF, 0x77};
  std::vector<uint8_t> dst(8, 0);
  // 0x0001 and 0xFFFF, read as short 1 and -1, shift by 16 into int 65536 and -65536. The 0x77
  // bytes are skipped by the 3-byte stride.
  ConvertSampleFormat(dst.data(), 4, src.data(), 2, 2, 3);
  EXPECT_EQ(dst, Cat(S32(65536), S32(-65536)));
}

TEST(ConvertSampleFormat, SameCodeAndFrameStrideIsAPlainCopy) {
  // These are five stereo double frames of 16 bytes each, with code 12 in and out and a stride
  // equal to the frame size.
  std::vector<uint8_t> src(16 * 5);
  for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(k * 7 + 3);
  std::vector<uint8_t> dst(src.size(), 0);
  // Bit patterns that are NaNs as doubles still come through unchanged.
  ConvertSampleFormat(dst.data(), 12, src.data(), 12, 5, 16);
  EXPECT_EQ(dst, src);
}

TEST(ConvertSampleFormat, InvalidCodesAndZeroCountWriteNothing) {
  const std::vector<uint8_t> src(64, 0x11);
  // Codes 0 and 13 lie just outside 1 to 12, on either side. Each such call returns dst and leaves
  // all 64 bytes at 0xEE.
  for (auto [s, d] : {std::pair{0u, 2u}, std::pair{13u, 2u}, std::pair{2u, 13u}, std::pair{2u, 0u},
                      std::pair{0u, 0u}}) {
    std::vector<uint8_t> dst(64, 0xEE);
    EXPECT_EQ(ConvertSampleFormat(dst.data(), d, src.data(), s, 4, 2), dst.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE)) << s << " -> " << d;
  }
  std::vector<uint8_t> dst(64, 0xEE);
  // A zero frame count with valid codes writes nothing as well.
  ConvertSampleFormat(dst.data(), 5, src.data(), 2, 0, 2);
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
}

// Every one of the 144 pairs carries a value of about a quarter of full scale
// (positive on the left, negative on the right of stereo sources) through.
double ReadNormalised(uint32_t code, const uint8_t* p) {
  // (code - 1) % 6 gives the sample type for mono and stereo codes alike, and only the first
  // sample at p is read.
  switch ((code - 1) % 6) {
    case 0: return (p[0] - 128) / 127.0;
    case 1: { int16_t v; std::memcpy(&v, p, 2); return v / 32767.0; }
    // The three int24 bytes go into the top of an int32, so dividing by the int32 full scale puts
    // int24 on the same -1 to 1 scale.
    case 2: { const int32_t t = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24)); return t / 2147483647.0; }
    case 3: { int32_t v; std::memcpy(&v, p, 4); return v / 2147483647.0; }
    case 4: { float v; std::memcpy(&v, p, 4); return v; }
    default: { double v; std::memcpy(&v, p, 8); return v; }
  }
}

std::vector<uint8_t> QuarterScale(uint32_t code, double value) {
  switch ((code - 1) % 6) {
    // Byte 128 plus lround(0.25 * 127) = 32 gives 160; for -0.125, lround(-15.875) = -16 gives
    // 112.
    case 0: return U8(static_cast<uint8_t>(128 + std::lround(value * 127)));
    case 1: return S16(static_cast<int16_t>(std::lround(value * 32767)));
    // int24 uses its own full scale of 8388607, which the reader above shifts up by 8 bits.
    case 2: return S24(static_cast<int32_t>(std::lround(value * 8388607)));
    case 3: return S32(static_cast<int32_t>(std::lround(value * 2147483647.0)));
    case 4: return F32(static_cast<float>(value));
    default: return F64(value);
  }
}

TEST(ConvertSampleFormat, EveryPairCarriesTheValueThrough) {
  // Bytes per sample by type index: byte, short, int24, int, float, double.
  const uint32_t sampleBytes[6] = {1, 2, 3, 4, 4, 8};
  for (uint32_t s = 1; s <= 12; ++s) {
    for (uint32_t d = 1; d <= 12; ++d) {
      const bool srcStereo = s > 6, dstStereo = d > 6;
      std::vector<uint8_t> src = QuarterScale(s, 0.25);
      // Stereo sources get -0.125 on the right, so that a mono destination expects their mean,
      // (0.25 - 0.125) / 2 = 0.0625, rather than a copy of the left.
      if (srcStereo) src = Cat(src, QuarterScale(s, -0.125));
      const uint32_t db = sampleBytes[(d - 1) % 6];
      const std::vector<uint8_t> out = ConvertOne(s, src, d, db * (dstStereo ? 2 : 1));
      const double left = ReadNormalised(d, out.data());
      const double expectLeft = srcStereo && !dstStereo ? (0.25 - 0.125) / 2 : 0.25;
      // A tolerance of 0.02 covers byte rounding, where one step is 1/127 (about 0.008), and the
      // halving in the channel rule.
      EXPECT_NEAR(left, expectLeft, 0.02) << s << " -> " << d;
      if (dstStereo) {
        const double right = ReadNormalised(d, out.data() + db);
        // A mono source is duplicated into both channels, so the right side also expects 0.25.
        EXPECT_NEAR(right, srcStereo ? -0.125 : 0.25, 0.02) << s << " -> " << d;
      }
    }
  }
}

}  // namespace
