// An AAC track in an MP4 file, as ffmpeg's own AAC encoder writes it (an
// edit list that starts after the encoder's priming and ends inside the last
// frame), is decoded to the very sample its edit list gives: the priming left
// out, the last, partly filled frame kept up to the edit's end. Whether the
// movie box comes first or last, whatever the rate and channels, and beside
// a cover picture. The figure to reach is ffprobe's count of the track.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "EncoderFixtures.h"
#include "codec/DecodeSource.h"
#include "codec/graph/GraphFixtures.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct AacCase {
  const char* name;
  uint32_t rate;
  int channels;
  double seconds;
  bool movieBoxFirst;  // -movflags +faststart
  bool cover;          // a cover picture as a second track
};

const AacCase kCases[] = {
    {"10 s, movie box first", 44100, 2, 10.0, true, false},
    {"10 s, movie box last", 44100, 2, 10.0, false, false},
    {"22 kHz mono", 22050, 1, 10.0, false, false},
    {"with a cover picture", 44100, 2, 10.0, true, true},
    {"7.3 s at 48 kHz", 48000, 2, 7.3, false, false},
    {"13.37 s at 96 kHz", 96000, 2, 13.37, true, false},
    {"3 s at 11025 Hz mono", 11025, 1, 3.0, false, false},
};

class AacEditListDecode : public ::testing::TestWithParam<AacCase> {
 protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "this machine has no ffmpeg";
    InitSessionLog();
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir_ = MakeTempDir("aac");
  }
  // The M4A file of the case, made by ffmpeg's AAC encoder.
  fs::path Encode(const AacCase& c) {
    const fs::path out = dir_ / "track.m4a";
    std::vector<std::string> args = FfmpegToneInput(c.rate, c.seconds);
    if (c.cover) {
      // A small picture, attached as the file's cover.
      const fs::path picture = dir_ / "cover.png";
      EXPECT_TRUE(RunTool("ffmpeg",
                          {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "color=c=red:s=64x64", "-frames:v", "1", picture.string()},
                          dir_));
      const std::vector<std::string> more = {"-i", picture.string(), "-map", "0:a", "-map", "1:v", "-c:v", "png",
                                             "-disposition:v", "attached_pic"};
      args.insert(args.end(), more.begin(), more.end());
    }
    const std::vector<std::string> codec = {"-ac", std::to_string(c.channels), "-c:a", "aac", "-b:a", "128k"};
    args.insert(args.end(), codec.begin(), codec.end());
    if (c.movieBoxFirst) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(out.string());
    EXPECT_TRUE(RunTool("ffmpeg", args, dir_));
    return out;
  }
  fs::path dir_;
};

TEST_P(AacEditListDecode, TheTemporaryWavHoldsEverySampleOfTheEdit) {
  const AacCase& c = GetParam();
  const fs::path source = Encode(c);
  const int64_t expected = FfprobeDurationSamples(source);
  ASSERT_GT(expected, 0) << "ffprobe could not count " << source;
  // Not a whole number of 1024-sample frames: the last frame is partly filled.
  ASSERT_NE(expected % 1024, 0);

  const std::string temporary = (dir_ / "track_TMP.WAV").string();
  ASSERT_EQ(ParseDS<int16_t>(source.string(), temporary), 1) << GetSessionLog();
  const WavContents w = ReadWav46(temporary);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.rate, c.rate);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(static_cast<int64_t>(w.left.size()), expected) << GetSessionLog();
  // The tone runs to the last sample: the end is the recording's, not silence.
  ASSERT_GE(w.left.size(), 64u);
  double tail = 0;
  for (size_t i = w.left.size() - 64; i < w.left.size(); ++i) tail = std::max(tail, std::fabs(w.left[i]));
  EXPECT_GT(tail, 0.05);
  // What the decoder handed over is counted the same.
  EXPECT_EQ(static_cast<int64_t>(LastDecodedSource().frames), expected);
}

INSTANTIATE_TEST_SUITE_P(FfmpegAac, AacEditListDecode, ::testing::ValuesIn(kCases));

}  // namespace
