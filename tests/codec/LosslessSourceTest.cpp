// WavPack and FLAC sources decoded by their formats' own libraries: the
// temporary WAV holds, byte for byte, what the decoding graph's decoders gave
// of every variant users have (sample types, mono, high rates, hybrid lossy
// WavPack without its correction file beside it, files written by ffmpeg;
// with its correction file, the recording encoded), while the checksums of the samples are checked in the same
// decoding. Where the graph gave other samples than the file holds (its
// converter dithers 8-bit samples) or none (32-bit FLAC), the temporary WAV
// holds the samples of the WAV file that was encoded. A block whose checksum fails becomes silence where it lies, and
// the verdict names its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/LosslessSource.h"
#include "codec/graph/FilterGraph.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/ExternalEncoders.h"
#include "core/UserInterface.h"
#include "support/FileBytes.h"
#include "support/InertUi.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderBytes = 46;

struct Variant {
  const char* name;
  std::vector<std::string> wav;  // ffmpeg's options that make the WAV encoded (sample type, channels, rate)
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  const char* output;
  const char* kind;
  uint16_t bits;  // of the temporary WAV's samples
  bool isFloat;
  bool againstEncodedWav = false;  // compared with the WAV file encoded rather than the graph's decoding
};

std::ostream& operator<<(std::ostream& out, const Variant& v) { return out << v.name; }

// Samples of full resolution at every width: the 16-bit recording scaled in
// float, then written at the width asked for.
std::vector<std::string> Wav(const char* codec, const char* channels = "2", const char* rate = "44100") {
  return {"-af", "aformat=sample_fmts=flt,volume=0.7", "-c:a", codec, "-ac", channels, "-ar", rate};
}

const std::vector<std::string> kFlacArgs = {"-s", "-f", "{in}", "-o", "{out}"};

const Variant kVariants[] = {
    {"WavPackU8", Wav("pcm_u8"), "wavpack", {"-q", "-m", "{in}", "-o", "{out}"}, "a.wv", "WavPack", 8, false, true},
    {"WavPack16Mono", Wav("pcm_s16le", "1"), "wavpack", {"-q", "{in}", "-o", "{out}"}, "a.wv", "WavPack", 16, false},
    {"WavPack16VeryHigh", Wav("pcm_s16le"), "wavpack", {"-q", "-hh", "-x3", "-m", "{in}", "-o", "{out}"}, "a.wv",
     "WavPack", 16, false},
    {"WavPack24At96k", Wav("pcm_s24le", "2", "96000"), "wavpack", {"-q", "-m", "{in}", "-o", "{out}"}, "a.wv",
     "WavPack", 32, false},
    {"WavPack32", Wav("pcm_s32le"), "wavpack", {"-q", "{in}", "-o", "{out}"}, "a.wv", "WavPack", 32, false},
    {"WavPackFloat", Wav("pcm_f32le"), "wavpack", {"-q", "-m", "{in}", "-o", "{out}"}, "a.wv", "WavPack", 32, true},
    // Hybrid: a lossy file, and the correction file that makes it lossless.
    // With its correction file, the recording itself: the graph's decoder
    // would give the lossy part alone.
    {"WavPackHybridWithCorrection", Wav("pcm_s16le"), "wavpack", {"-q", "-b3", "-c", "{in}", "-o", "{out}"}, "a.wv",
     "WavPack", 16, false, true},
    {"WavPackHybridAlone", Wav("pcm_s16le"), "wavpack", {"-q", "-b3", "{in}", "-o", "{out}"}, "a.wv", "WavPack", 16,
     false},
    {"FfmpegWavPack", Wav("pcm_s16le"), "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wavpack", "{out}"}, "a.wv",
     "WavPack", 16, false},
    {"FlacU8", Wav("pcm_u8"), "flac", kFlacArgs, "a.flac", "FLAC", 8, false, true},
    {"Flac32", Wav("pcm_s32le"), "flac", kFlacArgs, "a.flac", "FLAC", 32, false, true},
    {"Flac16Mono", Wav("pcm_s16le", "1"), "flac", kFlacArgs, "a.flac", "FLAC", 16, false},
    {"Flac16Best", Wav("pcm_s16le"), "flac", {"-s", "-8", "{in}", "-o", "{out}"}, "a.flac", "FLAC", 16, false},
    {"Flac24At96k", Wav("pcm_s24le", "2", "96000"), "flac", kFlacArgs, "a.flac", "FLAC", 24, false},
    {"FfmpegFlac24", Wav("pcm_s24le"), "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "flac", "-sample_fmt", "s32", "{out}"}, "a.flac", "FLAC", 24, false},
    {"OggFlac", Wav("pcm_s16le"), "flac", {"-s", "-f", "--ogg", "{in}", "-o", "{out}"}, "a.oga", "Ogg FLAC", 16,
     false},
};

