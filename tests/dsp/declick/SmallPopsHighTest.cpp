// High and very high precision small pops: band edges, boost table, limiter,
// band gains, pop reduction on generated signals, failures, and the level of
// a steady tone across the chunk engine's junction windows.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DeclickTestUtil.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "dsp/declick/SmallPops.h"
#include "dsp/declick/SmallPopsHigh.h"
#include "dsp/declick/SmallPopsHighBands.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

const SmallPopsSettings kDefaultPops = PopsSettings(24, true);  // peak factor 24, boost on


// Which bins (1..n/2) a band filter keeps: the filter runs on a spectrum of
// ones for every band, followed by a guard area that must stay untouched.
struct KeptBins {
  std::vector<std::pair<int, int>> range;  // per band: first, last kept bin; {0, -1} when empty
  bool tiled = true;                       // every bin 1..n/2 in exactly one band, mirrors alike
  bool guardIntact = true;
};

template <class Filter>
KeptBins RunBandFilter(int bands, int n, int rate, Filter filter) {
  const int guard = 4096;
  std::vector<double> re(static_cast<size_t>(bands) * n + guard, 1.0), im(re.size(), 1.0);
  for (int b = 0; b < bands; ++b) filter(b, re.data(), im.data(), rate);
  KeptBins out;
  std::vector<int> owners(n / 2 + 1, 0);
  for (int b = 0; b < bands; ++b) {
    const double* r = &re[static_cast<size_t>(b) * n];
    const double* i = &im[static_cast<size_t>(b) * n];
    int first = 0, last = -1;
    if (r[0] != 0.0 || i[0] != 0.0) out.tiled = false;  // DC belongs to no band
    for (int k = 1; k <= n / 2; ++k) {
      const bool kept = r[k] != 0.0;
      if (kept != (r[n - k] != 0.0) || kept != (i[k] != 0.0)) out.tiled = false;
      if (kept) {
        ++owners[k];
        if (first == 0) first = k;
        if (last != -1 && last != k - 1) out.tiled = false;  // not contiguous
        last = k;
      }
    }
    out.range.push_back({first, last});
  }
  for (int k = 1; k <= n / 2; ++k) {
    if (owners[k] != 1) out.tiled = false;
  }
  for (size_t k = static_cast<size_t>(bands) * n; k < re.size(); ++k) {
    if (re[k] != 1.0 || im[k] != 1.0) out.guardIntact = false;
  }
  return out;
}

KeptBins Q3Bins(int rate) {
  return RunBandFilter(8, 2048, rate, [](int b, double* re, double* im, int r) {
    // Band b lies between p_(6-b) (upper edge) and p_(7-b) (lower edge).
    const int shortP = b == 7 ? 7 : DePopEdgePeriod(6 - b);
    FilterBand_Q3(b, shortP, DePopEdgePeriod(7 - b), re, im, r);
  });
}

KeptBins Q4Bins(int rate) {
  return RunBandFilter(10, 32768, rate, [](int b, double* re, double* im, int r) {
    const int highP = b == 9 ? 7 : DePopEdgePeriod(8 - b);
    FilterBand_Q4(b, highP, DePopEdgePeriod(9 - b), re, im, r);
  });
}

std::vector<std::pair<int, int>> Ranges(std::initializer_list<int> edges, int nyquist) {
  // edges: the first kept bin of each band after band 0 (band 0 starts at 1).
  std::vector<std::pair<int, int>> out;
  int first = 1;
  for (int e : edges) {
    out.push_back({first, e - 1});
    first = e;
  }
  out.push_back({first, nyquist});
  return out;
}

class SmallPopsHighTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitAudioErrorTable();
  }
};

// ---------------------------------------------------------------- figures

TEST_F(SmallPopsHighTest, EdgePeriodsAndScaledPeriods) {
  const int p[10] = {6, 11, 22, 45, 92, 187, 378, 761, 1528, 3063};
  for (int j = 0; j < 10; ++j) EXPECT_EQ(DePopEdgePeriod(j), p[j]) << j;
  // At 48000 Hz the scaled periods and the 32768-point edge bins.
  const int p48[9] = {7, 12, 24, 49, 100, 204, 411, 828, 1663};
  const int e48[9] = {4681, 2730, 1365, 668, 327, 160, 79, 39, 19};
  for (int j = 0; j < 9; ++j) {
    EXPECT_EQ(DePopScaledPeriod(p[j], 48000), p48[j]) << j;
    EXPECT_EQ(32768 / DePopScaledPeriod(p[j], 48000), e48[j]) << j;
  }
  // Below 3675 Hz the shortest period would round to 0; it is held at 1.
  EXPECT_EQ(DePopScaledPeriod(6, 3000), 1);
  EXPECT_EQ(DePopScaledPeriod(6, 3675), 1);
}

