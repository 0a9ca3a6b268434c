// The samples a source stores, read from its header for every lossless and
// PCM kind as the encoders users have write them (8 to 32 bits, floats,
// high rates, Ogg FLAC, FLAC and PCM in Matroska, a FLAC file behind an ID3v2
// tag), and from headers written by hand where no encoder writes the width
// (20-bit FLAC, 12-bit AIFF). Lossy files, WAV files and headers cut short store nothing read
// here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/StoredSampleFormat.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct Encoded {
  const char* name;
  const char* wavCodec;  // ffmpeg's codec of the WAV file encoded
  const char* rate;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  const char* output;
  bool stored;  // the header is read
  const char* kind;
  uint16_t tag, bits, storedBits;
};

std::ostream& operator<<(std::ostream& out, const Encoded& e) { return out << e.name; }

const std::vector<std::string> kFlac = {"-s", "-f", "{in}", "-o", "{out}"};
const std::vector<std::string> kWavPack = {"-q", "-y", "{in}", "-o", "{out}"};
std::vector<std::string> Ffmpeg(std::vector<std::string> codec) {
  std::vector<std::string> args = {"-v", "error", "-y", "-i", "{in}"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back("{out}");
  return args;
}

const Encoded kEncoded[] = {
    {"Flac16", "pcm_s16le", "44100", "flac", kFlac, "a.flac", true, "FLAC", 1, 16, 16},
    {"Flac24", "pcm_s24le", "44100", "flac", kFlac, "a.flac", true, "FLAC", 1, 24, 24},
    {"Flac24At192k", "pcm_s24le", "192000", "flac", kFlac, "a.flac", true, "FLAC", 1, 24, 24},
    {"Flac32", "pcm_s32le", "44100", "flac", kFlac, "a.flac", true, "FLAC", 1, 32, 32},
    {"FlacU8", "pcm_u8", "44100", "flac", kFlac, "a.flac", true, "FLAC", 1, 8, 8},
    {"OggFlac24", "pcm_s24le", "44100", "flac", {"-s", "-f", "--ogg", "{in}", "-o", "{out}"}, "a.oga", true,
     "Ogg FLAC", 1, 24, 24},
    {"WavPack16", "pcm_s16le", "44100", "wavpack", kWavPack, "a.wv", true, "WavPack", 1, 16, 16},
    {"WavPack24", "pcm_s24le", "96000", "wavpack", kWavPack, "a.wv", true, "WavPack", 1, 24, 24},
    {"WavPack32", "pcm_s32le", "44100", "wavpack", kWavPack, "a.wv", true, "WavPack", 1, 32, 32},
    {"WavPackFloat", "pcm_f32le", "44100", "wavpack", kWavPack, "a.wv", true, "WavPack", 3, 32, 32},
    {"WavPackU8", "pcm_u8", "44100", "wavpack", kWavPack, "a.wv", true, "WavPack", 1, 8, 8},
    {"Alac16", "pcm_s16le", "44100", "ffmpeg", Ffmpeg({"-c:a", "alac"}), "a.m4a", true, "ALAC", 1, 16, 16},
    {"Alac24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "alac"}), "a.m4a", true, "ALAC", 1, 24, 24},
    {"Alac24InMov", "pcm_s24le", "48000", "ffmpeg", Ffmpeg({"-c:a", "alac"}), "a.mov", true, "ALAC", 1, 24, 24},
    {"Tta16", "pcm_s16le", "44100", "ffmpeg", Ffmpeg({"-c:a", "tta"}), "a.tta", true, "TTA", 1, 16, 16},
    {"Tta24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "tta"}), "a.tta", true, "TTA", 1, 24, 24},
    {"Aiff24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24be"}), "a.aiff", true, "AIFF", 1, 24, 24},
    {"Aiff32", "pcm_s32le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s32be"}), "a.aiff", true, "AIFF", 1, 32, 32},
    {"AifcFloat", "pcm_f32le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f32be"}), "a.aiff", true, "AIFF-C", 3, 32,
     32},
    {"AifcDouble", "pcm_f64le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f64be"}), "a.aiff", true, "AIFF-C", 3, 64,
     64},
    {"AifcLittleEndian", "pcm_s16le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s16le"}), "a.aiff", true, "AIFF-C", 1,
     16, 16},
    {"Caf24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24be"}), "a.caf", true, "CAF", 1, 24, 24},
    {"CafDouble", "pcm_f64le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f64le"}), "a.caf", true, "CAF", 3, 64, 64},
    {"W6424", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24le"}), "a.w64", true, "W64", 1, 24, 24},
    {"W64Float", "pcm_f32le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f32le"}), "a.w64", true, "W64", 3, 32, 32},
    {"Au24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24be"}), "a.au", true, "AU", 1, 24, 24},
    {"AuFloat", "pcm_f32le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f32be"}), "a.au", true, "AU", 3, 32, 32},
    {"Rf6424", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24le", "-rf64", "always"}), "a.wav", true,
     "RF64", 1, 24, 24},
    {"Rf64Double", "pcm_f64le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f64le", "-rf64", "always"}), "a.wav", true,
     "RF64", 3, 64, 64},
    {"MkvFlac24", "pcm_s24le", "48000", "ffmpeg",
     Ffmpeg({"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}), "a.mkv", true, "Matroska FLAC", 1,
     24, 24},
    {"MkaFlac16", "pcm_s16le", "44100", "ffmpeg", Ffmpeg({"-c:a", "flac"}), "a.mka", true, "Matroska FLAC", 1, 16,
     16},
    {"MkvPcm24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24le"}), "a.mkv", true, "Matroska PCM", 1, 24,
     24},
    {"MkvPcm24BigEndian", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24be"}), "a.mkv", true,
     "Matroska PCM", 1, 24, 24},
    {"MkaPcm32", "pcm_s32le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s32le"}), "a.mka", true, "Matroska PCM", 1, 32,
     32},
    {"MkaPcmU8", "pcm_u8", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_u8"}), "a.mka", true, "Matroska PCM", 1, 8, 8},
    {"MkaFloat", "pcm_f32le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f32le"}), "a.mka", true, "Matroska PCM", 3, 32,
     32},
    {"MkaDouble", "pcm_f64le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_f64le"}), "a.mka", true, "Matroska PCM", 3, 64,
     64},
    // Lossy kinds store no samples; a WAV file's format is read as a WAV
    // file's; compressed AIFF-C and ALAC in CAF are not read here.
    {"OpusInWebm", "pcm_s24le", "48000", "ffmpeg", Ffmpeg({"-c:a", "libopus"}), "a.webm", false, "", 0, 0, 0},
    {"VorbisInMka", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "libvorbis"}), "a.mka", false, "", 0, 0, 0},
    {"Mp3", "pcm_s16le", "44100", "lame", {"--quiet", "{in}", "{out}"}, "a.mp3", false, "", 0, 0, 0},
    {"OggVorbis", "pcm_s16le", "44100", "ffmpeg", Ffmpeg({"-c:a", "libvorbis"}), "a.ogg", false, "", 0, 0, 0},
    {"AacInM4a", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "aac"}), "a.m4a", false, "", 0, 0, 0},
    {"Opus", "pcm_s24le", "48000", "ffmpeg", Ffmpeg({"-c:a", "libopus"}), "a.opus", false, "", 0, 0, 0},
    {"Wav24", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_s24le"}), "a.wav", false, "", 0, 0, 0},
    {"AifcMuLaw", "pcm_s16le", "44100", "ffmpeg", Ffmpeg({"-c:a", "pcm_mulaw"}), "a.aiff", false, "", 0, 0, 0},
    {"AlacInCaf", "pcm_s24le", "44100", "ffmpeg", Ffmpeg({"-c:a", "alac"}), "a.caf", false, "", 0, 0, 0},
};

