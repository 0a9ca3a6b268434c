// What the bytes of files made by the encoders users have say of their
// length, whole and cut: at half, by one byte, by one to four frames, half
// way inside the last frame, and with an ID3v1 tag appended after the cut.
// The input is 4 s of a 16-bit stereo tone at 44.1 kHz (176400 samples), so
// the length each file holds is known without asking the code under test;
// where a cut falls is found with ffprobe, which lists each packet's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codec/SourceLength.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kInput = 176400;  // 4 s at 44.1 kHz
constexpr double kSeconds = 4.0;

// What a whole file must count: samples at rate in [least, most], and a
// multiple of frame when frame is not 0.
struct Whole {
  uint32_t rate = 44100;
  uint64_t least = kInput;
  uint64_t most = kInput;
  uint64_t frame = 0;
};

Whole Exactly(uint64_t samples, uint32_t rate = 44100) { return {rate, samples, samples, 0}; }
// Whole frames of a stream without a container, beginning with priming of
// at least `priming` samples.
Whole Frames(uint64_t frame, uint64_t priming, uint64_t extra) {
  return {44100, kInput + priming, kInput + priming + extra, frame};
}

// How cuts between two frames show.
enum class Between {
  Unseen,   // a stream without a count: the file is a shorter whole stream
  Seen,     // a count of frames or samples shows it
  NoFrames  // its packets are no frames a file can be cut between (a container)
};

struct Encoding {
  const char* name;
  const char* output;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  const char* kind;
  Whole whole;
  Between between;
  uint32_t frameSamples = 0;  // of each packet, for the cuts between frames
  // ffmpeg's codec that the input is rewritten with before it is encoded
  // ("pcm_s32le"); none: the 16-bit input as it is.
  const char* inputCodec = nullptr;
};

std::ostream& operator<<(std::ostream& out, const Encoding& e) { return out << e.name; }

