/*
 * Tests the MP3 tag and frame-header readers by writing bytes to a temporary file and checking the
 * returned status, the parsed fields, the file position afterwards and the text left in
 * GetMp3ParseError. ParseMp3FrameHeader reads a header at the current position, FindMp3FrameHeader
 * scans forward for the first valid one, and ReadId3v1Tag reads a 128-byte trailing tag.
 * ReadMp3Info and OpenMp3Info combine a leading ID3v2 block, the first frame header and the ID3v1
 * tag. The parse-error text is shared state, so each check reads it right after the call that set
 * it.
 */
#include "codec/Mp3Tags.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "codec/MpegTestFixtures.h"
#include "core/RunFlags.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// A temporary file holding bytes, opened for reading.
struct TempFile {
  std::filesystem::path path;
  FILE* f = nullptr;
  // f stays null if the open fails; the destructor closes only an open handle.
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    path = MakeTempDir("tags") / "f.mp3";
    WriteBytes(path, bytes);
    f = std::fopen(path.c_str(), "rb");
  }
  ~TempFile() {
    if (f) std::fclose(f);
  }
};

// Builds the 128-byte trailing tag: "TAG", title from 3, artist from 33, album from 63, year from
// 93, comment from 97. Bytes 125 to 127 are written last, so a comment longer than 28 bytes loses
// its last two bytes to byte125 and track.
std::vector<uint8_t> Id3v1(const std::string& title, uint8_t byte125, uint8_t track, uint8_t genre,
                           const std::string& comment = "") {
  std::vector<uint8_t> b(128, 0);
  std::memcpy(b.data(), "TAG", 3);
  std::memcpy(&b[3], title.data(), std::min<size_t>(title.size(), 30));
  std::memcpy(&b[33], "Artist", 6);
  std::memcpy(&b[63], "  Album  ", 9);
  std::memcpy(&b[93], "1999", 4);
  std::memcpy(&b[97], comment.data(), std::min<size_t>(comment.size(), 30));
  b[125] = byte125;
  b[126] = track;
  b[127] = genre;
  return b;
}

// Header with version 3, revision 0 and no flags, then four size bytes of seven bits each. For
// example, size bytes 0, 0, 2, 1 give 2*128+1 = 257 body bytes, and the tag is 267 bytes with its
// 10-byte header.
std::vector<uint8_t> Id3v2(uint8_t s6, uint8_t s7, uint8_t s8, uint8_t s9, size_t bodyBytes) {
  std::vector<uint8_t> b = {'I', 'D', '3', 3, 0, 0, s6, s7, s8, s9};
  for (size_t i = 0; i < bodyBytes; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 1));
  return b;
}

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, original.
const std::vector<uint8_t> kHeader = {0xFF, 0xFB, 0x90, 0x64};

}  // namespace

struct HeaderCase {
  std::vector<uint8_t> bytes;
  std::string version, layer, crc, mode, copyright, original, emphasis;
  // Bit rates are counted in units of 1024 bits per second, so 128 kbit/s is 128*1024.
  int32_t bitRate, sampleRate;
};

TEST(Mp3FrameHeader, DecodesFieldsFromTheStandardTables) {
  const std::vector<HeaderCase> cases = {
      {{0xFF, 0xFB, 0x90, 0x64}, "1", "III", "0", "joint stereo", "0", "1", "none", 128 * 1024, 44100},
      {{0xFF, 0xFB, 0xE4, 0xC9}, "1", "III", "0", "mono", "1", "0", "50/15 ms", 320 * 1024, 48000},
      {{0xFF, 0xE2, 0x88, 0xC3}, "2.5", "III", "1", "mono", "0", "0", "CCIT J.17", 64 * 1024, 8000},
      {{0xFF, 0xFD, 0x08, 0x80}, "1", "II", "0", "dual channel", "0", "0", "none", 0, 32000},
      {{0xFF, 0xFF, 0xE0, 0x00}, "1", "I", "0", "stereo", "0", "0", "none", 448 * 1024, 44100},
      {{0xFF, 0xF5, 0x94, 0x00}, "2", "II", "0", "stereo", "0", "0", "none", 80 * 1024, 24000},
      {{0xFF, 0xF7, 0xE8, 0x00}, "2", "I", "0", "stereo", "0", "0", "none", 256 * 1024, 16000},
  };
  for (const HeaderCase& c : cases) {
    TempFile t(c.bytes);
    Mp3FrameInfo frame;
    ASSERT_EQ(ParseMp3FrameHeader(t.f, frame), 1) << GetMp3ParseError();
    EXPECT_EQ(frame.version, c.version);
    EXPECT_EQ(frame.layer, c.layer);
    EXPECT_EQ(frame.crc, c.crc);
    EXPECT_EQ(frame.channelMode, c.mode);
    EXPECT_EQ(frame.copyright, c.copyright);
    EXPECT_EQ(frame.original, c.original);
    EXPECT_EQ(frame.emphasis, c.emphasis);
    EXPECT_EQ(frame.bitRate, c.bitRate);
    EXPECT_EQ(frame.sampleRate, c.sampleRate);
    // A header parse consumes exactly the four header bytes.
    EXPECT_EQ(std::ftell(t.f), 4);
  }
}

