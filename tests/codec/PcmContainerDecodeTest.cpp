// W64 and CAF files of PCM or float samples (as ffmpeg and sox write them)
// are decoded from their own bytes: every sample of the recording, in its
// channels, whatever the sample layout; cut, they give the whole frames
// they hold; their length is read from their header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EncoderFixtures.h"
#include "codec/DecodeSource.h"
#include "codec/SourceLength.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = 30000;

// A stereo recording of 16-bit samples that no two channels or layouts
// share by chance: a slow ramp on the left, a faster one mirrored on the right.
std::vector<int16_t> Recording() {
  std::vector<int16_t> samples(2 * kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    samples[2 * i] = static_cast<int16_t>(static_cast<int32_t>(i * 3 % 60000) - 30000);
    samples[2 * i + 1] = static_cast<int16_t>(29000 - static_cast<int32_t>(i * 11 % 58000));
  }
  return samples;
}

std::vector<uint8_t> WavOf(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> data(samples.size() * 2);
  std::memcpy(data.data(), samples.data(), data.size());
  return WavFileBytes(1, 2, kRate, 16, data);
}

// The float samples of the temporary WAV (46-byte header, 32-bit float),
// interleaved.
std::vector<float> FloatSamples(const fs::path& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  std::vector<float> samples;
  if (b.size() < 46) return samples;
  samples.resize((b.size() - 46) / 4);
  std::memcpy(samples.data(), b.data() + 46, samples.size() * 4);
  return samples;
}

struct Layout {
  const char* name;
  const char* file;
  const char* kind;                // as its length is read
  std::vector<std::string> codec;  // ffmpeg's output arguments
  int bits;                        // of each of its samples
  bool isFloat;
};

// A 16-bit sample of the recording as the temporary WAV holds it after the
// layout: integers scaled to full scale as the program scales each width
// (8-bit samples keep the top byte of the 16), float as ffmpeg scales it.
double Expected(const Layout& l, int16_t x) {
  if (l.isFloat) return x / 32768.0;
  switch (l.bits) {
    case 8: return (x >> 8) / 127.0;
    case 16: return x / 32767.0;
    default: return x * 65536.0 / 2147483647.0;
  }
}

const Layout kLayouts[] = {
    {"W64, 16-bit", "a.w64", "W64", {"-c:a", "pcm_s16le"}, 16, false},
    {"W64, 24-bit", "a.w64", "W64", {"-c:a", "pcm_s24le"}, 24, false},
    {"W64, 32-bit float", "a.w64", "W64", {"-c:a", "pcm_f32le"}, 32, true},
    {"W64, 8-bit", "a.w64", "W64", {"-c:a", "pcm_u8"}, 8, false},
    {"CAF, 16-bit big-endian", "a.caf", "CAF", {"-c:a", "pcm_s16be"}, 16, false},
    {"CAF, 16-bit little-endian", "a.caf", "CAF", {"-c:a", "pcm_s16le"}, 16, false},
    {"CAF, 24-bit big-endian", "a.caf", "CAF", {"-c:a", "pcm_s24be"}, 24, false},
    {"CAF, 64-bit float big-endian", "a.caf", "CAF", {"-c:a", "pcm_f64be"}, 64, true},
    // Signed 8-bit samples, as CAF holds them.
    {"CAF, 8-bit", "a.caf", "CAF", {"-c:a", "pcm_s8"}, 8, false},
};

