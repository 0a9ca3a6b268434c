/*
 * Tests ConvertMpegInternal, which turns an MPEG-audio file into a temporary WAV whose sample type
 * is its template argument, with the output settings deciding the format, rate and channels. SetUp
 * writes default WAV settings, and each test overrides only the ones it needs. Sources are sine
 * MP3s made with LAME in a temp folder. Results are checked by reading the 46-byte-header WAV back
 * and measuring its 1 kHz tone. The session log and the folder listing show which route was taken
 * and that no side file was left behind.
 */
#include "codec/MpegRoute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/MpegTestFixtures.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/UserInterface.h"
#include "dsp/SampleTypes.h"
#include "support/InertUi.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class MpegRouteTest : public ::testing::Test {
 protected:
  // Names() lists this folder, so any file a conversion leaves here shows up in the tests' listing
  // checks.
  std::filesystem::path dir = MakeTempDir("route");
  // Defaults: WAV output matching the input, otherwise 44.1 kHz stereo integer PCM. The error code
  // is cleared so one test's failure does not carry into the next.
  void SetUp() override {
    SetAudioErrorCode(kAudioErrorNone);
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    WriteProfileInt(kSettingsSection, "Output WAV Channels", 2);
    WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 44100);
    WriteProfileInt(kSettingsSection, "Output WAV Is Float", 0);
    WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 44100);
  }
  // A half-scale 1 kHz tone of seconds * rate frames, for example 2.0 * 22050 = 44100 frames. It
  // is encoded at 160 kbit/s stereo or 64 kbit/s mono.
  std::filesystem::path Mp3(const std::string& name, int channels, uint32_t rate, double seconds = 2.0) {
    const auto pcm = Sine16(static_cast<uint32_t>(seconds * rate), channels, rate, 1000.0, 0.5);
    const auto path = dir / name;
    WriteBytes(path, EncodeMp3(pcm, channels, rate, channels == 2 ? 160 : 64, channels == 2 ? STEREO : MONO));
    return path;
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Trims 5000 samples from each end to skip the decoder's ramp-in and padding. The size guard
  // keeps at least 10000 samples in the middle, and 0.5 is the amplitude Sine16 was given.
  void ExpectTone(const Wav46File& w) {
    const auto x = w.Channel(0);
    ASSERT_GT(x.size(), 20000u);
    const std::vector<double> middle(x.begin() + 5000, x.end() - 5000);
    EXPECT_NEAR(MeasureTone(middle, w.rate, 1000.0).amplitude, 0.5, 0.03);
  }
};

}  // namespace

// The side file has a fresh name of its own: a recording whose name is made
// from the temporary WAV's is never written over or deleted.
TEST_F(MpegRouteTest, DefaultSettingsMoveTheSideFileForEachIntegerType) {
  const auto src = Mp3("mono.mp3", 1, 22050);
  const auto tmp = dir / "Song_TMP.WAV";
  const std::vector<uint8_t> take = {'R', 'I', 'F', 'F', 7};
  // A recording named like the temporary WAV with a 3 added; its bytes must survive every
  // conversion below.
  WriteBytes(dir / "Song_TMP3.wav", take);
  // Each pair is a switch selector and the bit depth the WAV must then carry; int24 comes last,
  // under default.
  const std::vector<std::pair<int, uint16_t>> widths = {{0, 8}, {1, 16}, {2, 32}, {3, 24}};
  for (const auto& [which, bits] : widths) {
    std::filesystem::remove(tmp);
    int r = 0;
    switch (which) {
      case 0: r = ConvertMpegInternal<uint8_t>(src.string(), tmp.string()); break;
      case 1: r = ConvertMpegInternal<int16_t>(src.string(), tmp.string()); break;
      case 2: r = ConvertMpegInternal<int32_t>(src.string(), tmp.string()); break;
      default: r = ConvertMpegInternal<int24>(src.string(), tmp.string()); break;
    }
    ASSERT_EQ(r, 1) << bits;
    EXPECT_EQ(ReadBytes(dir / "Song_TMP3.wav"), take);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Song_TMP.WAV", "Song_TMP3.wav", "mono.mp3"}));
    const Wav46File w = ReadWav46(tmp);
    // Tag 1 is integer PCM, and the rate and channels follow the mono 22050 Hz source because
    // Match Input is on.
    EXPECT_EQ(w.tag, 1);
    EXPECT_EQ(w.bits, bits);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 22050u);
    ExpectTone(w);
  }
}