TEST_F(SmallPopsHighTest, HighPrecisionBandBinsAt44100And48000And96000) {
  const KeptBins b44 = Q3Bins(44100);
  EXPECT_EQ(b44.range, Ranges({6, 11, 23, 46, 94, 187, 342}, 1024));
  EXPECT_TRUE(b44.tiled);
  const KeptBins b48 = Q3Bins(48000);
  EXPECT_EQ(b48.range, Ranges({5, 11, 21, 42, 86, 171, 293}, 1024));
  EXPECT_TRUE(b48.tiled);
  const KeptBins b96 = Q3Bins(96000);
  EXPECT_EQ(b96.range, Ranges({3, 6, 11, 21, 43, 86, 158}, 1024));
  EXPECT_TRUE(b96.tiled);
}

TEST_F(SmallPopsHighTest, VeryHighPrecisionBandBinsAt44100And48000) {
  const KeptBins b44 = Q4Bins(44100);
  EXPECT_EQ(b44.range, Ranges({22, 44, 87, 176, 357, 729, 1490, 2979, 5462}, 16384));
  EXPECT_TRUE(b44.tiled);
  const KeptBins b48 = Q4Bins(48000);
  EXPECT_EQ(b48.range, Ranges({20, 40, 80, 161, 328, 669, 1366, 2731, 4682}, 16384));
  EXPECT_TRUE(b48.tiled);
}

TEST_F(SmallPopsHighTest, LowRatesEmptyTheTopBandsWithoutLeavingTheSpectrum) {
  // 8000 Hz: e_0 = 2048 for the 2048-point split, so bands 6 and 7 are empty
  // and band 5 reaches the Nyquist bin; the same for bands 8, 9 and 7 of the
  // 32768-point split.
  const KeptBins q3 = Q3Bins(8000);
  EXPECT_EQ(q3.range[6], std::make_pair(0, -1));
  EXPECT_EQ(q3.range[7], std::make_pair(0, -1));
  EXPECT_EQ(q3.range[5].second, 1024);
  const KeptBins q4 = Q4Bins(8000);
  EXPECT_EQ(q4.range[8], std::make_pair(0, -1));
  EXPECT_EQ(q4.range[9], std::make_pair(0, -1));
  EXPECT_EQ(q4.range[7].second, 16384);
  for (int rate : {2000, 3000, 3675, 8000, 11024, 11025, 22050, 192000}) {
    const KeptBins a = Q3Bins(rate);
    const KeptBins b = Q4Bins(rate);
    EXPECT_TRUE(a.tiled && b.tiled) << rate;
    EXPECT_TRUE(a.guardIntact && b.guardIntact) << rate;
  }
}

TEST_F(SmallPopsHighTest, FilterBandRejectsABandOutsideTheSet) {
  std::vector<double> re(8 * 2048, 1.0), im(8 * 2048, 1.0);
  FilterBand_Q3(8, 6, 11, re.data(), im.data(), 44100);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
  EXPECT_NE(GetSessionLog().find("FilterBand(Q3)"), std::string::npos);
  EXPECT_TRUE(std::all_of(re.begin(), re.end(), [](double v) { return v == 1.0; }));
  SetAudioErrorCode(kAudioErrorNone);
  FilterBand_Q4(-1, 6, 11, re.data(), im.data(), 44100);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
}

TEST_F(SmallPopsHighTest, BoostNumeratorTable) {
  // g by peak factor; 0 means no boost.
  const int expected[41] = {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50,
                            50, 50, 48, 46, 45, 43, 41, 40, 38, 36, 35, 33, 31, 30, 0,  0,  0,  0,  0,  0};
  for (uint32_t q = 0; q <= 40; ++q) EXPECT_EQ(DePopBoostNumerator(q), expected[q]) << q;
  EXPECT_EQ(DePopBoostNumerator(99), 0);
}

