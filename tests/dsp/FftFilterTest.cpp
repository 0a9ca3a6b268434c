#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "dsp/FftFilter.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

void Identity(uint32_t, double*, double*, void*) {}
void Silence(uint32_t n, double* re, double* im, void*) {
  std::fill(re, re + n, 0.0);
  std::fill(im, im + n, 0.0);
}
void Double(uint32_t n, double* re, double* im, void*) {
  for (uint32_t i = 0; i < n; ++i) {
    re[i] *= 2;
    im[i] *= 2;
  }
}
// Keeps bins 0..4 and their mirrors.
void KeepLowBins(uint32_t n, double* re, double* im, void*) {
  for (uint32_t k = 5; k <= n - 5; ++k) re[k] = im[k] = 0.0;
}
void SetErrorAndCount(uint32_t, double*, double*, void* user) {
  ++*static_cast<int*>(user);
  AppendAudioErrString(kAudioErrorWrongParameter, "test()");
}
void Swap(uint32_t n, double* reL, double* imL, double* reR, double* imR, void*) {
  for (uint32_t i = 0; i < n; ++i) {
    std::swap(reL[i], reR[i]);
    std::swap(imL[i], imR[i]);
  }
}

void StereoIdentity(uint32_t, double*, double*, double*, double*, void*) {}

StereoSpectrumJob swapJob{&Swap, nullptr};
StereoSpectrumJob identityJob{&StereoIdentity, nullptr};

// Counts its calls in the int its user value points to.
void CountStereoBlocks(uint32_t, double*, double*, double*, double*, void* user) { ++*static_cast<int*>(user); }

struct Seen {
  std::vector<double> re, im;
};
void Record(uint32_t n, double* re, double* im, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->re.assign(re, re + n);
  s->im.assign(im, im + n);
}

std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x, bool inverse) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
      const double a = (inverse ? 2.0 : -2.0) * M_PI * static_cast<double>((j * k) % n) / n;
      sum += x[j] * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[k] = inverse ? sum / static_cast<double>(n) : sum;
  }
  return out;
}

std::vector<double> Tone(int len, double amp) {
  std::vector<double> v(len);
  for (int i = 0; i < len; ++i) v[i] = amp * std::sin(i * 0.013) + 0.2 * amp * std::cos(i * 0.41);
  return v;
}

// What the two grids, the blend and the fade make of x, each block filtered
// by `filter`: the first grid's blocks from 0, the second's from n / 2, each
// grid reaching the last sample, a block past the end of x reading silence
// there.
std::vector<double> GridFilterReference(const std::vector<double>& x, int n, int fade,
                                        const std::function<std::vector<double>(std::vector<double>)>& filter) {
  const int len = static_cast<int>(x.size());
  const auto block = [&](int start) {
    std::vector<double> b(n, 0.0);
    for (int i = 0; i < n && start + i < len; ++i) b[i] = x[start + i];
    return filter(b);
  };
  std::vector<double> y(len, 0.0);
  for (int s = 0; s < len; s += n) {
    const std::vector<double> b = block(s);
    for (int i = 0; i < n && s + i < len; ++i) y[s + i] = b[i];
  }
  for (int p = n / 2; p < len; p += n) {
    const std::vector<double> b = block(p);
    for (int i = 0; i < n && p + i < len; ++i) {
      const double w = 1.0 - std::fabs(i - n / 2.0) / (n / 2.0);
      y[p + i] = y[p + i] * (1 - w) + b[i] * w;
    }
  }
  const int m = fade == 0 ? std::min(len, 2000) : std::min(len, fade);
  const int div = fade == 0 ? m : fade;
  for (int i = 0; i < m; ++i) y[i] = y[i] * i / div;
  return y;
}

std::vector<double> IdentityFilterReference(const std::vector<double>& x, int n, int fade) {
  return GridFilterReference(x, n, fade, [](std::vector<double> b) { return b; });
}

