// The built program, unattended, with "Delete After Processing" on, over
// files made by the encoders users have: a whole file of every kind goes to
// the trash (status 0); one cut short, inside a frame, at half or between
// two frames of a file that counts them, or damaged inside, is restored as
// far as it goes and kept, with a report line that says it is cut short or
// damaged (status 1); one of a kind whose length cannot be read from its
// bytes is kept with a line that says so (status 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// What is done to the file once made: nothing; cut inside a frame in its
// middle, or exactly between two frames three quarters through; its last
// byte taken off; 2 KB of zeros written over whole frames in its middle; its first
// edit made to start at media time 0 (as other writers make it); a 5-byte
// annotation chunk, with its pad byte, put in front of its first chunk; cut
// where its last WavPack block starts (the block without samples that holds
// the MD5 checksum, after every block of audio); its last ASF data packet
// taken out, and the packet counts and sizes of its header made to agree,
// so that only what it decodes to shows it.
enum class Cut {
  None,
  InsideMiddleFrame,
  BetweenFrames,
  LastByte,
  ZerosOverMiddleFrames,
  EditFromTheStart,
  OddChunkFirst,
  BeforeLastWavPackBlock,
  LastAsfPacket
};

struct Row {
  const char* name;
  const char* output;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files, in an argument or as one
  Cut cut;
  const char* line;  // a line of the report of a kept source
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

const char* const kCutShort = " is cut short: ";
const char* const kUnchecked = "cannot be checked against what was restored";
const char* const kDamaged = " is damaged: ";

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
    // Damage inside a stream that counts nothing, which the decoder passes
    // over: the walk meets bytes that are no frames.
    {"LameMp3WithoutInfoZerosOverMiddleFrames", "a.mp3", "lame", {"--quiet", "-t", "-b", "128", "{in}", "{out}"},
     Cut::ZerosOverMiddleFrames, kDamaged},
    {"FfmpegAdtsZerosOverMiddleFrames", "a.aac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "adts", "{out}"},
     Cut::ZerosOverMiddleFrames, kDamaged},
    // MPEG-2 Layer III: its Info header lies after shorter side information.
    {"Lame22kMp3WithInfoCutBetweenFrames", "a.mp3", "lame",
     {"--quiet", "--resample", "22.05", "-b", "64", "{in}", "{out}"}, Cut::BetweenFrames, kCutShort},
    {"FfmpegAacInM4aEditedFromTheStart", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"},
     Cut::EditFromTheStart, nullptr},
    {"FfmpegAiffWithAnOddChunkFirst", "a.aiff", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::OddChunkFirst,
     nullptr},
    {"FfmpegW64", "a.w64", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::None, nullptr},
    {"FfmpegCaf", "a.caf", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::None, nullptr},
    {"FfmpegW64CutAtHalf", "a.w64", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::InsideMiddleFrame,
     kCutShort},
    {"FfmpegCafCutByOneByte", "a.caf", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::LastByte, kCutShort},
    // The time at which the audio read from the file stops, as every other
    // kind says it.
    {"FfmpegW64CutAtHalfSaysWhen", "a.w64", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::InsideMiddleFrame,
     "of audio that its header announces, after 2.0 s of audio."},
    {"FfmpegCafCutAtHalfSaysWhen", "a.caf", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::InsideMiddleFrame,
     "of audio that its header announces, after 2.0 s of audio."},
    // Its APE tag cut short: no damage between its frames.
    {"FfmpegTtaCutByOneByte", "a.tta", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"}, Cut::LastByte,
     "is cut short: the tag after its last frame is cut short: the file holds 92 of its 93 bytes"},
    // Every sample is there, but not the checksum the file says it holds.
    {"WavpackMd5CutBeforeItsLastBlock", "a.wv", "wavpack", {"-q", "-m", "{in}", "-o", "{out}"},
     Cut::BeforeLastWavPackBlock, "is damaged: the MD5 checksum of its audio, which it announces, is not in it"},
    // Whole files of every kind whose file states its length, as their
    // encoders make them: each decodes to no more than its file states.
    {"OggencVorbis", "a.ogg", "oggenc", {"-Q", "-o", "{out}", "{in}"}, Cut::None, nullptr},
    {"FfmpegOpusInOgg", "a.opus", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, Cut::None,
     nullptr},
    {"FlacInOgg", "a.oga", "flac", {"-s", "--ogg", "-o", "{out}", "{in}"}, Cut::None, nullptr},
    {"FfmpegSpeexInOgg", "a.spx", "ffmpeg", {"-v", "error", "-i", "{in}", "-ar", "16000", "-c:a", "libspeex", "{out}"},
     Cut::None, nullptr},
    {"WavpackWhole", "a.wv", "wavpack", {"-q", "{in}", "-o", "{out}"}, Cut::None, nullptr},
    {"FfmpegTta", "a.tta", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"}, Cut::None, nullptr},
    {"FfmpegAlacInM4a", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "alac", "{out}"}, Cut::None, nullptr},
    {"FfmpegAacInM4aInFragments", "a.m4a", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "{out}"},
     Cut::None, nullptr},
    // Fragments whose index ends with an entry at byte 0, for a fragment
    // its writer began with the last samples and never wrote.
    {"GstreamerAacInM4aInFragments", "a.m4a", "gst-launch-1.0",
     {"-q", "filesrc", "location=in.wav", "!", "wavparse", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux",
      "fragment-duration=1000", "!", "filesink", "location=a.m4a"},
     Cut::None, nullptr},
    {"GstreamerAlacInM4aInFragments", "a.m4a", "gst-launch-1.0",
     {"-q", "filesrc", "location=in.wav", "!", "wavparse", "!", "audioconvert", "!", "avenc_alac", "!", "mp4mux",
      "fragment-duration=1000", "!", "filesink", "location=a.m4a"},
     Cut::None, nullptr},
    // The duration of its fragments rounded down to its movie's time scale
    // (1800 ticks a second), a few samples short of them, where its
    // decoder stops: 200 and 333 blocks of 1024 samples, not the WAV.
    {"GstreamerVoaacencInM4aInFragments", "a.m4a", "gst-launch-1.0",
     {"-q", "audiotestsrc", "num-buffers=200", "volume=0.3", "!", "audioconvert", "!", "voaacenc", "!", "mp4mux",
      "fragment-duration=1000", "!", "filesink", "location=a.m4a"},
     Cut::None, nullptr},
    {"GstreamerAlacInM4aInShorterFragments", "a.m4a", "gst-launch-1.0",
     {"-q", "audiotestsrc", "num-buffers=333", "volume=0.3", "!", "audioconvert", "!", "avenc_alac", "!", "mp4mux",
      "fragment-duration=700", "!", "filesink", "location=a.m4a"},
     Cut::None, nullptr},
    // Its last granule position counts the encoder's lookahead past its
    // last packet: 349 samples in ultra-wideband, 143 in wideband.
    {"GstreamerSpeexInOgg", "a.spx", "gst-launch-1.0",
     {"-q", "filesrc", "location=in.wav", "!", "wavparse", "!", "audioconvert", "!", "speexenc", "!", "oggmux", "!",
      "filesink", "location=a.spx"},
     Cut::None, nullptr},
    {"GstreamerWidebandSpeexInOgg", "a.spx", "gst-launch-1.0",
     {"-q", "filesrc", "location=in.wav", "!", "wavparse", "!", "audioconvert", "!", "audioresample", "!",
      "audio/x-raw,rate=22050,channels=1", "!", "speexenc", "!", "oggmux", "!", "filesink", "location=a.spx"},
     Cut::None, nullptr},
    {"FfmpegAiff", "a.aiff", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::None, nullptr},
    {"FfmpegAu", "a.au", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::None, nullptr},
    {"FfmpegVorbisInMka", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"}, Cut::None,
     nullptr},
    {"FfmpegAacInMka", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"}, Cut::None, nullptr},
    {"FfmpegOpusInWebm", "a.webm", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, Cut::None,
     nullptr},
    // WMA as ffmpeg and GStreamer make it, of rates whose frames last no
    // whole number of milliseconds (2048 samples at 48 kHz: 42.67 ms) and
    // ones whose frames do: the play duration, in whole milliseconds or in
    // 100 ns units, and the times of the packets agree with the decode.
    {"FfmpegWma48k", "a.wma", "ffmpeg", {"-v", "error", "-i", "{in}", "-ar", "48000", "-c:a", "wmav2", "{out}"},
     Cut::None, nullptr},
    {"FfmpegWma1Mono32k", "a.wma", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-ac", "1", "-ar", "32000", "-c:a", "wmav1", "{out}"}, Cut::None, nullptr},
    {"FfmpegWma22k", "a.wma", "ffmpeg", {"-v", "error", "-i", "{in}", "-ar", "22050", "-c:a", "wmav2", "{out}"},
     Cut::None, nullptr},
    {"GstreamerWma", "a.wma", "gst-launch-1.0",
     {"-q", "filesrc", "location={in}", "!", "wavparse", "!", "audioconvert", "!", "avenc_wmav2", "!", "asfmux", "!",
      "filesink", "location={out}"},
     Cut::None, nullptr},
    {"GstreamerWma1Mono48k", "a.wma", "gst-launch-1.0",
     {"-q", "filesrc", "location={in}", "!", "wavparse", "!", "audioconvert", "!", "audioresample", "!",
      "audio/x-raw,rate=48000,channels=1", "!", "avenc_wmav1", "!", "asfmux", "!", "filesink", "location={out}"},
     Cut::None, nullptr},
    // One packet less, of a few frames: what the play duration may say
    // beyond the last sample is less than a frame.
    {"FfmpegWma48kWithoutItsLastPacket", "a.wma", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-ar", "48000", "-c:a", "wmav2", "{out}"}, Cut::LastAsfPacket,
     " is damaged or cut short: it decodes to "},
    // No reading of its length: a Creative Voice file.
    {"FfmpegVocWhole", "a.voc", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, Cut::None, kUnchecked},
};

uint64_t Le64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | b[at + k];
  return v;
}