TEST_F(SmallPopsHighTest, LimiterHalfWidthTable) {
  const uint32_t rates[4] = {22050, 44100, 48000, 96000};
  const int32_t windows[5] = {8192, 2048, 512, 128, 32};
  const int64_t w[4][5] = {{4096, 1024, 256, 64, 16},
                           {8192, 2048, 512, 128, 32},
                           {8916, 2229, 557, 139, 35},
                           {17833, 4458, 1115, 279, 70}};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(DePopHalfWidth(rates[r], windows[k]), w[r][k]) << rates[r];
  }
  EXPECT_EQ(DePopHalfWidth(1000, 32), 1);  // rounds to 0, held at 1
}

// ---------------------------------------------------------------- limiter

// At 2756 Hz a window of 32 has the half-width 2: windows of 5 samples at
// 0..4 and 4..8; the walk stops before 8..12 because 12 > n - 2.
TEST_F(SmallPopsHighTest, LimiterPassByHand) {
  ASSERT_EQ(DePopHalfWidth(2756, 32), 2);
  const std::vector<double> in = {0.1, -0.1, 0.9, 0.1, -0.1, 0.1, 0.1, -0.5, 0.1, 0.1, 0.7, -0.8};
  ImagePtr src = MakeImage<double>(in, 2756);
  ImagePtr out(DePopBandInner_Q3<double>(src.get(), 32, 24));
  ASSERT_TRUE(out);
  // Window 0: mean 1.3 / 5 = 0.26, threshold 0.624: 0.9 is limited.
  // Window 1: mean 0.9 / 5 = 0.18, threshold 0.432: -0.5 is limited.
  // Samples 9..11 lie in no window and keep the input's values.
  std::vector<double> want = in;
  want[2] = 24.0 * (1.3 / 5.0) / 10.0;
  want[7] = -(24.0 * (0.9 / 5.0) / 10.0);
  const std::vector<double> got = ReadAll(out.get());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
  EXPECT_NEAR(want[2], 0.624, 1e-12);

  // The sample shared by two windows takes the later window's decision.
  const std::vector<double> shared = {0, 0, 0, 0, 0.3, 0.3, 0.3, 0.3, 0.3, 0, 0, 0};
  ImagePtr s2 = MakeImage<double>(shared, 2756);
  ImagePtr o2(DePopBandInner_Q4<double>(s2.get(), 32, 24));
  ASSERT_TRUE(o2);
  EXPECT_EQ(ReadAll(o2.get())[4], 0.3);  // window 0 would have made it 0.144
  // The input is left as it was.
  EXPECT_EQ(ReadAll(s2.get()), shared);
}

