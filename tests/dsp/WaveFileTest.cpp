#include "dsp/WaveFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16)); }

std::string Chunk(const std::string& id, const std::string& payload, uint32_t claimedSize = UINT32_MAX) {
  std::string out = id + Le32(claimedSize == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : claimedSize) + payload;
  if (payload.size() % 2 == 1) out += '\0';
  return out;
}

// A chunk whose writer left out the pad byte after an odd size.
std::string Unpadded(const std::string& id, const std::string& payload) {
  return id + Le32(static_cast<uint32_t>(payload.size())) + payload;
}

std::string Riff(const std::string& body, const std::string& form = "WAVE") { return Chunk("RIFF", form + body); }

// The 16 bytes every fmt chunk starts with.
std::string FmtBase(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0) {
  if (blockAlign == 0) blockAlign = static_cast<uint16_t>(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) + Le16(bits);
}

std::string Fmt16(uint16_t channels = 2, uint16_t bits = 16, uint16_t tag = kWaveFormatPcm) {
  return Chunk("fmt ", FmtBase(tag, channels, 44100, bits));
}
std::string Fmt18(uint16_t channels = 2, uint16_t bits = 16) {
  return Chunk("fmt ", FmtBase(kWaveFormatPcm, channels, 44100, bits) + Le16(0));
}

std::string Samples(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

std::string Fact(uint32_t frames) { return Chunk("fact", Le32(frames)); }

class WaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("wav");
    ClearSessionLog();
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    test::WriteBytes(path, bytes);
    return path.string();
  }

  uint32_t Open(wioFile& f, const std::string& path, int32_t ignoreFact = 0) {
    logLines_.clear();
    abortTexts_.clear();
    return wioOpen(
        &f, path, 0, ignoreFact, [this](const std::string& t) { logLines_.push_back(t); },
        [this](const std::string& t) { abortTexts_.push_back(t); });
  }

  static bool IsZeroed(const wioFile& f) {
    return f.mode == 0 && f.hmmio == nullptr && f.dataOffset == 0 && f.dataBytes == 0 && f.frameCount == 0 &&
           f.format == nullptr && f.formatBytes == 0;
  }

  fs::path dir_;
  std::vector<std::string> logLines_;
  std::vector<std::string> abortTexts_;
};

TEST_F(WaveFileTest, CanonicalFortyFourByteHeader) {
  const std::string data = Samples(4000);
  const std::string path = Write("canon.wav", Riff(Fmt16() + Chunk("data", data)));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.dataOffset, 44);
  EXPECT_EQ(f.dataBytes, 4000u);
  EXPECT_EQ(f.frameCount, 1000);
  ASSERT_NE(f.format, nullptr);
  EXPECT_EQ(f.formatBytes, 18u);
  EXPECT_EQ(f.format->wFormatTag, kWaveFormatPcm);
  EXPECT_EQ(f.format->nChannels, 2);
  EXPECT_EQ(f.format->nSamplesPerSec, 44100u);
  EXPECT_EQ(f.format->nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.format->nBlockAlign, 4);
  EXPECT_EQ(f.format->wBitsPerSample, 16);
  EXPECT_EQ(f.format->cbSize, 0);
  ASSERT_EQ(logLines_.size(), 2u);
  EXPECT_EQ(logLines_[0], "Opening file " + path + " with the RIFF reader");
  EXPECT_EQ(logLines_[1], "Opened file " + path + " with the RIFF reader (format check pending)");
  EXPECT_TRUE(abortTexts_.empty());

  // The samples are read through the record's reader at dataOffset.
  ASSERT_NE(f.hmmio, nullptr);
  std::string read(4000, '\0');
  ASSERT_TRUE(f.hmmio->Seek(f.dataOffset));
  EXPECT_EQ(f.hmmio->Read(read.data(), 4000), 4000);
  EXPECT_EQ(read, data);
  std::string tail(10, '\0');
  EXPECT_EQ(f.hmmio->ReadAt(f.dataOffset + 3990, tail.data(), 100), 10);
  EXPECT_EQ(tail, data.substr(3990));

  EXPECT_EQ(wioClose(&f), 0u);
  EXPECT_TRUE(IsZeroed(f));
}

TEST_F(WaveFileTest, EighteenByteFmtGivesFortySixByteHeader) {
  const std::string path = Write("h46.wav", Riff(Fmt18(1, 16) + Chunk("data", Samples(200))));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.dataOffset, 46);
  EXPECT_EQ(f.formatBytes, 18u);
  EXPECT_EQ(f.format->cbSize, 0);
  EXPECT_EQ(f.frameCount, 100);
  wioClose(&f);
}

