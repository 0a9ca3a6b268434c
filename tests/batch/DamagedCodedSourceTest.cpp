// A coded source with 2000 damaged bytes in its middle, or cut at 60% of its
// bytes, decodes to less audio than its file announces (or, an Ogg stream,
// ends without its last page): it is found damaged or cut short, its report
// line says how much was decoded of how much announced, and it is kept. A
// FLAC file is decoded by libFLAC, which keeps the length of the recording
// with silence where the damage lies: its report line names the frames whose
// checksums fail. The same files whole are none of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "../codec/graph/GraphFixtures.h"
#include "batch/SourceDeletionWords.h"
#include "codec/DecodeSource.h"
#include "codec/WavSource.h"
#include "support/ExternalEncoders.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct Kind {
  const char* ext;
  const char* encoder;
  const char* needs;
  bool ogg;  // cut, it ends without its last page
  bool keepsLength = false;  // damaged, it decodes to its whole length
};

const Kind kKinds[] = {
    {"flac", "flacenc", "flacenc", false, true},
    {"mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux", "xingmux", false},
    {"ogg", "vorbisenc ! oggmux", "vorbisenc", true},
    {"m4a", "avenc_aac bitrate=128000 ! mp4mux faststart=true", "avenc_aac", false},
    {"opus", "opusenc ! oggmux", "opusenc", true},
    // Its encoder ends the stream at its input and its lookahead, past the
    // last packet.
    {"spx", "speexenc ! oggmux", "speexenc", true},
};

constexpr double kSeconds = 10.0;

// The bytes with 2000 of them in the middle replaced by pseudo-random ones.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes) {
  uint32_t seed = 4242;
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

std::vector<uint8_t> CutAt60Percent(const std::vector<uint8_t>& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10));
}

class DamagedCodedSourceTest : public BatchTestBase {
 protected:
  // Decodes the file as a run does and measures it.
  SourceShortfall Measured(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / name, bytes);
    const std::string temporary = name + "_TMP.WAV";
    fs::remove(dir / temporary);
    EXPECT_EQ(ParseDS<int16_t>(name, temporary), 1) << GetSessionLog();
    const std::string logged = GetSessionLog();
    SourceShortfall s = MeasureSourceShortfall(name, NonFiniteSamplesRead(), LastDecodedSource());
    // The measure says nothing: its lines are written once the entry is
    // judged (SourceMeasureLog).
    EXPECT_EQ(GetSessionLog(), logged);
    return s;
  }
};

