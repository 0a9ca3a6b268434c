// Float samples that are no finite number are damage: the conversion reads
// each as silence where it stands, counts it, and lets no filter spread it.
#include "waveconv/NonFiniteSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/SessionLog.h"
#include "dsp/WaveFile.h"
#include "support/TestEnvironment.h"
#include "waveconv/WavConversion.h"
#include "WavFixture.h"

using namespace velmarod;
using namespace wavfixture;
namespace fs = std::filesystem;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
  std::vector<uint8_t> b(values.size() * sizeof(T));
  std::memcpy(b.data(), values.data(), b.size());
  return b;
}

template <class T>
std::vector<T> Values(const std::vector<uint8_t>& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

TEST(SilenceNonFiniteSamples, FloatSamplesThatAreNoNumberBecomeZeroWhereTheyStand) {
  struct Case {
    const char* name;
    SampleFormatCode code;
    std::vector<float> in;
    std::vector<float> out;
    uint64_t found;
  };
  const Case cases[] = {
      {"mono, one NaN", kSfcFloat, {0.25f, kNan, -0.5f}, {0.25f, 0.0f, -0.5f}, 1},
      {"mono, both infinities", kSfcFloat, {kInf, 0.125f, -kInf}, {0.0f, 0.125f, 0.0f}, 2},
      {"stereo, right channel", kSfcFloatStereo, {0.5f, kNan, -0.25f, 0.75f}, {0.5f, 0.0f, -0.25f, 0.75f}, 1},
      {"stereo, all damaged", kSfcFloatStereo, {kNan, kInf, -kInf, kNan}, {0.0f, 0.0f, 0.0f, 0.0f}, 4},
      {"finite extremes stay", kSfcFloat,
       {std::numeric_limits<float>::max(), -std::numeric_limits<float>::denorm_min(), -0.0f},
       {std::numeric_limits<float>::max(), -std::numeric_limits<float>::denorm_min(), -0.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Bytes(c.in);
    const uint32_t stride = GetFrameBytes(c.code);
    EXPECT_EQ(SilenceNonFiniteSamples(bytes.data(), bytes.size(), c.code, stride), c.found);
    EXPECT_EQ(Bytes(c.out), bytes);
  }
}

TEST(SilenceNonFiniteSamples, DoubleSamplesAndFramesWiderThanTheirSamples) {
  std::vector<uint8_t> doubles = Bytes(std::vector<double>{1e300, std::nan(""), -HUGE_VAL, -0.75});
  EXPECT_EQ(SilenceNonFiniteSamples(doubles.data(), doubles.size(), kSfcDouble, 8), 2u);
  EXPECT_EQ(Values<double>(doubles), (std::vector<double>{1e300, 0.0, 0.0, -0.75}));

  // Mono float frames laid 8 bytes apart: only the first 4 bytes of each are
  // a sample; the padding (here the bytes of a NaN) is not touched.
  std::vector<uint8_t> padded = Bytes(std::vector<float>{kNan, kNan, 0.5f, kNan, kInf});
  EXPECT_EQ(SilenceNonFiniteSamples(padded.data(), padded.size(), kSfcFloat, 8), 1u);
  const std::vector<float> after = Values<float>(padded);
  EXPECT_EQ(after[0], 0.0f);
  EXPECT_TRUE(std::isnan(after[1]));
  EXPECT_EQ(after[2], 0.5f);
  EXPECT_TRUE(std::isnan(after[3]));
  EXPECT_TRUE(std::isinf(after[4]));  // a partial frame at the end is left alone
}

TEST(SilenceNonFiniteSamples, IntegerSamplesAreNeverTouched) {
  // The bytes of a float NaN, read as integer samples, are ordinary values.
  const std::vector<uint8_t> original = Bytes(std::vector<float>{kNan, kInf, kNan, -kInf});
  for (SampleFormatCode code : {kSfcByte, kSfcShort, kSfcInt24, kSfcInt, kSfcShortStereo, kSfcIntStereo}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> bytes = original;
    EXPECT_EQ(SilenceNonFiniteSamples(bytes.data(), bytes.size(), code, GetFrameBytes(code)), 0u);
    EXPECT_EQ(bytes, original);
  }
}

// A whole conversion, with and without a change of rate (the seams are read
// again by the junction pass): the damaged samples are counted once, and no
// sample of the result is anything but a finite number.
TEST(SilenceNonFiniteSamples, AConversionCountsThemOnceAndWritesOnlyNumbers) {
  const fs::path dir = test::MakeTempDir("nonfinite");
  const WaveFormatEx in = Format(3, 2, 44100, 32);
  std::vector<uint8_t> data = SineData(in, 3 * 44100, 440.0);
  // Damage near the start, past the first two-second block (where the
  // junction pass reads again, over the seam) and at the end.
  const size_t frameBytes = in.nBlockAlign;
  const size_t damaged[] = {5 * frameBytes, 88210 * frameBytes, 88210 * frameBytes + 4,
                            (3 * 44100 - 1) * frameBytes + 4};
  std::memcpy(&data[damaged[0]], &kNan, 4);
  std::memcpy(&data[damaged[1]], &kInf, 4);
  const float minusInf = -kInf;
  std::memcpy(&data[damaged[2]], &minusInf, 4);
  std::memcpy(&data[damaged[3]], &kNan, 4);
  WriteWav(dir / "src.wav", in, data);
  struct Case {
    const char* name;
    WaveFormatEx out;
  };
  const Case cases[] = {
      {"float, same rate", Format(3, 2, 44100, 32)},
      {"float, 48 kHz", Format(3, 2, 48000, 32)},
      {"16-bit, same rate", Format(1, 2, 44100, 16)},
      {"double, 22.05 kHz", Format(3, 2, 22050, 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wioFile file{};
    ASSERT_EQ(wioOpen(&file, (dir / "src.wav").string(), 0, 1, [](const std::string& s) { LogLine(s); }, nullptr),
              0u);
    const fs::path dst = dir / "dst.wav";
    ASSERT_EQ(wioWAV2WAV(in, file, c.out, dst.string()), 0);
    EXPECT_EQ(file.nonFiniteSamples, 4u);
    wioClose(&file);
    const std::vector<uint8_t> out = ReadBytes(dst);
    const size_t sampleBytes = c.out.wBitsPerSample / 8;
    size_t notNumbers = 0;
    for (size_t at = 46; at + sampleBytes <= out.size(); at += sampleBytes) {
      if (!std::isfinite(GetSample(c.out, &out[at]))) ++notNumbers;
    }
    EXPECT_EQ(notNumbers, 0u);
    if (c.out.nSamplesPerSec == 44100) {
      // Where they stood, silence; the sample beside each is the sine's.
      const size_t align = c.out.nBlockAlign;
      EXPECT_EQ(GetSample(c.out, &out[46 + 5 * align]), 0.0);
      EXPECT_NEAR(GetSample(c.out, &out[46 + 6 * align]), Left(6.0 / 44100, 440.0), 1e-4);
      EXPECT_EQ(GetSample(c.out, &out[46 + 88210 * align]), 0.0);
      EXPECT_EQ(GetSample(c.out, &out[46 + 88210 * align + sampleBytes]), 0.0);
      EXPECT_NEAR(GetSample(c.out, &out[46 + 88211 * align]), Left(88211.0 / 44100, 440.0), 1e-4);
    }
  }
}

}  // namespace
