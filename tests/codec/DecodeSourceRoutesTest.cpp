// Route choice and fallbacks of the source decoding entry, the size limit,
// and the graph run's abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "codec/ConvertWithGraph.h"
#include "codec/DecodeSource.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "codec/graph/GraphFixtures.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::MakeTempDir;

namespace {

// Each test starts from the same global state, because gSettings, the profile, the abort flag and
// the logs outlive a test: mp3 decoding set to "internal", graph decoders allowed, log files off,
// and WAV output that keeps the source's format.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSessionLog();
    ClearFinalReport();
    // A Stop left on by an earlier test would end every graph run here, so the flag is cleared
    // before the test and again in TearDown.
    SetUserAbort(0);
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    gSettings.inputMasks = "wav;mp3;mp2;mpa;wma";
    gSettings.createLogFiles = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir_ = MakeTempDir("routes");
  }
  void TearDown() override { SetUserAbort(0); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT macros only work in functions that
  // return void; a failed encode still fails the test.
  std::string Mp3() {
    const std::string p = Path("tone.mp3");
    EXPECT_TRUE(velmarod::test::EncodeTone(p, "lamemp3enc target=bitrate bitrate=128 cbr=true", 44100, 2, 1.5));
    return p;
  }
  std::filesystem::path dir_;
};

// Each of the three chain settings must still reach the graph route and log its own marker along
// with the graph build history.
TEST_F(Routes, Mp3ThroughTheGraphByEveryChainSetting) {
  const std::string src = Mp3();
  struct C {
    const char* setting;
    const char* marker;
  } cases[] = {{"windows", "Trying mp3 format\n"},
               {"tested", "Trying mp3 format (tested decoders first)"},
               {"highestpriority", "Trying mp3 format (Velmarod 2 method)"}};
  for (const auto& c : cases) {
    // The log is restarted for each setting, so the searches below only see this iteration's run.
    InitSessionLog();
    gSettings.mp3Decoding = c.setting;
    const std::string tmp = Path(std::string(c.setting) + "_TMP.WAV");
    ASSERT_EQ(ParseDS<int16_t>(src, tmp), 1) << c.setting << GetSessionLog();
    const std::string log = GetSessionLog();
    EXPECT_NE(log.find("Will build graph, option 1"), std::string::npos);
    // Only the first 30 characters are matched: "Trying mp3 format (tested deco" for the second
    // case. The first marker is 18 characters, so it keeps its newline, and that newline tells it
    // apart from the two markers that go on with " (".
    EXPECT_NE(log.find(std::string(c.marker).substr(0, 30)), std::string::npos) << c.setting;
    EXPECT_NE(log.find("=========== Begin Graph Build History ============="), std::string::npos);
    EXPECT_NE(log.find("============ End Graph Build History =============="), std::string::npos);
    const auto w = velmarod::test::ReadWav46(tmp);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.channels, 2);
    EXPECT_NEAR(velmarod::test::EstimateFrequency(w.left, w.rate), 1000.0, 15.0);
  }
}

// With "Never DirectShow" on, no graph is built whatever the chain setting says, yet the mp3 is
// still decoded to a valid WAV.
TEST_F(Routes, NeverDirectShowLeavesTheInternalDecoderAsLastResort) {
  const std::string src = Mp3();
  gSettings.mp3Decoding = "Internal";  // differs only in case: a graph preference
  gSettings.neverDirectShow = 1;
  ASSERT_EQ(ParseDS<int16_t>(src, Path("a_TMP.WAV")), 1);
  EXPECT_EQ(GetSessionLog().find("Will build graph"), std::string::npos);
  EXPECT_TRUE(velmarod::test::ReadWav46(Path("a_TMP.WAV")).valid);
}

// An Ogg file has no decoder outside the graph, so it fails, and the final report names the
// setting that refused it.
TEST_F(Routes, OggWithNeverDirectShowFailsNamingTheSetting) {
  const std::string src = Path("t.ogg");
  ASSERT_TRUE(velmarod::test::EncodeTone(src, "vorbisenc ! oggmux", 44100, 2, 1.0));
  gSettings.neverDirectShow = 1;
  EXPECT_EQ(ParseDS<int16_t>(src, Path("a_TMP.WAV")), 0);
  EXPECT_NE(GetFinalReport().find("\"t.ogg\" was not decoded: \"Never DirectShow\" is on"), std::string::npos)
      << GetFinalReport();
}