void PutLe64At(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Takes the last data packet out of an ASF file and says so in its file
// properties (the file's size and packet count) and its data object (its
// size and packet count).
void TakeOutLastAsfPacket(std::vector<uint8_t>& bytes) {
  const std::string properties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  const auto found = std::search(bytes.begin(), bytes.end(), properties.begin(), properties.end(),
                                 [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); });
  ASSERT_NE(found, bytes.end());
  const size_t at = static_cast<size_t>(found - bytes.begin());
  ASSERT_GT(bytes.size(), 104u);
  const uint64_t packets = Le64At(bytes, at + 56);
  // The least size of a packet, the most after it: the two are one.
  const uint32_t packetBytes = static_cast<uint32_t>(Le64At(bytes, at + 92));
  const size_t data = static_cast<size_t>(Le64At(bytes, 16));
  ASSERT_GT(packets, 2u);
  ASSERT_GE(bytes.size(), data + 50 + packets * packetBytes);
  const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(data + 50 + (packets - 1) * packetBytes);
  bytes.erase(last, last + packetBytes);
  PutLe64At(bytes, at + 40, Le64At(bytes, at + 40) - packetBytes);
  PutLe64At(bytes, at + 56, packets - 1);
  PutLe64At(bytes, data + 16, Le64At(bytes, data + 16) - packetBytes);
  PutLe64At(bytes, data + 40, packets - 1);
}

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
  for (std::string a : r.args) {
    for (const auto& [name, path] : {std::pair<std::string, fs::path>{"{in}", folder / "in.wav"},
                                     std::pair<std::string, fs::path>{"{out}", folder / r.output}}) {
      const size_t at = a.find(name);
      if (at != std::string::npos) a.replace(at, name.size(), path.string());
    }
    args.push_back(a);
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
  } else if (r.cut == Cut::BetweenFrames) {
    const std::vector<Packet> packets = PacketsOf(folder / r.output);
    const auto later = std::find_if(packets.begin(), packets.end(),
                                    [&](const Packet& p) { return p.pos > bytes.size() * 3 / 4; });
    ASSERT_NE(later, packets.end());
    bytes.resize(later->pos);
  } else if (r.cut == Cut::ZerosOverMiddleFrames) {
    // From the start of a frame to the start of another, so that every frame
    // left is whole and the decoder gives all of them: only the bytes show
    // the damage.
    const std::vector<Packet> packets = PacketsOf(folder / r.output);
    const auto first = std::find_if(packets.begin(), packets.end(),
                                    [&](const Packet& p) { return p.pos >= bytes.size() / 2; });
    ASSERT_NE(first, packets.end());
    const auto after = std::find_if(first, packets.end(), [&](const Packet& p) { return p.pos >= first->pos + 2048; });
    ASSERT_NE(after, packets.end());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(first->pos),
              bytes.begin() + static_cast<std::ptrdiff_t>(after->pos), uint8_t{0});
  } else if (r.cut == Cut::EditFromTheStart) {
    // The media time of its one edit (version 0): after the box's version,
    // flags, entry count and the edit's duration.
    const std::string elst = "elst";
    const auto at = std::search(bytes.begin(), bytes.end(), elst.begin(), elst.end());
    ASSERT_NE(at, bytes.end());
    ASSERT_EQ(at[4], 0);
    ASSERT_NE(std::count(at + 16, at + 20, uint8_t{0}), 4);
    std::fill_n(at + 16, 4, uint8_t{0});
  } else if (r.cut == Cut::BeforeLastWavPackBlock) {
    const std::string id = "wvpk";
    const auto last = std::find_end(bytes.begin(), bytes.end(), id.begin(), id.end());
    ASSERT_NE(last, bytes.end());
    ASSERT_GT(last - bytes.begin(), 32);
    // Its block holds no samples (the count after the header's size, version,
    // track and index fields and the total and first sample).
    ASSERT_EQ(std::count(last + 20, last + 24, uint8_t{0}), 4);
    bytes.erase(last, bytes.end());
  } else if (r.cut == Cut::LastAsfPacket) {
    TakeOutLastAsfPacket(bytes);
    if (HasFatalFailure()) return;
  } else if (r.cut == Cut::OddChunkFirst) {
    const std::vector<uint8_t> anno = {'A', 'N', 'N', 'O', 0, 0, 0, 5, 'n', 'o', 't', 'e', '.', 0};
    ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "AIFF");
    bytes.insert(bytes.begin() + 12, anno.begin(), anno.end());
    const uint32_t form = (uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 | bytes[7]) +
                          static_cast<uint32_t>(anno.size());
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(form >> (24 - 8 * i));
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
