#include "dsp/declick/FilterAudioBand.h"

#include <iterator>

#include "dsp/Fft.h"
#include "dsp/declick/DeclickTestUtil.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

// Slow reference of the band filter for type T: DFT blocks with hop
// n - n/4, keep the bins whose frequency index min(k, n - k) lies in
// (a, b] (above a when b is 0), cross-fade the first n/4 outputs from what
// was stored before, store by the type's rule.
template <class T>
std::vector<double> SlowBand(const std::vector<double>& x, int a, int b, int n) {
  const int count = static_cast<int>(x.size());
  std::vector<double> out(count, 0.0);
  const int q = n / 4, h = n - q;
  for (int p = 0; p < count; p += h) {
    std::vector<std::complex<double>> blk(n);
    for (int i = 0; i < n; ++i) blk[i] = p + i < count ? x[p + i] : 0.0;
    auto X = SlowDft(blk, false);
    for (int k = 0; k < n; ++k) {
      const int f = std::min(k, n - k);
      const bool keep = f > a && (b == 0 || f <= b);
      if (!keep) X[k] = 0.0;
    }
    auto y = SlowDft(X, true);
    for (int i = 0; i < n && p + i < count; ++i) {
      const double v = i < q ? (i * y[i].real() + (q - i) * out[p + i]) / q : y[i].real();
      out[p + i] = SampleToDouble(DoubleToSample<T>(v));
    }
  }
  return out;
}

std::vector<double> Noise(size_t count, double amp, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-amp, amp);
  std::vector<double> v(count);
  for (auto& s : v) s = d(gen);
  return v;
}

class FilterAudioBandTest : public KernelTest {};

TEST_F(FilterAudioBandTest, EdgeBinsFollowTheRoundingRule) {
  struct Case {
    int32_t hz, n, rate, bin;
  };
  const Case cases[] = {
      {600, 512, 44100, 7},  {50, 512, 44100, 1},       {600, 512, 48000, 6},
      {50, 512, 48000, 1},   {50, 512, 96000, 0},       {0, 512, 44100, 0},
      {30000, 512, 44100, 256}, {kNoUpperEdge, 512, 44100, 256}, {kNoUpperEdge, 512, 8000, 256},
      {600, 512, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BandEdgeBin(c.hz, c.n, c.rate), c.bin) << c.hz << " Hz, n " << c.n << ", rate " << c.rate;
  }
}

template <class T>
class FilterAudioBandTyped : public KernelTest {};
TYPED_TEST_SUITE(FilterAudioBandTyped, AllSampleTypes);

TYPED_TEST(FilterAudioBandTyped, MatchesSlowReference) {
  using T = TypeParam;
  const uint32_t rate = 3200;  // n = 32: bin k is k * 100 Hz
  const auto x = Quantised<T>(Noise(150, 0.4, 7));
  auto img = MakeImage<T>(x, rate);
  struct Case {
    int lo, hi, a, b;
  };
  const Case cases[] = {{0, kNoUpperEdge, 0, 0}, {600, kNoUpperEdge, 6, 0}, {150, 600, 2, 6}, {0, 600, 0, 6}};
  const double lsb = 1.01 * Lsb<T>();
  for (const Case& c : cases) {
    ImagePtr band(FilterAudioBand(img.get(), c.lo, c.hi, 32, static_cast<int32_t>(rate)));
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(0, std::memcmp(band.get(), img.get(), kWavHeaderBytes));
    const auto got = ReadAll(band.get());
    const auto want = SlowBand<T>(x, c.a, c.b, 32);
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], want[i], lsb) << "sample " << i << " band " << c.lo << ".." << c.hi;
    }
  }
}

