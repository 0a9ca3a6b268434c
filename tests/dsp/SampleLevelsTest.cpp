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

// Samples of an unrounded layout (float, the MPEG decoder's fixed point)
// are counted as the 16-bit samples they round to as well: half a step and
// more away from zero, beyond full scale at full scale. Integer layouts
// count none.
TEST(SampleLevels, UnroundedSamplesAreCountedAsTheyRoundToSixteenBits) {
  // 0.4 and 1.49 steps round down, 0.6 and 1.6 up; +1.5 and 1.0 are both the
  // largest 16-bit value: 0, 1, -1, 2, -2, 32767.
  const double step = 1.0 / 32767.0;
  const std::vector<float> floats = {static_cast<float>(0.4 * step),  static_cast<float>(0.6 * step),
                                     static_cast<float>(-0.6 * step), static_cast<float>(1.49 * step),
                                     static_cast<float>(1.6 * step),  static_cast<float>(-1.6 * step),
                                     0.0f,                            1.5f,
                                     1.0f};
  SampleLevels f;
  ASSERT_TRUE(MeasureSamples(BytesOf(floats).data(), floats.size() * 4, 3, 32, 1, f));
  EXPECT_TRUE(f.unrounded);
  EXPECT_EQ(f.channel[0].values.Count(), 9u);
  EXPECT_EQ(f.channel[0].sixteenBitValues.Count(), 6u);

  // Fixed point of 28 fraction bits: a quiet stretch of seven 16-bit values
  // whose finer bits differ (many values as they are), then a louder one of
  // 41, still far below full scale, after the values as they are counted
  // their many.
  const int64_t fixedStep = (int64_t{1} << 28) / 32767;  // 8192, within a hair of one 16-bit step
  SampleLevels m;
  for (int part = 0; part < 8; ++part) {
    std::vector<int32_t> frame;
    for (int k = 0; k < 1152; ++k) {
      const int64_t steps = part < 4 ? k % 7 - 3 : k % 41 - 20;
      frame.push_back(static_cast<int32_t>(steps * fixedStep + (steps < 0 ? -1 : 1) * (k % 13)));
    }
    MeasureFixedPointSamples(frame.data(), frame.size(), 28, 0, m);
    if (part == 3) {
      EXPECT_EQ(m.channel[0].values.Count(), kManyValues);
      EXPECT_EQ(m.channel[0].sixteenBitValues.Count(), 7u);
    }
  }
  EXPECT_TRUE(m.unrounded);
  EXPECT_EQ(m.channel[0].sixteenBitValues.Count(), kManyValues);

  const std::vector<int16_t> shorts = {0, 1, -1, 2};
  SampleLevels i;
  ASSERT_TRUE(MeasureSamples(BytesOf(shorts).data(), shorts.size() * 2, 1, 16, 1, i));
  EXPECT_FALSE(i.unrounded);
  EXPECT_EQ(i.channel[0].values.Count(), 4u);
  EXPECT_EQ(i.channel[0].sixteenBitValues.Count(), 0u);

  // Added, the counts of both and the layout of either.
  i.Add(f);
  EXPECT_TRUE(i.unrounded);
  EXPECT_EQ(i.channel[0].sixteenBitValues.Count(), 6u);
}

}  // namespace

