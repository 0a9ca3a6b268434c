/*
 * Tests how a per-bin noise profile is gathered from spectra. The fixture sets up a record, gives
 * it a sample rate and the square-wave reference peak, and feeds hand-built spectra through the
 * collecting callback. A bin's profile is the smallest ten-block mean of its magnitudes so far,
 * mirrored into the upper half of the spectrum. A bin stays flagged in unseen until it takes a
 * magnitude. With silent passages ignored, a magnitude is taken only above a threshold scaled from
 * the square-wave peak and weighted down with frequency.
 */
#include "dsp/HissProfile.h"

#include "dsp/declick/DeclickTestUtil.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

class HissProfileTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitNoiseInfo(&rec_, HissSettings{});
    rec_.sampleRate = 44100;
    // 992.09 is what GetSquareWaveSpectrumPeak(6, 2048) gives, as the first test checks, so the
    // thresholds below can be worked out by hand.
    rec_.squareWavePeak = 992.09;
  }
  void TearDown() override {
    FreeNoiseInfo(&rec_);
    KernelTest::TearDown();
  }
  // Runs the collecting callback on a spectrum whose bins have the given
  // magnitudes (real parts), n = 2048.
  void Feed(const std::vector<std::pair<int, double>>& bins, uint32_t n = 2048) {
    std::vector<double> re(n, 0.0), im(n, 0.0);
    for (auto [i, m] : bins) {
      // 0.6 and 0.8 form a 3-4-5 triangle, so each bin's magnitude is exactly m.
      re[i] = m * 0.6;
      im[i] = m * 0.8;
    }
    CollectNoiseCallback(n, re.data(), im.data(), &rec_);
  }
  NoiseInfo rec_;
};

TEST_F(HissProfileTest, SquareWavePeakAgainstSlowTransform) {
  const int n = 2048;
  std::vector<std::complex<double>> x(n);
  // The period is 20 samples, ten high and ten low, with sample 0 left at zero; 2048 / 20 = 102.4,
  // so the strongest bin is 102.
  for (int i = 1; i < n; ++i) x[i] = (i % 20 < 10) ? 1.0 : -1.0;
  const auto X = SlowDft(x, false);
  int best = 0;
  for (int k = 0; k <= n / 2; ++k)
    if (std::abs(X[k]) > std::abs(X[best])) best = k;
  EXPECT_EQ(best, 102);
  const double peak = GetSquareWaveSpectrumPeak(6, 2048);
  EXPECT_NEAR(peak, std::abs(X[102]), 1e-6);
  EXPECT_NEAR(peak, 992.09, 0.01);
  EXPECT_NEAR(GetSquareWaveSpectrumPeak(12, 2048), peak, 1e-9);
  EXPECT_NEAR(GetSquareWaveSpectrumPeak(2, 2048), peak * 32767.0, 1e-3);
  // The silence thresholds of the profile: below 800 Hz and above 1600 Hz.
  EXPECT_NEAR(peak * 8e-5, 0.0794, 0.00005);
  EXPECT_NEAR(peak * 8e-5 * std::pow(10.0, -18.0 / 20.0), 0.0100, 0.00005);
  // No period fits a block shorter than 100 samples.
  EXPECT_EQ(GetSquareWaveSpectrumPeak(6, 64), 0.0);
}

TEST_F(HissProfileTest, InitTakesTriggerAndFactorFromSettings) {
  EXPECT_DOUBLE_EQ(rec_.trigger, 0.5);
  EXPECT_DOUBLE_EQ(rec_.factor, 0.5);
  EXPECT_EQ(rec_.unseen[0], 1);
  EXPECT_EQ(rec_.unseen[2047], 1);
  EXPECT_EQ(rec_.profile[100], 0.0);
  EXPECT_TRUE(rec_.ignoreSilentPassages);
  NoiseInfo other;
  HissSettings settings;
  settings.noiseTrigger = 100;
  settings.noiseFactor = -100;
  settings.ignoreSilentPassages = false;
  InitNoiseInfo(&other, settings);
  // Trigger and factor are clamped to [0, 1], so 100 becomes 1 and -100 becomes 0. Rate and peak
  // stay zero until the caller sets them.
  EXPECT_DOUBLE_EQ(other.trigger, 1.0);
  EXPECT_DOUBLE_EQ(other.factor, 0.0);
  EXPECT_FALSE(other.ignoreSilentPassages);
  EXPECT_EQ(other.sampleRate, 0);
  EXPECT_EQ(other.squareWavePeak, 0.0);
  FreeNoiseInfo(&other);
  EXPECT_EQ(other.profile, nullptr);
}

