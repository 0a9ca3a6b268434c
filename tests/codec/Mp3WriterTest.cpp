#include "codec/Mp3Writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "codec/MpegDecoder.h"
#include "codec/MpegTestFixtures.h"
#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/UserInterface.h"
#include "support/InertUi.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Records the progress percent each time the writer pumps messages.
class ProgressRecorder : public InertUi {
 public:
  std::vector<int> seen;
  PendingMessage PeekPendingMessage() override {
    seen.push_back(GetProgressPercent());
    return PendingMessage::None;
  }
};

std::vector<uint8_t> Id3v1Block() {
  std::vector<uint8_t> b(128, 0);
  std::memcpy(b.data(), "TAGMy Song", 10);
  b[127] = 17;
  return b;
}

std::vector<uint8_t> Id3v2Block() {
  std::vector<uint8_t> b = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};  // 257 + 10 bytes
  for (int i = 0; i < 257; ++i) b.push_back(static_cast<uint8_t>(i % 100));
  return b;
}

class Mp3WriterTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = MakeTempDir("mp3w");
  void SetUp() override {
    SetAudioErrorCode(kAudioErrorNone);
    SetUserAbort(0);
    WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 44100);
    WriteProfileInt(kSettingsSection, "Output MP3 Channels", 2);
    WriteProfileInt(kSettingsSection, "Output MP3 Bit Rate", 128);
  }
  void TearDown() override { SetUserAbort(0); }

  // An MP3 source with both tags around a few frames of its own.
  std::filesystem::path TaggedSource() {
    std::vector<uint8_t> src = Id3v2Block();
    Append(src, EncodeMp3(Sine16(4410, 2, 44100, 300.0, 0.3), 2, 44100, 128, STEREO));
    Append(src, Id3v1Block());
    const auto path = dir / "source.mp3";
    WriteBytes(path, src);
    return path;
  }

  std::filesystem::path TempWav(uint32_t frames, uint16_t channels, uint32_t rate = 44100) {
    const auto path = dir / "tmp.wav";
    WriteBytes(path, Wav46(1, channels, rate, 16, Pcm16Bytes(Sine16(frames, channels, rate, 1000.0, 0.5))));
    return path;
  }

  int Convert(const std::filesystem::path& tmp, const std::string& dst, const std::string& src) {
    FILE* f = std::fopen(tmp.c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    const int r = ConvertWavToMp3(f, tmp.string(), dst, src);
    std::fclose(f);
    return r;
  }
};

}  // namespace

TEST_F(Mp3WriterTest, WritesTagsAroundFramesThatDecodeToTheTone) {
  const auto src = TaggedSource();
  const auto tmp = TempWav(2 * 44100 + 22050, 2);
  ProgressRecorder ui;
  InstallUserInterface(&ui);
  const int r = Convert(tmp, (dir / "out.MP3").string(), src.string());
  InstallUserInterface(nullptr);
  ASSERT_EQ(r, 0);
  // Blocks of 44100, 44100 and 22050 frames: 0, 110 x 1 / 2.5, 110 x 2 / 2.5.
  EXPECT_EQ(ui.seen, (std::vector<int>{0, 44, 88}));

  ASSERT_TRUE(std::filesystem::exists(dir / "out.mp3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.MP3"));
  const auto out = ReadBytes(dir / "out.mp3");
  const auto v2 = Id3v2Block();
  const auto v1 = Id3v1Block();
  ASSERT_GT(out.size(), v2.size() + v1.size());
  EXPECT_TRUE(std::equal(v2.begin(), v2.end(), out.begin()));
  EXPECT_TRUE(std::equal(v1.begin(), v1.end(), out.end() - 128));

  // The frames between the tags: a 2.5 s stereo stream of the tone.
  const std::vector<uint8_t> frames(out.begin() + static_cast<long>(v2.size()), out.end() - 128);
  const FrameWalk walk = WalkMpegFrames(frames);
  EXPECT_EQ(walk.channels, 2);
  EXPECT_EQ(walk.rate, 44100);
  EXPECT_GE(walk.samples, 2u * 44100 + 22050);
  EXPECT_LE(walk.samples, 2u * 44100 + 22050 + 3 * 1152);
  const auto framesPath = dir / "frames.mp3";
  WriteBytes(framesPath, frames);
  WaveFormatEx req{1, 2, 44100, 44100 * 4, 4, 16, 0};
  ASSERT_EQ(DecodeMpegAudioInternal(framesPath.string(), req, (dir / "back.wav").string()), 1);
  const Wav46File back = ReadWav46(dir / "back.wav");
  const auto left = back.Channel(0);
  const std::vector<double> middle(left.begin() + 5000, left.end() - 5000);
  const ToneMeasure t = MeasureTone(middle, 44100, 1000.0);
  EXPECT_NEAR(t.amplitude, 0.5, 0.03);
  EXPECT_GT(t.purity, 0.95);
}

