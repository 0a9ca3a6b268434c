#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

#include "dsp/declick/BigClicks1.h"
#include "dsp/declick/DeclickTestUtil.h"
#include "dsp/declick/FilterAudioBand.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

// ---- slow reference of the half-wave rule, written from the rule itself ----

struct RefSeg {
  int start, end;
  double peak, reference, level;
};

int Sgn(double x) { return x < 0 ? -1 : (x == 0 ? 0 : 1); }

std::vector<RefSeg> RefScan(const std::vector<double>& x, int rMin, int rMax) {
  const int count = static_cast<int>(x.size());
  std::vector<RefSeg> segs;
  if (count <= 20) return segs;
  int a = 0;
  for (int i = 10; i < count - 10; ++i) {
    if (Sgn(x[i - 1]) != Sgn(x[i])) {
      segs.push_back({a, i, 0, 0, 0});
      a = i;
    }
  }
  segs.push_back({a, count - 11, 0, 0, 0});
  for (auto& s : segs) {
    double p = 0;
    for (int j = s.start; j <= s.end; ++j)
      if (std::fabs(x[j]) > std::fabs(p)) p = x[j];
    s.peak = p;
  }
  const int n = static_cast<int>(segs.size());
  for (int i = 0; i < n; ++i) {
    double best = DBL_MAX;
    for (int r = rMin; r <= rMax; ++r) {
      double sp = 0, sn = 0;
      int np = 0, nn = 0;
      for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k) {
        if (segs[k].peak >= 0) sp += segs[k].peak, ++np;
        if (segs[k].peak <= 0) sn += -segs[k].peak, ++nn;
      }
      const double P = np ? sp / np : std::fabs(segs[i].peak);
      const double N = nn ? sn / nn : std::fabs(segs[i].peak);
      best = std::min(best, std::min(P, N));
    }
    segs[i].reference = best;
  }
  return segs;
}

void RefStats(std::vector<RefSeg>& segs, int W) {
  const int n = static_cast<int>(segs.size());
  for (int j = 0; j < n; ++j) {
    const int mid = (segs[j].start + segs[j].end) / 2;
    double sum = 0;
    int m = 0;
    // Records reached by walking out from j while the neighbour lies within W.
    int k = j;
    while (k > 0 && segs[k].start > mid - W) --k;
    int l = j;
    while (l < n - 1 && segs[l].end < mid + W) ++l;
    for (int r = k; r <= l; ++r) sum += segs[r].reference, ++m;
    segs[j].level = sum / m;
  }
}

bool RefPeriodic(const std::vector<double>& x, const RefSeg& s, int W) {
  const int count = static_cast<int>(x.size());
  for (int L = W / 4; L < 2 * W; ++L) {
    double sum = 0;
    int n = 0;
    for (int k = s.start; k <= s.end; ++k)
      if (k + L < count) sum += std::fabs(x[k + L] - x[k]), ++n;
    if (n == 0) return false;
    if (s.level > sum / n) return true;
  }
  return false;
}

std::vector<double> RefClickBand(std::vector<double> x, int W, double d, int rMin = 5, int rMax = 11) {
  auto segs = RefScan(x, rMin, rMax);
  RefStats(segs, W);
  for (const auto& s : segs) {
    if (std::fabs(s.peak) > d * s.level && !RefPeriodic(x, s, W)) {
      for (int k = s.start; k <= s.end; ++k) x[k] = 0.0;
    }
  }
  return x;
}

// Band-limited noise with a few sharp spikes: varied half-wave lengths.
std::vector<double> SpikyNoise(size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 0.05);
  std::vector<double> v(count);
  double a = 0, b = 0;
  for (auto& s : v) {
    a = 0.6 * a + d(gen);
    b = 0.5 * b + a;
    s = b - a * 1.2;
  }
  for (size_t i = 150; i + 10 < count; i += 377) {
    v[i] = 0.8;
    v[i + 1] = -0.7;
  }
  return v;
}

class BigClicksTest : public KernelTest {};

