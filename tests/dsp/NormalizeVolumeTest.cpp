#include "dsp/NormalizeVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <thread>
#include <vector>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "dsp/ClipCounters.h"
#include "dsp/GainLimits.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class NormalizeVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAudioErrorCode(kAudioErrorNone);
    Clips().volNorm.store(0);
    Clips().produced.store(0);
  }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

TEST_F(NormalizeVolumeTest, ClippedStoresFullScaleAndCountsTheClip) {
  VolumeGains gains{{2.0, 0.5}};
  const WavePtr img = ImageOf<int16_t>({20000, -20000, 1000, -1000, 0});
  WavePtr out(ApplyVolumeClipped(img.get(), 2048, 0, &gains));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(SamplesOf<int16_t>(out.get()), (std::vector<int16_t>{32767, -32767, 2000, -2000, 0}));
  EXPECT_EQ(Clips().volNorm.load(), 2.0);
  EXPECT_EQ(Clips().produced.load(), 5.0);
  EXPECT_EQ(SamplesOf<int16_t>(img.get())[0], 20000);  // the input stays
  // Channel 1 takes the second gain: 1000 x 0.5.
  out.reset(ApplyVolumeClipped(img.get(), 2048, 1, &gains));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(SamplesOf<int16_t>(out.get())[2], 500);
}

TEST_F(NormalizeVolumeTest, ClippedForEverySampleType) {
  VolumeGains gains{{2.0, 2.0}};
  const std::vector<double> in = {0.25, 0.75, -0.75};
  const std::vector<double> want = {0.5, 1.0, -1.0};
  auto check = [&](auto tag, double tolerance) {
    using T = typename decltype(tag)::type;
    Clips().volNorm.store(0);
    const WavePtr img = ImageOfValues<T>(in);
    const WavePtr out(ApplyVolumeClipped(img.get(), 2048, 0, &gains));
    ASSERT_NE(out.get(), nullptr);
    const std::vector<double> got = ValuesOf<T>(out.get());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
    EXPECT_EQ(Clips().volNorm.load(), 2.0);
  };
  check(SampleTypeTag<uint8_t>{}, 1.0 / 127);
  check(SampleTypeTag<int16_t>{}, 1.0 / 32767);
  check(SampleTypeTag<int32_t>{}, 1e-9);
  check(SampleTypeTag<float>{}, 1e-7);
  check(SampleTypeTag<double>{}, 0.0);
  check(SampleTypeTag<int24>{}, 1.0 / 8388607);
}