const Encoding kEncodings[] = {
    {"LameCbrWithInfo", "a.mp3", "lame", {"--quiet", "-b", "128", "{in}", "{out}"}, "MP3", Exactly(kInput),
     Between::Seen, 1152},
    {"LameVbrWithInfo", "a.mp3", "lame", {"--quiet", "-V", "4", "{in}", "{out}"}, "MP3", Exactly(kInput),
     Between::Seen, 1152},
    {"LameWithoutInfo", "a.mp3", "lame", {"--quiet", "-t", "-b", "128", "{in}", "{out}"}, "MP3",
     Frames(1152, 576, 2304), Between::Unseen, 1152},
    {"FfmpegMp3", "a.mp3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "-b:a", "128k", "{out}"},
     "MP3", Exactly(kInput), Between::Seen, 1152},
    {"FfmpegMp3WithoutInfo", "a.mp3", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "-write_xing", "0", "{out}"}, "MP3",
     Frames(1152, 576, 2304), Between::Unseen, 1152},
    {"FfmpegMp2", "a.mp2", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "mp2", "{out}"}, "MP2",
     Frames(1152, 0, 1152), Between::Unseen, 1152},
    {"FfmpegAdts", "a.aac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "-f", "adts", "{out}"},
     "AAC (ADTS)", Frames(1024, 1024, 1024), Between::Unseen, 1024},
    {"FfmpegAc3", "a.ac3", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"}, "AC3",
     Frames(1536, 0, 1536 + 256), Between::Unseen, 1536},
    {"FfmpegDts", "a.dts", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "dca", "-strict", "-2", "{out}"}, "DTS",
     Frames(512, 0, 1024), Between::Unseen, 512},
    // The edit list gives the length to a millisecond of the movie's time
    // scale: 44 samples at 44.1 kHz.
    {"FfmpegAacInM4a", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"}, "MP4",
     {44100, kInput - 44, kInput, 0}, Between::NoFrames},
    {"FfmpegAacInM4aMovieFirst", "a.m4a", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "aac", "-movflags", "+faststart", "{out}"}, "MP4",
     {44100, kInput - 44, kInput, 0}, Between::NoFrames},
    {"FfmpegAlacInM4a", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "alac", "{out}"}, "MP4",
     {44100, kInput - 44, kInput, 0}, Between::NoFrames},
    {"Flac", "a.flac", "flac", {"--silent", "-o", "{out}", "{in}"}, "FLAC", Exactly(kInput), Between::Seen, 0},
    {"FfmpegFlac", "a.flac", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "flac", "{out}"}, "FLAC",
     Exactly(kInput), Between::Seen, 0},
    // Every frame header of a 32-bit stream gives its sample size as code 7.
    {"Flac32", "a.flac", "flac", {"--silent", "-o", "{out}", "{in}"}, "FLAC", Exactly(kInput), Between::Seen, 0,
     "pcm_s32le"},
    {"Flac24", "a.flac", "flac", {"--silent", "-o", "{out}", "{in}"}, "FLAC", Exactly(kInput), Between::Seen, 0,
     "pcm_s24le"},
    {"Oggenc", "a.ogg", "oggenc", {"--quiet", "-o", "{out}", "{in}"}, "Ogg Vorbis", Exactly(kInput),
     Between::NoFrames},
    {"FfmpegVorbis", "a.ogg", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"}, "Ogg Vorbis",
     Exactly(kInput), Between::NoFrames},
    // Opus counts at 48 kHz, its pre-skip taken off.
    {"Opusenc", "a.opus", "opusenc", {"--quiet", "{in}", "{out}"}, "Ogg Opus", Exactly(192000, 48000),
     Between::NoFrames},
    {"FfmpegOpus", "a.opus", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, "Ogg Opus",
     Exactly(192000, 48000), Between::NoFrames},
    {"Wavpack", "a.wv", "wavpack", {"-q", "{in}", "-o", "{out}"}, "WavPack", Exactly(kInput), Between::NoFrames},
    {"FfmpegWavpack", "a.wv", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wavpack", "{out}"}, "WavPack",
     Exactly(kInput), Between::NoFrames},
    {"FfmpegTta", "a.tta", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"}, "TTA", Exactly(kInput),
     Between::NoFrames},
    {"FfmpegAiff", "a.aiff", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, "AIFF", Exactly(kInput),
     Between::NoFrames},
    {"FfmpegAu", "a.au", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"}, "AU", Exactly(kInput), Between::NoFrames},
    // The play duration of an ASF file runs past the last sample by up to a
    // frame of the codec.
    {"FfmpegWma", "a.wma", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "wmav2", "{out}"}, "WMA (ASF)",
     {44100, kInput, kInput + 4096, 0}, Between::NoFrames},
    // Matroska's duration is given to a millisecond; less the codec delay and
    // the last block's discarded padding, it lies within 30 ms below the
    // recording (and after an MP3 stream's priming and padding, above it).
    {"FfmpegOpusInMka", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}, "Matroska",
     {48000, 192000 - 1440, 192000, 0}, Between::NoFrames},
    {"FfmpegMp3InMka", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "{out}"}, "Matroska",
     {44100, kInput - 1323, kInput + 2304, 0}, Between::NoFrames},
    // A Vorbis stream's first packet gives no audio, though its duration
    // may be counted: half a long block of 2048 samples below the duration.
    {"FfmpegVorbisInMka", "a.mka", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"}, "Matroska",
     {44100, kInput - 1024 - 2 * 45, kInput, 0}, Between::NoFrames},
    {"FfmpegVorbisInWebm", "a.webm", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"},
     "Matroska", {44100, kInput - 1024 - 2 * 45, kInput, 0}, Between::NoFrames},
    // Fragments of half a second and the index of them at the end: every
    // coded sample, the encoder's priming too.
    {"FfmpegFragmentedM4a", "a.m4a", "ffmpeg",
     {"-v", "error", "-i", "{in}", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "500000",
      "{out}"},
     "MP4", {44100, kInput + 1024, kInput + 2048, 0}, Between::NoFrames},
};

