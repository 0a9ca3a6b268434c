// Streams without a container (MPEG audio layers I to III, ADTS AAC, AC3,
// E-AC3, DTS) and FLAC, written frame by frame: their frames walked to the
// end of the file, the counts of their header frames, tags before, between
// and after them, damage and cuts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LengthFixtures.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// A frame of an MPEG audio stream: its four header bytes, then zeros up to
// its length (worked out by hand for each header used here).
Bytes MpegFrame(uint8_t b1, uint8_t b2, uint8_t b3, size_t bytes) {
  Bytes f = {0xFF, b1, b2, b3};
  f.resize(bytes, 0);
  return f;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes (418 padded).
const Bytes kFrame = MpegFrame(0xFB, 0x90, 0x00, 417);
const Bytes kPaddedFrame = MpegFrame(0xFB, 0x92, 0x00, 418);

// The first frame of such a stream holding a Xing or Info header: flags 1
// (frames), 2 (bytes); a LAME tag with the encoder's delay and padding when
// delay is not negative.
Bytes HeaderFrame(const char* tag, uint32_t flags, uint32_t frames, uint32_t bytes, int delay = -1,
                  int padding = 0) {
  Bytes b = {0xFF, 0xFB, 0x90, 0x00};
  b.resize(4 + 32, 0);
  b = b + Text(tag);
  PutBe(b, flags, 4);
  if ((flags & 1) != 0) PutBe(b, frames, 4);
  if ((flags & 2) != 0) PutBe(b, bytes, 4);
  b.resize(36 + 120, 0);
  if (delay >= 0) {
    b = b + Text("LAME3.100");
    b.resize(36 + 141, 0);
    PutBe(b, (static_cast<uint32_t>(delay) << 12) | static_cast<uint32_t>(padding), 3);
  }
  b.resize(417, 0);
  return b;
}

Bytes VbriFrame(uint32_t frames) {
  Bytes b = {0xFF, 0xFB, 0x90, 0x00};
  b.resize(36, 0);
  b = b + Text("VBRI");
  PutBe(b, 1, 2);
  PutBe(b, 0, 2);
  PutBe(b, 75, 2);
  PutBe(b, 417 * (frames + 1), 4);
  PutBe(b, frames, 4);
  b.resize(417, 0);
  return b;
}

// An ADTS frame of AAC-LC at 44.1 kHz, stereo, `bytes` long, holding
// `blocks` blocks of 1024 samples.
Bytes AdtsFrame(uint32_t bytes, uint32_t blocks = 1) {
  Bytes f = {0xFF, 0xF1, 0x50, static_cast<uint8_t>(0x80 | ((bytes >> 11) & 3)),
             static_cast<uint8_t>(bytes >> 3), static_cast<uint8_t>(((bytes & 7) << 5) | 0x1F),
             static_cast<uint8_t>(0xFC | (blocks - 1))};
  f.resize(bytes, 0);
  return f;
}

// The last two bytes of an AC3 or E-AC3 frame set so that the CRC of the
// frame after its sync word comes to 0, as its encoder sets them.
Bytes WithAc3Crc(Bytes f) {
  const uint32_t crc = SlowCrc(f, 2, f.size() - 2, 0x8005, 16);
  f[f.size() - 2] = static_cast<uint8_t>(crc >> 8);
  f[f.size() - 1] = static_cast<uint8_t>(crc);
  return f;
}

// An AC3 frame: 64 kbit/s at 48 kHz (256 bytes); at 44.1 kHz frame size
// code 8 takes 278 bytes and code 9 280.
Bytes Ac3Frame(uint8_t rateAndSize, size_t bytes) {
  Bytes f = {0x0B, 0x77, 0, 0, rateAndSize, 8 << 3};
  f.resize(bytes, 0);
  f[bytes / 2] = 0x5A;
  return WithAc3Crc(f);
}

// An E-AC3 frame of 512 bytes at 48 kHz: six blocks of 256 samples for an
// independent substream (type 0), none for a dependent one (type 1).
Bytes Eac3Frame(uint8_t streamType) {
  const uint32_t size = 512 / 2 - 1;
  Bytes f = {0x0B, 0x77, static_cast<uint8_t>((streamType << 6) | (size >> 8)), static_cast<uint8_t>(size), 0x34,
             16 << 3};
  f.resize(512, 0);
  f[300] = 0xA5;
  return WithAc3Crc(f);
}

// A DTS core frame of 1024 bytes at 48 kHz: 16 blocks of 32 samples.
Bytes DtsFrame() {
  Bytes f = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x3F, 0xF0, 0xB4};
  f.resize(1024, 0);
  return f;
}