namespace {

// The figures of a stream of samples worked out from their definitions, one
// sample at a time: each sample as (channel, value on the program's scale),
// in the order measured. Channels beyond the eighth share the figures of the
// one eight before them, as the measure keeps them.
struct Reference {
  SampleLevels::Channel channel[SampleLevels::kRunChannels];
  uint64_t samples = 0, near = 0, at = 0, beyond = 0, atFlat = 0, reachingFlat = 0;
  double sumSquares = 0.0, peak = 0.0;
  std::vector<double> values[SampleLevels::kRunChannels];  // every value of each slot, in order
  // Of an unrounded layout: each value as the 16-bit sample it rounds to.
  std::vector<double> sixteen[SampleLevels::kRunChannels];
};

// The 16-bit sample v rounds to: clamped to full scale, scaled, the half
// step away from zero.
double SixteenBitsOf(double v) {
  const double scaled = std::clamp(v, -1.0, 1.0) * 32767.0;
  return scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
}

Reference ReferenceOf(const std::vector<std::pair<unsigned, double>>& stream, bool canExceed) {
  Reference ref;
  for (const auto& [ch, v] : stream) {
    const unsigned r = ch % SampleLevels::kRunChannels;
    ++ref.samples;
    ++ref.channel[r].samples;
    ref.sumSquares += v * v;
    ref.channel[r].sumSquares += v * v;
    ref.peak = std::max(ref.peak, std::fabs(v));
    const bool beyond = canExceed && std::fabs(v) > 1.0;
    ref.beyond += beyond ? 1 : 0;
    ref.near += !beyond && std::fabs(v) >= kNearFullScale ? 1 : 0;
    ref.at += !beyond && std::fabs(v) >= kAtFullScale ? 1 : 0;
    ref.values[r].push_back(v);
    if (canExceed) ref.sixteen[r].push_back(SixteenBitsOf(v));
  }
  // The flat tops of each slot: its samples in maximal runs of one sign at
  // full scale (at: not beyond it; reaching: at or beyond), three or more.
  for (const std::vector<double>& values : ref.values) {
    const auto flat = [&](auto inRun) {
      uint64_t samples = 0;
      for (size_t i = 0; i < values.size();) {
        size_t end = i;
        while (end < values.size() && inRun(values[end]) && (values[end] > 0) == (values[i] > 0)) ++end;
        if (end == i) {
          ++i;
          continue;
        }
        if (end - i >= static_cast<size_t>(kFlatTopSamples)) samples += end - i;
        i = end;
      }
      return samples;
    };
    ref.atFlat += flat([&](double v) { return std::fabs(v) >= kAtFullScale && !(canExceed && std::fabs(v) > 1.0); });
    ref.reachingFlat += flat([](double v) { return std::fabs(v) >= kAtFullScale; });
  }
  return ref;
}

// How many different values a slot holds, up to kManyValues.
uint32_t DistinctOf(const std::vector<double>& values) {
  std::vector<double> seen;
  for (double v : values) {
    if (seen.size() >= kManyValues) break;
    if (std::find(seen.begin(), seen.end(), v == 0.0 ? 0.0 : v) == seen.end()) seen.push_back(v == 0.0 ? 0.0 : v);
  }
  return static_cast<uint32_t>(seen.size());
}

void ExpectReference(const SampleLevels& l, const Reference& ref) {
  EXPECT_EQ(l.samples, ref.samples);
  EXPECT_NEAR(l.sumSquares, ref.sumSquares, 1e-12 * ref.sumSquares);
  EXPECT_EQ(l.peak, ref.peak);
  EXPECT_EQ(l.nearFullScale, ref.near);
  EXPECT_EQ(l.atFullScale, ref.at);
  EXPECT_EQ(l.beyondFullScale, ref.beyond);
  EXPECT_EQ(l.atFlat, ref.atFlat);
  EXPECT_EQ(l.reachingFlat, ref.reachingFlat);
  for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) {
    SCOPED_TRACE("slot " + std::to_string(r));
    EXPECT_EQ(l.channel[r].samples, ref.channel[r].samples);
    EXPECT_NEAR(l.channel[r].sumSquares, ref.channel[r].sumSquares, 1e-12 * ref.channel[r].sumSquares);
    EXPECT_EQ(l.channel[r].values.Count(), DistinctOf(ref.values[r]));
    EXPECT_EQ(l.channel[r].sixteenBitValues.Count(), DistinctOf(ref.sixteen[r]));
  }
}

// Samples of a long stream, as whole numbers of a layout whose full scale is
// `full` and whose most negative value is `lowest`: a second of silence
// first (the different values are still being counted when the music
// starts), then music, in stretches now busy, each channel now and then in a
// burst of a few samples at full scale, at the most negative value, near full
// scale or (where the layout has room) beyond it, on one side, now calm,
// nowhere near full scale, for longer than the blocks the measure works in.
// The first channel ends a busy stretch and begins the next with two samples
// at full scale: two peaks, no flat top, though nothing but calm samples lie
// between them. Bursts cross the ends of those blocks, and of the parts the
// measure is handed. Without music, the stream holds nothing but five small
// values. The stretches are whole frames of the MPEG decoder; `starts` gets
// the first frame of each.
std::vector<int64_t> BurstyStream(unsigned channels, int64_t full, int64_t lowest, int64_t highest, bool music,
                                  uint32_t seed, std::vector<size_t>& starts) {
  uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // In frames of the MPEG decoder's 1152 samples.
  constexpr size_t kSilent = 2 * 1152, kBusy = 3 * 1152, kCalm = 8 * 1152;
  std::vector<int64_t> samples;
  std::vector<int> left(channels, 0);
  std::vector<int64_t> burst(channels, 0);
  for (size_t f = 0; f < kSilent + 3 * kBusy + 2 * kCalm; ++f) {
    const size_t into = f < kSilent ? 0 : (f - kSilent) % (kBusy + kCalm);
    const bool busy = f >= kSilent && into < kBusy;
    if (f == kSilent || (f > kSilent && (into == 0 || into == kBusy))) starts.push_back(f);
    for (unsigned c = 0; c < channels; ++c) {
      if (!music) {
        samples.push_back(static_cast<int64_t>(next() % 5) - 2);
        continue;
      }
      if (f < kSilent) {
        samples.push_back(0);
        continue;
      }
      if (busy && left[c] == 0 && next() % 20 == 0) {
        left[c] = 1 + static_cast<int>(next() % 6);
        const int64_t loud = full * 995 / 1000;  // near full scale, not at it
        const int64_t kinds[] = {full, -full, lowest, loud, -loud, highest, -highest};
        burst[c] = kinds[next() % 7];
      }
      if (!busy) left[c] = 0;
      if (c == 0 && (into < 2 || (into >= kBusy - 2 && into < kBusy))) {
        samples.push_back(full);
        left[c] = 0;
      } else if (left[c] > 0) {
        --left[c];
        samples.push_back(burst[c]);
      } else {
        samples.push_back(static_cast<int64_t>(next() % static_cast<uint32_t>(full)) - full / 2);
      }
    }
  }
  return samples;
}

}  // namespace