TEST_F(WaveFileTest, ExtensibleFmtIsCopiedWhole) {
  // 40-byte fmt: base, cbSize 22, valid bits, channel mask, sub-format GUID.
  std::string guid;
  for (int i = 0; i < 16; ++i) guid += static_cast<char>(0xA0 + i);
  const std::string fmt =
      FmtBase(kWaveFormatExtensible, 2, 48000, 24) + Le16(22) + Le16(24) + Le32(3) + guid;
  ASSERT_EQ(fmt.size(), 40u);
  const std::string path = Write("ext.wav", Riff(Chunk("fmt ", fmt) + Fact(10) + Chunk("data", Samples(60))));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.formatBytes, 40u);
  EXPECT_EQ(f.format->cbSize, 22);
  EXPECT_EQ(std::memcmp(f.format, fmt.data(), 40), 0);
  EXPECT_EQ(f.frameCount, 10);
  EXPECT_EQ(f.dataOffset, 12 + 48 + 12 + 8);
  wioClose(&f);

  // Not PCM or float by its tag: without a fact chunk no frame count.
  const std::string noFact = Write("extnofact.wav", Riff(Chunk("fmt ", fmt) + Chunk("data", Samples(60))));
  EXPECT_EQ(Open(f, noFact), 8u);
  EXPECT_TRUE(IsZeroed(f));
}

// Extensible blocks as common tools write them above 16 bits: no "fact"
// chunk. A PCM or float sub-format with one or two channels opens as tag 1
// or 3 with its container bits; anything else stays compressed and, without
// a "fact" chunk, has no frame count.
TEST_F(WaveFileTest, ExtensiblePcmAndFloatOpenAsPlainTags) {
  const std::string tail = std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  struct Case {
    uint16_t subTag;
    uint16_t channels, bits, validBits;
    uint16_t cbSize;
    bool opens;
    uint16_t tag;  // the record's tag after the open
  };
  const Case cases[] = {
      {1, 2, 24, 24, 22, true, kWaveFormatPcm},         {1, 1, 32, 32, 22, true, kWaveFormatPcm},
      {3, 2, 32, 32, 22, true, kWaveFormatIeeeFloat},   {3, 1, 64, 64, 22, true, kWaveFormatIeeeFloat},
      {1, 2, 24, 20, 22, true, kWaveFormatPcm},         // valid bits below the container: read as 24
      {1, 2, 16, 16, 22, true, kWaveFormatPcm},         {1, 3, 16, 16, 22, false, kWaveFormatExtensible},
      {0x55, 2, 16, 16, 22, false, kWaveFormatExtensible}, {1, 2, 16, 16, 0, false, kWaveFormatExtensible},
  };
  for (const Case& c : cases) {
    const uint16_t align = static_cast<uint16_t>(c.channels * c.bits / 8);
    const std::string fmt = FmtBase(kWaveFormatExtensible, c.channels, 48000, c.bits, align) + Le16(c.cbSize) +
                            Le16(c.validBits) + Le32(3) + Le16(c.subTag) + tail;
    ASSERT_EQ(fmt.size(), 40u);
    const std::string path = Write("ext.wav", Riff(Chunk("fmt ", fmt) + Chunk("LIST", "INFOISFT" + Le32(4) + std::string("abc", 4)) +
                                                   Chunk("data", Samples(align * 50u))));
    wioFile f{};
    const uint32_t code = Open(f, path);
    if (!c.opens) {
      EXPECT_EQ(code, kWioBadFile) << c.subTag << " " << c.channels << " " << c.cbSize;
      continue;
    }
    ASSERT_EQ(code, 0u) << c.subTag << " " << c.channels << " " << c.bits;
    EXPECT_EQ(f.format->wFormatTag, c.tag);
    EXPECT_EQ(f.format->wBitsPerSample, c.bits);
    EXPECT_EQ(f.frameCount, 50);
    wioClose(&f);
  }
}

TEST_F(WaveFileTest, FactChunkAndIgnoreFact) {
  struct Case {
    uint32_t dataBytes;
    int32_t ignoreFact;
    int32_t frames;
  };
  const Case cases[] = {{4000, 0, 1000}, {4000, 1, 1000}, {8000, 0, 1000}, {8000, 1, 2000}};
  for (const auto& c : cases) {
    const std::string path =
        Write("fact.wav", Riff(Fmt16() + Fact(1000) + Chunk("data", Samples(c.dataBytes))));
    wioFile f{};
    ASSERT_EQ(Open(f, path, c.ignoreFact), 0u);
    EXPECT_EQ(f.frameCount, c.frames) << c.dataBytes << " " << c.ignoreFact;
    wioClose(&f);
  }
}

