#include <gtest/gtest.h>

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
  WavImage* a = ImageOf<int16_t>({20000, 20000, 20000, -20000, 100});
  WavImage* b = ImageOf<int16_t>({20000, 20000, 20000, -20000, -50});
  const double clips = ClipsAdd.load(), produced = SamplesProduced.load();
  EXPECT_EQ(Add(a, b, 0, 0), a);
  EXPECT_EQ(SamplesOf<int16_t>(a), (std::vector<int16_t>{32767, 32767, 32767, -32767, 50}));
  EXPECT_EQ(ClipsAdd.load() - clips, 4.0);
  EXPECT_EQ(SamplesProduced.load() - produced, 5.0);
  FreeWave(a);
  FreeWave(b);
}

TEST_F(LevelPrimitives, AddAverageAndDifference) {
  WavImage* a = ImageOf<int16_t>({20000, 20000, 301});
  WavImage* b = ImageOf<int16_t>({20000, 20000, 100});
  const double clips = ClipsAdd.load();
  Add(a, b, 1, 0);
  EXPECT_EQ(SamplesOf<int16_t>(a), (std::vector<int16_t>{20000, 20000, 201}));  // 200.5 away from zero
  EXPECT_EQ(ClipsAdd.load(), clips);
  Add(a, b, 0, 1);
  EXPECT_EQ(SamplesOf<int16_t>(a), (std::vector<int16_t>{0, 0, 101}));
  Add(a, b, 1, 1);
  EXPECT_EQ(SamplesOf<int16_t>(a), (std::vector<int16_t>{-10000, -10000, 1}));  // 0.5 away from zero
  FreeWave(a);
  FreeWave(b);
}

TEST_F(LevelPrimitives, AddEveryType) {
  {
    WavImage* a = ImageOf<uint8_t>({128, 200, 250, 10});
    WavImage* b = ImageOf<uint8_t>({128, 100, 250, 10});
    Add(a, b, 0, 0);
    // (200-128)+(100-128) = 44 -> 172; 122+122 -> clamp 255; -118-118 -> clamp 1.
    EXPECT_EQ(SamplesOf<uint8_t>(a), (std::vector<uint8_t>{128, 172, 255, 1}));
    FreeWave(a);
    FreeWave(b);
  }
  {
    WavImage* a = ImageOf<int32_t>({1000000000, 2000000000});
    WavImage* b = ImageOf<int32_t>({-1, 2000000000});
    Add(a, b, 0, 0);
    EXPECT_EQ(SamplesOf<int32_t>(a), (std::vector<int32_t>{999999999, 2147483647}));
    FreeWave(a);
    FreeWave(b);
  }
  {
    WavImage* a = ImageOf<int24>({int24::FromValue(-5000000), int24::FromValue(1000)});
    WavImage* b = ImageOf<int24>({int24::FromValue(-5000000), int24::FromValue(-3000)});
    Add(a, b, 0, 0);
    const auto r = SamplesOf<int24>(a);
    EXPECT_EQ(r[0].Value(), -8388608);  // -1 stores the upper 24 bits of -2147483647
    EXPECT_EQ(r[1].Value(), -2000);
    FreeWave(a);
    FreeWave(b);
  }
  {
    WavImage* a = ImageOf<float>({0.75f, 0.25f});
    WavImage* b = ImageOf<float>({0.5f, -0.5f});
    Add(a, b, 0, 0);
    EXPECT_EQ(SamplesOf<float>(a), (std::vector<float>{1.0f, -0.25f}));
    FreeWave(a);
    FreeWave(b);
  }
  {
    WavImage* a = ImageOf<double>({0.75, -0.9});
    WavImage* b = ImageOf<double>({0.5, -0.3});
    Add(a, b, 0, 1);
    EXPECT_EQ(SamplesOf<double>(a), (std::vector<double>{0.75 - 0.5, -0.9 + 0.3}));
    FreeWave(a);
    FreeWave(b);
  }
}