constexpr double kSeconds = 3.0;

void SetUpRun() {
  ASSERT_TRUE(EnsureGraphRuntime());
  InitSessionLog();
  SetUserAbort(0);
  gSettings.createLogFiles = 0;
  gSettings.logToRegistry = 0;
  gSettings.deleteAfterProcessing = 1;
}

// Makes the variant's file in dir from a recording with noise in it.
void Encode(const fs::path& dir, const Variant& v) {
  WriteStereoTone(dir / "tone.wav", {.seconds = kSeconds, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.02});
  std::vector<std::string> make = {"-v", "error", "-y", "-i", (dir / "tone.wav").string()};
  make.insert(make.end(), v.wav.begin(), v.wav.end());
  make.push_back((dir / "in.wav").string());
  ASSERT_TRUE(RunTool("ffmpeg", make, dir));
  std::vector<std::string> args;
  for (const std::string& a : v.args) {
    args.push_back(a == "{in}" ? (dir / "in.wav").string() : a == "{out}" ? (dir / v.output).string() : a);
  }
  std::string printed;
  ASSERT_TRUE(RunTool(v.tool, args, dir, &printed)) << printed;
}

class LosslessSourceVariants : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", GetParam().tool}) {
      if (FindTool(tool).empty()) GTEST_FAIL() << "this machine has no " << tool;
    }
    SetUpRun();
    dir = MakeTempDir("lossless-source");
    Encode(dir, GetParam());
  }
  fs::path dir;
};

TEST_P(LosslessSourceVariants, TheTemporaryWavHoldsWhatTheGraphGaveAndEveryChecksumHolds) {
  const Variant& v = GetParam();
  const std::string source = (dir / v.output).string();
  ASSERT_EQ(LosslessKindOf(source), v.kind);

  const LosslessResult own = DecodeLosslessSource(source, v.kind, (dir / "own.wav").string());
  ASSERT_EQ(own.outcome, LosslessDecode::kDecoded) << GetSessionLog();
  const std::vector<uint8_t> got = ReadBytes(dir / "own.wav");
  ASSERT_GT(got.size(), kHeaderBytes);
  uint16_t bits = 0, tag = 0;
  std::memcpy(&tag, got.data() + 20, 2);
  std::memcpy(&bits, got.data() + 34, 2);
  EXPECT_EQ(bits, v.bits);
  EXPECT_EQ(tag, v.isFloat ? 3 : 1);

  std::vector<uint8_t> expected;
  if (v.againstEncodedWav) {
    // The header as the graph's writer makes it, then the encoded samples.
    const std::vector<uint8_t> wav = ReadBytes(dir / "in.wav");
    const auto data = std::search(wav.begin(), wav.end(), std::begin("data"), std::end("data") - 1);
    ASSERT_NE(data, wav.end());
    expected.assign(got.begin(), got.begin() + kHeaderBytes);
    expected.insert(expected.end(), data + 8, wav.end());
    EXPECT_EQ(own.samples.frames * (v.bits / 8) * 2, expected.size() - kHeaderBytes);
  } else {
    CountedSamples graph;
    ASSERT_TRUE(ConvertWithDirectShow(source, (dir / "graph.wav").string(), &graph)) << GetSessionLog();
    expected = ReadBytes(dir / "graph.wav");
    EXPECT_EQ(own.samples.frames, graph.frames);
    EXPECT_EQ(own.samples.rate, graph.rate);
    EXPECT_EQ(own.samples.levels.samples, graph.levels.samples);
    // Summed in other stretches than the graph's buffers: to the rounding.
    EXPECT_NEAR(own.samples.levels.sumSquares, graph.levels.sumSquares, 1e-9 * graph.levels.sumSquares);
    EXPECT_EQ(own.samples.levels.peak, graph.levels.peak);
  }
  ASSERT_EQ(got.size(), expected.size());
  const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
  EXPECT_TRUE(differ.first == got.end()) << "first differing byte at " << (differ.first - got.begin());
  EXPECT_TRUE(own.samples.known);
  EXPECT_NE(own.checksums.checked, "");
  EXPECT_EQ(own.checksums.damaged, "");
}

