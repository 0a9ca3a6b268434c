#include <cstring>
#include <limits>

#include "dsp/Nyquist.h"
#include "dsp/declick/DeclickTestUtil.h"
#include "dsp/declick/SmallPops.h"
#include "dsp/declick/SmallPopsHigh.h"
#include "dsp/declick/SmallPopsLow.h"
#include "dsp/declick/SmallPopsNormal.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

// Limiter pass written from its rule, on normalised values stored by type T.
template <class T>
std::vector<double> RefDePop(const std::vector<double>& x, uint32_t rate, int L, int P) {
  const long n = static_cast<long>(x.size());
  std::vector<double> out(x.size(), 0.0);
  long w = static_cast<long>(rate * static_cast<double>(L) / 44100.0 + 0.5);
  if (w == 0) w = 1;
  for (long s = 0; s + w < n - w - 1; s += 2 * w) {
    double sum = 0;
    for (long k = s; k <= s + 2 * w; ++k) sum += std::fabs(x[k]);
    const double h = P * (sum / (2 * w + 1)) / 10.0;
    for (long k = s; k <= s + 2 * w; ++k) {
      out[k] = std::fabs(x[k]) > h ? SampleToDouble(DoubleToSample<T>(x[k] > 0 ? h : -h)) : x[k];
    }
  }
  return out;
}

std::vector<double> Crackle(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 0.1);
  std::vector<double> v(count);
  for (auto& s : v) s = d(gen);
  for (size_t i = 37; i < count; i += 251) v[i] = (i % 2 ? 0.9 : -0.85);
  return v;
}

// Single-sample pops over a tone.
std::vector<double> AddPops(std::vector<double> v) {
  for (size_t i = 300; i < v.size(); i += 441) v[i] += (i % 2 ? 0.35 : -0.35);
  return v;
}

class SmallPopsTest : public KernelTest {};

TEST_F(SmallPopsTest, InterpolateIntTable) {
  struct Case {
    int32_t x, x0, x1, y0, y1, want;
  };
  const Case cases[] = {
      {28, 22, 34, 56, 44, 50}, {22, 22, 22, 56, 44, 50}, {10, 22, 34, 56, 44, 56}, {40, 22, 34, 56, 44, 44},
      {21, 22, 34, 56, 44, 56}, {34, 22, 34, 56, 44, 44}, {23, 22, 34, 56, 44, 55}, {25, 22, 34, 50, 30, 45},
      {1, 0, 3, 0, -2, 0},      {2, 0, 3, 0, -2, -1},     {5, 10, 0, 0, 110, 55},   {12, 10, 0, 0, 110, 0},
      {-1, 10, 0, 0, 110, 110}, {3, 3, 3, -3, 0, -1},
      // Products beyond 32 bits.
      {1000000, 0, 2000000, 0, 2000000000, 1000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterpolateInt(c.x, c.x0, c.x1, c.y0, c.y1), c.want)
        << c.x << " " << c.x0 << " " << c.x1 << " " << c.y0 << " " << c.y1;
  }
}

template <class T>
class SmallPopsTyped : public KernelTest {};
TYPED_TEST_SUITE(SmallPopsTyped, AllSampleTypes);

TYPED_TEST(SmallPopsTyped, DePopBandMatchesItsRule) {
  using T = TypeParam;
  const auto x = Quantised<T>(Crackle(1000, 4));
  for (uint32_t rate : {44100u, 22050u, 8000u}) {
    for (int P : {0, 10, 24}) {
      auto img = MakeImage<T>(x, rate);
      ImagePtr out(DePopBand(img.get(), 32, P));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(0, std::memcmp(out.get(), img.get(), kWavHeaderBytes));
      const auto got = ReadAll(out.get());
      const auto want = RefDePop<T>(x, rate, 32, P);
      for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-12) << i << " rate " << rate << " P " << P;
      // The uncovered tail is the type's silence.
      if constexpr (std::is_same_v<T, uint8_t>) {
        EXPECT_EQ(WavData(out.get())[999], 128);
      }
    }
  }
}