struct Row {
  const char* name;
  Bytes bytes;
  const char* file;
  const char* kind;
  bool counted;
  uint64_t samples;
  uint32_t rate;
  std::string cut;
  std::string damaged;
};

void Check(const Row& r) {
  SCOPED_TRACE(r.name);
  const SourceLength l = LengthOf(r.bytes, r.file);
  EXPECT_EQ(l.kind, r.kind);
  EXPECT_EQ(l.counted, r.counted) << l.uncounted;
  if (r.counted) {
    EXPECT_EQ(l.samples, r.samples);
    EXPECT_EQ(l.rate, r.rate);
    EXPECT_FALSE(l.countedBy.empty());
  } else {
    EXPECT_FALSE(l.uncounted.empty());
  }
  EXPECT_EQ(l.cut, r.cut);
  EXPECT_EQ(l.damaged, r.damaged);
}

const std::string kRunsPast = "its last frame runs past the end of the file";

TEST(SourceLengthStreams, MpegAudioFramesAreWalkedToTheEnd) {
  const Bytes ten = Repeat(kFrame, 10);
  const Bytes lameTen = HeaderFrame("Info", 1, 10, 0, 576, 1000) + ten;
  const Bytes lameFive = HeaderFrame("Info", 1, 5, 0, 576, 1000) + Repeat(kFrame, 5);
  const Row rows[] = {
      {"ten frames", ten, "a.mp3", "MP3", true, 11520, 44100, "", ""},
      {"padded and unpadded frames", Repeat(kFrame + kPaddedFrame, 5), "a.mp3", "MP3", true, 11520, 44100, "", ""},
      {"the last frame cut short", Without(ten, 100), "a.mp3", "MP3", true, 9 * 1152, 44100, kRunsPast, ""},
      {"cut one byte short", Without(ten, 1), "a.mp3", "MP3", true, 9 * 1152, 44100, kRunsPast, ""},
      {"cut inside the header of the next frame", ten + Bytes{0xFF, 0xFB}, "a.mp3", "MP3", true, 11520, 44100,
       kRunsPast, ""},
      {"cut, an ID3v1 tag after the cut", Without(ten, 100) + Id3v1(), "a.mp3", "MP3", true, 9 * 1152, 44100,
       kRunsPast, ""},
      {"tags at both ends", Id3v2(300) + ten + ApeTag() + Lyrics3v2() + Id3v1(), "a.mp3", "MP3", true, 11520, 44100,
       "", ""},
      {"two files joined with their tags", Repeat(kFrame, 5) + Id3v1() + Id3v2(200) + Repeat(kFrame, 5), "a.mp3",
       "MP3", true, 11520, 44100, "", ""},
      {"damaged in the middle", Repeat(kFrame, 5) + Fill(1000, 0x55) + Repeat(kFrame, 5), "a.mp3", "MP3", true,
       11520, 44100, "", "1000 of its bytes, in one place, are no MPEG audio frames"},
      {"damaged in two places", Repeat(kFrame, 3) + Fill(10, 0x55) + Repeat(kFrame, 3) + Fill(20, 0x01) +
                                    Repeat(kFrame, 3),
       "a.mp3", "MP3", true, 9 * 1152, 44100, "", "30 of its bytes, in 2 places, are no MPEG audio frames"},
      {"zeros after an ID3v2 tag", Id3v2(100) + Fill(500, 0) + ten, "a.mp3", "MP3", true, 11520, 44100, "", ""},
      {"bytes before its first frame, named MP3", Fill(50, 0x55) + ten, "a.mp3", "MP3", true, 11520, 44100, "",
       "50 of its bytes, in one place, are no MPEG audio frames"},
      {"bytes before its first frame, named otherwise", Fill(50, 0x55) + ten, "a.bin", "", false, 0, 0, "", ""},
      // A LAME tag: its frames counted after the header frame, exactly; the
      // encoder's delay and padding taken off. The count is the length of
      // the recording, whatever is left of it.
      {"an Info header and LAME tag", HeaderFrame("Info", 1, 10, 0, 576, 1000) + ten, "a.mp3", "MP3", true,
       11520 - 1576, 44100, "", ""},
      {"an Info header, one frame missing", HeaderFrame("Info", 1, 10, 0, 576, 1000) + Repeat(kFrame, 9), "a.mp3",
       "MP3", true, 11520 - 1576, 44100, "it holds 9 of the 10 frames that its Info header counts", ""},
      {"an Info header, four frames missing, an ID3v1 tag after the cut",
       HeaderFrame("Info", 1, 10, 0, 576, 1000) + Repeat(kFrame, 6) + Id3v1(), "a.mp3", "MP3", true,
       11520 - 1576, 44100, "it holds 6 of the 10 frames that its Info header counts", ""},
      // Without a LAME tag a writer may count its header frame too.
      {"a Xing header that counts itself", HeaderFrame("Xing", 1, 11, 0) + ten, "a.mp3", "MP3", true, 11520, 44100,
       "", ""},
      {"a Xing header that counts itself, one frame missing", HeaderFrame("Xing", 1, 11, 0) + Repeat(kFrame, 9),
       "a.mp3", "MP3", true, 11520, 44100, "it holds 10 of the 11 frames that its Xing header counts", ""},
      {"a Xing header that counts bytes", HeaderFrame("Xing", 2, 0, 417 * 11) + ten, "a.mp3", "MP3", true, 11520,
       44100, "", ""},
      {"a Xing header that counts bytes, one frame missing", HeaderFrame("Xing", 2, 0, 417 * 11) + Repeat(kFrame, 9),
       "a.mp3", "MP3", true, 9 * 1152, 44100, "it holds 4170 of the 4587 bytes of frames that its Xing header counts",
       ""},
      // Files joined end to end, each with its own header frame: a chain of
      // parts, each of which must hold what its own header counts. The
      // first part's 10 frames are 11520 samples, 0.26 s at 44.1 kHz.
      {"two files with Info headers joined", lameTen + lameFive, "a.mp3", "MP3", true, 15 * 1152 - 2 * 1576, 44100,
       "", ""},
      {"two files joined with their tags between them", lameTen + Id3v1() + Id3v2(200) + lameFive, "a.mp3", "MP3",
       true, 15 * 1152 - 2 * 1576, 44100, "", ""},
      {"two files joined, the second cut between two frames", lameTen + Without(lameFive, 2 * 417), "a.mp3", "MP3",
       true, 15 * 1152 - 2 * 1576, 44100,
       "part 2 of its 2 joined parts, from 0.3 s, holds 3 of the 5 frames that its Info header counts", ""},
      {"two files joined, the first cut between two frames", Without(lameTen, 3 * 417) + lameFive, "a.mp3", "MP3",
       true, 15 * 1152 - 2 * 1576, 44100,
       "part 1 of its 2 joined parts, from 0.0 s, holds 7 of the 10 frames that its Info header counts", ""},
      {"a file without a header joined after one with an Info header", lameTen + Repeat(kFrame, 5), "a.mp3", "MP3",
       true, 15 * 1152 - 1576, 44100, "", ""},
      {"a VBRI header", VbriFrame(10) + ten, "a.mp3", "MP3", true, 11520, 44100, "", ""},
      {"MPEG-2 mono", Repeat(MpegFrame(0xF3, 0x80, 0xC0, 208), 10), "a.mp3", "MP3", true, 5760, 22050, "", ""},
      {"MPEG-2.5 at 8 kHz", Repeat(MpegFrame(0xE3, 0x18, 0x00, 72), 10), "a.mp3", "MP3", true, 5760, 8000, "", ""},
      {"layer II", Repeat(MpegFrame(0xFD, 0xA4, 0x00, 576), 10), "a.mp2", "MP2", true, 11520, 48000, "", ""},
      {"layer I", Repeat(MpegFrame(0xFF, 0x10, 0x00, 32), 10), "a.mp1", "MP1", true, 3840, 44100, "", ""},
      {"free format", Repeat(MpegFrame(0xFB, 0x00, 0x00, 300), 10), "a.mp3", "MP3", true, 11520, 44100, "", ""},
      {"free format, cut", Without(Repeat(MpegFrame(0xFB, 0x00, 0x00, 300), 10), 50), "a.mp3", "MP3", true,
       9 * 1152, 44100, kRunsPast, ""},
  };
  for (const Row& r : rows) Check(r);
}