INSTANTIATE_TEST_SUITE_P(Encoders, LosslessSourceVariants, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// Bytes overwritten inside one block or frame: the decoding goes on to the
// end, the damaged block is silence where it lies, as the libraries give it (every sample of the
// temporary WAV is the whole file's or silence, and the length is the whole
// file's), and the verdict names it.
TEST(LosslessSource, ADamagedBlockIsSilenceWhereItLiesAndIsNamed) {
  const struct {
    Variant variant;
    size_t bytes;
  } rows[] = {
      // A block holds half a second: its samples are checked by their CRC
      // (ffmpeg's file) or by a checksum of the block's bytes too (wavpack's).
      {kVariants[8], 4096},
      {kVariants[1], 4096},
      {kVariants[11], 64},  // FLAC: inside one frame, its header whole
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variant.name);
    SetUpRun();
    const fs::path dir = MakeTempDir("lossless-damaged");
    ASSERT_NO_FATAL_FAILURE(Encode(dir, row.variant));
    const fs::path whole = dir / row.variant.output;
    std::vector<uint8_t> bytes = ReadBytes(whole);
    for (size_t i = 0; i < row.bytes; ++i) bytes[bytes.size() / 2 + i] ^= static_cast<uint8_t>(0x5A + i);
    const fs::path damaged = dir / (std::string("damaged-") + row.variant.output);
    WriteBytes(damaged, bytes);

    const LosslessResult good = DecodeLosslessSource(whole.string(), row.variant.kind, (dir / "whole.wav").string());
    const LosslessResult bad = DecodeLosslessSource(damaged.string(), row.variant.kind, (dir / "bad.wav").string());
    ASSERT_EQ(good.outcome, LosslessDecode::kDecoded);
    ASSERT_EQ(bad.outcome, LosslessDecode::kDecoded);
    EXPECT_EQ(good.checksums.damaged, "");
    EXPECT_NE(bad.checksums.damaged.find(" at 0:01."), std::string::npos) << bad.checksums.damaged;
    EXPECT_EQ(bad.samples.frames, good.samples.frames);
    const std::vector<uint8_t> a = ReadBytes(dir / "whole.wav");
    const std::vector<uint8_t> b = ReadBytes(dir / "bad.wav");
    ASSERT_EQ(a.size(), b.size());
    size_t silenced = 0;
    for (size_t i = kHeaderBytes; i + 1 < a.size(); i += 2) {
      const bool same = a[i] == b[i] && a[i + 1] == b[i + 1];
      const bool silent = b[i] == 0 && b[i + 1] == 0;
      ASSERT_TRUE(same || silent) << "sample " << (i - kHeaderBytes) / 2;
      silenced += same ? 0 : 1;
    }
    EXPECT_GT(silenced, 0u);
  }
}

// The user's Stop, arriving while the windows are pumped during the decoding
// (every few seconds of audio at most), ends it there: long before the end
// of the file, and nothing is taken as decoded.
class StopAtFirstPump : public InertUi {
 public:
  PendingMessage PeekPendingMessage() override {
    SetUserAbort(1);
    return PendingMessage::None;
  }
};