TEST_F(HissProfileTest, ProfileIsSmallestTenBlockMean) {
  rec_.ignoreSilentPassages = false;
  Feed({{5, 2.0}});
  EXPECT_EQ(rec_.unseen[5], 0);
  EXPECT_NEAR(rec_.profile[5], 2.0, 1e-12);
  EXPECT_NEAR(rec_.profile[2048 - 5], 2.0, 1e-12);
  // The first magnitude a bin takes fills all ten history slots, so its mean is 2.0 at once.
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(rec_.history[k][5], 2.0, 1e-12);
  EXPECT_EQ(rec_.unseen[6], 1);  // zero magnitude is never taken
  Feed({{5, 1.0}});
  // The history shifts down and the new value lands in slot 9, giving (9 x 2.0 + 1.0) / 10 = 1.9.
  EXPECT_NEAR(rec_.profile[5], 1.9, 1e-12);
  EXPECT_NEAR(rec_.history[9][5], 1.0, 1e-12);
  EXPECT_NEAR(rec_.history[8][5], 2.0, 1e-12);
  // A louder block raises the mean but never the profile.
  Feed({{5, 30.0}});
  // The mean is now (8 x 2.0 + 1.0 + 30.0) / 10 = 4.7, which is above 1.9, so the smaller value
  // stays.
  EXPECT_NEAR(rec_.profile[5], 1.9, 1e-12);
  EXPECT_NEAR(rec_.profile[2043], 1.9, 1e-12);
}

TEST_F(HissProfileTest, QuietBinsAreIgnoredByFrequencyWeightedThreshold) {
  rec_.ignoreSilentPassages = true;
  const double T = 992.09 * 8e-5;
  // 44100 Hz, n 2048: weight 1 up to bin 37, falling to -18 dB at bin 74.
  const double w38 = std::pow(10.0, -18.0 * 1.0 / 37.0 / 20.0);
  const double w50 = std::pow(10.0, -18.0 * 13.0 / 37.0 / 20.0);
  // Each bin sits just below (0.999) or just above (1.001) its weighted threshold. Bin 51 reuses
  // bin 50's weight, which is above its own. Bins 100 and 200 lie past bin 74, where the floor of
  // about 0.0100 holds.
  Feed({{37, T * 0.999}, {38, T * w38 * 1.001}, {50, T * w50 * 0.999}, {51, T * w50 * 1.001}, {100, 0.0101},
        {200, 0.0099}});
  EXPECT_EQ(rec_.unseen[37], 1);
  EXPECT_EQ(rec_.unseen[38], 0);
  EXPECT_EQ(rec_.unseen[50], 1);
  EXPECT_EQ(rec_.unseen[51], 0);
  EXPECT_EQ(rec_.unseen[100], 0);
  EXPECT_EQ(rec_.unseen[200], 1);
  // At 8000 Hz the 800 Hz bin is 205, so bin 150 still has full weight.
  rec_.sampleRate = 8000;
  // 0.05 is below the full-weight threshold of about 0.0794, so the bin is ignored here. At 44100
  // Hz, bin 150 lies beyond 1600 Hz and the bin is taken.
  Feed({{150, 0.05}});
  EXPECT_EQ(rec_.unseen[150], 1);
  rec_.sampleRate = 44100;
  Feed({{150, 0.05}});
  EXPECT_EQ(rec_.unseen[150], 0);
}

TEST_F(HissProfileTest, CollectUsesWholeBlocksAndReusesTheTailOfTheLastOne) {
  const int n = 64;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> d(-0.5, 0.5);
  std::vector<double> x(160);
  for (auto& s : x) s = d(gen);
  auto img = MakeImage<double>(x, 44100);
  NoiseInfo records[2];
  HissSettings everyBin;
  everyBin.ignoreSilentPassages = false;
  InitNoiseInfo(&records[0], everyBin);
  InitNoiseInfo(&records[1], everyBin);
  records[1].sampleRate = 44100;
  // Channel 1 selects records[1], and the returned copy holds the same samples.
  ImagePtr copy(CollectNoiseInfo(img.get(), n, 1, records));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadAll(copy.get()), x);
  EXPECT_EQ(records[0].unseen[3], 1);  // the other channel's record is untouched

  auto mags = [&](int from1, int from2) {
    std::vector<std::complex<double>> blk(n);
    for (int i = 0; i < 32; ++i) blk[i] = x[from1 + i];
    for (int i = 32; i < 64; ++i) blk[i] = x[from2 + i - 32];
    return SlowDft(blk, false);
  };
  // 160 samples make two whole blocks of 64 and a 32-sample tail. The last block is that tail
  // followed by samples 96 to 127, the second half of the block before it. b0 fills every slot
  // first, then b1 and b2 shift in.
  const auto b0 = mags(0, 32), b1 = mags(64, 96), b2 = mags(128, 96);
  for (int k : {1, 7, 32}) {
    for (int h = 0; h < 8; ++h) EXPECT_NEAR(records[1].history[h][k], std::abs(b0[k]), 1e-9) << k;
    EXPECT_NEAR(records[1].history[8][k], std::abs(b1[k]), 1e-9) << k;
    EXPECT_NEAR(records[1].history[9][k], std::abs(b2[k]), 1e-9) << k;
  }
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

TEST_F(HissProfileTest, CollectErrors) {
  NoiseInfo records[2];
  auto stereo = MakeImage<int16_t>(std::vector<double>(100, 0.1), 44100, 2);
  EXPECT_EQ(CollectNoiseInfo(stereo.get(), 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(CollectNoiseInfo(nullptr, 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  // Blocks longer than the record's arrays are refused.
  SetAudioErrorCode(kAudioErrorNone);
  auto mono = MakeImage<int16_t>(std::vector<double>(100, 0.1), 44100);
  EXPECT_EQ(CollectNoiseInfo(mono.get(), 4096, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
}

}  // namespace
}  // namespace velmarod