TEST_F(BigClicksTest, LevelWindowAndClickFactor) {
  EXPECT_EQ(LevelWindow(44100), 200);
  EXPECT_EQ(LevelWindow(48000), 217);
  EXPECT_EQ(LevelWindow(96000), 435);
  EXPECT_EQ(LevelWindow(8000), 36);
  EXPECT_DOUBLE_EQ(ClickFactor(70), 4.0);
  EXPECT_DOUBLE_EQ(ClickFactor(0), 2.0);
  EXPECT_DOUBLE_EQ(ClickFactor(140), 6.0);
}

TEST_F(BigClicksTest, ScannersMatchSlowReference) {
  const auto x = SpikyNoise(1500, 11);
  auto img = MakeImage<double>(x, 44100);
  struct Scan {
    HalfWaveList (*fn)(const uint8_t*, int32_t);
    int rMin, rMax;
  };
  const Scan scans[] = {{&SegmentWaves1<double>, 5, 11}, {&SegmentWaves2<double>, 3, 15}};
  for (const Scan& sc : scans) {
    auto list = sc.fn(WavData(img.get()), 1500);
    auto want = RefScan(x, sc.rMin, sc.rMax);
    ASSERT_EQ(list.size(), want.size());
    ASSERT_GT(list.size(), 50u);
    WaveStats(list.data(), static_cast<int32_t>(list.size()), 200);
    RefStats(want, 200);
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(list[i].start, want[i].start) << i;
      ASSERT_EQ(list[i].end, want[i].end) << i;
      ASSERT_EQ(list[i].length, want[i].end - want[i].start + 1) << i;
      ASSERT_EQ(list[i].peak, want[i].peak) << i;
      ASSERT_NEAR(list[i].reference, want[i].reference, 1e-12) << i;
      ASSERT_NEAR(list[i].level, want[i].level, 1e-12) << i;
    }
  }
}

TEST_F(BigClicksTest, OppositeSpikeFormsHalfWaveOfTwo) {
  std::vector<double> x(60, 0.3);
  x[30] = -0.5;
  auto img = MakeImage<double>(x, 44100);
  auto list = SegmentWaves1<double>(WavData(img.get()), 60);
  // Changes at 30 (into the spike) and 31 (back), then the open half-wave.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].start, 30);
  EXPECT_EQ(list[1].end, 31);
  EXPECT_EQ(list[1].length, 2);
  EXPECT_EQ(list[1].peak, -0.5);
  // Neighbours share their boundary sample, so the half-wave before the
  // spike also ends on it.
  EXPECT_EQ(list[0].end, 30);
  EXPECT_EQ(list[0].peak, -0.5);
  EXPECT_EQ(list[2].start, 31);
  EXPECT_EQ(list[2].end, 49);
  EXPECT_EQ(list[2].peak, 0.3);
}

TEST_F(BigClicksTest, ShortBandsAreNotScanned) {
  std::vector<double> x(20);
  for (int i = 0; i < 20; ++i) x[i] = (i % 2) ? 0.5 : -0.5;
  auto img = MakeImage<double>(x, 44100);
  EXPECT_TRUE(SegmentWaves1<double>(WavData(img.get()), 20).empty());
  EXPECT_TRUE(SegmentWaves2<double>(WavData(img.get()), 0).empty());
}

TEST_F(BigClicksTest, SpreadIsSampleStandardDeviationOfWindowReferences) {
  std::vector<WaveSegment> list(3);
  const double refs[3] = {1.0, 2.0, 4.0};
  for (int i = 0; i < 3; ++i) {
    list[i] = WaveSegment{0, refs[i], 0, 0, 11, i * 10, i * 10 + 10};
  }
  WaveStats(list.data(), 3, 1000);
  for (const auto& s : list) {
    EXPECT_DOUBLE_EQ(s.level, 7.0 / 3.0);
    EXPECT_NEAR(s.spread, std::sqrt((1.0 + 4.0 + 16.0 - 49.0 / 3.0) / 2.0), 1e-12);
  }
  WaveStats(list.data(), 3, 1);  // window too small to reach a neighbour
  EXPECT_DOUBLE_EQ(list[1].level, 2.0);
  EXPECT_EQ(list[1].spread, 0.0);
}