TEST(LosslessSource, AStopDuringTheDecodingEndsItWithinSecondsOfAudio) {
  constexpr double kLong = 30.0;
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* output;
    const char* kind;
  } rows[] = {{"wavpack", {"-q", "in.wav", "-o", "a.wv"}, "a.wv", "WavPack"},
              {"flac", {"-s", "in.wav", "-o", "a.flac"}, "a.flac", "FLAC"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    SetUpRun();
    const fs::path dir = MakeTempDir("lossless-stop");
    WriteStereoTone(dir / "in.wav", {.seconds = kLong, .amplitude = 0.3, .noise = 0.02});
    ASSERT_TRUE(RunTool(r.tool, r.args, dir));
    StopAtFirstPump ui;
    InstallUserInterface(&ui);
    const LosslessResult stopped =
        DecodeLosslessSource((dir / r.output).string(), r.kind, (dir / "stopped.wav").string());
    InstallUserInterface(nullptr);
    SetUserAbort(0);
    EXPECT_EQ(stopped.outcome, LosslessDecode::kStopped);
    EXPECT_GT(stopped.samples.frames, 0u);
    EXPECT_LT(stopped.samples.frames, static_cast<uint64_t>(10.0 * 44100));
  }
}

// What is not decoded here: more than two channels (refused before any
// decoding, as the temporary WAV would be), bytes that only begin like a
// WavPack file (left to the graph's decoders), a Stop before the decoding.
TEST(LosslessSource, ManyChannelsUnreadableBytesAndAStopDecodeNothing) {
  SetUpRun();
  const fs::path dir = MakeTempDir("lossless-refused");
  for (const char* tool : {"ffmpeg", "wavpack", "flac"}) ASSERT_FALSE(FindTool(tool).empty()) << tool;
  ASSERT_NO_FATAL_FAILURE(Encode(dir, {"SixChannels", Wav("pcm_s16le", "6"), "wavpack",
                                       {"-q", "{in}", "-o", "{out}"}, "six.wv", "WavPack", 16, false}));
  ASSERT_TRUE(RunTool("flac", {"-s", "-f", (dir / "in.wav").string(), "-o", (dir / "six.flac").string()}, dir));
  for (const char* name : {"six.wv", "six.flac"}) {
    const std::string path = (dir / name).string();
    const LosslessResult r = DecodeLosslessSource(path, LosslessKindOf(path), (dir / "six.wav").string());
    EXPECT_EQ(r.outcome, LosslessDecode::kTooManyChannels) << name;
    EXPECT_EQ(r.channels, 6u) << name;
  }

  std::vector<uint8_t> garbage = {'w', 'v', 'p', 'k'};
  garbage.resize(4096, 0x33);
  WriteBytes(dir / "garbage.wv", garbage);
  EXPECT_EQ(LosslessKindOf((dir / "garbage.wv").string()), "WavPack");
  EXPECT_EQ(DecodeLosslessSource((dir / "garbage.wv").string(), "WavPack", (dir / "g.wav").string()).outcome,
            LosslessDecode::kNotDecoded);

  SetUserAbort(1);
  const LosslessResult stopped = DecodeLosslessSource((dir / "six.wv").string(), "WavPack", (dir / "s.wav").string());
  SetUserAbort(0);
  EXPECT_EQ(stopped.outcome, LosslessDecode::kStopped);
}