TEST_F(NormalizeVolumeTest, LimitedWithinFullScaleIsThePlainGain) {
  VolumeGains gains{{1.5, 1.5}};
  std::vector<int16_t> s(10000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(((i * 7919) % 40000) / 2 - 10000);
  const WavePtr img = ImageOf<int16_t>(s);
  const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
  ASSERT_NE(out.get(), nullptr);
  const std::vector<int16_t> got = SamplesOf<int16_t>(out.get());
  for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(got[i], s[i] * 1.5, 0.5 + 1e-9) << i;
  EXPECT_EQ(Clips().volNorm.load(), 0.0);
  // Each grid counts every sample once.
  EXPECT_EQ(Clips().produced.load(), 2 * 10000.0);
}

TEST_F(NormalizeVolumeTest, LimitedPeakAt5000IsExactlyFullScale) {
  VolumeGains gains{{1.0, 1.0}};
  std::vector<double> v(10000, 0.3);
  v[5000] = 1.5;
  const WavePtr img = ImageOf<double>(v);  // stored as is, beyond full scale
  const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
  ASSERT_NE(out.get(), nullptr);
  const std::vector<double> r = ValuesOf<double>(out.get());
  EXPECT_EQ(r[5000], 1.0);
  // A block [0, 4096) untouched, B block [2048, 6144) lowered: w = 3000.
  EXPECT_NEAR(r[3000], (1095 * 0.2 + 3000 * 0.3) / 4095, 1e-12);
  // A block [4096, 8192) lowered, B block [6144, 10240) untouched:
  // w = 4095 - 2904 = 1191.
  EXPECT_NEAR(r[7000], (2904 * 0.3 + 1191 * 0.2) / 4095, 1e-12);
  // Untouched by either grid.
  EXPECT_NEAR(r[1000], 0.3, 1e-15);
  EXPECT_NEAR(r[9000], 0.3, 1e-15);
  EXPECT_EQ(Clips().volNorm.load(), 2.0);  // seen by both grids
}

// The start of an image is limited as the rest is: B's half block [0, 2048)
// is lowered with A's block [0, 3000), so nothing is left to cut flat.
TEST_F(NormalizeVolumeTest, LimitedPeakNearTheStartIsLoweredByBothGrids) {
  VolumeGains gains{{1.0, 1.0}};
  std::vector<double> v(3000, 0.3);
  v[100] = 1.5;
  const WavePtr img = ImageOf<double>(v);  // stored as is, beyond full scale
  const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
  ASSERT_NE(out.get(), nullptr);
  const std::vector<double> r = ValuesOf<double>(out.get());
  EXPECT_EQ(r[100], 1.0);  // (3995 x 1.0 + 100 x 1.0) / 4095
  // Both grids lowered by 1 / 1.5: 0.3 becomes 0.2 whatever the weights.
  EXPECT_NEAR(r[50], 0.2, 1e-15);
  EXPECT_NEAR(r[2047], 0.2, 1e-15);
  // B's block [2048, 3000) stays: w = 2500, A lowered, B not.
  EXPECT_NEAR(r[2500], (2500 * 0.2 + 1595 * 0.3) / 4095, 1e-12);
  EXPECT_EQ(Clips().volNorm.load(), 2.0);        // seen by both grids
  EXPECT_EQ(Clips().produced.load(), 6000.0);  // every sample by both grids
}

// A loud gain on a sine: the limited start is the sine lowered to full scale,
// as the rest is, with a sample reaching full scale only where the sine
// peaks, never a run of them cut flat.
TEST_F(NormalizeVolumeTest, LimitedStartOfALoudSineIsNotCutFlat) {
  VolumeGains gains{{4.0, 4.0}};
  std::vector<double> v(12000);
  for (size_t j = 0; j < v.size(); ++j) v[j] = 0.5 * std::sin(2 * M_PI * static_cast<double>(j) / 100.0 + 0.3);
  const WavePtr img = ImageOfValues<int16_t>(v);
  const std::vector<double> in = ValuesOf<int16_t>(img.get());
  const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
  ASSERT_NE(out.get(), nullptr);
  const std::vector<double> r = ValuesOf<int16_t>(out.get());
  // A period of 100 samples: every block of either grid holds the same
  // loudest sample, so each is lowered to 1 / that sample's level.
  double peak = 0.0;
  for (double x : in) peak = std::max(peak, std::fabs(x));
  for (size_t j = 0; j < r.size(); ++j) ASSERT_NEAR(r[j], in[j] / peak, 1.0 / 32767) << j;
}

TEST_F(NormalizeVolumeTest, LimitedShortSampleStoresByTheStoreRule) {
  VolumeGains gains{{2.0, 2.0}};
  std::vector<int16_t> s(9000, 1000);
  s[5000] = 24000;  // 1.4649 after the gain
  const WavePtr img = ImageOf<int16_t>(s);
  const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
  const std::vector<int16_t> got = SamplesOf<int16_t>(out.get());
  EXPECT_EQ(got[5000], 32767);
  EXPECT_EQ(got[100], 2000);
}

// The limiter worked out the obvious way: both grids as whole arrays of the
// values after the gain (A in blocks of 4096 from 0, B a half block of 2048
// and then blocks of 4096), each block past full scale scaled by 1 / peak in
// place, then the blend, stored by the store rule.
template <class T>
std::vector<T> LimitedByDefinition(const std::vector<T>& in, double g, double& overs, double& produced) {
  const size_t len = in.size();
  std::vector<double> a(len), b(len);
  for (size_t j = 0; j < len; ++j) {
    double v = SampleToDouble(in[j]) * g;
    if constexpr (std::is_same_v<T, float>) v = static_cast<float>(v);
    a[j] = b[j] = v;
  }
  // Blocks [0, firstEnd), then 4096 samples each; the last ends at len.
  const auto limit = [&](std::vector<double>& x, size_t firstEnd) {
    for (size_t start = 0, end = std::min(len, firstEnd); start < len; start = end, end = std::min(len, end + 4096)) {
      double peak = 0.0;
      for (size_t j = start; j < end; ++j) {
        const double m = std::fabs(x[j]);
        if (m > 1.0) ++overs;
        if (m > peak) peak = m;
      }
      produced += static_cast<double>(end - start);
      if (peak > 1.0) {
        const double scale = 1.0 / peak;
        for (size_t j = start; j < end; ++j) x[j] *= scale;
      }
    }
  };
  limit(a, 4096);
  limit(b, 2048);
  std::vector<T> out;
  for (size_t j = 0; j < len; ++j) {
    const size_t pos = j % 4096;
    const size_t w = (j / 4096) % 2 == 0 ? pos : 4095 - pos;
    out.push_back(DoubleToSample<T>((static_cast<double>(4095 - w) * b[j] + static_cast<double>(w) * a[j]) / 4095.0));
  }
  return out;
}

// The limiter against the definition, bit for bit, on every sample type:
// lengths at and around the block edges of both grids, loud passages in some
// blocks of each grid (a peak at a block's first and last sample, one seen by
// one grid only), and for the floating types a NaN, which stays out of the
// peaks, and an infinity, whose block scales by 0.
TEST_F(NormalizeVolumeTest, LimitedMatchesTheLimiterWorkedOutOnWholeGrids) {
  const auto check = [](auto tag, const std::vector<double>& extra) {
    using T = typename decltype(tag)::type;
    for (size_t len : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{4095}, size_t{4096},
                       size_t{4097}, size_t{6144}, size_t{6145}, size_t{12289}, size_t{20000}}) {
      SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(SampleTraits<T>::kType) << " length " << len);
      std::vector<double> values(len);
      for (size_t j = 0; j < len; ++j) values[j] = 0.4 * std::sin(0.001 * static_cast<double>(j * j % 7919));
      for (size_t j : {size_t{0}, size_t{4095}, size_t{6144}, size_t{9000}, size_t{12288}}) {
        if (j < len) values[j] = j % 2 == 0 ? 0.9 : -0.95;
      }
      for (size_t k = 0; k < extra.size() && 3000 + k < len; ++k) values[3000 + k] = extra[k];
      std::vector<T> in;
      for (double v : values) {
        if constexpr (SampleTraits<T>::kIsFloat) {
          in.push_back(static_cast<T>(v));
        } else {
          in.push_back(DoubleToSample<T>(v));
        }
      }
      for (double g : {0.8, 1.6, 3.0}) {
        double wantOvers = 0.0, wantProduced = 0.0;
        const std::vector<T> want = LimitedByDefinition(in, g, wantOvers, wantProduced);
        Clips().volNorm.store(0);
        Clips().produced.store(0);
        VolumeGains gains{{g, g}};
        const WavePtr img = ImageOf<T>(in);
        const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
        ASSERT_NE(out.get(), nullptr);
        const std::vector<T> got = SamplesOf<T>(out.get());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(T)), 0) << "gain " << g;
        EXPECT_EQ(Clips().volNorm.load(), wantOvers) << "gain " << g;
        EXPECT_EQ(Clips().produced.load(), wantProduced) << "gain " << g;
      }
    }
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  check(SampleTypeTag<uint8_t>{}, {});
  check(SampleTypeTag<int16_t>{}, {1.0, -1.0});
  check(SampleTypeTag<int32_t>{}, {});
  check(SampleTypeTag<int24>{}, {});
  check(SampleTypeTag<float>{}, {nan, 2.5, -0.0});
  check(SampleTypeTag<double>{}, {nan, 1.7, -0.0});
  check(SampleTypeTag<double>{}, {inf, 0.5});
}