TEST_F(BigClicksTest, PeriodicTestSparesToneAndFlagsLoneSpike) {
  auto tone = Tone(2000, 1000.0, 0.5, 44100);
  auto img = MakeImage<double>(tone, 44100);
  auto list = SegmentWaves1<double>(WavData(img.get()), 2000);
  WaveStats(list.data(), static_cast<int32_t>(list.size()), 200);
  EXPECT_EQ(IsPeriodic<double>(WavData(img.get()), 2000, list.data(), 20, 200), 1);

  std::vector<double> quiet(2000, 0.0);
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 7 < 3 ? 0.01 : -0.01);
  quiet[1000] = 0.9;
  auto img2 = MakeImage<double>(quiet, 44100);
  auto list2 = SegmentWaves1<double>(WavData(img2.get()), 2000);
  WaveStats(list2.data(), static_cast<int32_t>(list2.size()), 200);
  const auto it = std::find_if(list2.begin(), list2.end(), [](const WaveSegment& s) { return s.peak == 0.9; });
  ASSERT_NE(it, list2.end());
  EXPECT_EQ(IsPeriodic<double>(WavData(img2.get()), 2000, list2.data(), static_cast<int32_t>(it - list2.begin()), 200),
            0);
}

template <class T>
class BigClicksTyped : public KernelTest {};
TYPED_TEST_SUITE(BigClicksTyped, AllSampleTypes);

// Every half-wave of a noisy band with a tone in it, the last ones (whose
// lags run past the band's end) included, and lag ranges of several sizes.
TYPED_TEST(BigClicksTyped, PeriodicTestMatchesSlowReferenceOnEveryHalfWave) {
  using T = TypeParam;
  auto x = SpikyNoise(3000, 11);
  for (size_t i = 1200; i < 2200; ++i) x[i] += 0.3 * std::sin(static_cast<double>(i) * 0.09);
  x = Quantised<T>(x);
  auto band = MakeImage<T>(x, 44100);
  const auto values = ReadAll(band.get());
  const int32_t count = static_cast<int32_t>(values.size());
  for (int32_t W : {200, 61, 7}) {
    auto list = SegmentWaves1<T>(WavData(band.get()), count);
    ASSERT_GT(list.size(), 20u);
    WaveStats(list.data(), static_cast<int32_t>(list.size()), W);
    int periodic = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const RefSeg seg{list[i].start, list[i].end, list[i].peak, list[i].reference, list[i].level};
      const int want = RefPeriodic(values, seg, W) ? 1 : 0;
      ASSERT_EQ(IsPeriodic<T>(WavData(band.get()), count, list.data(), static_cast<int32_t>(i), W), want)
          << "half-wave " << i << " W " << W;
      periodic += want;
    }
    EXPECT_GT(periodic, 0) << W;
    EXPECT_LT(periodic, static_cast<int>(list.size())) << W;
  }
}

// ---- the scan bit for bit ----

// The records of the scan with each neighbourhood sum taken in the scan's
// own order: the records within rMin from first to last, then those at each
// larger radius, the earlier one first (sums of doubles depend on their
// order, and the scan's results are exact to the bit).
std::vector<RefSeg> OrderedScan(const std::vector<double>& x, int rMin, int rMax) {
  auto segs = RefScan(x, rMin, rMax);
  const int n = static_cast<int>(segs.size());
  for (int i = 0; i < n; ++i) {
    double best = DBL_MAX;
    for (int r = rMin; r <= rMax; ++r) {
      std::vector<int> ks;
      for (int k = i - rMin; k <= i + rMin; ++k) ks.push_back(k);
      for (int q = rMin + 1; q <= r; ++q) ks.insert(ks.end(), {i - q, i + q});
      double sp = 0, sn = 0;
      int np = 0, nn = 0;
      for (int k : ks) {
        if (k < 0 || k >= n) continue;
        if (segs[k].peak >= 0) sp += segs[k].peak, ++np;
        if (segs[k].peak <= 0) sn += -segs[k].peak, ++nn;
      }
      const double P = np ? sp / np : std::fabs(segs[i].peak);
      const double N = nn ? sn / nn : std::fabs(segs[i].peak);
      const double m = P < N ? P : N;
      if (m < best) best = m;
    }
    segs[i].reference = best < DBL_MAX ? best : 0.0;
  }
  return segs;
}

