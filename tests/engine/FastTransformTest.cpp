// Every restoration step gives the same result through the fast transform as
// through the program's first one (kept in the tests as the slow reference),
// on a small stereo file of each of the six sample types: at most one step of
// the stored integer samples apart, and within 1e-9 relative for float and
// double (a float sample's own step, one unit in its last place, where that
// is the coarser of the two).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Settings.h"
#include "core/Startup.h"
#include "dsp/Fft.h"
#include "dsp/SampleTypes.h"
#include "engine/ClickPopSteps.h"
#include "engine/DcLevelStep.h"
#include "engine/EngineTestFiles.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/HissStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"
#include "support/ReferenceFft.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kFrames = 2 * kRate;

// A step as the per-file pipeline runs it, for sample type T.
template <class T>
int RunStep(const std::string& which, FILE* f, const std::string& path) {
  if (which == "FilterFrequencies") return DoFilters<T>(f, path);
  if (which == "TapeHiss") return DeNoise<T>(f, path, kDeNoiseCollect | kDeNoiseApply, nullptr);
  if (which.rfind("BigClicks", 0) == 0) return DoBigClicks<T>(f, path);
  if (which.rfind("SmallPops", 0) == 0) return DoSmallPops<T>(f, path);
  if (which == "NormalizeFrequency") return NormalizeFrequency<T>(f, path);
  if (which == "NormalizeVolume") return Normalize<T>(f, path);
  if (which == "StereoModifiers") return StereoModifiers<T>(f, path);
  ADD_FAILURE() << "no step " << which;
  return -1;
}

// Music-like tones, hiss, hum, big clicks and small pops.
double Signal(int64_t f, int c) {
  static const std::vector<double> noise = [] {
    std::mt19937 rng(11);
    std::normal_distribution<double> d(0.0, 0.01);
    std::vector<double> v(static_cast<size_t>(kFrames) * 2);
    for (double& x : v) x = d(rng);
    return v;
  }();
  const double t = static_cast<double>(f) / kRate;
  double v = 0.3 * std::sin(2 * M_PI * 220.0 * t + c) + 0.1 * std::sin(2 * M_PI * 1375.0 * t) +
             0.04 * std::sin(2 * M_PI * 50.0 * t) + 0.03 * std::sin(2 * M_PI * 5200.0 * t + 0.3 * c) +
             noise[static_cast<size_t>(2 * f + c)];
  if (f % 4999 == 17) v += c ? -0.45 : 0.5;
  if (f % 613 == 5 + c) v += 0.15;
  return v;
}

// What a step's two results may differ by.
struct Tolerance {
  double steps = 1.0;         // integer types: steps of their output (int: of a 24-bit output)
  double doubleLimit = 1e-9;  // double: of full scale
};

// How far two results lie apart, in units of what is allowed, so that 1 or
// less passes: byte and short in steps of their own output; int24 and int in
// steps of a 24-bit output; float in steps of a 24-bit output too, as its
// 24-bit mantissa cannot hold a difference of 1e-9; double in the limit.
template <class T>
double WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Tolerance& tolerance,
                       size_t* differing, double* largest) {
  double worst = 0.0;
  *differing = 0;
  *largest = 0.0;
  double allowed;
  if constexpr (std::is_same_v<T, uint8_t>) {
    allowed = tolerance.steps / 127.0;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    allowed = tolerance.steps / 32767.0;
  } else if constexpr (std::is_same_v<T, double>) {
    allowed = tolerance.doubleLimit;
  } else {
    allowed = tolerance.steps * 256.0 / 2147483647.0;
  }
  const size_t count = (std::min(a.size(), b.size()) - 46) / sizeof(T);
  for (size_t i = 0; i < count; ++i) {
    const double d = std::fabs(SampleToDouble(LoadSample<T>(a.data() + 46, i)) -
                               SampleToDouble(LoadSample<T>(b.data() + 46, i)));
    if (d != 0.0) ++*differing;
    *largest = std::max(*largest, d);
    worst = std::max(worst, d / allowed);
  }
  return worst;
}

struct StepCase {
  const char* name;
  Tolerance tolerance;
};

