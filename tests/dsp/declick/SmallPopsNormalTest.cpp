#include <algorithm>
#include <cstring>
#include <limits>

#include "dsp/Fft.h"
#include "dsp/declick/DeclickTestUtil.h"
#include "dsp/declick/SmallPops.h"
#include "dsp/declick/SmallPopsNormal.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

class SmallPopsNormalTest : public KernelTest {};

TEST_F(SmallPopsNormalTest, SplitEdgesScaleWithRateAndStayInsideTheSpectrum) {
  struct Case {
    int32_t rate, e54, e18, e6, b0, b1, b2;
  };
  const Case cases[] = {
      {44100, 54, 18, 6, 9, 28, 85}, {48000, 59, 20, 7, 8, 25, 73},   {96000, 118, 39, 13, 4, 13, 39},
      // Low rates: the upper edges reach the middle of the block and are held there.
      {8000, 10, 3, 1, 51, 170, 256}, {11025, 14, 5, 2, 36, 102, 256}, {3675, 5, 2, 1, 102, 256, 256},
  };
  for (const Case& c : cases) {
    const PopSplitEdges e = GetPopSplitEdges(c.rate);
    EXPECT_TRUE(e.ok) << c.rate;
    EXPECT_EQ(e.e54, c.e54) << c.rate;
    EXPECT_EQ(e.e18, c.e18) << c.rate;
    EXPECT_EQ(e.e6, c.e6) << c.rate;
    EXPECT_EQ(e.bin[0], c.b0) << c.rate;
    EXPECT_EQ(e.bin[1], c.b1) << c.rate;
    EXPECT_EQ(e.bin[2], c.b2) << c.rate;
  }
  EXPECT_FALSE(GetPopSplitEdges(3674).ok);
  EXPECT_FALSE(GetPopSplitEdges(0).ok);
}

std::vector<double> Noise(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 0.1);
  std::vector<double> v(count);
  for (auto& s : v) s = d(gen);
  return v;
}

// The four bands partition the spectrum, so they add up to the input after
// the first block's fade-in, at every rate the split accepts.
TEST_F(SmallPopsNormalTest, BandsSumToTheInput) {
  for (uint32_t rate : {44100u, 48000u, 11025u, 8000u}) {
    const auto x = Noise(3000, rate);
    auto img = MakeImage<double>(x, rate);
    auto bands = DePopSplitBands<double>(img.get(), false);
    ASSERT_NE(bands[0], nullptr) << rate;
    std::vector<std::vector<double>> b;
    for (const WavePtr& band : bands) b.push_back(ReadAll(band.get()));
    EXPECT_EQ(b[0][0], 0.0);
    for (size_t i = 128; i < x.size(); ++i) {
      ASSERT_NEAR(b[0][i] + b[1][i] + b[2][i] + b[3][i], x[i], 1e-12) << i << " at " << rate;
    }
    if (rate <= 11025) {
      // Nothing is left above the held edge.
      for (double v : b[3]) ASSERT_EQ(v, 0.0);
    }
  }
}

TEST_F(SmallPopsNormalTest, BandsHoldTheirOwnTones) {
  // A tone on bin k of the 512-point split lands in the band that keeps k
  // (measured before the last, zero-padded block, which leaks).
  struct Case {
    int bin, band;
  };
  const Case cases[] = {{5, 0}, {9, 0}, {10, 1}, {28, 1}, {29, 2}, {85, 2}, {86, 3}, {200, 3}};
  for (const Case& c : cases) {
    const auto x = Tone(4096, c.bin * 44100.0 / 512.0, 0.5, 44100);
    auto img = MakeImage<double>(x, 44100);
    auto bands = DePopSplitBands<double>(img.get(), false);
    for (int j = 0; j < 4; ++j) {
      ASSERT_NE(bands[j], nullptr) << j;
      const auto y = ReadAll(bands[j].get());
      const double rms = Rms(y, 512, 3584);
      if (j == c.band) {
        EXPECT_NEAR(ToneAmplitude(y, c.bin * 44100.0 / 512.0, 44100, 512, 3584), 0.5, 1e-9) << "bin " << c.bin;
        EXPECT_LT(RmsDiff(y, x, 512, 3584), 1e-9) << "bin " << c.bin;
      } else {
        EXPECT_LT(rms, 1e-9) << "bin " << c.bin << " band " << j;
      }
    }
  }
}