TEST_F(DamagedCodedSourceTest, DamagedOrCutSourcesOfEveryKindAreFoundAndWholeOnesAreNot) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.ext);
    if (!HaveElement(k.needs)) {
      ADD_FAILURE() << "this machine has no " << k.needs;
      continue;
    }
    const std::string whole = std::string("whole.") + k.ext;
    ASSERT_TRUE(EncodeTone((dir / whole).string(), k.encoder, 44100, 2, kSeconds, 440));
    const std::vector<uint8_t> bytes = ReadBytes(dir / whole);

    const SourceShortfall intact = Measured(whole, bytes);
    EXPECT_FALSE(intact.damaged);
    EXPECT_TRUE(intact.measured);
    EXPECT_TRUE(SourceShortfallReport(whole, intact).empty());
    SourceKept kept = ReasonToKeepSource(intact, false, "", SourceChangeSinceDecoding(whole, SourceSnapshot{}));
    EXPECT_EQ(kept.reason, "it could not be told what the file was when it was read");

    const std::string damagedName = std::string("damaged.") + k.ext;
    const SourceShortfall damaged = Measured(damagedName, Damaged(bytes));
    EXPECT_TRUE(damaged.damaged);
    EXPECT_NE(damaged.decodedShort, k.keepsLength);
    const std::vector<std::string> lines = SourceShortfallReport(damagedName, damaged);
    ASSERT_FALSE(lines.empty());
    const std::string said = k.keepsLength ? damagedName + " is damaged: its frames do not match their checksums at "
                                           : damagedName + " is damaged or cut short: it decodes to " +
                                                 damaged.decoded + " of the 10.0 s of audio that the file announces (";
    EXPECT_EQ(lines.front().rfind(said, 0), 0u) << lines.front();
    EXPECT_NE(lines.back().find("What was decoded was restored, and the source file was kept."), std::string::npos);
    const std::vector<std::string> logged = SourceMeasureLog(damagedName, damaged);
    const std::string damage = "Source file " + damagedName +
                               (k.keepsLength ? " is damaged: its frames do not match their checksums at "
                                              : " is damaged or cut short: it decodes to less audio than its file holds");
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [&damage](const std::string& line) { return line.rfind(damage, 0) == 0; }),
              logged.end())
        << damage;
    kept = ReasonToKeepSource(damaged, false, "", SourceChangeSinceDecoding(damagedName, SourceSnapshot{}));
    EXPECT_EQ(kept.reason, "it could not be decoded whole");
    EXPECT_FALSE(kept.reported);  // its report line says it already

    const std::string cutName = std::string("cut.") + k.ext;
    const SourceShortfall cut = Measured(cutName, CutAt60Percent(bytes));
    EXPECT_TRUE(cut.damaged);
    const double decoded = static_cast<double>(LastDecodedSource().frames) / LastDecodedSource().rate;
    EXPECT_GT(decoded, 0.45 * kSeconds);
    EXPECT_LT(decoded, 0.7 * kSeconds);
    if (k.ogg) {
      EXPECT_EQ(cut.cutShort, "its last page runs past the end of the file");
      EXPECT_EQ(SourceShortfallReport(cutName, cut).front(),
                cutName + " is cut short: its last page runs past the end of the file, after " + cut.decoded +
                    " of audio. What was decoded was restored, and the source file was kept.");
    } else {
      EXPECT_TRUE(cut.decodedShort);
      EXPECT_EQ(cut.decodedOf, "10.0 s");
    }
  }
}

// An MP4 file whose movie box (the table of its samples) comes last holds
// nothing a decoder can read once cut: it is refused, not passed as short.
TEST_F(DamagedCodedSourceTest, AnMp4CutBeforeItsMovieBoxIsNotDecodedAtAll) {
  if (!HaveElement("avenc_aac")) GTEST_SKIP() << "this machine has no avenc_aac";
  ASSERT_TRUE(EncodeTone((dir / "whole.m4a").string(), "avenc_aac bitrate=128000 ! mp4mux", 44100, 2, kSeconds));
  WriteBytes(dir / "cut.m4a", CutAt60Percent(ReadBytes(dir / "whole.m4a")));
  EXPECT_EQ(ParseDS<int16_t>("cut.m4a", "cut_TMP.WAV"), 0);
}