class PcmContainerDecode : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg")) GTEST_FAIL() << "this machine has no ffmpeg (scripts/install-deps.sh)";
    InitSessionLog();
    ClearFinalReport();
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir = MakeTempDir("pcmcontainer");
    WriteBytes(dir / "in.wav", WavOf(recording));
  }

  // The recording through ffmpeg into the layout, to a file (seekable) or
  // as to a pipe.
  std::vector<uint8_t> Encoded(bool toPipe) {
    const Layout& l = GetParam();
    std::vector<std::string> args = {"-v", "error", "-y", "-i", (dir / "in.wav").string()};
    args.insert(args.end(), l.codec.begin(), l.codec.end());
    if (toPipe) args.insert(args.end(), {"-seekable", "0"});
    args.push_back((dir / l.file).string());
    std::string printed;
    EXPECT_TRUE(RunTool("ffmpeg", args, dir, &printed)) << printed;
    return ReadBytes(dir / l.file);
  }

  // Decodes bytes as the source named by the layout; its samples.
  std::vector<float> Decoded(const std::vector<uint8_t>& bytes) {
    const fs::path source = dir / (std::string("source") + fs::path(GetParam().file).extension().string());
    WriteBytes(source, bytes);
    fs::remove(dir / "t_TMP.WAV");
    EXPECT_EQ(ParseDS<float>(source.string(), (dir / "t_TMP.WAV").string()), 1) << GetSessionLog();
    return FloatSamples(dir / "t_TMP.WAV");
  }

  void ExpectRecording(const std::vector<float>& decoded, size_t frames) {
    ASSERT_EQ(decoded.size(), 2 * frames);
    size_t off = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      if (std::fabs(decoded[i] - Expected(GetParam(), recording[i])) > 1e-6) ++off;
    }
    EXPECT_EQ(off, 0u);
  }

  const std::vector<int16_t> recording = Recording();
  fs::path dir;
};

TEST_P(PcmContainerDecode, AWholeFileGivesEverySampleAndCountsThem) {
  const std::vector<uint8_t> whole = Encoded(false);
  ExpectRecording(Decoded(whole), kFrames);
  EXPECT_EQ(GetFinalReport(), "");
  const SourceLength l = ReadSourceLength((dir / ("source" + fs::path(GetParam().file).extension().string())).string());
  EXPECT_EQ(l.kind, GetParam().kind);
  EXPECT_TRUE(l.counted) << l.uncounted;
  EXPECT_EQ(l.samples, kFrames);
  EXPECT_EQ(l.rate, kRate);
  EXPECT_EQ(l.cut, "");
}

TEST_P(PcmContainerDecode, ACutFileGivesItsWholeFramesAndShowsTheCut) {
  const std::vector<uint8_t> whole = Encoded(false);
  const size_t sampleBytes = static_cast<size_t>(GetParam().bits / 8);
  // Cut 1000 frames and one byte before the end: one frame is cut inside.
  const size_t cut = 1000 * 2 * sampleBytes + 1;
  const std::vector<uint8_t> head(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
  ExpectRecording(Decoded(head), kFrames - 1001);
  const SourceLength l = ReadSourceLength((dir / ("source" + fs::path(GetParam().file).extension().string())).string());
  EXPECT_TRUE(l.counted) << l.uncounted;
  EXPECT_EQ(l.samples, kFrames);
  EXPECT_EQ(l.cut, "it holds " + std::to_string(kFrames * 2 * sampleBytes - cut) + " of the " +
                       std::to_string(kFrames * 2 * sampleBytes) + " bytes of audio that its header announces");
  // Cut by a byte and tagged after the cut: the tag's bytes are no samples.
  std::vector<uint8_t> tagged(whole.begin(), whole.end() - 1);
  tagged.push_back('T');
  tagged.push_back('A');
  tagged.push_back('G');
  tagged.resize(tagged.size() + 125, 'x');
  const fs::path file = dir / ("tagged" + fs::path(GetParam().file).extension().string());
  WriteBytes(file, tagged);
  EXPECT_EQ(ReadSourceLength(file.string()).cut, "it holds " + std::to_string(kFrames * 2 * sampleBytes - 1) +
                                                     " of the " + std::to_string(kFrames * 2 * sampleBytes) +
                                                     " bytes of audio that its header announces");
}

TEST_P(PcmContainerDecode, AFileWrittenAsToAPipeIsReadToItsEndAndCountsNothing) {
  const std::vector<uint8_t> streamed = Encoded(true);
  ExpectRecording(Decoded(streamed), kFrames);
  const SourceLength l = ReadSourceLength((dir / ("source" + fs::path(GetParam().file).extension().string())).string());
  EXPECT_FALSE(l.counted);
  EXPECT_EQ(l.uncounted.rfind("its header gives its data a size of ", 0), 0u) << l.uncounted;
}

INSTANTIATE_TEST_SUITE_P(FfmpegFiles, PcmContainerDecode, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