// Where each frame of a FLAC file lies, as flac's own analysis lists it
// ("frame=0<TAB>offset=8272<TAB>bits=32448<TAB>..."): ffprobe of some
// versions lists no packet of a 32-bit stream.
std::vector<Packet> FlacFramesOf(const fs::path& file) {
  const fs::path analysis = file.parent_path() / "frames.ana";
  std::string printed;
  if (!RunTool("flac", {"--silent", "--analyze", "-f", "-o", analysis.string(), file.string()}, file.parent_path(),
               &printed)) {
    return {};
  }
  std::vector<Packet> frames;
  std::istringstream lines(ReadString(analysis));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("frame=", 0) != 0) continue;
    const size_t offset = line.find("\toffset=");
    const size_t bits = line.find("\tbits=");
    if (offset == std::string::npos || bits == std::string::npos) continue;
    Packet p;
    p.pos = std::stoull(line.substr(offset + 8));
    p.size = std::stoull(line.substr(bits + 6)) / 8;
    frames.push_back(p);
  }
  return frames;
}

class EncodedSourceLengthTest : public ::testing::TestWithParam<Encoding> {
 protected:
  void SetUp() override {
    const Encoding& e = GetParam();
    if (FindTool(e.tool).empty()) GTEST_FAIL() << "this machine has no " << e.tool << " (scripts/install-deps.sh)";
    dir = MakeTempDir("encoded");
    StereoTone tone;
    tone.seconds = kSeconds;
    tone.overtone3k = 0.1;
    WriteStereoTone(dir / "in.wav", tone);
    if (e.inputCodec != nullptr) {
      std::string said;
      ASSERT_TRUE(RunTool("ffmpeg",
                          {"-v", "error", "-i", (dir / "in.wav").string(), "-c:a", e.inputCodec, "-bitexact",
                           (dir / "wide.wav").string()},
                          dir, &said))
          << said;
      fs::rename(dir / "wide.wav", dir / "in.wav");
    }
    std::string printed;
    ASSERT_TRUE(EncodeInFolder(e.tool, e.args, dir, e.output, &printed)) << printed;
    whole = ReadBytes(dir / e.output);
    ASSERT_FALSE(whole.empty());
  }

  SourceLength Read(const std::vector<uint8_t>& bytes, const std::string& name) {
    const fs::path file = dir / (name + fs::path(GetParam().output).extension().string());
    WriteBytes(file, bytes);
    return ReadSourceLength(file.string());
  }

  std::vector<Packet> Packets() {
    std::vector<Packet> packets = PacketsOf(dir / GetParam().output);
    if (packets.empty() && std::string(GetParam().tool) == "flac") packets = FlacFramesOf(dir / GetParam().output);
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.pos < b.pos; });
    return packets;
  }

  std::vector<uint8_t> Head(uint64_t bytes) const {
    return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(bytes));
  }

  fs::path dir;
  std::vector<uint8_t> whole;
};

std::vector<uint8_t> WithId3v1(std::vector<uint8_t> bytes) {
  bytes.push_back('T');
  bytes.push_back('A');
  bytes.push_back('G');
  bytes.resize(bytes.size() + 125, 'x');
  return bytes;
}

bool ShowsNotWhole(const SourceLength& l) { return !l.cut.empty() || !l.damaged.empty(); }

TEST_P(EncodedSourceLengthTest, AWholeFileCountsTheRecordingAndShowsNoCut) {
  const Encoding& e = GetParam();
  const SourceLength l = ReadSourceLength((dir / e.output).string());
  EXPECT_EQ(l.kind, e.kind);
  ASSERT_TRUE(l.counted) << l.uncounted;
  EXPECT_EQ(l.rate, e.whole.rate);
  EXPECT_GE(l.samples, e.whole.least);
  EXPECT_LE(l.samples, e.whole.most);
  if (e.whole.frame != 0) {
    EXPECT_EQ(l.samples % e.whole.frame, 0u) << l.samples;
  }
  EXPECT_EQ(l.cut, "");
  EXPECT_EQ(l.damaged, "");
  EXPECT_FALSE(l.countedBy.empty());
}