TEST_F(SmallPopsNormalTest, PulleyOptionChangesOnlyTheLowestBand) {
  const auto x = Noise(2000, 5);
  auto img = MakeImage<double>(x, 44100);
  auto plain = DePopSplitBands<double>(img.get(), false);
  auto pulley = DePopSplitBands<double>(img.get(), true);
  ASSERT_NE(plain[0], nullptr);
  ASSERT_NE(pulley[0], nullptr);
  EXPECT_NE(ReadAll(plain[0].get()), ReadAll(pulley[0].get()));
  for (int j = 1; j < 4; ++j) EXPECT_EQ(ReadAll(plain[j].get()), ReadAll(pulley[j].get())) << j;
}

TEST_F(SmallPopsNormalTest, PulleyOptionScalesTheLowestBinsByItsIndexPairs) {
  // The pairs (0, 511) x 0.2, (1, 510) x 0.4, (2, 509) x 0.6 are not bins
  // and their mirrors: a real tone on bin k keeps the mean of the factors of
  // k and of 512 - k. DC 0.2; bin 1 (0.4 + 0.2) / 2 = 0.3; bin 2
  // (0.6 + 0.4) / 2 = 0.5; bin 3 (1 + 0.6) / 2 = 0.8; bin 4 untouched.
  const double factor[5] = {0.2, 0.3, 0.5, 0.8, 1.0};
  for (int k = 0; k <= 4; ++k) {
    const auto x = k == 0 ? std::vector<double>(4096, 0.25) : Tone(4096, k * 44100.0 / 512.0, 0.5, 44100, 0.3);
    auto img = MakeImage<double>(x, 44100);
    auto bands = DePopSplitBands<double>(img.get(), true);
    ASSERT_NE(bands[0], nullptr);
    const auto y = ReadAll(bands[0].get());
    for (size_t i = 512; i < 3584; ++i) ASSERT_NEAR(y[i], factor[k] * x[i], 1e-9) << "bin " << k << " sample " << i;
  }
}

TEST_F(SmallPopsNormalTest, FilterBandKeepsBinsBetweenItsEdgesAtAnyRate) {
  // Tone on bin 40 (of 512); band (18, 6) keeps bins 29..85 at 44100 Hz.
  const auto x = Tone(4096, 40 * 44100.0 / 512.0, 0.5, 44100);
  auto img = MakeImage<double>(x, 44100);
  ImagePtr kept(DePopFilterBand<double>(2, 4, img.get(), 18, 6, 512));
  ImagePtr cut(DePopFilterBand<double>(3, 4, img.get(), 6, 0, 512));
  // (Measured before the last, zero-padded block.)
  EXPECT_LT(RmsDiff(ReadAll(kept.get()), x, 512, 3584), 1e-9);
  EXPECT_LT(Rms(ReadAll(cut.get()), 512, 3584), 1e-9);
  // An edge divisor of 1 puts the lower edge past the middle of the block:
  // everything is cut, nothing is written out of range.
  ImagePtr none(DePopFilterBand<double>(3, 4, img.get(), 1, 0, 512));
  EXPECT_LT(Rms(ReadAll(none.get()), 0, 4096), 1e-12);
}

// Block y of n values written at sample k of stored samples, one by one: the
// first `fade` cross-faded from the stored ones, every value through the
// store rule, nothing past the end.
template <class T>
void FadeInto(std::vector<T>& out, long k, const std::vector<double>& y, int fade) {
  for (long i = 0; i < static_cast<long>(y.size()) && k + i < static_cast<long>(out.size()); ++i) {
    const double v =
        i < fade ? (static_cast<double>(i) * y[i] + static_cast<double>(fade - i) * SampleToDouble(out[k + i])) / fade
                 : y[i];
    out[k + i] = DoubleToSample<T>(v);
  }
}