TEST_F(SmallPopsHighTest, LimiterLeavesABandShorterThanOneWindowAsItWas) {
  // 100 samples at 44100 Hz with window 512 (w = 512): no window fits, and the
  // pass hands the band on unchanged instead of silencing it.
  std::vector<double> in(100);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 7 == 0) ? 0.9 : 0.05 * std::sin(0.3 * i);
  ImagePtr src = MakeImage<int16_t>(in, 44100);
  ImagePtr out(DePopBand_Q3<int16_t>(src.get(), 512, 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(std::memcmp(WavData(out.get()), WavData(src.get()), WavDataBytes(src.get())), 0);
}

TEST_F(SmallPopsHighTest, TwoLimiterPassesByHand) {
  // One window (0..4) at half-width 2; pass 2 works on pass 1's output.
  const std::vector<double> in = {0.1, 0.1, 0.1, 0.1, 1.0, 0.5, 0.5};
  ImagePtr src = MakeImage<double>(in, 2756);
  ImagePtr out(DePopBand_Q3<double>(src.get(), 32, 24));
  ASSERT_TRUE(out);
  const double t1 = 24.0 * (1.4 / 5.0) / 10.0;          // 0.672
  const double t2 = 24.0 * ((0.4 + t1) / 5.0) / 10.0;   // 0.51456
  const std::vector<double> got = ReadAll(out.get());
  EXPECT_NEAR(got[4], t2, 1e-15);
  EXPECT_NEAR(t2, 0.51456, 1e-12);
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(got[i], 0.1);
  EXPECT_EQ(got[5], 0.5);
  EXPECT_EQ(got[6], 0.5);
}

TEST_F(SmallPopsHighTest, WindowScheduleEndsAtThirtyTwo) {
  // Peak factor 0 limits every covered sample to silence. With "DePop Time
  // Window" 1 the windows are 128 then 32: at 2756 Hz half-widths 8 and 2.
  // The 128 passes cover samples 0..64 of 70, the 32 passes 0..68; sample 69
  // is in no window and keeps its value.
  std::vector<double> in(70, 0.25);
  ImagePtr src = MakeImage<double>(in, 2756);
  ImagePtr out(DePopAux_Q4<double>(src.get(), 0, 1));
  ASSERT_TRUE(out);
  const std::vector<double> got = ReadAll(out.get());
  for (int i = 0; i <= 68; ++i) EXPECT_EQ(got[i], 0.0) << i;
  EXPECT_EQ(got[69], 0.25);
  // "DePop Time Window" 0: only the 32 passes.
  std::vector<double> spike(70, 0.1);
  spike[30] = 0.9;
  ImagePtr s2 = MakeImage<double>(spike, 2756);
  ImagePtr o2(DePopAux_Q3<double>(s2.get(), 24, 0));
  ImagePtr ref(DePopBand_Q3<double>(s2.get(), 32, 24));
  ASSERT_TRUE(o2 && ref);
  EXPECT_EQ(ReadAll(o2.get()), ReadAll(ref.get()));
}

// ---------------------------------------------------------------- split

TEST_F(SmallPopsHighTest, SplitBandsSumToTheInputAfterTheFadeIn) {
  const uint32_t rate = 44100;
  std::vector<double> in = Tone(6000, 440.0, 0.3, rate);
  const std::vector<double> t2 = Tone(6000, 3100.0, 0.2, rate, 0.7);
  for (size_t i = 0; i < in.size(); ++i) in[i] += t2[i];
  ImagePtr src = MakeImage<double>(in, rate);
  const WaveBands bands = DePopSplitBands_Q3<double>(src.get(), false);
  ASSERT_EQ(bands.size(), 8u);
  std::vector<double> sum(in.size(), 0.0);
  for (int b = 0; b < 8; ++b) {
    ASSERT_NE(bands[b], nullptr) << b;
    ASSERT_EQ(WavDataBytes(bands[b].get()), WavDataBytes(src.get()));
    const std::vector<double> v = ReadAll(bands[b].get());
    for (size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
  }
  // Slow reference: the eight bands of a block hold every bin but DC, so
  // their sum is the block less its mean (zero-padded past the end), and
  // each block's first 256 outputs cross-fade from the previous block's,
  // the first block from silence.
  std::vector<double> ref(in.size(), 0.0);
  for (size_t s0 = 0; s0 < in.size(); s0 += 1792) {
    double mean = 0.0;
    for (size_t d = 0; d < 2048 && s0 + d < in.size(); ++d) mean += in[s0 + d];
    mean /= 2048.0;
    for (size_t d = 0; d < 2048 && s0 + d < in.size(); ++d) {
      const double y = in[s0 + d] - mean;
      ref[s0 + d] = d < 256 ? (ref[s0 + d] * (256.0 - d) + y * d) / 256.0 : y;
    }
  }
  EXPECT_EQ(sum[0], 0.0);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(sum[i], ref[i], 1e-9) << i;
}

TEST_F(SmallPopsHighTest, PulleyTurntableScalesTheLowBinsOfBandZeroOnly) {
  const uint32_t rate = 44100;
  // A tone exactly on bin 2 of the 2048-point blocks: factor 0.4.
  const double hz = 2.0 * rate / 2048.0;
  std::vector<double> in = Tone(8192, hz, 0.5, rate);
  ImagePtr src = MakeImage<double>(in, rate);
  const WaveBands bands = DePopSplitBands_Q3<double>(src.get(), true);
  ASSERT_EQ(bands.size(), 8u);
  EXPECT_NEAR(ToneAmplitude(ReadAll(bands[0].get()), hz, rate, 2048, 6144), 0.5 * 0.4, 0.01);
}

// ---------------------------------------------------------------- kernel gains

struct GainCase {
  const char* name;
  bool veryHigh;
  double hz;
  SmallPopsSettings pops;
  int highOnly;
  double gain;  // expected amplitude ratio
};

class BandGainTest : public SmallPopsHighTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(BandGainTest, ToneComesOutWithTheBandsGain) {
  const GainCase& c = GetParam();
  SmallPopsSettings pops = c.pops;
  pops.highFrequenciesOnly = c.highOnly != 0;
  const uint32_t rate = 44100;
  const size_t n = c.veryHigh ? 131072 : 32768;
  ImagePtr src = MakeImage<double>(Tone(n, c.hz, 0.2, rate), rate);
  ImagePtr out(c.veryHigh ? RemovePops_Q4<double>(src.get(), pops) : RemovePops_Q3<double>(src.get(), pops));
  ASSERT_TRUE(out);
  ASSERT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  const size_t from = c.veryHigh ? 16384 : 4096;
  const size_t to = n - from;
  EXPECT_NEAR(ToneAmplitude(ReadAll(out.get()), c.hz, rate, from, to) / 0.2, c.gain, 0.01) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Gains, BandGainTest,
    ::testing::Values(
        // High precision: band 1 (129-215 Hz) 15/14, band 7 (7.4 kHz up) boosted.
        GainCase{"q3_band4_default", false, 1500.0, kDefaultPops, 0, 1.0},
        GainCase{"q3_band1_default", false, 170.0, kDefaultPops, 0, 15.0 / 14.0},
        GainCase{"q3_band7_default", false, 10000.0, kDefaultPops, 0, 46.0 / 30.0},
        GainCase{"q3_band7_q21", false, 10000.0, PopsSettings(21, true), 0, 50.0 / 30.0},
        GainCase{"q3_band7_q34", false, 10000.0, PopsSettings(34, true), 0, 1.0},
        GainCase{"q3_band7_q35", false, 10000.0, PopsSettings(35, true), 0, 1.0},
        GainCase{"q3_band7_boost_off", false, 10000.0, PopsSettings(24, false), 0, 1.0},
        GainCase{"q3_band4_q0_highonly", false, 1500.0, PopsSettings(0, true), 1, 1.0},
        GainCase{"q3_band7_q0_highonly", false, 10000.0, PopsSettings(0, true), 1, 0.0},
        GainCase{"q3_band4_q0", false, 1500.0, PopsSettings(0, true), 0, 0.0},
        // Very high precision: band 1 (30-58 Hz) 15/14, bands 7-9 (2 kHz up)
        // boosted, bands 1-6 unlimited with "High Frequencies Only".
        GainCase{"q4_band6_default", true, 1500.0, kDefaultPops, 0, 1.0},
        GainCase{"q4_band1_default", true, 45.0, kDefaultPops, 0, 15.0 / 14.0},
        GainCase{"q4_band7_default", true, 3000.0, kDefaultPops, 0, 46.0 / 30.0},
        GainCase{"q4_band9_default", true, 10000.0, kDefaultPops, 0, 46.0 / 30.0},
        GainCase{"q4_band8_q35", true, 5000.0, PopsSettings(35, true), 0, 1.0},
        GainCase{"q4_band6_q0_highonly", true, 1500.0, PopsSettings(0, true), 1, 1.0},
        GainCase{"q4_band8_q0_highonly", true, 5000.0, PopsSettings(0, false), 1, 0.0}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pops

// A tone with pops: short spikes every 1470 samples.
std::vector<double> Pops(size_t n) {
  std::vector<double> p(n, 0.0);
  for (size_t i = 700; i + 3 < n; i += 1470) {
    p[i] = 0.35;
    p[i + 1] = -0.25;
    p[i + 2] = 0.15;
  }
  return p;
}

double Db(double x) { return 20.0 * std::log10(x); }

template <class T>
class PopsTyped : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitAudioErrorTable();
  }
};
TYPED_TEST_SUITE(PopsTyped, AllSampleTypes);

TYPED_TEST(PopsTyped, BothPrecisionsReducePopsAndPassAToneNearlyUnchanged) {
  using T = TypeParam;
  const uint32_t rate = 44100;
  const size_t n = 88200;
  const std::vector<double> clean = Tone(n, 1500.0, 0.25, rate);
  const std::vector<double> pops = Pops(n);
  std::vector<double> noisy(n);
  for (size_t i = 0; i < n; ++i) noisy[i] = clean[i] + pops[i];
  const std::vector<double> cleanQ = Quantised<T>(clean);

  for (bool veryHigh : {false, true}) {
    SCOPED_TRACE(veryHigh ? "very high" : "high");
    const size_t from = veryHigh ? 16384 : 4096;
    const size_t to = n - from;
    ImagePtr in = MakeImage<T>(noisy, rate);
    ImagePtr out(veryHigh ? RemovePops_Q4<T>(in.get(), kDefaultPops) : RemovePops_Q3<T>(in.get(), kDefaultPops));
    ASSERT_TRUE(out);
    ASSERT_EQ(WavDataBytes(out.get()), WavDataBytes(in.get()));
    const double before = RmsDiff(ReadAll(in.get()), cleanQ, from, to);
    const double after = RmsDiff(ReadAll(out.get()), cleanQ, from, to);
    std::printf("[%s] %s pops: residual %.1f dB before, %.1f dB after (re full scale)\n",
                typeid(T).name(), veryHigh ? "Q4" : "Q3", Db(before), Db(after));
    EXPECT_LT(after, before / 2.0);  // at least 6 dB less residual

    ImagePtr cin = MakeImage<T>(clean, rate);
    ImagePtr cout(veryHigh ? RemovePops_Q4<T>(cin.get(), kDefaultPops) : RemovePops_Q3<T>(cin.get(), kDefaultPops));
    ASSERT_TRUE(cout);
    const double change = RmsDiff(ReadAll(cout.get()), cleanQ, from, to);
    std::printf("[%s] %s clean tone: change %.1f dB re the tone\n", typeid(T).name(), veryHigh ? "Q4" : "Q3",
                Db(change / Rms(cleanQ, from, to)));
    // Below -34 dB, or within a few steps of the stored form for 8 bits,
    // which every stage of the kernel rounds to again.
    EXPECT_LT(change, Rms(cleanQ, from, to) * 0.02 + Lsb<T>());
  }
}

TEST_F(SmallPopsHighTest, SilenceInGivesSilenceOutWithTheInputsHeader) {
  ImagePtr in = MakeImage<uint8_t>(std::vector<double>(40000, 0.0), 44100);
  for (bool veryHigh : {false, true}) {
    ImagePtr out(veryHigh ? RemovePops_Q4(in.get(), 0, kDefaultPops) : RemovePops_Q3(in.get(), 0, kDefaultPops));
    ASSERT_TRUE(out);
    EXPECT_EQ(std::memcmp(out.get(), in.get(), kWavHeaderBytes), 0);
    EXPECT_EQ(std::memcmp(WavData(out.get()), WavData(in.get()), WavDataBytes(in.get())), 0);
  }
}

TEST_F(SmallPopsHighTest, ShortImagesAndLowRatesRunWithoutError) {
  // One sample is enough; 8000 and 11025 Hz put band edges at or beyond the
  // Nyquist bin; 3000 Hz would divide by a zero period.
  for (uint32_t rate : {3000u, 8000u, 11025u}) {
    for (size_t n : {size_t(1), size_t(500), size_t(40000)}) {
      ImagePtr in = MakeImage<int16_t>(Tone(n, 300.0, 0.3, rate), rate);
      ImagePtr a(RemovePops_Q3(in.get(), 0, kDefaultPops));
      ImagePtr b(RemovePops_Q4(in.get(), 0, kDefaultPops));
      ASSERT_TRUE(a && b) << rate << " " << n;
      EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
      if (n == 40000) {
        // A 300 Hz tone lies in a limited band below the boosted ones and
        // passes at its level.
        EXPECT_NEAR(ToneAmplitude(ReadAll(a.get()), 300.0, rate, 4096, n - 4096), 0.3, 0.01) << rate;
        EXPECT_NEAR(ToneAmplitude(ReadAll(b.get()), 300.0, rate, 12000, n - 12000), 0.3, 0.015) << rate;
      }
    }
  }
}

// ---------------------------------------------------------------- failures

TEST_F(SmallPopsHighTest, NullImageRecordsError12WithTheRoutineName) {
  EXPECT_EQ(RemovePops_Q3(nullptr, 0, kDefaultPops), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter pSrc in routine RemovePops_Q3(Q3)"), std::string::npos);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(RemovePops_Q4(nullptr, 0, kDefaultPops), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter pSrc in routine RemovePops_Q4(Q4)"), std::string::npos);
}

TEST_F(SmallPopsHighTest, LessThanOneSampleRecordsError13) {
  ImagePtr empty = MakeImage<int16_t>({}, 44100);
  ImagePtr oneByte = MakeImage<int16_t>({}, 44100);
  oneByte.reset(static_cast<WavImage*>(std::realloc(oneByte.release(), kWavHeaderBytes + 1)));
  oneByte->header.dataBytes = 1;
  for (WavImage* img : {empty.get(), oneByte.get()}) {
    EXPECT_EQ(RemovePops_Q3(img, 0, kDefaultPops), nullptr);
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
    SetAudioErrorCode(kAudioErrorNone);
    EXPECT_EQ(RemovePops_Q4(img, 0, kDefaultPops), nullptr);
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
    SetAudioErrorCode(kAudioErrorNone);
  }
  EXPECT_NE(GetSessionLog().find("DePopSplitBands(Q3)"), std::string::npos);
  EXPECT_NE(GetSessionLog().find("DePopSplitBands(Q4)"), std::string::npos);
}

TEST_F(SmallPopsHighTest, TwoChannelImageIsRefusedByTheLimiterWithAChain) {
  ImagePtr stereo = MakeImage<int16_t>(Tone(4000, 500.0, 0.3, 44100), 44100, 2);
  ClearSessionLog();
  EXPECT_EQ(RemovePops_Q4(stereo.get(), 0, kDefaultPops), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  const std::string log = GetSessionLog();
  const size_t a = log.find("_DePopBand(Q4)");
  const size_t b = log.find("pHdr");
  const size_t c = log.find("pSbd");
  const size_t d = log.find("ppHdr[ixBand]");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(d, std::string::npos);
  EXPECT_TRUE(a < b && b < c && c < d) << log;
}

TEST_F(SmallPopsHighTest, ErrorAlreadySetReturnsNullWithoutTouchingTheStatus) {
  ImagePtr in = MakeImage<int16_t>(Tone(4000, 500.0, 0.3, 44100), 44100);
  SetProgressStatus("before");
  const std::string status = GetProgressLine2();
  SetAudioErrorCode(kAudioErrorReadFile);
  EXPECT_EQ(RemovePops_Q3(in.get(), 0, kDefaultPops), nullptr);
  EXPECT_EQ(RemovePops_Q4(in.get(), 0, kDefaultPops), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorReadFile);
  EXPECT_EQ(GetProgressLine2(), status);
  SetAudioErrorCode(kAudioErrorNone);
  ImagePtr ok(RemovePops_Q4(in.get(), 0, kDefaultPops));
  ASSERT_TRUE(ok);
  EXPECT_EQ(GetProgressLine2(), "Minimizing Small Pops (very high precision)");
}

// ---------------------------------------------------------------- stack

void* RunVeryHighOnSmallStack(void* arg) {
  auto* img = static_cast<WavImage*>(arg);
  return RemovePops_Q4(img, 0, kDefaultPops);
}

TEST_F(SmallPopsHighTest, VeryHighPrecisionRunsOnASmallThreadStack) {
  // The split's 5.7 MB of spectra live on the heap: a thread with a 256 KiB
  // stack runs the kernel.
  ImagePtr in = MakeImage<int16_t>(Tone(40000, 700.0, 0.3, 44100), 44100);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, &RunVeryHighOnSmallStack, in.get()), 0);
  void* result = nullptr;
  pthread_join(th, &result);
  pthread_attr_destroy(&attr);
  ImagePtr out(static_cast<WavImage*>(result));
  ASSERT_TRUE(out);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}


