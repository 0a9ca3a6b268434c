// Bytes after the audio a file states, of every kind: the audio a recorder
// went on writing after it had closed its header (plain samples of the
// file's own layout, where the format holds them) or other bytes (64 KiB of
// them, where it does not) keep the source, and the report names them. What
// the kind's own writers and taggers put after the audio (chunks, boxes,
// index objects, Void elements, ID3v1 and APEv2 tags, zeros) leaves the
// source to go. Each file is made at test time by ffmpeg, then appended to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../codec/EncoderFixtures.h"
#include "BatchTestSupport.h"
#include "batch/RunBatch.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 2.0;

// What is appended to the file as its writer made it.
enum class After {
  kOwnSamplesLe,  // 1 s of 16-bit stereo samples at 44.1 kHz, little-endian
  kOwnSamplesBe,  // the same, big-endian
  kOtherBytes,    // 64 KiB of pseudo-random bytes
  kTags,          // an APEv2 tag, then an ID3v1 tag, as taggers leave them
  kMp4Boxes,      // a free box and a user data box, then tags
  kZeros,         // 4096 zero bytes of padding
  kRiffChunks,    // a LIST chunk of INFO fields and a JUNK chunk
  kAiffChunks,    // an ANNO chunk of odd size without its pad byte, then an "ID3 " chunk
  kW64Chunks,     // a list chunk and a junk chunk, each on its 8-byte boundary
  kCafChunks,     // a free chunk and an info chunk
  kCafId3Chunk,   // an "ID3 " chunk holding an ID3v2 tag with a picture of 12,000 bytes
  kRiffId3Chunk,  // the same in a RIFF chunk
  kAsfIndex,      // a Simple Index object
  kMatroskaVoid,  // a Void element after the segment
};

struct Row {
  const char* name;
  const char* file;
  std::vector<std::string> codec;  // ffmpeg's output arguments
  After after;
  // What the report says of the source that keeps it; "" where it goes.
  std::string says;
};