// The stored samples of a test image with full-scale and odd values mixed
// into noise, and for float and double a NaN and an infinity.
template <class T>
ImagePtr AwkwardImage(size_t count, uint32_t rate) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> d(-0.7, 0.7);
  std::vector<double> v(count);
  for (auto& s : v) s = d(gen);
  for (size_t i = 5; i < count; i += 97) v[i] = i % 2 ? 1.0 : -1.0;
  auto img = MakeImage<T>(v, rate);
  if constexpr (std::is_same_v<T, int16_t>) PutSample<int16_t>(WavData(img.get()), 7, -32768);
  if constexpr (SampleTraits<T>::kIsFloat) {
    PutSample<T>(WavData(img.get()), count - 3, std::numeric_limits<T>::infinity());
    PutSample<T>(WavData(img.get()), count - 40, std::numeric_limits<T>::quiet_NaN());
  }
  return img;
}

template <class T>
std::vector<T> StoredSamples(const WavImage* img) {
  std::vector<T> out(WavSampleCount(img));
  for (size_t i = 0; i < out.size(); ++i) out[i] = LoadSample<T>(WavData(img), i);
  return out;
}

template <class T>
void ExpectSameStored(const WavImage* img, const std::vector<T>& want, const char* what) {
  ASSERT_EQ(WavSampleCount(img), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const T got = LoadSample<T>(WavData(img), i);
    // Which NaN an operation on two NaNs gives is the compiler's choice.
    if constexpr (SampleTraits<T>::kIsFloat) {
      if (std::isnan(got) && std::isnan(want[i])) continue;
    }
    ASSERT_EQ(0, std::memcmp(&got, &want[i], sizeof(T)))
        << what << " sample " << i << ": " << SampleToDouble(got) << " vs " << SampleToDouble(want[i]);
  }
}

template <class T>
class SmallPopsNormalTyped : public KernelTest {};
TYPED_TEST_SUITE(SmallPopsNormalTyped, AllSampleTypes);

// The four bands sample for sample as the plain steps make them: 512-point
// blocks every 384 samples, each bin k and its mirror 512 - k kept in the
// band whose edges hold k, the pulley factors on the index pairs of band 0,
// the inverse transform faded over 128 samples into what is stored. At
// 192000 Hz band 0 holds bins 0..2 only, so some of the pulley's indices lie
// outside it.
TYPED_TEST(SmallPopsNormalTyped, SplitBandsAreTheMaskedBlocksSampleForSample) {
  using T = TypeParam;
  for (uint32_t rate : {44100u, 8000u, 192000u}) {
    for (bool pulley : {false, true}) {
      const size_t count = 1500;
      auto img = AwkwardImage<T>(count, rate);
      const std::vector<T> x = StoredSamples<T>(img.get());
      auto bands = DePopSplitBands<T>(img.get(), pulley);
      ASSERT_NE(bands[0], nullptr);
      const PopSplitEdges e = GetPopSplitEdges(static_cast<int32_t>(rate));
      const int lo[4] = {0, e.bin[0] + 1, e.bin[1] + 1, e.bin[2] + 1};
      const int hi[4] = {e.bin[0], e.bin[1], e.bin[2], 256};
      for (int b = 0; b < 4; ++b) {
        std::vector<T> want(count, SampleTraits<T>::Silence());
        for (long k = 0; k < static_cast<long>(count); k += 384) {
          std::vector<double> block(512, 0.0), re(512), im(512), y(512);
          for (long i = 0; i < 512 && k + i < static_cast<long>(count); ++i) block[i] = SampleToDouble(x[k + i]);
          FFTReal(block.data(), re.data(), im.data(), 512);
          for (int i = 0; i < 512; ++i) {
            const int f = std::min(i, 512 - i);
            if (f < lo[b] || f > hi[b]) re[i] = im[i] = 0.0;
          }
          if (b == 0 && pulley) {
            for (int i : {0, 511}) re[i] *= 0.2, im[i] *= 0.2;
            for (int i : {1, 510}) re[i] *= 0.4, im[i] *= 0.4;
            for (int i : {2, 509}) re[i] *= 0.6, im[i] *= 0.6;
          }
          InverseFFTRealPart(re.data(), im.data(), y.data(), 512);
          FadeInto<T>(want, k, y, 128);
        }
        ExpectSameStored<T>(bands[b].get(), want, pulley ? "pulley band" : "band");
      }
    }
  }
}

