#include "codec/MpegDecoder.h"

#include <gtest/gtest.h>

#include <thread>

#include "codec/MpegTestFixtures.h"
#include "core/FileOps.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/UserInterface.h"
#include "support/InertUi.h"
#include "support/SameLevels.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

WaveFormatEx Request(uint16_t tag, uint16_t bits, uint16_t channels = 2, uint32_t rate = 44100) {
  WaveFormatEx f{};
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(bits * channels / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

struct Layout {
  uint16_t tag;
  uint16_t bits;
};
const Layout kLayouts[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};

bool Exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }

}  // namespace

// Every layout rounds to its nearest step (half a step of offset), so zero
// stays silence; full scale is the largest code of the layout.
TEST(MpegSampleConversion, ZeroIsSilenceInEveryLayout) {
  EXPECT_EQ(MadSampleToPcm8(0), 128);
  EXPECT_EQ(MadSampleToPcm16(0), 0);
  EXPECT_EQ(MadSampleToPcm24(0), 0);
  EXPECT_EQ(MadSampleToPcm32(0), 0);
  EXPECT_EQ(MadSampleToFloat(0), 0.0f);
  EXPECT_EQ(MadSampleToDouble(0), 0.0);
}

// Integer layouts clip at their extremes; float layouts hold what goes
// beyond full scale (a lossy coding's overshoots) on the same scale.
TEST(MpegSampleConversion, FullScaleAndClipping) {
  const mad_fixed_t top = (1 << 28) - 1;
  struct Case {
    mad_fixed_t s;
    double value;  // (s + 16) >> 5 over 8388607, or full scale within libmad's range
  };
  const Case high[] = {{top - 15, 1.0}, {top, 1.0}, {top + 1, 8388608.0 / 8388607.0},
                       {top + 100000, 8391733.0 / 8388607.0}, {3 * (1 << 28), 25165824.0 / 8388607.0}};
  for (const Case& c : high) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(MadSampleToPcm8(c.s), 255);
    EXPECT_EQ(MadSampleToPcm16(c.s), 32767);
    EXPECT_EQ(MadSampleToPcm24(c.s), 8388607);
    EXPECT_EQ(MadSampleToPcm32(c.s), 2147483392);
    EXPECT_EQ(MadSampleToFloat(c.s), static_cast<float>(c.value));
    EXPECT_EQ(MadSampleToDouble(c.s), c.value);
  }
  const mad_fixed_t bottom = -(1 << 28);
  const Case low[] = {{bottom, -8388608.0 / 8388607.0}, {bottom - 1, -8388608.0 / 8388607.0},
                      {bottom - 4096, -8388736.0 / 8388607.0}, {bottom - 100000, -8391733.0 / 8388607.0}};
  for (const Case& c : low) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(MadSampleToPcm8(c.s), 0);
    EXPECT_EQ(MadSampleToPcm16(c.s), -32768);
    EXPECT_EQ(MadSampleToPcm24(c.s), -8388608);
    EXPECT_EQ(MadSampleToPcm32(c.s), INT32_MIN);
    EXPECT_EQ(MadSampleToFloat(c.s), static_cast<float>(c.value));
    EXPECT_EQ(MadSampleToDouble(c.s), c.value);
  }
}

TEST(MpegSampleConversion, RoundsHalfAStepUp) {
  // 16 bits: a step is 2^13, half of it 2^12.
  EXPECT_EQ(MadSampleToPcm16(4096), 1);
  EXPECT_EQ(MadSampleToPcm16(4095), 0);
  EXPECT_EQ(MadSampleToPcm16(-4096), 0);
  EXPECT_EQ(MadSampleToPcm16(-4097), -1);
  // 8 bits: step 2^21.
  EXPECT_EQ(MadSampleToPcm8(1 << 20), 129);
  EXPECT_EQ(MadSampleToPcm8((1 << 20) - 1), 128);
  // 24 bits and wider: step 2^5.
  EXPECT_EQ(MadSampleToPcm24(16), 1);
  EXPECT_EQ(MadSampleToPcm24(15), 0);
  EXPECT_EQ(MadSampleToPcm32(16), 256);
  EXPECT_EQ(MadSampleToDouble(1 << 27), 4194304.0 / 8388607.0);
  EXPECT_EQ(MadSampleToFloat(-(1 << 27)), static_cast<float>(-4194304.0 / 8388607.0));
}

class MpegDecodeTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = MakeTempDir("mpeg");
};

// A 2-second stereo 1 kHz MP3 from LAME decodes into every layout with the
// stream's rate and channels, every frame (the last one too) and the tone.
TEST_F(MpegDecodeTest, LameMp3DecodesIntoEveryLayout) {
  const uint32_t rate = 44100;
  const auto pcm = Sine16(2 * rate, 2, rate, 1000.0, 0.5);
  const auto mp3 = EncodeMp3(pcm, 2, rate, 192, STEREO);
  const FrameWalk walk = WalkMpegFrames(mp3);
  ASSERT_GT(walk.frames, 70);
  ASSERT_EQ(walk.samples % 1152, 0u);
  const auto src = dir / "tone.mp3";
  WriteBytes(src, mp3);

  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(::testing::Message() << "tag " << l.tag << " bits " << l.bits);
    const auto dst = dir / "out.wav";
    ASSERT_EQ(DecodeMpegAudioInternal(src.string(), Request(l.tag, l.bits, 1, 22050), dst.string()), 1);
    const Wav46File w = ReadWav46(dst);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.tag, l.tag);
    EXPECT_EQ(w.bits, l.bits);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, rate);
    EXPECT_EQ(w.align, l.bits * 2 / 8);
    EXPECT_EQ(w.avg, rate * w.align);
    EXPECT_EQ(w.riffSize, w.dataBytes + 38);
    EXPECT_EQ(w.fileSize, 46u + w.dataBytes);
    // Every frame in the file, the last included.
    EXPECT_EQ(w.Frames(), walk.samples);
    for (int c = 0; c < 2; ++c) {
      const ToneMeasure t = MeasureTone(w.Channel(c), rate, 1000.0);
      EXPECT_NEAR(t.amplitude, 0.5, 0.03);
      EXPECT_GT(t.purity, 0.95);
    }
  }
}

