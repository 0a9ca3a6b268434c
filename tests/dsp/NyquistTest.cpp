/*
 * Tests the Nyquist kernel against references written out here. DivideNyquist replaces each sample
 * with the mean of the block of n around a centre every n samples. InterpolateNyquist draws a
 * cubic curve through those means and clamps it to full scale. LowPassNyquist must give the same
 * bytes as the two run in turn. The fixture clears the shared audio error code around each test,
 * and Clips() counters are read before and after calls to count produced and clamped samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "dsp/Nyquist.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Block means written out directly: block around centre s covers s - n/2 ..
// s - n/2 + n - 1, clipped to the image, always divided by n. Positions after
// the last block hold its mean.
std::vector<double> ReferenceMeans(const std::vector<double>& x, int n) {
  const int len = static_cast<int>(x.size());
  // NaN marks positions no block reaches yet; the loop at the end fills them by holding the
  // previous mean.
  std::vector<double> m(len, NAN);
  // Example n 4, len 100: the block at centre 0 covers -2..1, so only samples 0 and 1 of level 0.5
  // count, giving 1.0 / 4 = 0.25; the block at centre 96 covers 94..97.
  for (int s = 0; s < len; s += n) {
    double sum = 0;
    for (int i = s - n / 2; i < s - n / 2 + n; ++i)
      if (i >= 0 && i < len) sum += x[i];
    for (int i = s - n / 2; i < s - n / 2 + n; ++i)
      if (i >= 0 && i < len) m[i] = sum / n;
  }
  for (int i = 1; i < len; ++i)
    if (std::isnan(m[i])) m[i] = m[i - 1];
  return m;
}

// The curve through the means with the Hermite basis functions (a different
// formulation from the kernel's polynomial), unclamped; after the last
// segment the last value holds (the first mean when no segment fits).
std::vector<double> ReferenceCurve(const std::vector<double>& s, int n) {
  const int len = static_cast<int>(s.size());
  std::vector<double> y(len, NAN);
  // A segment needs the mean n ahead. With len 100 and n 4, segments start at 0..92 and cover
  // 0..95, leaving 96..99 to be held.
  for (int e = 0; e < len - n; e += n) {
    const double p0 = s[e], p1 = s[e + n];
    double g = (p1 - p0) / n;
    // The first segment has no earlier mean, so its incoming slope is its own chord.
    const double d = e == 0 ? g : (p0 - s[e - n]) / n;
    double f;
    // Without a mean two blocks ahead, the chord and the outgoing slope both run to the last
    // sample.
    if (e + 2 * n < len) {
      f = (s[e + 2 * n] - p1) / n;
    } else {
      g = f = (s[len - 1] - p0) / n;
    }
    // Each tangent averages the chords on either side of its end point.
    const double m0 = (d + g) / 2, m1 = (g + f) / 2;
    for (int t = 0; t < n && e + t < len; ++t) {
      const double u = static_cast<double>(t) / n;
      const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
      const double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
      // Tangents are per sample while u runs 0..1 over a segment, so the tangent terms are scaled
      // by n.
      y[e + t] = h00 * p0 + h10 * n * m0 + h01 * p1 + h11 * n * m1;
    }
  }
  for (int i = 0; i < len; ++i)
    if (std::isnan(y[i])) y[i] = i > 0 ? y[i - 1] : s[0];
  return y;
}

// Uniform noise in [-amp, amp), seeded so each case repeats exactly.
std::vector<double> Noise(int len, unsigned seed, double amp) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-amp, amp);
  std::vector<double> v(len);
  for (double& x : v) x = d(rng);
  return v;
}

}  // namespace

class Nyquist : public ::testing::Test {
 protected:
  // The error code is shared state, so each test starts and ends at none.
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

TEST_F(Nyquist, BlockLengthOneIsAnExactCopy) {
  // With n 1 each block is one sample, so the output must match byte for byte and no clip counter
  // may move.
  const WavePtr in = ImageOf<int16_t>({5, -7, 32767, -32768, 0});
  const double produced = Clips().produced.load(), clips = Clips().nyquist.load();
  const WavePtr out(LowPassNyquist(in.get(), 1));
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(std::memcmp(in.get(), out.get(), WavBlockBytes(in.get())), 0);
  EXPECT_EQ(Clips().produced.load(), produced);
  EXPECT_EQ(Clips().nyquist.load(), clips);
}

TEST_F(Nyquist, ConstantInputHalfLevelFirstBlockHeldTail) {
  const std::vector<double> x(100, 0.5);
  const WavePtr in = ImageOf<double>(x);
  const WavePtr means(DivideNyquist(in.get(), 4));
  const auto m = SamplesOf<double>(means.get());
  EXPECT_EQ(m[0], 0.25);
  EXPECT_EQ(m[1], 0.25);
  for (int i = 2; i <= 97; ++i) EXPECT_EQ(m[i], 0.5) << i;
  // The last block (centre 96) ends at 97; 98 and 99 hold its level.
  EXPECT_EQ(m[98], 0.5);
  EXPECT_EQ(m[99], 0.5);

  const double produced = Clips().produced.load();
  const WavePtr out(InterpolateNyquist(means.get(), 4));
  const auto y = SamplesOf<double>(out.get());
  EXPECT_EQ(y[0], 0.25);
  EXPECT_EQ(y[4], 0.5);
  EXPECT_GT(y[2], 0.25);
  EXPECT_LT(y[2], 0.5);
  // Segments start at 0, 4, ..., 92; positions 96..99 hold the level: a
  // constant input ends constant, not bent toward silence.
  for (int i = 88; i < 100; ++i) EXPECT_EQ(y[i], 0.5) << i;
  // 24 segments of 4 samples give 96 produced samples; the held tail 96..99 is not counted.
  EXPECT_EQ(Clips().produced.load() - produced, 96.0);
}

TEST_F(Nyquist, ByteTailsHoldTheLastLevel) {
  const WavePtr in = ImageOf<uint8_t>(std::vector<uint8_t>(10, 200));
  const WavePtr out(LowPassNyquist(in.get(), 4));
  const auto y = SamplesOf<uint8_t>(out.get());
  // len 10, n 4: segments at 0 and 4 cover 0..7; 8 and 9 hold y[7], which the
  // constant input keeps at its level (within a rounding step).
  EXPECT_NEAR(y[7], 200, 1);
  // len 10, n 4: only segments 0 and 4 fit (8 + 4 > 10).
  EXPECT_EQ(y[8], y[7]);
  EXPECT_EQ(y[9], y[7]);
}

TEST_F(Nyquist, DoubleMatchesReference) {
  for (int n : {3, 4, 6, 18, 26, 54}) {
    // 540 is a whole number of blocks for the largest n, 54.
    for (int len : {1000, 1001, 54 * 10}) {
      // The seed depends on n and len, so every case draws different noise.
      const auto x = Noise(len, 1000u * n + len, 0.8);
      const WavePtr in = ImageOf<double>(x);
      const WavePtr means(DivideNyquist(in.get(), n));
      const WavePtr out(InterpolateNyquist(means.get(), n));
      const WavePtr lp(LowPassNyquist(in.get(), n));
      const auto rm = ReferenceMeans(x, n);
      // The reference curve is built from the kernel's own means, so the second stage is checked
      // on its own.
      const auto ry = ReferenceCurve(std::vector<double>(SamplesOf<double>(means.get())), n);
      const auto m = SamplesOf<double>(means.get());
      const auto y = SamplesOf<double>(out.get());
      for (int i = 0; i < len; ++i) {
        if (std::isnan(rm[i])) {
          EXPECT_EQ(m[i], 0.0) << "n " << n << " i " << i;
        } else {
          ASSERT_NEAR(m[i], rm[i], 1e-15) << "n " << n << " i " << i;
        }
        if (std::isnan(ry[i])) {
          EXPECT_EQ(y[i], 0.0) << "n " << n << " i " << i;
        } else {
          // The kernel clamps its curve to full scale, so the reference is clamped to [-1, 1]
          // before comparing.
          ASSERT_NEAR(y[i], std::clamp(ry[i], -1.0, 1.0), 1e-12) << "n " << n << " i " << i;
        }
      }
      EXPECT_EQ(std::memcmp(out.get(), lp.get(), WavBlockBytes(out.get())), 0);
    }
  }
}

TEST_F(Nyquist, ShortMatchesReferenceWithinOneStep) {
  const int n = 6, len = 777;
  const auto x = Noise(len, 7, 0.9);
  const WavePtr in = ImageOfValues<int16_t>(x);
  const WavePtr means(DivideNyquist(in.get(), n));
  const WavePtr out(InterpolateNyquist(means.get(), n));
  const auto rm = ReferenceMeans(ValuesOf<int16_t>(in.get()), n);
  const auto m = SamplesOf<int16_t>(means.get());
  for (int i = 0; i < len; ++i) {
    if (!std::isnan(rm[i])) {
      // Stored int16 means are rounded, so they lie within half a step of the reference scaled by
      // 32767.
      ASSERT_NEAR(m[i], rm[i] * 32767, 0.5 + 1e-9) << i;
    }
  }
  const auto ry = ReferenceCurve(ValuesOf<int16_t>(means.get()), n);
  const auto y = SamplesOf<int16_t>(out.get());
  for (int i = 0; i < len; ++i) {
    if (std::isnan(ry[i])) {
      EXPECT_EQ(y[i], 0) << i;
    } else {
      ASSERT_NEAR(y[i], std::clamp(ry[i], -1.0, 1.0) * 32767, 0.5 + 1e-6) << i;
    }
  }
}

TEST_F(Nyquist, FloatOverFullScaleIsKeptByMeansAndClampedByCurve) {
  const WavePtr in = ImageOf<float>(std::vector<float>(40, 1.5f));
  const WavePtr means(DivideNyquist(in.get(), 4));
  const auto m = SamplesOf<float>(means.get());
  // The first block holds only two of its four samples: 1.5 * 2 / 4 = 0.75. Means above full scale
  // are kept as they are.
  EXPECT_EQ(m[0], 0.75f);
  EXPECT_EQ(m[10], 1.5f);
  const double clips = Clips().nyquist.load();
  const WavePtr out(InterpolateNyquist(means.get(), 4));
  const auto y = SamplesOf<float>(out.get());
  EXPECT_EQ(y[0], 0.75f);
  // The curve through the 1.5 means is clamped to 1.0.
  EXPECT_EQ(y[8], 1.0f);
  EXPECT_EQ(y[20], 1.0f);
  EXPECT_GT(Clips().nyquist.load() - clips, 20.0);
}

TEST_F(Nyquist, Errors) {
  const WavePtr in = ImageOf<int16_t>({1, 2, 3, 4});
  // A second channel makes the image fail the mono check.
  in->header.format.nChannels = 2;
  EXPECT_EQ(DivideNyquist(in.get(), 4), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  // Cleared so the next call must set the code itself.
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(LowPassNyquist(in.get(), 4), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(DivideNyquist(nullptr, 4), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
}