class StoredSampleFormatOfEncoded : public ::testing::TestWithParam<Encoded> {
 protected:
  void SetUp() override {
    const Encoded& e = GetParam();
    for (const char* tool : {"ffmpeg", e.tool}) {
      if (FindTool(tool).empty()) GTEST_FAIL() << "this machine has no " << tool << " (scripts/install-deps.sh)";
    }
    dir = MakeTempDir("stored-format");
    WriteStereoTone(dir / "tone.wav", {.seconds = 1.0, .amplitude = 0.3, .noise = 0.01});
    std::string said;
    ASSERT_TRUE(RunTool("ffmpeg",
                        {"-v", "error", "-y", "-i", (dir / "tone.wav").string(), "-af",
                         "aformat=sample_fmts=flt,volume=0.7", "-c:a", e.wavCodec, "-ar", e.rate,
                         (dir / "in.wav").string()},
                        dir, &said))
        << said;
    std::vector<std::string> args;
    for (const std::string& a : e.args) {
      args.push_back(a == "{in}" ? (dir / "in.wav").string() : a == "{out}" ? (dir / e.output).string() : a);
    }
    ASSERT_TRUE(RunTool(e.tool, args, dir, &said)) << said;
  }
  fs::path dir;
};

TEST_P(StoredSampleFormatOfEncoded, TheHeaderGivesTheSamplesStored) {
  const Encoded& e = GetParam();
  StoredSampleFormat f;
  ASSERT_EQ(ReadStoredSampleFormat((dir / e.output).string(), f), e.stored);
  EXPECT_EQ(f.kind, e.kind);
  EXPECT_EQ(f.formatTag, e.tag);
  EXPECT_EQ(f.bits, e.bits);
  EXPECT_EQ(f.storedBits, e.storedBits);
}