// A WAV with an ID3 tag in front must decode to the same 1.5 s, within 0.05 s, so the tag adds no
// frames. The copy made without the tag ("tagged.wav.tmp") must be gone afterwards.
TEST_F(Routes, WavWithLeadingId3TagIsDecoded) {
  const std::string plain = Path("plain.wav");
  ASSERT_TRUE(velmarod::test::EncodeTone(plain, "wavenc", 44100, 2, 1.5));
  std::ifstream in(plain, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tagged = Path("tagged.wav");
  std::ofstream out(tagged, std::ios::binary);
  // "ID3", version 3, revision 0, flags 0, then the four synchsafe size bytes 0,0,0,20, giving a
  // tag body of 20 bytes. The 20 zero bytes written next fill that body exactly, so the RIFF
  // header starts right after it.
  const char header[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  out.write(header, 10);
  out << std::string(20, '\0') << body;
  out.close();
  ASSERT_EQ(ParseDS<int16_t>(tagged, Path("a_TMP.WAV")), 1) << GetSessionLog();
  const auto w = velmarod::test::ReadWav46(Path("a_TMP.WAV"));
  ASSERT_TRUE(w.valid);
  EXPECT_NEAR(static_cast<double>(w.left.size()) / 44100.0, 1.5, 0.05);
  EXPECT_FALSE(std::filesystem::exists(Path("tagged.wav.tmp")));
}

// 5000 bytes of 0x11 match no format, so every route fails and the report names the file by its
// base name.
TEST_F(Routes, UndecodableFileNamesTheFileInTheFinalReport) {
  const std::string src = Path("noise.xyz");
  std::ofstream(src, std::ios::binary) << std::string(5000, '\x11');
  EXPECT_EQ(ParseDS<int16_t>(src, Path("a_TMP.WAV")), 0);
  EXPECT_NE(GetFinalReport().find("No installed compatible decoder of the system found for the input file \"noise.xyz\""),
            std::string::npos)
      << GetFinalReport();
}

// Turning off "match input" forces a second conversion to 22050 Hz, mono, 16-bit integer, while
// the 1000 Hz tone must survive it.
TEST_F(Routes, SecondConversionMeetsTheOutputSettings) {
  const std::string src = Path("t.ogg");
  ASSERT_TRUE(velmarod::test::EncodeTone(src, "vorbisenc ! oggmux", 44100, 2, 1.5));
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 22050);
  WriteProfileInt(kSettingsSection, "Output WAV Channels", 1);
  WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", 16);
  WriteProfileInt(kSettingsSection, "Output WAV Is Float", 0);
  // A recording whose name is made from the temporary WAV's: the second
  // conversion's file never takes it.
  const std::vector<uint8_t> take = {'R', 'I', 'F', 'F', 1, 2, 3};
  // Seven bytes already sit under the name a second conversion's file could take. They must be
  // unchanged afterwards, and the directory must then hold just these three files.
  velmarod::test::WriteBytes(Path("a_TMP2.wav"), take);
  ASSERT_EQ(ParseDS<int16_t>(src, Path("a_TMP.WAV")), 1) << GetSessionLog();
  const auto w = velmarod::test::ReadWav46(Path("a_TMP.WAV"));
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_NEAR(velmarod::test::EstimateFrequency(w.left, w.rate), 1000.0, 15.0);
  EXPECT_EQ(velmarod::test::ReadBytes(Path("a_TMP2.wav")), take);
  // No second file outlives the call.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(src).parent_path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_TMP.WAV", "a_TMP2.wav", "t.ogg"}));
}

// The limit is inclusive: exactly kMaxTemporaryWavBytes returns 1 and keeps the file. One byte
// more returns 0, deletes the temporary WAV and reports the source by its base name "big.ogg".
TEST_F(Routes, SizeLimitAcceptsTheLimitAndRefusesOneByteMore) {
  const std::string tmp = Path("big_TMP.WAV");
  std::ofstream(tmp).close();
  std::filesystem::resize_file(tmp, kMaxTemporaryWavBytes);  // sparse: no disk space used
  EXPECT_EQ(CheckTemporaryWavSize("/music/big.ogg", tmp), 1);
  EXPECT_TRUE(std::filesystem::exists(tmp));
  EXPECT_TRUE(GetFinalReport().empty());
  std::filesystem::resize_file(tmp, kMaxTemporaryWavBytes + 1);
  EXPECT_EQ(CheckTemporaryWavSize("/music/big.ogg", tmp), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_NE(GetFinalReport().find("Source file \"big.ogg\" is too long."), std::string::npos);
  EXPECT_NE(GetSessionLog().find("Source file is too long. Maximum length is 180 minutes"), std::string::npos);
  // A missing file passes (it measures 0).
  EXPECT_EQ(CheckTemporaryWavSize("/music/big.ogg", tmp), 1);
}

// With the abort flag set before the run, ConvertWithDirectShow gives up, returns false and logs
// the user's stop.
TEST_F(Routes, UserStopEndsARunningGraph) {
  const std::string src = Path("t.ogg");
  ASSERT_TRUE(velmarod::test::EncodeTone(src, "vorbisenc ! oggmux", 44100, 2, 1.5));
  SetUserAbort(1);
  EXPECT_FALSE(ConvertWithDirectShow(src, Path("a_TMP.WAV")));
  EXPECT_NE(GetSessionLog().find("Terminated by user"), std::string::npos);
}

}  // namespace
