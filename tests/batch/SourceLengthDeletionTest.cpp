// The built program, unattended, with "Delete After Processing" on, over
// files made by the encoders users have: a whole file of every kind goes to
// the trash (status 0); one cut short, inside a frame or at half, is
// restored as far as it goes and kept, with a report line that says it is
// cut short (status 1); one of a kind whose length cannot be read from its
// bytes is kept with a line that says so (status 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

enum class Cut { None, InsideMiddleFrame, LastByte };

struct Row {
  const char* name;
  const char* output;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  Cut cut;
  const char* line;  // a line of the report of a kept source
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

const char* const kCutShort = " is cut short: ";
const char* const kUnchecked = "cannot be checked against what was restored";

const Row kRows[] = {
    {"LameMp3WithInfo", "a.mp3", "lame", {"--quiet", "-b", "128", "{in}", "{out}"}, Cut::None, nullptr},
    {"LameMp3WithoutInfo", "a.mp3", "lame", {"--quiet", "-t", "-b", "128", "{in}", "{out}"}, Cut::None, nullptr},
    {"FfmpegMp3", "a.mp3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "{out}"}, Cut::None,
     nullptr},
    // The encoder's priming and the padding of its last frame are no part
    // of the recording: its edit list says so.
    {"FfmpegAacInM4a", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"}, Cut::None, nullptr},
    {"OpusencOpus", "a.opus", "opusenc", {"--quiet", "{in}", "{out}"}, Cut::None, nullptr},
    {"FfmpegWavpack", "a.wv", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wavpack", "{out}"}, Cut::None,
     nullptr},
    {"LameMp3WithoutInfoCutAtHalf", "a.mp3", "lame", {"--quiet", "-t", "-b", "128", "{in}", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"LameMp3WithInfoCutByOneByte", "a.mp3", "lame", {"--quiet", "-b", "128", "{in}", "{out}"}, Cut::LastByte,
     kCutShort},
    {"FfmpegAiffCutAtHalf", "a.aiff", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::InsideMiddleFrame,
     kCutShort},
    {"FfmpegAuCutAtHalf", "a.au", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegWmaCutAtHalf", "a.wma", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wmav2", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegWavpackCutAtHalf", "a.wv", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wavpack", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegOpusInMkaCutAtHalf", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegMp3InMkaCutAtHalf", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegAc3CutAtHalf", "a.ac3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegMp2CutAtHalf", "a.mp2", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "mp2", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    {"FfmpegAdtsCutAtHalf", "a.aac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "adts", "{out}"},
     Cut::InsideMiddleFrame, kCutShort},
    // No reading of its length: a Creative Voice file.
    {"FfmpegVocWhole", "a.voc", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::None, kUnchecked},
};

class SourceLengthDeletionTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
    if (FindTool(GetParam().tool).empty()) GTEST_FAIL() << "this machine has no " << GetParam().tool;
  }
};

TEST_P(SourceLengthDeletionTest, WholeFilesGoAndCutOnesStay) {
  const Row& r = GetParam();
  const fs::path folder = MakeTempDir("length-deletion");
  WriteStereoTone(folder / "in.wav", {.seconds = 4.0, .amplitude = 0.3, .overtone3k = 0.1});
  std::vector<std::string> args;
  for (const std::string& a : r.args) {
    args.push_back(a == "{in}" ? (folder / "in.wav").string() : a == "{out}" ? (folder / r.output).string() : a);
  }
  ASSERT_TRUE(RunTool(r.tool, args, folder));
  fs::remove(folder / "in.wav");
  std::vector<uint8_t> bytes = ReadBytes(folder / r.output);
  if (r.cut == Cut::LastByte) {
    bytes.pop_back();
  } else if (r.cut == Cut::InsideMiddleFrame) {
    const std::vector<Packet> packets = PacketsOf(folder / r.output);
    const auto middle = std::find_if(packets.begin(), packets.end(),
                                     [&](const Packet& p) { return p.pos + p.size > bytes.size() / 2; });
    ASSERT_NE(middle, packets.end());
    bytes.resize(middle->pos + middle->size / 2);
  }
  WriteBytes(folder / r.output, bytes);
  WriteRunSettings(folder / "run.rgk", {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});

  const ProgramRun run = RunUnattended(folder, "run.rgk", r.output);

  ASSERT_TRUE(run.ended) << run.output;
  const std::string restored = fs::path(r.output).stem().string() + "_NEW.wav";
  EXPECT_TRUE(fs::exists(folder / restored)) << run.output;
  if (r.line == nullptr) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder / r.output)) << run.output;
    EXPECT_NE(run.output.find("File " + std::string(r.output) + " was moved to the trash"), std::string::npos)
        << run.output;
  } else {
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(folder / r.output), bytes);
    EXPECT_NE(run.output.find(r.line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("was moved to the trash"), std::string::npos) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, SourceLengthDeletionTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
