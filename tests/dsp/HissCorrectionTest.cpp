#include "dsp/HissCorrection.h"

#include "core/WorkBlockPool.h"
#include "dsp/declick/DeclickTestUtil.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

class HissCorrectionTest : public KernelTest {};

// A correction record for one block of n = 2048 with a flat profile.
struct Fixture {
  NoiseCorrection corr;
  explicit Fixture(double profile, double trigger = 0.5, double factor = 0.5) {
    InitNoiseInfo(&corr.working, HissSettings{});
    for (int i = 0; i < kNoiseInfoBins; ++i) corr.working.profile[i] = profile;
    corr.working.trigger = trigger;
    corr.working.factor = factor;
    corr.gainsPerBlock = 1025;
    corr.blockCount = 1;
    corr.blockGains.assign(1025, -1.0);
  }
  ~Fixture() { FreeNoiseInfo(&corr.working); }
};

TEST_F(HissCorrectionTest, GainFollowsDistanceBelowTheTrigger) {
  // Profile 1 with trigger 0.5 puts the trigger level A at 20; a bin at
  // magnitude d is cut by (d / A)^(k - 1), k = 2 at factor 0.5 and 5 at 1.
  struct Case {
    double trigger, factor, d, gain;
  };
  const Case cases[] = {
      {0.5, 0.5, 2.0, 0.1},     {0.5, 0.5, 10.0, 0.5},  {0.5, 0.5, 25.0, 1.0},
      {0.5, 1.0, 2.0, 1e-4},    {0.5, 0.0, 2.0, 1.0},   {0.0, 0.5, 2.0, 1.0},
      {1.0, 0.5, 2.0, 0.05},
  };
  for (const Case& c : cases) {
    Fixture f(1.0, c.trigger, c.factor);
    std::vector<double> re(2048, 0.0), im(2048, 0.0);
    re[0] = 3.0;
    re[5] = c.d * 0.6;
    im[5] = c.d * 0.8;
    CorrectNoiseCallback(2048, re.data(), im.data(), &f.corr);
    EXPECT_EQ(re[0], 0.0);
    EXPECT_NEAR(std::hypot(re[5], im[5]), c.d * c.gain, 1e-9 * c.d) << c.trigger << " " << c.factor << " " << c.d;
    EXPECT_EQ(re[2043], re[5]);
    EXPECT_EQ(im[2043], -im[5]);
    // A gain is stored whenever the bin lies below the trigger level, even
    // when it comes out as 1 (factor 0).
    if (c.trigger * 40.0 > c.d) {
      EXPECT_NEAR(f.corr.blockGains[5], c.gain, 1e-12);
    } else {
      EXPECT_EQ(f.corr.blockGains[5], -1.0);
    }
  }
}

TEST_F(HissCorrectionTest, StoredGainsAreReusedWithoutMovingTheHistory) {
  Fixture f(1.0);
  f.corr.blockGains[1] = 0.25;
  f.corr.blockGains[7] = 0.5;
  std::vector<double> re(2048, 1.0), im(2048, 0.0);
  CorrectNoiseCallback(2048, re.data(), im.data(), &f.corr);
  EXPECT_EQ(re[1], 0.25);
  EXPECT_EQ(re[7], 0.5);
  EXPECT_EQ(re[8], 1.0);  // -1 applies as 1
  EXPECT_EQ(re[2047], 0.25);
  EXPECT_EQ(f.corr.working.unseen[7], 1);
}

// A tone with a whole number of cycles in every 2048-sample block: each
// block's DC is 0, so an uncut block comes back as it went in.
std::vector<double> BlockTone(size_t count) { return Tone(count, 8 * 44100.0 / 2048.0, 0.4, 44100); }

TEST_F(HissCorrectionTest, BlockLayoutOfThreeBlocks) {
  const int n = 2048;
  const auto x = BlockTone(3 * n);
  auto img = MakeImage<double>(x, 44100);
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});  // profile 0: nothing is cut
  ImagePtr out(CorrectNoise(img.get(), n, 0, records));
  ASSERT_NE(out, nullptr);
  const auto y = ReadAll(out.get());
  EXPECT_EQ(y[0], 0.0);
  for (int i = 1; i < 2000; i += 97) EXPECT_NEAR(y[i], x[i] * i / 2000.0, 1e-9) << i;
  for (int i = 2000; i < 2 * n; ++i) ASSERT_NEAR(y[i], x[i], 1e-9) << i;
  for (int i = 2 * n; i < 5 * n / 2; ++i) ASSERT_NEAR(y[i], x[i] * (n - (i - 3 * n / 2)) / (n / 2.0), 1e-9) << i;
  for (int i = 5 * n / 2; i < 3 * n; ++i) ASSERT_EQ(y[i], 0.0) << i;
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

