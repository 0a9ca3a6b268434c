/*
 * Checks the DC level step from its parts to whole files. ComputeDCLevel packs each channel's mean
 * after the first half second into one word, with left in the low 16 bits and right in the high 16
 * bits. DcCorrectionWord negates each half, and ApplyDCLevel adds one channel's half to every
 * sample, clipping and counting clips. CheckDCLevel measures a file opened for update and rewrites
 * its samples in place only when a channel's offset exceeds 10 units; it reports failures through
 * the audio error code. Each test starts from ResetEngineState and a fresh temporary directory, so
 * error codes, logs and settings from earlier runs do not carry over.
 */
#include <gtest/gtest.h>

#include "dsp/ClipCounters.h"
#include "engine/ChunkPass.h"
#include "engine/DcLevelStep.h"
#include "engine/EngineTestFiles.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class DcLevelStepTest : public ::testing::Test {
 protected:
  // The looping tests also call this by hand, so each case starts with a cleared error code, log
  // and progress text.
  void SetUp() override {
    ResetEngineState();
    dir_ = MakeTempDir("dc");
  }
  void TearDown() override { ResetEngineState(); }
  std::filesystem::path dir_;
};

// A short image at 100 Hz: 50 frames of the first half second (ignored),
// then the frames given.
WavePtr ShortImage(uint16_t channels, const std::vector<int16_t>& measured, int16_t ignoredValue = 20000) {
  // The 50 leading frames are half a second at the 100 Hz rate set below; they hold ignoredValue,
  // so a mean that wrongly included them would be pulled far off.
  std::vector<int16_t> all(50 * channels, ignoredValue);
  all.insert(all.end(), measured.begin(), measured.end());
  // The 46 header bytes come first, then the samples; the header is assigned whole before the data
  // is copied in.
  WavePtr img(static_cast<WavImage*>(std::malloc(46 + all.size() * 2)));
  img->header = HeaderOf(FormatOf<int16_t>(channels, 100), static_cast<uint32_t>(all.size() * 2));
  std::memcpy(WavData(img.get()), all.data(), all.size() * 2);
  return img;
}

TEST_F(DcLevelStepTest, MeansRoundHalfAwayFromZeroInSixteenBitUnits) {
  struct Case {
    std::vector<int16_t> samples;
    int16_t units;
  };
  const Case cases[] = {
      {{1, 1, 0, 0, 0}, 0},           // 0.4 units
      {{1, 0}, 1},                    // 0.5 units
      {{-1, 0}, -1},                  // -0.5 units
      {{-300, -300, -301, -299}, -300},
      {{}, 0},                        // nothing after the first half second
  };
  for (const Case& c : cases) {
    const WavePtr img = ShortImage(1, c.samples);
    const uint32_t word = ComputeDCLevel<int16_t>(img.get());
    // The low half is read back as signed: -300 is stored as 0xFED4 and casts back to -300.
    EXPECT_EQ(static_cast<int16_t>(word & 0xFFFF), c.units);
    EXPECT_EQ(word >> 16, 0u);  // mono: high half 0
  }
  // A null image gives an all-zero word rather than an error.
  EXPECT_EQ(ComputeDCLevel<int16_t>(nullptr), 0u);
}

TEST_F(DcLevelStepTest, StereoWordsAndCorrectionWords) {
  const WavePtr img = ShortImage(2, {-300, 5, -300, 5, -300, 5});
  const uint32_t word = ComputeDCLevel<int16_t>(img.get());
  // 0xFED4 is -300 in 16-bit two's complement (65536 - 300 = 65236).
  EXPECT_EQ(word, (5u << 16) | 0xFED4u);  // right +5, left -300
  // Each half is negated on its own: the low 0xFED4 becomes 300, and the high 5 becomes 0xFFFB.
  const uint32_t correction = DcCorrectionWord(word);
  EXPECT_EQ(correction & 0xFFFF, 300u);
  EXPECT_EQ(correction >> 16, 0xFFFBu);  // -5
  EXPECT_EQ(DcCorrectionWord(0x80000000u) >> 16, 32767u);  // -32768 has no negation: the largest one
}

template <class T>
WavePtr OneSampleImage(T value) {
  WavePtr img(static_cast<WavImage*>(std::malloc(46 + sizeof(T))));
  img->header = HeaderOf(FormatOf<T>(1, 44100), sizeof(T));
  PutSample<T>(WavData(img.get()), 0, value);
  return img;
}