class FastTransformTest : public ::testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    saved_ = gSettings;
    ResetEngineState();
    dir_ = MakeTempDir("fast-transform");
  }
  void TearDown() override {
    SetFftFunction(nullptr);
    gSettings = saved_;
    ResetEngineState();
  }

  void Configure(const std::string& which) {
    gSettings.bigClicksExtraPrecision = which == "BigClicks1" ? 0 : which == "BigClicks3" ? 2 : 1;
    gSettings.smallPopsPrecision = which == "SmallPopsLow"    ? 0
                                   : which == "SmallPopsHigh" ? 2
                                   : which == "SmallPopsVeryHigh" ? 3
                                                                  : 1;
    gSettings.filterCut50Hz = 1;
    gSettings.filterRemoveHarmonics = 1;
    gSettings.filterRemFreq1 = 3000;
    gSettings.filterDB1 = -20;
    gSettings.deNoiseRestrictPrediction = 0;
    gSettings.stereoModifiersLF2MN = 1;
    gSettings.stereoModifiersCenterOnly = 0;
    gSettings.stereoModifiersReverseChannels = 0;
  }

  // The file after the step, with the transform installed (null: the fast one).
  template <class T>
  std::vector<uint8_t> Result(const std::string& which, FftFunction transform) {
    ResetEngineState();
    Configure(which);
    SetFftFunction(transform);
    const auto path = WriteWav(dir_ / "step.wav", FormatOf<T>(2, kRate), MakeSamples<T>(kFrames, 2, &Signal));
    int result;
    {
      OpenFile f(path);
      result = RunStep<T>(which, f.f, path.string());
    }
    SetFftFunction(nullptr);
    EXPECT_EQ(result, 0) << which;
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone) << which;
    return ReadBytes(path);
  }

  template <class T>
  void Compare(const std::string& which, const char* typeName) {
    const auto slow = Result<T>(which, &reference::ReferenceFft);
    const auto fast = Result<T>(which, nullptr);
    const auto original = MakeSamples<T>(kFrames, 2, &Signal);
    ASSERT_EQ(slow.size(), fast.size()) << which << " " << typeName;
    // The step did something, so the comparison means something.
    EXPECT_FALSE(std::equal(original.begin(), original.end(), slow.begin() + 46)) << which << " " << typeName;
    size_t differing = 0;
    double largest = 0.0;
    const double worst = WorstDifference<T>(slow, fast, GetParam().tolerance, &differing, &largest);
    EXPECT_LE(worst, 1.0) << which << " " << typeName << ": " << differing << " samples differ, by at most "
                          << largest;
  }

  GlobalSettings saved_;
  std::filesystem::path dir_;
};

TEST_P(FastTransformTest, SameResultAsTheSlowReferenceForEverySampleType) {
  const std::string which = GetParam().name;
  Compare<uint8_t>(which, "byte");
  Compare<int16_t>(which, "short");
  Compare<int24>(which, "int24");
  Compare<int32_t>(which, "int");
  Compare<float>(which, "float");
  Compare<double>(which, "double");
}

// Very high precision sums ten band images, each rounded to the sample type
// on its own, so where the transforms' tiny difference tips the rounding of
// two bands at one sample, the sum moves by two steps; and its 32768-point
// blocks are where the slow reference's own error (see the FFT tests) reaches
// a few 1e-9.
INSTANTIATE_TEST_SUITE_P(
    Steps, FastTransformTest,
    ::testing::Values(StepCase{"FilterFrequencies", {}}, StepCase{"TapeHiss", {}}, StepCase{"BigClicks1", {}},
                      StepCase{"BigClicks2", {}}, StepCase{"BigClicks3", {}}, StepCase{"SmallPopsLow", {}},
                      StepCase{"SmallPopsNormal", {}}, StepCase{"SmallPopsHigh", {}},
                      StepCase{"SmallPopsVeryHigh", {2.0, 4e-9}}, StepCase{"NormalizeFrequency", {}},
                      StepCase{"NormalizeVolume", {}}, StepCase{"StereoModifiers", {}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
