// A WAV source whose header announces less audio than the file holds (a
// recorder that stopped badly leaves one) is restored for the announced part,
// but never passed off as whole: the report says so and the source is kept,
// whatever "Delete After Processing" says. A data size of 0 is named as what
// it is. Chunks, tags and zero padding after the data are no audio.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "core/TextFile.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class UnannouncedAudioTest : public BatchTestBase {
 protected:
  void Run(const std::vector<uint8_t>& wav) {
    WriteBytes(dir / "rec.wav", wav);
    ClearFinalReport();
    gSettings.deleteAfterProcessing = 1;
    SetMainFileList("rec.wav");
    RunBatch(ui->GetMainWindow());
  }
};

constexpr uint32_t kSecond = 44100 * 4;  // bytes of one second, 16-bit stereo

// 10 s of audio whose header announces `announced` data bytes (the RIFF
// size agreeing with it), followed by `after`.
std::vector<uint8_t> Announcing(uint32_t announced, const std::vector<uint8_t>& after = {}) {
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 10.0);
  std::memcpy(&wav[40], &announced, 4);
  const uint32_t riff = announced + 36;
  std::memcpy(&wav[4], &riff, 4);
  wav.insert(wav.end(), after.begin(), after.end());
  return wav;
}

// A whole 3 s recording followed by `after`.
std::vector<uint8_t> WholeThen(const std::vector<uint8_t>& after) {
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  wav.insert(wav.end(), after.begin(), after.end());
  return wav;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A whole LIST chunk of the kind writers put after the data: an INFO list
// naming the software.
std::vector<uint8_t> ListChunk() {
  const std::string info("INFOISFT\x06\x00\x00\x00rec 1\x00", 18);
  std::vector<uint8_t> list = Bytes("LIST");
  for (int k = 0; k < 4; ++k) list.push_back(static_cast<uint8_t>(info.size() >> (8 * k)));
  list.insert(list.end(), info.begin(), info.end());
  return list;
}

// A whole mono recording of 2 s and one frame (an odd data size) in `bits`,
// followed directly by `after` without the pad byte, as several writers
// leave it; the RIFF size covers both.
std::vector<uint8_t> OddMonoThen(uint16_t bits, const std::vector<uint8_t>& after) {
  std::vector<uint8_t> wav = CanonicalWav(ToneWithClicks(88201, 1, 44100), 1, bits, 1, 44100);
  wav.insert(wav.end(), after.begin(), after.end());
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  std::memcpy(&wav[4], &riff, 4);
  return wav;
}

// A chunk whose size says 4000 bytes more than the file holds of it.
std::vector<uint8_t> Overrunning(std::vector<uint8_t> chunk) {
  const uint32_t size = Le32(chunk, 4) + 4000;
  std::memcpy(&chunk[4], &size, 4);
  return chunk;
}

TEST_F(UnannouncedAudioTest, AHeaderAnnouncingLessThanTheFileHoldsKeepsTheSourceAndSaysSo) {
  const std::vector<uint8_t> wav = Announcing(3 * kSecond);
  Run(wav);
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / "rec.wav"), wav);
  const std::vector<uint8_t> made = ReadBytes(dir / "rec_NEW.wav");
  ASSERT_GT(made.size(), 46u);
  EXPECT_EQ(Le32(made, 42), 3 * kSecond);  // the announced part
  const std::string report = GetFinalReport();
  const size_t success = report.find("Success: rec_NEW.wav is the new file");
  const size_t more = report.find(
      "rec.wav holds more audio than its header announces: the header announces 3.0 s, the file holds 10.0 s. Only "
      "the announced 3.0 s were restored, and the source file was kept.");
  ASSERT_NE(success, std::string::npos) << report;
  ASSERT_NE(more, std::string::npos) << report;
  EXPECT_LT(success, more);
  EXPECT_EQ(report.find("was deleted"), std::string::npos) << report;
  EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
  std::string log;
  ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
  EXPECT_NE(log.find("File rec.wav was kept: it holds more audio than its header announces"), std::string::npos);
}