TEST_F(WaveFileTest, FactAppliesToFloatButNotToCompressedWhenIgnored) {
  // 32-bit float mono, fact after data: ignoring it computes 4000 / 4.
  const std::string flt = Write(
      "float.wav", Riff(Fmt16(1, 32, kWaveFormatIeeeFloat) + Chunk("data", Samples(4000)) + Fact(7)));
  wioFile f{};
  ASSERT_EQ(Open(f, flt, 0), 0u);
  EXPECT_EQ(f.frameCount, 7);
  wioClose(&f);
  ASSERT_EQ(Open(f, flt, 1), 0u);
  EXPECT_EQ(f.frameCount, 1000);
  wioClose(&f);

  // A compressed tag keeps its fact count either way.
  const std::string mp3 =
      Write("mp3.wav", Riff(Chunk("fmt ", FmtBase(0x55, 2, 44100, 0, 1) + Le16(0)) + Fact(1152) +
                            Chunk("data", Samples(417))));
  ASSERT_EQ(Open(f, mp3, 1), 0u);
  EXPECT_EQ(f.frameCount, 1152);
  EXPECT_EQ(f.dataBytes, 417u);
  wioClose(&f);

  // Only the first fact chunk counts.
  const std::string two = Write("twofact.wav", Riff(Fmt16() + Fact(5) + Fact(9) + Chunk("data", Samples(40))));
  ASSERT_EQ(Open(f, two, 0), 0u);
  EXPECT_EQ(f.frameCount, 5);
  wioClose(&f);
}

TEST_F(WaveFileTest, OddChunksAndListsAroundData) {
  const std::string data = Samples(301);  // odd: padded
  const std::string list = Chunk("LIST", "INFO" + Chunk("INAM", "Odd name"));
  const std::string body =
      Chunk("junk", "abc") + list + Fmt16(1, 8) + Chunk("LIST", "adtl") + Chunk("data", data) + list + Chunk("cue ", "z");
  const std::string path = Write("odd.wav", Riff(body));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  const int64_t expectedOffset = 12 + 12 + static_cast<int64_t>(list.size()) + 24 + 12 + 8;
  EXPECT_EQ(f.dataOffset, expectedOffset);
  EXPECT_EQ(f.dataBytes, 301u);
  EXPECT_EQ(f.frameCount, 301);
  std::string read(301, '\0');
  EXPECT_EQ(f.hmmio->ReadAt(f.dataOffset, read.data(), 301), 301);
  EXPECT_EQ(read, data);
  wioClose(&f);
}

TEST_F(WaveFileTest, FirstFormatAndFirstNonEmptyDataWin) {
  const std::string body = Fmt16(2, 16) + Chunk("data", "") + Fmt16(1, 8) + Chunk("data", Samples(40)) +
                           Chunk("data", Samples(100));
  const std::string path = Write("multi.wav", Riff(body));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.format->nChannels, 2);
  EXPECT_EQ(f.dataBytes, 40u);
  EXPECT_EQ(f.dataOffset, 12 + 24 + 8 + 24 + 8);
  EXPECT_EQ(f.frameCount, 10);
  wioClose(&f);
}

TEST_F(WaveFileTest, NoDataChunkOpensEmpty) {
  const std::string path = Write("nodata.wav", Riff(Fmt16() + Chunk("LIST", "INFO")));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.dataBytes, 0u);
  EXPECT_EQ(f.frameCount, 0);
  wioClose(&f);
}

TEST_F(WaveFileTest, TruncatedDataIsLimitedToWhatIsThere) {
  // The header claims 10,000 bytes; the file holds 100 of them.
  const std::string path = Write("cut.wav", Riff(Fmt16() + Chunk("data", Samples(100), 10000)));
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.dataBytes, 100u);
  EXPECT_EQ(f.frameCount, 25);
  wioClose(&f);
}