// Every head of the file shorter than its header reads as storing nothing,
// or as it is: never another width.
TEST_P(StoredSampleFormatOfEncoded, AHeaderCutShortGivesNoOtherWidth) {
  const Encoded& e = GetParam();
  const std::vector<uint8_t> whole = ReadBytes(dir / e.output);
  const fs::path cut = dir / ("cut" + fs::path(e.output).extension().string());
  WriteBytes(cut, whole);
  // One file, cut shorter and shorter: every length in the first 1 KB,
  // every seventh to 4 KB.
  for (size_t n = std::min<size_t>(whole.size(), 4096); n-- > 0;) {
    if (n > 1024 && n % 7 != 0) continue;
    fs::resize_file(cut, n);
    StoredSampleFormat f;
    if (!ReadStoredSampleFormat(cut.string(), f)) continue;
    ASSERT_TRUE(e.stored) << n << " bytes read as " << f.kind;
    ASSERT_EQ(f.bits, e.bits) << n << " bytes";
    ASSERT_EQ(f.formatTag, e.tag) << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, StoredSampleFormatOfEncoded, ::testing::ValuesIn(kEncoded),
                         [](const ::testing::TestParamInfo<Encoded>& info) { return std::string(info.param.name); });

// A FLAC stream's first bytes: "fLaC", STREAMINFO's block header and its
// 34 bytes, bits per sample less one in bits 4..0 of bytes 12 and 13.
std::vector<uint8_t> FlacHead(uint32_t bits) {
  std::vector<uint8_t> b = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  std::vector<uint8_t> info(34, 0);
  info[10] = 0x0A;  // 44100 Hz in 20 bits: 0x0AC44
  info[11] = 0xC4;
  info[12] = static_cast<uint8_t>(0x40 | (1u << 1) | ((bits - 1) >> 4));  // ...4, stereo, bits
  info[13] = static_cast<uint8_t>(((bits - 1) & 0x0F) << 4);
  b.insert(b.end(), info.begin(), info.end());
  return b;
}

// An AIFF form of a COMM chunk alone.
std::vector<uint8_t> AiffHead(uint16_t bits) {
  // Two channels, 100 frames, the size, then 44100 Hz as an 80-bit number.
  return {'F', 'O', 'R', 'M', 0, 0, 0, 30, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
          0, 2, 0, 0, 0, 100, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits),
          0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
}

// An ID3v2.4 tag of size bytes of frames (all zero: padding).
std::vector<uint8_t> Id3v2(uint32_t size) {
  std::vector<uint8_t> b = {'I', 'D', '3', 4, 0, 0, static_cast<uint8_t>((size >> 21) & 0x7F),
                            static_cast<uint8_t>((size >> 14) & 0x7F), static_cast<uint8_t>((size >> 7) & 0x7F),
                            static_cast<uint8_t>(size & 0x7F)};
  b.resize(b.size() + size, 0);
  return b;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A Matroska element: its ID, its size in eight bytes, its payload.
std::vector<uint8_t> Ebml(std::vector<uint8_t> id, const std::vector<uint8_t>& payload) {
  id.push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) id.push_back(static_cast<uint8_t>(payload.size() >> shift));
  return Joined(id, payload);
}

// A Matroska file of its header and a segment: `before` (elements that come
// before the list of tracks), then one sound track of codec, whose audio
// settings give depth (big-endian, as many bytes as it has; none when
// empty), and of private data `codecPrivate`.
std::vector<uint8_t> MatroskaHead(const std::string& codec, const std::vector<uint8_t>& depth,
                                  const std::vector<uint8_t>& codecPrivate = {},
                                  const std::vector<uint8_t>& before = {}) {
  const std::vector<uint8_t> header = Ebml({0x1A, 0x45, 0xDF, 0xA3}, Ebml({0x42, 0x82}, {'m', 'k', 'a'}));
  std::vector<uint8_t> audio = Ebml({0xB5}, {0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0});  // 44100.0
  if (!depth.empty()) audio = Joined(audio, Ebml({0x62, 0x64}, depth));
  std::vector<uint8_t> entry = Joined(Ebml({0xD7}, {1}), Ebml({0x83}, {2}));
  entry = Joined(entry, Ebml({0x86}, std::vector<uint8_t>(codec.begin(), codec.end())));
  if (!codecPrivate.empty()) entry = Joined(entry, Ebml({0x63, 0xA2}, codecPrivate));
  entry = Joined(entry, Ebml({0xE1}, audio));
  const std::vector<uint8_t> tracks = Ebml({0x16, 0x54, 0xAE, 0x6B}, Ebml({0xAE}, entry));
  return Joined(header, Ebml({0x18, 0x53, 0x80, 0x67}, Joined(before, tracks)));
}

std::vector<uint8_t> FirstBytes(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& b, size_t times) {
  std::vector<uint8_t> all;
  for (size_t i = 0; i < times; ++i) all = Joined(all, b);
  return all;
}

// Widths no encoder here writes: each in the smallest width a WAV file
// holds all of it in. A width past 32 bits, or of none, is no PCM read here;
// nor is Matroska PCM of a width of no whole bytes, which its decoders do not
// take.
TEST(StoredSampleFormat, WidthsBetweenWholeBytesTakeTheNextWavWidth) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool stored;
    uint16_t bits, storedBits;
  };
  const Row rows[] = {
      {"20-bit FLAC", FlacHead(20), true, 24, 20},
      {"12-bit FLAC", FlacHead(12), true, 16, 12},
      {"4-bit FLAC", FlacHead(4), true, 8, 4},
      {"20-bit FLAC behind an ID3v2 tag", Joined(Id3v2(300), FlacHead(20)), true, 24, 20},
      {"12-bit AIFF", AiffHead(12), true, 16, 12},
      {"20-bit AIFF", AiffHead(20), true, 24, 20},
      {"AIFF of 0 bits", AiffHead(0), false, 0, 0},
      {"AIFF of 48 bits", AiffHead(48), false, 0, 0},
      {"20-bit FLAC in Matroska", MatroskaHead("A_FLAC", {}, FlacHead(20)), true, 24, 20},
      {"24-bit PCM in Matroska", MatroskaHead("A_PCM/INT/LIT", {24}), true, 24, 24},
      {"24-bit PCM in Matroska behind a few elements", MatroskaHead("A_PCM/INT/LIT", {24}, {}, Repeated({0xEC, 0x80}, 20)),
       true, 24, 24},
      // Past a bound no file reaches, the list of tracks is not looked for.
      {"24-bit PCM in Matroska behind 5000 elements",
       MatroskaHead("A_PCM/INT/LIT", {24}, {}, Repeated({0xEC, 0x80}, 5000)), false, 0, 0},
      {"20-bit PCM in Matroska", MatroskaHead("A_PCM/INT/LIT", {20}), false, 0, 0},
      {"Matroska PCM of 2^32 + 24 bits", MatroskaHead("A_PCM/INT/LIT", {1, 0, 0, 0, 24}), false, 0, 0},
      {"Matroska PCM of every bit set", MatroskaHead("A_PCM/INT/LIT", std::vector<uint8_t>(8, 0xFF)), false, 0, 0},
      {"Matroska floats of 2^16 + 32 bits", MatroskaHead("A_PCM/FLOAT/IEEE", {1, 0, 32}), false, 0, 0},
      {"Matroska PCM without a bit depth", MatroskaHead("A_PCM/INT/LIT", {}), false, 0, 0},
      {"Matroska FLAC cut inside its STREAMINFO",
       MatroskaHead("A_FLAC", {}, FirstBytes(FlacHead(24), 30)), false, 0, 0},
  };
  const fs::path dir = MakeTempDir("stored-format-hand");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteBytes(dir / "a", r.bytes);
    StoredSampleFormat f;
    ASSERT_EQ(ReadStoredSampleFormat((dir / "a").string(), f), r.stored);
    EXPECT_EQ(f.bits, r.bits);
    EXPECT_EQ(f.storedBits, r.storedBits);
    EXPECT_EQ(f.formatTag, r.stored ? 1 : 0);
  }
}

}  // namespace
