// With "Delete After Processing" on, coded files as users' encoders make
// them are restored to their full length and deleted when whole: an AAC
// track in an MP4 file to the sample its edit list gives (movie box first or
// last, mono at 22 kHz, beside a cover picture), an Ogg file of several
// streams one after another to the sum of its streams. A chained file whose
// format changes, and files damaged or cut short, keep their sources with a
// reason a user can act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../codec/EncoderFixtures.h"
#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "batch/RunBatch.h"
#include "codec/graph/FilterGraph.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

bool HaveEncoders() { return HaveTool("ffmpeg") && HaveTool("ffprobe") && HaveTool("oggenc") && HaveTool("opusenc"); }

// The settings of a run that only decodes and writes WAV files: whatever
// a restoration step does, the length is the decoder's.
void WriteSettings(const fs::path& path) {
  WriteRunSettings(path, {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
}

uint64_t FramesOf(const fs::path& wav) {
  const WavData d = DataOf(ReadBytes(wav));
  const size_t frameBytes = static_cast<size_t>(d.channels) * d.bits / 8;
  return frameBytes == 0 ? 0 : d.bytes.size() / frameBytes;
}

// The frames ffmpeg decodes of a file, in its channels.
int64_t FramesFfmpegDecodes(const fs::path& file, int channels) {
  const fs::path raw = file.parent_path() / "ffmpeg-decoded.raw";
  if (!RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.string(), "-f", "s16le",
                          "-acodec", "pcm_s16le", raw.string()},
               file.parent_path()))
    return -1;
  const int64_t frames = static_cast<int64_t>(fs::file_size(raw)) / (2 * channels);
  fs::remove(raw);
  return frames;
}

// Streams made by oggenc or opusenc from a WAV file of ffmpeg's, joined end
// to end; expected gets the frames ffmpeg decodes of each, added up.
std::vector<uint8_t> Chained(const fs::path& folder, const char* tool, const std::vector<uint32_t>& rates,
                             int64_t& expected) {
  std::vector<uint8_t> chained;
  expected = 0;
  for (size_t i = 0; i < rates.size(); ++i) {
    const fs::path wav = folder / "part.wav";
    const fs::path part = folder / ("part" + std::to_string(i) + (std::string(tool) == "oggenc" ? ".ogg" : ".opus"));
    EXPECT_TRUE(FfmpegTone(wav, rates[i], 2, 3.0 + i, {"-map_metadata", "-1", "-fflags", "+bitexact"},
                           440 + 220 * static_cast<int>(i)));
    if (std::string(tool) == "oggenc") {
      EXPECT_TRUE(RunTool("oggenc", {"-Q", "-o", part.string(), wav.string()}, folder));
    } else {
      EXPECT_TRUE(RunTool("opusenc", {"--quiet", wav.string(), part.string()}, folder));
    }
    expected += FramesFfmpegDecodes(part, 2);
    const std::vector<uint8_t> bytes = ReadBytes(part);
    chained.insert(chained.end(), bytes.begin(), bytes.end());
    fs::remove(wav);
    fs::remove(part);
  }
  return chained;
}

struct WholeCase {
  const char* name;
  const char* file;
  // Makes the file in the folder; returns the frames it must give.
  int64_t (*make)(const fs::path& folder, const char* file);
};

int64_t Aac(const fs::path& folder, const char* file, uint32_t rate, int channels, bool first, bool cover) {
  std::vector<std::string> args = FfmpegToneInput(rate, 10.0);
  if (cover) {
    EXPECT_TRUE(RunTool("ffmpeg",
                        {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                         "color=c=blue:s=32x32", "-frames:v", "1", (folder / "cover.png").string()},
                        folder));
    args.insert(args.end(), {"-i", (folder / "cover.png").string(), "-map", "0:a", "-map", "1:v", "-c:v", "png",
                             "-disposition:v", "attached_pic"});
  }
  args.insert(args.end(), {"-ac", std::to_string(channels), "-c:a", "aac", "-b:a", "128k"});
  if (first) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back((folder / file).string());
  EXPECT_TRUE(RunTool("ffmpeg", args, folder));
  fs::remove(folder / "cover.png");
  return FfprobeDurationSamples(folder / file);
}

const WholeCase kWhole[] = {
    {"AAC, movie box first", "first.m4a",
     [](const fs::path& f, const char* n) { return Aac(f, n, 44100, 2, true, false); }},
    {"AAC, movie box last", "last.m4a",
     [](const fs::path& f, const char* n) { return Aac(f, n, 44100, 2, false, false); }},
    {"AAC, 22 kHz mono", "mono.m4a", [](const fs::path& f, const char* n) { return Aac(f, n, 22050, 1, false, false); }},
    {"AAC with a cover picture", "cover.m4a",
     [](const fs::path& f, const char* n) { return Aac(f, n, 44100, 2, true, true); }},
    {"two oggenc streams", "chained.ogg",
     [](const fs::path& f, const char* n) {
       int64_t expected = 0;
       WriteBytes(f / n, Chained(f, "oggenc", {44100, 44100}, expected));
       return expected;
     }},
    {"three opusenc streams", "chained.opus",
     [](const fs::path& f, const char* n) {
       int64_t expected = 0;
       WriteBytes(f / n, Chained(f, "opusenc", {48000, 48000, 48000}, expected));
       return expected;
     }},
    // 16-bit PCM in the containers ffmpeg and sox write for files past 4 GB.
    {"W64", "take.w64",
     [](const fs::path& f, const char* n) { return FfmpegTone(f / n, 44100, 2, 10.0, {}) ? int64_t{441000} : -1; }},
    {"CAF", "take.caf",
     [](const fs::path& f, const char* n) { return FfmpegTone(f / n, 44100, 2, 10.0, {}) ? int64_t{441000} : -1; }},
};