// What a header announces against what the file holds: a file cut off ends
// early; one that is whole, holds more after its data, misses less than a
// frame, or announces no length (0 or 0xFFFFFFFF, as stream writers leave
// it) does not.
TEST_F(WaveFileTest, MeasuredDataTellsAFileThatEndsEarly) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t announced;
    uint64_t present;
    bool endsEarly;
  };
  const Case cases[] = {
      {"whole", Riff(Fmt16() + Chunk("data", Samples(400))), 400, 400, false},
      {"cut", Riff(Fmt16() + Chunk("data", Samples(100), 10000)), 10000, 100, true},
      {"cut inside the header's riff size", Chunk("RIFF", "WAVE" + Fmt16() + Chunk("data", Samples(100), 10000),
                                                  10000 + 36),
       10000, 100, true},
      {"nothing after the data header", Riff(Fmt16() + Chunk("data", "", 4000)), 4000, 0, true},
      {"one frame missing", Riff(Fmt16() + Chunk("data", Samples(396), 400)), 400, 396, true},
      {"less than a frame missing", Riff(Fmt16() + Chunk("data", Samples(398), 400)), 400, 398, true},
      {"chunks after the data", Riff(Fmt16() + Chunk("data", Samples(400)) + Chunk("LIST", "INFOxxxx")), 400, 400,
       false},
      {"data before fmt", Riff(Chunk("data", Samples(400)) + Fmt16()), 400, 400, false},
      {"streamed, size 0", Riff(Fmt16() + Chunk("data", Samples(400), 0)), 0, 0, false},
      {"streamed, size 0xFFFFFFFF", Riff(Fmt16() + "data" + Le32(0xFFFFFFFFu) + Samples(400)), 0xFFFFFFFFu, 400,
       false},
      // A 30-byte ID3v2 tag (size 20 after its ten-byte header) before the RIFF header.
      {"cut, behind an ID3v2 tag",
       std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'T') +
           Riff(Fmt16() + Chunk("data", Samples(100), 10000)),
       10000, 100, true},
      {"whole, behind an ID3v2 tag",
       std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'T') +
           Riff(Fmt16() + Chunk("data", Samples(400))),
       400, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavDataExtent extent;
    ASSERT_TRUE(MeasureWavData(Write("m.wav", c.bytes), extent));
    EXPECT_EQ(extent.announcedBytes, c.announced);
    EXPECT_EQ(extent.presentBytes, c.present);
    EXPECT_EQ(extent.bytesPerSecond, 44100u * 4);
    EXPECT_EQ(extent.blockAlign, 4u);
    EXPECT_EQ(WavEndsEarly(extent), c.endsEarly);
  }
  // The second "data" chunk of a file is not its data.
  WavDataExtent extent;
  ASSERT_TRUE(MeasureWavData(
      Write("two.wav", Riff(Fmt16() + Chunk("data", Samples(400)) + Chunk("data", Samples(8), 9000))), extent));
  EXPECT_FALSE(WavEndsEarly(extent));
  // Files that are no WAV, or lack a part, give no measure.
  for (const std::string& bytes : {std::string("ID3") + Samples(200), Riff(Fmt16()), Riff(Chunk("data", Samples(8))),
                                   Riff(Chunk("fmt ", Samples(10)) + Chunk("data", Samples(8))), std::string()}) {
    EXPECT_FALSE(MeasureWavData(Write("bad.wav", bytes), extent));
  }
  EXPECT_FALSE(MeasureWavData((dir_ / "missing.wav").string(), extent));
}

