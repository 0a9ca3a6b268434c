#pragma once
// What the MP3 writer needs to know about an MP3 source: its leading ID3v2
// tag (kept byte for byte), its trailing 128-byte ID3v1 block, and the first
// valid MPEG-audio frame header, decoded into texts.
//
// Failures do not reach the user; each leaves its message in one
// process-wide parse error text (GetMp3ParseError).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmarod {

struct Mp3FrameInfo {
  std::string version;      // "1", "2" or "2.5"
  std::string layer;        // "I", "II" or "III"
  std::string crc;          // "1" when a CRC follows the header
  std::string channelMode;  // "stereo", "joint stereo", "dual channel", "mono"
  std::string copyright;    // "0" or "1"
  std::string original;     // "0" or "1"
  std::string emphasis;     // "none", "50/15 ms", "CCIT J.17"
  int32_t bitRate = 0;      // kilobits per second times 1024; 0 for free format
  int32_t sampleRate = 0;   // Hz
};

inline constexpr uint32_t kId3v1BlockSize = 128;

struct Mp3Info {
  std::string album;
  std::string year;
  std::string artist;
  std::string title;
  std::string comment;
  std::string track;  // ID3v1.1 track as two upper-case hex digits
  std::string genre;  // "Rock" for genre 17, else empty
  Mp3FrameInfo frame;
  uint8_t id3v1[kId3v1BlockSize];
  std::vector<uint8_t> id3v2;  // the leading tag with its 10-byte header; empty when none
  uint32_t id3v2Size = 0;

  Mp3Info();
  ~Mp3Info();
  Mp3Info(const Mp3Info&) = delete;
  Mp3Info& operator=(const Mp3Info&) = delete;

  // Empty both sets of seven texts (tag texts and frame texts).
  void InitTexts();
  void FreeTexts();
};

// The message of the last failure of the functions below; empty after a
// successful frame-header search.
const std::string& GetMp3ParseError();

// Opens path, reads what ReadMp3Info reads, closes it. 0 when the file is
// empty, missing or cannot be opened.
int OpenMp3Info(std::string path, Mp3Info& info);

// file positioned at its start, length its size in bytes. 1 only when both a
// frame header and an ID3v1 block were read; the ID3v2 tag is read in any case.
int ReadMp3Info(FILE* file, uint64_t length, Mp3Info& info);

// 1 when the file looks like MPEG audio: a frame header at the current
// position, or an ID3v1 block at the end.
int ProbeMp3Stream(FILE* file);

// Scans from the start for the first valid frame header (at any byte); on
// success the file is positioned at that header and frame is filled. A
// Stop (the user-abort flag) ends the scan as if no header were there.
int FindMp3FrameHeader(FILE* file, Mp3FrameInfo& frame);

// Reads four bytes at the current position; 1 and frame filled when they form
// a valid header.
int ParseMp3FrameHeader(FILE* file, Mp3FrameInfo& frame);

// Reads 128 bytes at the current position into block; 1 and the tag texts of
// info filled when they are an ID3v1 block.
int ReadId3v1Tag(FILE* file, Mp3Info& info, uint8_t* block);

}  // namespace velmarod