// The filter band the same way: bins above n / a (bounded to n / 2) up to
// n / b kept, in blocks every n - n/4 samples faded over n/4.
TYPED_TEST(SmallPopsNormalTyped, FilterBandIsTheMaskedBlocksSampleForSample) {
  using T = TypeParam;
  const size_t count = 1300;
  auto img = AwkwardImage<T>(count, 44100);
  const std::vector<T> x = StoredSamples<T>(img.get());
  struct Case {
    int a, b, n;
  };
  for (const Case c : {Case{54, 18, 512}, Case{6, 0, 512}, Case{1, 0, 512}, Case{18, 6, 64}, Case{0, 4, 128}}) {
    ImagePtr band(DePopFilterBand<T>(1, 4, img.get(), c.a, c.b, c.n));
    ASSERT_NE(band, nullptr);
    const int half = c.n / 2;
    const int cutBelow = c.a != 0 ? std::min(c.n / c.a, half) : -1;
    const int keepTo = c.b != 0 ? c.n / c.b : half;
    std::vector<T> want(count, SampleTraits<T>::Silence());
    for (long k = 0; k < static_cast<long>(count); k += c.n - c.n / 4) {
      std::vector<double> block(c.n, 0.0), re(c.n), im(c.n), y(c.n);
      for (long i = 0; i < c.n && k + i < static_cast<long>(count); ++i) block[i] = SampleToDouble(x[k + i]);
      FFTRealHalf(block.data(), re.data(), im.data(), c.n);
      for (int i = 0; i <= half; ++i) {
        if (i <= cutBelow || i > keepTo) re[i] = im[i] = 0.0;
      }
      InverseFFTRealHalf(re.data(), im.data(), y.data(), c.n);
      FadeInto<T>(want, k, y, c.n / 4);
    }
    ExpectSameStored<T>(band.get(), want, "filter band");
  }
}

TEST_F(SmallPopsNormalTest, BoostScalesTheUpperBandsOnly) {
  // P = 21 does not limit a steady tone (peak / mean of a sine is 1.57 <
  // 2.1), so the output is the band's tone times its scale: 15/14 in band 1,
  // 50/30 in bands 2 and 3 with the boost on.
  struct Case {
    int bin;
    double withBoost, without;
  };
  const Case cases[] = {{17, 15.0 / 14.0, 15.0 / 14.0}, {58, 50.0 / 30.0, 1.0}, {116, 50.0 / 30.0, 1.0}};
  for (const Case& c : cases) {
    const auto x = Tone(16384, c.bin * 44100.0 / 512.0, 0.2, 44100);
    auto img = MakeImage<double>(x, 44100);
    ImagePtr on(RemovePops(img.get(), 0, PopsSettings(21, true)));
    ImagePtr off(RemovePops(img.get(), 0, PopsSettings(21, false)));
    const double hz = c.bin * 44100.0 / 512.0;
    EXPECT_NEAR(ToneAmplitude(ReadAll(on.get()), hz, 44100, 4096, 12288) / 0.2, c.withBoost, 0.01) << c.bin;
    EXPECT_NEAR(ToneAmplitude(ReadAll(off.get()), hz, 44100, 4096, 12288) / 0.2, c.without, 0.01) << c.bin;
  }
}