template <class T>
T ApplyOne(T value, uint32_t word, int32_t channel = 0) {
  const WavePtr img = OneSampleImage<T>(value);
  // ApplyDCLevel takes the correction word packed into its void* argument through uintptr_t;
  // channel picks which half of the word is added.
  const WavePtr out(ApplyDCLevel<T>(img.get(), 2048, channel, reinterpret_cast<void*>(static_cast<uintptr_t>(word))));
  EXPECT_NE(out, nullptr);
  // A zero value after a null result keeps the failed EXPECT_NE above as the only report.
  if (out == nullptr) return T{};
  return LoadSample<T>(WavData(out.get()), 0);
}

TEST_F(DcLevelStepTest, CorrectionClipsAtTheLimitsAndCounts) {
  // The clip counters are process-wide and cumulative, so the test compares differences from these
  // snapshots.
  const double clipsBefore = Clips().add.load();
  const double producedBefore = Clips().produced.load();
  // Each of these five calls hits a limit and counts one clip. The int16 and int32 minimums come
  // back one above, giving a symmetric range; byte 0 stays 0 and float 1.5 drops to 1.0. Double
  // -0.9999 minus 16/32767, about -1.00039, stops at -1.0.
  EXPECT_EQ(ApplyOne<int16_t>(-32768, 0), -32767);
  EXPECT_EQ(ApplyOne<int32_t>(INT32_MIN, 0), -2147483647);
  EXPECT_EQ(ApplyOne<uint8_t>(0, 0), 0);
  EXPECT_EQ(ApplyOne<float>(1.5f, 0), 1.0f);
  EXPECT_EQ(ApplyOne<double>(-0.9999, 0xFFF0u), -1.0);  // -16 units push it past -1
  EXPECT_EQ(Clips().add.load() - clipsBefore, 5.0);
  EXPECT_EQ(Clips().produced.load() - producedBefore, 5.0);
  // Ordinary values: the channel's own half of the word is added.
  EXPECT_EQ(ApplyOne<int16_t>(1000, (5u << 16) | 300u, 0), 1300);
  // Channel 1 takes the high half, 0xFFFB = -5, so 1000 becomes 995 and the low 300 is ignored.
  EXPECT_EQ(ApplyOne<int16_t>(1000, (0xFFFBu << 16) | 300u, 1), 995);
  {
    // int24: 1000 as a 32-bit value over full scale, plus 300 units, back
    // to the 32-bit scale rounded half away from zero, upper 24 bits kept.
    const double v = (1000.0 * 256.0) / 2147483647.0 + 300.0 / 32767.0;
    // Adding 0.5 before trunc rounds half away from zero here only because v is positive.
    const int32_t stored = static_cast<int32_t>(std::trunc(v * 2147483647.0 + 0.5));
    EXPECT_EQ(ApplyOne<int24>(int24::FromValue(1000), 300u).Value(), stored >> 8);
  }
  // The in-range corrections since the first check add no clips.
  EXPECT_EQ(Clips().add.load() - clipsBefore, 5.0);
  SetAudioErrorCode(kAudioErrorNone);
  // A null source returns null, sets the null-parameter code and names the routine in the session
  // log.
  EXPECT_EQ(ApplyDCLevel<int16_t>(nullptr, 2048, 0, nullptr), nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
  EXPECT_NE(GetSessionLog().find("Null parameter pSrc in routine ApplyDCLevel()"), std::string::npos);
}

// A stereo file whose music alternates between +8000 and -8000 (mean 0 over
// any even number of frames), left offset by `left` units, right by `right`.
std::vector<uint8_t> OffsetStereo(int64_t frames, int left, int right) {
  // Four bytes per frame: two interleaved int16 samples.
  std::vector<uint8_t> data(static_cast<size_t>(frames) * 4);
  for (int64_t f = 0; f < frames; ++f) {
    // The right channel carries the opposite sign of the left, and both average to zero over an
    // even frame count.
    const int16_t music = (f % 2) ? 8000 : -8000;
    PutSample<int16_t>(data.data(), static_cast<size_t>(2 * f), static_cast<int16_t>(music + left));
    PutSample<int16_t>(data.data(), static_cast<size_t>(2 * f + 1), static_cast<int16_t>(-music + right));
  }
  return data;
}

TEST_F(DcLevelStepTest, OffsetsAtAndAboveTheThreshold) {
  struct Case {
    int left, right;
    bool removed;
  };
  // An offset of 10 units on one or both channels stays; 11 on either channel triggers removal of
  // both offsets, whatever the other holds.
  const Case cases[] = {{10, 10, false}, {-10, 10, false}, {11, 0, true}, {0, -11, true}, {-300, 5, true}};
  for (const Case& c : cases) {
    // Each case starts from reset state and a new directory.
    SetUp();
    // 8000 Hz, 20 s: the measurement covers frames 4000 to 79999.
    const int64_t frames = 160000;
    const auto data = OffsetStereo(frames, c.left, c.right);
    const auto path = WriteWav(dir_ / "dc.wav", FormatOf<int16_t>(2, 8000), data);
    {
      OpenFile f(path);
      // The scope closes the file before it is read back.
      CheckDCLevel<int16_t>(f.f, path.string());
    }
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
    const auto out = ReadBytes(path);
    ASSERT_EQ(out.size(), 46 + data.size());
    if (!c.removed) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 46)) << c.left << " " << c.right;
      EXPECT_EQ(GetProgressLine2(), "No DC level");
      continue;
    }
    EXPECT_NE(GetSessionLog().find("Will merge chunks"), std::string::npos);
    int wrong = 0;
    for (int64_t f = 0; f < frames; ++f) {
      const int16_t music = (f % 2) ? 8000 : -8000;
      // wrong++ runs only for a mismatching frame, so every bad frame is counted but only the
      // first three are reported.
      if ((LoadSample<int16_t>(out.data() + 46, 2 * f) != music ||
           LoadSample<int16_t>(out.data() + 46, 2 * f + 1) != -music) &&
          wrong++ < 3) {
        ADD_FAILURE() << "frame " << f << " offsets " << c.left << " " << c.right;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Removal reaches every frame of a file several chunks long, the frames
// after the last whole chunk included, and leaves the header as it was.
TEST_F(DcLevelStepTest, RemovalCoversTheWholeFileOnWorkersToo) {
  // The file holds 30 blocks of 250000 frames plus 5 trailing frames; ResetEngineState leaves
  // parallel processing enabled.
  const int64_t frames = 30LL * 250000 + 5;
  const auto data = OffsetStereo(frames, -300, 5);
  const auto path = WriteWav(dir_ / "long.wav", FormatOf<int16_t>(2, 44100), data);
  const auto before = ReadBytes(path);
  {
    OpenFile f(path);
    CheckDCLevel<int16_t>(f.f, path.string());
  }
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), before.size());
  // Only samples may change: the 46 header bytes must match the original.
  EXPECT_EQ(0, std::memcmp(out.data(), before.data(), 46));
  // The checked frames are both sides of the first 250000-frame boundary, the last frame before
  // the 5-frame tail, the tail's first frame and the file's last.
  for (int64_t f : {int64_t{0}, int64_t{249999}, int64_t{250000}, frames - 6, frames - 5, frames - 1}) {
    const int16_t music = (f % 2) ? 8000 : -8000;
    EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 2 * f), music) << f;
    EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 2 * f + 1), -music) << f;
  }
}