// An MP3 file states its length in the Xing or Info header of its first
// frame: a decode longer than that count is no proof of the recording the
// file states (bytes decoded as sound that are none, a count that lies),
// and the source is kept, as one that decodes shorter is. The file as
// its encoder made it goes.
TEST_F(DamagedCodedSourceTest, AnMp3ThatDecodesToMoreThanItsHeaderCountsIsKept) {
  if (!HaveElement("xingmux")) GTEST_SKIP() << "this machine has no xingmux";
  ASSERT_TRUE(EncodeTone((dir / "made.mp3").string(), "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux",
                         44100, 2, kSeconds, 440));
  const std::vector<uint8_t> made = ReadBytes(dir / "made.mp3");
  // Where the frame count of the header stands, and the count.
  size_t countAt = 0;
  for (size_t i = 0; i + 12 <= std::min<size_t>(made.size(), 4096) && countAt == 0; ++i) {
    const std::string name(made.begin() + static_cast<std::ptrdiff_t>(i),
                           made.begin() + static_cast<std::ptrdiff_t>(i + 4));
    if ((name == "Xing" || name == "Info") && (made[i + 7] & 1) != 0) countAt = i + 8;
  }
  ASSERT_NE(countAt, 0u) << "no frame count in the header of made.mp3";
  const auto countOf = [&](const std::vector<uint8_t>& b) {
    return (uint32_t{b[countAt]} << 24) | (uint32_t{b[countAt + 1]} << 16) | (uint32_t{b[countAt + 2]} << 8) |
           b[countAt + 3];
  };
  const uint32_t frames = countOf(made);
  ASSERT_GT(frames, 300u);  // 10 s of 1152-sample frames
  struct Row {
    const char* name;
    uint32_t count;
    bool kept;
  };
  const Row rows[] = {
      {"as made", frames, false},
      {"counting 3 frames fewer", frames - 3, true},
      {"counting half its frames", frames / 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> bytes = made;
    for (int k = 0; k < 4; ++k) bytes[countAt + k] = static_cast<uint8_t>(row.count >> (24 - 8 * k));
    const SourceShortfall s = Measured("counted.mp3", bytes);
    EXPECT_EQ(s.decodedLong, row.kept);
    EXPECT_EQ(ShortfallKeepsSource(s), row.kept);
    const SourceKept kept = ReasonToKeepSource(s, false, "", "");
    const std::vector<std::string> lines = SourceShortfallReport("counted.mp3", s);
    if (!row.kept) {
      EXPECT_EQ(kept.reason, "");
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_EQ(kept.reason, "it decodes to more audio than its file states");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("counted.mp3 is damaged: it decodes to 10.0 s of audio, more than the ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" that its " + std::string(made[countAt - 8] == 'X' ? "Xing" : "Info") +
                            " header states, so what was decoded cannot be proved to be its recording. What was "
                            "decoded was restored, and the source file was kept."),
              std::string::npos)
        << lines[0];
  }
}

// A FLAC file states its length as the total of its STREAMINFO block: a
// decode longer than that total keeps the source too.
TEST_F(DamagedCodedSourceTest, AFlacThatDecodesToMoreThanItsStreamInfoTotalIsKept) {
  if (!HaveElement("flacenc")) GTEST_SKIP() << "this machine has no flacenc";
  ASSERT_TRUE(EncodeTone((dir / "made.flac").string(), "flacenc", 44100, 2, kSeconds, 440));
  const std::vector<uint8_t> made = ReadBytes(dir / "made.flac");
  // "fLaC", the STREAMINFO block's header, 10 bytes of block and frame
  // sizes; then 20 bits of rate, 3 of channels, 5 of bits per sample and
  // the 36 bits of the total, from the low 4 bits of byte 21.
  ASSERT_GT(made.size(), 26u);
  ASSERT_EQ(std::string(made.begin(), made.begin() + 4), "fLaC");
  const auto totalOf = [](const std::vector<uint8_t>& b) {
    uint64_t t = b[21] & 0x0Fu;
    for (int k = 22; k < 26; ++k) t = (t << 8) | b[k];
    return t;
  };
  const uint64_t total = totalOf(made);
  ASSERT_GT(total, static_cast<uint64_t>(0.9 * kSeconds * 44100));
  for (const uint64_t stated : {total, total - 4096, total / 2}) {
    SCOPED_TRACE(stated);
    std::vector<uint8_t> bytes = made;
    bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0u) | ((stated >> 32) & 0x0Fu));
    for (int k = 22; k < 26; ++k) bytes[k] = static_cast<uint8_t>(stated >> (8 * (25 - k)));
    ASSERT_EQ(totalOf(bytes), stated);
    const SourceShortfall s = Measured("counted.flac", bytes);
    const bool longer = stated < total;
    EXPECT_EQ(s.decodedLong, longer);
    EXPECT_EQ(ShortfallKeepsSource(s), longer);
    if (longer) {
      EXPECT_EQ(ReasonToKeepSource(s, false, "", "").reason, "it decodes to more audio than its file states");
    }
  }
}

// ------------------------------------------------- what the other kinds state

