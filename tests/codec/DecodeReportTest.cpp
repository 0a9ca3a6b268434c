// What the decoders say of a source in the final report reaches the caller
// of the decoding as values: the first line they wrote (the reason, when no
// route made the temporary WAV), and, with the entry being decoded, the name
// of the file their lines named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/DecodeReport.h"
#include "codec/DecodeSource.h"
#include "core/EntryContext.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

TEST(DecodeReportTest, TheFirstLineIsKeptUpToItsBreakAndTheNamedFileWithTheEntry) {
  ClearFinalReport();
  EntryContext entry;
  {
    const EntryContextScope own(&entry);
    ResetDecodeReport();
    ReportDecodeLine("Source file \"a.wav\" is too short.\nmore", "/music/a.wav");
    ReportDecodeLine("Disk full or disk quota exceeded", "");
    EXPECT_EQ(FirstDecodeReportLine(), "Source file \"a.wav\" is too short.");
    EXPECT_TRUE(EntryReportNamed("a.wav"));
    ResetDecodeReport();
    EXPECT_EQ(FirstDecodeReportLine(), "");
    // A line that is no first line still names its file.
    ReportDecodeLine("", "");
    ReportDecodeLine("\"b.mp3\" does not seem to be a standard mp3 file. ", "/music/b.mp3");
    EXPECT_EQ(FirstDecodeReportLine(), "");
    EXPECT_TRUE(EntryReportNamed("b.mp3"));
  }
  EXPECT_EQ(entry.report,
            "Source file \"a.wav\" is too short.\nmore\nDisk full or disk quota exceeded\n\n\"b.mp3\" does not seem "
            "to be a standard mp3 file. \n");
  EXPECT_EQ(entry.reportNamed, (std::vector<std::string>{"a.wav", "b.mp3"}));
  EXPECT_EQ(GetFinalReport(), "");
}

// One entry decodes its source in the foreground while the run's thread
// reads back another entry's output: the lines of that read-back are not the
// reason the source failed, nor is the source's line the read-back's.
TEST(DecodeReportTest, EachEntryKeepsItsOwnFirstLine) {
  ClearFinalReport();
  EntryContext decoding;
  EntryContext finishing;
  const ForegroundEntryContext foreground(&decoding);
  ResetDecodeReport();  // a graph's thread, working for the foreground entry
  {
    const EntryContextScope runThread(&finishing);
    ResetDecodeReport();
    ReportDecodeLine("Destination file \"b_NEW.flac\" could not be read", "/music/b_NEW.flac");
  }
  ReportDecodeLine("Source file \"a.wav\" is too short.", "/music/a.wav");
  EXPECT_EQ(FirstDecodeReportLine(), "Source file \"a.wav\" is too short.");
  const EntryContextScope runThread(&finishing);
  EXPECT_EQ(FirstDecodeReportLine(), "Destination file \"b_NEW.flac\" could not be read");
}

struct SourceCase {
  const char* name;
  const char* file;
  bool graphDecoders;  // the GStreamer decoders are tried too
  int result;          // what ParseDS returns
  const char* firstLine;  // null: no line
};

// Bytes in which no decoder finds audio.
std::vector<uint8_t> Noise() {
  std::vector<uint8_t> bytes(64 * 1024);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

std::vector<uint8_t> SourceBytes(const std::string& file) {
  if (file == "noise.mp3" || file == "noise.ogg") return Noise();
  std::vector<int16_t> samples(2 * 2 * 44100);  // 2 s
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 200) * 100 - 10000);
  std::vector<uint8_t> wav = WavFileBytes(1, 2, 44100, 16, Pcm16Bytes(samples));
  if (file == "bad.wav") wav[32] = 8;  // block align 8 for 2 channels of 16 bits
  return wav;
}