TEST_F(DcLevelStepTest, ShortFileHasNoDcLevel) {
  // 3000 frames is fewer than the 4000 skipped before measuring, so nothing is measured.
  const auto data = OffsetStereo(3000, 500, 500);  // under half a second at 8000 Hz
  const auto path = WriteWav(dir_ / "short.wav", FormatOf<int16_t>(2, 8000), data);
  {
    OpenFile f(path);
    CheckDCLevel<int16_t>(f.f, path.string());
  }
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ReadBytes(path).begin() + 46));
  EXPECT_EQ(GetProgressLine2(), "No DC level");
}

// Failures of the step itself are errors the caller sees, not a silent skip.
TEST_F(DcLevelStepTest, UnreadableFilesSetTheErrorCode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
  };
  // The header declares 100000 data bytes but only 400 follow, so reading the measured frames
  // falls short.
  std::vector<uint8_t> claimsMore(46 + 400);
  {
    const WavImageHeader h = HeaderOf(FormatOf<int16_t>(1, 8000), 100000);
    std::memcpy(claimsMore.data(), &h, 46);
  }
  std::vector<uint8_t> noFrameSize(46 + 400);
  {
    WavImageHeader h = HeaderOf(FormatOf<int16_t>(1, 8000), 400);
    // A block alignment of 0 leaves the step no frame size.
    h.format.nBlockAlign = 0;
    std::memcpy(noFrameSize.data(), &h, 46);
  }
  // 30 bytes is shorter than the 46-byte header.
  const Case cases[] = {
      {"header cut short", std::vector<uint8_t>(30, 0), kAudioErrorReadFile},
      {"measuring frames missing", claimsMore, kAudioErrorReadFile},
      {"no frame size", noFrameSize, kAudioErrorWrongParameter},
  };
  for (const Case& c : cases) {
    SetUp();
    const auto path = dir_ / "bad.wav";
    WriteBytes(path, c.bytes);
    {
      OpenFile f(path);
      CheckDCLevel<int16_t>(f.f, path.string());
    }
    EXPECT_EQ(GetAudioErrorCode(), c.code) << c.what;
    // A failing step must leave the file byte for byte as written.
    EXPECT_EQ(ReadBytes(path), c.bytes) << c.what;
  }
}

}  // namespace