// KeepLowBins by the slow DFT.
std::vector<double> KeepLowBinsByDft(std::vector<double> b) {
  const size_t n = b.size();
  auto spec = Dft(std::vector<std::complex<double>>(b.begin(), b.end()), false);
  for (size_t k = 5; k <= n - 5; ++k) spec[k] = 0;
  const auto back = Dft(spec, true);
  for (size_t i = 0; i < n; ++i) b[i] = back[i].real();
  return b;
}

}  // namespace

class FftFilter : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

TEST_F(FftFilter, BlockAnalysisSeesTheForwardSpectrumAndChangesNothing) {
  const uint32_t n = 32;
  std::vector<double> x = Tone(n, 0.5);
  const WavePtr img = ImageOf<double>(x);
  const double produced = Clips().produced.load();
  Seen seen;
  EXPECT_EQ(FftFilterBlock(SampleType::Double, 0, WavData(img.get()), &Record, n, &seen), 0);
  std::vector<std::complex<double>> cx(x.begin(), x.end());
  const auto ref = Dft(cx, false);
  ASSERT_EQ(seen.re.size(), n);
  for (uint32_t k = 0; k < n; ++k) {
    EXPECT_NEAR(seen.re[k], ref[k].real(), 1e-12);
    EXPECT_NEAR(seen.im[k], ref[k].imag(), 1e-12);
  }
  EXPECT_EQ(SamplesOf<double>(img.get()), x);
  EXPECT_EQ(Clips().produced.load(), produced);
}

TEST_F(FftFilter, BlockApplyMatchesReferenceFilter) {
  const uint32_t n = 64;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(-0.4, 0.4);
  std::vector<double> x(n);
  for (double& v : x) v = d(rng);
  // Reference: DFT, zero bins 5..n-5, inverse DFT, real part.
  auto spec = Dft(std::vector<std::complex<double>>(x.begin(), x.end()), false);
  for (uint32_t k = 5; k <= n - 5; ++k) spec[k] = 0;
  const auto back = Dft(spec, true);

  for (SampleType t : {SampleType::Double, SampleType::Short, SampleType::Int24}) {
    const WavePtr img = DispatchSampleType(t, [&](auto tag) {
      using T = typename decltype(tag)::type;
      return ImageOfValues<T>(x);
    });
    const std::vector<double> input = DispatchSampleType(t, [&](auto tag) {
      using T = typename decltype(tag)::type;
      return ValuesOf<T>(img.get());
    });
    auto spec2 = Dft(std::vector<std::complex<double>>(input.begin(), input.end()), false);
    for (uint32_t k = 5; k <= n - 5; ++k) spec2[k] = 0;
    const auto back2 = Dft(spec2, true);
    const double produced = Clips().produced.load();
    FftFilterBlock(t, 1, WavData(img.get()), &KeepLowBins, n, nullptr);
    EXPECT_EQ(Clips().produced.load() - produced, n);
    const std::vector<double> y = DispatchSampleType(t, [&](auto tag) {
      using T = typename decltype(tag)::type;
      return ValuesOf<T>(img.get());
    });
    // short rounds to the nearest step; int24 rounds in the 32-bit scale and
    // then drops the low byte, which can cost up to one whole 24-bit step.
    const double step = t == SampleType::Double ? 1e-12 : t == SampleType::Short ? 0.5 / 32767 : 1.0 / 8388607;
    for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], back2[i].real(), step + 1e-12) << i;
    if (t == SampleType::Double) {
      for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], back[i].real(), 1e-12) << i;
    }
  }
}

TEST_F(FftFilter, BlockApplyClampsAndCountsClips) {
  const uint32_t n = 8;
  const WavePtr img = ImageOf<int16_t>({16384, 24000, -24000, 100, 0, 0, 0, 0});
  const double clips = Clips().fftFilter.load();
  FftFilterBlock(SampleType::Short, 1, WavData(img.get()), &Double, n, nullptr);
  // 16384 / 32767 doubled is just above 1.0, so it clips too.
  EXPECT_EQ(SamplesOf<int16_t>(img.get()), (std::vector<int16_t>{32767, 32767, -32767, 200, 0, 0, 0, 0}));
  EXPECT_EQ(Clips().fftFilter.load() - clips, 3.0);
}