TEST_P(EncodedSourceLengthTest, ACutAtHalfOrByOneByteShows) {
  // Half way inside the packet that holds the middle byte: a cut right
  // between two frames of a stream without a count cannot show.
  const std::vector<Packet> packets = Packets();
  ASSERT_GE(packets.size(), 2u);
  const auto middle = std::find_if(packets.begin(), packets.end(),
                                   [&](const Packet& p) { return p.pos + p.size > whole.size() / 2; });
  ASSERT_NE(middle, packets.end());
  const SourceLength half = Read(Head(middle->pos + middle->size / 2), "half");
  EXPECT_TRUE(ShowsNotWhole(half)) << half.samples;
  const SourceLength byOne = Read(Head(whole.size() - 1), "one-byte");
  EXPECT_TRUE(ShowsNotWhole(byOne)) << byOne.samples;
}

TEST_P(EncodedSourceLengthTest, ACutInsideTheLastFrameShowsWithAnId3v1TagAfterIt) {
  const std::vector<Packet> packets = Packets();
  ASSERT_GE(packets.size(), 2u);
  const Packet& last = packets.back();
  const std::vector<uint8_t> inside = Head(last.pos + last.size / 2);
  EXPECT_TRUE(ShowsNotWhole(Read(inside, "inside")));
  EXPECT_TRUE(ShowsNotWhole(Read(WithId3v1(inside), "inside-tagged")));
  // Half way inside a frame in the middle of the file, too.
  const Packet& middle = packets[packets.size() / 2];
  EXPECT_TRUE(ShowsNotWhole(Read(WithId3v1(Head(middle.pos + middle.size / 2)), "middle-tagged")));
}

// The bytes of the tags that end the file (an APEv2 tag, as ffmpeg writes
// after WavPack and TTA streams; an ID3v1 tag): no part of the recording.
uint64_t TrailingTagBytes(const std::vector<uint8_t>& bytes) {
  uint64_t tags = 0;
  if (bytes.size() >= 128 && std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3) == 0) tags += 128;
  const size_t footer = bytes.size() - tags - 32;
  if (bytes.size() >= tags + 32 && std::memcmp(bytes.data() + footer, "APETAGEX", 8) == 0) {
    const uint32_t size = bytes[footer + 12] | (bytes[footer + 13] << 8) | (bytes[footer + 14] << 16) |
                          (uint32_t{bytes[footer + 15]} << 24);
    const bool header = (bytes[footer + 23] & 0x80) != 0;
    tags += size + (header ? 32 : 0);
  }
  return tags;
}

// Wherever the file is cut before the end of its recording, its bytes never
// pass for the whole file: they show the cut or the damage, count no length,
// or count less. Every length in the last 3000 bytes and 100 others spread
// over the file are tried.
TEST_P(EncodedSourceLengthTest, NoCutPassesForTheWholeFile) {
  const SourceLength full = ReadSourceLength((dir / GetParam().output).string());
  ASSERT_TRUE(full.counted);
  const uint64_t recordingEnd = whole.size() - TrailingTagBytes(whole);
  std::vector<uint64_t> lengths;
  for (uint64_t n = recordingEnd > 3000 ? recordingEnd - 3000 : 1; n < recordingEnd; ++n) lengths.push_back(n);
  for (uint64_t i = 1; i <= 100; ++i) lengths.push_back(recordingEnd * i / 101);
  // One file, cut shorter and shorter.
  std::sort(lengths.rbegin(), lengths.rend());
  const fs::path file = dir / ("prefix" + fs::path(GetParam().output).extension().string());
  WriteBytes(file, whole);
  for (const uint64_t n : lengths) {
    fs::resize_file(file, n);
    const SourceLength l = ReadSourceLength(file.string());
    const bool passes = l.counted && l.cut.empty() && l.damaged.empty() && l.samples >= full.samples;
    ASSERT_FALSE(passes) << "cut to " << n << " of " << whole.size() << " bytes, it counts " << l.samples;
  }
}

// The encodings whose packets are frames a file can be cut between.
class CutBetweenFramesTest : public EncodedSourceLengthTest {};

