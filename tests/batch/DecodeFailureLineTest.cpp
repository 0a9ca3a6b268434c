// A source that no route could decode is named once in the report: by the
// decoder's own line when a decoder knew the cause (and that line is the
// reason its audio error gives), else by the run's "could not be processed"
// line with the reason that no decoder could read it. Whether one entry is
// worked on at a time or beside others, the same lines come out.
// The same holds for a line of its output that names the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "core/TextFile.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

constexpr const char* kNoDecoder =
    "no decoder could read audio from it: it is damaged, cut short or not an audio file of a kind this program "
    "decodes. Check that it plays in a media player, or convert it to a standard WAV file and try again.";

struct Kind {
  const char* name;
  const char* file;
  std::function<std::vector<uint8_t>()> bytes;
  bool graphDecoders;  // the GStreamer decoders are tried too
  // The decoder's line that names the file and gives the reason; null when
  // no decoder says why, and the run's own line does.
  const char* decoderLine;
};

std::vector<uint8_t> DisagreeingHeader() {
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 2.0);
  wav[32] = 8;  // block align 8 for 2 channels of 16 bits
  return wav;
}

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

const Kind kKinds[] = {
    {"a header whose fields disagree", "bad.wav", DisagreeingHeader, true,
     "File bad.wav was not read: the fields of its WAV header disagree (block align 8, while 2 channels of 16 bits "
     "take 4 bytes)."},
    {"a file no decoder reads", "noise.mp3", Noise, true,
     "\"noise.mp3\" does not seem to be a standard mp3 file. "},
    // Only the program's own decoders are tried: the setting that kept the
    // others away is the reason.
    {"a file Never DirectShow keeps from the decoders", "noise.ogg", Noise, false,
     "Source file \"noise.ogg\" was not decoded: \"Never DirectShow\" is on, and with it only WAV files and MPEG "
     "audio (mp3, mp2, mpa) are decoded. Turn it off (4<tab>Never DirectShow<tab>0 in a settings file given with "
     "/cfg=) to decode this file."},
};

class DecodeFailureLineTest : public BatchTestBase, public ::testing::WithParamInterface<bool> {};

TEST_P(DecodeFailureLineTest, TheFileIsNamedOnceWithTheDecodersReason) {
  gSettings.disableParallelProcessing = GetParam() ? 0 : 1;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::vector<uint8_t> bytes = kind.bytes();
    WriteBytes(dir / kind.file, bytes);
    gSettings.neverDirectShow = kind.graphDecoders ? 0 : 1;
    std::filesystem::remove(dir / "velmarod4_log.txt");
    ClearFinalReport();
    SetMainFileList(kind.file);
    RunBatch(ui->GetMainWindow());
    const std::string report = GetFinalReport();
    std::string log;
    ReadTextFile((dir / "velmarod4_log.txt").string(), log);
    const std::string file = kind.file;
    const std::string reason = kind.decoderLine != nullptr ? kind.decoderLine : kNoDecoder;
    // The reason the decoding ended with is the decoder's own, as it said it.
    EXPECT_EQ(Count(log, "Could not read from file " + file + ".\nReason: " + reason), 1u) << log;
    if (kind.decoderLine != nullptr) {
      EXPECT_EQ(Count(report, kind.decoderLine), 1u) << report;
      EXPECT_EQ(Count(report, file + " could not be processed"), 0u) << report;
    } else {
      EXPECT_EQ(Count(report, file + " could not be processed: Could not read from file " + file +
                                  ". Reason: " + reason + "\n"),
                1u)
          << report;
    }
    EXPECT_EQ(Count(report, "Success"), 0u) << report;
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_EQ(ReadBytes(dir / kind.file), bytes);
  }
}

// A line of the entry's output that names a file of the source's name (its
// destination, in another folder under the same name) names the file too:
// the failure gets no line of its own.
TEST_P(DecodeFailureLineTest, AnOutputLineThatNamesTheFileIsItsOnlyLine) {
  gSettings.disableParallelProcessing = GetParam() ? 0 : 1;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "song.wav", wav);
  std::filesystem::create_directories(dir / "out");
  gSettings.destinationDirectory = (dir / "out").string() + "/";
  gSettings.newFileSuffix = "";
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "wav");
  WriteProfileString(kSettingsSection, "Output External Command", "exit 3 # \"%dst\"");
  ClearFinalReport();
  SetMainFileList("song.wav");
  RunBatch(ui->GetMainWindow());
  const std::string report = GetFinalReport();
  EXPECT_EQ(Count(report, "Could not create file "), 1u) << report;
  EXPECT_EQ(Count(report, "/out/song.wav: the external command (\"Output External Command\": exit 3 # \"%dst\") ended "
                          "with status 3."),
            1u)
      << report;
  EXPECT_EQ(Count(report, "song.wav could not be processed"), 0u) << report;
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / "song.wav"), wav);
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "song.wav"));
}

INSTANTIATE_TEST_SUITE_P(OneOrSeveralAtOnce, DecodeFailureLineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ParallelAllowed" : "ParallelDisabled";
                         });

}  // namespace