TEST(Mp3FrameHeader, RejectsInvalidFieldsInOrderOfPrecedence) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{0xFF, 0x1B, 0x90, 0x64}, "Unrecognized sync information (7f8)"},
      {{0xFF, 0xF9, 0x9C, 0x64}, "Illegal sample rate ID = 3"},  // layer 0 as well
      {{0xFF, 0xF9, 0x90, 0x64}, "Illegal layer description = 0"},
      {{0xFF, 0xEB, 0x90, 0x64}, "Illegal audio ID = 1"},
      {{0xFF, 0xFB, 0xF0, 0x64}, "Illegal bit rate ID = 0xF"},
      {{0xFF, 0xFB, 0x90, 0x66}, "Illegal emphasis mode ID = 2"},
  };
  for (const auto& [bytes, message] : cases) {
    TempFile t(bytes);
    Mp3FrameInfo frame;
    EXPECT_EQ(ParseMp3FrameHeader(t.f, frame), 0);
    EXPECT_EQ(GetMp3ParseError(), message);
  }
  TempFile shortFile({0xFF, 0xFB});
  Mp3FrameInfo frame;
  EXPECT_EQ(ParseMp3FrameHeader(shortFile.f, frame), 0);
  // A file shorter than four bytes fails the read, and the message begins with the system's
  // prefix; rfind at position 0 checks only that prefix.
  EXPECT_EQ(GetMp3ParseError().rfind("Can not read MP3 header. The system informs: ", 0), 0u);
}

TEST(Mp3FrameHeader, ScanSkipsFalseSyncAndStopsAtTheHeader) {
  // FF FF FB 90: a sync with bit-rate index 15, passed over; the real header
  // starts one byte later.
  std::vector<uint8_t> bytes = {0x00, 0x12, 0xFF, 0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00};
  TempFile t(bytes);
  Mp3FrameInfo frame;
  ASSERT_EQ(FindMp3FrameHeader(t.f, frame), 1);
  // Unlike a parse, a successful scan leaves the position at the start of the header, not after
  // it.
  EXPECT_EQ(std::ftell(t.f), 3);
  EXPECT_EQ(frame.bitRate, 128 * 1024);
  // A successful scan leaves the error text empty.
  EXPECT_TRUE(GetMp3ParseError().empty());

  // FF E0 has layer bits 00, which is not a valid layer, so no offset holds a header.
  TempFile none({0x00, 0xFF, 0xE0, 0x00, 0x01, 0x02});
  EXPECT_EQ(FindMp3FrameHeader(none.f, frame), 0);
  EXPECT_EQ(GetMp3ParseError().rfind("Can not find MP3 header. The system informed: ", 0), 0u);

  // A Stop ends the scan before the header.
  SetUserAbort(1);
  // The position is still at the header, so returning 0 shows that the abort flag is checked
  // before a header there is accepted. Resetting it keeps later tests unaffected.
  EXPECT_EQ(FindMp3FrameHeader(t.f, frame), 0);
  SetUserAbort(0);
}