TEST_P(CutBetweenFramesTest, ShowsWhereTheFileCountsItsFrames) {
  const Encoding& e = GetParam();
  const std::vector<Packet> packets = Packets();
  ASSERT_GT(packets.size(), 8u);
  const SourceLength whole = ReadSourceLength((dir / e.output).string());
  for (uint64_t frames = 1; frames <= 4; ++frames) {
    SCOPED_TRACE(frames);
    const std::vector<uint8_t> cut = Head(packets[packets.size() - frames].pos);
    for (const bool tagged : {false, true}) {
      const SourceLength l = Read(tagged ? WithId3v1(cut) : cut, tagged ? "between-tagged" : "between");
      if (e.between == Between::Seen) {
        EXPECT_FALSE(l.cut.empty()) << l.samples;
      } else {
        // No count: the file is a whole stream, shorter by those frames.
        EXPECT_EQ(l.cut, "");
        EXPECT_EQ(l.damaged, "");
        EXPECT_EQ(l.samples, whole.samples - frames * e.frameSamples);
      }
    }
  }
}

std::string NameOf(const ::testing::TestParamInfo<Encoding>& info) { return info.param.name; }

std::vector<Encoding> FrameEncodings() {
  std::vector<Encoding> frames;
  for (const Encoding& e : kEncodings) {
    if (e.between != Between::NoFrames) frames.push_back(e);
  }
  return frames;
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedSourceLengthTest, ::testing::ValuesIn(kEncodings), NameOf);
INSTANTIATE_TEST_SUITE_P(Encoders, CutBetweenFramesTest, ::testing::ValuesIn(FrameEncodings()), NameOf);

// Files of one stream after another (a radio capture, a joined album side)
// last as long as all their streams: each stream's last granule position,
// less its own pre-skip, added up.
class ChainedOggTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> Encode(const char* tool, double seconds, const char* name) {
    StereoTone tone;
    tone.seconds = seconds;
    const fs::path in = dir / (std::string(name) + ".wav");
    WriteStereoTone(in, tone);
    const fs::path out = dir / name;
    std::vector<std::string> args = std::string(tool) == "oggenc"
                                        ? std::vector<std::string>{"--quiet", "-o", out.string(), in.string()}
                                        : std::vector<std::string>{"--quiet", in.string(), out.string()};
    EXPECT_TRUE(RunTool(tool, args, dir));
    return ReadBytes(out);
  }
  fs::path dir = MakeTempDir("chained");
};

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ChainedOggTest, EveryStreamCounts) {
  for (const char* tool : {"oggenc", "opusenc"}) {
    if (FindTool(tool).empty()) GTEST_FAIL() << "this machine has no " << tool;
  }
  const std::vector<uint8_t> vorbis4 = Encode("oggenc", 4.0, "v4.ogg");
  const std::vector<uint8_t> vorbis2 = Encode("oggenc", 2.0, "v2.ogg");
  const std::vector<uint8_t> opus4 = Encode("opusenc", 4.0, "o4.opus");
  const std::vector<uint8_t> opus2 = Encode("opusenc", 2.0, "o2.opus");
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* kind;
    uint32_t rate;
    uint64_t samples;
  };
  const Row rows[] = {
      {"two Vorbis streams", Joined(vorbis4, vorbis2), "Ogg Vorbis", 44100, 176400 + 88200},
      {"three Vorbis streams", Joined(Joined(vorbis2, vorbis4), vorbis2), "Ogg Vorbis", 44100, 88200 * 2 + 176400},
      {"two Opus streams, each with its pre-skip", Joined(opus4, opus2), "Ogg Opus", 48000, 192000 + 96000},
      // An Opus stream after a Vorbis one, counted in the first one's rate.
      {"Vorbis, then Opus", Joined(vorbis4, opus2), "Ogg", 44100, 176400 + 88200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteBytes(dir / "chain.ogg", r.bytes);
    SourceLength l = ReadSourceLength((dir / "chain.ogg").string());
    EXPECT_EQ(l.kind, r.kind);
    ASSERT_TRUE(l.counted) << l.uncounted;
    EXPECT_EQ(l.rate, r.rate);
    EXPECT_EQ(l.samples, r.samples);
    EXPECT_EQ(l.cut, "");
    EXPECT_EQ(l.damaged, "");
    // Cut inside its last stream, also on a page boundary.
    const std::vector<uint8_t> cut(r.bytes.begin(), r.bytes.end() - static_cast<std::ptrdiff_t>(r.bytes.size() / 8));
    WriteBytes(dir / "cut.ogg", cut);
    l = ReadSourceLength((dir / "cut.ogg").string());
    EXPECT_FALSE(l.cut.empty());
    size_t lastPage = r.bytes.size() - 4;
    while (lastPage > 0 && !(r.bytes[lastPage] == 'O' && r.bytes[lastPage + 1] == 'g' && r.bytes[lastPage + 2] == 'g' &&
                             r.bytes[lastPage + 3] == 'S')) {
      --lastPage;
    }
    WriteBytes(dir / "cut.ogg", std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(lastPage)));
    l = ReadSourceLength((dir / "cut.ogg").string());
    EXPECT_EQ(l.cut, "its stream ends without its last page");
  }
}

