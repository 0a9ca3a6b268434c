// Big clicks by method 2: the low edge of the output, click reduction on
// generated signals for every sample type, the stereo pair and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "DeclickTestUtil.h"
#include "core/SessionLog.h"
#include "dsp/declick/BigClicks2.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr int32_t kOverlap = 4096;

double Db(double x) { return 20.0 * std::log10(x); }

class BigClicks2Test : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitAudioErrorTable();
  }
};

// A 440 Hz tone with a click (a few samples far above the tone) every 8820
// samples, starting clear of the fade-in.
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

WavImage* RunMono(WavImage* img, BigClicksSettings* settings = nullptr) {
  return BigClicks2(img, kOverlap, 0, settings);
}

TEST_F(BigClicks2Test, RumbleFloorFallsOnBinThreeAt44100) {
  // Tones exactly on bins 2, 3 and 4 of the 4096-point blocks: the 30 Hz edge
  // rounds to bin 3, so with the filter below 38 Hz on bins 2 and 3
  // leave the output and bin 4 stays; with it off all three stay.
  const uint32_t rate = 44100;
  const size_t n = 65536;
  const double bin = static_cast<double>(rate) / 4096.0;
  for (int option : {1, 0}) {
    BigClicksSettings settings;
    settings.filterBelow38Hz = option == 1;
    for (int k : {2, 3, 4}) {
      ImagePtr in = MakeImage<double>(Tone(n, k * bin, 0.3, rate), rate);
      ImagePtr out(RunMono(in.get(), &settings));
      ASSERT_TRUE(out);
      const double a = ToneAmplitude(ReadAll(out.get()), k * bin, rate, 8192, n - 8192);
      const double want = (option == 1 && k <= 3) ? 0.0 : 0.3;
      EXPECT_NEAR(a, want, 0.01) << "option " << option << " bin " << k;
    }
  }
}

template <class T>
class BigClicks2Typed : public BigClicks2Test {};
TYPED_TEST_SUITE(BigClicks2Typed, AllSampleTypes);

TYPED_TEST(BigClicks2Typed, ClicksAreReducedAndAToneKept) {
  using T = TypeParam;
  const uint32_t rate = 44100;
  const size_t n = 88200;
  const std::vector<double> clean = Tone(n, 440.0, 0.3, rate);
  const std::vector<double> clicks = Clicks(n);
  std::vector<double> noisy(n);
  for (size_t i = 0; i < n; ++i) noisy[i] = clean[i] + clicks[i];
  const std::vector<double> cleanQ = Quantised<T>(clean);
  const size_t from = 2048, to = n - 2048;

  ImagePtr in = MakeImage<T>(noisy, rate);
  ImagePtr out(RunMono(in.get()));
  ASSERT_TRUE(out);
  ASSERT_EQ(WavDataBytes(out.get()), WavDataBytes(in.get()));
  const double before = RmsDiff(ReadAll(in.get()), cleanQ, from, to);
  const double after = RmsDiff(ReadAll(out.get()), cleanQ, from, to);
  std::printf("[%s] method 2: residual vs clean tone %.1f dB before, %.1f dB after\n", typeid(T).name(), Db(before),
              Db(after));
  EXPECT_LT(after, before / 3.0);  // at least 9.5 dB less
  EXPECT_NEAR(ToneAmplitude(ReadAll(out.get()), 440.0, rate, from, to), 0.3, 0.01);

  // Without clicks the tone comes through within a few steps of its stored
  // form.
  ImagePtr cin = MakeImage<T>(clean, rate);
  ImagePtr cout(RunMono(cin.get()));
  ASSERT_TRUE(cout);
  EXPECT_LT(RmsDiff(ReadAll(cout.get()), cleanQ, from, to), 1e-3 + 2.0 * Lsb<T>());
}