TEST(Mp3FrameHeader, ScanFindsTheFirstHeaderAnywhereInALongFile) {
  // The file is read 64 KiB at a time: headers just before, across and just
  // after the edge of a block, and far in, each behind a false sync at every
  // byte (FF FF FF ...: bit-rate index 15).
  for (const size_t at : {size_t{0}, size_t{65531}, size_t{65532}, size_t{65533}, size_t{65534}, size_t{65535},
                          size_t{65536}, size_t{131069}, size_t{300001}}) {
    SCOPED_TRACE(at);
    // Every FF before the header starts a false sync. The byte just before gives FF FF FB, whose
    // bit-rate index 15 is rejected.
    std::vector<uint8_t> bytes(at, 0xFF);
    bytes.insert(bytes.end(), kHeader.begin(), kHeader.end());
    bytes.resize(bytes.size() + 1000, 0);
    TempFile t(bytes);
    Mp3FrameInfo frame;
    ASSERT_EQ(FindMp3FrameHeader(t.f, frame), 1);
    EXPECT_EQ(std::ftell(t.f), static_cast<long>(at));
    EXPECT_EQ(frame.bitRate, 128 * 1024);
    EXPECT_EQ(frame.sampleRate, 44100);
  }
  // A header cut by the end of the file is none.
  std::vector<uint8_t> cut(65534, 0);
  // The header starts at 65534, across the first block edge, and lacks its fourth byte. The file
  // ends there, so no header is found.
  cut.insert(cut.end(), kHeader.begin(), kHeader.begin() + 3);
  TempFile t(cut);
  Mp3FrameInfo frame;
  EXPECT_EQ(FindMp3FrameHeader(t.f, frame), 0);
}

TEST(Mp3Id3v1, ReadsFieldsTrackAndGenre) {
  {
    // Leading and trailing spaces are trimmed from the title and the album, and E9 is converted to
    // the two UTF-8 bytes C3 A9.
    TempFile t(Id3v1(" Title\xE9  ", 0, 12, 17, "a comment that is long enough to cut"));
    Mp3Info info;
    ASSERT_EQ(ReadId3v1Tag(t.f, info, info.id3v1), 1);
    EXPECT_EQ(info.title, "Title\xC3\xA9");  // Western code page e-acute, in UTF-8
    EXPECT_EQ(info.artist, "Artist");
    EXPECT_EQ(info.album, "Album");
    EXPECT_EQ(info.year, "1999");
    EXPECT_EQ(info.comment, "a comment that is long enoug");  // 28 bytes
    // Track 12 becomes two uppercase hex digits, 0C, because byte 125 is zero.
    EXPECT_EQ(info.track, "0C");
    EXPECT_EQ(info.genre, "Rock");
  }
  {
    // Byte 125 is nonzero, so bytes 125 and 126 belong to the comment, giving 28 c's plus "xy".
    // There is no track, and genre 255 gives an empty genre.
    TempFile t(Id3v1(std::string(30, 'T'), 'x', 'y', 255, std::string(28, 'c')));
    Mp3Info info;
    ASSERT_EQ(ReadId3v1Tag(t.f, info, info.id3v1), 1);
    EXPECT_EQ(info.title, std::string(30, 'T'));
    EXPECT_EQ(info.artist, "Artist");
    EXPECT_EQ(info.comment, std::string(28, 'c') + "xy");  // 30 bytes
    EXPECT_EQ(info.track, "");
    EXPECT_EQ(info.genre, "");
  }
  {
    std::vector<uint8_t> notTag(128, 'A');
    TempFile t(notTag);
    Mp3Info info;
    EXPECT_EQ(ReadId3v1Tag(t.f, info, info.id3v1), 0);
    EXPECT_EQ(GetMp3ParseError(), "ID3 tag not found");
  }
}

TEST(Mp3Info, ReadsBothTagsAroundTheFrames) {
  std::vector<uint8_t> file = Id3v2(0, 0, 2, 1, 257);  // 257 + 10 = 267 bytes
  ASSERT_EQ(file.size(), 267u);
  const std::vector<uint8_t> tagV2 = file;
  for (int i = 0; i < 3; ++i) {
    Append(file, kHeader);
    // Each frame is its 4-byte header plus 413 bytes, 417 in all, which is the length of a 128
    // kbit/s, 44100 Hz frame without padding (144*128000/44100, rounded down).
    file.resize(file.size() + 413, 0);
  }
  const std::vector<uint8_t> tagV1 = Id3v1("Song", 0, 10, 17);
  Append(file, tagV1);
  const auto path = MakeTempDir("info") / "song.mp3";
  WriteBytes(path, file);

  Mp3Info info;
  EXPECT_EQ(OpenMp3Info(path.string(), info), 1);  // the probe finds the ID3v1 block at the end
  EXPECT_EQ(info.id3v2Size, 267u);
  // The whole ID3v2 block is kept, header included.
  EXPECT_EQ(info.id3v2, tagV2);
  EXPECT_EQ(std::vector<uint8_t>(info.id3v1, info.id3v1 + 128), tagV1);
  EXPECT_EQ(info.track, "0A");
  EXPECT_EQ(info.frame.layer, "III");
  EXPECT_EQ(info.frame.sampleRate, 44100);
}

