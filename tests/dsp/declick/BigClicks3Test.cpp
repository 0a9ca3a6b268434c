// Big clicks by method 3: the eight-band split (edges, sum, rumble option,
// low rates), the level rule, the repair of a click worked out by hand,
// click reduction on generated signals, the stereo pair and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DeclickTestUtil.h"
#include "core/SessionLog.h"
#include "dsp/declick/BigClicks3.h"
#include "dsp/declick/BigClicks3Split.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

double Db(double x) { return 20.0 * std::log10(x); }

class BigClicks3Test : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitAudioErrorTable();
  }
};

using Ranges = std::vector<std::pair<int, int>>;

// Kept bins of every band when FilterBand_BGC runs on spectra of ones; a
// guard area after the eight spectra must stay untouched, and every bin
// 1..512 must belong to exactly one band, with its mirror.
struct SplitBins {
  Ranges range;
  bool tiled = true;
  bool guardIntact = true;
};

SplitBins BgcBins(int rate) {
  const int n = 1024, guard = 2048;
  std::vector<double> re(8 * n + guard, 1.0), im(re.size(), 1.0);
  for (int m = 0; m < 8; ++m) FilterBand_BGC(m, BgcUpperDivisor(m), BgcLowerDivisor(m), re.data(), im.data(), rate);
  SplitBins out;
  std::vector<int> owners(n / 2 + 1, 0);
  for (int m = 0; m < 8; ++m) {
    const double* r = &re[static_cast<size_t>(m) * n];
    int first = 0, last = -1;
    if (r[0] != 0.0) out.tiled = false;
    for (int k = 1; k <= n / 2; ++k) {
      const bool kept = r[k] != 0.0;
      if (kept != (r[n - k] != 0.0)) out.tiled = false;
      if (kept) {
        ++owners[k];
        if (first == 0) first = k;
        last = k;
      }
    }
    out.range.push_back({first, last});
  }
  for (int k = 1; k <= n / 2; ++k) out.tiled = out.tiled && owners[k] == 1;
  for (size_t k = 8 * n; k < re.size(); ++k) out.guardIntact = out.guardIntact && re[k] == 1.0 && im[k] == 1.0;
  return out;
}

TEST_F(BigClicks3Test, DivisorsAndBandBinsAt44100And48000) {
  const int a[8] = {378, 187, 92, 45, 22, 11, 6, 7};
  const int b[8] = {761, 378, 187, 92, 45, 22, 11, 6};
  for (int m = 0; m < 8; ++m) {
    EXPECT_EQ(BgcUpperDivisor(m), a[m]) << m;
    EXPECT_EQ(BgcLowerDivisor(m), b[m]) << m;
  }
  const SplitBins b44 = BgcBins(44100);
  EXPECT_EQ(b44.range, (Ranges{{1, 2}, {3, 5}, {6, 11}, {12, 22}, {23, 46}, {47, 93}, {94, 170}, {171, 512}}));
  EXPECT_TRUE(b44.tiled);
  const SplitBins b48 = BgcBins(48000);
  EXPECT_EQ(b48.range, (Ranges{{1, 2}, {3, 5}, {6, 10}, {11, 20}, {21, 42}, {43, 85}, {86, 146}, {147, 512}}));
  EXPECT_TRUE(b48.tiled);
}

TEST_F(BigClicks3Test, LowRatesStayInsideTheSpectrum) {
  // Between 3675 and 11024 Hz the divisor 6 scales to a period of 1 and its
  // bin would be 1024; below 3675 Hz the period would be 0.
  const SplitBins b8 = BgcBins(8000);
  EXPECT_EQ(b8.range[7], std::make_pair(0, -1));
  EXPECT_EQ(b8.range[6], std::make_pair(0, -1));
  EXPECT_EQ(b8.range[5], std::make_pair(257, 512));
  EXPECT_EQ(BgcEdgeBin(6, 8000), 512);
  EXPECT_EQ(BgcEdgeBin(6, 3000), 512);
  const SplitBins b11 = BgcBins(11025);
  EXPECT_EQ(b11.range[7], std::make_pair(0, -1));  // 1024 / 2 = 512: nothing above it
  EXPECT_EQ(b11.range[6], std::make_pair(342, 512));
  for (int rate : {2000, 3000, 3675, 8000, 11024, 11025, 22050, 96000, 192000}) {
    const SplitBins s = BgcBins(rate);
    EXPECT_TRUE(s.tiled) << rate;
    EXPECT_TRUE(s.guardIntact) << rate;
  }
}