// ---------------------------------------------------------------- junctions

// Runs a kernel over a mono signal the way the chunk engine does: chunk by
// chunk, then once more over a window of 6 x ov samples starting 3 x ov
// before every boundary between chunks, written back frame by frame: the
// file's value for k < ov and k >= 5 ov, a linear blend from file to window
// over ov..2 ov, the window over 2 ov..4 ov and a blend back to the file over
// 4 ov..5 ov.
template <class Kernel>
std::vector<double> ThroughChunksAndJunctions(const std::vector<double>& in, size_t chunk, size_t ov, uint32_t rate,
                                              Kernel kernel) {
  std::vector<double> file(in.size());
  const size_t chunks = in.size() / chunk;
  for (size_t c = 0; c < chunks; ++c) {
    std::vector<double> part(in.begin() + c * chunk, in.begin() + (c + 1) * chunk);
    ImagePtr img = MakeImage<double>(part, rate);
    ImagePtr out(kernel(img.get()));
    const std::vector<double> v = ReadAll(out.get());
    std::copy(v.begin(), v.end(), file.begin() + c * chunk);
  }
  for (size_t c = 1; c < chunks; ++c) {
    const size_t start = c * chunk - 3 * ov;
    std::vector<double> part(in.begin() + start, in.begin() + start + 6 * ov);
    ImagePtr img = MakeImage<double>(part, rate);
    ImagePtr out(kernel(img.get()));
    const std::vector<double> w = ReadAll(out.get());
    for (size_t k = ov; k < 5 * ov; ++k) {
      double& f = file[start + k];
      const double a = w[k];
      const double kk = static_cast<double>(k), o = static_cast<double>(ov);
      if (k <= 2 * ov) {
        f = ((kk - o) * a + (2.0 * o - kk) * f) / o;
      } else if (k < 4 * ov) {
        f = a;
      } else {
        f = ((5.0 * o - kk) * a + (kk - 4.0 * o) * f) / o;
      }
    }
  }
  return file;
}