TEST(Mp3Info, ResultNeedsFrameHeaderAndId3v1) {
  std::vector<uint8_t> file = kHeader;
  file.resize(600, 0);
  Append(file, Id3v1("x", 0, 1, 0));
  TempFile withBoth(file);
  Mp3Info both;
  // ReadMp3Info returns 1 only when both a frame header and an ID3v1 tag are found.
  EXPECT_EQ(ReadMp3Info(withBoth.f, file.size(), both), 1);
  EXPECT_EQ(both.title, "x");
  EXPECT_EQ(both.id3v2Size, 0u);

  std::vector<uint8_t> noV1 = kHeader;
  noV1.resize(600, 0x55);
  TempFile onlyFrame(noV1);
  Mp3Info info;
  EXPECT_EQ(ReadMp3Info(onlyFrame.f, noV1.size(), info), 0);
  EXPECT_EQ(GetMp3ParseError(), "ID3 tag not found");
  // When it fails, the frame fields and the last 128 bytes are still filled in.
  EXPECT_EQ(info.id3v1[0], 0x55);  // the last 128 bytes, which the writer does not copy
  EXPECT_EQ(info.frame.version, "1");

  std::vector<uint8_t> tagOnly = Id3v2(0, 0, 0, 20, 20);
  tagOnly.resize(400, 0);
  TempFile v2(tagOnly);
  Mp3Info v2info;
  EXPECT_EQ(ReadMp3Info(v2.f, tagOnly.size(), v2info), 0);
  // Tag size 20 plus the 10-byte header gives 30. Zeros follow the tag, so no frame is found and
  // version stays empty.
  EXPECT_EQ(v2info.id3v2Size, 30u);
  EXPECT_EQ(v2info.frame.version, "");
}

TEST(Mp3Info, ShortFilesAreRefusedButTheirTagIsTaken) {
  std::vector<uint8_t> incomplete = Id3v2(0, 0, 0, 5, 5);
  incomplete.resize(100, 0);
  TempFile t(incomplete);
  Mp3Info info;
  EXPECT_EQ(ReadMp3Info(t.f, incomplete.size(), info), 0);
  EXPECT_EQ(GetMp3ParseError(), "Incomplete MP3 file.");
  // The file is refused, but its 15-byte leading tag is still recorded.
  EXPECT_EQ(info.id3v2Size, 15u);

  std::vector<uint8_t> other(128, 0xFF);
  TempFile o(other);
  Mp3Info oinfo;
  EXPECT_EQ(ReadMp3Info(o.f, other.size(), oinfo), 0);
  EXPECT_EQ(GetMp3ParseError(), "Probably not an MP3 file.");
}

TEST(Mp3Info, Id3v2SizeIsBoundedByTheFile) {
  // Size 0, a size past the end and the largest size the bytes can claim
  // (top bits not masked): no block, size 0, nothing allocated.
  const std::vector<std::array<uint8_t, 4>> sizes = {{0, 0, 0, 0}, {0, 0, 8, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& s : sizes) {
    std::vector<uint8_t> file = Id3v2(s[0], s[1], s[2], s[3], 40);
    file.resize(700, 0);
    TempFile t(file);
    Mp3Info info;
    // The return value is ignored here; only the tag fields matter.
    ReadMp3Info(t.f, file.size(), info);
    EXPECT_TRUE(info.id3v2.empty());
    EXPECT_EQ(info.id3v2Size, 0u);
  }
}

TEST(Mp3Info, MissingOrEmptyFileGivesZero) {
  const auto dir = MakeTempDir("missing");
  Mp3Info info;
  // Both a missing file and an empty file give 0.
  EXPECT_EQ(OpenMp3Info((dir / "none.mp3").string(), info), 0);
  WriteBytes(dir / "empty.mp3", std::vector<uint8_t>{});
  EXPECT_EQ(OpenMp3Info((dir / "empty.mp3").string(), info), 0);
}