uint32_t Be32At(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

void PutBe32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

size_t Find(const std::vector<uint8_t>& b, const std::string& what, size_t from = 0) {
  const auto at = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), what.begin(), what.end(),
                              [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); });
  return at == b.end() ? std::string::npos : static_cast<size_t>(at - b.begin());
}

// The last Ogg page's granule position halved, its checksum made again
// (polynomial 0x04C11DB7, most significant bit first, over the page with
// its checksum field zero).
bool HalveLastGranule(std::vector<uint8_t>& b) {
  size_t at = std::string::npos;
  for (size_t i = Find(b, "OggS"); i != std::string::npos; i = Find(b, "OggS", i + 1)) at = i;
  if (at == std::string::npos || at + 27 > b.size()) return false;
  uint64_t granule = 0;
  for (int k = 7; k >= 0; --k) granule = (granule << 8) | b[at + 6 + k];
  granule /= 2;
  for (int k = 0; k < 8; ++k) b[at + 6 + k] = static_cast<uint8_t>(granule >> (8 * k));
  const size_t segments = b[at + 26];
  size_t pageBytes = 27 + segments;
  for (size_t s = 0; s < segments && at + 27 + s < b.size(); ++s) pageBytes += b[at + 27 + s];
  if (at + pageBytes > b.size()) return false;
  for (int k = 0; k < 4; ++k) b[at + 22 + k] = 0;
  uint32_t crc = 0;
  for (size_t i = at; i < at + pageBytes; ++i) {
    crc ^= uint32_t{b[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int k = 0; k < 4; ++k) b[at + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
  return true;
}

// The total samples of every WavPack block header halved.
bool HalveWavPackTotals(std::vector<uint8_t>& b) {
  bool any = false;
  for (size_t at = Find(b, "wvpk"); at != std::string::npos && at + 16 <= b.size(); at = Find(b, "wvpk", at + 4)) {
    const uint32_t total = b[at + 12] | (uint32_t{b[at + 13]} << 8) | (uint32_t{b[at + 14]} << 16) |
                           (uint32_t{b[at + 15]} << 24);
    for (int k = 0; k < 4; ++k) b[at + 12 + k] = static_cast<uint8_t>((total / 2) >> (8 * k));
    any = true;
  }
  return any;
}

// Every sample duration of the MP4 sound track's stts box halved.
bool HalveSampleDurations(std::vector<uint8_t>& b) {
  const size_t at = Find(b, "stts");
  if (at == std::string::npos || at + 12 > b.size()) return false;
  const uint32_t entries = Be32At(b, at + 8);
  if (at + 12 + size_t{entries} * 8 > b.size()) return false;
  for (uint32_t i = 0; i < entries; ++i) PutBe32At(b, at + 12 + 8 * i + 4, Be32At(b, at + 12 + 8 * i + 4) / 2);
  return entries != 0;
}

// The frame count of an AIFF file's COMM chunk halved.
bool HalveCommFrames(std::vector<uint8_t>& b) {
  const size_t at = Find(b, "COMM");
  if (at == std::string::npos || at + 14 > b.size()) return false;
  PutBe32At(b, at + 10, Be32At(b, at + 10) / 2);
  return true;
}

// The data size of an AU header halved.
bool HalveAuDataSize(std::vector<uint8_t>& b) {
  if (b.size() < 24 || Find(b, ".snd") != 0) return false;
  PutBe32At(b, 8, Be32At(b, 8) / 2);
  return true;
}

// The duration of a Matroska segment (a float of 4 or 8 bytes) halved: the
// first element of its id (0x4489) whose size says such a float.
bool HalveMatroskaDuration(std::vector<uint8_t>& b) {
  size_t at = Find(b, std::string("\x44\x89", 2));
  while (at != std::string::npos && at + 3 <= b.size() && b[at + 2] != 0x84 && b[at + 2] != 0x88) {
    at = Find(b, std::string("\x44\x89", 2), at + 1);
  }
  if (at == std::string::npos || at + 3 > b.size()) return false;
  const size_t size = b[at + 2] & 0x7Fu;
  if (at + 3 + size > b.size()) return false;
  uint64_t bits = 0;
  for (size_t k = 0; k < size; ++k) bits = (bits << 8) | b[at + 3 + k];
  if (size == 8) {
    double d = 0;
    std::memcpy(&d, &bits, 8);
    d /= 2;
    std::memcpy(&bits, &d, 8);
  } else {
    uint32_t narrow = static_cast<uint32_t>(bits);
    float f = 0;
    std::memcpy(&f, &narrow, 4);
    f /= 2;
    std::memcpy(&narrow, &f, 4);
    bits = narrow;
  }
  for (size_t k = 0; k < size; ++k) b[at + 3 + k] = static_cast<uint8_t>(bits >> (8 * (size - 1 - k)));
  return true;
}

// Each kind that states its length, made by an encoder, with what it states
// halved: its decode is longer than that and the source is kept, its report
// line saying how much was decoded of how much stated and what states it.
// An Ogg decoder trims its end to the last granule position: the decode
// agrees with the halved one, and the page that goes back keeps the source.
// As the encoder made it, each goes.
TEST_F(DamagedCodedSourceTest, AFileThatStatesLessThanItDecodesToIsKept) {
  struct Stated {
    const char* file;
    const char* encoder;
    const char* needs;
    bool (*halve)(std::vector<uint8_t>&);
    const char* statedBy;  // "": kept as damaged instead
  };
  const Stated rows[] = {
      {"a.ogg", "vorbisenc ! oggmux", "vorbisenc", HalveLastGranule, ""},
      {"a.opus", "opusenc ! oggmux", "opusenc", HalveLastGranule, ""},
      {"a.oga", "flacenc ! oggmux", "flacenc", HalveLastGranule, "the granule position of its last Ogg page"},
      {"a.wv", "wavpackenc", "wavpackenc", HalveWavPackTotals, "the total samples of its first WavPack block header"},
      {"a.m4a", "avenc_aac ! mp4mux", "avenc_aac", HalveSampleDurations,
       "the sample durations of its MP4 sound track"},
      {"alac.m4a", "avenc_alac ! mp4mux", "avenc_alac", HalveSampleDurations,
       "the sample durations of its MP4 sound track"},
      {"a.aiff", "aiffmux", "aiffmux", HalveCommFrames, "the frame count of its AIFF COMM chunk"},
      {"a.au", "avmux_au", "avmux_au", HalveAuDataSize, "the data size of its AU header"},
      {"a.mka", "vorbisenc ! matroskamux", "matroskamux", HalveMatroskaDuration,
       "the duration of its Matroska segment"},
      {"a.webm", "opusenc ! webmmux", "webmmux", HalveMatroskaDuration, "the duration of its Matroska segment"},
  };
  for (const Stated& row : rows) {
    SCOPED_TRACE(row.file);
    if (!HaveElement(row.needs)) {
      ADD_FAILURE() << "this machine has no " << row.needs;
      continue;
    }
    const std::string made = std::string("made_") + row.file;
    ASSERT_TRUE(EncodeTone((dir / made).string(), row.encoder, 44100, 2, kSeconds, 440));
    const std::vector<uint8_t> bytes = ReadBytes(dir / made);

    const SourceShortfall whole = Measured(made, bytes);
    EXPECT_FALSE(whole.decodedLong);
    EXPECT_FALSE(ShortfallKeepsSource(whole));
    for (const std::string& line : SourceShortfallReport(made, whole)) ADD_FAILURE() << line;

    std::vector<uint8_t> halved = bytes;
    ASSERT_TRUE(row.halve(halved));
    const std::string name = std::string("halved_") + row.file;
    const SourceShortfall s = Measured(name, halved);
    EXPECT_TRUE(ShortfallKeepsSource(s));
    const std::vector<std::string> lines = SourceShortfallReport(name, s);
    if (lines.empty()) {
      ADD_FAILURE() << "no report line says why " << name << " is kept";
      continue;
    }
    if (*row.statedBy == '\0') {
      EXPECT_FALSE(s.decodedLong);
      EXPECT_EQ(lines.front().rfind(name + " is damaged: the granule position of one of its pages goes back from ", 0),
                0u)
          << lines.front();
      continue;
    }
    EXPECT_TRUE(s.decodedLong);
    EXPECT_EQ(ReasonToKeepSource(s, false, "", "").reason, "it decodes to more audio than its file states");
    const std::string said = name + " is damaged: it decodes to 10.0 s of audio, more than the " + s.decodedStated +
                             " that " + row.statedBy + " states, so what was decoded cannot be proved to be its "
                             "recording.";
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(said, 0) == 0; }),
              lines.end())
        << lines.front();
  }
}