// The limiter pass on stored samples, window by window straight from its
// rule: the same normalised values, sums in sample order, the same limits.
template <class T>
std::vector<T> RefDePopStored(const std::vector<T>& x, long w, int P) {
  const long n = static_cast<long>(x.size());
  std::vector<T> out(x.size(), SampleTraits<T>::Silence());
  for (long s = 0; s + w < n - w - 1; s += 2 * w) {
    double sum = 0;
    for (long k = s; k <= s + 2 * w; ++k) sum += std::fabs(SampleToDouble(x[k]));
    const double h = static_cast<double>(P) * (sum / static_cast<double>(2 * w + 1)) / 10.0;
    for (long k = s; k <= s + 2 * w; ++k) {
      const double v = SampleToDouble(x[k]);
      out[k] = std::fabs(v) > h ? DoubleToSample<T>(v > 0 ? h : -h) : x[k];
    }
  }
  return out;
}

// The lowest sample of each type (for float and double a NaN, which the
// limiter must copy).
template <class T>
T LowestSample() {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return 0;
  } else if constexpr (std::is_same_v<T, int24>) {
    return int24::FromValue(-8388608);
  } else if constexpr (SampleTraits<T>::kIsFloat) {
    return std::numeric_limits<T>::quiet_NaN();
  } else {
    return std::numeric_limits<T>::min();
  }
}

// Windows of one magnitude with alternating signs (the limit then lies on or
// next to that magnitude), windows of the lowest sample alone, a window with
// one lowest sample among quiet ones, silence, crackle and pops; at window
// lengths whose spans are shorter than, equal to and longer than eight
// samples plus a remainder.
TYPED_TEST(SmallPopsTyped, DePopBandMatchesItsRuleSampleForSample) {
  using T = TypeParam;
  for (int32_t window : {3, 4, 5, 32}) {
    const long w = window;  // at 44100 Hz the window is w itself
    const long span = 2 * w + 1;
    std::vector<double> values = Crackle(static_cast<size_t>(span * 40), 11);
    auto img = MakeImage<T>(values, 44100);
    std::vector<T> x(values.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = LoadSample<T>(WavData(img.get()), i);
    const double levels[] = {1.0, 0.5, 0.25, 1.0 / 3.0, 0.1, 0.01, 1e-3, 3e-5, 0.0};
    long at = 0;
    for (double level : levels) {
      for (long k = 0; k < span; ++k) x[at + k] = DoubleToSample<T>(k % 2 ? level : -level);
      at += 2 * w;
    }
    for (long k = 0; k < span; ++k) x[at + k] = LowestSample<T>();
    at += 2 * w;
    for (long k = 0; k < span; ++k) x[at + k] = DoubleToSample<T>(k == w ? -1.0 : (k % 2 ? 0.02 : -0.03));
    x[at + w] = LowestSample<T>();
    at += 2 * w;
    // A lone pop and its neighbours one step away.
    x[at + 2] = DoubleToSample<T>(0.8);
    x[at + 3] = DoubleToSample<T>(-0.8);
    for (size_t i = 0; i < x.size(); ++i) PutSample<T>(WavData(img.get()), i, x[i]);
    for (int P : {-5, 0, 10, 11, 24, 99}) {
      ImagePtr out(DePopBand(img.get(), window, P));
      ASSERT_NE(out, nullptr);
      const std::vector<T> want = RefDePopStored<T>(x, w, P);
      for (size_t i = 0; i < x.size(); ++i) {
        const T got = LoadSample<T>(WavData(out.get()), i);
        ASSERT_EQ(0, std::memcmp(&got, &want[i], sizeof(T)))
            << "sample " << i << " window " << window << " P " << P << ": " << SampleToDouble(got) << " vs "
            << SampleToDouble(want[i]) << " from " << SampleToDouble(x[i]);
      }
    }
  }
}

template <class T>
class LimitStepsTest : public KernelTest {};
using IntegerSampleTypes = ::testing::Types<uint8_t, int16_t, int32_t, int24>;
TYPED_TEST_SUITE(LimitStepsTest, IntegerSampleTypes);

// The magnitude of the normalised value m steps from silence, by hand: the
// byte, short and int scales, and the 24-bit value shifted by 8 bits over the
// int scale.
template <class T>
double StepValue(int64_t m) {
  if constexpr (std::is_same_v<T, int24>) {
    return static_cast<double>(m * 256) / 2147483647.0;
  } else {
    return static_cast<double>(m) / SampleTraits<T>::kScale;
  }
}

// The most steps from silence of the type's lowest sample.
template <class T>
int64_t MostStepsOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return 128;
  if constexpr (std::is_same_v<T, int16_t>) return 32768;
  if constexpr (std::is_same_v<T, int24>) return 8388608;
  return 2147483648LL;
}