TEST_F(FftFilter, SingleBandIdentityFollowsGridsBlendAndFadeToTheLastSample) {
  const int len = 10000, n = 2048;
  const auto x = Tone(len, 0.7);
  const WavePtr in = ImageOf<double>(x);
  const WavePtr out(FilterSingleBand(in.get(), &Identity, n, nullptr));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(std::memcmp(out.get(), in.get(), kWavHeaderBytes), 0);
  const auto y = SamplesOf<double>(out.get());
  const auto ref = IdentityFilterReference(x, n, 0);
  for (int i = 0; i < len; ++i) ASSERT_NEAR(y[i], ref[i], 1e-11) << i;
  EXPECT_EQ(y[0], 0.0);
  EXPECT_NEAR(y[1000], x[1000] / 2, 1e-12);
  // Past the fade every sample comes back, the last blocks too: 8192..9999
  // lie in the first grid's block [8192, 10240) and the second grid's
  // [7168, 9216) and [9216, 11264), all running past the end.
  for (int i = 2000; i < len; ++i) ASSERT_NEAR(y[i], x[i], 1e-12) << i;
}

TEST_F(FftFilter, SingleBandIdentityShortWithinRounding) {
  const int len = 5000, n = 1024;
  const auto x = Tone(len, 0.9);
  const WavePtr in = ImageOfValues<int16_t>(x);
  const WavePtr out(FilterSingleBand(in.get(), &Identity, n, nullptr));
  const auto y = SamplesOf<int16_t>(out.get());
  const auto ref = IdentityFilterReference(ValuesOf<int16_t>(in.get()), n, 0);
  // Blocks are stored, blended and faded, each rounding once.
  for (int i = 0; i < len; ++i) ASSERT_NEAR(y[i], ref[i] * 32767, 1.5) << i;
}

// An image no longer than a block is filtered as one block read as silence
// past its end, and the second grid's block from n / 2 blended in.
TEST_F(FftFilter, ShortImagesAreFilteredNotSilenced) {
  // A byte image of exactly one block: 200 faded in over 2000 samples, then 200.
  const WavePtr b = ImageOf<uint8_t>(std::vector<uint8_t>(2048, 200));
  const WavePtr ob(FilterSingleBand(b.get(), &Identity, 2048, nullptr));
  const std::vector<uint8_t> bytes = SamplesOf<uint8_t>(ob.get());
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes[0], 128);
  EXPECT_EQ(bytes[1000], 164);  // 72 steps of 1/127, halved, rounded half away from 0
  for (size_t i = 2000; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 200) << i;
  // 100 samples of a 24-bit image in a block of 2048: faded over all 100.
  const WavePtr s = ImageOf<int24>(std::vector<int24>(100, int24::FromValue(5000)));
  const WavePtr os(FilterSingleBand(s.get(), &Identity, 2048, nullptr));
  const std::vector<int24> got = SamplesOf<int24>(os.get());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].Value(), static_cast<int32_t>(50 * i)) << i;
}

// A real filter on images shorter than a block, one of a block and a half,
// and one whose last blocks hold a few samples, against the definition worked
// out with the slow DFT.
TEST_F(FftFilter, SingleBandLowPassMatchesTheDefinitionToTheLastSample) {
  const int n = 64;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> d(-0.4, 0.4);
  for (int len : {1, 20, 40, 64, 96, 339}) {
    SCOPED_TRACE(len);
    std::vector<double> x(len);
    for (double& v : x) v = d(rng);
    const WavePtr in = ImageOf<double>(x);
    const WavePtr out(FilterSingleBand(in.get(), &KeepLowBins, n, nullptr));
    ASSERT_NE(out.get(), nullptr);
    const auto y = SamplesOf<double>(out.get());
    const auto ref = GridFilterReference(x, n, 0, &KeepLowBinsByDft);
    ASSERT_EQ(y.size(), ref.size());
    for (int i = 0; i < len; ++i) ASSERT_NEAR(y[i], ref[i], 1e-12) << i;
    // A low-pass leaves sound, not silence, to the last sample.
    if (len > 1) {
      EXPECT_NE(y[len - 1], 0.0);
    }
  }
}

