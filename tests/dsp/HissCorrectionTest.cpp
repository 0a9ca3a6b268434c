#include "dsp/HissCorrection.h"

#include <algorithm>
#include <array>

#include "core/WorkBlockPool.h"
#include "dsp/declick/DeclickTestUtil.h"
#include "support/ReferenceFft.h"

namespace velmarod {
namespace {

using namespace velmarod::test;

class HissCorrectionTest : public KernelTest {};

// A correction record for one block of n = 2048 with a flat profile.
struct Fixture {
  NoiseCorrection corr;
  explicit Fixture(double profile, double trigger = 0.5, double factor = 0.5) {
    InitNoiseInfo(&corr.working, HissSettings{});
    for (int i = 0; i < kNoiseInfoBins; ++i) corr.working.profile[i] = profile;
    corr.working.trigger = trigger;
    corr.working.factor = factor;
    corr.gainsPerBlock = 1025;
    corr.blockCount = 1;
    corr.blockGains.assign(1025, -1.0);
  }
  ~Fixture() { FreeNoiseInfo(&corr.working); }
};

TEST_F(HissCorrectionTest, GainFollowsDistanceBelowTheTrigger) {
  // Profile 1 with trigger 0.5 puts the trigger level A at 20; a bin at
  // magnitude d is cut by (d / A)^(k - 1), k = 2 at factor 0.5 and 5 at 1.
  struct Case {
    double trigger, factor, d, gain;
  };
  const Case cases[] = {
      {0.5, 0.5, 2.0, 0.1},     {0.5, 0.5, 10.0, 0.5},  {0.5, 0.5, 25.0, 1.0},
      {0.5, 1.0, 2.0, 1e-4},    {0.5, 0.0, 2.0, 1.0},   {0.0, 0.5, 2.0, 1.0},
      {1.0, 0.5, 2.0, 0.05},
  };
  for (const Case& c : cases) {
    Fixture f(1.0, c.trigger, c.factor);
    std::vector<double> re(2048, 0.0), im(2048, 0.0);
    re[0] = 3.0;
    re[5] = c.d * 0.6;
    im[5] = c.d * 0.8;
    CorrectNoiseCallback(2048, re.data(), im.data(), &f.corr);
    EXPECT_EQ(re[0], 0.0);
    EXPECT_NEAR(std::hypot(re[5], im[5]), c.d * c.gain, 1e-9 * c.d) << c.trigger << " " << c.factor << " " << c.d;
    EXPECT_EQ(re[2043], re[5]);
    EXPECT_EQ(im[2043], -im[5]);
    // A gain is stored whenever the bin lies below the trigger level, even
    // when it comes out as 1 (factor 0).
    if (c.trigger * 40.0 > c.d) {
      EXPECT_NEAR(f.corr.blockGains[5], c.gain, 1e-12);
    } else {
      EXPECT_EQ(f.corr.blockGains[5], -1.0);
    }
  }
}

TEST_F(HissCorrectionTest, StoredGainsAreReusedWithoutMovingTheHistory) {
  Fixture f(1.0);
  f.corr.blockGains[1] = 0.25;
  f.corr.blockGains[7] = 0.5;
  std::vector<double> re(2048, 1.0), im(2048, 0.0);
  CorrectNoiseCallback(2048, re.data(), im.data(), &f.corr);
  EXPECT_EQ(re[1], 0.25);
  EXPECT_EQ(re[7], 0.5);
  EXPECT_EQ(re[8], 1.0);  // -1 applies as 1
  EXPECT_EQ(re[2047], 0.25);
  EXPECT_EQ(f.corr.working.unseen[7], 1);
}

// A tone with a whole number of cycles in every 2048-sample block: each
// block's DC is 0, so an uncut block comes back as it went in.
std::vector<double> BlockTone(size_t count) { return Tone(count, 8 * 44100.0 / 2048.0, 0.4, 44100); }

TEST_F(HissCorrectionTest, BlockLayoutOfThreeBlocks) {
  const int n = 2048;
  const auto x = BlockTone(3 * n);
  auto img = MakeImage<double>(x, 44100);
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});  // profile 0: nothing is cut
  ImagePtr out(CorrectNoise(img.get(), n, 0, records));
  ASSERT_NE(out, nullptr);
  const auto y = ReadAll(out.get());
  EXPECT_EQ(y[0], 0.0);
  for (int i = 1; i < 2000; i += 97) EXPECT_NEAR(y[i], x[i] * i / 2000.0, 1e-9) << i;
  // Blocks at 0, n and 2n on the first grid, n/2, 3n/2 and 5n/2 (the last
  // half of it past the end, read as silence) on the second: every block
  // comes back as it went in, so the last n samples do too.
  for (int i = 2000; i < 3 * n; ++i) ASSERT_NEAR(y[i], x[i], 1e-9) << i;
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

// The gains of a chunk, as many bytes as its samples, come from the
// work-block pool and go back to it when the chunk is corrected, so that the
// thread's next chunk takes the same pages again.
TEST_F(HissCorrectionTest, TheGainsOfAChunkGoBackToTheWorkBlockPool) {
  const int n = 2048;
  auto img = MakeImage<int16_t>(BlockTone(64 * n), 44100);
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});
  {
    const WorkBlockPassScope pass;
    ImagePtr out(CorrectNoise(img.get(), n, 0, records));
    ASSERT_NE(out, nullptr);
    EXPECT_GE(KeptWorkBlockBytes(), 64u * (n / 2 + 1) * sizeof(double));
  }
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