// On a magnitude the limit keeps it; just below it the step before; just
// above it the same; then silence, negative limits, full scale (the lowest
// sample's magnitude is above 1), a NaN and a huge limit.
TYPED_TEST(LimitStepsTest, EdgeOfEachMagnitude) {
  using T = TypeParam;
  const int64_t most = MostStepsOf<T>();
  std::vector<int64_t> steps = {1, 2, 3, 7, 100, most / 3, most / 2 - 1, most / 2, most - 2, most - 1, most};
  std::mt19937 gen(5);
  std::uniform_int_distribution<int64_t> any(1, most);
  for (int i = 0; i < 200; ++i) steps.push_back(any(gen));
  const double inf = std::numeric_limits<double>::infinity();
  for (int64_t m : steps) {
    const double v = StepValue<T>(m);
    EXPECT_EQ(LimitSteps<T>(v), m) << m;
    EXPECT_EQ(LimitSteps<T>(std::nextafter(v, -inf)), m - 1) << m;
    EXPECT_EQ(LimitSteps<T>(std::nextafter(v, inf)), m) << m;
  }
  EXPECT_EQ(LimitSteps<T>(0.0), 0);
  EXPECT_EQ(LimitSteps<T>(-0.0), 0);
  EXPECT_EQ(LimitSteps<T>(-1e-300), -1);
  EXPECT_EQ(LimitSteps<T>(-2.0), -1);
  EXPECT_EQ(LimitSteps<T>(1.0), most - 1);
  EXPECT_EQ(LimitSteps<T>(1e300), most);
  EXPECT_EQ(LimitSteps<T>(inf), most);
  EXPECT_EQ(LimitSteps<T>(std::numeric_limits<double>::quiet_NaN()), most);
}

// The limit against its definition, the count of step values at most h, for
// limits on, beside and between the step values of a sample of steps.
template <class T>
void ExpectLimitStepsCount() {
  const int64_t most = MostStepsOf<T>();
  std::vector<double> limits;
  for (int64_t m = 0; m <= most; m += (m < 300 || m > most - 300) ? 1 : 97) {
    const double v = StepValue<T>(m);
    limits.insert(limits.end(), {v, std::nextafter(v, -1.0), std::nextafter(v, 2.0), (v + StepValue<T>(m + 1)) / 2});
  }
  for (double h : limits) {
    int64_t want = -1;
    for (int64_t m = 0; m <= most; ++m) {
      if (StepValue<T>(m) <= h) want = m;
    }
    ASSERT_EQ(LimitSteps<T>(h), want) << h;
  }
}

TEST_F(SmallPopsTest, LimitStepsCountsTheStepsAtMostTheLimit) {
  ExpectLimitStepsCount<uint8_t>();
  ExpectLimitStepsCount<int16_t>();
}

TYPED_TEST(SmallPopsTyped, DePopAuxRunsTwoPassesPerWindow) {
  using T = TypeParam;
  const auto x = Quantised<T>(Crackle(6000, 8));
  auto img = MakeImage<T>(x, 44100);
  ImagePtr out(DePopAux(img.get(), 24, 2));
  ASSERT_NE(out, nullptr);
  std::vector<double> want = x;
  for (int L : {512, 512, 128, 128, 32, 32}) want = RefDePop<T>(want, 44100, L, 24);
  const auto got = ReadAll(out.get());
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-12) << i;
  // The caller's image is untouched.
  EXPECT_EQ(ReadAll(img.get()), x);
}