// Bytes after the announced data that are no chunk, no tag and not all zero
// are audio the header does not announce.
TEST_F(WaveFileTest, MeasuredDataTellsAudioBeyondTheAnnouncedData) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t unannounced;
    bool holdsMore;
  };
  const std::string tail = Samples(1000);
  const Case cases[] = {
      {"whole", Riff(Fmt16() + Chunk("data", Samples(400))), 0, false},
      {"audio after the data", Riff(Fmt16() + Chunk("data", Samples(400))) + tail, 1000, true},
      {"audio inside the riff size", Riff(Fmt16() + Chunk("data", Samples(400), 100)), 300, true},
      {"data size 0, audio after it", Riff(Fmt16() + Chunk("data", Samples(400), 0)), 400, true},
      {"chunks after the data", Riff(Fmt16() + Chunk("data", Samples(400)) + Chunk("LIST", "INFOxxxx") +
                                     Chunk("id3 ", Samples(9))),
       0, false},
      {"a second data chunk", Riff(Fmt16() + Chunk("data", Samples(400)) + Chunk("data", Samples(200))), 208, true},
      {"an ID3v1 block at the end", Riff(Fmt16() + Chunk("data", Samples(400))) + "TAG" + std::string(125, 'x'), 0,
       false},
      {"an ID3v2 tag after the data",
       Riff(Fmt16() + Chunk("data", Samples(400))) + std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) +
           std::string(20, 'T'),
       0, false},
      {"zero padding", Riff(Fmt16() + Chunk("data", Samples(400))) + std::string(2048, '\0'), 0, false},
      {"less than a frame", Riff(Fmt16() + Chunk("data", Samples(400))) + "\x11\x22\x33", 3, false},
      {"cut short", Riff(Fmt16() + Chunk("data", Samples(100), 10000)), 0, false},
      {"streamed, size 0xFFFFFFFF", Riff(Fmt16() + "data" + Le32(0xFFFFFFFFu) + Samples(400)), 0, false},
      // A few stray bytes are no recording: 16 frames of 4 bytes are the fewest that count.
      {"nine stray bytes", Riff(Fmt16() + Chunk("data", Samples(400))) + Samples(9), 9, false},
      {"15 frames after the data", Riff(Fmt16() + Chunk("data", Samples(400))) + Samples(60), 60, false},
      {"16 frames after the data", Riff(Fmt16() + Chunk("data", Samples(400))) + Samples(64), 64, true},
      // Bytes are counted too: 16 frames of 8-bit mono are 16 stray bytes.
      {"16 bytes after 8-bit mono data, after a LIST chunk",
       Riff(Fmt16(1, 8) + Chunk("data", Samples(400)) + Chunk("LIST", "INFOxxxx")) + Samples(16), 16, false},
      {"31 bytes after 8-bit mono data", Riff(Fmt16(1, 8) + Chunk("data", Samples(400))) + Samples(31), 31, false},
      {"32 bytes after 8-bit mono data", Riff(Fmt16(1, 8) + Chunk("data", Samples(400))) + Samples(32), 32, true},
      {"16 frames of 24-bit mono after odd data",
       Unpadded("RIFF", "WAVE" + Fmt16(1, 24) + Unpadded("data", Samples(3 * 101))) + Samples(48), 48, true},
      // A chunk cut off by the end of the file is no audio, when it is of a
      // kind written after the data; four other printable bytes are.
      {"a LIST chunk running past the end",
       Riff(Fmt16() + Chunk("data", Samples(400))) + "LIST" + Le32(4000) + "INFOISFT" + Le32(20) + "rec 1",
       0, false},
      {"printable bytes with a size running past the end",
       Riff(Fmt16() + Chunk("data", Samples(400))) + "abcd" + Le32(100000) + Samples(1000), 1008, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavDataExtent extent;
    ASSERT_TRUE(MeasureWavData(Write("m.wav", c.bytes), extent));
    EXPECT_EQ(extent.unannouncedBytes, c.unannounced);
    EXPECT_EQ(WavHoldsMoreThanAnnounced(extent), c.holdsMore);
    EXPECT_EQ(extent.sampleRate, 44100u);
  }
}

// Several writers leave out the pad byte after an odd-sized chunk: the chunk
// that follows is found all the same, whether or not it is there, and
// nothing after the data counts as audio.
TEST_F(WaveFileTest, TheChunkAfterAnOddSizedOneIsFoundWithOrWithoutThePadByte) {
  const std::string info = "INFOISFT" + Le32(6) + std::string("rec 1\0", 6);
  // A LIST payload of 74 bytes: its size's first byte is 'J', so that the
  // bytes one further on read "ISTJ", as a chunk's name would.
  const std::string longInfo = "INFOICMT" + Le32(62) + std::string(62, 'c');
  const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'T');
  struct Case {
    const char* name;
    std::string format;
    size_t dataBytes;
    std::string after;
  };
  const Case cases[] = {
      {"24-bit mono, LIST", Fmt16(1, 24), 3 * 1001, Chunk("LIST", info)},
      {"24-bit mono, LIST whose size looks like a name", Fmt16(1, 24), 3 * 1001, Chunk("LIST", longInfo)},
      {"8-bit mono, LIST", Fmt16(1, 8), 1001, Chunk("LIST", info)},
      {"8-bit mono, id3 chunk", Fmt16(1, 8), 1001, Chunk("id3 ", Samples(9))},
      {"8-bit mono, odd LIST then id3 chunk, neither padded", Fmt16(1, 8), 1001,
       Unpadded("LIST", info + "x") + Unpadded("id3 ", Samples(9))},
      {"8-bit mono, ID3v2 tag", Fmt16(1, 8), 1001, id3},
  };
  for (const Case& c : cases) {
    for (const bool padded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (padded ? ", pad byte" : ", no pad byte"));
      const std::string data = padded ? Chunk("data", Samples(c.dataBytes)) : Unpadded("data", Samples(c.dataBytes));
      WavDataExtent extent;
      ASSERT_TRUE(MeasureWavData(Write("odd.wav", Unpadded("RIFF", "WAVE" + c.format + data + c.after)), extent));
      EXPECT_EQ(extent.announcedBytes, c.dataBytes);
      EXPECT_EQ(extent.unannouncedBytes, 0u);
      EXPECT_FALSE(WavHoldsMoreThanAnnounced(extent));
    }
  }
  // Audio that follows odd data is counted from the data's end.
  WavDataExtent extent;
  ASSERT_TRUE(MeasureWavData(
      Write("more.wav", Unpadded("RIFF", "WAVE" + Fmt16(1, 24) + Unpadded("data", Samples(3 * 101))) + Samples(300)),
      extent));
  EXPECT_EQ(extent.unannouncedBytes, 300u);
  EXPECT_TRUE(WavHoldsMoreThanAnnounced(extent));
}