TEST_F(BigClicks2Test, AClickInTheHighBandLeavesALowToneInPlace) {
  // A loud 200 Hz tone (low band) and a click of a few samples: the click's
  // high-band half-waves are silenced, the tone around it is kept.
  const uint32_t rate = 44100;
  const size_t n = 65536;
  const std::vector<double> clean = Tone(n, 200.0, 0.4, rate);
  std::vector<double> noisy = clean;
  const size_t at = 30000;
  for (int d = -2; d <= 2; ++d) noisy[at + d] += (d % 2 == 0 ? 0.35 : -0.35);
  ImagePtr in = MakeImage<double>(noisy, rate);
  ImagePtr out(RunMono(in.get()));
  ASSERT_TRUE(out);
  const std::vector<double> v = ReadAll(out.get());
  const double before = RmsDiff(noisy, clean, at - 50, at + 50);
  const double after = RmsDiff(v, clean, at - 50, at + 50);
  std::printf("method 2 click on a 200 Hz tone: %.1f dB before, %.1f dB after\n", Db(before), Db(after));
  EXPECT_LT(after, before / 3.0);
  EXPECT_NEAR(ToneAmplitude(v, 200.0, rate, at - 2205, at + 2205), 0.4, 0.01);
}

TEST_F(BigClicks2Test, StereoPairMatchesTheChannelCallbackOnEachSide) {
  const uint32_t rate = 44100;
  const size_t n = 44100;
  std::vector<double> l = Tone(n, 440.0, 0.3, rate), r = Tone(n, 660.0, 0.2, rate);
  const std::vector<double> c = Clicks(n);
  for (size_t i = 0; i < n; ++i) {
    l[i] += c[i];
    r[i] -= c[(i + 3000) % n];
  }
  ImagePtr left = MakeImage<int16_t>(l, rate), right = MakeImage<int16_t>(r, rate);
  WavImage* outL = nullptr;
  WavImage* outR = nullptr;
  BigClicks2Stereo(&outL, &outR, left.get(), right.get(), kOverlap, 0, nullptr);
  ImagePtr pl(outL), pr(outR);
  ASSERT_TRUE(pl && pr);
  ImagePtr ml(RunMono(left.get())), mr(RunMono(right.get()));
  ASSERT_TRUE(ml && mr);
  EXPECT_EQ(std::memcmp(pl.get(), ml.get(), WavBlockBytes(ml.get())), 0);
  EXPECT_EQ(std::memcmp(pr.get(), mr.get(), WavBlockBytes(mr.get())), 0);

  // Without a right image only the left output is written.
  WavImage* onlyL = nullptr;
  WavImage* untouched = reinterpret_cast<WavImage*>(0x1);
  BigClicks2Stereo(&onlyL, &untouched, left.get(), nullptr, kOverlap, 0, nullptr);
  ImagePtr ol(onlyL);
  EXPECT_TRUE(ol);
  EXPECT_EQ(untouched, reinterpret_cast<WavImage*>(0x1));
}

TEST_F(BigClicks2Test, FailuresRecordTheirCodesAndWriteNoOutput) {
  ImagePtr stereo = MakeImage<int16_t>(Tone(8000, 440.0, 0.3, 44100), 44100, 2);
  EXPECT_EQ(RunMono(stereo.get()), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  EXPECT_NE(GetSessionLog().find("Error in routine BigClicks2(): source must be mono"), std::string::npos);
  SetAudioErrorCode(kAudioErrorNone);

  WavImage* outL = nullptr;
  WavImage* outR = nullptr;
  BigClicks2Stereo(&outL, &outR, nullptr, stereo.get(), kOverlap, 0, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter pSrc in routine BigClicks2()"), std::string::npos);
  EXPECT_EQ(outL, nullptr);
  EXPECT_EQ(outR, nullptr);
  SetAudioErrorCode(kAudioErrorNone);

  BigClicks2Stereo(&outL, &outR, stereo.get(), stereo.get(), kOverlap, 0, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  EXPECT_EQ(outL, nullptr);

  // With the code already set (a junction window after a failed chunk) the
  // bands are not made and nothing is returned.
  SetAudioErrorCode(kAudioErrorWriteFile);
  ImagePtr mono = MakeImage<int16_t>(Tone(8000, 440.0, 0.3, 44100), 44100);
  EXPECT_EQ(RunMono(mono.get()), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorWriteFile);
}

}  // namespace