// A chained Ogg FLAC file (two streams one after the other) is decoded link
// by link by the graph: libFLAC would read its first link alone.
TEST(LosslessSource, KindsAreToldByTheFirstBytes) {
  SetUpRun();
  const fs::path dir = MakeTempDir("lossless-kinds");
  ASSERT_FALSE(FindTool("flac").empty());
  WriteStereoTone(dir / "in.wav", {.seconds = 1.0, .amplitude = 0.3});
  for (const char* serial : {"1", "2"}) {
    ASSERT_TRUE(RunTool("flac", {"-s", "-f", "--ogg", "--serial-number=" + std::string(serial),
                                 (dir / "in.wav").string(), "-o", (dir / (std::string(serial) + ".oga")).string()},
                        dir));
  }
  std::vector<uint8_t> chained = ReadBytes(dir / "1.oga");
  const std::vector<uint8_t> second = ReadBytes(dir / "2.oga");
  chained.insert(chained.end(), second.begin(), second.end());
  WriteBytes(dir / "chained.oga", chained);
  ASSERT_TRUE(RunTool("flac", {"-s", "-f", (dir / "in.wav").string(), "-o", (dir / "a.flac").string()}, dir));
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  tagged.resize(20, 0);
  const std::vector<uint8_t> flac = ReadBytes(dir / "a.flac");
  tagged.insert(tagged.end(), flac.begin(), flac.end());
  WriteBytes(dir / "tagged.flac", tagged);

  const struct {
    const char* file;
    const char* kind;
  } rows[] = {{"1.oga", "Ogg FLAC"}, {"chained.oga", ""}, {"tagged.flac", "FLAC"}, {"in.wav", ""}};
  for (const auto& r : rows) EXPECT_EQ(LosslessKindOf((dir / r.file).string()), r.kind) << r.file;
  const LosslessResult tagDecoded =
      DecodeLosslessSource((dir / "tagged.flac").string(), "FLAC", (dir / "t.wav").string());
  EXPECT_EQ(tagDecoded.outcome, LosslessDecode::kDecoded);
  EXPECT_EQ(tagDecoded.samples.frames, 44100u);
}

// Tags a tagger appends after the stream (ID3v1, APE) are no frames: libFLAC
// is not given them, and a whole file with them is whole.
TEST(LosslessSource, TagsAfterAFlacStreamAreNoDamage) {
  SetUpRun();
  const fs::path dir = MakeTempDir("lossless-trailing-tags");
  ASSERT_FALSE(FindTool("flac").empty());
  WriteStereoTone(dir / "in.wav", {.seconds = 1.0, .amplitude = 0.3, .noise = 0.01});
  ASSERT_TRUE(RunTool("flac", {"-s", "-f", (dir / "in.wav").string(), "-o", (dir / "a.flac").string()}, dir));
  const std::vector<uint8_t> flac = ReadBytes(dir / "a.flac");
  std::vector<uint8_t> id3v1(128, 0x20);
  std::memcpy(id3v1.data(), "TAG", 3);
  std::memcpy(id3v1.data() + 3, "A title", 7);
  // An APE tag of version 2 with its footer only: a 32-byte footer whose
  // size counts one item of 20 bytes before it.
  std::vector<uint8_t> ape = {0, 0, 0, 0, 0, 0, 0, 0};
  ape.resize(20, 0);
  ape[0] = 3;  // the item's value: 3 bytes
  std::memcpy(ape.data() + 8, "Tit", 4);
  std::memcpy(ape.data() + 13, "abc", 3);
  std::vector<uint8_t> footer = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 52, 0, 0, 0, 1, 0, 0, 0};
  footer.resize(32, 0);
  ape.insert(ape.end(), footer.begin(), footer.end());
  const struct {
    const char* name;
    std::vector<uint8_t> after;
  } rows[] = {{"an ID3v1 tag", id3v1}, {"an APE tag", ape}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> tagged = flac;
    tagged.insert(tagged.end(), r.after.begin(), r.after.end());
    WriteBytes(dir / "tagged.flac", tagged);
    const LosslessResult decoded =
        DecodeLosslessSource((dir / "tagged.flac").string(), "FLAC", (dir / "t.wav").string());
    EXPECT_EQ(decoded.outcome, LosslessDecode::kDecoded);
    EXPECT_EQ(decoded.samples.frames, 44100u);
    EXPECT_NE(decoded.checksums.checked, "");
    EXPECT_EQ(decoded.checksums.damaged, "");
  }
}

}  // namespace
