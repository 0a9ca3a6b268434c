/*
 * Tests the conversions between a double sample value and each stored sample type (unsigned byte,
 * short, int, int24, float and double), along with clip counting, silence fill, choosing the type
 * from a format tag and bit count, and the numbered sample format codes. For the integer types,
 * DoubleToSample clamps to [-1, 1], scales by the type's positive full scale and rounds half away
 * from zero. StoreSample skips the clamp and only saturates at the type's limits. The int24
 * results match the int32 conversion shifted right by 8.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "dsp/SampleFormatCode.h"
#include "dsp/SampleTypes.h"

using namespace velmarod;

namespace {

int Int24Value(int24 v) { return v.Value(); }

// Copies raw bytes into a vector so that memory layouts compare element by element and a failure
// prints every byte.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

}  // namespace

// A byte stores 128 + round(x * 127): for example, 1/127 gives 129 and -1 gives 1, so the clamped
// form never produces byte 0.
TEST(StoreRule, ByteFigures) {
  EXPECT_EQ(DoubleToSample<uint8_t>(0.0), 128);
  EXPECT_EQ(DoubleToSample<uint8_t>(1.0 / 127), 129);
  EXPECT_EQ(DoubleToSample<uint8_t>(-1.0 / 127), 127);
  EXPECT_EQ(DoubleToSample<uint8_t>(-1.0), 1);
  EXPECT_EQ(DoubleToSample<uint8_t>(1.0), 255);
  // Rounding half away from zero happens before 128 is added.
  EXPECT_EQ(DoubleToSample<uint8_t>(0.5 / 127), 129);
  EXPECT_EQ(DoubleToSample<uint8_t>(-0.5 / 127), 127);
  // 0.4/127 scales to 0.4, which rounds to 0, so the byte stays at 128.
  EXPECT_EQ(DoubleToSample<uint8_t>(0.4 / 127), 128);
  EXPECT_EQ(DoubleToSample<uint8_t>(-0.4 / 127), 128);
}

TEST(StoreRule, EveryByteReadsAndStoresBackUnchanged) {
  // The loop starts at 1 because byte 0 reads below -1 and cannot come back unchanged.
  for (int b = 1; b <= 255; ++b) {
    const uint8_t s = static_cast<uint8_t>(b);
    EXPECT_EQ(DoubleToSample<uint8_t>(SampleToDouble(s)), s) << b;
  }
  // Byte 0 reads below -1 and stores back as the clamped -1.
  EXPECT_DOUBLE_EQ(SampleToDouble(uint8_t{0}), -128.0 / 127.0);
  EXPECT_EQ(DoubleToSample<uint8_t>(SampleToDouble(uint8_t{0})), 1);
}

TEST(StoreRule, ShortFigures) {
  EXPECT_EQ(DoubleToSample<int16_t>(1.0), 32767);
  EXPECT_EQ(DoubleToSample<int16_t>(-1.0), -32767);
  EXPECT_EQ(DoubleToSample<int16_t>(0.5), 16384);   // 16383.5 away from zero
  EXPECT_EQ(DoubleToSample<int16_t>(-0.5), -16384);
  EXPECT_EQ(DoubleToSample<int16_t>(0.0), 0);
  // This is rounding to nearest, not truncation: 100.4 gives 100 and -100.6 gives -101.
  EXPECT_EQ(DoubleToSample<int16_t>(100.4 / 32767), 100);
  EXPECT_EQ(DoubleToSample<int16_t>(-100.6 / 32767), -101);
  // -32768 reads as -32768/32767, just below -1, and the clamped store brings it back to -32767,
  // so the clamped range is symmetric.
  EXPECT_EQ(DoubleToSample<int16_t>(SampleToDouble(int16_t{-32768})), -32767);
  // Without the clamp to [-1, 1] the type's range still holds.
  EXPECT_EQ(StoreSample<int16_t>(SampleToDouble(int16_t{-32768})), -32768);
  // 3.0 * 32767 is beyond the type's range and saturates at 32767; -3.0 saturates at -32768.
  EXPECT_EQ(StoreSample<int16_t>(3.0), 32767);
  EXPECT_EQ(StoreSample<int16_t>(-3.0), -32768);
}

TEST(StoreRule, IntFigures) {
  EXPECT_EQ(DoubleToSample<int32_t>(1.0), 2147483647);
  EXPECT_EQ(DoubleToSample<int32_t>(-1.0), -2147483647);
  EXPECT_EQ(DoubleToSample<int32_t>(0.25), 536870912);  // 536870911.75
  EXPECT_EQ(StoreSample<int32_t>(-2.0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(StoreSample<int32_t>(2.0), std::numeric_limits<int32_t>::max());
  // These values come back unchanged; the int32 minimum is left out because it reads below -1.
  for (int32_t v : {0, 1, -1, 12345678, -12345678, 2147483647, -2147483647})
    EXPECT_EQ(DoubleToSample<int32_t>(SampleToDouble(v)), v) << v;
}

TEST(StoreRule, Int24Edges) {
  // 2147483647 >> 8 = 8388607.
  EXPECT_EQ(Int24Value(DoubleToSample<int24>(1.0)), 8388607);
  EXPECT_EQ(Int24Value(DoubleToSample<int24>(-1.0)), -8388608);  // upper 24 bits of -2147483647
  EXPECT_EQ(Int24Value(DoubleToSample<int24>(0.0)), 0);
  // 0.5 x 2147483647 = 1073741823.5 -> 1073741824 -> >> 8 = 4194304
  EXPECT_EQ(Int24Value(DoubleToSample<int24>(0.5)), 4194304);
  // A small negative value keeps its sign through the arithmetic shift.
  EXPECT_EQ(Int24Value(DoubleToSample<int24>(-1.0 / 2147483647.0)), -1);
  for (int32_t v : {0, 1, -1, 4194304, -4194304, 8388607, -8388607, -8388608}) {
    const int24 s = int24::FromValue(v);
    EXPECT_EQ(Int24Value(s), v);
    // Reading scales the 24-bit value up by 256 onto the 32-bit full scale, so 8388607 reads just
    // under 1.
    EXPECT_DOUBLE_EQ(SampleToDouble(s), static_cast<double>(v * 256.0) / 2147483647.0) << v;
    if (v != -8388608) {
      EXPECT_EQ(Int24Value(DoubleToSample<int24>(SampleToDouble(s))), v) << v;
    }
  }
}

TEST(StoreRule, Int24ByteLayout) {
  const struct {
    int32_t value;
    uint8_t bytes[3];
  } cases[] = {{-1, {0xFF, 0xFF, 0xFF}}, {8388607, {0xFF, 0xFF, 0x7F}}, {-8388608, {0x00, 0x00, 0x80}},
               {1, {0x01, 0x00, 0x00}}};
  for (const auto& c : cases) {
    const int24 s = int24::FromValue(c.value);
    EXPECT_EQ(Bytes(&s, 3), Bytes(c.bytes, 3)) << c.value;
  }
  // A stereo short frame with left 1 and right -1.
  StereoFrame<int16_t> f{1, -1};
  // Left comes before right, each short least significant byte first: 1 is 01 00 and -1 is FF FF.
  const uint8_t expected[4] = {0x01, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(&f, 4), Bytes(expected, 4));
}

// Float and double are clamped to [-1, 1] but not scaled; StoreSample keeps values beyond 1.
TEST(StoreRule, FloatAndDoubleClampOnlyToUnitRange) {
  EXPECT_EQ(DoubleToSample<float>(1.5), 1.0f);
  EXPECT_EQ(DoubleToSample<float>(-7.0), -1.0f);
  EXPECT_EQ(DoubleToSample<double>(0.3), 0.3);
  EXPECT_EQ(StoreSample<double>(1.5), 1.5);
  EXPECT_EQ(StoreSample<float>(1.5), 1.5f);
}

// NaN stores the type's silence: 128 for a byte and 0 for the signed types.
TEST(StoreRule, NanStoresSilence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(DoubleToSample<uint8_t>(nan), 128);
  EXPECT_EQ(DoubleToSample<int16_t>(nan), 0);
  EXPECT_EQ(Int24Value(DoubleToSample<int24>(nan)), 0);
}

TEST(StoreRule, CountedFormCountsOnlyValuesOutsideUnitRange) {
  // Exactly ±1.0 adds nothing; each of the seven calls beyond the unit range that follow adds one,
  // giving 7.
  uint64_t tally = 0;
  EXPECT_EQ(DoubleToSampleCounted<int16_t>(1.0, tally), 32767);
  EXPECT_EQ(DoubleToSampleCounted<int16_t>(-1.0, tally), -32767);
  EXPECT_EQ(tally, 0u);
  EXPECT_EQ(DoubleToSampleCounted<int16_t>(1.5, tally), 32767);
  EXPECT_EQ(DoubleToSampleCounted<uint8_t>(1.5, tally), 255);
  EXPECT_EQ(DoubleToSampleCounted<uint8_t>(-1.5, tally), 1);
  EXPECT_EQ(DoubleToSampleCounted<int32_t>(1.5, tally), 2147483647);
  EXPECT_EQ(Int24Value(DoubleToSampleCounted<int24>(1.5, tally)), 8388607);
  EXPECT_EQ(DoubleToSampleCounted<float>(1.5, tally), 1.0f);
  EXPECT_EQ(DoubleToSampleCounted<double>(-1.5, tally), -1.0);
  EXPECT_EQ(tally, 7u);

  // The counted form also takes an atomic double; the in-range 0.5 adds nothing, so the count ends
  // at 1.0.
  std::atomic<double> counter{0.0};
  EXPECT_EQ(DoubleToSampleCounted<int16_t>(1.5, counter), 32767);
  EXPECT_EQ(DoubleToSampleCounted<int16_t>(0.5, counter), 16384);
  EXPECT_EQ(counter.load(), 1.0);
}

// 8 threads times 20000 adds make 160000, an integer that a double holds exactly, so any lost add
// shows as a shortfall.
TEST(ClipCounters, ConcurrentAddsAreNotLost) {
  std::atomic<double> counter{0.0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) AddToCounter(counter, 1.0);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter.load(), 160000.0);
}

// The 0xAA bytes mark the boundary: 5 byte samples become 128, 4 int24 samples become 12 zero
// bytes, and the next byte is untouched.
TEST(Silence, FillPerType) {
  uint8_t buf[24];
  std::memset(buf, 0xAA, sizeof buf);
  FillSilence<uint8_t>(buf, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], 128);
  EXPECT_EQ(buf[5], 0xAA);
  std::memset(buf, 0xAA, sizeof buf);
  FillSilence<int24>(buf, 4);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(buf[12], 0xAA);
}

// Tag 3 gives Double at 64 bits and Float at any other count; any other tag goes by bits alone: 8
// is Byte, 24 is Int24, 32 is Int, and everything else (12 and 64 included) is Short.
TEST(Dispatch, RuleFromFormat) {
  EXPECT_EQ(SampleTypeOf(3, 64), SampleType::Double);
  EXPECT_EQ(SampleTypeOf(3, 32), SampleType::Float);
  EXPECT_EQ(SampleTypeOf(3, 16), SampleType::Float);  // any other bit count with tag 3
  EXPECT_EQ(SampleTypeOf(1, 8), SampleType::Byte);
  EXPECT_EQ(SampleTypeOf(1, 24), SampleType::Int24);
  EXPECT_EQ(SampleTypeOf(1, 32), SampleType::Int);
  EXPECT_EQ(SampleTypeOf(1, 16), SampleType::Short);
  EXPECT_EQ(SampleTypeOf(1, 12), SampleType::Short);
  EXPECT_EQ(SampleTypeOf(0xFFFE, 24), SampleType::Int24);  // tag other than 3 goes by bits
  EXPECT_EQ(SampleTypeOf(1, 64), SampleType::Short);

  const SampleType all[] = {SampleType::Byte, SampleType::Short, SampleType::Int,
                            SampleType::Float, SampleType::Double, SampleType::Int24};
  const size_t sizes[] = {1, 2, 4, 4, 8, 3};
  for (int i = 0; i < 6; ++i) {
    // The generic lambda receives a tag whose ::type is the stored type; a size of 3 for int24
    // shows it carries no padding.
    const size_t size = DispatchSampleType(all[i], [](auto tag) { return sizeof(typename decltype(tag)::type); });
    EXPECT_EQ(size, sizes[i]);
    EXPECT_EQ(SampleBytes(all[i]), sizes[i]);
  }
}

TEST(SampleFormatCodes, FrameBytes) {
  // Codes 1 to 6 are mono and 7 to 12 are the same types in stereo with twice the frame bytes; 0
  // and anything above 12 give 0.
  const uint32_t expected[] = {1, 2, 3, 4, 4, 8, 2, 4, 6, 8, 8, 16};
  for (uint32_t c = 1; c <= 12; ++c) EXPECT_EQ(GetFrameBytes(c), expected[c - 1]) << c;
  EXPECT_EQ(GetFrameBytes(0), 0u);
  EXPECT_EQ(GetFrameBytes(13), 0u);
  EXPECT_EQ(GetFrameBytes(4294967295u), 0u);
  for (uint32_t c = 1; c <= 6; ++c) {
    EXPECT_EQ(SampleFormatChannels(c), 1u);
    EXPECT_EQ(SampleFormatChannels(c + 6), 2u);
    EXPECT_EQ(SampleFormatType(c), SampleFormatType(c + 6));
    EXPECT_EQ(GetFrameBytes(c), SampleBytes(SampleFormatType(c)));
  }
}

TEST(SampleFormatCodes, MappingFromWaveFormat) {
  // The stereo code is the mono one plus 6: 8-bit stereo is 1 + 6 = 7 and 24-bit stereo is 3 + 6 =
  // 9.
  EXPECT_EQ(SampleFormatCodeOf(1, 8, 2), 7u);
  EXPECT_EQ(SampleFormatCodeOf(1, 24, 2), 9u);
  EXPECT_EQ(SampleFormatCodeOf(3, 64, 1), 6u);
  EXPECT_EQ(SampleFormatCodeOf(3, 64, 2), 12u);
  EXPECT_EQ(SampleFormatCodeOf(1, 16, 1), 2u);
  // Combinations without a code give 0: 20-bit PCM, 16-bit float, three channels, and tags 0xFFFE
  // and 2.
  EXPECT_EQ(SampleFormatCodeOf(1, 20, 1), 0u);
  EXPECT_EQ(SampleFormatCodeOf(3, 16, 1), 0u);
  EXPECT_EQ(SampleFormatCodeOf(1, 16, 3), 0u);
  EXPECT_EQ(SampleFormatCodeOf(0xFFFE, 16, 2), 0u);
  EXPECT_EQ(SampleFormatCodeOf(2, 16, 2), 0u);
}
