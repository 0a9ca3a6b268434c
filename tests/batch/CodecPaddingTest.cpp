// Whole files of the encoders users have, decoded as a run decodes them:
// each decodes to at least the length its bytes count, once the codec's own
// priming and padding are taken off (LAME's encoder delay and padding, the
// pre-skip of Opus, the edit list of an AAC track, the codec delay of a
// Matroska track), whichever decoder gives them; so none is taken for
// damaged or cut short, and none keeps its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/SourceDeletionWords.h"
#include "codec/DecodeSource.h"
#include "codec/WavSource.h"
#include "core/Settings.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct Row {
  const char* name;
  const char* output;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  const char* mp3Decoding;        // the built-in decoder first, or the decoding graph's
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

const Row kRows[] = {
    {"LameWithInfoBuiltIn", "a.mp3", "lame", {"--quiet", "-b", "128", "{in}", "{out}"}, "internal"},
    // The graph's parser leaves out what the LAME tag says is delay and
    // padding: only the samples of the recording come out.
    {"LameWithInfoThroughTheGraph", "a.mp3", "lame", {"--quiet", "-b", "128", "{in}", "{out}"}, "highestpriority"},
    {"LameVbrThroughTheGraph", "a.mp3", "lame", {"--quiet", "-V", "2", "{in}", "{out}"}, "highestpriority"},
    {"LameWithoutInfoThroughTheGraph", "a.mp3", "lame", {"--quiet", "-t", "{in}", "{out}"}, "highestpriority"},
    {"FfmpegMp3ThroughTheGraph", "a.mp3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "{out}"},
     "highestpriority"},
    {"FfmpegAacInM4a", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"}, "internal"},
    {"FfmpegAdts", "a.aac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "adts", "{out}"},
     "internal"},
    {"Opusenc", "a.opus", "opusenc", {"--quiet", "{in}", "{out}"}, "internal"},
    {"FfmpegOpus", "a.opus", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, "internal"},
    {"FfmpegOpusInMka", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, "internal"},
    {"Oggenc", "a.ogg", "oggenc", {"--quiet", "-o", "{out}", "{in}"}, "internal"},
    {"Flac", "a.flac", "flac", {"--silent", "-o", "{out}", "{in}"}, "internal"},
    {"FfmpegWma", "a.wma", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wmav2", "{out}"}, "internal"},
    {"FfmpegAc3", "a.ac3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"}, "internal"},
};

class CodecPaddingTest : public BatchTestBase, public ::testing::WithParamInterface<Row> {};

TEST_P(CodecPaddingTest, AWholeFileDecodesToAllItsBytesCount) {
  const Row& r = GetParam();
  if (FindTool(r.tool).empty()) GTEST_FAIL() << "this machine has no " << r.tool;
  WriteStereoTone(dir / "in.wav", {.seconds = 4.0, .amplitude = 0.3, .overtone3k = 0.1});
  std::vector<std::string> args;
  for (const std::string& a : r.args) {
    args.push_back(a == "{in}" ? (dir / "in.wav").string() : a == "{out}" ? (dir / r.output).string() : a);
  }
  ASSERT_TRUE(RunTool(r.tool, args, dir));
  gSettings.mp3Decoding = r.mp3Decoding;
  gSettings.deleteAfterProcessing = 1;

  ASSERT_EQ(ParseDS<int16_t>(r.output, "a_TMP.WAV"), 1) << GetSessionLog();
  const SourceShortfall s = MeasureSourceShortfall(r.output, NonFiniteSamplesRead(), LastDecodedSource());

  EXPECT_FALSE(s.decodedShort) << GetSessionLog();
  EXPECT_FALSE(s.damaged) << GetSessionLog();
  EXPECT_FALSE(s.lengthUnchecked) << s.uncheckedWhy;
  EXPECT_TRUE(SourceShortfallReport(r.output, s).empty());
  EXPECT_EQ(ReasonToKeepSource(s, false, "", SourceChangeSinceDecoding(r.output, SnapshotOf(-1))).reason,
            "it could not be told what the file was when it was read");
}

INSTANTIATE_TEST_SUITE_P(Encoders, CodecPaddingTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