TEST(SourceLengthStreams, AdtsAc3AndDtsFramesAreWalkedToTheEnd) {
  const Bytes adts = Repeat(AdtsFrame(200), 10);
  const Bytes ac3 = Repeat(Ac3Frame(0x08, 256), 10);
  const Bytes dts = Repeat(DtsFrame(), 10);
  Bytes damagedAc3 = ac3;
  damagedAc3[5 * 256 + 100] ^= 0x04;  // frame 5 starts at 5 x 1536 / 48000 = 0.16 s
  Bytes badFrame = Ac3Frame(0x08, 256);
  badFrame[200] ^= 0x01;
  const Row rows[] = {
      {"ADTS", adts, "a.aac", "AAC (ADTS)", true, 10240, 44100, "", ""},
      {"ADTS after an ID3v2 tag", Id3v2(100) + adts + Id3v1(), "a.aac", "AAC (ADTS)", true, 10240, 44100, "", ""},
      {"ADTS, two blocks a frame", Repeat(AdtsFrame(300, 2), 5), "a.aac", "AAC (ADTS)", true, 10240, 44100, "", ""},
      {"ADTS cut", Without(adts, 50), "a.aac", "AAC (ADTS)", true, 9216, 44100, kRunsPast, ""},
      {"ADTS damaged", Repeat(AdtsFrame(200), 5) + Fill(77, 0x11) + Repeat(AdtsFrame(200), 5), "a.aac", "AAC (ADTS)",
       true, 10240, 44100, "", "77 of its bytes, in one place, are no AAC frames"},
      {"AC3 at 48 kHz", ac3, "a.ac3", "AC3", true, 15360, 48000, "", ""},
      {"AC3 at 44.1 kHz, frames of two sizes", Repeat(Ac3Frame(0x48, 278) + Ac3Frame(0x49, 280), 5), "a.ac3", "AC3",
       true, 15360, 44100, "", ""},
      {"AC3 cut, an ID3v1 tag after it", Without(ac3, 1) + Id3v1(), "a.ac3", "AC3", true, 13824, 48000, kRunsPast,
       ""},
      {"AC3, a frame damaged", damagedAc3, "a.ac3", "AC3", true, 15360, 48000, "",
       "its frame at 0:00.1 does not match its checksum"},
      {"AC3, three frames damaged", Repeat(Ac3Frame(0x08, 256), 2) + Repeat(badFrame, 3) +
           Repeat(Ac3Frame(0x08, 256), 5),
       "a.ac3", "AC3", true, 15360, 48000, "", "3 of its frames do not match their checksums, the first at 0:00.0"},
      {"E-AC3 with dependent substreams", Repeat(Eac3Frame(0) + Eac3Frame(1), 5), "a.eac3", "E-AC3", true, 7680,
       48000, "", ""},
      {"DTS", dts, "a.dts", "DTS", true, 5120, 48000, "", ""},
      {"DTS cut", Without(dts, 500), "a.dts", "DTS", true, 4608, 48000, kRunsPast, ""},
  };
  for (const Row& r : rows) Check(r);
}