TEST_F(Mp3WriterTest, MonoSourceIsFedAsStereoAndModeFollowsTheSetting) {
  const auto tmp = TempWav(30000, 1);
  for (int channels : {1, 2}) {
    WriteProfileInt(kSettingsSection, "Output MP3 Channels", channels);
    const auto dst = dir / ("m" + std::to_string(channels) + ".mp3");
    ProgressRecorder ui;
    InstallUserInterface(&ui);
    ASSERT_EQ(Convert(tmp, dst.string(), (dir / "plain.wav").string()), 0);
    InstallUserInterface(nullptr);
    EXPECT_EQ(ui.seen, (std::vector<int>{0}));  // shorter than a second: one block
    const auto out = ReadBytes(dst);
    const FrameWalk walk = WalkMpegFrames(out);  // no tags from a WAV source
    ASSERT_GT(walk.frames, 20);
    EXPECT_EQ(walk.channels, channels);
    EXPECT_EQ(static_cast<uint8_t>(out[3] >> 6) == 0, channels == 2);  // plain stereo, not joint
  }
}

TEST_F(Mp3WriterTest, EmptyDataStillWritesTagsAndFlush) {
  const auto src = TaggedSource();
  const auto empty = dir / "empty.wav";
  WriteBytes(empty, Wav46(1, 2, 44100, 16, {}));
  ASSERT_EQ(Convert(empty, (dir / "e.mp3").string(), src.string()), 0);
  auto out = ReadBytes(dir / "e.mp3");
  const auto v2 = Id3v2Block();
  ASSERT_GT(out.size(), v2.size() + 128);
  EXPECT_TRUE(std::equal(v2.begin(), v2.end(), out.begin()));
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 128, out.end()), Id3v1Block());
}

// Raises the user-abort flag at the given pump of the writer (one per block).
class StopAtPump : public InertUi {
 public:
  explicit StopAtPump(int at) : at_(at) {}
  PendingMessage PeekPendingMessage() override {
    if (++pumps_ == at_) SetUserAbort(1);
    return PendingMessage::None;
  }

 private:
  int at_;
  int pumps_ = 0;
};

// A write the user stopped is no MP3 of the recording: nothing takes the
// destination's name (not even for a moment), and no partial file stays;
// the result is still 0, the abort flag tells the caller.
TEST_F(Mp3WriterTest, AStoppedWriteLeavesNoFileUnderAnyName) {
  const auto src = TaggedSource();
  const auto tmp = TempWav(44100 * 3, 2);
  struct Case {
    const char* what;
    int stopAtPump;  // 0: the flag is raised before the call
  };
  for (const Case c : {Case{"before the call", 0}, Case{"after the first block", 2}}) {
    SCOPED_TRACE(c.what);
    StopAtPump ui(c.stopAtPump);
    InstallUserInterface(&ui);
    SetUserAbort(c.stopAtPump == 0 ? 1 : 0);
    const int result = Convert(tmp, (dir / "a.mp3").string(), src.string());
    InstallUserInterface(nullptr);
    EXPECT_EQ(GetUserAbort(), 1);
    SetUserAbort(0);
    EXPECT_EQ(result, 0);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("a."), std::string::npos) << name;
    }
  }
}

TEST_F(Mp3WriterTest, DestinationThatCannotBeCreatedFails) {
  const auto tmp = TempWav(1000, 2);
  ClearSessionLog();
  const std::string dst = (dir / "missing" / "x.mp3").string();
  EXPECT_NE(Convert(tmp, dst, (dir / "none.wav").string()), 0);
  EXPECT_NE(GetSessionLog().find("Could not initialize file " + dst), std::string::npos);
}