// An analysis sees only the blocks that lie wholly inside the image and end
// before its last sample, never one padded with silence.
TEST_F(FftFilter, SingleBandInsideImageVisitsWholeBlocksOnly) {
  struct Case {
    int len, blocks;
  } cases[] = {
      {1000, 0},  // shorter than a block
      {1024, 0},  // one block, which ends at the last sample
      {1025, 1},  // 0
      {3000, 4},  // 0, 1024 and 512, 1536
      {4096, 6},  // 0, 1024, 2048 and 512, 1536, 2560
      {4097, 7},  // and 3072, whose last sample 4095 comes before the image's
  };
  for (const Case& c : cases) {
    int calls = 0;
    const WavePtr in = ImageOf<double>(Tone(c.len, 0.5));
    const auto count = [](uint32_t, double*, double*, void* user) { ++*static_cast<int*>(user); };
    const WavePtr out(FilterSingleBand(in.get(), count, 1024, &calls, BlockReach::InsideImage));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(calls, c.blocks) << c.len;
    int wholeImage = 0;
    const WavePtr all(FilterSingleBand(in.get(), count, 1024, &wholeImage, BlockReach::WholeImage));
    EXPECT_EQ(wholeImage, (c.len + 1023) / 1024 + (c.len + 511) / 1024) << c.len;
  }
}

TEST_F(FftFilter, SilencingCallbackGivesSilenceForEveryType) {
  const auto x = Tone(3000, 0.5);
  for (SampleType t : {SampleType::Byte, SampleType::Short, SampleType::Int, SampleType::Float, SampleType::Double,
                       SampleType::Int24}) {
    DispatchSampleType(t, [&](auto tag) {
      using T = typename decltype(tag)::type;
      const WavePtr in = ImageOfValues<T>(x);
      const WavePtr out(FilterSingleBand(in.get(), &Silence, 512, nullptr));
      ASSERT_NE(out.get(), nullptr);
      for (double v : ValuesOf<T>(out.get())) ASSERT_EQ(v, 0.0);
    });
  }
}

TEST_F(FftFilter, ErrorSetByCallbackStopsLaterBlocks) {
  const WavePtr in = ImageOf<int16_t>(std::vector<int16_t>(10000, 1000));
  int calls = 0;
  const WavePtr out(FilterSingleBand(in.get(), &SetErrorAndCount, 1024, &calls));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
  // With the code already set nothing is made.
  EXPECT_EQ(FilterSingleBand(in.get(), &Identity, 1024, nullptr), nullptr);
}

TEST_F(FftFilter, LeftRightWithoutRightCopiesLeft) {
  const WavePtr left = ImageOf<int16_t>({1, 2, 3, 4});
  WavImage* nl = nullptr;
  WavImage* nr = nullptr;
  FilterLeftRight(&nl, &nr, left.get(), nullptr, 4096, 0, &swapJob);
  const WavePtr ownedL(nl), ownedR(nr);  // the outputs are the test's to free
  ASSERT_NE(nl, nullptr);
  EXPECT_EQ(nr, nullptr);
  EXPECT_EQ(std::memcmp(nl, left.get(), WavBlockBytes(left.get())), 0);
}

TEST_F(FftFilter, LeftRightSwapFollowsGridsAndShortFade) {
  const int len = 9000, n = 1024;
  const auto xl = Tone(len, 0.6);
  std::vector<double> xr(len);
  for (int i = 0; i < len; ++i) xr[i] = 0.3 * std::cos(i * 0.07);
  const WavePtr l = ImageOf<double>(xl, 48000);
  const WavePtr r = ImageOf<double>(xr, 48000);
  WavImage* nl = nullptr;
  WavImage* nr = nullptr;
  const double produced = Clips().produced.load();
  FilterLeftRight(&nl, &nr, l.get(), r.get(), n, 0, &swapJob);
  const WavePtr ownedL(nl), ownedR(nr);  // the outputs are the test's to free
  ASSERT_NE(nl, nullptr);
  ASSERT_NE(nr, nullptr);
  // Both grids to the last sample: blocks at 0, 1024, ..., 8192 and at 512,
  // ..., 8704: 18 blocks, 1 per frame.
  EXPECT_EQ(Clips().produced.load() - produced, 18.0 * n);
  EXPECT_EQ(std::memcmp(nl, l.get(), kWavHeaderBytes), 0);
  const auto yl = SamplesOf<double>(nl);
  const auto yr = SamplesOf<double>(nr);
  const auto refL = IdentityFilterReference(xr, n, 24);
  const auto refR = IdentityFilterReference(xl, n, 24);
  for (int i = 0; i < len; ++i) {
    ASSERT_NEAR(yl[i], refL[i], 1e-11) << i;
    ASSERT_NEAR(yr[i], refR[i], 1e-11) << i;
  }
  EXPECT_EQ(yl[0], 0.0);
  EXPECT_NEAR(yl[12], xr[12] * 12 / 24, 1e-12);
  EXPECT_NEAR(yl[24], xr[24], 1e-12);
}

