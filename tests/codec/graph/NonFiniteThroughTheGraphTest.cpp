// A float source decoded through the graph: a sample that is no finite
// number is written as silence where it stands and counted, as the WAV
// conversion does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/graph/FilterGraph.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;

namespace {

TEST(NonFiniteThroughTheGraph, DamagedFloatSamplesAreWrittenAsSilenceAndCounted) {
  ASSERT_TRUE(EnsureGraphRuntime());
  InitSessionLog();
  SetUserAbort(0);
  gSettings.createLogFiles = 0;
  gSettings.logToRegistry = 0;
  const auto dir = velmarod::test::MakeTempDir("graph-nonfinite");
  std::vector<float> samples(2 * 44100);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * static_cast<float>(i % 2 == 0 ? 1 : -1);
  samples[1001] = std::numeric_limits<float>::quiet_NaN();
  samples[50000] = -std::numeric_limits<float>::infinity();
  std::vector<uint8_t> data(samples.size() * 4);
  std::memcpy(data.data(), samples.data(), data.size());
  // A name that no reader of this program takes: the graph decodes it.
  const std::string source = (dir / "damaged.xyz").string();
  velmarod::test::WriteBytes(source, velmarod::test::WavFileBytes(3, 1, 44100, 32, data));
  const std::string dest = (dir / "damaged_TMP.WAV").string();

  CountedSamples counted;
  counted.nonFinite = 99;
  ASSERT_TRUE(ConvertWithDirectShow(source, dest, &counted)) << GetSessionLog();
  EXPECT_TRUE(counted.known);
  EXPECT_EQ(counted.nonFinite, 2u);

  const std::vector<uint8_t> out = velmarod::test::ReadBytes(dest);
  ASSERT_EQ(out.size(), 46 + data.size());
  ASSERT_EQ(out[20], 3);  // float, as decoded
  std::vector<float> written(samples.size());
  std::memcpy(written.data(), out.data() + 46, data.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const float expected = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    ASSERT_EQ(written[i], expected) << "sample " << i;
  }
}

}  // namespace