TEST_F(SmallPopsTest, DePopBandEdgeCases) {
  // Shorter than 2w + 2: silence throughout.
  auto shortImg = MakeImage<int16_t>(Crackle(65, 1), 44100);
  ImagePtr s(DePopBand(shortImg.get(), 32, 24));
  for (double v : ReadAll(s.get())) EXPECT_EQ(v, 0.0);

  // A float beyond full scale that the limiter leaves alone is copied as it is.
  std::vector<double> x(200, 0.5);
  auto img = MakeImage<float>(x, 44100);
  const float big = 1.5f;
  PutSample<float>(WavData(img.get()), 10, big);
  ImagePtr out(DePopBand(img.get(), 32, 99));
  EXPECT_EQ(LoadSample<float>(WavData(out.get()), 10), big);
  ImagePtr clipped(DePopBand(img.get(), 32, 10));
  EXPECT_LE(std::fabs(LoadSample<float>(WavData(clipped.get()), 10)), 1.0f);

  auto stereo = MakeImage<int16_t>(x, 44100, 2);
  EXPECT_EQ(DePopBand(stereo.get(), 32, 24), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
}

TEST_F(SmallPopsTest, TimeWindowBeyondFourActsAsFour) {
  const auto x = Crackle(40000, 2);
  auto img = MakeImage<double>(x, 44100);
  ImagePtr four(DePopAux(img.get(), 24, 4));
  ImagePtr big(DePopAux(img.get(), 24, 40));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(ReadAll(big.get()), ReadAll(four.get()));
}

// Low precision rebuilt from its rule on doubles: bands as differences of
// the low-passed copies (54, 18, 6, 1), each upper band limited at every
// window, smoothed again (18, 6, 1), boosted by its own numerator over 44 and
// raised by 11/10, then summed onto the lowest copy.
TEST_F(SmallPopsTest, LowPrecisionCombinesItsBandsAsSpecified) {
  const uint32_t rate = 44100;
  const auto x = Crackle(9000, 21);
  auto img = MakeImage<double>(x, rate);
  auto lowPass = [&](const std::vector<double>& v, int n) {
    auto in = MakeImage<double>(v, rate);
    ImagePtr out(LowPassNyquist(in.get(), n));
    return ReadAll(out.get());
  };
  const auto a54 = lowPass(x, 54), a18 = lowPass(x, 18), a6 = lowPass(x, 6), a1 = lowPass(x, 1);
  struct Case {
    uint32_t peak, boost;
    double band2, band3;  // boost of bands 2 and 3
  };
  const Case cases[] = {
      {21, 1, 52.0 / 44, 56.0 / 44}, {28, 1, 52.0 / 44, 50.0 / 44}, {34, 1, 52.0 / 44, 1.0},
      {35, 1, 1.0, 1.0},             {21, 0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<double>> band(4);
    band[0] = a54;
    for (size_t i = 0; i < x.size(); ++i) {
      band[1].push_back(a18[i] - a54[i]);
      band[2].push_back(a6[i] - a18[i]);
      band[3].push_back(a1[i] - a6[i]);
    }
    std::vector<double> want = band[0];
    const int smooth[4] = {0, 18, 6, 1};
    const double gain[4] = {0, 1.0, c.band2, c.band3};
    for (int k = 1; k <= 3; ++k) {
      std::vector<double> q = band[k];
      for (int L : {128, 128, 32, 32}) q = RefDePop<double>(q, rate, L, static_cast<int>(c.peak));
      const auto r = lowPass(q, smooth[k]);
      for (size_t i = 0; i < x.size(); ++i) want[i] += r[i] * gain[k] * 11.0 / 10.0;
    }
    SmallPopsSettings settings = PopsSettings(static_cast<int32_t>(c.peak), c.boost != 0, 0);
    settings.timeWindow = 1;
    ImagePtr got(RemovePopsLowPrecision(img.get(), 0, settings));
    ASSERT_NE(got, nullptr);
    const auto y = ReadAll(got.get());
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-9) << i << " P " << c.peak << " B " << c.boost;
  }
}

TEST_F(SmallPopsTest, HighPrecisionsGoToTheirKernels) {
  auto img = MakeImage<int16_t>(AddPops(Tone(20000, 1000.0, 0.3, 44100)), 44100);
  for (int precision : {2, 3}) {
    SetAudioErrorCode(kAudioErrorNone);
    SmallPopsSettings settings = PopsSettings(24, true, precision);
    ImagePtr viaStep(MinimizeSmallPops(img.get(), 2048, 0, &settings));
    ImagePtr direct(precision == 2 ? RemovePops_Q3(img.get(), 0, settings) : RemovePops_Q4(img.get(), 0, settings));
    ASSERT_NE(viaStep, nullptr) << precision;
    ASSERT_NE(direct, nullptr) << precision;
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone) << precision;
    EXPECT_EQ(ReadAll(viaStep.get()), ReadAll(direct.get())) << precision;
    EXPECT_NE(ReadAll(viaStep.get()), ReadAll(img.get())) << precision;
  }
}