TEST_F(MpegRouteTest, FloatTypesFollowTheFloatSettingOnlyWithoutMatchInput) {
  const auto src = Mp3("s.mp3", 2, 44100);
  const auto tmp = dir / "f_TMP.wav";
  WriteProfileInt(kSettingsSection, "Output WAV Is Float", 1);
  // With "Match Input" the request is integer PCM: 32-bit works, 64-bit does not.
  ASSERT_EQ(ConvertMpegInternal<float>(src.string(), tmp.string()), 1);
  EXPECT_EQ(ReadWav46(tmp).tag, 1);
  EXPECT_EQ(ReadWav46(tmp).bits, 32);
  std::filesystem::remove(tmp);
  // With Match Input, double has no integer PCM width, so the conversion fails with 0 and leaves
  // no temporary file.
  EXPECT_EQ(ConvertMpegInternal<double>(src.string(), tmp.string()), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp));

  // Without Match Input, the float setting makes both float types write tag 3 (IEEE float) at
  // their own width, 32 or 64 bits.
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  for (int wide = 0; wide < 2; ++wide) {
    std::filesystem::remove(tmp);
    ASSERT_EQ(wide ? ConvertMpegInternal<double>(src.string(), tmp.string())
                   : ConvertMpegInternal<float>(src.string(), tmp.string()),
              1);
    const Wav46File w = ReadWav46(tmp);
    EXPECT_EQ(w.tag, 3);
    EXPECT_EQ(w.bits, wide ? 64 : 32);
    EXPECT_EQ(w.channels, 2);
    ExpectTone(w);
  }
}

TEST_F(MpegRouteTest, OtherRateOrChannelsGoThroughTheWavConversion) {
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  const auto tmp = dir / "c_TMP.wav";
  const auto same = Mp3("same.mp3", 2, 44100);
  ClearSessionLog();
  ASSERT_EQ(ConvertMpegInternal<int24>(same.string(), tmp.string()), 1);
  // Rate and channels already match the settings, so the decoded file is moved into place without
  // the WAV-to-WAV step.
  EXPECT_EQ(GetSessionLog().find("Starting Wav2Wav"), std::string::npos);  // moved
  EXPECT_EQ(ReadWav46(tmp).bits, 24);

  std::filesystem::remove(tmp);
  // 48000 Hz differs from the 44100 setting, so the Wav2Wav step runs and resamples to 44100.
  // Afterwards the folder holds no leftover side file.
  const auto other = Mp3("other.mp3", 2, 48000);
  ASSERT_EQ(ConvertMpegInternal<int24>(other.string(), tmp.string()), 1);
  EXPECT_NE(GetSessionLog().find("Starting Wav2Wav<int24>"), std::string::npos);
  const Wav46File w = ReadWav46(tmp);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 24);
  ExpectTone(w);
  EXPECT_EQ(Names(), (std::vector<std::string>{"c_TMP.wav", "other.mp3", "same.mp3"}));
}

TEST_F(MpegRouteTest, Mp3OutputBringsAMonoStreamToStereo16) {
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  const auto tmp = dir / "m_TMP.wav";
  // A mono 22050 Hz source comes out as stereo 16-bit at the source rate, even though the MP3
  // sample rate setting is 44100.
  ASSERT_EQ(ConvertMpegInternal<int16_t>(Mp3("mono.mp3", 1, 22050).string(), tmp.string()), 1);
  const Wav46File w = ReadWav46(tmp);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.rate, 22050u);
}