// Data of unstated size (0xFFFFFFFF, as a writer to a pipe leaves it) runs
// to the end of the file, but for tag chunks that end the file exactly and
// are tags through and through: an "id3 " or "ID3 " chunk holding an ID3v2
// tag, a LIST of INFO fields that fill it. Anything less certain is audio.
TEST_F(WaveFileTest, StreamedDataEndsBeforeTheTagChunksThatEndTheFile) {
  const std::string streamed = "RIFF" + Le32(0xFFFFFFFFu) + "WAVE" + Fmt16() + "data" + Le32(0xFFFFFFFFu);
  const std::string audio = Samples(400);
  // An ID3v2.3 tag of 20 bytes after its header, and one of 21 (odd).
  const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'T');
  const std::string oddId3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x15", 10) + std::string(21, 'T');
  const std::string info = "INFO" + Chunk("INAM", std::string("Title\0", 6)) + Chunk("IART", std::string("Who\0", 4));
  struct Case {
    const char* name;
    std::string after;  // after the audio
    size_t audioBytes;  // the data read as audio
  };
  const Case cases[] = {
      {"nothing after the audio", "", 400},
      {"an id3 chunk", Chunk("id3 ", id3), 400},
      {"an ID3 chunk", Chunk("ID3 ", id3), 400},
      {"an id3 chunk of odd size and its pad byte", Chunk("id3 ", oddId3), 400},
      {"an id3 chunk of odd size without its pad byte", Unpadded("id3 ", oddId3), 400},
      {"an ID3v2 tag with room after it", Chunk("id3 ", id3 + std::string(100, '\0')), 400},
      {"a LIST of INFO fields", Chunk("LIST", info), 400},
      {"a LIST of INFO fields, then an id3 chunk", Chunk("LIST", info) + Chunk("id3 ", id3), 400},
      // Audio, every one of them.
      {"an id3 chunk holding no ID3v2 tag", Chunk("id3 ", Samples(30)), 400 + 38},
      {"an id3 chunk too small for its tag", Chunk("id3 ", id3.substr(0, 25)), 400 + 34},
      {"an id3 chunk with bytes after it", Chunk("id3 ", id3) + Samples(4), 400 + 38 + 4},
      {"an id3 chunk that would run past the end", "id3 " + Le32(40) + id3, 400 + 38},
      {"a LIST of another kind", Chunk("LIST", "adtl" + Chunk("labl", Samples(8))), 400 + 28},
      {"a LIST whose fields do not fill it", Chunk("LIST", info + "xy"), 400 + 8 + info.size() + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("streamed.wav", streamed + audio + c.after);
    wioFile f{};
    ASSERT_EQ(Open(f, path), 0u);
    EXPECT_EQ(f.dataBytes, c.audioBytes);
    EXPECT_EQ(f.frameCount, static_cast<int32_t>(c.audioBytes / 4));
    wioClose(&f);
    WavDataExtent extent;
    ASSERT_TRUE(MeasureWavData(path, extent));
    EXPECT_EQ(extent.announcedBytes, 0xFFFFFFFFu);
    EXPECT_EQ(extent.presentBytes, c.audioBytes);
    EXPECT_FALSE(WavEndsEarly(extent));
  }
  // Data of a stated size is read as it states, whatever follows it.
  wioFile f{};
  ASSERT_EQ(Open(f, Write("stated.wav", Riff(Fmt16() + Chunk("data", audio + Chunk("id3 ", id3))))), 0u);
  EXPECT_EQ(f.dataBytes, 400u + 38);
  wioClose(&f);
}

