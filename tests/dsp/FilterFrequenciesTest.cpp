/*
 * Tests a frequency-domain filter that zeroes or scales bins of a symmetric spectrum according to
 * a FilterSettings record, and the per-channel wrapper that runs it over a wave image. Each test
 * starts from AllOff, switches on one or more filters and either compares the set of zeroed bins,
 * gathered by ZeroedAfter, with a set built by Bands, or compares scaled bins with a copy of the
 * untouched spectrum. Spectrum surrounds the bins with sentinel guards so that any write outside
 * 0..n-1 is caught. The global audio error code is reset around every test because the refusal
 * tests leave it set.
 */
#include "dsp/FilterFrequencies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "DspTestImages.h"
#include "core/AudioError.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// A power of two; at 44100 Hz one bin spans 44100/16384 ≈ 2.69 Hz, so a frequency f lands near bin
// f × 0.3715.
constexpr uint32_t kN = 16384;

// EverythingOffChangesOnlyDc shows that these values, with every remFreq left at zero from
// value-initialisation, change nothing but DC; a test enables a notch by setting its remFreq.
FilterSettings AllOff(int32_t rate = 44100) {
  FilterSettings s{};
  s.hiPassFreq = kFilterOff;
  s.loPassFreq2 = kFilterOff;
  s.hiPassFreq2 = 0;
  s.sampleRate = rate;
  for (int k = 0; k < 6; ++k) {
    s.dB[k] = -150;
    s.q[k] = 10;
  }
  return s;
}

// A spectrum whose bins are all distinct and non-zero, with a guard band
// on both sides that no filter may touch.
struct Spectrum {
  // Each side holds 64 copies of 7.0, a value no filter writes, so GuardsIntact catches overruns
  // in either direction.
  static constexpr size_t kGuard = 64;
  std::vector<double> reBuf, imBuf;
  explicit Spectrum(uint32_t n) : reBuf(n + 2 * kGuard, 7.0), imBuf(n + 2 * kGuard, 7.0) {
    for (uint32_t i = 0; i < n; ++i) {
      // Every bin starts non-zero and distinct, so a bin reads 0.0 only if a filter zeroed it.
      re()[i] = 1.0 + i * 1e-6;
      im()[i] = 0.5 + i * 1e-6;
    }
  }
  double* re() { return reBuf.data() + kGuard; }
  double* im() { return imBuf.data() + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (reBuf[i] != 7.0 || imBuf[i] != 7.0 || reBuf[reBuf.size() - 1 - i] != 7.0 ||
          imBuf[imBuf.size() - 1 - i] != 7.0)
        return false;
    }
    return true;
  }
};

// A bin counts as zeroed only when both its real and imaginary parts are exactly 0.0; scaled bins
// are not counted.
std::set<uint32_t> ZeroedBins(Spectrum& s, uint32_t n) {
  std::set<uint32_t> z;
  for (uint32_t i = 0; i < n; ++i)
    if (s.re()[i] == 0.0 && s.im()[i] == 0.0) z.insert(i);
  return z;
}

// Bins lo..hi with their mirrors, and DC.
std::set<uint32_t> Bands(const std::vector<std::pair<uint32_t, uint32_t>>& bands, uint32_t n = kN) {
  // DC is always expected, since the callback clears bin 0 whatever the settings.
  std::set<uint32_t> z{0};
  for (auto [lo, hi] : bands)
    for (uint32_t j = lo; j <= hi; ++j) {
      z.insert(j);
      // For j = n/2 the mirror is j itself, so the set holds it once.
      if (j > 0) z.insert(n - j);
    }
  return z;
}

std::set<uint32_t> ZeroedAfter(FilterSettings s, uint32_t n = kN) {
  Spectrum sp(n);
  // The pointers are offset by kGuard, so the callback sees exactly n bins.
  FilterFrequenciesCallback(n, sp.re(), sp.im(), &s);
  EXPECT_TRUE(sp.GuardsIntact());
  return ZeroedBins(sp, n);
}

class FilterFrequenciesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

TEST_F(FilterFrequenciesTest, HumBandsOf50And60HzAt44100) {
  FilterSettings s = AllOff();
  s.cut50Hz = 1;
  // For example, 48..52 Hz × 0.3715 gives 17.8..19.3, so bins 18..19 are cut; each listed band is
  // the same span around the next multiple.
  EXPECT_EQ(ZeroedAfter(s), Bands({{18, 19}, {36, 38}, {55, 56}, {74, 75}, {92, 94}}));
  s = AllOff();
  s.cut60Hz = 1;
  EXPECT_EQ(ZeroedAfter(s), Bands({{22, 23}, {44, 45}, {66, 68}, {88, 90}, {111, 112}}));
}