// ---------------------------------------------------------------- FLAC

constexpr uint32_t kFlacBlock = 4096;

Bytes FlacStart(uint64_t total) {
  Bytes b = Text("fLaC");
  b.push_back(0x80);  // the last metadata block, STREAMINFO
  PutBe(b, 34, 3);
  PutBe(b, kFlacBlock, 2);
  PutBe(b, kFlacBlock, 2);
  PutBe(b, 0, 3);
  PutBe(b, 0, 3);
  // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total samples.
  PutBe(b, (uint64_t{44100} << 44) | (uint64_t{0} << 41) | (uint64_t{15} << 36) | total, 8);
  return b + Fill(16, 0);  // the MD5 signature
}

// A mono 16-bit frame of one constant value: number is the frame's number
// in a fixed-blocksize stream; a block other than 4096 samples is given in
// 16 bits after the number.
Bytes FlacFrame(uint8_t number, uint32_t block = kFlacBlock) {
  Bytes f = {0xFF, 0xF8, static_cast<uint8_t>((block == kFlacBlock ? 0xC0 : 0x70) | 0x09), 0x08, number};
  if (block != kFlacBlock) PutBe(f, block - 1, 2);
  f.push_back(static_cast<uint8_t>(SlowCrc(f, 0, f.size(), 0x07, 8)));
  f = f + Bytes{0x00, 0x12, 0x34};  // a constant subframe
  PutBe(f, SlowCrc(f, 0, f.size(), 0x8005, 16), 2);
  return f;
}

// The start of a stream with a seek table after its STREAMINFO block: each
// point (first sample, offset of its frame from the first frame) stands for
// a frame of 1000 samples.
Bytes WithSeekTable(Bytes start, const std::vector<std::pair<uint64_t, uint64_t>>& points) {
  start[4] = 0x00;  // STREAMINFO is no longer the last block
  Bytes table = {0x83};
  PutBe(table, 18 * points.size(), 3);
  for (const auto& [sample, offset] : points) {
    PutBe(table, sample, 8);
    PutBe(table, offset, 8);
    PutBe(table, 1000, 2);
  }
  return start + table;
}