// MP3 files joined end to end, each with its own Info or Xing header and
// LAME tag: each part counts its own recording exactly, and a cut between
// two frames of any part shows.
TEST(JoinedMp3Test, EveryPartCountsAndMustHoldItsCount) {
  if (FindTool("lame").empty()) GTEST_FAIL() << "this machine has no lame (scripts/install-deps.sh)";
  const fs::path dir = MakeTempDir("joined");
  const auto encode = [&](double seconds, const std::vector<std::string>& mode, const char* name) {
    StereoTone tone;
    tone.seconds = seconds;
    WriteStereoTone(dir / "in.wav", tone);
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back((dir / "in.wav").string());
    args.push_back((dir / name).string());
    EXPECT_TRUE(RunTool("lame", args, dir));
    return ReadBytes(dir / name);
  };
  const std::vector<uint8_t> first = encode(4.0, {"-b", "128"}, "first.mp3");
  const std::vector<uint8_t> second = encode(2.0, {"-V", "4"}, "second.mp3");
  const std::vector<Packet> frames = PacketsOf(dir / "second.mp3");
  ASSERT_GT(frames.size(), 20u);
  const auto read = [&](const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / "joined.mp3", bytes);
    return ReadSourceLength((dir / "joined.mp3").string());
  };
  SourceLength l = read(Joined(first, second));
  ASSERT_TRUE(l.counted);
  EXPECT_EQ(l.samples, 176400u + 88200u);
  EXPECT_EQ(l.cut, "");
  EXPECT_EQ(l.damaged, "");
  // Cut between two frames of the second part: 4 to 20 frames lost.
  for (const size_t lost : {size_t{4}, size_t{20}}) {
    const Packet& at = frames[frames.size() - lost];
    l = read(Joined(first, std::vector<uint8_t>(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(at.pos))));
    EXPECT_EQ(l.cut.rfind("part 2 of its 2 joined parts, from 4.0 s, holds ", 0), 0u) << l.cut;
  }
  // Its second part whole, its first cut between two frames.
  const std::vector<Packet> firstFrames = PacketsOf(dir / "first.mp3");
  ASSERT_GT(firstFrames.size(), 20u);
  const uint64_t firstCut = firstFrames[firstFrames.size() - 10].pos;
  l = read(Joined(std::vector<uint8_t>(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(firstCut)), second));
  EXPECT_EQ(l.cut.rfind("part 1 of its 2 joined parts, from 0.0 s, holds ", 0), 0u) << l.cut;
}

// An EBML number at b[at]: its length in bytes (0 when it is none) and its
// value, the length marker taken off when `marked` is false.
size_t EbmlNumber(const std::vector<uint8_t>& b, size_t at, bool marked, uint64_t& value) {
  if (at >= b.size() || b[at] == 0) return 0;
  size_t length = 1;
  while ((b[at] & (0x80 >> (length - 1))) == 0) ++length;
  if (at + length > b.size()) return 0;
  value = marked ? b[at] : b[at] & (0xFF >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 8) | b[at + i];
  return length;
}