void Put(std::vector<uint8_t>& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
void PutLe(std::vector<uint8_t>& b, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutBe(std::vector<uint8_t>& b, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> ApeThenId3v1() {
  std::vector<uint8_t> b;
  // An APEv2 tag of one item (Title=Song), footer only.
  std::vector<uint8_t> item;
  PutLe(item, 4, 4);
  PutLe(item, 0, 4);
  Put(item, std::string("Title\0Song", 10));
  b = item;
  Put(b, "APETAGEX");
  PutLe(b, 2000, 4);
  PutLe(b, item.size() + 32, 4);
  PutLe(b, 1, 4);
  PutLe(b, 0, 4);
  PutLe(b, 0, 8);
  std::vector<uint8_t> v1(128, 0);
  std::memcpy(v1.data(), "TAGSong", 7);
  b.insert(b.end(), v1.begin(), v1.end());
  return b;
}

std::vector<uint8_t> W64Guid(const char* name, bool listFamily) {
  static const uint8_t kNameTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  static const uint8_t kListTail[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  std::vector<uint8_t> g(16);
  std::memcpy(g.data(), name, 4);
  std::memcpy(g.data() + 4, listFamily ? kListTail : kNameTail, 12);
  return g;
}

// The bytes to append to a file of `size` bytes.
std::vector<uint8_t> Appended(After after, uint64_t size, const fs::path& folder) {
  std::vector<uint8_t> b;
  switch (after) {
    case After::kOwnSamplesLe:
    case After::kOwnSamplesBe: {
      const fs::path raw = folder / "more.raw";
      EXPECT_TRUE(FfmpegTone(raw, 44100, 2, 1.0, {"-f", after == After::kOwnSamplesLe ? "s16le" : "s16be"}, 660));
      b = ReadBytes(raw);
      fs::remove(raw);
      EXPECT_EQ(b.size(), 44100u * 4);
      break;
    }
    case After::kOtherBytes: {
      std::mt19937 random(92);
      for (int i = 0; i < 65536; ++i) b.push_back(static_cast<uint8_t>(random()));
      break;
    }
    case After::kTags:
      b = ApeThenId3v1();
      break;
    case After::kMp4Boxes: {
      PutBe(b, 8 + 100, 4);
      Put(b, "free");
      b.insert(b.end(), 100, 0);
      PutBe(b, 8 + 12, 4);
      Put(b, "udta");
      PutBe(b, 12, 4);
      Put(b, "name");
      Put(b, "Song");
      const std::vector<uint8_t> tags = ApeThenId3v1();
      b.insert(b.end(), tags.begin(), tags.end());
      break;
    }
    case After::kZeros:
      b.assign(4096, 0);
      break;
    case After::kRiffChunks: {
      Put(b, "LIST");
      PutLe(b, 18, 4);
      Put(b, "INFOINAM");
      PutLe(b, 5, 4);
      Put(b, std::string("Song\0\0", 6));  // the text and its pad byte
      Put(b, "JUNK");
      PutLe(b, 100, 4);
      b.insert(b.end(), 100, 0x20);
      break;
    }
    case After::kAiffChunks: {
      Put(b, "ANNO");
      PutBe(b, 101, 4);
      Put(b, "Hello");
      b.insert(b.end(), 96, 0x2E);  // odd, and no pad byte after it
      Put(b, "ID3 ");
      PutBe(b, 10, 4);
      Put(b, std::string("ID3\x03\0\0\0\0\0\0", 10));
      break;
    }
    case After::kW64Chunks: {
      b.assign((8 - size % 8) % 8, 0);  // to the 8-byte boundary
      std::vector<uint8_t> g = W64Guid("list", true);
      b.insert(b.end(), g.begin(), g.end());
      PutLe(b, 24 + 12, 8);
      Put(b, std::string("INFOIPRD\0\0\0\0", 12));
      b.insert(b.end(), 4, 0);  // to the next boundary
      g = W64Guid("junk", false);
      b.insert(b.end(), g.begin(), g.end());
      PutLe(b, 24 + 40, 8);
      b.insert(b.end(), 40, 0x55);
      break;
    }
    case After::kCafChunks:
      Put(b, "free");
      PutBe(b, 100, 8);
      b.insert(b.end(), 100, 0);
      Put(b, "info");
      PutBe(b, 4 + 6 + 5, 8);
      PutBe(b, 1, 4);
      Put(b, std::string("title\0Song\0", 11));
      break;
    case After::kCafId3Chunk:
    case After::kRiffId3Chunk: {
      // Its header begins as an ID3v2 tag's does ("ID3", a version byte),
      // its size where a tag's flags and size stand.
      std::vector<uint8_t> frame;
      Put(frame, std::string("\0image/png\0\3\0", 13));
      frame.insert(frame.end(), 12000, 0x5A);
      std::vector<uint8_t> tag;
      Put(tag, "ID3");
      PutBe(tag, 0x040000, 3);  // version 4, no flags
      const auto syncsafe = [](std::vector<uint8_t>& to, uint64_t n) {
        for (int shift : {21, 14, 7, 0}) to.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
      };
      syncsafe(tag, 10 + frame.size());
      Put(tag, "APIC");
      syncsafe(tag, frame.size());
      PutBe(tag, 0, 2);
      tag.insert(tag.end(), frame.begin(), frame.end());
      Put(b, "ID3 ");
      if (after == After::kCafId3Chunk) {
        PutBe(b, tag.size(), 8);
      } else {
        PutLe(b, tag.size(), 4);
      }
      b.insert(b.end(), tag.begin(), tag.end());
      if (after == After::kRiffId3Chunk && tag.size() % 2 != 0) b.push_back(0);
      break;
    }
    case After::kAsfIndex: {
      static const uint8_t kSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                               0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
      b.assign(kSimpleIndex, kSimpleIndex + 16);
      PutLe(b, 24 + 32, 8);
      b.insert(b.end(), 32, 0x11);
      break;
    }
    case After::kMatroskaVoid:
      b = {0xEC, 0x40, 0x64};  // Void, 100 bytes
      b.insert(b.end(), 100, 0xAB);
      break;
  }
  return b;
}

const std::vector<std::string> kAac = {"-c:a", "aac", "-b:a", "128k"};

std::string HoldsMore(const char* file) {
  return std::string(file) + " holds more audio than its header announces: the header announces 2.0 s, the file "
                             "holds 3.0 s. Only the announced 2.0 s were restored, and the source file was kept.";
}
std::string DecodesMore(const char* file, const char* header) {
  return std::string(file) + " is damaged: it decodes to 3.0 s of audio, more than the 2.0 s that the data size of "
                             "its " + header + " header states";
}
std::string Follow(const char* file, const char* kind) {
  return std::string(file) + " holds more than the audio its file states: 64 KiB follow its audio, neither a tag "
                             "nor a part of its " + kind + " file. The audio was restored, and the source file was "
                             "kept.";
}

const Row kRows[] = {
    // Plain samples after what the header states: a recorder that went on.
    {"WAV, 1 s of its samples", "take.wav", {}, After::kOwnSamplesLe, HoldsMore("take.wav")},
    {"W64, 1 s of its samples", "take.w64", {"-f", "w64"}, After::kOwnSamplesLe, HoldsMore("take.w64")},
    {"CAF, 1 s of its samples", "take.caf", {}, After::kOwnSamplesBe, HoldsMore("take.caf")},
    {"AIFF, 1 s of its samples", "take.aiff", {}, After::kOwnSamplesBe, HoldsMore("take.aiff")},
    {"AIFF-C, 1 s of its samples", "take.aifc", {"-c:a", "pcm_s16le", "-f", "aiff"}, After::kOwnSamplesLe,
     HoldsMore("take.aifc")},
    {"RF64, 1 s of its samples", "take.wav", {"-rf64", "always"}, After::kOwnSamplesLe, HoldsMore("take.wav")},
    // Its decoder reads on to the end of the file.
    {"AU, 1 s of its samples", "take.au", {}, After::kOwnSamplesBe, DecodesMore("take.au", "AU")},
    // Other bytes after the audio of each kind.
    {"W64, other bytes", "take.w64", {"-f", "w64"}, After::kOtherBytes,
     "take.w64 holds more audio than its header announces: the header announces 2.0 s, the file holds 2.3 s."},
    {"MP4, other bytes", "take.m4a", kAac, After::kOtherBytes, Follow("take.m4a", "MP4")},
    {"MP4 in fragments, other bytes", "take.m4a", {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"},
     After::kOtherBytes, Follow("take.m4a", "MP4")},
    {"Matroska, other bytes", "take.mka", {"-c:a", "flac"}, After::kOtherBytes, Follow("take.mka", "Matroska")},
    {"WebM, other bytes", "take.webm", {"-c:a", "libopus"}, After::kOtherBytes, Follow("take.webm", "Matroska")},
    {"WMA, other bytes", "take.wma", {"-c:a", "wmav2"}, After::kOtherBytes, Follow("take.wma", "WMA (ASF)")},
    {"FLAC, other bytes", "take.flac", {}, After::kOtherBytes,
     "take.flac is cut short: it does not end in a whole frame"},
    {"WavPack, other bytes", "take.wv", {"-c:a", "wavpack"}, After::kOtherBytes,
     "of its bytes, in one place, are no WavPack blocks"},
    {"TTA, other bytes", "take.tta", {"-c:a", "tta"}, After::kOtherBytes,
     "bytes after its last frame are neither a frame nor a tag"},
    {"MP3, other bytes", "take.mp3", {"-c:a", "libmp3lame"}, After::kOtherBytes,
     "take.mp3 is damaged: 65536 of its bytes, in one place, are no MPEG audio frames"},
    {"MP2, other bytes", "take.mp2", {"-c:a", "mp2"}, After::kOtherBytes,
     "take.mp2 is damaged: 65536 of its bytes, in one place, are no MPEG audio frames"},
    {"AC3, other bytes", "take.ac3", {"-c:a", "ac3"}, After::kOtherBytes,
     "take.ac3 is damaged: 65536 of its bytes, in one place, are no AC3 frames"},
    {"Ogg Vorbis, other bytes", "take.ogg", {"-c:a", "libvorbis"}, After::kOtherBytes,
     "take.ogg is damaged: 65536 of its bytes, in one place, are no Ogg pages whose checksum holds"},
    {"Ogg Opus, other bytes", "take.opus", {"-c:a", "libopus"}, After::kOtherBytes,
     "take.opus is damaged: 65536 of its bytes, in one place, are no Ogg pages whose checksum holds"},
    // AAC without a container: its decoder gives up on the bytes after it.
    {"AAC in ADTS, other bytes", "take.aac", kAac, After::kOtherBytes,
     "Source file \"take.aac\" is damaged or cut short: it could not be decoded"},

    // What writers and taggers put after the audio.
    {"WAV, tags", "take.wav", {}, After::kTags, ""},
    {"RF64, a LIST and a JUNK chunk", "take.wav", {"-rf64", "always"}, After::kRiffChunks, ""},
    {"W64, a list and a junk chunk", "take.w64", {"-f", "w64"}, After::kW64Chunks, ""},
    {"W64, zeros", "take.w64", {"-f", "w64"}, After::kZeros, ""},
    {"CAF, a free and an info chunk", "take.caf", {}, After::kCafChunks, ""},
    {"CAF, an ID3 chunk", "take.caf", {}, After::kCafId3Chunk, ""},
    {"RF64, an ID3 chunk", "take.wav", {"-rf64", "always"}, After::kRiffId3Chunk, ""},
    {"AIFF, an ANNO chunk without its pad byte and an ID3 chunk", "take.aiff", {}, After::kAiffChunks, ""},
    {"AIFF-C, tags", "take.aifc", {"-c:a", "pcm_s16le", "-f", "aiff"}, After::kTags, ""},
    // Its movie box after its samples, as ffmpeg writes it, then tags.
    {"MP4, boxes and tags", "take.m4a", kAac, After::kMp4Boxes, ""},
    {"Matroska, a Void element", "take.mka", {"-c:a", "flac"}, After::kMatroskaVoid, ""},
    {"WebM, tags", "take.webm", {"-c:a", "libopus"}, After::kTags, ""},
    {"WMA, a simple index", "take.wma", {"-c:a", "wmav2"}, After::kAsfIndex, ""},
};

class BytesBeyond : public BatchTestBase, public ::testing::WithParamInterface<Row> {};

TEST_P(BytesBeyond, KeepTheSourceAndAreNamedUnlessTheyAreWhatWritersPutThere) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "this machine has no ffmpeg";
  const Row& row = GetParam();
  const fs::path file = dir / row.file;
  ASSERT_TRUE(FfmpegTone(file, 44100, 2, kSeconds, row.codec));
  std::vector<uint8_t> bytes = ReadBytes(file);
  const std::vector<uint8_t> more = Appended(row.after, bytes.size(), dir);
  bytes.insert(bytes.end(), more.begin(), more.end());
  WriteBytes(file, bytes);
  gSettings.deleteAfterProcessing = 1;
  gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
  gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
  gSettings.stereoModifiers = 0;
  SetMainFileList(row.file);

  RunBatch(ui->GetMainWindow());

  const std::string report = GetFinalReport();
  if (row.says.empty()) {
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find(std::string("File ") + row.file + " was moved to the trash"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(file));
    return;
  }
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_NE(report.find(row.says), std::string::npos) << report;
  EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BytesBeyond, ::testing::ValuesIn(kRows));

}  // namespace