TEST_F(Mp3WriterTest, ShortTemporaryFileIsAReadError) {
  auto bytes = Wav46(1, 2, 44100, 16, Pcm16Bytes(Sine16(50000, 2, 44100, 1000.0, 0.5)));
  bytes.resize(46 + 4 * 30000);  // the header claims more than the file holds
  const auto tmp = dir / "short.wav";
  WriteBytes(tmp, bytes);
  EXPECT_EQ(Convert(tmp, (dir / "s.mp3").string(), ""), kAudioErrorReadFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "s.mp3"));

  WriteBytes(tmp, std::vector<uint8_t>(20, 0));
  EXPECT_EQ(Convert(tmp, (dir / "h.mp3").string(), ""), kAudioErrorReadFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "h.mp3"));
}

TEST_F(Mp3WriterTest, NonPcm16TemporaryFileIsRefused) {
  const auto tmp = dir / "f.wav";
  WriteBytes(tmp, Wav46(3, 2, 44100, 32, std::vector<uint8_t>(8000, 0)));
  EXPECT_NE(Convert(tmp, (dir / "f.mp3").string(), ""), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "f.mp3"));
  WriteBytes(tmp, Wav46(1, 2, 0, 16, std::vector<uint8_t>(8000, 0)));
  EXPECT_NE(Convert(tmp, (dir / "z.mp3").string(), ""), 0);
}

TEST_F(Mp3WriterTest, FullDiskIsAFailureNotAShortFile) {
  const auto tmp = TempWav(44100 * 2, 2);
  const std::string source = TaggedSource().string();
  // Writes beyond a few kilobytes fail, as on a full disk.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = Convert(tmp, (dir / "full.mp3").string(), source);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(result, 0);
  // Neither a short file under the destination's name nor a partial one.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.find("full") == std::string::npos) << name;
  }
}

// MP3 offers each bit rate only with some sample rates; the encoder replaces
// what it cannot write by the nearest it can. Real encodes of a tone: the
// frames hold the rates the encoder chose, and the log and the final report
// name them exactly when they differ from the settings.
TEST_F(Mp3WriterTest, RatesTheEncoderChangedAreReportedWithWhatWasWritten) {
  struct Case {
    int32_t rate, kbps;           // the MP3 settings
    int writtenRate, writtenKbps;  // what MPEG audio allows of them
  };
  const Case cases[] = {
      {44100, 128, 44100, 128},  // offered as asked: nothing to say
      {22050, 160, 22050, 160},
      {22050, 320, 22050, 160},  // MPEG-2 goes up to 160 kbps
      {8000, 128, 8000, 64},     // MPEG-2.5 up to 64 kbps
      {8000, 64, 8000, 64},
      {96000, 128, 44100, 128},  // no MP3 at 96 kHz
      {48000, 8, 48000, 32},     // MPEG-1 starts at 32 kbps
  };
  const auto tmp = TempWav(44100, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.kbps) + " kbps");
    WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", c.rate);
    WriteProfileInt(kSettingsSection, "Output MP3 Bit Rate", c.kbps);
    ClearSessionLog();
    ClearFinalReport();
    const auto dst = dir / ("r" + std::to_string(c.rate) + "_" + std::to_string(c.kbps) + ".mp3");
    ASSERT_EQ(Convert(tmp, dst.string(), (dir / "plain.wav").string()), 0);
    const FrameWalk walk = WalkMpegFrames(ReadBytes(dst));
    ASSERT_GT(walk.frames, 10);
    EXPECT_EQ(walk.rate, c.writtenRate);
    EXPECT_EQ(walk.bitRates, std::set<int>{c.writtenKbps});

    const std::string report = GetFinalReport(), log = GetSessionLog();
    if (c.writtenRate == c.rate && c.writtenKbps == c.kbps) {
      EXPECT_EQ(report, "");
      EXPECT_EQ(log.find("kbps"), std::string::npos) << log;
      continue;
    }
    const std::string line = dst.string() + " was written at " + std::to_string(c.writtenRate) + " Hz and " +
                             std::to_string(c.writtenKbps) + " kbps: MP3 does not offer the " +
                             std::to_string(c.rate) + " Hz and " + std::to_string(c.kbps) +
                             " kbps of the MP3 settings together";
    EXPECT_EQ(report, line + "\n");
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// A run the user stopped leaves no file to describe.
TEST_F(Mp3WriterTest, AnAbortedWriteReportsNoRates) {
  WriteProfileInt(kSettingsSection, "Output MP3 Bit Rate", 320);
  WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 22050);
  ClearFinalReport();
  SetUserAbort(1);
  Convert(TempWav(44100, 2), (dir / "stopped.mp3").string(), (dir / "plain.wav").string());
  EXPECT_EQ(GetFinalReport(), "");
}