class WholeCodedSource : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeCodedSource, IsRestoredToItsFullLengthAndDeleted) {
  if (!HaveEncoders()) GTEST_SKIP() << "this machine lacks ffmpeg, oggenc or opusenc";
  const WholeCase& c = GetParam();
  const fs::path folder = MakeTempDir("whole");
  const int64_t expected = c.make(folder, c.file);
  ASSERT_GT(expected, 0);
  WriteSettings(folder / "run.rgk");

  const ProgramRun run = RunUnattended(folder, "run.rgk", c.file);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(folder / c.file)) << run.output;
  EXPECT_FALSE(TrashedFile(folder / c.file).empty()) << run.output;
  const fs::path destination = folder / (fs::path(c.file).stem().string() + "_NEW.wav");
  ASSERT_TRUE(fs::exists(destination)) << run.output;
  EXPECT_EQ(static_cast<int64_t>(FramesOf(destination)), expected) << run.output;
}

INSTANTIATE_TEST_SUITE_P(UsersEncoders, WholeCodedSource, ::testing::ValuesIn(kWhole));

// A chained file whose second stream has another rate is not mixed into one
// recording: the source stays, and the run says why.
TEST(ChainedFormatChange, KeepsTheSourceAndSaysTheStreamChangesTheFormat) {
  if (!HaveEncoders()) GTEST_SKIP() << "this machine lacks ffmpeg, oggenc or opusenc";
  const fs::path folder = MakeTempDir("change");
  int64_t expected = 0;
  const std::vector<uint8_t> chained = Chained(folder, "oggenc", {44100, 48000}, expected);
  WriteBytes(folder / "changes.ogg", chained);
  WriteSettings(folder / "run.rgk");

  const ProgramRun run = RunUnattended(folder, "run.rgk", "changes.ogg");

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadBytes(folder / "changes.ogg"), chained);
  EXPECT_NE(run.output.find("Source file \"changes.ogg\" holds 2 streams one after another, and its stream 2 "
                            "changes the format: 48000 Hz and 2 channels after 44100 Hz and 2 channels. It was not "
                            "restored, and the source file was kept"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos) << run.output;
}

// Files damaged or cut short are kept and reported as damaged, not as files
// without a decoder.
struct DamagedCase {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
  bool cut;  // cut at 60% of its bytes; else its first 64 bytes damaged
};

const DamagedCase kDamaged[] = {
    {"ALAC cut short", "alac.m4a", {"-c:a", "alac"}, true},
    {"AAC, movie box last, cut short", "aac.m4a", {"-c:a", "aac"}, true},
    {"AAC, movie box last, first bytes damaged", "aac.m4a", {"-c:a", "aac"}, false},
    {"AAC, movie box first, first bytes damaged", "aac.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, false},
    {"TTA cut short", "cut.tta", {"-c:a", "tta"}, true},
};

class DamagedCodedSource : public BatchTestBase, public ::testing::WithParamInterface<DamagedCase> {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    loadMs_ = GetGraphLoadTimeoutMs();
    stallMs_ = GetGraphStallTimeoutMs();
    // A demuxer that reads on at the end of a file cut short is stopped
    // after this long without progress.
    SetGraphTimeouts(30000, 8000);
  }
  void TearDown() override {
    SetGraphTimeouts(loadMs_, stallMs_);
    BatchTestBase::TearDown();
  }
  int loadMs_ = 0;
  int stallMs_ = 0;
};

TEST_P(DamagedCodedSource, KeepsItsSourceAndIsReportedAsDamaged) {
  if (!HaveEncoders()) GTEST_SKIP() << "this machine lacks ffmpeg, oggenc or opusenc";
  const DamagedCase& c = GetParam();
  ASSERT_TRUE(FfmpegTone(dir / ("whole" + fs::path(c.file).extension().string()), 44100, 2, 10.0, c.codec));
  std::vector<uint8_t> bytes = ReadBytes(dir / ("whole" + fs::path(c.file).extension().string()));
  if (c.cut) {
    bytes.resize(bytes.size() * 6 / 10);
  } else {
    std::mt19937 random(11);
    for (size_t i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(random());
  }
  WriteBytes(dir / c.file, bytes);
  gSettings.deleteAfterProcessing = 1;
  gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
  gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
  gSettings.stereoModifiers = 0;
  SetMainFileList(c.file);

  RunBatch(ui->GetMainWindow());

  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / c.file), bytes);
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Source file \"" + std::string(c.file) +
                        "\" is damaged or cut short: it could not be decoded, although files of its kind can be. It "
                        "was not restored, and the source file was kept."),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("No installed compatible"), std::string::npos) << report;
  EXPECT_EQ(report.find("no decoder could read audio"), std::string::npos) << report;
  EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(UsersEncoders, DamagedCodedSource, ::testing::ValuesIn(kDamaged));

}  // namespace