// What follows the data and is no audio leaves the source whole: it goes as
// usual, deleted after its success.
TEST_F(UnannouncedAudioTest, ChunksTagsAndZeroPaddingAfterTheDataAreNoAudio) {
  std::vector<uint8_t> list = Bytes("LIST");
  const std::vector<uint8_t> info = Bytes("INFOISFT\x06\x00\x00\x00rec 1\x00");
  const uint32_t size = static_cast<uint32_t>(info.size());
  list.insert(list.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
  list.insert(list.end(), info.begin(), info.end());
  std::vector<uint8_t> id3v1(128, 0);
  std::memcpy(id3v1.data(), "TAG", 3);
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
  };
  const Case cases[] = {
      {"a LIST chunk", WholeThen(list)},
      {"an ID3v1 tag", WholeThen(id3v1)},
      {"a LIST chunk and an ID3v1 tag", WholeThen([&] {
         std::vector<uint8_t> v = list;
         v.insert(v.end(), id3v1.begin(), id3v1.end());
         return v;
       }())},
      {"zero padding", WholeThen(std::vector<uint8_t>(3000, 0))},
      {"less than a frame", WholeThen({0x11, 0x22, 0x33})},
      {"nine stray bytes", WholeThen({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99})},
      // One frame short of what counts as audio the header does not announce.
      {"fifteen frames of stray bytes", WholeThen([] {
         std::vector<uint8_t> v(15 * 4);
         for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(0x81 + i % 7);
         return v;
       }())},
      {"a LIST chunk whose size runs past the end of the file", WholeThen(Overrunning(list))},
      {"24-bit mono of an odd frame count, a LIST chunk without the pad byte", OddMonoThen(24, list)},
      {"8-bit mono of an odd frame count, a LIST chunk without the pad byte", OddMonoThen(8, list)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.wav);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_EQ(report.find("holds more audio"), std::string::npos) << report;
    EXPECT_NE(report.find("File rec.wav was moved to the trash"), std::string::npos) << report;
    std::error_code ec;
    fs::remove(dir / "rec_NEW.wav", ec);
  }
}

// Audio after the announced data that is too short to show in tenths of a
// second is still told as more than the header announces, in bytes: the
// report never says that two equal lengths differ.
TEST_F(UnannouncedAudioTest, ExtraAudioShorterThanATenthOfASecondIsGivenInBytes) {
  std::vector<uint8_t> sixteenFrames(64);
  for (size_t i = 0; i < sixteenFrames.size(); ++i) sixteenFrames[i] = static_cast<uint8_t>(0x81 + i % 7);
  const std::vector<uint8_t> wav = WholeThen(sixteenFrames);
  Run(wav);
  const std::string report = GetFinalReport();
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_NE(report.find("rec.wav holds more audio than its header announces: the header announces 3.0 s, the file "
                        "holds 3.0 s and 64 bytes more. Only the announced 3.0 s were restored"),
            std::string::npos)
      << report;
  EXPECT_EQ(ReadBytes(dir / "rec.wav"), wav);
}

// A data size of 0 is no short recording: the report names the header's
// data size, and the audio that follows it when there is some.
TEST_F(UnannouncedAudioTest, ADataSizeOfZeroIsReportedAsWhatItIs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
    std::string says;
  };
  std::vector<uint8_t> empty = MakeWav(1, 16, 2, 44100, 10.0);
  empty.resize(44);
  const uint32_t zero = 0, header = 36;
  std::memcpy(&empty[40], &zero, 4);
  std::memcpy(&empty[4], &header, 4);
  const Case cases[] = {
      {"data size 0, audio after it", Announcing(0),
       "Source file \"rec.wav\" was not read: the data size in its WAV header is 0, while " +
           std::to_string(10 * kSecond) + " bytes of audio follow the header."},
      {"data size 0, nothing after it", empty, "Source file \"rec.wav\" holds no audio: the data size in its WAV "
                                               "header is 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.wav);
    const std::string report = GetFinalReport();
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_NE(report.find(c.says), std::string::npos) << report;
    EXPECT_EQ(report.find("too short"), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "rec.wav"), c.wav);
    EXPECT_FALSE(fs::exists(dir / "rec_NEW.wav"));
  }
}

