#include "dsp/NormalizeVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "dsp/ClipCounters.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class NormalizeVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAudioErrorCode(kAudioErrorNone);
    ClipsVolNorm.store(0);
    SamplesProduced.store(0);
  }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

TEST_F(NormalizeVolumeTest, ClippedStoresFullScaleAndCountsTheClip) {
  VolumeGains gains{{2.0, 0.5}};
  const WavePtr img = ImageOf<int16_t>({20000, -20000, 1000, -1000, 0});
  WavePtr out(ApplyVolumeClipped(img.get(), 2048, 0, &gains));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(SamplesOf<int16_t>(out.get()), (std::vector<int16_t>{32767, -32767, 2000, -2000, 0}));
  EXPECT_EQ(ClipsVolNorm.load(), 2.0);
  EXPECT_EQ(SamplesProduced.load(), 5.0);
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
    ClipsVolNorm.store(0);
    const WavePtr img = ImageOfValues<T>(in);
    const WavePtr out(ApplyVolumeClipped(img.get(), 2048, 0, &gains));
    ASSERT_NE(out.get(), nullptr);
    const std::vector<double> got = ValuesOf<T>(out.get());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
    EXPECT_EQ(ClipsVolNorm.load(), 2.0);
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
  EXPECT_EQ(ClipsVolNorm.load(), 0.0);
  // Grid A counts every sample, grid B all but the first 2048.
  EXPECT_EQ(SamplesProduced.load(), 10000.0 + 7952.0);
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
  EXPECT_EQ(ClipsVolNorm.load(), 2.0);  // seen by both grids
}

TEST_F(NormalizeVolumeTest, LimitedPeakNearTheStartIsCaughtByTheClamp) {
  VolumeGains gains{{1.0, 1.0}};
  std::vector<double> v(3000, 0.3);
  v[100] = 1.5;
  const WavePtr img = ImageOf<double>(v);  // stored as is, beyond full scale
  const WavePtr out(ApplyVolumeLimited(img.get(), 2048, 0, &gains));
  const std::vector<double> r = ValuesOf<double>(out.get());
  EXPECT_EQ(r[100], 1.0);  // (3995 x 1.5 + 100 x 1.0) / 4095 = 1.49 clamped
  EXPECT_NEAR(r[50], (4045 * 0.3 + 50 * 0.2) / 4095, 1e-12);
  // B's only block [2048, 3000) stays: the blend there is the input.
  EXPECT_NEAR(r[2500], (2500 * 0.2 + 1595 * 0.3) / 4095, 1e-12);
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
