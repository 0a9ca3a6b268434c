// An Ogg file of several streams one after another (made as users make them:
// files of oggenc, opusenc or ffmpeg joined end to end) is decoded stream by
// stream into the one temporary WAV, to the sum of the streams' lengths and in
// their order. Streams whose rate or channels differ are not mixed or
// resampled into one recording: the file is refused with that reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EncoderFixtures.h"
#include "codec/DecodeSource.h"
#include "codec/OggLinks.h"
#include "codec/graph/GraphFixtures.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

enum class Encoder { Oggenc, Opusenc, FfmpegVorbis, FfmpegOpus };

struct Stream {
  Encoder encoder;
  uint32_t rate;
  int channels;
  double seconds;
  int freq;
};

struct ChainCase {
  const char* name;
  const char* extension;
  std::vector<Stream> streams;
  bool decoded;  // false: the format changes, the file is refused
};

const ChainCase kCases[] = {
    {"two oggenc streams", "ogg",
     {{Encoder::Oggenc, 44100, 2, 4.0, 440}, {Encoder::Oggenc, 44100, 2, 6.0, 660}}, true},
    {"three opusenc streams", "opus",
     {{Encoder::Opusenc, 48000, 2, 3.0, 440}, {Encoder::Opusenc, 48000, 2, 2.5, 660},
      {Encoder::Opusenc, 48000, 2, 3.5, 880}},
     true},
    {"two ffmpeg Vorbis streams, mono", "ogg",
     {{Encoder::FfmpegVorbis, 22050, 1, 5.0, 440}, {Encoder::FfmpegVorbis, 22050, 1, 3.3, 660}}, true},
    {"two ffmpeg Opus streams", "opus",
     {{Encoder::FfmpegOpus, 48000, 2, 4.0, 440}, {Encoder::FfmpegOpus, 48000, 2, 4.0, 660}}, true},
    // Another codec at the same rate and channels: the Opus samples take the
    // Vorbis stream's float layout.
    {"Vorbis, then Opus, at 48 kHz", "ogg",
     {{Encoder::FfmpegVorbis, 48000, 2, 4.0, 440}, {Encoder::FfmpegOpus, 48000, 2, 4.0, 660}}, true},
    {"the rate changes", "ogg",
     {{Encoder::Oggenc, 44100, 2, 4.0, 440}, {Encoder::Oggenc, 48000, 2, 4.0, 660}}, false},
    {"the channels change", "ogg",
     {{Encoder::FfmpegVorbis, 44100, 2, 4.0, 440}, {Encoder::FfmpegVorbis, 44100, 1, 4.0, 660}}, false},
};

class ChainedOggDecode : public ::testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "oggenc", "opusenc"})
      if (!HaveTool(tool)) GTEST_SKIP() << "this machine has no " << tool;
    InitSessionLog();
    ClearFinalReport();
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir_ = MakeTempDir("chain");
  }

  // One stream as its own file; false when the encoder failed.
  bool Encode(const Stream& s, const fs::path& out) {
    if (s.encoder == Encoder::FfmpegVorbis || s.encoder == Encoder::FfmpegOpus) {
      return FfmpegTone(out, s.rate, s.channels, s.seconds,
                        {"-c:a", s.encoder == Encoder::FfmpegVorbis ? "libvorbis" : "libopus"}, s.freq);
    }
    const fs::path wav = dir_ / "input.wav";
    if (!FfmpegTone(wav, s.rate, s.channels, s.seconds, {"-map_metadata", "-1", "-fflags", "+bitexact"}, s.freq))
      return false;
    if (s.encoder == Encoder::Oggenc) return RunTool("oggenc", {"-Q", "-o", out.string(), wav.string()}, dir_);
    return RunTool("opusenc", {"--quiet", wav.string(), out.string()}, dir_);
  }

  // The frames ffmpeg decodes of the file, as 16-bit samples.
  int64_t FramesFfmpegDecodes(const fs::path& file, int channels) {
    const fs::path raw = dir_ / "decoded.raw";
    if (!RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.string(), "-f",
                            "s16le", "-acodec", "pcm_s16le", raw.string()},
                 dir_))
      return -1;
    return static_cast<int64_t>(fs::file_size(raw)) / (2 * channels);
  }

  fs::path dir_;
};