TEST_F(MpegRouteTest, ExistingTemporaryFileIsReplacedByTheCopy) {
  const auto tmp = dir / "e_TMP.wav";
  // An existing file at the target makes the rename of the side file (e_TMP-...wav) fail. The log
  // reports the copy fallback, and the listing shows the side file removed afterwards.
  WriteBytes(tmp, {1, 2, 3});
  ClearSessionLog();
  ASSERT_EQ(ConvertMpegInternal<int16_t>(Mp3("e.mp3", 2, 44100).string(), tmp.string()), 1);
  const std::string log = GetSessionLog();
  const size_t said = log.find("Failed to rename \"" + (dir / "e_TMP-").string());
  ASSERT_NE(said, std::string::npos) << log;
  EXPECT_NE(log.find(".wav\" to \"" + tmp.string() + " - Will try copying", said), std::string::npos) << log;
  EXPECT_EQ(Names(), (std::vector<std::string>{"e.mp3", "e_TMP.wav"}));
  const Wav46File w = ReadWav46(tmp);
  EXPECT_EQ(w.channels, 2);
  ExpectTone(w);
}

TEST_F(MpegRouteTest, LayerTwoSourcesTakeTheSameRoute) {
  // Layer II sources need GStreamer's twolamemp2enc; the test is skipped without it.
  if (!HasGstElement("twolamemp2enc")) GTEST_SKIP() << "no Layer II encoder";
  for (const char* name : {"t.mp2", "t.mpa"}) {
    const auto src = dir / name;
    // The same 48 kHz stereo tone is written under both extensions, so each extension takes the
    // same route.
    ASSERT_TRUE(RunGstPipeline("audiotestsrc wave=sine freq=1000 volume=0.5 num-buffers=100 ! "
                               "audio/x-raw,format=S16LE,rate=48000,channels=2 ! twolamemp2enc ! filesink location=\"" +
                               src.string() + "\""));
    const auto tmp = dir / "l2_TMP.wav";
    std::filesystem::remove(tmp);
    ASSERT_EQ(ConvertMpegInternal<int16_t>(src.string(), tmp.string()), 1);
    const Wav46File w = ReadWav46(tmp);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.channels, 2);
    ExpectTone(w);
  }
}

TEST_F(MpegRouteTest, UndecodableSourceGivesZeroAndNoFiles) {
  // 20000 space bytes hold no frame header, so the decode fails, and neither a temporary nor a
  // side file remains.
  WriteBytes(dir / "bad.mp3", std::vector<uint8_t>(20000, 0x20));
  const auto tmp = dir / "b_TMP.wav";
  EXPECT_EQ(ConvertMpegInternal<int16_t>((dir / "bad.mp3").string(), tmp.string()), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(Names(), std::vector<std::string>{"bad.mp3"});
}

namespace {

// A user interface whose message pump, while a route decodes on this thread,
// starts the route of another file on the same thread, as a window handler
// could.
class NestedRouteUi : public InertUi {
 public:
  std::string src, tmp;
  int nestedResult = -1;
  bool pending = true;
  // Reports a message only until the first dispatch, which clears it and runs a second conversion
  // on this same thread.
  PendingMessage PeekPendingMessage() override { return pending ? PendingMessage::Other : PendingMessage::None; }
  void DispatchPendingMessage() override {
    pending = false;
    nestedResult = ConvertMpegInternal<int16_t>(src, tmp);
  }
};

}  // namespace

// The route that meets a decode already running on its thread is refused,
// and the side file it made for the decoder goes with it: nothing is left
// beside the recordings but the outer route's temporary WAV.
TEST_F(MpegRouteTest, ARouteRefusedBecauseADecodeRunsLeavesNoSideFile) {
  const auto outerSource = Mp3("outer.mp3", 2, 44100);
  const auto nestedSource = Mp3("nested.mp3", 1, 22050);
  NestedRouteUi ui;
  ui.src = nestedSource.string();
  ui.tmp = (dir / "nested_TMP.WAV").string();
  // Installed so the outer decode pumps messages through this UI; it is removed again before the
  // checks.
  InstallUserInterface(&ui);
  const int outer = ConvertMpegInternal<int16_t>(outerSource.string(), (dir / "outer_TMP.WAV").string());
  InstallUserInterface(nullptr);
  // pending turns false only if the pump ran while the outer decode was under way.
  ASSERT_FALSE(ui.pending) << "the decode never let the windows answer";
  EXPECT_EQ(ui.nestedResult, 0);
  EXPECT_EQ(outer, 1);
  // The refused nested route left neither its temporary WAV nor its side file.
  EXPECT_EQ(Names(), (std::vector<std::string>{"nested.mp3", "outer.mp3", "outer_TMP.WAV"}));
}