// The tags at the start of a file (ID3v2, APEv2), of any size and one after
// another, and those after its stream, are read but never decoded: a picture whose bytes hold a chain of frame
// syncs adds no frame of noise, and the file decodes to the very samples of
// its stream without the tags, with no damage counted. A count reads the
// tags' bytes into the file's checksum all the same.
TEST_F(MpegDecodeTest, TagsAtTheStartAreNotDecoded) {
  const uint32_t rate = 44100;
  const auto mp3 = EncodeMp3(Sine16(rate, 2, rate, 1000.0, 0.25), 2, rate, 128, JOINT_STEREO);
  const auto plain = dir / "plain.mp3";
  WriteBytes(plain, mp3);
  const auto plainWav = dir / "plain.wav";
  MpegStreamReport plainReport;
  ASSERT_EQ(DecodeMpegAudioInternal(plain.string(), Request(1, 16), plainWav.string(), kMaxWavDataBytes, &plainReport),
            1);
  const std::vector<uint8_t> expected = ReadBytes(plainWav);
  MpegAudioCount plainCount;
  ASSERT_EQ(CountMpegAudioInternal(plain.string(), plainCount), 1);
  ASSERT_GE(plainReport.frames, uint64_t{rate});

  std::vector<uint8_t> id3v1(128, 0);
  std::memcpy(id3v1.data(), "TAG", 3);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> tags;
    std::vector<std::vector<uint8_t>> after = {};  // tags after the stream
  };
  const Case cases[] = {
      {"a tag of 3 KB", {Id3v2TagWithPicture(3000)}},
      {"a tag three times the decoder's input", {Id3v2TagWithPicture(3 * kMpegInputBufferSize + 123, 5)}},
      {"two tags one after the other",
       {Id3v2TagWithPicture(5000, 7), Id3v2TagWithPicture(kMpegInputBufferSize + 17, 9)}},
      {"an APEv2 tag", {ApeTagWithPicture(kMpegInputBufferSize + 4321, 11)}},
      {"an ID3v2 tag, then an APEv2 tag", {Id3v2TagWithPicture(3000, 13), ApeTagWithPicture(70000, 15)}},
      {"an APEv2 tag and an ID3v1 tag after the stream", {}, {ApeTagWithPicture(80000, 17), id3v1}},
      {"tags before and after the stream", {Id3v2TagWithPicture(kMpegInputBufferSize, 19)},
       {ApeTagWithPicture(kMpegInputBufferSize + 5, 21)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file;
    for (const std::vector<uint8_t>& tag : c.tags) Append(file, tag);
    Append(file, mp3);
    for (const std::vector<uint8_t>& tag : c.after) Append(file, tag);
    const auto tagged = dir / "tagged.mp3";
    WriteBytes(tagged, file);

    const auto taggedWav = dir / "tagged.wav";
    MpegStreamReport report;
    ASSERT_EQ(DecodeMpegAudioInternal(tagged.string(), Request(1, 16), taggedWav.string(), kMaxWavDataBytes, &report),
              1);
    EXPECT_TRUE(ReadBytes(taggedWav) == expected);
    EXPECT_EQ(report.frames, plainReport.frames);
    EXPECT_EQ(report.errors, plainReport.errors);
    ExpectSameFigures(report.levels, plainReport.levels);

    MpegAudioCount count;
    ASSERT_EQ(CountMpegAudioInternal(tagged.string(), count), 1);
    EXPECT_EQ(count.frames, plainCount.frames);
    ExpectSameFigures(count.levels, plainCount.levels);
    ASSERT_TRUE(count.content.known);
    EXPECT_EQ(count.content.size, static_cast<int64_t>(file.size()));
  }
}

TEST_F(MpegDecodeTest, SilenceDecodesToSilence) {
  const std::vector<int16_t> zeros(44100 * 2, 0);
  const auto src = dir / "silence.mp3";
  WriteBytes(src, EncodeMp3(zeros, 2, 44100, 128, STEREO));
  for (const Layout& l : kLayouts) {
    const auto dst = dir / "s.wav";
    ASSERT_EQ(DecodeMpegAudioInternal(src.string(), Request(l.tag, l.bits), dst.string()), 1);
    const Wav46File w = ReadWav46(dst);
    ASSERT_GT(w.dataBytes, 0u);
    for (double v : w.Channel(0)) ASSERT_EQ(v, 0.0) << "bits " << l.bits;
  }
}

TEST_F(MpegDecodeTest, MonoLowRateStreamKeepsItsOwnFormat) {
  const auto pcm = Sine16(22050, 1, 22050, 440.0, 0.4);
  const auto mp3 = EncodeMp3(pcm, 1, 22050, 64, MONO);
  const auto src = dir / "mono.mp3";
  WriteBytes(src, mp3);
  const auto dst = dir / "mono.wav";
  ASSERT_EQ(DecodeMpegAudioInternal(src.string(), Request(1, 16, 2, 44100), dst.string()), 1);
  const Wav46File w = ReadWav46(dst);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.align, 2);
  EXPECT_EQ(w.avg, 44100u);
  EXPECT_EQ(w.Frames(), WalkMpegFrames(mp3).samples);
  // The middle, away from the encoder's delay and padding.
  const auto all = w.Channel(0);
  ASSERT_GT(all.size(), 8000u);
  const std::vector<double> middle(all.begin() + 3000, all.end() - 3000);
  EXPECT_NEAR(MeasureTone(middle, 22050, 440.0).amplitude, 0.4, 0.03);
}