TEST_F(SmallPopsTest, PrecisionChoice) {
  auto img = MakeImage<int16_t>(AddPops(Tone(8000, 1000.0, 0.3, 44100)), 44100);
  SmallPopsSettings settings = PopsSettings(24, true);
  ImagePtr normal(RemovePops(img.get(), 0, settings));
  ImagePtr low(RemovePopsLowPrecision(img.get(), 0, settings));
  const size_t bytes = WavBlockBytes(img.get());
  for (int precision : {1, 7, -1}) {
    settings.precision = precision;
    ImagePtr got(MinimizeSmallPops(img.get(), 2048, 0, &settings));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(0, std::memcmp(got.get(), normal.get(), bytes)) << precision;
  }
  // Without settings the defaults stand: normal precision.
  ImagePtr byDefault(MinimizeSmallPops(img.get(), 2048, 0, nullptr));
  ASSERT_NE(byDefault, nullptr);
  EXPECT_EQ(0, std::memcmp(byDefault.get(), normal.get(), bytes));
  settings.precision = 0;
  ImagePtr got(MinimizeSmallPops(img.get(), 2048, 1, &settings));
  EXPECT_EQ(0, std::memcmp(got.get(), low.get(), bytes));
  EXPECT_NE(0, std::memcmp(low.get(), normal.get(), bytes));
}

TYPED_TEST(SmallPopsTyped, PopsShrinkAtLowAndNormalPrecision) {
  using T = TypeParam;
  const size_t count = 30000;
  const auto clean = Quantised<T>(Tone(count, 12 * 44100.0 / 512.0, 0.3, 44100));
  const auto popped = Quantised<T>(AddPops(clean));
  auto img = MakeImage<T>(popped, 44100);
  const double before = RmsDiff(popped, clean, 2048, count - 2048);
  for (int precision : {0, 1}) {
    SmallPopsSettings settings = PopsSettings(24, true, precision);
    ImagePtr out(MinimizeSmallPops(img.get(), 2048, 0, &settings));
    ASSERT_NE(out, nullptr);
    const auto y = ReadAll(out.get());
    // Pops: the residual at the pop samples, against the clean tone.
    double popBefore = 0, popAfter = 0;
    for (size_t i = 300 + 441 * 5; i < count - 2048; i += 441) {
      popBefore += std::fabs(popped[i] - clean[i]);
      popAfter += std::fabs(y[i] - clean[i]);
    }
    std::printf("pops, precision %d: residual at pops %.1f dB of before; overall %.1f dB -> %.1f dB re tone\n",
                precision, 20 * std::log10(popAfter / popBefore), 20 * std::log10(before / Rms(clean, 2048, count - 2048)),
                20 * std::log10(RmsDiff(y, clean, 2048, count - 2048) / Rms(clean, 2048, count - 2048)));
    EXPECT_LT(popAfter, popBefore / 2.0) << precision;
  }
}

}  // namespace
}  // namespace velmarod
