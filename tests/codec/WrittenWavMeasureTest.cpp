// Measuring a WAV file while another process writes it: whatever the sizes
// of the writes (frames cut in two, the header before any sample), the
// figures are those of one measure of the finished file; a file that ends up
// other than it was measured is refused instead of half measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/WrittenWavMeasure.h"
#include "dsp/SampleLevels.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

void PutLe(std::vector<uint8_t>& to, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The file as the program's WAV writer lays it out: a 46-byte header (an
// 18-byte format chunk) and the samples.
std::vector<uint8_t> WriterFile(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> f;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size());
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  PutLe(f, 38 + dataBytes, 4);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(f, 18, 4);
  PutLe(f, tag, 2);
  PutLe(f, channels, 2);
  PutLe(f, rate, 4);
  PutLe(f, rate * channels * bits / 8, 4);
  PutLe(f, channels * bits / 8, 2);
  PutLe(f, bits, 2);
  PutLe(f, 0, 2);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  PutLe(f, dataBytes, 4);
  f.insert(f.end(), samples.begin(), samples.end());
  return f;
}

std::vector<uint8_t> ToneBytes(size_t frames, uint16_t channels) {
  std::vector<int16_t> pcm(frames * channels);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i / channels) / 44100;
    pcm[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * (300.0 + 200.0 * (i % channels)) * t)));
  }
  return test::Pcm16Bytes(pcm);
}

struct Case {
  const char* name;
  std::vector<size_t> writes;  // bytes of samples in each write
};

class WrittenWavMeasureTest : public ::testing::TestWithParam<Case> {};

TEST_P(WrittenWavMeasureTest, MeasuresWhatTheFinishedFileHolds) {
  const fs::path dir = test::MakeTempDir("written-wav");
  const std::string path = (dir / "take_TMP.wav").string();
  size_t total = 0;
  for (size_t w : GetParam().writes) total += w;
  ASSERT_EQ(total % 4, 0u);
  const std::vector<uint8_t> samples = ToneBytes(total / 4, 2);
  const std::vector<uint8_t> file = WriterFile(1, 2, 44100, 16, samples);

  SampleLevels expected;
  expected.profile.Start(44100);
  ASSERT_TRUE(MeasureSamples(samples.data(), samples.size(), 1, 16, 2, expected));

  WrittenWavMeasure measure(path, true);
  EXPECT_FALSE(measure.Step(1 << 20));  // nothing written yet
  std::vector<uint8_t> header(file.begin(), file.begin() + 46);
  std::memset(header.data() + 42, 0, 4);  // sizes unknown while it writes
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), f), header.size());
  std::fflush(f);
  size_t at = 0;
  for (size_t w : GetParam().writes) {
    ASSERT_EQ(std::fwrite(samples.data() + at, 1, w, f), w);
    std::fflush(f);
    at += w;
    // Small steps: what is written is measured in several.
    while (measure.Step(4096)) {
    }
  }
  std::rewind(f);
  ASSERT_EQ(std::fwrite(file.data(), 1, 46, f), 46u);
  std::fclose(f);

  SampleLevels got;
  ASSERT_TRUE(measure.Finish(got));
  EXPECT_EQ(measure.Frames(), total / 4);
  EXPECT_EQ(measure.Rate(), 44100u);
  EXPECT_EQ(got.samples, total / 2);
  EXPECT_EQ(got.samples, expected.samples);
  EXPECT_EQ(got.atFullScale, expected.atFullScale);
  EXPECT_DOUBLE_EQ(got.peak, expected.peak);
  // Summed in parts of other sizes: equal to the last few digits (minus
  // infinity for nothing at all).
  const auto same = [](double a, double b) { return a == b || std::fabs(a - b) < 1e-9; };
  EXPECT_PRED2(same, got.RmsDbfs(), expected.RmsDbfs());
  EXPECT_PRED2(same, got.ChannelRmsDbfs(1), expected.ChannelRmsDbfs(1));
  EXPECT_EQ(got.channel[0].values.Count(), expected.channel[0].values.Count());
  EXPECT_EQ(got.profile.BlockCount(), expected.profile.BlockCount());
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WrittenWavMeasureTest,
    ::testing::Values(Case{"allAtTheEnd", {0, 400000}}, Case{"framesCutInTwo", {3, 1, 4097, 95, 200000, 6, 18}},
                      Case{"manySmall", std::vector<size_t>(300, 1000)}, Case{"nothing", {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file written whole before it is measured: the end measures it in blocks
// of 16384 frames, the last one short, of a single frame too. Its last frame
// holds the loudest sample, which only a measure of every frame finds.
TEST(WrittenWavMeasureEnd, TheLastFrameAfterWholeBlocksIsMeasured) {
  const fs::path dir = test::MakeTempDir("written-wav-end");
  for (const size_t frames : {size_t{3 * 16384 - 1}, size_t{3 * 16384}, size_t{3 * 16384 + 1}, size_t{1}}) {
    SCOPED_TRACE(frames);
    std::vector<uint8_t> samples = ToneBytes(frames, 2);
    const size_t last = samples.size() - 4;
    samples[last] = 0xFF;  // 32767 in the left channel of the last frame
    samples[last + 1] = 0x7F;
    const std::string path = (dir / "take_TMP.wav").string();
    test::WriteBytes(path, WriterFile(1, 2, 44100, 16, samples));
    WrittenWavMeasure measure(path, true);
    SampleLevels got;
    ASSERT_TRUE(measure.Finish(got));
    EXPECT_EQ(got.samples, frames * 2);
    EXPECT_EQ(got.atFullScale, 1u);
    EXPECT_DOUBLE_EQ(got.peak, 1.0);
  }
  fs::remove_all(dir);
}

// The final header states fewer samples than were measured, fewer than the
// file holds (measured as it was written or not), or another format: the
// file is not what was measured, and no figure comes out.
TEST(WrittenWavMeasureRefusal, AFileThatEndsOtherThanItWasMeasuredIsRefused) {
  const fs::path dir = test::MakeTempDir("written-wav-refused");
  const std::vector<uint8_t> samples = ToneBytes(10000, 2);
  for (const char* change : {"shorter", "moreThanStated", "otherRate", "notWav", "replaced"}) {
    const std::string path = (dir / (std::string(change) + ".wav")).string();
    std::vector<uint8_t> file = WriterFile(1, 2, 44100, 16, samples);
    test::WriteBytes(path, file);
    WrittenWavMeasure measure(path, false);
    if (std::string(change) == "moreThanStated") {
      file[42] = 0x20;  // 20000 bytes of the 40000 that follow, none measured before
      file[43] = 0x4E;
    } else {
      while (measure.Step(1 << 20)) {
      }
    }
    if (std::string(change) == "shorter") {
      file[42] = 8;  // 8 bytes of data, with 40000 measured
      file[43] = 0;
    }
    if (std::string(change) == "otherRate") file[24] = 0x11;
    if (std::string(change) == "notWav") file[0] = 'X';
    if (std::string(change) == "replaced") {
      // The same bytes, but another file put in the measured one's place.
      test::WriteBytes(path + ".new", file);
      fs::rename(path + ".new", path);
      SampleLevels got;
      EXPECT_FALSE(measure.Finish(got)) << change;
      continue;
    }
    test::WriteBytes(path, file);
    SampleLevels got;
    EXPECT_FALSE(measure.Finish(got)) << change;
  }
  fs::remove_all(dir);
}

}  // namespace
