// An MP3 that lame made, with a picture of many megabytes in the ID3v2 tag
// in front of its frames (the picture's bytes a chain of false frame syncs),
// restored to WAV and to MP3 with "Delete After Processing" on: the
// destination holds the music alone, sample for sample what the restoration
// of the same MP3 without the tag holds, with no frame of noise before it,
// and the source goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../codec/EncoderFixtures.h"
#include "../codec/MpegTestFixtures.h"
#include "BatchTestSupport.h"
#include "UnattendedProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

bool HaveEncoders() { return HaveTool("ffmpeg") && HaveTool("lame"); }

// 4 s of a stereo tone, encoded by lame at -V2 as users encode their music.
std::vector<uint8_t> LameMp3(const fs::path& folder) {
  const fs::path wav = folder / "music.wav";
  const fs::path mp3 = folder / "music.mp3";
  if (!FfmpegTone(wav, 44100, 2, 4.0, {"-map_metadata", "-1", "-c:a", "pcm_s16le"}, 523) ||
      !RunTool("lame", {"--quiet", "-V2", wav.string(), mp3.string()}, folder)) {
    return {};
  }
  std::vector<uint8_t> bytes = ReadBytes(mp3);
  fs::remove(wav);
  fs::remove(mp3);
  return bytes;
}

void WriteSettings(const fs::path& path, const char* format) {
  WriteRunSettings(path, {}, {{"Output WAV Match Input", "1"}},
                   {{"Output Format", format}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
}

// The samples ffmpeg decodes of a file, as 16-bit stereo.
std::vector<int16_t> Decoded(const fs::path& file) {
  const fs::path raw = file.parent_path() / "decoded.raw";
  std::vector<int16_t> samples;
  if (RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.string(), "-f", "s16le",
                         "-ac", "2", "-acodec", "pcm_s16le", raw.string()},
              file.parent_path())) {
    const std::vector<uint8_t> bytes = ReadBytes(raw);
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
  }
  fs::remove(raw);
  return samples;
}

// Restores file in folder; the samples of its destination, empty when the
// run did not end well with the source in the trash.
std::vector<int16_t> Restored(const fs::path& folder, const char* file, const char* format) {
  WriteSettings(folder / "run.rgk", format);
  const ProgramRun run = RunUnattended(folder, "run.rgk", file);
  EXPECT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(folder / file)) << run.output;
  EXPECT_FALSE(TrashedFile(folder / file).empty()) << run.output;
  const std::string extension = std::string(format) == "WAV" ? ".wav" : ".mp3";
  const fs::path destination = folder / (fs::path(file).stem().string() + "_NEW" + extension);
  EXPECT_TRUE(fs::exists(destination)) << run.output;
  if (!fs::exists(destination)) return {};
  return Decoded(destination);
}

struct TaggedCase {
  const char* name;
  size_t pictureBytes;
  const char* format;
};

const TaggedCase kCases[] = {
    {"a 17 MB picture, to WAV", size_t{17} << 20, "WAV"},
    {"a 20 MB picture, to WAV", size_t{20} << 20, "WAV"},
    {"a 17 MB picture, to MP3", size_t{17} << 20, "MP3"},
    {"a 20 MB picture, to MP3", size_t{20} << 20, "MP3"},
};

class TaggedMp3Source : public ::testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedMp3Source, IsRestoredWithoutTheTagsBytesAndGoes) {
  if (!HaveEncoders()) GTEST_SKIP() << "this machine lacks ffmpeg or lame";
  const TaggedCase& c = GetParam();
  const fs::path plainFolder = MakeTempDir("plain");
  const fs::path taggedFolder = MakeTempDir("tagged");
  const std::vector<uint8_t> mp3 = LameMp3(plainFolder);
  ASSERT_FALSE(mp3.empty());
  WriteBytes(plainFolder / "take.mp3", mp3);
  std::vector<uint8_t> tagged = Id3v2TagWithPicture(c.pictureBytes);
  ASSERT_GT(tagged.size(), c.pictureBytes);
  Append(tagged, mp3);
  WriteBytes(taggedFolder / "take.mp3", tagged);

  const std::vector<int16_t> plain = Restored(plainFolder, "take.mp3", c.format);
  ASSERT_GE(plain.size(), size_t{2} * 44100 * 4);
  const std::vector<int16_t> restored = Restored(taggedFolder, "take.mp3", c.format);

  // No frame of noise: the tone is some 18 dB below full scale throughout.
  int peak = 0;
  for (const int16_t s : restored) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LT(peak, 8192);
  ASSERT_EQ(restored.size(), plain.size());
  EXPECT_TRUE(restored == plain);
  fs::remove_all(plainFolder);
  fs::remove_all(taggedFolder);
}

INSTANTIATE_TEST_SUITE_P(PictureSizes, TaggedMp3Source, ::testing::ValuesIn(kCases));

}  // namespace