// A stream that turns from stereo to mono stays one consistent stereo file.
TEST_F(MpegDecodeTest, ChannelCountChangeKeepsTheFileConsistent) {
  const auto stereo = EncodeMp3(Sine16(44100, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO);
  const auto mono = EncodeMp3(Sine16(44100, 1, 44100, 1000.0, 0.5), 1, 44100, 64, MONO);
  std::vector<uint8_t> both = stereo;
  Append(both, mono);
  const auto src = dir / "mixed.mp3";
  WriteBytes(src, both);
  const auto dst = dir / "mixed.wav";
  ASSERT_EQ(DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string()), 1);
  const Wav46File w = ReadWav46(dst);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.align, 4);
  EXPECT_EQ(w.Frames(), WalkMpegFrames(stereo).samples + WalkMpegFrames(mono).samples);
  // The second half is the mono tone in both channels.
  auto left = w.Channel(0);
  auto right = w.Channel(1);
  const size_t half = static_cast<size_t>(WalkMpegFrames(stereo).samples) + 4000;
  std::vector<double> tailL(left.begin() + static_cast<long>(half), left.end() - 4000);
  std::vector<double> tailR(right.begin() + static_cast<long>(half), right.end() - 4000);
  EXPECT_EQ(tailL, tailR);
  EXPECT_NEAR(MeasureTone(tailL, 44100, 1000.0).amplitude, 0.5, 0.03);
}

TEST_F(MpegDecodeTest, NoDecodableFrameIsAFailure) {
  // First a good decode, so that a stale format would be at hand.
  const auto good = dir / "good.mp3";
  WriteBytes(good, EncodeMp3(Sine16(44100, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO));
  ASSERT_EQ(DecodeMpegAudioInternal(good.string(), Request(1, 16), (dir / "g.wav").string()), 1);

  std::vector<uint8_t> junk(50000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>((i * 37) % 251 & 0x7F);
  const auto src = dir / "junk.mp3";
  WriteBytes(src, junk);
  const auto dst = dir / "junk.wav";
  ClearSessionLog();
  EXPECT_EQ(DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string()), 0);
  EXPECT_FALSE(Exists(dst));
  EXPECT_NE(GetSessionLog().find("Built-in mp* audio decoder failed, will try the system's decoders"), std::string::npos);
}

// A decode that would need more audio bytes than the header can describe
// fails, instead of leaving a WAV whose wrapped size hides most of its audio.
// The limit is lowered here so that a short tone reaches it.
// A stop request ends the decode at the next frame; what was begun goes.
TEST_F(MpegDecodeTest, AStopRequestEndsTheDecode) {
  const auto src = dir / "tone.mp3";
  WriteBytes(src, EncodeMp3(Sine16(44100 * 3, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO));
  const auto dst = dir / "tone.wav";
  ClearSessionLog();
  SetUserAbort(1);
  const int result = DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string());
  SetUserAbort(0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Exists(dst));
  EXPECT_NE(GetSessionLog().find("Mpeg audio decoding stopped by the user"), std::string::npos);
}

TEST_F(MpegDecodeTest, AudioBeyondTheHeadersSizeIsAFailure) {
  const auto src = dir / "tone.mp3";
  WriteBytes(src, EncodeMp3(Sine16(44100, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO));
  const uint32_t fullBytes = WalkMpegFrames(ReadBytes(src)).samples * 2 * 2;  // stereo, 16 bits
  ASSERT_GT(fullBytes, 0u);
  const auto dst = dir / "t.wav";

  EXPECT_EQ(DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string(), fullBytes), 1);
  EXPECT_EQ(ReadWav46(dst).dataBytes, fullBytes);

  ClearSessionLog();
  EXPECT_EQ(DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string(), fullBytes - 1), 0);
  EXPECT_FALSE(Exists(dst));
  EXPECT_NE(GetSessionLog().find("The decoded audio is too long for a WAV file (more than " +
                                 std::to_string(fullBytes - 1) + " bytes)"),
            std::string::npos);

  // The lowered limit does not stay behind for the next decode.
  EXPECT_EQ(DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string()), 1);
  EXPECT_EQ(ReadWav46(dst).dataBytes, fullBytes);
}

