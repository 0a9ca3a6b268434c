#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "dsp/LevelPrimitives.h"

using namespace velmarod;
using velmarod::test::ImageOf;
using velmarod::test::SamplesOf;

class LevelPrimitives : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

TEST_F(LevelPrimitives, AddSumClampsAndCountsShort) {
  const WavePtr a = ImageOf<int16_t>({20000, 20000, 20000, -20000, 100});
  const WavePtr b = ImageOf<int16_t>({20000, 20000, 20000, -20000, -50});
  const double clips = Clips().add.load(), produced = Clips().produced.load();
  EXPECT_EQ(Add(a.get(), b.get(), 0, 0), a.get());
  EXPECT_EQ(SamplesOf<int16_t>(a.get()), (std::vector<int16_t>{32767, 32767, 32767, -32767, 50}));
  EXPECT_EQ(Clips().add.load() - clips, 4.0);
  EXPECT_EQ(Clips().produced.load() - produced, 5.0);
}

// The rule worked out in doubles for one 16-bit result: clamp to [-1, 1]
// counting a clip, scale back, round half away from zero; a NaN stores 0.
int16_t StoreShortCounting(double r, uint64_t& clips) {
  if (r > 1.0) {
    r = 1.0;
    ++clips;
  } else if (r < -1.0) {
    r = -1.0;
    ++clips;
  }
  if (std::isnan(r)) return 0;
  return static_cast<int16_t>(std::lround(r * 32767.0));
}

// Adds the 16-bit samples bs to as (or subtracts them) and checks
// every result and the clip count against the rule worked out sample by
// sample in doubles: normalise both, add or subtract, store as above.
void ExpectShortSumFollowsTheRule(const std::vector<int16_t>& as, const std::vector<int16_t>& bs, int subtract) {
  uint64_t wantClips = 0;
  std::vector<int16_t> want;
  for (size_t i = 0; i < as.size(); ++i) {
    const double a = as[i] / 32767.0, b = bs[i] / 32767.0;
    want.push_back(StoreShortCounting(subtract ? a - b : a + b, wantClips));
  }
  const WavePtr ia = ImageOf<int16_t>(as), ib = ImageOf<int16_t>(bs);
  const double clips = Clips().add.load();
  ASSERT_EQ(Add(ia.get(), ib.get(), 0, subtract), ia.get());
  EXPECT_EQ(SamplesOf<int16_t>(ia.get()), want);
  EXPECT_EQ(Clips().add.load() - clips, static_cast<double>(wantClips));
}

// The 16-bit sum against the rule worked out sample by sample in doubles:
// normalise both, add, count a clip beyond full scale, scale back and round.
TEST_F(LevelPrimitives, AddShortMatchesTheNormalisedSumEverywhere) {
  std::vector<int16_t> as, bs;
  const auto pair = [&](int a, int b) {
    as.push_back(static_cast<int16_t>(a));
    bs.push_back(static_cast<int16_t>(b));
  };
  // Every pair whose sum lies at or next to full scale, and a spread of the rest.
  for (int a = -32768; a <= 32767; ++a) {
    for (int target : {-32768, -32767, -32766, 32766, 32767}) {
      const int b = target - a;
      if (b >= -32768 && b <= 32767) pair(a, b);
    }
    if (a % 7 == 0) pair(a, (a * 37 + 11) % 65536 - 32768);
  }
  pair(-32768, -32768);
  pair(32767, 32767);
  pair(0, 0);
  ExpectShortSumFollowsTheRule(as, bs, 0);
}

// The 16-bit difference against the normalised difference, at every length
// from 1 to 20 (whole blocks of eight and every tail) and for every pair whose
// difference lies at or next to full scale, the subtrahend -32768 included.
TEST_F(LevelPrimitives, SubtractShortMatchesTheNormalisedDifferenceEverywhere) {
  std::vector<int16_t> as, bs;
  for (int a = -32768; a <= 32767; ++a) {
    for (int target : {-32768, -32767, -32766, 32766, 32767, 32768}) {
      const int b = a - target;
      if (b >= -32768 && b <= 32767) {
        as.push_back(static_cast<int16_t>(a));
        bs.push_back(static_cast<int16_t>(b));
      }
    }
    if (a % 5 == 0) {
      as.push_back(static_cast<int16_t>(a));
      bs.push_back(static_cast<int16_t>((a * 91 + 7) % 65536 - 32768));
    }
  }
  for (size_t length = 1; length <= 20; ++length) {
    for (size_t from : {size_t{0}, as.size() / 2, as.size() - length}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " from " << from);
      const std::vector<int16_t> a(as.begin() + from, as.begin() + from + length);
      const std::vector<int16_t> b(bs.begin() + from, bs.begin() + from + length);
      ExpectShortSumFollowsTheRule(a, b, 1);
    }
  }
  ExpectShortSumFollowsTheRule(as, bs, 1);
}