// ------------------------------------------------- a WMA's play duration

uint64_t Le64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | b[at + k];
  return v;
}

// Where the play duration (100 ns units) of an ASF file's file properties
// stands: after the object's GUID and size, the file's GUID, its size,
// creation date and packet count; its send duration and preroll (in
// milliseconds) follow it.
size_t PlayDurationAt(const std::vector<uint8_t>& b) {
  const std::string properties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  const size_t at = Find(b, properties);
  return at == std::string::npos || at + 104 > b.size() ? std::string::npos : at + 64;
}

// "0:06.0": a time in 100 ns units, as a report line gives it.
std::string TicksText(uint64_t ticks) {
  const uint64_t tenths = ticks / 1000000;
  return std::to_string(tenths / 600) + ":" + (tenths / 10 % 60 < 10 ? "0" : "") + std::to_string(tenths / 10 % 60) +
         "." + std::to_string(tenths % 10);
}

// A WMA whose play duration was written short of the audio its packets hold
// decodes to the play duration (the demuxer stops there), so its decode
// agrees with what the file states: the packets' own times show the audio
// after it, and the source is kept, its report line saying up to when its
// packets hold audio and what the header states. As the encoders made it,
// each goes.
TEST_F(DamagedCodedSourceTest, AWmaWhosePlayDurationIsWrittenShortOfItsPacketsIsKept) {
  struct Made {
    const char* name;
    const char* tool;  // ffmpeg, or "" for the GStreamer encoder
    std::vector<std::string> args;
  };
  const Made rows[] = {
      {"ffmpeg WMA 2", "ffmpeg", {"-c:a", "wmav2"}},
      {"ffmpeg WMA 1, mono at 22.05 kHz", "ffmpeg", {"-ac", "1", "-ar", "22050", "-c:a", "wmav1"}},
      {"GStreamer WMA 2", "", {}},
  };
  for (const Made& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path made = dir / "made.wma";
    fs::remove(made);
    if (*row.tool == '\0') {
      if (!HaveElement("avenc_wmav2")) {
        ADD_FAILURE() << "this machine has no avenc_wmav2";
        continue;
      }
      ASSERT_TRUE(EncodeTone(made.string(), "avenc_wmav2 ! asfmux", 44100, 2, kSeconds, 440));
    } else {
      std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=10:r=44100", "-ac", "2"};
      args.insert(args.end(), row.args.begin(), row.args.end());
      args.push_back(made.string());
      ASSERT_TRUE(RunTool(row.tool, args, dir)) << "this machine has no " << row.tool << " that makes WMA";
    }
    const std::vector<uint8_t> bytes = ReadBytes(made);
    const size_t at = PlayDurationAt(bytes);
    ASSERT_NE(at, std::string::npos);
    const uint64_t play = Le64At(bytes, at);
    const uint64_t preroll = Le64At(bytes, at + 16) * 10000;
    ASSERT_GT(play, preroll + 9 * 10000000ull);

    const SourceShortfall whole = Measured("made.wma", bytes);
    EXPECT_FALSE(ShortfallKeepsSource(whole));
    for (const std::string& line : SourceShortfallReport("made.wma", whole)) ADD_FAILURE() << line;

    // 6 s of the 10, and 100 ms short: more than the last frame.
    for (const uint64_t forged : {preroll + 60000000, play - 1000000}) {
      SCOPED_TRACE(forged);
      std::vector<uint8_t> changed = bytes;
      for (int k = 0; k < 8; ++k) changed[at + k] = static_cast<uint8_t>(forged >> (8 * k));
      const SourceShortfall s = Measured("forged.wma", changed);
      EXPECT_TRUE(ShortfallKeepsSource(s));
      EXPECT_EQ(ReasonToKeepSource(s, false, "", "").reason, "it could not be decoded whole");
      const std::vector<std::string> lines = SourceShortfallReport("forged.wma", s);
      const std::string said = "forged.wma is damaged: its ASF data packets hold audio at ";
      const std::string stated = ", past the " + TicksText(forged - preroll) + " that its header states.";
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(said, 0) == 0 && l.find(stated) != std::string::npos;
      });
      EXPECT_NE(line, lines.end()) << (lines.empty() ? "no report line" : lines.front());
    }
  }
}