// The lowest and highest level of a 1500 Hz tone in steps of 15 cycles over
// [from, to), in dB relative to amp.
std::pair<double, double> LevelRangeDb(const std::vector<double>& v, double amp, uint32_t rate, size_t from,
                                       size_t to) {
  double lo = 1e9, hi = -1e9;
  for (size_t i = from; i + 441 <= to; i += 441) {
    const double a = Db(ToneAmplitude(v, 1500.0, rate, i, i + 441) / amp);
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
  return {lo, hi};
}

TEST_F(SmallPopsHighTest, SteadyToneKeepsItsLevelAcrossChunkJunctions) {
  const uint32_t rate = 44100;
  const size_t chunk = 131072;
  // 1500 Hz lies well inside a band of both precisions (a tone on a band
  // edge is shared by two limited bands and comes out modulated).
  const std::vector<double> tone = Tone(3 * chunk, 1500.0, 0.3, rate);
  // The region around the two junctions, clear of the file's own start and
  // end.
  const size_t from = chunk - 40000, to = 2 * chunk + 40000;

  auto veryHigh = [](const WavImage* img) { return RemovePops_Q4<double>(img, kDefaultPops); };
  auto high = [](const WavImage* img) { return RemovePops_Q3<double>(img, kDefaultPops); };

  // Very high precision fades every band in over the first 8192 samples of
  // an image. With the step's usual overlap of 2048 the junction window
  // hands back only its first 2 x 2048 samples after the boundary, so the
  // next chunk's fade-in shows as a dip in the level; the overlap the step
  // uses for this precision covers it.
  const auto dip = LevelRangeDb(ThroughChunksAndJunctions(tone, chunk, 2048, rate, veryHigh), 0.3, rate, from, to);
  const int32_t ov = SmallPopsStepOverlap(3);
  EXPECT_EQ(ov, 8192);
  const auto mended = LevelRangeDb(ThroughChunksAndJunctions(tone, chunk, ov, rate, veryHigh), 0.3, rate, from, to);
  const auto q3 = LevelRangeDb(ThroughChunksAndJunctions(tone, chunk, SmallPopsStepOverlap(2), rate, high), 0.3, rate,
                               from, to);
  std::printf("tone level around junctions: very high at overlap 2048 %.2f..%.2f dB, at %d %.2f..%.2f dB; "
              "high at 2048 %.2f..%.2f dB\n",
              dip.first, dip.second, ov, mended.first, mended.second, q3.first, q3.second);
  EXPECT_LT(dip.first, -3.0);  // the fault this overlap mends is visible here
  EXPECT_GT(mended.first, -0.2);
  EXPECT_LT(mended.second, 0.2);
  EXPECT_GT(q3.first, -0.2);
  EXPECT_LT(q3.second, 0.2);
  EXPECT_EQ(SmallPopsStepOverlap(0), 2048);
  EXPECT_EQ(SmallPopsStepOverlap(1), 2048);
  EXPECT_EQ(SmallPopsStepOverlap(7), 2048);
}

}  // namespace