// The stored sample of full-scale magnitude below zero, and the largest
// above it.
template <class T>
T FullScaleNegative() {
  if constexpr (std::is_same_v<T, uint8_t>) return 0;
  else if constexpr (std::is_same_v<T, int16_t>) return -32768;
  else if constexpr (std::is_same_v<T, int32_t>) return INT32_MIN;
  else if constexpr (std::is_same_v<T, int24>) return int24::FromValue(-8388608);
  else return static_cast<T>(-1.0);
}
template <class T>
T FullScalePositive() {
  if constexpr (std::is_same_v<T, uint8_t>) return 255;
  else if constexpr (std::is_same_v<T, int16_t>) return 32767;
  else if constexpr (std::is_same_v<T, int32_t>) return INT32_MAX;
  else if constexpr (std::is_same_v<T, int24>) return int24::FromValue(8388607);
  else return static_cast<T>(1.0);
}

// Noise with the values a scan must get right: runs of silence (half-waves
// of sign 0), lone opposite samples, equal magnitudes of either sign next to
// each other (the first is the peak), full-scale samples of either sign, and
// for float and double a negative zero, NaNs (positive, never a peak) and an
// infinity.
template <class T>
ImagePtr ScanFixture(size_t count, unsigned seed) {
  auto v = SpikyNoise(count, seed);
  for (size_t i = 40; i + 12 < count; i += 97) {
    for (size_t k = 0; k < 7; ++k) v[i + k] = 0.0;
  }
  auto img = MakeImage<T>(v, 44100);
  uint8_t* data = WavData(img.get());
  auto put = [&](size_t i, T s) {
    if (i < count) PutSample<T>(data, i, s);
  };
  for (size_t i = 25; i + 4 < count; i += 131) {
    put(i, FullScaleNegative<T>());
    put(i + 1, FullScalePositive<T>());
    put(i + 2, FullScalePositive<T>());
  }
  for (size_t i = 60; i + 2 < count; i += 89) {
    const T a = DoubleToSample<T>(0.4);
    const T b = DoubleToSample<T>(-0.4);
    put(i, a);
    put(i + 1, b);
    put(i + 2, a);
  }
  if constexpr (SampleTraits<T>::kIsFloat) {
    put(12, static_cast<T>(-0.0));
    put(13, static_cast<T>(-0.0));
    put(15, std::numeric_limits<T>::quiet_NaN());
    for (size_t i = 70; i < count; i += 211) put(i, std::numeric_limits<T>::quiet_NaN());
    put(count / 2, -std::numeric_limits<T>::infinity());
  }
  return img;
}

// Bands of the smallest scanned length and of lengths that end the scan at
// every offset of a block of sixteen samples, with both parities of the
// record count, and the radii of the three methods and a few more. The long
// bands are scanned in pieces (signs a few thousand samples at a time, the
// references a few thousand records at a time): they end just before, on and
// after the end of a piece of signs and hold several pieces of records.
TYPED_TEST(BigClicksTyped, ScanMatchesOrderedSlowReferenceExactly) {
  using T = TypeParam;
  struct Radii {
    int rMin, rMax;
  };
  const Radii radii[] = {{5, 11}, {3, 15}, {3, 19}, {0, 2}, {1, 1}, {4, 3}};
  std::vector<size_t> counts = {21, 22, 23, 30, 36, 37, 1000, 3001};
  for (size_t c = 200; c < 216; ++c) counts.push_back(c);
  for (size_t c : {8211, 8212, 8213, 16404, 16405, 30011}) counts.push_back(c);
  bool odd = false, even = false;
  size_t most = 0;
  for (size_t count : counts) {
    auto img = ScanFixture<T>(count, static_cast<unsigned>(count));
    const auto x = ReadAll(img.get());
    for (const Radii& rr : radii) {
      const auto list = ScanHalfWaves<T>(WavData(img.get()), static_cast<int32_t>(count), rr.rMin, rr.rMax);
      const auto want = OrderedScan(x, rr.rMin, rr.rMax);
      ASSERT_EQ(list.size(), want.size()) << count;
      (want.size() % 2 ? odd : even) = true;
      most = std::max(most, list.size());
      for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].start, want[i].start) << count << " record " << i;
        ASSERT_EQ(list[i].end, want[i].end) << count << " record " << i;
        ASSERT_EQ(list[i].length, want[i].end - want[i].start + 1) << count << " record " << i;
        // Bit for bit: a +0 peak is not a -0 one.
        ASSERT_EQ(std::memcmp(&list[i].peak, &want[i].peak, sizeof(double)), 0)
            << count << " record " << i << ": " << list[i].peak << " vs " << want[i].peak;
        ASSERT_EQ(std::memcmp(&list[i].reference, &want[i].reference, sizeof(double)), 0)
            << count << " record " << i << " radii " << rr.rMin << ".." << rr.rMax << ": " << list[i].reference
            << " vs " << want[i].reference;
      }
    }
  }
  EXPECT_TRUE(odd);
  EXPECT_TRUE(even);
  EXPECT_GT(most, 3u * 2048u);
}