// An 8-bit WAV with a few bytes after its last chunk, too few for another
// chunk: restored whole, as the same file without them is, and its source
// goes as usual. Bytes too few to be audio are neither a reason to refuse the
// file nor audio beyond the data.
TEST_F(UnannouncedAudioTest, AFewStrayBytesAfterTheChunksOfAnEightBitWavAreNoAudio) {
  const std::vector<uint8_t> clean = MakeWav(1, 8, 1, 44100, 1.0);
  Run(clean);
  ASSERT_NE(GetFinalReport().find("Success: rec_NEW.wav is the new file"), std::string::npos) << GetFinalReport();
  const std::vector<uint8_t> restored = ReadBytes(dir / "rec_NEW.wav");
  fs::remove(dir / "rec_NEW.wav");
  // The stray bytes inside the RIFF size, or beyond it.
  const auto withStray = [&clean](size_t count, const std::vector<uint8_t>& before, bool insideRiff) {
    std::vector<uint8_t> wav = clean;
    wav.insert(wav.end(), before.begin(), before.end());
    for (size_t i = 0; i < count; ++i) wav.push_back(static_cast<uint8_t>(0x81 + 3 * i));
    const uint32_t riff = static_cast<uint32_t>(wav.size() - 8 - (insideRiff ? 0 : count));
    std::memcpy(&wav[4], &riff, 4);
    return wav;
  };
  const std::vector<uint8_t> list = ListChunk();
  struct Case {
    std::string name;
    std::vector<uint8_t> wav;
  };
  std::vector<Case> cases;
  for (size_t count = 1; count <= 7; ++count) {
    cases.push_back({std::to_string(count) + " stray bytes inside the RIFF size", withStray(count, {}, true)});
  }
  cases.push_back({"3 stray bytes beyond the RIFF size", withStray(3, {}, false)});
  cases.push_back({"5 stray bytes after a LIST chunk", withStray(5, list, true)});
  cases.push_back({"16 stray bytes after a LIST chunk", withStray(16, list, true)});
  cases.push_back({"31 stray bytes after the data", withStray(31, {}, true)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.wav);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find("Success: rec_NEW.wav is the new file"), std::string::npos) << report;
    EXPECT_EQ(report.find("holds more audio"), std::string::npos) << report;
    EXPECT_NE(report.find("File rec.wav was moved to the trash"), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "rec_NEW.wav"), restored);
    std::error_code ec;
    fs::remove(dir / "rec_NEW.wav", ec);
  }
  // Nothing is left beside the recordings: no copy without the stray bytes.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "velmarod4_log.txt") << "left behind: " << name;
  }
}

// 32 bytes after the data of an 8-bit mono WAV (32 frames) are audio that
// its header does not announce: the source is kept.
TEST_F(UnannouncedAudioTest, ThirtyTwoBytesAfterTheDataOfAnEightBitWavAreAudio) {
  std::vector<uint8_t> wav = MakeWav(1, 8, 1, 44100, 1.0);
  for (int i = 0; i < 32; ++i) wav.push_back(static_cast<uint8_t>(0x81 + 3 * i));
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  std::memcpy(&wav[4], &riff, 4);
  Run(wav);
  const std::string report = GetFinalReport();
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_NE(report.find("rec.wav holds more audio than its header announces: the header announces 1.0 s, the file "
                        "holds 1.0 s and 32 bytes more."),
            std::string::npos)
      << report;
  EXPECT_EQ(ReadBytes(dir / "rec.wav"), wav);
}

}  // namespace