// A Matroska file as ffmpeg writes it (a CRC-32 element opening every
// cluster), rewritten as a live recording writes it: every cluster says no
// size (its size field all ones, of the same length). The reading finds
// each cluster's end where the next top-level element begins, checks its
// CRC-32 all the same, and names the time of a cluster with a bit flipped.
TEST(LiveMatroskaTest, AClusterOfUnknownSizeMustHoldItsChecksum) {
  if (FindTool("ffmpeg").empty()) GTEST_FAIL() << "this machine has no ffmpeg (scripts/install-deps.sh)";
  const fs::path dir = MakeTempDir("live-mka");
  StereoTone tone;
  tone.seconds = 4.0;
  WriteStereoTone(dir / "in.wav", tone);
  ASSERT_TRUE(RunTool("ffmpeg", {"-v", "error", "-i", (dir / "in.wav").string(), "-c:a", "flac",
                                 "-cluster_time_limit", "1000", (dir / "a.mka").string()},
                      dir));
  std::vector<uint8_t> live = ReadBytes(dir / "a.mka");
  // The segment's children: the clusters among them, each with the time its
  // Timestamp element gives (ms) and the bytes of its payload.
  struct Cluster {
    size_t payload = 0;
    size_t bytes = 0;
    uint64_t ms = 0;
  };
  std::vector<Cluster> clusters;
  uint64_t id = 0, size = 0;
  size_t at = EbmlNumber(live, 0, true, id);
  ASSERT_EQ(id, 0x1A45DFA3u);
  at += EbmlNumber(live, at, false, size);
  at += size;
  const size_t segmentId = EbmlNumber(live, at, true, id);
  ASSERT_EQ(id, 0x18538067u);
  at += segmentId;
  at += EbmlNumber(live, at, false, size);
  while (at < live.size()) {
    const size_t idBytes = EbmlNumber(live, at, true, id);
    ASSERT_GT(idBytes, 0u) << at;
    const size_t sizeBytes = EbmlNumber(live, at + idBytes, false, size);
    ASSERT_GT(sizeBytes, 0u) << at;
    const size_t payload = at + idBytes + sizeBytes;
    if (id == 0x1F43B675) {
      Cluster c{payload, static_cast<size_t>(size), 0};
      // Its CRC-32 element (0xBF, 4 bytes), then its Timestamp (0xE7).
      ASSERT_EQ(live[payload], 0xBF) << "ffmpeg wrote no CRC-32 in its cluster";
      size_t child = payload + 6;
      uint64_t childSize = 0;
      ASSERT_EQ(live[child], 0xE7);
      const size_t childSizeBytes = EbmlNumber(live, child + 1, false, childSize);
      for (size_t i = 0; i < childSize; ++i) c.ms = (c.ms << 8) | live[child + 1 + childSizeBytes + i];
      clusters.push_back(c);
      live[at + idBytes] = static_cast<uint8_t>(0xFF >> (sizeBytes - 1));
      for (size_t i = 1; i < sizeBytes; ++i) live[at + idBytes + i] = 0xFF;
    }
    at = payload + size;
  }
  ASSERT_GE(clusters.size(), 3u);
  WriteBytes(dir / "live.mka", live);
  const SourceLength whole = ReadSourceLength((dir / "live.mka").string());
  EXPECT_EQ(whole.kind, "Matroska");
  EXPECT_EQ(whole.damaged, "");
  EXPECT_EQ(whole.cut, "");

  // One bit flipped in the middle of the second cluster's blocks.
  const Cluster& second = clusters[1];
  live[second.payload + second.bytes / 2] ^= 0x08;
  WriteBytes(dir / "live.mka", live);
  const SourceLength damaged = ReadSourceLength((dir / "live.mka").string());
  char time[32];
  std::snprintf(time, sizeof time, "%llu:%02llu.%llu", static_cast<unsigned long long>(second.ms / 60000),
                static_cast<unsigned long long>(second.ms / 1000 % 60),
                static_cast<unsigned long long>(second.ms / 100 % 10));
  EXPECT_EQ(damaged.damaged, std::string("its cluster at ") + time + " does not match its checksum");
}

}  // namespace