TEST_F(BigClicks3Test, FilterBandRejectsABandOutsideTheSet) {
  std::vector<double> re(8 * 1024, 1.0), im(8 * 1024, 1.0);
  FilterBand_BGC(8, 7, 6, re.data(), im.data(), 44100);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
  EXPECT_NE(GetSessionLog().find("Wrong parameter value in routine FilterBand(BGC)"), std::string::npos);
}

// Sum of the eight bands of an image.
std::vector<double> BandSum(const WaveBands& bands) {
  std::vector<double> sum(WavSampleCount(bands[0].get()), 0.0);
  for (int m = 0; m < 8; ++m) {
    const std::vector<double> v = ReadAll(bands[m].get());
    for (size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
  }
  return sum;
}

TEST_F(BigClicks3Test, BandsSumToEachBlockLessItsMeanCrossFaded) {
  const uint32_t rate = 44100;
  for (size_t n : {size_t(500), size_t(5000)}) {
    std::vector<double> in = Tone(n, 300.0, 0.3, rate);
    const std::vector<double> t2 = Tone(n, 5000.0, 0.2, rate, 1.0);
    for (size_t i = 0; i < n; ++i) in[i] += t2[i] + 0.05;  // with a DC offset
    ImagePtr src = MakeImage<double>(in, rate);
    const WaveBands bands = BGCSplitBands(src.get(), false);
    ASSERT_EQ(bands.size(), 8u);
    const std::vector<double> sum = BandSum(bands);
    // Slow reference: each block of 1024 (zero-padded) less its mean, the
    // first 128 outputs of a block cross-faded from the previous block's
    // (from silence for the first).
    std::vector<double> ref(n, 0.0);
    for (size_t s = 0; s < n; s += 896) {
      double mean = 0.0;
      for (size_t d = 0; d < 1024 && s + d < n; ++d) mean += in[s + d];
      mean /= 1024.0;
      for (size_t d = 0; d < 1024 && s + d < n; ++d) {
        const double y = in[s + d] - mean;
        ref[s + d] = d < 128 ? (d * y + (128.0 - d) * ref[s + d]) / 128.0 : y;
      }
    }
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(sum[i], ref[i], 1e-9) << n << " at " << i;
  }
}

TEST_F(BigClicks3Test, RumbleOptionHalvesBandZeroAt44100) {
  // A tone exactly on bin 2 (86 Hz) lies in band 0; with the option the
  // lower-half bins below 38 Hz's bin (38) are cleared and their mirrors
  // kept, so the band's real output is half the tone.
  const uint32_t rate = 44100;
  const double hz = 2.0 * rate / 1024.0;
  ImagePtr src = MakeImage<double>(Tone(8192, hz, 0.4, rate), rate);
  for (int option : {0, 1}) {
    const WaveBands bands = BGCSplitBands(src.get(), option == 1);
    ASSERT_EQ(bands.size(), 8u);
    EXPECT_NEAR(ToneAmplitude(ReadAll(bands[0].get()), hz, rate, 1024, 7168), option ? 0.2 : 0.4, 0.005) << option;
  }
}

TEST_F(BigClicks3Test, At8000HzTheTopTwoBandsAreSilent) {
  ImagePtr src = MakeImage<int16_t>(Tone(6000, 3000.0, 0.5, 8000), 8000);
  const WaveBands bands = BGCSplitBands(src.get(), true);
  ASSERT_EQ(bands.size(), 8u);
  for (int m : {6, 7}) {
    const std::vector<double> v = ReadAll(bands[m].get());
    EXPECT_EQ(Rms(v, 0, v.size()), 0.0) << m;
  }
  // The 3000 Hz tone (bin 384) is in band 5.
  EXPECT_NEAR(ToneAmplitude(ReadAll(bands[5].get()), 3000.0, 8000, 1024, 5000), 0.5, 0.01);
}

TEST_F(BigClicks3Test, SplitFailures) {
  EXPECT_TRUE(BGCSplitBands(nullptr, true).empty());
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter pSrc in routine BGCSplitBands"), std::string::npos);
  SetAudioErrorCode(kAudioErrorNone);
  ImagePtr empty = MakeImage<int16_t>({}, 44100);
  EXPECT_TRUE(BGCSplitBands(empty.get(), true).empty());
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(BigClicks3(empty.get(), 4096, 0, nullptr), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
}

// ---------------------------------------------------------------- level rule

TEST_F(BigClicks3Test, LevelLeavesOutReferencesBeyondOneAndAHalfDeviations) {
  // Five records within one level window, references 1, 1, 1, 1, 10:
  // M = 2.8, s = sqrt((104 - 196 / 5) / 4) = 4.025, 1.5 s = 6.04; 10 lies
  // 7.2 from M and is left out, so every level is 1 with spread 0.
  std::vector<WaveSegment> list(5);
  const double refs[5] = {1, 1, 1, 1, 10};
  for (int i = 0; i < 5; ++i) {
    list[i] = WaveSegment{0.0, refs[i], 0.0, 0.0, 11, 10 * i, 10 * i + 10};
  }
  WaveStats3(list.data(), 5, 200);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(list[i].level, 1.0) << i;
    EXPECT_DOUBLE_EQ(list[i].spread, 0.0) << i;
  }
  // References 1, 2, 3: all within 1.5 s (s = 1): level 2, spread 1.
  std::vector<WaveSegment> three(3);
  for (int i = 0; i < 3; ++i) three[i] = WaveSegment{0.0, 1.0 + i, 0.0, 0.0, 11, 10 * i, 10 * i + 10};
  WaveStats3(three.data(), 3, 200);
  EXPECT_DOUBLE_EQ(three[1].level, 2.0);
  EXPECT_DOUBLE_EQ(three[1].spread, 1.0);
}

TEST_F(BigClicks3Test, RecordZeroIsNeverPeriodic) {
  std::vector<double> v(2000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(2.0 * kPi * i / 100.0);
  ImagePtr img = MakeImage<double>(v, 44100);
  HalfWaveList list = SegmentWaves3<double>(WavData(img.get()), 2000);
  ASSERT_GT(list.size(), 4u);
  WaveStats3(list.data(), static_cast<int32_t>(list.size()), 200);
  EXPECT_EQ(IsPeriodic3<double>(WavData(img.get()), 2000, list.data(), 0, 200), 0);
  EXPECT_EQ(IsPeriodic3<double>(WavData(img.get()), 2000, list.data(), 5, 200), 1);
}

// ---------------------------------------------------------------- repair

TEST_F(BigClicks3Test, OneClickIsScaledUnderTheLineBetweenItsUnmarkedNeighbours) {
  // Half-waves of 20 samples with alternating signs; half-wave r spans
  // samples 20r..20r+19 and its record 20r..20r+20. Half-wave 40 is a click
  // (0.8), 33 is quieter (0.05) and 51 louder (0.12) than the others (0.1).
  const int halfWaves = 80, len = 20;
  auto amp = [](int r) { return r == 40 ? 0.8 : r == 33 ? 0.05 : r == 51 ? 0.12 : 0.1; };
  std::vector<double> in(halfWaves * len);
  for (int r = 0; r < halfWaves; ++r) {
    for (int d = 0; d < len; ++d) {
      in[r * len + d] = (r % 2 == 0 ? 1.0 : -1.0) * amp(r) * std::sin(kPi * (d + 0.5) / len);
    }
  }
  ImagePtr band = MakeImage<double>(in, 44100);
  BigClicks3Band<double>(0, band.get(), 70);
  const std::vector<double> got = ReadAll(band.get());

  // The click marks records 34..52, the scan goes on at 51, which clears 51
  // and 52: the run is 34..50 between the unmarked records 33 and 51. Each
  // record i of the run whose peak exceeds the line from |peak 33| to
  // |peak 51| is scaled by line / peak, shared samples by both records in
  // turn; the others stay as they were.
  auto peak = [&](int r) {
    double p = 0.0;
    for (int j = r * len; j <= r * len + len; ++j) p = std::max(p, std::fabs(in[j]));
    return p;
  };
  std::vector<double> want = in;
  const double A = peak(33), B = peak(51);
  for (int i = 34; i <= 50; ++i) {
    const double g = ((51 - i) * A + (i - 33) * B) / 18.0;
    const double p = peak(i);
    if (p > g) {
      for (int j = i * len; j <= i * len + len; ++j) want[j] = want[j] * g / p;
    }
  }
  int changed = 0;
  for (size_t j = 0; j < in.size(); ++j) {
    ASSERT_NEAR(got[j], want[j], 1e-12) << j;
    if (want[j] != in[j]) ++changed;
  }
  // The line rises from 0.05 to 0.12 and passes 0.1 after record 45:
  // records 34..45 (the click among them) are scaled, 46..50 are not; the
  // first sample of 46 is shared with 45 and scaled by it.
  EXPECT_GT(changed, 12 * len);
  EXPECT_NEAR(got[40 * len + 10], in[40 * len + 10] * (((51 - 40) * A + (40 - 33) * B) / 18.0) / peak(40), 1e-12);
  for (int j = 46 * len + 1; j <= 51 * len; ++j) EXPECT_EQ(got[j], in[j]) << j;
  EXPECT_NE(got[46 * len], in[46 * len]);
  for (int j = 0; j < 34 * len; ++j) EXPECT_EQ(got[j], in[j]) << j;
}

// ---- slow reference of method 3's band rule, written from the rule itself ----

struct Rec3 {
  int start, end;
  double peak, reference, level;
};

int Sign3(double x) { return x < 0 ? -1 : (x == 0 ? 0 : 1); }

// Half-waves with references over radii 3..19 and outlier-free levels; the
// half-wave still open at the end is closed at count - 11.
std::vector<Rec3> RefRecords3(const std::vector<double>& x, int W) {
  const int count = static_cast<int>(x.size());
  std::vector<Rec3> recs;
  int a = 0;
  for (int i = 10; i < count - 10; ++i) {
    if (Sign3(x[i - 1]) != Sign3(x[i])) {
      recs.push_back({a, i, 0, 0, 0});
      a = i;
    }
  }
  recs.push_back({a, count - 11, 0, 0, 0});
  const int n = static_cast<int>(recs.size());
  for (auto& r : recs) {
    for (int j = r.start; j <= r.end; ++j)
      if (std::fabs(x[j]) > std::fabs(r.peak)) r.peak = x[j];
  }
  for (int i = 0; i < n; ++i) {
    double best = 1e300;
    for (int rad = 3; rad <= 19; ++rad) {
      double sp = 0, sn = 0;
      int np = 0, nn = 0;
      for (int k = std::max(0, i - rad); k <= std::min(n - 1, i + rad); ++k) {
        if (recs[k].peak >= 0) sp += recs[k].peak, ++np;
        if (recs[k].peak <= 0) sn += -recs[k].peak, ++nn;
      }
      const double P = np ? sp / np : std::fabs(recs[i].peak);
      const double N = nn ? sn / nn : std::fabs(recs[i].peak);
      best = std::min(best, std::min(P, N));
    }
    recs[i].reference = best;
  }
  for (int j = 0; j < n; ++j) {
    const int mid = (recs[j].start + recs[j].end) / 2;
    int k = j, l = j;
    while (k > 0 && recs[k].start > mid - W) --k;
    while (l < n - 1 && recs[l].end < mid + W) ++l;
    double sum = 0, sq = 0;
    for (int r = k; r <= l; ++r) sum += recs[r].reference, sq += recs[r].reference * recs[r].reference;
    const int m = l - k + 1;
    const double M = sum / m;
    const double s = m > 1 ? std::sqrt(std::max(0.0, (sq - sum * sum / m) / (m - 1))) : 0.0;
    double kept = 0;
    int mk = 0;
    for (int r = k; r <= l; ++r)
      if (std::fabs(recs[r].reference - M) <= 1.5 * s) kept += recs[r].reference, ++mk;
    recs[j].level = mk ? kept / mk : recs[j].reference;
  }
  return recs;
}

// The band after detection and repair; `store` is the type's stored form
// read back.
template <class Store>
std::vector<double> RefBand3(std::vector<double> x, int W, double t, std::vector<int>* clicks, Store store) {
  const std::vector<Rec3> recs = RefRecords3(x, W);
  const int n = static_cast<int>(recs.size());
  const int count = static_cast<int>(x.size());
  auto periodic = [&](int i) {
    if (i < 1) return false;
    for (int L = W / 4; L < 2 * W; ++L) {
      double sum = 0;
      int m = 0;
      for (int k = recs[i].start; k <= recs[i].end; ++k)
        if (k + L < count) sum += std::fabs(x[k + L] - x[k]), ++m;
      if (m == 0) return false;
      if (recs[i].level > sum / m) return true;
    }
    return false;
  };
  // Which records a run covers: a click at k covers k-6..k+10 (the scan
  // resumes at k+11, whose mark and that of k+12 it clears when it tests
  // them, unless a later click sets them again).
  std::vector<bool> marked(n, false);
  for (int k = 2; k < n - 2; ++k) {
    marked[k] = false;
    if (std::fabs(recs[k].peak) > t * recs[k].level && !periodic(k)) {
      clicks->push_back(k);
      for (int m = std::max(0, k - 6); m <= std::min(k + 12, n - 1); ++m) marked[m] = true;
      k = std::min(k + 10, n - 1);
    }
  }
  for (int m : {0, 1, n - 2, n - 1})
    if (m >= 0 && m < n) marked[m] = false;
  for (int s = 1; s < n; ++s) {
    if (!marked[s]) continue;
    int e = s;
    while (e + 1 < n && marked[e + 1]) ++e;
    const int L = s - 1, R = e + 1;
    const double A = std::fabs(recs[L].peak), B = std::fabs(recs[R].peak);
    for (int i = s; i <= e; ++i) {
      const double g = ((R - i) * A + (i - L) * B) / (R - L);
      const double p = std::fabs(recs[i].peak);
      for (int j = recs[i].start; j <= recs[i].end; ++j) {
        if (p == 0) x[j] = 0;
        else if (p > g) x[j] = store(x[j] * g / p);
      }
    }
    s = e;
  }
  return x;
}

template <class T>
class BigClicks3BandTyped : public BigClicks3Test {};
TYPED_TEST_SUITE(BigClicks3BandTyped, AllSampleTypes);

TYPED_TEST(BigClicks3BandTyped, SeveralClicksMatchTheSlowReference) {
  using T = TypeParam;
  // A steady alternating pattern of half-waves 12 samples long with slowly
  // varying heights, and clicks placed 4, 9, 11, 14 and 25 half-waves apart,
  // so that some share a run, some fall in the ten records the scan skips
  // and some start a run of their own.
  const int len = 12, halfWaves = 260;
  std::vector<double> in(static_cast<size_t>(halfWaves * len));
  const int clickAt[] = {30, 34, 43, 54, 68, 93, 150, 161, 175, 200};
  for (int r = 0; r < halfWaves; ++r) {
    double amp = 0.1 + 0.03 * std::sin(r * 0.37) + 0.02 * std::cos(r * 1.3);
    for (int c : clickAt)
      if (r == c) amp = 0.7 - 0.02 * (r % 5);
    for (int d = 0; d < len; ++d)
      in[static_cast<size_t>(r * len + d)] = (r % 2 ? -1.0 : 1.0) * amp * std::sin(kPi * (d + 0.5) / len);
  }
  const std::vector<double> x = Quantised<T>(in);
  for (int trigger : {0, 70, 140}) {
    ImagePtr band = MakeImage<T>(x, 44100);
    BigClicks3Band<T>(0, band.get(), trigger);
    std::vector<int> clicks;
    const std::vector<double> want = RefBand3(x, 200, ClickFactor(trigger) / 3.0, &clicks,
                                              [](double v) { return SampleToDouble(StoreSample<T>(v)); });
    const std::vector<double> got = ReadAll(band.get());
    size_t changed = 0;
    for (size_t j = 0; j < x.size(); ++j) {
      ASSERT_EQ(got[j], want[j]) << "sample " << j << " trigger " << trigger;
      if (got[j] != x[j]) ++changed;
    }
    // Every planted click is found at the default trigger, and the repair
    // reaches beyond the clicks themselves.
    if (trigger == 70) {
      EXPECT_GE(clicks.size(), 7u);
      EXPECT_GT(changed, 10u * len);
    }
  }
}

TEST_F(BigClicks3Test, SilenceStaysSilence) {
  ImagePtr band = MakeImage<uint8_t>(std::vector<double>(3000, 0.0), 44100);
  ImagePtr copy(CopyWave(band.get(), 1));
  BigClicks3Band<uint8_t>(3, band.get(), 70);
  EXPECT_EQ(std::memcmp(band.get(), copy.get(), WavBlockBytes(copy.get())), 0);
}

// ---------------------------------------------------------------- whole method

std::vector<double> Clicks(size_t n) {
  std::vector<double> c(n, 0.0);
  for (size_t i = 5000; i + 4 < n; i += 8820) {
    c[i] = 0.7;
    c[i + 1] = 0.55;
    c[i + 2] = -0.4;
    c[i + 3] = 0.2;
  }
  return c;
}

template <class T>
class BigClicks3Typed : public BigClicks3Test {};
TYPED_TEST_SUITE(BigClicks3Typed, AllSampleTypes);

TYPED_TEST(BigClicks3Typed, ClicksAreReducedAndAToneKept) {
  using T = TypeParam;
  const uint32_t rate = 44100;
  const size_t n = 88200;
  // 300 Hz lies inside band 2; a tone on a band edge leaks into two bands
  // whose envelopes then swing enough for the one-third threshold to act on.
  const std::vector<double> clean = Tone(n, 300.0, 0.3, rate);
  const std::vector<double> clicks = Clicks(n);
  std::vector<double> noisy(n);
  for (size_t i = 0; i < n; ++i) noisy[i] = clean[i] + clicks[i];
  const std::vector<double> cleanQ = Quantised<T>(clean);
  const size_t from = 1024, to = n - 1024;

  ImagePtr in = MakeImage<T>(noisy, rate);
  ImagePtr out(BigClicks3(in.get(), 4096, 0, nullptr));
  ASSERT_TRUE(out);
  ASSERT_EQ(WavDataBytes(out.get()), WavDataBytes(in.get()));
  const double before = RmsDiff(ReadAll(in.get()), cleanQ, from, to);
  const double after = RmsDiff(ReadAll(out.get()), cleanQ, from, to);
  std::printf("[%s] method 3: residual vs clean tone %.1f dB before, %.1f dB after\n", typeid(T).name(), Db(before),
              Db(after));
  // At least 9.5 dB less; for 8 bits the rounding of eight stored bands
  // sets a floor of about half a step.
  EXPECT_LT(after, before / 3.0 + Lsb<T>() / 2.0);
  EXPECT_NEAR(ToneAmplitude(ReadAll(out.get()), 300.0, rate, from, to), 0.3, 0.01);

  ImagePtr cin = MakeImage<T>(clean, rate);
  ImagePtr cout(BigClicks3(cin.get(), 4096, 0, nullptr));
  ASSERT_TRUE(cout);
  // Without clicks the tone comes through nearly unchanged (-40 dB).
  EXPECT_LT(RmsDiff(ReadAll(cout.get()), cleanQ, from, to), 0.01 * Rms(cleanQ, from, to) + 2.0 * Lsb<T>());
}

TEST_F(BigClicks3Test, StereoPairSplitsEachSideAtItsOwnRate) {
  const size_t n = 30000;
  std::vector<double> l = Tone(n, 440.0, 0.3, 44100), r = Tone(n, 440.0, 0.3, 48000);
  const std::vector<double> c = Clicks(n);
  for (size_t i = 0; i < n; ++i) {
    l[i] += c[i];
    r[i] += c[i];
  }
  ImagePtr left = MakeImage<int24>(l, 44100), right = MakeImage<int24>(r, 48000);
  WavImage* outL = nullptr;
  WavImage* outR = nullptr;
  BigClicks3Stereo(&outL, &outR, left.get(), right.get(), 4096, 0, nullptr);
  ImagePtr pl(outL), pr(outR);
  ASSERT_TRUE(pl && pr);
  ImagePtr ml(BigClicks3(left.get(), 4096, 0, nullptr)), mr(BigClicks3(right.get(), 4096, 1, nullptr));
  EXPECT_EQ(std::memcmp(pl.get(), ml.get(), WavBlockBytes(ml.get())), 0);
  EXPECT_EQ(std::memcmp(pr.get(), mr.get(), WavBlockBytes(mr.get())), 0);
}

TEST_F(BigClicks3Test, FailuresRecordTheirCodesAndWriteNoOutput) {
  ImagePtr stereo = MakeImage<int16_t>(Tone(8000, 440.0, 0.3, 44100), 44100, 2);
  EXPECT_EQ(BigClicks3(stereo.get(), 4096, 0, nullptr), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  EXPECT_NE(GetSessionLog().find("Error in routine BigClicks3(): source must be mono"), std::string::npos);
  SetAudioErrorCode(kAudioErrorNone);
  WavImage* outL = nullptr;
  WavImage* outR = nullptr;
  BigClicks3Stereo(&outL, &outR, nullptr, stereo.get(), 4096, 0, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter pSrc in routine BigClicks3()"), std::string::npos);
  EXPECT_EQ(outL, nullptr);
  EXPECT_EQ(outR, nullptr);
  SetAudioErrorCode(kAudioErrorSeekFile);
  ImagePtr mono = MakeImage<int16_t>(Tone(8000, 440.0, 0.3, 44100), 44100);
  EXPECT_EQ(BigClicks3(mono.get(), 4096, 0, nullptr), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorSeekFile);
}

}  // namespace