// A plain sum shorter than a block of eight, and one whose tail clips.
TEST_F(LevelPrimitives, AddShortTailsClampAndCount) {
  const struct {
    std::vector<int16_t> a, b, sum;
    double clips;
  } cases[] = {
      {{-32768}, {0}, {-32767}, 1},
      {{32767, -1, 5}, {1, -32767, -5}, {32767, -32767, 0}, 2},  // 32768 and -32768 both clip
      {{1, 2, 3, 4, 5, 6, 7, 8, -20000}, {1, 1, 1, 1, 1, 1, 1, 1, -20000}, {2, 3, 4, 5, 6, 7, 8, 9, -32767}, 1},
      {{32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 100, 32000},
       {1, 0, -1, 32767, -32768, 2, 3, 4, -200, 767},
       {32767, 32767, 32766, 32767, -1, 32767, 32767, 32767, -100, 32767},
       5},
  };
  for (const auto& c : cases) {
    const WavePtr a = ImageOf<int16_t>(c.a), b = ImageOf<int16_t>(c.b);
    const double clips = Clips().add.load();
    ASSERT_EQ(Add(a.get(), b.get(), 0, 0), a.get());
    EXPECT_EQ(SamplesOf<int16_t>(a.get()), c.sum);
    EXPECT_EQ(Clips().add.load() - clips, c.clips);
  }
}

TEST_F(LevelPrimitives, AddAverageAndDifference) {
  const WavePtr a = ImageOf<int16_t>({20000, 20000, 301});
  const WavePtr b = ImageOf<int16_t>({20000, 20000, 100});
  const double clips = Clips().add.load();
  Add(a.get(), b.get(), 1, 0);
  EXPECT_EQ(SamplesOf<int16_t>(a.get()), (std::vector<int16_t>{20000, 20000, 201}));  // 200.5 away from zero
  EXPECT_EQ(Clips().add.load(), clips);
  Add(a.get(), b.get(), 0, 1);
  EXPECT_EQ(SamplesOf<int16_t>(a.get()), (std::vector<int16_t>{0, 0, 101}));
  Add(a.get(), b.get(), 1, 1);
  EXPECT_EQ(SamplesOf<int16_t>(a.get()), (std::vector<int16_t>{-10000, -10000, 1}));  // 0.5 away from zero
}

TEST_F(LevelPrimitives, AddEveryType) {
  {
    const WavePtr a = ImageOf<uint8_t>({128, 200, 250, 10});
    const WavePtr b = ImageOf<uint8_t>({128, 100, 250, 10});
    Add(a.get(), b.get(), 0, 0);
    // (200-128)+(100-128) = 44 -> 172; 122+122 -> clamp 255; -118-118 -> clamp 1.
    EXPECT_EQ(SamplesOf<uint8_t>(a.get()), (std::vector<uint8_t>{128, 172, 255, 1}));
  }
  {
    const WavePtr a = ImageOf<int32_t>({1000000000, 2000000000});
    const WavePtr b = ImageOf<int32_t>({-1, 2000000000});
    Add(a.get(), b.get(), 0, 0);
    EXPECT_EQ(SamplesOf<int32_t>(a.get()), (std::vector<int32_t>{999999999, 2147483647}));
  }
  {
    const WavePtr a = ImageOf<int24>({int24::FromValue(-5000000), int24::FromValue(1000)});
    const WavePtr b = ImageOf<int24>({int24::FromValue(-5000000), int24::FromValue(-3000)});
    Add(a.get(), b.get(), 0, 0);
    const auto r = SamplesOf<int24>(a.get());
    EXPECT_EQ(r[0].Value(), -8388608);  // -1 stores the upper 24 bits of -2147483647
    EXPECT_EQ(r[1].Value(), -2000);
  }
  {
    const WavePtr a = ImageOf<float>({0.75f, 0.25f});
    const WavePtr b = ImageOf<float>({0.5f, -0.5f});
    Add(a.get(), b.get(), 0, 0);
    EXPECT_EQ(SamplesOf<float>(a.get()), (std::vector<float>{1.0f, -0.25f}));
  }
  {
    const WavePtr a = ImageOf<double>({0.75, -0.9});
    const WavePtr b = ImageOf<double>({0.5, -0.3});
    Add(a.get(), b.get(), 0, 1);
    EXPECT_EQ(SamplesOf<double>(a.get()), (std::vector<double>{0.75 - 0.5, -0.9 + 0.3}));
  }
}

