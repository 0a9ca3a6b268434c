// The measure of what samples hold, in every layout a WAV file or a decoder
// gives: the figures below are worked out by hand from the samples written.
#include "dsp/SampleLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace velmarod;

namespace {

template <class T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> Pcm24(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) {
    for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
  }
  return bytes;
}

struct Expected {
  double sumSquares;
  double peak;
  uint64_t near, at, beyond, nonFinite, atFlat, reachingFlat;
  bool sound;
};

void ExpectFigures(const SampleLevels& l, uint64_t samples, const Expected& e) {
  EXPECT_EQ(l.samples, samples);
  EXPECT_NEAR(l.sumSquares, e.sumSquares, 1e-9);
  EXPECT_NEAR(l.peak, e.peak, 1e-9);
  EXPECT_EQ(l.nearFullScale, e.near);
  EXPECT_EQ(l.atFullScale, e.at);
  EXPECT_EQ(l.beyondFullScale, e.beyond);
  EXPECT_EQ(l.nonFinite, e.nonFinite);
  EXPECT_EQ(l.atFlat, e.atFlat);
  EXPECT_EQ(l.reachingFlat, e.reachingFlat);
  EXPECT_EQ(l.sound, e.sound);
}

// Every layout on the program's scale (32767 in 16 bits is 1.0, 255 in 8
// bits): the loud samples, those at and beyond full scale, and the flat tops
// of three samples or more of one channel on one side.
TEST(SampleLevels, EveryLayoutIsMeasuredOnTheProgramsScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double h16 = 16384.0 / 32767.0;  // half scale in 16 bits
  struct Case {
    const char* name;
    uint16_t tag, bits, channels;
    std::vector<uint8_t> bytes;
    uint64_t samples;
    Expected expected;
  };
  const Case cases[] = {
      // 255 and 0 are the extremes; 128 is silence; 254 is loud, not at full scale.
      {"8-bit mono", 1, 8, 1, {255, 255, 255, 128, 0, 254}, 6,
       {3.0 + std::pow(128.0 / 127.0, 2) + std::pow(126.0 / 127.0, 2), 128.0 / 127.0, 5, 4, 0, 0, 3, 3, true}},
      // Channel 0 holds a flat top of three; channel 1 none, and in the
      // interleaved file no three samples in a row are at full scale.
      {"16-bit stereo", 1, 16, 2, BytesOf<int16_t>({32767, 16384, 32767, -16384, 32767, 32767, 0, -32768}), 8,
       {4.0 + 2 * h16 * h16 + std::pow(32768.0 / 32767.0, 2), 32768.0 / 32767.0, 5, 5, 0, 0, 3, 3, true}},
      // A run broken by a change of side is two runs.
      {"24-bit mono", 1, 24, 1, Pcm24({8388607, 8388607, -8388608, -8388608, -8388608, 4194304}), 6,
       {2.0 + 3 * std::pow(8388608.0 / 8388607.0, 2) + std::pow(4194304.0 / 8388607.0, 2), 8388608.0 / 8388607.0, 5,
        5, 0, 0, 3, 3, true}},
      {"32-bit mono, loud but not at full scale", 1, 32, 1, BytesOf<int32_t>({2126008812, 2126008812, 0}), 3,
       {2 * std::pow(2126008812.0 / 2147483647.0, 2), 2126008812.0 / 2147483647.0, 2, 0, 0, 0, 0, 0, true}},
      // Beyond full scale on the same side goes on with a run at full scale
      // for what playback makes of it (reaching), not for what is held (at).
      {"float mono", 3, 32, 1,
       BytesOf<float>({1.0f, 1.0f, 1.0f, 2.0f, -4.0f, std::numeric_limits<float>::infinity(), 0.5f}), 7,
       {3.0 + 4.0 + 16.0 + 0.25, 4.0, 3, 3, 2, 1, 3, 4, true}},
      {"double stereo", 3, 64, 2, BytesOf<double>({-1.0, 0.0, -1.0, nan, -1.0, 0.0, 0.995, 0.0}), 8,
       {3.0 + 0.995 * 0.995, 1.0, 4, 3, 0, 1, 3, 3, true}},
      {"float silence, negative zeros", 3, 32, 1, BytesOf<float>({-0.0f, 0.0f, -0.0f}), 3,
       {0, 0, 0, 0, 0, 0, 0, 0, false}},
      // The smallest float is sound, though its square is far below any sum.
      {"the smallest float", 3, 32, 1, BytesOf<float>({0.0f, std::numeric_limits<float>::denorm_min()}), 2,
       {0, std::numeric_limits<float>::denorm_min(), 0, 0, 0, 0, 0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleLevels whole;
    ASSERT_TRUE(MeasureSamples(c.bytes.data(), c.bytes.size(), c.tag, c.bits, c.channels, whole));
    ExpectFigures(whole, c.samples, c.expected);
    // One sample at a time, as blocks that end inside a frame give them: the
    // channels and the runs go on from one call to the next.
    SampleLevels pieces;
    const size_t width = c.bits / 8;
    for (size_t at = 0; at < c.bytes.size(); at += width) {
      ASSERT_TRUE(MeasureSamples(c.bytes.data() + at, width, c.tag, c.bits, c.channels, pieces));
    }
    ExpectFigures(pieces, c.samples, c.expected);
  }
}

TEST(SampleLevels, TheLevelIsTheRmsOverEverySampleAndSharesAreOfEverySample) {
  // A square wave of half scale in 16 bits, half of the file silent.
  std::vector<int16_t> values(1000, 0);
  for (size_t i = 0; i < 500; ++i) values[i] = i % 2 == 0 ? 16384 : -16384;
  values[600] = 32767;
  values[601] = 32767;
  const std::vector<uint8_t> bytes = BytesOf(values);
  SampleLevels l;
  ASSERT_TRUE(MeasureSamples(bytes.data(), bytes.size(), 1, 16, 1, l));
  const double h = 16384.0 / 32767.0;
  EXPECT_NEAR(l.RmsDbfs(), 10.0 * std::log10((500 * h * h + 2.0) / 1000.0), 1e-9);
  EXPECT_DOUBLE_EQ(l.ShareOf(l.atFullScale), 0.002);
  EXPECT_EQ(l.atFlat, 0u);  // two samples in a row are a peak, not a flat top

  SampleLevels silence;
  EXPECT_EQ(silence.RmsDbfs(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(silence.ShareOf(5), 0.0);
  const std::vector<uint8_t> zeros(64, 0);
  ASSERT_TRUE(MeasureSamples(zeros.data(), zeros.size(), 1, 16, 2, silence));
  EXPECT_EQ(silence.RmsDbfs(), -std::numeric_limits<double>::infinity());

  // Two measures added are the measure of both.
  SampleLevels both = l;
  both.Add(silence);
  EXPECT_EQ(both.samples, 1032u);
  EXPECT_EQ(both.atFullScale, 2u);
  EXPECT_NEAR(both.RmsDbfs(), 10.0 * std::log10((500 * h * h + 2.0) / 1032.0), 1e-9);
}

TEST(SampleLevels, OtherLayoutsAreNotMeasured) {
  const std::vector<uint8_t> bytes(12, 0x40);
  SampleLevels l;
  EXPECT_FALSE(MeasureSamples(bytes.data(), bytes.size(), 1, 12, 1, l));
  EXPECT_FALSE(MeasureSamples(bytes.data(), bytes.size(), 3, 16, 1, l));
  EXPECT_FALSE(MeasureSamples(bytes.data(), bytes.size(), 0x55, 16, 1, l));
  EXPECT_EQ(l.samples, 0u);
}

// The MPEG decoder's fixed-point samples (full scale 2^28) may go beyond full
// scale; each channel keeps its own runs.
TEST(SampleLevels, FixedPointSamplesOfEachChannel) {
  constexpr int32_t kOne = 1 << 28;
  const std::vector<int32_t> left = {kOne, kOne, kOne, 2 * kOne, kOne / 2};
  const std::vector<int32_t> right = {-kOne, -kOne, 0, 0, 0};
  SampleLevels l;
  MeasureFixedPointSamples(left.data(), 2, 28, 0, l);
  MeasureFixedPointSamples(right.data(), 2, 28, 1, l);
  MeasureFixedPointSamples(left.data() + 2, 3, 28, 0, l);
  MeasureFixedPointSamples(right.data() + 2, 3, 28, 1, l);
  ExpectFigures(l, 10, {3.0 + 4.0 + 0.25 + 2.0, 2.0, 5, 5, 1, 0, 3, 4, true});
}

// Each channel's own level and the number of different values it holds:
// a channel of hiss beside one of music, and a channel that holds only a
// few values beside one that holds many.
TEST(SampleLevels, EachChannelHasItsOwnLevelAndValues) {
  struct Case {
    const char* name;
    uint16_t tag, bits, channels;
    std::vector<uint8_t> bytes;
    double rms0, rms1;      // dBFS, worked out from the samples
    uint32_t values0, values1;
  };
  // 16-bit stereo: the left channel steps through 40 values (-20..19, every
  // one twice), the right holds 0 and -1 only.
  std::vector<int16_t> steps;
  double left = 0.0;
  for (int i = 0; i < 80; ++i) {
    const int16_t v = static_cast<int16_t>(i / 2 - 20);
    steps.push_back(v);
    steps.push_back(static_cast<int16_t>(-(i % 2)));
    left += (v / 32767.0) * (v / 32767.0);
  }
  const double right = 40.0 / (32767.0 * 32767.0);
  // Float mono: +0, -0 and 0.5 are two values; the level is over all four samples.
  // 8-bit stereo: 128 is silence in the left channel, one value.
  const Case cases[] = {
      {"16-bit stereo", 1, 16, 2, BytesOf(steps), 10.0 * std::log10(left / 80.0), 10.0 * std::log10(right / 80.0),
       kManyValues, 2},
      {"float mono", 3, 32, 1, BytesOf<float>({0.0f, -0.0f, 0.5f, 0.5f}), 10.0 * std::log10(0.5 / 4.0),
       -std::numeric_limits<double>::infinity(), 2, 0},
      {"8-bit stereo", 1, 8, 2, {128, 255, 128, 1, 128, 255}, -std::numeric_limits<double>::infinity(), 0.0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleLevels whole;
    ASSERT_TRUE(MeasureSamples(c.bytes.data(), c.bytes.size(), c.tag, c.bits, c.channels, whole));
    // Three samples at a time: frames split between calls.
    SampleLevels pieces;
    const size_t width = 3 * (c.bits / 8);
    for (size_t at = 0; at < c.bytes.size(); at += width) {
      const size_t n = std::min(width, c.bytes.size() - at);
      ASSERT_TRUE(MeasureSamples(c.bytes.data() + at, n, c.tag, c.bits, c.channels, pieces));
    }
    for (const SampleLevels* l : {&whole, &pieces}) {
      EXPECT_EQ(l->channels, c.channels);
      if (std::isfinite(c.rms0)) {
        EXPECT_NEAR(l->ChannelRmsDbfs(0), c.rms0, 1e-9);
      } else {
        EXPECT_EQ(l->ChannelRmsDbfs(0), c.rms0);
      }
      if (std::isfinite(c.rms1)) {
        EXPECT_NEAR(l->ChannelRmsDbfs(1), c.rms1, 1e-9);
      } else {
        EXPECT_EQ(l->ChannelRmsDbfs(1), c.rms1);
      }
      EXPECT_EQ(l->channel[0].values.Count(), c.values0);
      EXPECT_EQ(l->channel[1].values.Count(), c.values1);
    }
  }
}

// Values are counted one by one up to kManyValues, whatever their bit
// patterns; a value met again is not counted again, and two measures added
// count the values of both once.
TEST(SampleLevels, DifferentValuesAreCountedUpToMany) {
  DistinctValues values;
  for (uint32_t i = 0; i + 1 < kManyValues; ++i) {
    values.Take(std::ldexp(1.0, -static_cast<int>(i)));
    values.Take(std::ldexp(1.0, -static_cast<int>(i)));
    EXPECT_EQ(values.Count(), i + 1);
  }
  values.Take(-0.0);
  values.Take(0.0);
  EXPECT_EQ(values.Count(), kManyValues);
  values.Take(3.0);
  EXPECT_EQ(values.Count(), kManyValues);

  // Fixed-point samples: the channel given is the channel counted.
  SampleLevels a, b;
  const std::vector<int32_t> ones = {1, 1, 2};
  const std::vector<int32_t> others = {2, 3, -3};
  MeasureFixedPointSamples(ones.data(), ones.size(), 28, 1, a);
  MeasureFixedPointSamples(others.data(), others.size(), 28, 1, b);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.channel[0].values.Count(), 0u);
  EXPECT_EQ(a.channel[1].values.Count(), 2u);
  a.Add(b);
  EXPECT_EQ(a.channel[1].values.Count(), 4u);
  EXPECT_EQ(a.channel[1].samples, 6u);
  EXPECT_NEAR(a.channel[1].sumSquares, (1 + 1 + 4 + 4 + 9 + 9) * std::ldexp(1.0, -56), 1e-30);
  SampleLevels full;
  full.channel[1].values = values;
  a.Add(full);
  EXPECT_EQ(a.channel[1].values.Count(), kManyValues);
}

}  // namespace