// An image no longer than a block is corrected as one block read as silence
// past its end, with the second grid's block from n / 2 blended in.
TEST_F(HissCorrectionTest, ShortImagesAreCorrectedNotSilenced) {
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});
  // A tone of one block, and one of 1536 samples (a whole number of cycles
  // in each, and in the part of either from n / 2 on): nothing is cut
  // with profile 0, so every block comes back as it went in, faded in over
  // the first 2000 samples or over the whole image when shorter.
  const std::vector<double> tones[] = {BlockTone(2048), Tone(1536, 3 * 44100.0 / 512.0, 0.4, 44100)};
  for (const auto& x : tones) {
    const int len = static_cast<int>(x.size());
    auto tone = MakeImage<int16_t>(x, 44100);
    ImagePtr out(CorrectNoise(tone.get(), 2048, 1, records));
    ASSERT_NE(out, nullptr);
    const auto y = ReadAll(out.get());
    const int fade = std::min(len, 2000);
    for (int i = 0; i < len; ++i) ASSERT_NEAR(y[i], x[i] * std::min(i, fade) / fade, 1.5 / 32767.0) << len << " " << i;
  }
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

TEST_F(HissCorrectionTest, Errors) {
  NoiseInfo records[2];
  auto stereo = MakeImage<int16_t>(std::vector<double>(5000, 0.1), 44100, 2);
  EXPECT_EQ(CorrectNoise(stereo.get(), 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(CorrectNoise(nullptr, 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  SetAudioErrorCode(kAudioErrorFileSize);
  auto mono = MakeImage<int16_t>(std::vector<double>(5000, 0.1), 44100);
  EXPECT_EQ(CorrectNoise(mono.get(), 2048, 0, records), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorFileSize);
}

// The correction of x in blocks of n against a flat or collected profile,
// worked out the slow way from its definition with the reference transform.
// The first grid's blocks start at 0, n, 2n, ..., the second's at n/2,
// n/2 + n, ...; each grid reaches the last sample, its last block reading
// silence past the end of x. The running ten-block history meets the blocks
// that end before the last sample first (the first grid's, then the
// second's), then the last block of the first grid and the last of the
// second. A second-grid block takes the gains of the first-grid block that
// starts n/2 before it when that block cut bin 1.
struct CorrectionReference {
  std::vector<double> y;
  int recomputed = 0;  // second-grid blocks that worked out gains of their own
  int reused = 0;      // second-grid blocks that took their first-grid block's gains
};

CorrectionReference CorrectByDefinition(const std::vector<double>& x, int n, const double* profile, double trigger,
                                        double factor) {
  const int len = static_cast<int>(x.size());
  const int half = n / 2;
  const double k = factor <= 0.5 ? 2.0 * factor + 1.0 : 6.0 * factor - 1.0;
  std::vector<std::vector<double>> gains((len + n - 1) / n, std::vector<double>(half + 1, -1.0));
  std::vector<std::array<double, 10>> history(half + 1);
  std::vector<bool> seen(half + 1, false);
  CorrectionReference ref;

  const auto filter = [&](int start, int gainBlock, bool second) {
    std::vector<double> re(n, 0.0), im(n, 0.0), fr(n), fi(n);
    for (int i = 0; i < n && start + i < len; ++i) re[i] = x[start + i];
    reference::ReferenceFft(0, re.data(), nullptr, fr.data(), fi.data(), n);
    std::vector<double>& g = gains[gainBlock];
    const bool reuse = g[1] >= 0.0;
    if (second) ++(reuse ? ref.reused : ref.recomputed);
    fr[0] = fi[0] = 0.0;
    for (int b = 1; b <= half; ++b) {
      double gain = 1.0;
      if (reuse) {
        gain = std::fabs(g[b]);
      } else {
        const double m = std::hypot(fr[b], fi[b]);
        if (!seen[b]) history[b].fill(m);
        std::rotate(history[b].begin(), history[b].begin() + 1, history[b].end());
        history[b].back() = m;
        seen[b] = true;
        double d = 0.0;
        for (double h : history[b]) d += h;
        d /= 10.0;
        const double A = trigger * 40.0 * profile[b];
        if (profile[b] > 0.0 && d != 0.0 && A > d) {
          gain = std::pow(d / A, k - 1.0);
          g[b] = gain;
        }
      }
      fr[b] *= gain;
      fi[b] *= gain;
      fr[n - b] = fr[b];
      fi[n - b] = -fi[b];
    }
    reference::ReferenceFft(1, fr.data(), fi.data(), re.data(), im.data(), n);
    return re;
  };

  // Outputs of the blocks of each grid; the last of each comes after the others.
  std::vector<std::vector<double>> first((len + n - 1) / n);
  std::vector<std::vector<double>> second(len > half ? (len - half + n - 1) / n : 0);
  const auto run = [&](size_t b, bool onSecond) {
    const int start = static_cast<int>(b) * n + (onSecond ? half : 0);
    (onSecond ? second : first)[b] = filter(start, static_cast<int>(b), onSecond);
  };
  for (size_t b = 0; b + 1 < first.size(); ++b) run(b, false);
  for (size_t b = 0; b + 1 < second.size(); ++b) run(b, true);
  if (!first.empty()) run(first.size() - 1, false);
  if (!second.empty()) run(second.size() - 1, true);

  ref.y.assign(len, 0.0);
  for (size_t b = 0; b < first.size(); ++b) {
    const int s = static_cast<int>(b) * n;
    for (int i = 0; i < n && s + i < len; ++i) ref.y[s + i] = first[b][i];
  }
  for (size_t b = 0; b < second.size(); ++b) {
    const int e = half + static_cast<int>(b) * n;
    for (int i = 0; i < n && e + i < len; ++i) {
      const double w = (half - std::fabs(i - static_cast<double>(half))) / half;
      ref.y[e + i] = ref.y[e + i] * (1.0 - w) + second[b][i] * w;
    }
  }
  const int fade = std::min(len, 2000);
  for (int i = 0; i < fade; ++i) ref.y[i] = ref.y[i] * i / fade;
  return ref;
}

// Tones whose levels rise and fall over a little noise: one at bin 1 of an
// n-sample block that is silent half of the time (so that some blocks cut
// that bin and some do not), one that swells, one steady.
std::vector<double> SwellingTones(size_t count, int n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.004);
  std::vector<double> x(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i);
    const double swell1 = std::max(0.0, std::sin(2 * kPi * t / (24.0 * n)));
    const double swell2 = 0.6 + 0.4 * std::cos(2 * kPi * t / (9.0 * n));
    x[i] = 0.2 * swell1 * std::sin(2 * kPi * t / n) + 0.15 * swell2 * std::sin(2 * kPi * 7.3 * t / n + 0.4) +
           0.1 * std::sin(2 * kPi * 11.5 * t / n) + noise(gen);
  }
  return x;
}

// Every sample against the definition, the last block of each grid too, for
// images shorter than a block, of a block and a half, of whole blocks, and
// whose last block holds one sample, half a block or nearly a block.
TEST_F(HissCorrectionTest, MatchesTheDefinitionToTheLastSample) {
  const int n = 64;
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});
  for (int i = 0; i < kNoiseInfoBins; ++i) records[0].profile[i] = 0.02;  // noise bins lie ~20 dB below the trigger
  int reused = 0, recomputed = 0;
  for (int len : {1, 20, 32, 33, 64, 96, 100, 2048, 2049, 2080, 2081, 2111, 4000}) {
    SCOPED_TRACE(len);
    const auto x = SwellingTones(static_cast<size_t>(len), n, 3);
    auto img = MakeImage<double>(x, 44100);
    ImagePtr out(CorrectNoise(img.get(), n, 0, records));
    ASSERT_NE(out, nullptr);
    const auto y = ReadAll(out.get());
    const CorrectionReference ref = CorrectByDefinition(x, n, records[0].profile, 0.5, 0.5);
    ASSERT_EQ(y.size(), ref.y.size());
    for (int i = 0; i < len; ++i) ASSERT_NEAR(y[i], ref.y[i], 1e-9) << i;
    if (len > 1) {
      EXPECT_NE(y[len - 1], 0.0);
    }
    reused += ref.reused;
    recomputed += ref.recomputed;
  }
  // The signal takes both ways through the second grid.
  EXPECT_GT(reused, 10);
  EXPECT_GT(recomputed, 10);
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

template <class T>
class HissTyped : public KernelTest {};
TYPED_TEST_SUITE(HissTyped, AllSampleTypes);

// White noise throughout, a tone from 1.5 s on: the profile learns the
// noise from the quiet start; the correction lowers the noise under the tone
// and keeps the tone.
TYPED_TEST(HissTyped, NoiseOverToneLosesHissAndToneKeepsItsLevel) {
  using T = TypeParam;
  const uint32_t rate = 44100;
  const size_t count = 4 * rate;
  const size_t toneStart = rate * 3 / 2;
  const double hz = 40 * 44100.0 / 2048.0;
  std::mt19937 gen(21);
  std::normal_distribution<double> d(0.0, 0.02);
  std::vector<double> noise(count), tone(count, 0.0), x(count);
  for (size_t i = 0; i < count; ++i) {
    noise[i] = d(gen);
    if (i >= toneStart) tone[i] = 0.3 * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    x[i] = noise[i] + tone[i];
  }
  x = Quantised<T>(x);
  auto img = MakeImage<T>(x, rate);

  NoiseInfo records[2];
  for (auto& r : records) {
    InitNoiseInfo(&r, HissSettings{});
    r.sampleRate = static_cast<int32_t>(rate);
    r.squareWavePeak = GetSquareWaveSpectrumPeak(6, 2048);
  }
  ImagePtr copy(CollectNoiseInfo(img.get(), 2048, 0, records));
  ASSERT_NE(copy, nullptr);
  ImagePtr out(CorrectNoise(img.get(), 2048, 0, records));
  ASSERT_NE(out, nullptr);
  const auto y = ReadAll(out.get());

  const size_t from = toneStart + rate / 2, to = count - 4096;
  const double noiseBefore = RmsDiff(x, tone, from, to);
  const double noiseAfter = RmsDiff(y, tone, from, to);
  const double toneBefore = ToneAmplitude(x, hz, rate, from, to);
  const double toneAfter = ToneAmplitude(y, hz, rate, from, to);
  std::printf("hiss: noise %.1f dB -> %.1f dB, tone %.2f dB change\n", 20 * std::log10(noiseBefore),
              20 * std::log10(noiseAfter), 20 * std::log10(toneAfter / toneBefore));
  EXPECT_LT(noiseAfter, noiseBefore / 3.0);  // at least ~10 dB less hiss
  EXPECT_NEAR(20 * std::log10(toneAfter / toneBefore), 0.0, 0.5);
  for (auto& r : records) FreeNoiseInfo(&r);
}

// Swelling tones over a little noise, against a flat profile that cuts the
// noise and leaves the tones, at the step's block of 2048 and lengths that
// are and are not whole blocks: every sample follows the definition to
// within the rounding of the type, and the last block keeps the tones at
// their level as the rest of the image does instead of falling silent.
TYPED_TEST(HissTyped, TheLastBlockIsCorrectedAsTheRest) {
  using T = TypeParam;
  const int n = 2048;
  NoiseInfo records[2];
  InitNoiseInfo(&records[0], HissSettings{});
  InitNoiseInfo(&records[1], HissSettings{});
  for (int i = 0; i < kNoiseInfoBins; ++i) records[1].profile[i] = 0.05;  // trigger level 1, noise bins near 0.2
  for (int len : {12 * n, 12 * n + 1, 12 * n + 700, 12 * n + 1500}) {
    SCOPED_TRACE(len);
    const auto x = Quantised<T>(SwellingTones(static_cast<size_t>(len), n, 8));
    auto img = MakeImage<T>(x, 44100);
    ImagePtr out(CorrectNoise(img.get(), n, 1, records));
    ASSERT_NE(out, nullptr);
    const auto y = ReadAll(out.get());
    const CorrectionReference ref = CorrectByDefinition(x, n, records[1].profile, 0.5, 0.5);
    // Each grid's blocks are stored in the type, blended and stored again,
    // and faded in and stored once more.
    const double tolerance = 3.5 * Lsb<T>();
    for (int i = 0; i < len; ++i) ASSERT_NEAR(y[i], ref.y[i], tolerance) << i;
    // The last 2048 samples and the last 300 hold the tones at their level.
    for (int from : {len - 2048, len - 300}) {
      const double before = Rms(x, static_cast<size_t>(from), static_cast<size_t>(len));
      const double after = Rms(y, static_cast<size_t>(from), static_cast<size_t>(len));
      EXPECT_NEAR(20 * std::log10(after / before), 0.0, 1.0) << from;
    }
  }
  FreeNoiseInfo(&records[0]);
  FreeNoiseInfo(&records[1]);
}

}  // namespace
}  // namespace velmarod