TYPED_TEST(BigClicksTyped, BandKernelMatchesSlowReference) {
  using T = TypeParam;
  for (int32_t trigger : {0, 70, 140}) {
    const auto x = Quantised<T>(SpikyNoise(3000, 5));
    auto band = MakeImage<T>(x, 44100);
    BigClicks1Band<T>(band.get(), trigger);
    const auto got = ReadAll(band.get());
    const auto want = RefClickBand(x, 200, ClickFactor(trigger));
    size_t silenced = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(got[i], want[i]) << "sample " << i << " trigger " << trigger;
      if (x[i] != 0.0 && got[i] == 0.0) ++silenced;
    }
    EXPECT_GT(silenced, 0u) << trigger;

    // Method 2's band kernel differs only in its neighbourhoods (radii 3..15).
    auto band2 = MakeImage<T>(x, 44100);
    BigClicks2Band<T>(band2.get(), trigger);
    const auto got2 = ReadAll(band2.get());
    const auto want2 = RefClickBand(x, 200, ClickFactor(trigger), 3, 15);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(got2[i], want2[i]) << "method 2, sample " << i << " trigger " << trigger;
    EXPECT_NE(got2, x) << trigger;
  }
}

TYPED_TEST(BigClicksTyped, SilentBandStaysSilent) {
  using T = TypeParam;
  auto band = MakeImage<T>(std::vector<double>(500, 0.0), 44100);
  auto before = ReadAll(band.get());
  BigClicks1Band<T>(band.get(), 70);
  BigClicks2Band<T>(band.get(), 70);
  EXPECT_EQ(ReadAll(band.get()), before);
  if constexpr (std::is_same_v<T, uint8_t>) {
    EXPECT_EQ(WavData(band.get())[0], 128);
  }
}

// Clicks: short bipolar bursts added every ~30 ms.
std::vector<double> AddClicks(std::vector<double> v, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> jitter(0, 300);
  for (size_t at = 700; at + 8 < v.size(); at += 1300 + jitter(gen)) {
    const double c[6] = {0.5, -0.6, 0.45, -0.3, 0.2, -0.1};
    for (int k = 0; k < 6; ++k) v[at + k] += c[k];
  }
  return v;
}

// Tones on a bin of the 512-point blocks: the block-wise band split of an
// unwindowed block leaks for tones between bins (the DC bin it removes holds
// part of such a tone), so the pass-through figures use bin-centred tones.
constexpr double kBinHz = 44100.0 / 512.0;

double Db(double ratio) { return 20.0 * std::log10(ratio); }

TYPED_TEST(BigClicksTyped, ToneLosesMostOfItsClicks) {
  using T = TypeParam;
  const size_t count = 44100;
  const auto clean = Quantised<T>(Tone(count, 3 * kBinHz, 0.3, 44100));
  const auto clicked = Quantised<T>(AddClicks(clean, 3));
  auto img = MakeImage<T>(clicked, 44100);
  ImagePtr out(BigClicks1(img.get(), 512, 0, nullptr));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(0, std::memcmp(out.get(), img.get(), kWavHeaderBytes));
  const auto y = ReadAll(out.get());
  const double before = RmsDiff(clicked, clean, 1024, count - 1024);
  const double after = RmsDiff(y, clean, 1024, count - 1024);
  const double ref = Rms(clean, 1024, count - 1024);
  std::printf("clicks: residual before %.1f dB, after %.1f dB (re tone rms)\n", Db(before / ref), Db(after / ref));
  EXPECT_LT(after, before / 4.0);  // at least 12 dB less click energy
}