TEST_F(FilterFrequenciesTest, HarmonicsFollowTheHumToTheNyquistFrequency) {
  FilterSettings s = AllOff();
  s.cut50Hz = 1;
  s.removeHarmonics = 1;
  const std::set<uint32_t> z = ZeroedAfter(s);
  // k = 440: 21998..22002 Hz -> bins 8173..8174; k = 441 reaches past n/2.
  EXPECT_TRUE(z.count(8173) && z.count(8174));
  // The gap shows that no band lies between k = 440 and the bins around n/2.
  for (uint32_t j = 8175; j <= 8190; ++j) EXPECT_FALSE(z.count(j)) << j;
  EXPECT_TRUE(z.count(8191) && z.count(8192) && z.count(8193));
  // Without the switch nothing beyond the fifth multiple goes.
  s.removeHarmonics = 0;
  EXPECT_FALSE(ZeroedAfter(s).count(111));
}

TEST_F(FilterFrequenciesTest, CutBelowKeepsItsEdgeBin) {
  FilterSettings s = AllOff();
  s.loPassFreq = 20;
  // 20 Hz × 0.3715 = 7.43, so bins 1..6 go and bin 7 stays.
  EXPECT_EQ(ZeroedAfter(s), Bands({{1, 6}}));
  // Above the Nyquist frequency: everything but bin n/2.
  s.loPassFreq = 30000;
  EXPECT_EQ(ZeroedAfter(s), Bands({{1, kN / 2 - 1}}));
}

TEST_F(FilterFrequenciesTest, CutAboveFromItsEdgeBin) {
  FilterSettings s = AllOff();
  s.hiPassFreq = 16000;
  // 16000 Hz × 0.3715 = 5944.3, so cutting starts at bin 5944 and runs to n/2.
  EXPECT_EQ(ZeroedAfter(s), Bands({{5944, kN / 2}}));
  s.hiPassFreq = 0;
  // A cut from 0 Hz zeroes every bin, DC included, so all kN bins are counted.
  EXPECT_EQ(ZeroedAfter(s).size(), kN);
}

TEST_F(FilterFrequenciesTest, BandOnlyWhenLowerEdgeIsBelowUpperEdge) {
  FilterSettings s = AllOff();
  s.loPassFreq2 = 1000;
  s.hiPassFreq2 = 2000;
  // 1000 Hz -> bin 372, 2000 Hz -> bin 743.
  EXPECT_EQ(ZeroedAfter(s), Bands({{372, 743}}));
  s.loPassFreq2 = 2000;
  EXPECT_EQ(ZeroedAfter(s), Bands({}));
  s = AllOff();
  EXPECT_EQ(ZeroedAfter(s), Bands({}));  // defaults: 2147483647 and 0, off
}

struct NotchCase {
  int32_t freq, q, dB;
  uint32_t lo, hi;
};

TEST_F(FilterFrequenciesTest, NotchScalesItsBandAndMirrors) {
  const NotchCase cases[] = {
      {1000, 10, -150, 353, 390},  // 951..1051 Hz, centre bin 372
      {1000, 0, -6, 230, 601},     // Q below 1 acts as 1: 618..1618 Hz
      {1000, -5, 6, 230, 601},
      {30000, 10, -20, 8192, 8192},  // wholly above the Nyquist frequency
  };
  for (const NotchCase& c : cases) {
    FilterSettings s = AllOff();
    s.remFreq[2] = c.freq;
    s.q[2] = c.q;
    s.dB[2] = c.dB;
    Spectrum before(kN), sp(kN);
    FilterFrequenciesCallback(kN, sp.re(), sp.im(), &s);
    // Worked values: -20 dB gives 0.1 and -6 dB about 0.501.
    const double g = std::pow(10.0, c.dB / 20.0);
    for (uint32_t j = 1; j <= kN / 2; ++j) {
      const bool in = j >= c.lo && j <= c.hi;
      const double want = in ? before.re()[j] * g : before.re()[j];
      EXPECT_DOUBLE_EQ(sp.re()[j], want) << c.freq << " bin " << j;
      if (j < kN / 2) {
        EXPECT_DOUBLE_EQ(sp.im()[j], in ? before.im()[j] * g : before.im()[j]) << j;
        if (in) {
          // Scaled bins keep conjugate symmetry, so the inverse transform stays real.
          EXPECT_EQ(sp.re()[kN - j], sp.re()[j]);
          EXPECT_EQ(sp.im()[kN - j], -sp.im()[j]);
        }
      }
    }
  }
}

TEST_F(FilterFrequenciesTest, OverlappingNotchesMultiplyAndZeroedBinsStayZero) {
  FilterSettings s = AllOff();
  s.remFreq[0] = 1000;
  s.dB[0] = -20;
  s.remFreq[1] = 1000;
  s.dB[1] = -20;
  s.cut50Hz = 1;
  s.remFreq[5] = 50;
  s.dB[5] = 20;
  s.q[5] = 1;
  Spectrum before(kN), sp(kN);
  FilterFrequenciesCallback(kN, sp.re(), sp.im(), &s);
  // Two -20 dB notches on the same bin multiply: 0.1 × 0.1 = 0.01.
  EXPECT_NEAR(sp.re()[372], before.re()[372] * 0.01, 1e-15);
  // The +20 dB notch at 50 Hz cannot bring back a bin already zeroed by the hum cut.
  EXPECT_EQ(sp.re()[18], 0.0);
}