// The limiter and the clipper in extended precision, where a gain of 10^310
// (6200 dB on a full-scale recording) is an ordinary number: the values the
// gained samples become, after the store rule's clamp to [-1, 1].
std::vector<double> LoudByDefinition(const std::vector<double>& in, long double g, bool limited) {
  const size_t len = in.size();
  std::vector<long double> a(len), b(len);
  for (size_t j = 0; j < len; ++j) a[j] = b[j] = static_cast<long double>(in[j]) * g;
  const auto limit = [&](std::vector<long double>& x, size_t firstEnd) {
    for (size_t start = 0, end = std::min(len, firstEnd); start < len; start = end, end = std::min(len, end + 4096)) {
      long double peak = 0.0L;
      for (size_t j = start; j < end; ++j) peak = std::max(peak, std::fabs(x[j]));
      if (peak > 1.0L) {
        for (size_t j = start; j < end; ++j) x[j] /= peak;
      }
    }
  };
  if (limited) {
    limit(a, 4096);
    limit(b, 2048);
  }
  std::vector<double> out(len);
  for (size_t j = 0; j < len; ++j) {
    const size_t pos = j % 4096;
    const size_t w = (j / 4096) % 2 == 0 ? pos : 4095 - pos;
    long double v = limited ? ((4095 - w) * b[j] + w * a[j]) / 4095.0L : a[j];
    v = std::min(1.0L, std::max(-1.0L, v));
    out[j] = static_cast<double>(v);
  }
  return out;
}