const SourceCase kSources[] = {
    {"whole", "whole.wav", true, 1, nullptr},
    {"header fields disagree", "bad.wav", true, 0,
     "File bad.wav was not read: the fields of its WAV header disagree (block align 8, while 2 channels of 16 bits "
     "take 4 bytes)."},
    {"no decoder reads it", "noise.mp3", true, 0, "\"noise.mp3\" does not seem to be a standard mp3 file. "},
    {"the setting that refused it is named", "noise.ogg", false, 0,
     "Source file \"noise.ogg\" was not decoded: \"Never DirectShow\" is on, and with it only WAV files and MPEG "
     "audio (mp3, mp2, mpa) are decoded. Turn it off on the Input page of the Advanced Options to decode this file."},
};

class DecodeReportOfSource : public ::testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    InitSessionLog();
    ClearFinalReport();
    gSettings.mp3Decoding = "internal";
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
  }
  void TearDown() override { gSettings.neverDirectShow = 0; }
};

TEST_P(DecodeReportOfSource, TheCallerReadsWhatTheDecodersSaid) {
  const SourceCase& c = GetParam();
  const fs::path dir = MakeTempDir("decodereport");
  const fs::path source = dir / c.file;
  WriteBytes(source, SourceBytes(c.file));
  gSettings.neverDirectShow = c.graphDecoders ? 0 : 1;
  ClearFinalReport();
  EntryContext entry;
  std::string said;
  {
    // The caller reads the value while the entry is still the one decoded.
    const ForegroundEntryContext decoding(&entry);
    // What an earlier decoding said is no part of this one's.
    ResetDecodeReport();
    ReportDecodeLine("an earlier source's line", (dir / "earlier.wav").string());
    ASSERT_EQ(FirstDecodeReportLine(), "an earlier source's line");
    entry.report.clear();
    entry.reportNamed.clear();
    EXPECT_EQ(ParseDS<int16_t>(source.string(), (dir / "t_TMP.WAV").string()), c.result) << GetSessionLog();
    said = FirstDecodeReportLine();
  }
  EXPECT_EQ(GetFinalReport(), "");
  if (c.firstLine == nullptr) {
    EXPECT_EQ(entry.report, "");
    EXPECT_EQ(said, "");
    EXPECT_TRUE(entry.reportNamed.empty());
  } else {
    EXPECT_EQ(entry.report.rfind(std::string(c.firstLine) + "\n", 0), 0u) << entry.report;
    EXPECT_EQ(said, c.firstLine);
    EXPECT_EQ(entry.reportNamed.at(0), c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, DecodeReportOfSource, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// A source with a leading ID3 tag that no decoder reads: the decoders are
// handed a copy without the tag too, and what they say of that copy is said
// of the listed file, once; the copy, a file the user never saw, is named
// nowhere in the report.
TEST_F(DecodeReportOfSource, WhatTheDecodersSayOfACopyWithoutItsTagIsSaidOfTheSource) {
  const fs::path dir = MakeTempDir("decodereport-copy");
  const fs::path source = dir / "tagged.xyz";
  std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};
  bytes.resize(10 + 128, 0);
  const std::vector<uint8_t> noise = Noise();
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  WriteBytes(source, bytes);
  ClearFinalReport();
  EntryContext entry;
  {
    const ForegroundEntryContext decoding(&entry);
    ResetDecodeReport();
    EXPECT_EQ(ParseDS<int16_t>(source.string(), (dir / "t_TMP.WAV").string()), 0) << GetSessionLog();
    EXPECT_NE(FirstDecodeReportLine().find("\"tagged.xyz\""), std::string::npos) << FirstDecodeReportLine();
  }
  EXPECT_EQ(entry.report.find(".tmp"), std::string::npos) << entry.report;
  EXPECT_EQ(std::count(entry.report.begin(), entry.report.end(), '\n'), 1) << entry.report;
  ASSERT_FALSE(entry.reportNamed.empty());
  for (const std::string& named : entry.reportNamed) EXPECT_EQ(named, "tagged.xyz");
  EXPECT_FALSE(fs::exists(dir / "tagged.xyz.tmp"));
}

}  // namespace
