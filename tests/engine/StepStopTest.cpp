// Every step driver reports a user Stop as a stop, distinct from success, and
// leaves the file as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "engine/ChunkPass.h"
#include "engine/EngineTestFiles.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Pairs a display name, used below as the test-name suffix, with a call that runs one step driver
// on the already open file and its path and returns that driver's status.
struct StepCase {
  const char* name;
  std::function<int(FILE*, const std::string&)> run;
};

class StepStopTest : public ::testing::TestWithParam<StepCase> {
 protected:
  // Engine state is reset before each case makes its own temporary directory, and again in
  // TearDown, around the user abort that the test sets.
  void SetUp() override {
    ResetEngineState();
    dir_ = MakeTempDir("stop");
  }
  void TearDown() override { ResetEngineState(); }
  std::filesystem::path dir_;
};

TEST_P(StepStopTest, StopBeforeThePassIsAStopAndChangesNothing) {
  const auto data = MakeSamples<int16_t>(40000, 2, [](int64_t f, int c) { return 0.1 * std::sin(f * 0.02 + c); });
  const auto path = WriteWav(dir_ / "stop.wav", FormatOf<int16_t>(2, 44100), data);
  // The abort is raised before the driver is called, so the driver must see it before its first
  // pass and answer with the stop status, not 0.
  SetUserAbort(1);
  {
    OpenFile f(path);
    EXPECT_EQ(GetParam().run(f.f, path.string()), kPassStoppedByUser);
  }
  // A stop is not an error: the audio error code stays at none.
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  const auto after = ReadBytes(path);
  // The 46-byte header plus the untouched sample bytes; only the data region, from offset 46, is
  // compared byte for byte.
  ASSERT_EQ(after.size(), data.size() + 46);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 46));
}

// One instantiation per driver; the name generator gives each case the name from its StepCase.
INSTANTIATE_TEST_SUITE_P(
    Drivers, StepStopTest,
    ::testing::Values(StepCase{"FilterFrequencies", [](FILE* f, const std::string& p) { return DoFilters<int16_t>(f, p); }},
                      StepCase{"NormalizeFrequency",
                               [](FILE* f, const std::string& p) { return NormalizeFrequency<int16_t>(f, p); }},
                      StepCase{"NormalizeVolume", [](FILE* f, const std::string& p) { return Normalize<int16_t>(f, p); }},
                      StepCase{"StereoModifiers",
                               [](FILE* f, const std::string& p) { return StereoModifiers<int16_t>(f, p); }}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