TYPED_TEST(BigClicksTyped, CleanTonesPassNearlyUnchanged) {
  using T = TypeParam;
  const size_t count = 22050;
  for (double hz : {3 * kBinHz, 12 * kBinHz, 35 * kBinHz}) {
    const auto clean = Quantised<T>(Tone(count, hz, 0.3, 44100));
    auto img = MakeImage<T>(clean, 44100);
    ImagePtr out(BigClicks1(img.get(), 512, 0, nullptr));
    ASSERT_NE(out, nullptr);
    const auto y = ReadAll(out.get());
    const double ref = Rms(clean, 512, count - 512);
    EXPECT_LT(RmsDiff(y, clean, 512, count - 512), ref * 0.01) << hz << " Hz";
  }
}

TEST_F(BigClicksTest, LowEdgeOptionRemovesBinOne) {
  // A 60 Hz hum sits near bin 1 (86 Hz) of a 512-point block at 44100 Hz: it
  // goes with the option on and stays with it off.
  const size_t count = 22050;
  const auto hum = Tone(count, 86.13, 0.3, 44100);
  auto img = MakeImage<double>(hum, 44100);
  BigClicksSettings settings;
  settings.filterBelow38Hz = true;
  ImagePtr on(BigClicks1(img.get(), 512, 0, &settings));
  settings.filterBelow38Hz = false;
  ImagePtr off(BigClicks1(img.get(), 512, 0, &settings));
  EXPECT_LT(Rms(ReadAll(on.get()), 512, count - 512), 0.3 * 0.2);
  EXPECT_GT(Rms(ReadAll(off.get()), 512, count - 512), 0.3 * 0.6);
}

TEST_F(BigClicksTest, StereoPairProcessesBothChannelsAtTheLeftRate) {
  const size_t count = 22050;
  const auto clean = Tone(count, 3 * kBinHz, 0.3, 44100);
  const auto clicked = AddClicks(clean, 9);
  auto left = MakeImage<int16_t>(clicked, 44100);
  auto right = MakeImage<int16_t>(clicked, 44100);
  WavImage* lo = nullptr;
  WavImage* ro = nullptr;
  BigClicks1Stereo(&lo, &ro, left.get(), right.get(), 512, 0, nullptr);
  ImagePtr l(lo), r(ro);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ReadAll(l.get()), ReadAll(r.get()));
  EXPECT_LT(RmsDiff(ReadAll(l.get()), clean, 1024, count - 1024), RmsDiff(clicked, clean, 1024, count - 1024) / 4);

  WavImage* onlyLeft = nullptr;
  WavImage* untouched = nullptr;
  BigClicks1Stereo(&onlyLeft, &untouched, left.get(), nullptr, 512, 0, nullptr);
  ImagePtr ol(onlyLeft);
  EXPECT_NE(ol, nullptr);
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(BigClicksTest, ErrorsAreRecorded) {
  WavImage* lo = nullptr;
  WavImage* ro = nullptr;
  BigClicks1Stereo(&lo, &ro, nullptr, nullptr, 512, 0, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_EQ(lo, nullptr);

  SetAudioErrorCode(kAudioErrorNone);
  auto stereo = MakeImage<int16_t>(std::vector<double>(2000, 0.1), 44100, 2);
  EXPECT_EQ(BigClicks1(stereo.get(), 512, 0, nullptr), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);

  // With an error already set the bands are not made and nothing is returned.
  SetAudioErrorCode(kAudioErrorZeroLength);
  auto mono = MakeImage<int16_t>(std::vector<double>(2000, 0.1), 44100);
  EXPECT_EQ(BigClicks1(mono.get(), 512, 0, nullptr), nullptr);
  BigClicks1Stereo(&lo, &ro, mono.get(), mono.get(), 512, 0, nullptr);
  EXPECT_EQ(lo, nullptr);
  EXPECT_EQ(ro, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorZeroLength);
}

}  // namespace
}  // namespace velmarod