TEST_F(LevelPrimitives, AddErrorsLeaveTheImageUnchanged) {
  WavImage* a = ImageOf<int16_t>({1, 2, 3});
  WavImage* b48 = ImageOf<int16_t>({1, 2, 3}, 48000);
  EXPECT_EQ(Add(a, b48, 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorIncompatibleSources);
  EXPECT_EQ(SamplesOf<int16_t>(a), (std::vector<int16_t>{1, 2, 3}));

  SetAudioErrorCode(kAudioErrorNone);
  WavImage* shorter = ImageOf<int16_t>({1, 2});
  EXPECT_EQ(Add(a, shorter, 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorIncompatibleSources);

  SetAudioErrorCode(kAudioErrorNone);
  WavImage* stereo = ImageOf<int16_t>({1, 2, 3});
  stereo->header.format.nChannels = 2;
  EXPECT_EQ(Add(a, stereo, 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);

  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(Add(nullptr, a, 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(Add(a, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_EQ(SamplesOf<int16_t>(a), (std::vector<int16_t>{1, 2, 3}));
  for (WavImage* p : {a, b48, shorter, stereo}) FreeWave(p);
}

TEST_F(LevelPrimitives, VolumeScalesClampsAndCounts) {
  WavImage* b = ImageOf<uint8_t>({255, 128, 1, 142});
  const double clips = ClipsVolume.load(), produced = SamplesProduced.load();
  EXPECT_EQ(Volume(b, 15, 14), 0);
  // 127 x 15/14 > 127 clips; -127 x 15/14 clips; 14 x 15/14 = 15 -> 143.
  EXPECT_EQ(SamplesOf<uint8_t>(b), (std::vector<uint8_t>{255, 128, 1, 143}));
  EXPECT_EQ(ClipsVolume.load() - clips, 2.0);
  EXPECT_EQ(SamplesProduced.load() - produced, 4.0);

  WavImage* s = ImageOf<int16_t>({1000, -1000, 30000});
  Volume(s, 11, 10);
  EXPECT_EQ(SamplesOf<int16_t>(s), (std::vector<int16_t>{1100, -1100, 32767}));
  Volume(s, 1, 2);
  EXPECT_EQ(SamplesOf<int16_t>(s), (std::vector<int16_t>{550, -550, 16384}));
  Volume(s, 3, 1);  // den 1 without a division
  EXPECT_EQ(SamplesOf<int16_t>(s), (std::vector<int16_t>{1650, -1650, 32767}));

  WavImage* d = ImageOf<double>({0.5, -0.875});
  Volume(d, 52, 44);
  EXPECT_EQ(SamplesOf<double>(d), (std::vector<double>{0.5 * 52 / 44, -1.0}));
  for (WavImage* p : {b, s, d}) FreeWave(p);
}

TEST_F(LevelPrimitives, PolarityInversionPerType) {
  const double clips = ClipsVolume.load(), produced = SamplesProduced.load();

  WavImage* b = ImageOf<uint8_t>({129, 0, 128, 255, 1});
  Volume(b, -1, 1);
  EXPECT_EQ(SamplesOf<uint8_t>(b), (std::vector<uint8_t>{127, 255, 128, 1, 255}));

  WavImage* s = ImageOf<int16_t>({-32768, 32767, 5, 0});
  Volume(s, -1, 1);
  EXPECT_EQ(SamplesOf<int16_t>(s), (std::vector<int16_t>{32767, -32767, -5, 0}));

  WavImage* i = ImageOf<int32_t>({INT32_MIN, INT32_MAX, -7});
  Volume(i, -1, 1);
  EXPECT_EQ(SamplesOf<int32_t>(i), (std::vector<int32_t>{INT32_MAX, -INT32_MAX, 7}));

  WavImage* t = ImageOf<int24>({int24::FromValue(-8388608), int24::FromValue(8388607), int24::FromValue(-3)});
  Volume(t, -1, 1);
  const auto tr = SamplesOf<int24>(t);
  EXPECT_EQ(tr[0].Value(), 8388607);
  EXPECT_EQ(tr[1].Value(), -8388607);
  EXPECT_EQ(tr[2].Value(), 3);

  WavImage* d = ImageOf<double>({0.25, 2.0, -1e-12});
  Volume(d, -1, 1);
  const auto dr = SamplesOf<double>(d);
  EXPECT_EQ(dr[0], -536870912.0 / 2147483647.0);  // 536870911.75 rounds away from zero
  EXPECT_EQ(dr[1], -1.0);                         // clamped to the grid's range
  EXPECT_EQ(dr[2], 0.0);                          // -0.0021 rounds to 0

  WavImage* f = ImageOf<float>({0.25f, -0.5f});
  Volume(f, -1, 1);
  const auto fr = SamplesOf<float>(f);
  // 0.25 x 2^31 (the factor in single precision) = 536870912 exactly.
  EXPECT_EQ(fr[0], static_cast<float>(-536870912.0 / 2147483647.0));
  EXPECT_EQ(fr[1], static_cast<float>(1073741824.0 / 2147483647.0));

  EXPECT_EQ(ClipsVolume.load(), clips);
  EXPECT_EQ(SamplesProduced.load(), produced);
  for (WavImage* p : {b, s, i, t, d, f}) FreeWave(p);
}

TEST_F(LevelPrimitives, PolarityInversionOfNotANumberGivesSilence) {
  // A damaged float or double file may hold NaNs; inverting one gives
  // silence in both floating forms, never a full-scale sample.
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  WavImage* f = ImageOf<float>({fnan, -fnan, 0.5f});
  Volume(f, -1, 1);
  const auto fr = SamplesOf<float>(f);
  EXPECT_EQ(fr[0], 0.0f);
  EXPECT_EQ(fr[1], 0.0f);
  EXPECT_EQ(fr[2], static_cast<float>(-1073741824.0 / 2147483647.0));

  WavImage* d = ImageOf<double>({std::numeric_limits<double>::quiet_NaN()});
  Volume(d, -1, 1);
  EXPECT_EQ(SamplesOf<double>(d)[0], 0.0);
  FreeWave(f);
  FreeWave(d);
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
