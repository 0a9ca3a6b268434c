#include "codec/Mp3Tags.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <sys/types.h>

#include "core/FileOps.h"
#include "core/OwnedResources.h"
#include "core/RunFlags.h"

namespace velmarod {

namespace {

// Each thread its own: an output reads the tags of its source while the next
// source is decoded.
thread_local std::string gMp3ParseError;

std::string ErrnoText() { return std::strerror(errno); }

// Kilobits per second by bit-rate index 0..14.
constexpr int kRatesV1L1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr int kRatesV1L2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kRatesV1L3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kRatesV2L1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr int kRatesV2L23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Sample rates by version ID (0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1) and index.
constexpr int32_t kSampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Characters 0x80..0x9F of the Windows Western code page that ID3v1 texts
// are written in; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A fixed-width ID3v1 field: bytes up to the first zero, converted to UTF-8,
// white space trimmed at both ends.
std::string FieldText(const uint8_t* bytes, size_t width) {
  std::string out;
  for (size_t i = 0; i < width && bytes[i] != 0; ++i) {
    const uint8_t b = bytes[i];
    AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  size_t begin = 0;
  size_t end = out.size();
  while (begin < end && IsBlank(out[begin])) ++begin;
  while (end > begin && IsBlank(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

std::string HexByte(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 0x0F]};
}

// 1 and frame filled when the four bytes at b form a valid frame header;
// else 0 and the reason in gMp3ParseError.
int ParseMp3FrameHeaderBytes(const uint8_t* b, Mp3FrameInfo& frame) {
  const uint32_t h = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const uint32_t sync = h >> 21;
  const uint32_t versionId = (h >> 19) & 3;
  const uint32_t layerId = (h >> 17) & 3;
  const uint32_t protection = (h >> 16) & 1;
  const uint32_t rateIndex = (h >> 12) & 15;
  const uint32_t freqIndex = (h >> 10) & 3;
  const uint32_t mode = (h >> 6) & 3;
  const uint32_t copyright = (h >> 3) & 1;
  const uint32_t original = (h >> 2) & 1;
  const uint32_t emphasis = h & 3;

  if (sync != 0x7FF) {
    char text[64];
    std::snprintf(text, sizeof text, "Unrecognized sync information (%x)", sync);
    gMp3ParseError = text;
    return 0;
  }
  if (freqIndex == 3) {
    gMp3ParseError = "Illegal sample rate ID = 3";
    return 0;
  }
  if (layerId == 0) {
    gMp3ParseError = "Illegal layer description = 0";
    return 0;
  }
  if (versionId == 1) {
    gMp3ParseError = "Illegal audio ID = 1";
    return 0;
  }
  if (rateIndex == 15) {
    gMp3ParseError = "Illegal bit rate ID = 0xF";
    return 0;
  }
  if (emphasis == 2) {
    gMp3ParseError = "Illegal emphasis mode ID = 2";
    return 0;
  }

  const int* table;
  if (versionId == 3)
    table = layerId == 3 ? kRatesV1L1 : layerId == 2 ? kRatesV1L2 : kRatesV1L3;
  else
    table = layerId == 3 ? kRatesV2L1 : kRatesV2L23;
  frame.bitRate = table[rateIndex] << 10;
  frame.sampleRate = kSampleRates[versionId][freqIndex];

  frame.version = versionId == 0 ? "2.5" : versionId == 2 ? "2" : "1";
  frame.layer = layerId == 1 ? "III" : layerId == 2 ? "II" : "I";
  frame.crc = protection == 0 ? "1" : "0";
  static const char* const kModes[4] = {"stereo", "joint stereo", "dual channel", "mono"};
  frame.channelMode = kModes[mode];
  frame.copyright = std::to_string(copyright);
  frame.original = std::to_string(original);
  frame.emphasis = emphasis == 0 ? "none" : emphasis == 1 ? "50/15 ms" : "CCIT J.17";
  return 1;
}

constexpr uint8_t kId3v2FooterFlag = 0x10;

void ReadId3v2Tag(FILE* file, uint64_t length, Mp3Info& info) {
  uint8_t magic[3];
  rewind(file);
  if (fread(magic, 1, 3, file) != 3 || std::memcmp(magic, "ID3", 3) != 0) return;
  if (fseeko(file, 6, SEEK_SET) != 0) return;
  uint8_t b[4];
  if (fread(b, 1, 4, file) != 4) return;
  // Each byte is ORed in whole, as the size has always been read here.
  uint32_t size = b[0];
  size = (size << 7) | b[1];
  size = (size << 7) | b[2];
  size = (size << 7) | b[3];
  info.id3v2Size = size;
  if (size == 0) return;
  rewind(file);
  info.id3v2.clear();
  // A size field that claims more than the file holds is never allocated.
  if (static_cast<uint64_t>(size) + 10 > length) {
    info.id3v2Size = 0;
    return;
  }
  info.id3v2Size = size + 10;
  info.id3v2.assign(info.id3v2Size, 0);
  if (fread(info.id3v2.data(), 1, info.id3v2Size, file) != info.id3v2Size) {
    info.id3v2.clear();
    info.id3v2Size = 0;
    return;
  }
  // The footer a version 2.4 tag may have after its frames is not taken:
  // the tag kept (and copied into an MP3 destination, whose reader would
  // skip ten bytes of its audio for it) says it has none.
  if (info.id3v2[3] == 4) info.id3v2[5] &= static_cast<uint8_t>(~kId3v2FooterFlag);
}

}  // namespace

Mp3Info::Mp3Info() {
  InitTexts();
  std::memset(id3v1, 0, sizeof id3v1);
}

Mp3Info::~Mp3Info() { FreeTexts(); }

void Mp3Info::InitTexts() {
  album.clear();
  year.clear();
  artist.clear();
  title.clear();
  comment.clear();
  track.clear();
  genre.clear();
  frame = Mp3FrameInfo{};
}

void Mp3Info::FreeTexts() { InitTexts(); }

const std::string& GetMp3ParseError() { return gMp3ParseError; }

int OpenMp3Info(std::string path, Mp3Info& info) {
  const int64_t length = GetFileLength(path);
  if (length <= 0) return 0;
  const OwnedFile file(path, "rb");
  if (!file) {
    gMp3ParseError = "Can not open file. The system informed: " + ErrnoText();
    return 0;
  }
  return ReadMp3Info(file.get(), static_cast<uint64_t>(length), info);
}

int ReadMp3Info(FILE* file, uint64_t length, Mp3Info& info) {
  int result = 0;
  if (length <= kId3v1BlockSize) {
    uint8_t head[4];
    if (fread(head, 1, 4, file) == 4 && std::memcmp(head, "ID3", 3) == 0 && head[3] == 3)
      gMp3ParseError = "Incomplete MP3 file.";
    else
      gMp3ParseError = "Probably not an MP3 file.";
  } else if (ProbeMp3Stream(file) && FindMp3FrameHeader(file, info.frame) &&
             ParseMp3FrameHeader(file, info.frame)) {
    if (fseeko(file, -static_cast<off_t>(kId3v1BlockSize), SEEK_END) == 0)
      result = ReadId3v1Tag(file, info, info.id3v1);
  }
  ReadId3v2Tag(file, length, info);
  return result;
}

int ProbeMp3Stream(FILE* file) {
  Mp3Info scratch;
  if (ParseMp3FrameHeader(file, scratch.frame)) return 1;
  if (fseeko(file, -static_cast<off_t>(kId3v1BlockSize), SEEK_END) != 0) {
    gMp3ParseError = "ID3 tag not found";
    return 0;
  }
  return ReadId3v1Tag(file, scratch, scratch.id3v1);
}

int FindMp3FrameHeader(FILE* file, Mp3FrameInfo& frame) {
  rewind(file);
  // Read a block at a time: a long file without a frame (a WAV with an ID3v1
  // tag after its silence) would cost a read for every byte. The last three
  // bytes of a block are looked at again with the next, where a header that
  // begins among them is whole. A Stop ends the search.
  std::vector<uint8_t> block(64 << 10);
  off_t base = 0;
  while (GetUserAbort() == 0) {
    if (fseeko(file, base, SEEK_SET) != 0) break;
    const size_t got = fread(block.data(), 1, block.size(), file);
    if (got < 4) break;
    for (size_t i = 0; i + 4 <= got; ++i) {
      if (block[i] == 0xFF && (block[i + 1] & 0xE0) == 0xE0 && ParseMp3FrameHeaderBytes(&block[i], frame)) {
        fseeko(file, base + static_cast<off_t>(i), SEEK_SET);
        gMp3ParseError.clear();
        return 1;
      }
    }
    if (got < block.size()) break;
    base += static_cast<off_t>(got - 3);
  }
  gMp3ParseError = "Can not find MP3 header. The system informed: " + ErrnoText();
  return 0;
}

int ParseMp3FrameHeader(FILE* file, Mp3FrameInfo& frame) {
  uint8_t b[4];
  if (fread(b, 1, 4, file) != 4) {
    gMp3ParseError = "Can not read MP3 header. The system informs: " + ErrnoText();
    return 0;
  }
  return ParseMp3FrameHeaderBytes(b, frame);
}

int ReadId3v1Tag(FILE* file, Mp3Info& info, uint8_t* block) {
  const size_t got = fread(block, 1, kId3v1BlockSize, file);
  if (got != kId3v1BlockSize || std::memcmp(block, "TAG", 3) != 0) {
    gMp3ParseError = "ID3 tag not found";
    return 0;
  }
  info.title = FieldText(block + 3, 30);
  info.artist = FieldText(block + 33, 30);
  info.album = FieldText(block + 63, 30);
  info.year = FieldText(block + 93, 4);
  info.genre = block[127] == 17 ? "Rock" : "";
  if (block[125] == 0) {
    info.comment = FieldText(block + 97, 28);
    info.track = HexByte(block[126]);
  } else {
    info.comment = FieldText(block + 97, 30);
  }
  return 1;
}

}  // namespace velmarod