TEST_F(FilterFrequenciesTest, EverythingOffChangesOnlyDc) {
  FilterSettings s = AllOff();
  Spectrum before(kN), sp(kN);
  FilterFrequenciesCallback(kN, sp.re(), sp.im(), &s);
  EXPECT_EQ(sp.re()[0], 0.0);
  EXPECT_EQ(sp.im()[0], 0.0);
  for (uint32_t j = 1; j < kN; ++j) ASSERT_EQ(sp.re()[j], before.re()[j]) << j;
}

TEST_F(FilterFrequenciesTest, LowAndZeroRatesStayInsideTheSpectrum) {
  // Zero and negative rates, with a 4-bin spectrum, check that derived bin indices never go
  // outside the spectrum.
  for (int32_t rate : {8000, 11025, 100, 10, 1, 0, -44100}) {
    FilterSettings s = AllOff(rate);
    s.cut50Hz = s.cut60Hz = s.removeHarmonics = 1;
    s.loPassFreq = 20;
    s.hiPassFreq = 3000;
    s.loPassFreq2 = 100;
    s.hiPassFreq2 = 200000;
    s.remFreq[0] = 2147483647;
    s.q[0] = 1;
    for (uint32_t n : {kN, 2048u, 4u}) {
      Spectrum sp(n);
      FilterFrequenciesCallback(n, sp.re(), sp.im(), &s);
      EXPECT_TRUE(sp.GuardsIntact()) << rate << " " << n;
      EXPECT_EQ(sp.re()[0], 0.0);
    }
  }
  // At 8000 Hz the first 50 Hz band is bins 98..106 (48 x 2.048 = 98.3,
  // 52 x 2.048 = 106.5).
  FilterSettings s = AllOff(8000);
  s.cut50Hz = 1;
  const std::set<uint32_t> z = ZeroedAfter(s);
  EXPECT_TRUE(z.count(98) && z.count(106));
  EXPECT_FALSE(z.count(97) || z.count(107));
}

TEST_F(FilterFrequenciesTest, ChannelCallbackTakesTheImageRateIntoItsRecord) {
  FilterSettings records[2] = {AllOff(), AllOff()};
  records[1].remFreq[0] = 1000;
  std::vector<double> v(40000, 0.0);
  const WavePtr img = ImageOfValues<int16_t>(v, 48000);
  const WavePtr out(FilterFrequencies(img.get(), 2048, 1, records));
  ASSERT_NE(out.get(), nullptr);
  // Only the record for the channel index passed (1) takes the image's rate; the other keeps its
  // own.
  EXPECT_EQ(records[1].sampleRate, 48000);
  EXPECT_EQ(records[0].sampleRate, 44100);
  EXPECT_EQ(records[1].remFreq[0], 1000);
  // The output holds as many data bytes as the input.
  EXPECT_EQ(WavDataBytes(out.get()), WavDataBytes(img.get()));
}

TEST_F(FilterFrequenciesTest, ChannelCallbackRemovesAToneInItsNotch) {
  FilterSettings records[2] = {AllOff(), AllOff()};
  records[0].remFreq[0] = 3000;
  const uint32_t len = 6 * kN;
  std::vector<double> v(len);
  for (uint32_t i = 0; i < len; ++i)
    v[i] = 0.3 * std::sin(2 * M_PI * 3000.0 * i / 44100) + 0.2 * std::sin(2 * M_PI * 1000.0 * i / 44100);
  const WavePtr img = ImageOfValues<double>(v);
  const WavePtr out(FilterFrequencies(img.get(), kN, 0, records));
  ASSERT_NE(out.get(), nullptr);
  const std::vector<double> r = ValuesOf<double>(out.get());
  // Between the faded start and the last block, which reads silence past the
  // end: the 1 kHz tone alone.
  double worst = 0;
  // The window skips the first block, which is faded in, and the last, which reads silence past
  // the end.
  for (uint32_t i = kN; i < 5 * kN; ++i)
    worst = std::max(worst, std::fabs(r[i] - 0.2 * std::sin(2 * M_PI * 1000.0 * i / 44100)));
  EXPECT_LT(worst, 0.01);
}

TEST_F(FilterFrequenciesTest, ChannelCallbackRefusals) {
  FilterSettings records[2] = {AllOff(), AllOff()};
  EXPECT_EQ(FilterFrequencies(nullptr, kN, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorNone);

  WaveFormatEx f = MonoFormat(SampleType::Short);
  f.nChannels = 2;
  f.nBlockAlign = 4;
  const WavePtr stereo(MakeWave(f, 4000));
  EXPECT_EQ(FilterFrequencies(stereo.get(), kN, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  SetAudioErrorCode(kAudioErrorNone);

  // A zero sample rate is refused with kAudioErrorWrongParameter instead of producing bins from
  // it.
  const WavePtr zeroRate = ImageOfValues<int16_t>(std::vector<double>(100, 0.0), 0);
  EXPECT_EQ(FilterFrequencies(zeroRate.get(), kN, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWrongParameter);
}

}  // namespace