TEST_F(LevelPrimitives, AddErrorsLeaveTheImageUnchanged) {
  const WavePtr a = ImageOf<int16_t>({1, 2, 3});
  const WavePtr b48 = ImageOf<int16_t>({1, 2, 3}, 48000);
  EXPECT_EQ(Add(a.get(), b48.get(), 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorIncompatibleSources);
  EXPECT_EQ(SamplesOf<int16_t>(a.get()), (std::vector<int16_t>{1, 2, 3}));

  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr shorter = ImageOf<int16_t>({1, 2});
  EXPECT_EQ(Add(a.get(), shorter.get(), 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorIncompatibleSources);

  SetAudioErrorCode(kAudioErrorNone);
  const WavePtr stereo = ImageOf<int16_t>({1, 2, 3});
  stereo->header.format.nChannels = 2;
  EXPECT_EQ(Add(a.get(), stereo.get(), 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);

  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(Add(nullptr, a.get(), 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(Add(a.get(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_EQ(SamplesOf<int16_t>(a.get()), (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(LevelPrimitives, VolumeScalesClampsAndCounts) {
  const WavePtr b = ImageOf<uint8_t>({255, 128, 1, 142});
  const double clips = Clips().volume.load(), produced = Clips().produced.load();
  EXPECT_EQ(Volume(b.get(), 15, 14), 0);
  // 127 x 15/14 > 127 clips; -127 x 15/14 clips; 14 x 15/14 = 15 -> 143.
  EXPECT_EQ(SamplesOf<uint8_t>(b.get()), (std::vector<uint8_t>{255, 128, 1, 143}));
  EXPECT_EQ(Clips().volume.load() - clips, 2.0);
  EXPECT_EQ(Clips().produced.load() - produced, 4.0);

  const WavePtr s = ImageOf<int16_t>({1000, -1000, 30000});
  Volume(s.get(), 11, 10);
  EXPECT_EQ(SamplesOf<int16_t>(s.get()), (std::vector<int16_t>{1100, -1100, 32767}));
  Volume(s.get(), 1, 2);
  EXPECT_EQ(SamplesOf<int16_t>(s.get()), (std::vector<int16_t>{550, -550, 16384}));
  Volume(s.get(), 3, 1);  // den 1 without a division
  EXPECT_EQ(SamplesOf<int16_t>(s.get()), (std::vector<int16_t>{1650, -1650, 32767}));

  const WavePtr d = ImageOf<double>({0.5, -0.875});
  Volume(d.get(), 52, 44);
  EXPECT_EQ(SamplesOf<double>(d.get()), (std::vector<double>{0.5 * 52 / 44, -1.0}));
}

// 16-bit scaling against the rule worked out sample by sample: normalise,
// times num, divided by den (no division for den 1), then stored with clips
// counted. Every 16-bit value, for fractions with ties (15/14 and 11/10 land
// on exact halves), without them, above and below one, negative, and den 0
// (0 / 0 is a NaN that stores silence); lengths 1 to 9 exercise every tail.
TEST_F(LevelPrimitives, VolumeShortMatchesTheNormalisedProductEverywhere) {
  std::vector<int16_t> every;
  for (int v = -32768; v <= 32767; ++v) every.push_back(static_cast<int16_t>(v));
  const struct {
    int num, den;
  } fractions[] = {{15, 14}, {11, 10}, {50, 30}, {52, 44}, {1, 2}, {3, 1}, {1, 1},
                   {7, 3},   {2, -3},  {-5, 4},  {0, 7},   {1, 0}, {0, 0}};
  for (const auto& f : fractions) {
    SCOPED_TRACE(testing::Message() << f.num << "/" << f.den);
    const auto reference = [&](const std::vector<int16_t>& in, uint64_t& clips) {
      std::vector<int16_t> out;
      for (int16_t s : in) {
        const double x = f.den == 1 ? s / 32767.0 * f.num : s / 32767.0 * f.num / f.den;
        out.push_back(StoreShortCounting(x, clips));
      }
      return out;
    };
    std::vector<std::vector<int16_t>> inputs{every};
    for (size_t length = 1; length <= 9; ++length) {
      inputs.emplace_back(every.begin(), every.begin() + length);                          // from -32768
      inputs.emplace_back(every.end() - static_cast<std::ptrdiff_t>(length), every.end());  // up to 32767
      inputs.emplace_back(every.begin() + 32768 - 3, every.begin() + 32768 - 3 + length);   // round zero
    }
    for (const auto& in : inputs) {
      uint64_t wantClips = 0;
      const std::vector<int16_t> want = reference(in, wantClips);
      const WavePtr img = ImageOf<int16_t>(in);
      const double clips = Clips().volume.load(), produced = Clips().produced.load();
      Volume(img.get(), f.num, f.den);
      EXPECT_EQ(SamplesOf<int16_t>(img.get()), want) << in.size() << " samples from " << in[0];
      EXPECT_EQ(Clips().volume.load() - clips, static_cast<double>(wantClips)) << in.size() << " samples from " << in[0];
      EXPECT_EQ(Clips().produced.load() - produced, static_cast<double>(in.size()));
    }
  }
}

// Images with many more samples than values between their smallest and
// largest, as a band of audio is: in the middle of the range, up against
// either end of it (where clips are), a range whose size leaves a remainder
// of one, three and no values over fours; the same rule sample by sample.
TEST_F(LevelPrimitives, VolumeShortOfANarrowRangeMatchesTheNormalisedProduct) {
  const struct {
    int first, values;
    size_t count;
  } images[] = {{-2500, 5001, 24000}, {32767 - 2067, 2068, 12001}, {-32768, 1003, 4099}, {-7, 15, 997}, {100, 1, 64}};
  const struct {
    int num, den;
  } fractions[] = {{15, 14}, {11, 10}, {50, 30}, {1, 2}, {3, 1}, {-5, 4}, {1, 0}};
  for (const auto& image : images) {
    std::vector<int16_t> in;
    for (size_t i = 0; i < image.count; ++i) {
      in.push_back(static_cast<int16_t>(image.first + static_cast<int>((i * 7919) % static_cast<size_t>(image.values))));
    }
    for (const auto& f : fractions) {
      SCOPED_TRACE(testing::Message() << f.num << "/" << f.den << " on " << image.count << " samples from "
                                      << image.first);
      uint64_t wantClips = 0;
      std::vector<int16_t> want;
      for (int16_t s : in) {
        const double x = f.den == 1 ? s / 32767.0 * f.num : s / 32767.0 * f.num / f.den;
        want.push_back(StoreShortCounting(x, wantClips));
      }
      const WavePtr img = ImageOf<int16_t>(in);
      const double clips = Clips().volume.load(), produced = Clips().produced.load();
      Volume(img.get(), f.num, f.den);
      EXPECT_EQ(SamplesOf<int16_t>(img.get()), want);
      EXPECT_EQ(Clips().volume.load() - clips, static_cast<double>(wantClips));
      EXPECT_EQ(Clips().produced.load() - produced, static_cast<double>(in.size()));
    }
  }
}

TEST_F(LevelPrimitives, PolarityInversionPerType) {
  const double clips = Clips().volume.load(), produced = Clips().produced.load();

  const WavePtr b = ImageOf<uint8_t>({129, 0, 128, 255, 1});
  Volume(b.get(), -1, 1);
  EXPECT_EQ(SamplesOf<uint8_t>(b.get()), (std::vector<uint8_t>{127, 255, 128, 1, 255}));

  const WavePtr s = ImageOf<int16_t>({-32768, 32767, 5, 0});
  Volume(s.get(), -1, 1);
  EXPECT_EQ(SamplesOf<int16_t>(s.get()), (std::vector<int16_t>{32767, -32767, -5, 0}));

  const WavePtr i = ImageOf<int32_t>({INT32_MIN, INT32_MAX, -7});
  Volume(i.get(), -1, 1);
  EXPECT_EQ(SamplesOf<int32_t>(i.get()), (std::vector<int32_t>{INT32_MAX, -INT32_MAX, 7}));

  const WavePtr t = ImageOf<int24>({int24::FromValue(-8388608), int24::FromValue(8388607), int24::FromValue(-3)});
  Volume(t.get(), -1, 1);
  const auto tr = SamplesOf<int24>(t.get());
  EXPECT_EQ(tr[0].Value(), 8388607);
  EXPECT_EQ(tr[1].Value(), -8388607);
  EXPECT_EQ(tr[2].Value(), 3);

  const WavePtr d = ImageOf<double>({0.25, 2.0, -1e-12});
  Volume(d.get(), -1, 1);
  const auto dr = SamplesOf<double>(d.get());
  EXPECT_EQ(dr[0], -536870912.0 / 2147483647.0);  // 536870911.75 rounds away from zero
  EXPECT_EQ(dr[1], -1.0);                         // clamped to the grid's range
  EXPECT_EQ(dr[2], 0.0);                          // -0.0021 rounds to 0

  const WavePtr f = ImageOf<float>({0.25f, -0.5f});
  Volume(f.get(), -1, 1);
  const auto fr = SamplesOf<float>(f.get());
  // 0.25 x 2^31 (the factor in single precision) = 536870912 exactly.
  EXPECT_EQ(fr[0], static_cast<float>(-536870912.0 / 2147483647.0));
  EXPECT_EQ(fr[1], static_cast<float>(1073741824.0 / 2147483647.0));

  EXPECT_EQ(Clips().volume.load(), clips);
  EXPECT_EQ(Clips().produced.load(), produced);
}

TEST_F(LevelPrimitives, PolarityInversionOfNotANumberGivesSilence) {
  // A damaged float or double file may hold NaNs; inverting one gives
  // silence in both floating forms, never a full-scale sample.
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const WavePtr f = ImageOf<float>({fnan, -fnan, 0.5f});
  Volume(f.get(), -1, 1);
  const auto fr = SamplesOf<float>(f.get());
  EXPECT_EQ(fr[0], 0.0f);
  EXPECT_EQ(fr[1], 0.0f);
  EXPECT_EQ(fr[2], static_cast<float>(-1073741824.0 / 2147483647.0));

  const WavePtr d = ImageOf<double>({std::numeric_limits<double>::quiet_NaN()});
  Volume(d.get(), -1, 1);
  EXPECT_EQ(SamplesOf<double>(d.get())[0], 0.0);
}

TEST_F(LevelPrimitives, VolumeNullImage) {
  EXPECT_EQ(Volume(nullptr, 11, 10), kAudioErrorNullParameter);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
}

TEST(InterpolateLinearTest, Figures) {
  EXPECT_EQ(InterpolateLinear(5, 10, 0, 0, 110), 55);
  EXPECT_EQ(InterpolateLinear(12, 10, 0, 0, 110), 0);
  EXPECT_EQ(InterpolateLinear(-1, 10, 0, 0, 110), 110);
  EXPECT_EQ(InterpolateLinear(3, 2, 2, 4, 8), 6);
  EXPECT_EQ(InterpolateLinear(1, 0, 4, 0, 8), 2);
  EXPECT_EQ(InterpolateLinear(-1, 0, 4, 0, 8), 0);
  EXPECT_EQ(InterpolateLinear(5, 0, 4, 0, 8), 8);
  EXPECT_EQ(InterpolateLinear(0, 0, 4, 3, 8), 3);
  EXPECT_EQ(InterpolateLinear(4, 0, 4, 3, 8), 8);
}

TEST(FullScale, PerCode) {
  const struct {
    uint32_t code;
    double value;
  } cases[] = {{1, 127},         {7, 127},         {3, 8388607}, {9, 8388607}, {4, 2147483647}, {10, 2147483647},
               {5, 1.0},         {6, 1.0},         {11, 1.0},    {12, 1.0},    {2, 32767},      {8, 32767},
               {99, 32767},      {0, 32767}};
  for (const auto& c : cases) EXPECT_EQ(GetFullScaleValue(c.code), c.value) << c.code;
}