// Long streams of every integer layout, and of the MPEG decoder's fixed
// point, handed over in parts of every size, are measured as their samples
// are defined, one at a time: their squares, loudest sample, samples at,
// near and beyond full scale, flat tops and different values, in all and in
// each channel, more than eight channels sharing.
TEST(SampleLevels, LongStreamsAreMeasuredAsTheirSamplesOneByOne) {
  struct Layout {
    const char* name;
    uint16_t bits;  // 0: fixed point of 28 fraction bits
    unsigned channels;
    bool music = true;
  };
  const Layout layouts[] = {
      {"8-bit mono", 8, 1},
      {"16-bit mono", 16, 1},
      {"16-bit stereo", 16, 2},
      {"16-bit, ten channels", 16, 10},
      {"24-bit, three channels", 24, 3},
      {"32-bit stereo", 32, 2},
      {"fixed-point stereo", 0, 2},
      {"fixed point, ten channels", 0, 10},
      {"16-bit stereo of five values", 16, 2, false},
      {"fixed-point stereo of five values", 0, 2, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const int64_t full = l.bits == 0 ? int64_t{1} << 28 : l.bits == 8 ? 127 : (int64_t{1} << (l.bits - 1)) - 1;
    const int64_t lowest = l.bits == 0 ? -(int64_t{3} << 28) : l.bits == 8 ? -128 : -full - 1;
    // Beyond full scale where the layout holds it.
    const int64_t highest = l.bits == 0 ? (int64_t{3} << 28) / 2 : full;
    std::vector<size_t> starts;
    const std::vector<int64_t> samples = BurstyStream(l.channels, full, lowest, highest, l.music, 17 + l.bits, starts);
    const size_t frames = samples.size() / l.channels;
    std::vector<std::pair<unsigned, double>> stream;
    SampleLevels levels;
    if (l.bits != 0) {
      std::vector<uint8_t> bytes;
      for (int64_t s : samples) {
        const uint64_t stored = l.bits == 8 ? static_cast<uint64_t>(s + 128) : static_cast<uint64_t>(s);
        for (int k = 0; k < l.bits / 8; ++k) bytes.push_back(static_cast<uint8_t>(stored >> (8 * k)));
      }
      for (size_t i = 0; i < samples.size(); ++i) {
        stream.emplace_back(static_cast<unsigned>(i % l.channels), static_cast<double>(samples[i]) / full);
      }
      // Parts of 1 to 20000 samples, most of them ending inside a frame, and
      // one ending where each stretch does.
      const size_t width = l.bits / 8;
      uint32_t state = 3;
      for (size_t at = 0; at < samples.size();) {
        state = state * 1664525u + 1013904223u;
        size_t part = std::min<size_t>(samples.size() - at, 1 + (state >> 8) % 20000);
        for (size_t start : starts) {
          if (start * l.channels > at && start * l.channels < at + part) part = start * l.channels - at;
        }
        ASSERT_TRUE(MeasureSamples(bytes.data() + at * width, part * width, 1, l.bits,
                                   static_cast<uint16_t>(l.channels), levels));
        at += part;
      }
    } else {
      // Each channel of a frame of 1152 samples in turn, as the decoder hands them over.
      for (size_t at = 0; at < frames; at += 1152) {
        for (unsigned c = 0; c < l.channels; ++c) {
          std::vector<int32_t> part;
          for (size_t f = at; f < std::min(frames, at + 1152); ++f) {
            part.push_back(static_cast<int32_t>(samples[f * l.channels + c]));
            stream.emplace_back(c, std::ldexp(static_cast<double>(part.back()), -28));
          }
          MeasureFixedPointSamples(part.data(), part.size(), 28, c, levels);
        }
      }
    }
    const Reference ref = ReferenceOf(stream, l.bits == 0);
    // The stream holds what the measure must tell apart.
    if (l.music) {
      ASSERT_GT(ref.atFlat, 0u);
      ASSERT_GT(ref.near, ref.at);
    } else {
      ASSERT_EQ(DistinctOf(ref.values[1]), 5u);
    }
    if (l.bits == 0 && l.music) {
      ASSERT_GT(ref.reachingFlat, ref.atFlat);
    }
    ExpectReference(levels, ref);
    EXPECT_EQ(levels.channels, l.channels);
    EXPECT_TRUE(levels.sound);
  }
}
