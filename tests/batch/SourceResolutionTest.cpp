// The built program, unattended, with "Output WAV Match Input" on (the
// default) and no operation ticked: a lossless or PCM source of every kind,
// made by the encoders users have from a quiet 24-bit, 32-bit or float WAV
// file, is written as a WAV file of its own samples, the very samples of the
// WAV file it was made of, and goes to the trash (a 32-bit FLAC file too,
// and FLAC or PCM in Matroska).
// A 16-bit destination would hold a few hundred values of a recording this
// quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

struct Kind {
  const char* name;
  const char* wavCodec;  // ffmpeg's codec of the WAV file encoded
  const char* rate;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  const char* source;
  uint16_t tag, bits;  // of the WAV file encoded, and so of the destination
};

std::ostream& operator<<(std::ostream& out, const Kind& k) { return out << k.name; }

const std::vector<std::string> kFlac = {"-s", "-f", "{in}", "-o", "{out}"};
const std::vector<std::string> kWavPack = {"-q", "-y", "{in}", "-o", "{out}"};
std::vector<std::string> Ffmpeg(const char* codec) {
  return {"-v", "error", "-y", "-i", "{in}", "-c:a", codec, "{out}"};
}

const Kind kKinds[] = {
    {"Flac24", "pcm_s24le", "44100", "flac", kFlac, "take.flac", 1, 24},
    {"Flac24At192k", "pcm_s24le", "192000", "flac", kFlac, "take.flac", 1, 24},
    {"Flac32", "pcm_s32le", "44100", "flac", kFlac, "take.flac", 1, 32},
    {"OggFlac24", "pcm_s24le", "48000", "flac", {"-s", "-f", "--ogg", "{in}", "-o", "{out}"}, "take.oga", 1, 24},
    {"WavPack24", "pcm_s24le", "96000", "wavpack", kWavPack, "take.wv", 1, 24},
    {"WavPack32", "pcm_s32le", "44100", "wavpack", kWavPack, "take.wv", 1, 32},
    {"WavPackFloat", "pcm_f32le", "44100", "wavpack", kWavPack, "take.wv", 3, 32},
    {"Alac24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("alac"), "take.m4a", 1, 24},
    {"Tta24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("tta"), "take.tta", 1, 24},
    {"Aiff24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("pcm_s24be"), "take.aiff", 1, 24},
    {"AifcFloat", "pcm_f32le", "44100", "ffmpeg", Ffmpeg("pcm_f32be"), "take.aiff", 3, 32},
    {"Caf24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("pcm_s24be"), "take.caf", 1, 24},
    {"CafDouble", "pcm_f64le", "44100", "ffmpeg", Ffmpeg("pcm_f64le"), "take.caf", 3, 64},
    {"W6424", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("pcm_s24le"), "take.w64", 1, 24},
    {"W64Float", "pcm_f32le", "44100", "ffmpeg", Ffmpeg("pcm_f32le"), "take.w64", 3, 32},
    {"Au24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("pcm_s24be"), "take.au", 1, 24},
    {"Rf6424", "pcm_s24le", "44100", "ffmpeg",
     {"-v", "error", "-y", "-i", "{in}", "-c:a", "pcm_s24le", "-rf64", "always", "{out}"}, "take.wav", 1, 24},
    {"MkvFlac24", "pcm_s24le", "48000", "ffmpeg",
     {"-v", "error", "-y", "-i", "{in}", "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24", "{out}"},
     "take.mkv", 1, 24},
    {"MkvPcm24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("pcm_s24le"), "take.mkv", 1, 24},
    {"MkvPcm24BigEndian", "pcm_s24le", "44100", "ffmpeg", Ffmpeg("pcm_s24be"), "take.mkv", 1, 24},
    {"MkaPcm32", "pcm_s32le", "44100", "ffmpeg", Ffmpeg("pcm_s32le"), "take.mka", 1, 32},
    {"MkaFloat", "pcm_f32le", "44100", "ffmpeg", Ffmpeg("pcm_f32le"), "take.mka", 3, 32},
    {"MkaDouble", "pcm_f64le", "44100", "ffmpeg", Ffmpeg("pcm_f64le"), "take.mka", 3, 64},
};

class SourceResolution : public BatchTestBase, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
    for (const char* tool : {"ffmpeg", GetParam().tool}) {
      if (FindTool(tool).empty()) GTEST_FAIL() << "this machine has no " << tool << " (scripts/install-deps.sh)";
    }
  }
};

size_t DistinctValues(const WavData& d) {
  const size_t width = d.bits / 8;
  std::set<std::vector<uint8_t>> values;
  for (size_t at = 0; width != 0 && at + width <= d.bytes.size(); at += width) {
    values.emplace(d.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   d.bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
  }
  return values.size();
}

TEST_P(SourceResolution, TheWavDestinationHoldsTheSourcesOwnSamplesAndTheSourceGoes) {
  const Kind& k = GetParam();
  const fs::path folder = MakeTempDir("resolution");
  // A recording near -60 dBFS: a tone and noise, in full resolution at
  // every width.
  WriteStereoTone(folder / "tone.wav", {.seconds = 1.5, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.05});
  std::string said;
  ASSERT_TRUE(RunTool("ffmpeg",
                      {"-v", "error", "-y", "-i", (folder / "tone.wav").string(), "-af",
                       "aformat=sample_fmts=dbl,volume=-50dB", "-c:a", k.wavCodec, "-ar", k.rate,
                       (folder / "in.wav").string()},
                      folder, &said))
      << said;
  std::vector<std::string> args;
  for (const std::string& a : k.args) {
    args.push_back(a == "{in}" ? (folder / "in.wav").string() : a == "{out}" ? (folder / k.source).string() : a);
  }
  ASSERT_TRUE(RunTool(k.tool, args, folder, &said)) << said;
  const WavData encoded = DataOf(ReadBytes(folder / "in.wav"));
  fs::remove(folder / "in.wav");
  fs::remove(folder / "tone.wav");
  // Far more values than 16 bits keep of a recording this quiet.
  ASSERT_GT(DistinctValues(encoded), 5000u);
  WriteRunSettings(folder / "plain.rgk", {}, {}, {{"Output Format", "WAV"}, {"New File Suffix", "_NEW"}});

  const ProgramRun run = RunUnattended(folder, "plain.rgk", k.source);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Success: take_NEW.wav is the new file"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(std::string("File ") + k.source + " was moved to the trash"), std::string::npos)
      << run.output;
  const WavData out = DataOf(ReadBytes(folder / "take_NEW.wav"));
  EXPECT_EQ(out.tag, k.tag);
  EXPECT_EQ(out.bits, k.bits);
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(DistinctValues(out), DistinctValues(encoded));
  ASSERT_EQ(out.bytes.size(), encoded.bytes.size());
  EXPECT_TRUE(out.bytes == encoded.bytes) << "the samples written are not the source's";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SourceResolution, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