TEST_F(WaveFileTest, FailuresTable) {
  const std::string fmtCut = Riff(Fmt16()).substr(0, 12 + 8 + 10);  // fmt chunk cut in the middle
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t code;
  };
  const Case cases[] = {
      {"nofmt.wav", Riff(Chunk("data", Samples(16))), 1},
      {"mp3.mp3", std::string("ID3\x04\x00\x00\x00\x00\x00\x21", 10) + Samples(200), 6},
      {"avi.avi", Riff(Fmt16() + Chunk("data", Samples(16)), "AVI "), 6},
      {"short.wav", std::string("RIFF\x10\x00\x00\x00WA", 10), 6},
      {"empty.wav", std::string(), 6},
      {"fmtcut.wav", fmtCut, 6},
      {"align0.wav", Riff(Chunk("fmt ", FmtBase(kWaveFormatPcm, 2, 44100, 16, 0) .substr(0, 12) + Le16(0) + Le16(16)) +
                          Chunk("data", Samples(16))),
       8},
      {"compressed.wav", Riff(Chunk("fmt ", FmtBase(0x55, 2, 44100, 0, 1) + Le16(0)) + Chunk("data", Samples(9))), 8},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    ClearSessionLog();
    wioFile f{};
    f.mode = 77;
    EXPECT_EQ(Open(f, path), c.code) << c.name;
    EXPECT_TRUE(IsZeroed(f)) << c.name;
    ASSERT_EQ(logLines_.size(), 2u) << c.name;
    EXPECT_EQ(logLines_[1], "Error opening file " + path + " with the RIFF reader (" + wioErrorText(c.code) + ")");
    EXPECT_TRUE(abortTexts_.empty());
    const std::string log = GetSessionLog();
    const size_t will = log.find("Will close file with the RIFF reader");
    EXPECT_NE(will, std::string::npos) << c.name;
    EXPECT_NE(log.find("Success closing file with the RIFF reader", will), std::string::npos) << c.name;
  }

  wioFile f{};
  EXPECT_EQ(Open(f, (dir_ / "missing.wav").string()), 6u);
  EXPECT_EQ(logLines_.back(), "Error opening file " + (dir_ / "missing.wav").string() + " with the RIFF reader (File error)");
}

// A pipe (no thread here ever writes to it) or a socket under a temporary
// WAV's name: refused at once as a file error, and named in the session log.
TEST_F(WaveFileTest, WhatIsNoRegularFileIsRefusedAtOnceAndNamed) {
  const std::string pipe = (dir_ / "pipe_TMP.WAV").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string socketPath = (dir_ / "socket_TMP.WAV").string();
  test::MakeSocketName(socketPath);
  for (const std::string& path : {pipe, socketPath}) {
    SCOPED_TRACE(path);
    ClearSessionLog();
    wioFile f{};
    EXPECT_EQ(Open(f, path), 6u);
    EXPECT_TRUE(IsZeroed(f));
    ASSERT_FALSE(logLines_.empty());
    EXPECT_EQ(logLines_.back(), "Error opening file " + path + " with the RIFF reader (File error)");
    EXPECT_NE(GetSessionLog().find(path + " was passed over: it is not a regular file"), std::string::npos)
        << GetSessionLog();
  }
}

TEST_F(WaveFileTest, NullRecord) {
  logLines_.clear();
  const uint32_t code = wioOpen(nullptr, "/x.wav", 0, 0, [this](const std::string& t) { logLines_.push_back(t); }, {});
  EXPECT_EQ(code, 4u);
  ASSERT_EQ(logLines_.size(), 2u);
  EXPECT_EQ(logLines_[1], "Error opening file /x.wav with the RIFF reader (Bad parameter(s))");
  EXPECT_TRUE(IsSessionLogEmpty());  // nothing to close

  EXPECT_EQ(wioClose(nullptr), 4u);
  EXPECT_NE(GetSessionLog().find("Will close file with the RIFF reader"), std::string::npos);
  EXPECT_EQ(GetSessionLog().find("Success closing"), std::string::npos);

  ClearSessionLog();
  wioFile zero{};
  EXPECT_EQ(wioClose(&zero), 0u);
  EXPECT_NE(GetSessionLog().find("Success closing file with the RIFF reader"), std::string::npos);
}

TEST_F(WaveFileTest, PathWithPercentSignsIsPlainText) {
  const std::string path = Write("100%s %d.wav", Riff(Fmt16() + Chunk("data", Samples(8))));
  wioFile f{};
  ASSERT_EQ(wioOpen(&f, path, 0, 0, [](const std::string& t) { LogLine(t); }, {}), 0u);
  EXPECT_NE(GetSessionLog().find("Opened file " + path + " with the RIFF reader"), std::string::npos);
  wioClose(&f);
}