TEST_F(SmallPopsNormalTest, HighFrequenciesOnlyLeavesBandOneUnlimited) {
  // Peak factor 0 limits every band it reaches to silence: the result is the
  // lowest band, plus band 1 scaled by 15/14 when band 1 is spared.
  const auto x = Noise(20000, 9);
  auto img = MakeImage<double>(x, 44100);
  auto bands = DePopSplitBands<double>(img.get(), false);
  ASSERT_NE(bands[0], nullptr);
  const auto b0 = ReadAll(bands[0].get());
  const auto b1 = ReadAll(bands[1].get());
  for (int highOnly : {0, 1}) {
    SmallPopsSettings settings = PopsSettings(0, true);
    settings.timeWindow = 0;
    settings.highFrequenciesOnly = highOnly == 1;
    ImagePtr out(RemovePops(img.get(), 0, settings));
    const auto y = ReadAll(out.get());
    for (size_t i = 128; i < 19000; ++i) {
      const double want = highOnly ? b0[i] + b1[i] * 15.0 / 14.0 : b0[i];
      ASSERT_NEAR(y[i], want, 1e-12) << i << " highOnly " << highOnly;
    }
  }
}

TEST_F(SmallPopsNormalTest, LowRatesAreBoundedOrRefused) {
  for (uint32_t rate : {8000u, 11025u}) {
    // Single pops over a tone: the pops shrink without any write out of range.
    const size_t count = 20000;
    const auto clean = Tone(count, 12 * rate / 512.0, 0.3, rate);
    auto popped = clean;
    for (size_t i = 300; i < count; i += 300) popped[i] += 0.4;
    auto img = MakeImage<int16_t>(popped, rate);
    ImagePtr out(RemovePops(img.get(), 0, PopsSettings(24, true)));
    ASSERT_NE(out, nullptr) << rate;
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
    const auto y = ReadAll(out.get());
    double before = 0, after = 0;
    for (size_t i = 2100; i < count - 2048; i += 300) {
      before += std::fabs(popped[i] - clean[i]);
      after += std::fabs(y[i] - clean[i]);
    }
    EXPECT_LT(after, before / 2.0) << rate;
  }
  auto tooLow = MakeImage<int16_t>(Noise(3000, 1), 3000);
  EXPECT_EQ(RemovePops(tooLow.get(), 0, PopsSettings(24, true)), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
}

TEST_F(SmallPopsNormalTest, NothingIsDoneWhileAnErrorIsSet) {
  auto img = MakeImage<int16_t>(Noise(3000, 1), 44100);
  SetAudioErrorCode(kAudioErrorWriteFile);
  EXPECT_EQ(RemovePops(img.get(), 0, PopsSettings(24, true)), nullptr);
  EXPECT_EQ(DePopSplitBands<int16_t>(img.get(), false)[0], nullptr);
  EXPECT_EQ(DePopFilterBand<int16_t>(1, 4, img.get(), 54, 18, 512), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWriteFile);
}

TEST_F(SmallPopsNormalTest, ShortImageIsOneZeroPaddedBlock) {
  const auto x = Noise(300, 12);
  auto img = MakeImage<double>(x, 44100);
  auto bands = DePopSplitBands<double>(img.get(), false);
  ASSERT_NE(bands[0], nullptr);
  std::vector<double> sum(300, 0.0);
  for (const WavePtr& b : bands) {
    const auto v = ReadAll(b.get());
    for (size_t i = 0; i < 300; ++i) sum[i] += v[i];
  }
  // The one block fades in over 128 samples and is the input after that.
  for (size_t i = 0; i < 300; ++i) {
    const double want = i < 128 ? x[i] * static_cast<double>(i) / 128.0 : x[i];
    ASSERT_NEAR(sum[i], want, 1e-12) << i;
  }
}

}  // namespace
}  // namespace velmarod