// The index of a fragmented MP4 file's fragments (mfra) that places one
// where none is keeps the source as damaged; the index as its writer made
// it (ending with an entry at byte 0 for a fragment it never wrote) does
// not.
TEST_F(DamagedCodedSourceTest, AFragmentedMp4WhoseIndexMisplacesAFragmentIsKept) {
  if (!HaveElement("avenc_aac")) GTEST_SKIP() << "this machine has no avenc_aac";
  ASSERT_TRUE(EncodeTone((dir / "made.m4a").string(), "avenc_aac ! mp4mux fragment-duration=1000", 44100, 2, kSeconds));
  const std::vector<uint8_t> made = ReadBytes(dir / "made.m4a");
  // The index's one table (tfra, version 0): after its type, its version
  // and flags, track, sizes of the numbers and count, entries of a 4-byte
  // time and a 4-byte offset and the three numbers.
  const size_t tfra = Find(made, "tfra");
  ASSERT_NE(tfra, std::string::npos);
  ASSERT_EQ(made[tfra + 4], 0);
  const size_t entries = tfra + 20;
  const size_t entryBytes = 8 + ((made[tfra + 15] >> 4) & 3) + ((made[tfra + 15] >> 2) & 3) + (made[tfra + 15] & 3) + 3;
  const uint32_t count = Be32At(made, tfra + 16);
  ASSERT_GE(count, 3u);
  ASSERT_EQ(Be32At(made, entries + (count - 1) * entryBytes + 4), 0u) << "its index ends with an entry at byte 0";
  const uint32_t second = Be32At(made, entries + entryBytes + 4);
  struct Row {
    const char* name;
    size_t entry;
    uint32_t offset;
  };
  const Row rows[] = {
      {"as made", 1, second},
      {"its second fragment 8 bytes on", 1, second + 8},
      {"its last fragment at byte 0", count - 2, 0},
      {"its closing entry at its second fragment, 8 bytes on", count - 1, second + 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> bytes = made;
    PutBe32At(bytes, entries + row.entry * entryBytes + 4, row.offset);
    const SourceShortfall s = Measured("indexed.m4a", bytes);
    const std::vector<std::string> lines = SourceShortfallReport("indexed.m4a", s);
    if (row.offset == second) {
      EXPECT_FALSE(s.damaged);
      EXPECT_FALSE(ShortfallKeepsSource(s));
      for (const std::string& line : lines) ADD_FAILURE() << line;
      continue;
    }
    EXPECT_TRUE(s.damaged);
    EXPECT_TRUE(ShortfallKeepsSource(s));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("indexed.m4a is damaged: the index of its fragments (mfra) places a fragment at "
                                  "byte " + std::to_string(row.offset) + ", where none is", 0),
              0u)
        << lines.front();
  }
}

}  // namespace