TEST_F(WaveFileTest, DataOffsetBeyondTwoGigabytes) {
  // fmt, then a 3 GiB "junk" chunk (sparse), then data: the offset needs 64 bits.
  const uint32_t junk = 3u << 30;
  const std::string head = "RIFF" + Le32(0xFFFFFFF0u) + "WAVE" + Fmt16() + "junk" + Le32(junk);
  const fs::path path = dir_ / "huge.wav";
  {
    std::ofstream(path, std::ios::binary) << head;
  }
  const int64_t dataHeader = static_cast<int64_t>(head.size()) + junk;
  std::error_code ec;
  fs::resize_file(path, dataHeader, ec);
  if (ec) GTEST_SKIP() << "file system refuses a sparse 3 GiB file";
  {
    std::ofstream(path, std::ios::binary | std::ios::app) << Chunk("data", Samples(64));
  }
  wioFile f{};
  ASSERT_EQ(Open(f, path.string()), 0u);
  EXPECT_EQ(f.dataOffset, dataHeader + 8);
  EXPECT_GT(f.dataOffset, int64_t{INT32_MAX});
  EXPECT_EQ(f.dataBytes, 64u);
  std::string read(64, '\0');
  EXPECT_EQ(f.hmmio->ReadAt(f.dataOffset, read.data(), 64), 64);
  EXPECT_EQ(read, Samples(64));
  wioClose(&f);
}

// A header that sends the search for its chunks into a stretch of zeros (a
// form other than RIFF whose size is the 0xFFFFFFFF placeholder, zero
// padding between chunks) is searched to its end as a whole; after Stop the
// open ends as aborted by the user and the measure fails, so that a run
// stopped meanwhile never waits for such a search.
TEST_F(WaveFileTest, AStopEndsTheSearchThroughAStretchOfZeros) {
  const std::string padded = "RIFF" + Le32(0) + "WAVE" + Fmt16() + std::string(1 << 20, '\0') + Chunk("data", Samples(64));
  std::string bytes = padded;
  const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
  std::memcpy(&bytes[4], &riff, 4);
  const std::string path = Write("padded.wav", bytes);
  wioFile f{};
  ASSERT_EQ(Open(f, path), 0u);
  EXPECT_EQ(f.dataBytes, 64u);
  EXPECT_EQ(f.dataOffset, static_cast<int64_t>(bytes.size()) - 64);
  wioClose(&f);
  WavDataExtent extent;
  ASSERT_TRUE(MeasureWavData(path, extent));
  EXPECT_EQ(extent.announcedBytes, 64u);

  // The zeros past the placeholder's end, a hole of a sparse file.
  const std::string rf64 = Write("rf64.wav", "RF64" + Le32(0xFFFFFFFFu) + "WAVE" + Fmt16());
  std::error_code ec;
  fs::resize_file(rf64, (int64_t{1} << 32) + (1 << 20), ec);
  if (ec) GTEST_SKIP() << "file system refuses a sparse 4 GiB file";
  ASSERT_EQ(Open(f, rf64), kWioFileError);
  EXPECT_FALSE(MeasureWavData(rf64, extent));

  SetUserAbort(1);
  for (const std::string& p : {path, rf64}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Open(f, p), kWioAborted);
    EXPECT_TRUE(IsZeroed(f));
    EXPECT_EQ(abortTexts_, std::vector<std::string>{"Aborted by user"});
    EXPECT_FALSE(MeasureWavData(p, extent));
  }
  // The scan for audio after the data stops too.
  const std::string zeroTail = Write("tail.wav", Riff(Fmt16() + Chunk("data", Samples(64))) + std::string(1 << 20, '\0'));
  EXPECT_FALSE(MeasureWavData(zeroTail, extent));
  SetUserAbort(0);
  ASSERT_TRUE(MeasureWavData(zeroTail, extent));
  EXPECT_EQ(extent.unannouncedBytes, 0u);
}

TEST(WaveFileErrorText, Table) {
  const char* expected[] = {"Unknown error", "General error", "Bad handle",        "Bad flags", "Bad parameter(s)",
                            "Bad size",      "File error",    "Not enough memory", "Bad file",  "No device",
                            "Bad format",    "Allocated",     "Not supported",     "Disk full", "Aborted by user"};
  for (uint32_t code = 0; code < 15; ++code) EXPECT_EQ(wioErrorText(code), expected[code]) << code;
  EXPECT_EQ(wioErrorText(15), "Unexpected error");
  EXPECT_EQ(wioErrorText(4294967295u), "Unexpected error");
}

}  // namespace