TEST_P(ChainedOggDecode, EveryStreamIsDecodedInOrderOrTheFormatChangeIsNamed) {
  const ChainCase& c = GetParam();
  std::vector<uint8_t> chained;
  int64_t expected = 0;
  std::vector<int64_t> streamFrames;
  for (size_t i = 0; i < c.streams.size(); ++i) {
    const fs::path part = dir_ / ("stream" + std::to_string(i) + "." + c.extension);
    ASSERT_TRUE(Encode(c.streams[i], part)) << "stream " << i;
    const int64_t frames = FramesFfmpegDecodes(part, c.streams[i].channels);
    ASSERT_GT(frames, 0);
    streamFrames.push_back(frames);
    expected += frames;
    const std::vector<uint8_t> bytes = ReadBytes(part);
    chained.insert(chained.end(), bytes.begin(), bytes.end());
  }
  const fs::path source = dir_ / (std::string("chained.") + c.extension);
  WriteBytes(source, chained);
  ASSERT_EQ(FindOggLinks(source.string()).size(), c.streams.size());

  const std::string temporary = (dir_ / "chained_TMP.WAV").string();
  const int result = ParseDS<float>(source.string(), temporary);
  if (!c.decoded) {
    EXPECT_EQ(result, 0);
    const std::string report = GetFinalReport();
    EXPECT_NE(report.find("Source file \"chained." + std::string(c.extension) + "\" holds 2 streams one after "
                          "another, and its stream 2 changes the format: "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("It was not restored, and the source file was kept"), std::string::npos) << report;
  } else {
    ASSERT_EQ(result, 1) << GetSessionLog();
    const WavContents w = ReadWav46(temporary);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.channels, c.streams[0].channels);
    EXPECT_EQ(static_cast<int64_t>(w.left.size()), expected) << GetSessionLog();
    EXPECT_EQ(static_cast<int64_t>(LastDecodedSource().frames), expected);
    // Each stream's tone, in the streams' order.
    size_t at = 0;
    for (size_t i = 0; i < c.streams.size(); ++i) {
      const size_t frames = static_cast<size_t>(streamFrames[i]);
      ASSERT_LE(at + frames, w.left.size());
      const std::vector<double> part(w.left.begin() + static_cast<std::ptrdiff_t>(at),
                                     w.left.begin() + static_cast<std::ptrdiff_t>(at + frames));
      EXPECT_NEAR(EstimateFrequency(part, w.rate), c.streams[i].freq, 5.0) << "stream " << i;
      at += frames;
    }
  }
  // Nothing of the streams' own files is left beside the temporary WAV.
  for (const auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("stream", 0) == 0 || name == source.filename() || name == "chained_TMP.WAV" ||
                name == "input.wav" || name == "decoded.raw")
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(UsersEncoders, ChainedOggDecode, ::testing::ValuesIn(kCases));

// A file of one stream is one link; a file that is no Ogg file has none.
TEST(OggLinks, AFileOfOneStreamIsOneLinkAndAnotherFileNone) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "this machine has no ffmpeg";
  const fs::path dir = MakeTempDir("links");
  const fs::path one = dir / "one.ogg";
  ASSERT_TRUE(FfmpegTone(one, 44100, 2, 2.0, {"-c:a", "libvorbis"}));
  const std::vector<OggLink> links = FindOggLinks(one.string());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].offset, 0u);
  EXPECT_EQ(links[0].bytes, fs::file_size(one));
  WriteBytes(dir / "noise.ogg", std::vector<uint8_t>(5000, 0x11));
  EXPECT_TRUE(FindOggLinks((dir / "noise.ogg").string()).empty());
  // A Stop ends the walk over the pages: no link is told.
  SetUserAbort(1);
  EXPECT_TRUE(FindOggLinks(one.string()).empty());
  SetUserAbort(0);
}

}  // namespace