// Several bands of one image sample for sample as the plain steps make each
// of them: half spectra of n-point blocks every n - n/4 samples, bins 1..n/2
// above the lower edge bin and up to the upper one kept, inverse transform
// faded over n/4 into what is stored, one value at a time.
TYPED_TEST(FilterAudioBandTyped, BandsOfOneImageAreTheMaskedBlocksSampleForSample) {
  using T = TypeParam;
  const int32_t rate = 44100, n = 64;
  auto values = Noise(700, 0.9, 12);
  values[3] = -1.0;
  values[4] = 1.0;
  auto img = MakeImage<T>(values, static_cast<uint32_t>(rate));
  std::vector<T> x(values.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = LoadSample<T>(WavData(img.get()), i);
  if constexpr (std::is_same_v<T, int16_t>) x[5] = -32768;
  for (size_t i = 0; i < x.size(); ++i) PutSample<T>(WavData(img.get()), i, x[i]);
  // Edges on bins 0, 1, 8, 31 and 32 of the 64-point block; two bands keep nothing.
  const AudioBandEdges edges[] = {{0, kNoUpperEdge}, {700, 5600}, {22000, kNoUpperEdge}, {0, 700},
                                  {5600, 5600},      {689, 21360}};
  const int bandCount = static_cast<int>(std::size(edges));
  std::vector<WavePtr> out(static_cast<size_t>(bandCount));
  ASSERT_TRUE(FilterAudioBandsOf<T>(img.get(), edges, bandCount, n, rate, out.data()));
  const long count = static_cast<long>(x.size());
  for (int b = 0; b < bandCount; ++b) {
    const int a = BandEdgeBin(edges[b].loHz, n, rate), top = BandEdgeBin(edges[b].hiHz, n, rate);
    std::vector<T> want(x.size(), SampleTraits<T>::Silence());
    for (long p = 0; p < count; p += n - n / 4) {
      std::vector<double> block(n, 0.0), re(n), im(n), y(n);
      for (long i = 0; i < n && p + i < count; ++i) block[i] = SampleToDouble(x[p + i]);
      FFTRealHalf(block.data(), re.data(), im.data(), n);
      for (int k = 0; k <= n / 2; ++k) {
        if (k == 0 || (a > 0 && k <= a) || (top > 0 && k > top)) re[k] = im[k] = 0.0;
      }
      InverseFFTRealHalf(re.data(), im.data(), y.data(), n);
      for (long i = 0; i < n && p + i < count; ++i) {
        const double old = SampleToDouble(want[p + i]);
        const double faded = (static_cast<double>(i) * y[i] + static_cast<double>(n / 4 - i) * old) / (n / 4);
        want[p + i] = DoubleToSample<T>(i < n / 4 ? faded : y[i]);
      }
    }
    for (long i = 0; i < count; ++i) {
      const T got = LoadSample<T>(WavData(out[b].get()), static_cast<size_t>(i));
      ASSERT_EQ(0, std::memcmp(&got, &want[i], sizeof(T)))
          << "band " << b << " sample " << i << ": " << SampleToDouble(got) << " vs " << SampleToDouble(want[i]);
    }
  }
}

TEST_F(FilterAudioBandTest, EdgesOnTheSameBinGiveSilence) {
  auto img = MakeImage<uint8_t>(Noise(300, 0.5, 3), 44100);
  ImagePtr band(FilterAudioBand(img.get(), 600, 600, 512, 44100));
  ASSERT_NE(band, nullptr);
  for (size_t i = 0; i < 300; ++i) ASSERT_EQ(WavData(band.get())[i], 128) << i;
}

TEST_F(FilterAudioBandTest, FirstQuarterBlockFadesInFromSilence) {
  // A constant above DC is removed entirely; a tone in the pass band comes
  // through with its first n/4 samples ramped.
  const auto tone = Tone(2048, 2000.0, 0.5, 44100);
  auto img = MakeImage<double>(tone, 44100);
  ImagePtr band(FilterAudioBand(img.get(), 0, kNoUpperEdge, 512, 44100));
  const auto y = ReadAll(band.get());
  EXPECT_EQ(y[0], 0.0);
  for (int i = 1; i < 128; ++i) EXPECT_NEAR(y[i], tone[i] * i / 128.0, 0.02) << i;
  EXPECT_LT(RmsDiff(y, tone, 128, 1500), 0.01);
}

TEST_F(FilterAudioBandTest, ReturnsNullWhileAnErrorIsSet) {
  auto img = MakeImage<int16_t>(Noise(100, 0.5, 1), 44100);
  SetAudioErrorCode(kAudioErrorReadFile);
  EXPECT_EQ(FilterAudioBand(img.get(), 0, 600, 512, 44100), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorReadFile);
}

TEST_F(FilterAudioBandTest, BlockLengthThatIsNotAPowerOfTwoIsRefused) {
  auto img = MakeImage<int16_t>(Noise(100, 0.5, 1), 44100);
  EXPECT_EQ(FilterAudioBand(img.get(), 0, 600, 500, 44100), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
}

}  // namespace
}  // namespace velmarod