// The extreme factors a gain saturates to, on the sample types where they
// matter: the largest loudens every sample that is not silent as far as the
// clipper or limiter lets it, as a gain of 10^310 would with exact
// arithmetic (a float file's values pass the largest float on the way); the
// smallest keeps a double file's samples, ever so quiet, not silent.
TEST_F(NormalizeVolumeTest, TheExtremeGainsActAsExactArithmeticWould) {
  std::vector<double> values(10000);
  for (size_t j = 0; j < values.size(); ++j) values[j] = 0.25 * std::sin(2 * M_PI * static_cast<double>(j) / 397.0);
  for (size_t j = 100; j < 200; ++j) values[j] = 0.0;  // silent passages stay silent
  for (size_t j = 7000; j < 7100; ++j) values[j] = 0.0;
  values[5000] = 0.7;
  values[3000] = -1e-4;

  // Each value within absolute + relative x |wanted value|.
  const auto check = [&](auto tag, double factor, long double exact, const std::vector<double>& extra,
                         double absolute, double relative) {
    using T = typename decltype(tag)::type;
    std::vector<double> v = values;
    for (size_t k = 0; k < extra.size(); ++k) v[9000 + k] = extra[k];
    const WavePtr img = ImageOfValues<T>(v);
    const std::vector<double> in = ValuesOf<T>(img.get());
    VolumeGains gains{{factor, factor}};
    for (bool limited : {true, false}) {
      SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(SampleTraits<T>::kType) << ", factor "
                                      << factor << (limited ? ", limited" : ", clipped"));
      const WavePtr out(limited ? ApplyVolumeLimited(img.get(), 2048, 0, &gains)
                                : ApplyVolumeClipped(img.get(), 2048, 0, &gains));
      ASSERT_NE(out.get(), nullptr);
      const std::vector<double> got = ValuesOf<T>(out.get());
      const std::vector<double> want = LoudByDefinition(in, exact, limited);
      size_t sounding = 0;
      for (size_t j = 0; j < in.size(); ++j) {
        ASSERT_NEAR(got[j], want[j], absolute + relative * std::fabs(want[j])) << j;
        if (in[j] == 0.0) {
          EXPECT_EQ(got[j], 0.0) << j;
        }
        if (got[j] != 0.0) ++sounding;
      }
      EXPECT_GT(sounding, in.size() * 9 / 10);
    }
  };
  const double bigFloat = 3.0e38;  // near the largest a float holds
  // Loud: full scale reached; the store's rounding leaves a step at most.
  check(SampleTypeTag<int16_t>{}, kLargestGainFactor, 1e310L, {}, 1.0 / 32767 + 1e-12, 0.0);
  check(SampleTypeTag<float>{}, kLargestGainFactor, 1e310L, {bigFloat, -bigFloat / 3, 1e-30}, 0.0, 1e-6);
  check(SampleTypeTag<double>{}, kLargestGainFactor, 1e310L, {}, 0.0, 1e-12);
  // Quiet: a double file keeps every value, a factor of 10^-250 down.
  check(SampleTypeTag<double>{}, kSmallestGainFactor, 1e-250L, {}, 0.0, 1e-12);
}

TEST_F(NormalizeVolumeTest, ScanOfSilenceAddsOnlyTheCount) {
  VolumeScanSums sums{{0, 0}, {0, 0}};
  const WavePtr img = ImageOf<int16_t>(std::vector<int16_t>(5000, 0));
  const WavePtr out(ScanEarFrequencies(img.get(), 2048, 1, &sums));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(sums.sumSquares[1], 0.0);
  EXPECT_EQ(sums.count[1], 5000.0);
  EXPECT_EQ(sums.count[0], 0.0);
}

TEST_F(NormalizeVolumeTest, ScanMeasuresTheBandPassedImageItReturns) {
  VolumeScanSums sums{{0, 0}, {0, 0}};
  std::vector<double> v(20000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.5 * std::sin(2 * M_PI * 2000.0 * i / 44100);
  const WavePtr img = ImageOfValues<float>(v);
  const WavePtr out(ScanEarFrequencies(img.get(), 2048, 0, &sums));
  ASSERT_NE(out.get(), nullptr);
  double squares = 0;
  for (double x : ValuesOf<float>(out.get())) squares += x * x;
  EXPECT_NEAR(sums.sumSquares[0], squares, 1e-9 * squares);
  // A 2 kHz tone lies in the band: most of its energy is measured.
  EXPECT_GT(sums.sumSquares[0], 0.1 * 0.125 * 20000);
}

TEST_F(NormalizeVolumeTest, ScanFromManyThreadsLosesNothing) {
  VolumeScanSums sums{{0, 0}, {0, 0}};
  // Small images, many calls: the additions come close together.
  const WavePtr img = ImageOf<int16_t>(std::vector<int16_t>(30, 0));
  constexpr int kCalls = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kCalls; ++k) WavePtr(ScanEarFrequencies(img.get(), 2048, t % 2, &sums)).reset();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(sums.count[0], 4.0 * kCalls * 30);
  EXPECT_EQ(sums.count[1], 4.0 * kCalls * 30);
}

TEST_F(NormalizeVolumeTest, MissingImageOrGains) {
  VolumeGains gains{{1, 1}};
  EXPECT_EQ(ApplyVolumeLimited(nullptr, 2048, 0, &gains), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(ScanEarFrequencies(nullptr, 2048, 0, &gains), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
}

}  // namespace