TEST(SourceLengthStreams, FlacCountsByItsStreamInfoAndEndsInAWholeFrame) {
  const Bytes frames = FlacFrame(0) + FlacFrame(1) + FlacFrame(2) + FlacFrame(3, 1000);
  constexpr uint64_t kTotal = 3 * kFlacBlock + 1000;
  // The frames take 11 bytes each, the last 13: it lies 33 bytes after the
  // first, where the frames begin (after a seek table of two points).
  const std::vector<std::pair<uint64_t, uint64_t>> points = {{0, 0}, {3 * kFlacBlock, 33}};
  const uint64_t seekStart = WithSeekTable(FlacStart(0), points).size();
  const Row rows[] = {
      {"whole", FlacStart(kTotal) + frames, "a.flac", "FLAC", true, kTotal, 44100, "", ""},
      {"after an ID3v2 tag, before an ID3v1 tag", Id3v2(200) + FlacStart(kTotal) + frames + Id3v1(), "a.flac", "FLAC",
       true, kTotal, 44100, "", ""},
      // Written to a pipe: no total, and no seek table to say where it ends.
      {"a STREAMINFO that does not say the total", FlacStart(0) + frames, "a.flac", "FLAC", false, 0, 0, "", ""},
      {"no total, a seek table of placeholders", WithSeekTable(FlacStart(0), {{~0ull, 0}}) + frames, "a.flac", "FLAC",
       false, 0, 0, "", ""},
      // A seek table's last point: its frame must be there.
      {"no total, a seek table up to its last frame", WithSeekTable(FlacStart(0), points) + frames, "a.flac", "FLAC",
       true, kTotal, 44100, "", ""},
      {"no total, a seek table, cut before its last frame",
       WithSeekTable(FlacStart(0), points) + FlacFrame(0) + FlacFrame(1) + FlacFrame(2), "a.flac", "FLAC", true,
       kTotal, 44100,
       "it ends at byte " + std::to_string(seekStart + 33) + ", before the frame that its seek table places at byte " +
           std::to_string(seekStart + 33),
       ""},
      {"its last frame missing", FlacStart(kTotal) + FlacFrame(0) + FlacFrame(1) + FlacFrame(2), "a.flac", "FLAC",
       true, kTotal, 44100, "its last frame ends at sample 12288 of the 13288 that its STREAMINFO block announces",
       ""},
      {"cut by one byte", Without(FlacStart(kTotal) + frames, 1), "a.flac", "FLAC", true, kTotal, 44100,
       "it does not end in a whole frame", ""},
      {"cut by one byte, an ID3v1 tag after the cut", Without(FlacStart(kTotal) + frames, 1) + Id3v1(), "a.flac",
       "FLAC", true, kTotal, 44100, "it does not end in a whole frame", ""},
  };
  for (const Row& r : rows) Check(r);
}

// What the headers of an MPEG audio stream state bounds its decode: each
// part's frame count and its header frame, which a decoder may give as
// silence; frames walked state nothing of the file's own.
TEST(SourceLengthStreams, MpegAudioHeadersStateTheMostItsDecodeGives) {
  const Bytes ten = Repeat(kFrame, 10);
  const Bytes lameTen = HeaderFrame("Info", 1, 10, 0, 576, 1000) + ten;
  const Bytes lameFive = HeaderFrame("Info", 1, 5, 0, 576, 1000) + Repeat(kFrame, 5);
  struct Stated {
    const char* name;
    Bytes bytes;
    uint64_t most;
    std::string by;
  };
  const Stated rows[] = {
      {"an Info header", lameTen, 11 * 1152, "its Info header"},
      {"a VBRI header", VbriFrame(10) + ten, 11 * 1152, "its VBRI header"},
      {"two files with Info headers joined", lameTen + lameFive, (11 + 6) * 1152,
       "the sum of the frame counts of the headers of its 2 joined parts"},
      {"no header", ten, 0, ""},
  };
  for (const Stated& r : rows) {
    SCOPED_TRACE(r.name);
    const SourceLength l = LengthOf(r.bytes, "a.mp3");
    EXPECT_EQ(l.statedMost, r.most);
    EXPECT_EQ(l.statedBy, r.by);
  }
}

}  // namespace