// The gains of a chunk, as many bytes as its samples, come from the
// work-block pool and go back to it when the chunk is corrected, so that the
// thread's next chunk takes the same pages again.
TEST_F(HissCorrectionTest, TheGainsOfAChunkGoBackToTheWorkBlockPool) {
  const int n = 2048;
  auto img = MakeImage<int16_t>(BlockTone(64 * n), 44100);
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});
  {
    const WorkBlockPassScope pass;
    ImagePtr out(CorrectNoise(img.get(), n, 0, records));
    ASSERT_NE(out, nullptr);
    EXPECT_GE(KeptWorkBlockBytes(), 64u * (n / 2 + 1) * sizeof(double));
  }
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

TEST_F(HissCorrectionTest, ShortImagesComeBackSilent) {
  auto img = MakeImage<uint8_t>(BlockTone(2048), 44100);
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});
  ImagePtr out(CorrectNoise(img.get(), 2048, 1, records));
  ASSERT_NE(out, nullptr);
  for (uint32_t i = 0; i < WavDataBytes(out.get()); ++i) ASSERT_EQ(WavData(out.get())[i], 128) << i;
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

TEST_F(HissCorrectionTest, Errors) {
  NoiseInfo records[2];
  auto stereo = MakeImage<int16_t>(std::vector<double>(5000, 0.1), 44100, 2);
  EXPECT_EQ(CorrectNoise(stereo.get(), 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(CorrectNoise(nullptr, 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorFileSize);
  auto mono = MakeImage<int16_t>(std::vector<double>(5000, 0.1), 44100);
  EXPECT_EQ(CorrectNoise(mono.get(), 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorFileSize);
}

template <class T>
class HissTyped : public KernelTest {};
TYPED_TEST_SUITE(HissTyped, AllSampleTypes);

// White noise throughout, a tone from 1.5 s on: the profile learns the
// noise from the quiet start; the correction lowers the noise under the tone
// and keeps the tone.
TYPED_TEST(HissTyped, NoiseOverToneLosesHissAndToneKeepsItsLevel) {
  using T = TypeParam;
  const uint32_t rate = 44100;
  const size_t count = 4 * rate;
  const size_t toneStart = rate * 3 / 2;
  const double hz = 40 * 44100.0 / 2048.0;
  std::mt19937 gen(21);
  std::normal_distribution<double> d(0.0, 0.02);
  std::vector<double> noise(count), tone(count, 0.0), x(count);
  for (size_t i = 0; i < count; ++i) {
    noise[i] = d(gen);
    if (i >= toneStart) tone[i] = 0.3 * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    x[i] = noise[i] + tone[i];
  }
  x = Quantised<T>(x);
  auto img = MakeImage<T>(x, rate);

  NoiseInfo records[2];
  for (auto& r : records) {
    InitNoiseInfo(&r, HissSettings{});
    r.sampleRate = static_cast<int32_t>(rate);
    r.squareWavePeak = GetSquareWaveSpectrumPeak(6, 2048);
  }
  ImagePtr copy(CollectNoiseInfo(img.get(), 2048, 0, records));
  ASSERT_NE(copy, nullptr);
  ImagePtr out(CorrectNoise(img.get(), 2048, 0, records));
  ASSERT_NE(out, nullptr);
  const auto y = ReadAll(out.get());

  const size_t from = toneStart + rate / 2, to = count - 4096;
  const double noiseBefore = RmsDiff(x, tone, from, to);
  const double noiseAfter = RmsDiff(y, tone, from, to);
  const double toneBefore = ToneAmplitude(x, hz, rate, from, to);
  const double toneAfter = ToneAmplitude(y, hz, rate, from, to);
  std::printf("hiss: noise %.1f dB -> %.1f dB, tone %.2f dB change\n", 20 * std::log10(noiseBefore),
              20 * std::log10(noiseAfter), 20 * std::log10(toneAfter / toneBefore));
  EXPECT_LT(noiseAfter, noiseBefore / 3.0);  // at least ~10 dB less hiss
  EXPECT_NEAR(20 * std::log10(toneAfter / toneBefore), 0.0, 0.5);
  for (auto& r : records) FreeNoiseInfo(&r);
}

}  // namespace
}  // namespace velmarod