TEST_F(FftFilter, LeftRightHandsTheJobsUserValueToEveryBlock) {
  // 3000 samples in blocks of 1024: 0, 1024 and 2048 on the first grid, 512,
  // 1536 and 2560 on the second.
  const WavePtr l = ImageOf<double>(Tone(3000, 0.2));
  const WavePtr r = ImageOf<double>(Tone(3000, 0.3));
  int calls = 0;
  StereoSpectrumJob job{&CountStereoBlocks, &calls};
  WavImage* nl = nullptr;
  WavImage* nr = nullptr;
  FilterLeftRight(&nl, &nr, l.get(), r.get(), 1024, 0, &job);
  const WavePtr ownedL(nl), ownedR(nr);  // the outputs are the test's to free
  EXPECT_EQ(calls, 6);
}

TEST_F(FftFilter, LeftRightShortImageFadeUsesTwentyFour) {
  // Fewer than 24 samples, in one block read as silence past them: swapped,
  // and faded by i / 24 still.
  const WavePtr l = ImageOf<int16_t>(std::vector<int16_t>(10, 1000));
  const WavePtr r = ImageOf<int16_t>(std::vector<int16_t>(10, -600));
  WavImage* nl = nullptr;
  WavImage* nr = nullptr;
  FilterLeftRight(&nl, &nr, l.get(), r.get(), 4096, 0, &swapJob);
  const WavePtr ownedL(nl), ownedR(nr);  // the outputs are the test's to free
  ASSERT_NE(nl, nullptr);
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(SamplesOf<int16_t>(nl), (std::vector<int16_t>{0, -25, -50, -75, -100, -125, -150, -175, -200, -225}));
  // 1000 x i / 24, rounded half away from zero.
  EXPECT_EQ(SamplesOf<int16_t>(nr), (std::vector<int16_t>{0, 42, 83, 125, 167, 208, 250, 292, 333, 375}));
}

TEST_F(FftFilter, LeftRightWithChannelsOfDifferentSampleTypesStaysInsideBothImages) {
  // Both channels are read as the left one's type: a 16-bit left channel of
  // 1,000 samples (2,000 bytes) and an 8-bit right channel of 1,200 bytes
  // share 1,200 bytes, 600 samples of 16 bits. With n = 128 both grids reach
  // sample 599, and nothing is read or written past 1,200 bytes.
  const WavePtr l = ImageOf<int16_t>(std::vector<int16_t>(1000, 16384));
  const WavePtr r = ImageOf<uint8_t>(std::vector<uint8_t>(1200, 192));
  WavImage* nl = nullptr;
  WavImage* nr = nullptr;
  FilterLeftRight(&nl, &nr, l.get(), r.get(), 128, 0, &identityJob);
  const WavePtr ownedL(nl), ownedR(nr);  // the outputs are the test's to free
  ASSERT_NE(nl, nullptr);
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(WavDataBytes(nl), 1200u);
  EXPECT_EQ(WavDataBytes(nr), 1200u);
  const auto left = SamplesOf<int16_t>(nl);
  ASSERT_EQ(left.size(), 600u);
  for (size_t i = 100; i < 600; ++i) EXPECT_NEAR(left[i], 16384, 1) << i;
}