TEST_F(MpegDecodeTest, UnsupportedWidthsFailAtTheFirstFrame) {
  const auto src = dir / "t.mp3";
  WriteBytes(src, EncodeMp3(Sine16(44100, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO));
  const std::vector<std::pair<Layout, std::string>> cases = {
      {{1, 12}, "Unsupported bit depth for temporary PCM file: 12 bits"},
      {{3, 16}, "Unsupported bit depth for temporary float file: 16 bits"},
  };
  for (const auto& [layout, message] : cases) {
    const auto dst = dir / "bad.wav";
    ClearSessionLog();
    EXPECT_EQ(DecodeMpegAudioInternal(src.string(), Request(layout.tag, layout.bits), dst.string()), 0);
    EXPECT_FALSE(Exists(dst));
    EXPECT_NE(GetSessionLog().find(message), std::string::npos);
    EXPECT_NE(GetSessionLog().find("Mp3 decoding was NOT successfull for built in decoder"), std::string::npos);
  }
}

TEST_F(MpegDecodeTest, MissingSourceLogsOnlyTheTwoLines) {
  ClearSessionLog();
  const auto dst = dir / "x.wav";
  EXPECT_EQ(DecodeMpegAudioInternal((dir / "none.mp3").string(), Request(1, 16), dst.string()), 0);
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("Will attempt to convert mpeg audio to wav using internal decoder"), std::string::npos);
  EXPECT_NE(log.find("Built-in mp* audio decoder failed, will try the system's decoders"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_FALSE(Exists(dst));
}

// A user interface whose message pump starts a second decode, as a window
// handler could while the first one runs.
class ReenteringUi : public InertUi {
 public:
  std::string src, dst;
  int nestedResult = -1;
  bool pending = true;
  PendingMessage PeekPendingMessage() override { return pending ? PendingMessage::Other : PendingMessage::None; }
  void DispatchPendingMessage() override {
    pending = false;
    nestedResult = DecodeMpegAudioInternal(src, Request(1, 16), dst);
  }
};

TEST_F(MpegDecodeTest, DecodeCannotBeReentered) {
  const auto src = dir / "r.mp3";
  const auto mp3 = EncodeMp3(Sine16(44100, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO);
  WriteBytes(src, mp3);
  const auto dst = dir / "r.wav";
  ReenteringUi ui;
  ui.src = src.string();
  ui.dst = dst.string();  // the same side file: the nested call must not remove it
  InstallUserInterface(&ui);
  const int outer = DecodeMpegAudioInternal(src.string(), Request(1, 16), dst.string());
  InstallUserInterface(nullptr);
  EXPECT_EQ(ui.nestedResult, 0);
  EXPECT_EQ(outer, 1);
  const Wav46File w = ReadWav46(dst);
  EXPECT_EQ(w.Frames(), WalkMpegFrames(mp3).samples);
}

// A user interface whose message pump, while a decode runs on this thread,
// has another thread decode one file and count another and waits for it: a
// later file's source decoded, and a finished destination read back, while
// an earlier decode is held in the middle of its work.
class OtherThreadDecodingUi : public InertUi {
 public:
  std::string src, dst, counted;
  int decodeResult = -1;
  int countResult = -1;
  MpegAudioCount count;
  bool pending = true;
  PendingMessage PeekPendingMessage() override { return pending ? PendingMessage::Other : PendingMessage::None; }
  void DispatchPendingMessage() override {
    pending = false;
    std::thread other([this] {
      decodeResult = DecodeMpegAudioInternal(src, Request(1, 16), dst);
      countResult = CountMpegAudioInternal(counted, count);
    });
    other.join();
  }
};

TEST_F(MpegDecodeTest, DecodesOnOtherThreadsRunBesideARunningOne) {
  const auto mp3 = EncodeMp3(Sine16(44100, 2, 44100, 1000.0, 0.5), 2, 44100, 128, STEREO);
  const auto other = EncodeMp3(Sine16(3 * 22050, 1, 22050, 500.0, 0.25), 1, 22050, 64, MONO);
  WriteBytes(dir / "held.mp3", mp3);
  WriteBytes(dir / "later.mp3", other);
  WriteBytes(dir / "finished.mp3", other);
  OtherThreadDecodingUi ui;
  ui.src = (dir / "later.mp3").string();
  ui.dst = (dir / "later.wav").string();
  ui.counted = (dir / "finished.mp3").string();
  InstallUserInterface(&ui);
  const int outer = DecodeMpegAudioInternal((dir / "held.mp3").string(), Request(1, 16), (dir / "held.wav").string());
  InstallUserInterface(nullptr);
  ASSERT_FALSE(ui.pending) << "the decode never let the windows answer";
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(ReadWav46(dir / "held.wav").Frames(), WalkMpegFrames(mp3).samples);
  // The other thread's decode and count are whole, as if nothing else ran.
  EXPECT_EQ(ui.decodeResult, 1);
  const Wav46File later = ReadWav46(dir / "later.wav");
  ASSERT_TRUE(later.ok);
  EXPECT_EQ(later.channels, 1);
  EXPECT_EQ(later.rate, 22050u);
  EXPECT_EQ(later.Frames(), WalkMpegFrames(other).samples);
  EXPECT_EQ(ui.countResult, 1);
  EXPECT_EQ(ui.count.frames, WalkMpegFrames(other).samples);
  EXPECT_EQ(ui.count.rate, 22050u);
  EXPECT_TRUE(ui.count.sound);
}

// MPEG-audio files from GStreamer's encoders: Layer II (.mp2, .mpa) and
// Layer III (.mp3).
struct GstCase {
  const char* element;
  const char* encoder;
  const char* file;
  int rate;
  int channels;
  double freq;
};

TEST_F(MpegDecodeTest, GStreamerEncodedFilesDecode) {
  const GstCase cases[] = {
      {"twolamemp2enc", "twolamemp2enc bitrate=192", "a.mp2", 48000, 2, 1000.0},
      {"avenc_mp2", "avenc_mp2 bitrate=128000", "b.mpa", 32000, 1, 500.0},
      {"lamemp3enc", "lamemp3enc target=bitrate bitrate=128 cbr=true", "c.mp3", 44100, 2, 1000.0},
  };
  int ran = 0;
  for (const GstCase& c : cases) {
    if (!HasGstElement(c.element)) continue;
    ++ran;
    SCOPED_TRACE(c.file);
    const auto src = dir / c.file;
    const std::string pipeline = "audiotestsrc wave=sine freq=" + std::to_string(c.freq) +
                                 " volume=0.5 num-buffers=100 samplesperbuffer=1024 ! audio/x-raw,format=S16LE,rate=" +
                                 std::to_string(c.rate) + ",channels=" + std::to_string(c.channels) + " ! " +
                                 c.encoder + " ! filesink location=\"" + src.string() + "\"";
    ASSERT_TRUE(RunGstPipeline(pipeline));
    const auto bytes = ReadBytes(src);
    size_t start = 0;
    if (bytes.size() > 10 && std::memcmp(bytes.data(), "ID3", 3) == 0)
      start = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
    const FrameWalk walk = WalkMpegFrames(bytes, start);
    ASSERT_GT(walk.frames, 10);
    for (const Layout& l : kLayouts) {
      const auto dst = dir / "g.wav";
      ASSERT_EQ(DecodeMpegAudioInternal(src.string(), Request(l.tag, l.bits), dst.string()), 1);
      const Wav46File w = ReadWav46(dst);
      EXPECT_EQ(w.channels, c.channels);
      EXPECT_EQ(w.rate, static_cast<uint32_t>(c.rate));
      EXPECT_EQ(w.bits, l.bits);
      EXPECT_EQ(w.tag, l.tag);
      EXPECT_EQ(w.Frames(), walk.samples);
      // At least the 102400 frames that went in.
      EXPECT_GE(w.Frames(), 102400u);
      const ToneMeasure t = MeasureTone(w.Channel(0), c.rate, c.freq);
      EXPECT_NEAR(t.amplitude, 0.5, 0.05);
      EXPECT_GT(t.purity, 0.9);
    }
  }
  EXPECT_GT(ran, 0) << "no MPEG-audio encoder found in GStreamer";
}
