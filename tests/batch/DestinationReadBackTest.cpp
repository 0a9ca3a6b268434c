// The read-back of a destination counts its decoded audio without writing
// it anywhere near the destination: a disk with room for the destination
// alone must do. What it counts is the length that decoding it into a file
// gives.
#include "batch/DestinationReadBack.h"
#include "batch/SourceDeletionWords.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "support/WavWriter.h"
#include "codec/Mp3ReadBehind.h"
#include "codec/MpegDecoder.h"
#include "dsp/WaveFormat.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The destination read back, and the verdict on what it holds.
std::string ReadBackFault(const std::string& destination, const AudioLength* written, const SourceShortfall& source,
                          bool& soundLost) {
  const DestinationCheck check = CheckReadBack(destination, written, source, ReadBackDestination(destination));
  soundLost = check.soundLost;
  return check.fault;
}

class DestinationReadBackTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    // The system's temporary folder of this test alone, to see what is left there.
    const char* before = std::getenv("TMPDIR");
    hadTmpdir_ = before != nullptr;
    if (hadTmpdir_) oldTmpdir_ = before;
    temporary = MakeTempDir("readback-tmp");
    ::setenv("TMPDIR", temporary.c_str(), 1);
    destinations = dir / "out";
    fs::create_directory(destinations);
  }
  void TearDown() override {
    if (hadTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    BatchTestBase::TearDown();
  }
  static std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path temporary;
  fs::path destinations;

 private:
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

// Frames that the built-in decoder writes into a WAV file for path: the
// length the count must give.
uint64_t FramesDecodedIntoAFile(const fs::path& path, const fs::path& wav, uint32_t& rate) {
  WaveFormatEx format{};
  format.wFormatTag = kWaveFormatPcm;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 44100 * 4;
  if (DecodeMpegAudioInternal(path.string(), format, wav.string()) == 0) return 0;
  const std::vector<uint8_t> bytes = ReadBytes(wav);
  if (bytes.size() < 46) return 0;
  rate = Le32(bytes, 24);
  return Le32(bytes, 42) / Le16(bytes, 32);
}

// Each route of the read-back: what it counts, and that nothing at all is
// made beside the destination (where a second, decoded copy would need as
// much room again as the audio) nor left in the temporary folder.
TEST_F(DestinationReadBackTest, TheAudioIsCountedWithoutAnyFileBesideTheDestination) {
  const uint32_t frames = 3 * 44100;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  const std::vector<uint8_t> mp3 = MakeMp3Frames(44100, 3.0);
  WriteBytes(dir / "reference.mp3", mp3);
  uint32_t mp3Rate = 0;
  const uint64_t mp3Frames = FramesDecodedIntoAFile(dir / "reference.mp3", dir / "reference.wav", mp3Rate);
  ASSERT_GE(mp3Frames, frames);
  ASSERT_EQ(mp3Rate, 44100u);
  struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
    uint64_t frames;
    uint64_t tolerance;
  };
  const Case cases[] = {
      {"a WAV file", "song_NEW.wav", wav, frames, 1},
      {"an MP3 through the built-in decoder", "song_NEW.mp3", mp3, mp3Frames, 1152},
      {"a WAV under another name, through the decoding graph", "song_NEW.xyz", wav, frames, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = destinations / c.file;
    WriteBytes(destination, c.bytes);
    FolderWatch watch(destinations);
    ASSERT_TRUE(watch.ok());
    const ReadBackResult back = ReadBackDestination(destination.string());
    EXPECT_TRUE(back.decoded) << back.failure;
    EXPECT_EQ(back.found.frames, c.frames);
    EXPECT_EQ(back.found.rate, 44100u);
    EXPECT_EQ(back.toleranceFrames, c.tolerance);
    const std::vector<std::string> made = watch.Made();
    EXPECT_TRUE(made.empty()) << made.front();
    EXPECT_EQ(NamesIn(destinations), std::vector<std::string>{c.file});
    EXPECT_TRUE(NamesIn(temporary).empty()) << NamesIn(temporary).front();
    fs::remove(destination);
  }
}

// What was decoded behind an MP3's writer stands for the read-back only
// while the file under the destination's name holds the very bytes decoded:
// a file cut, damaged, grown or replaced after the reader passed is read back
// again, and then found as it is.
TEST_F(DestinationReadBackTest, AnMp3ChangedAfterItWasReadBehindItsWriterIsReadBackAgain) {
  const std::vector<uint8_t> mp3 = MakeMp3Frames(44100, 4.0);
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> change;
    bool stands;
  };
  const Case cases[] = {
      {"as written", "song_NEW.mp3", [](const fs::path&) {}, true},
      {"a byte changed where the reader had passed", "song_NEW.mp3",
       [&](const fs::path& p) {
         std::vector<uint8_t> b = ReadBytes(p);
         b[b.size() / 2] ^= 0x5A;
         WriteBytes(p, b);
       },
       false},
      {"cut by a few frames", "song_NEW.mp3", [&](const fs::path& p) { fs::resize_file(p, mp3.size() - 3 * 418); },
       false},
      {"a byte added", "song_NEW.mp3",
       [&](const fs::path& p) {
         std::vector<uint8_t> b = ReadBytes(p);
         b.push_back(0);
         WriteBytes(p, b);
       },
       false},
      {"another file put under the name", "song_NEW.mp3",
       [&](const fs::path& p) {
         WriteBytes(p.string() + ".other", MakeMp3Frames(44100, 4.0, 0.5));
         fs::rename(p.string() + ".other", p);
       },
       false},
      {"a destination of another kind", "song_NEW.xyz", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path partial = destinations / "song_NEW.part-1.mp3";
    const fs::path destination = destinations / c.file;
    WriteBytes(partial, std::vector<uint8_t>{});
    Mp3ReadBehind behind(partial.string());
    std::FILE* out = std::fopen(partial.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    for (size_t at = 0; at < mp3.size();) {
      const size_t n = std::min<size_t>(1001, mp3.size() - at);
      ASSERT_EQ(std::fwrite(mp3.data() + at, 1, n, out), n);
      ASSERT_EQ(std::fflush(out), 0);
      at += n;
      behind.Written(at);
    }
    ASSERT_EQ(std::fclose(out), 0);
    behind.Finished(true);
    fs::rename(partial, destination);
    ASSERT_TRUE(behind.Counted());
    c.change(destination);
    ReadBackResult back;
    EXPECT_EQ(ReadBackBehindWriter(behind, destination.string(), back), c.stands);
    if (c.stands) {
      const ReadBackResult again = ReadBackDestination(destination.string());
      EXPECT_TRUE(back.decoded);
      EXPECT_EQ(back.found.frames, again.found.frames);
      EXPECT_EQ(back.found.rate, again.found.rate);
      EXPECT_EQ(back.toleranceFrames, again.toleranceFrames);
      EXPECT_EQ(back.samplesKnown, again.samplesKnown);
      EXPECT_EQ(back.sound, again.sound);
      EXPECT_EQ(back.levels.samples, again.levels.samples);
      EXPECT_EQ(back.levels.sumSquares, again.levels.sumSquares);
      EXPECT_EQ(back.levels.atFullScale, again.levels.atFullScale);
      EXPECT_EQ(back.levels.profile.Blocks().size(), again.levels.profile.Blocks().size());
    }
    fs::remove(destination);
  }
}

// A read-back that cannot be done says why: the decoding graph's count
// needs a small file in the temporary folder, a destination that cannot be
// read is told by the system's reason, and one no decoder reads is named as
// such; none is told as another.
TEST_F(DestinationReadBackTest, AReadBackThatCannotBeDoneSaysWhy) {
  const fs::path destination = destinations / "song_NEW.xyz";
  WriteBytes(destination, MakeWav(1, 16, 2, 44100, 1.0));
  ReadBackResult back;
  {
    // From here the file system takes no further byte from this process,
    // as a full disk would.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    back = ReadBackDestination(destination.string());
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
  }
  EXPECT_FALSE(back.decoded);
  EXPECT_EQ(back.failure, "no file could be made in the temporary folder to count its decoded audio: " +
                              std::string(std::strerror(EFBIG)));
  EXPECT_TRUE(NamesIn(temporary).empty());

  back = ReadBackDestination((destinations / "gone.mp3").string());
  EXPECT_FALSE(back.decoded);
  EXPECT_EQ(back.failure, "it could not be read: " + std::string(std::strerror(ENOENT)));

  WriteBytes(destination, std::vector<uint8_t>(5000, 0x5a));
  back = ReadBackDestination(destination.string());
  EXPECT_FALSE(back.decoded);
  EXPECT_EQ(back.failure, "no decoder of this program could read audio from it");
  EXPECT_TRUE(NamesIn(temporary).empty());
  EXPECT_EQ(NamesIn(destinations), std::vector<std::string>{"song_NEW.xyz"});
}

// The read-back looks at the samples themselves where it decodes them: a
// file of nothing but silence, and float samples that are no number, are
// found; so is a single sample of sound anywhere.
TEST_F(DestinationReadBackTest, WhatTheSamplesHoldIsFound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto floats = [](const std::vector<float>& values) {
    std::vector<uint8_t> b(values.size() * 4);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
  };
  const auto doubles = [](const std::vector<double>& values) {
    std::vector<uint8_t> b(values.size() * 8);
    std::memcpy(b.data(), values.data(), b.size());
    return b;
  };
  // Long enough to take several blocks of reading; the marks stand at the end.
  const size_t many = 200000;
  std::vector<uint8_t> pcm8Silence(many, 0x80);
  std::vector<uint8_t> pcm8Sound = pcm8Silence;
  pcm8Sound.back() = 0x81;
  std::vector<uint8_t> pcm24Sound(many * 3, 0);
  pcm24Sound[many * 3 - 1] = 0xFF;  // the last sample is -65536
  std::vector<float> floatDamage(many, 0.0f);
  floatDamage[7] = nan;
  floatDamage[many - 1] = -inf;
  std::vector<float> negativeZeros(many, -0.0f);
  std::vector<float> tinySound(many, 0.0f);
  tinySound[many / 2] = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
    bool sound;
    uint64_t nonFinite;
  };
  const Case cases[] = {
      {"8-bit silence is 128", WavFileBytes(1, 1, 44100, 8, pcm8Silence), false, 0},
      {"8-bit, one step above silence", WavFileBytes(1, 1, 44100, 8, pcm8Sound), true, 0},
      {"16-bit zeros", WavFileBytes(1, 2, 44100, 16, std::vector<uint8_t>(many * 4, 0)), false, 0},
      {"24-bit, the last sample sounds", WavFileBytes(1, 1, 44100, 24, pcm24Sound), true, 0},
      {"float, negative zeros are silence", WavFileBytes(3, 2, 44100, 32, floats(negativeZeros)), false, 0},
      {"float, the smallest number is sound", WavFileBytes(3, 1, 44100, 32, floats(tinySound)), true, 0},
      {"float, NaN and infinity", WavFileBytes(3, 1, 44100, 32, floats(floatDamage)), false, 2},
      {"double, infinity beside sound", WavFileBytes(3, 1, 44100, 64, doubles({0.5, HUGE_VAL, 0.0})), true, 1},
      {"a tone", MakeWav(1, 16, 2, 44100, 1.0), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = destinations / "song_NEW.wav";
    WriteBytes(destination, c.wav);
    const ReadBackResult back = ReadBackDestination(destination.string());
    ASSERT_TRUE(back.decoded) << back.failure;
    EXPECT_TRUE(back.samplesKnown);
    EXPECT_EQ(back.sound, c.sound);
    EXPECT_EQ(back.nonFiniteSamples, c.nonFinite);
    EXPECT_TRUE(back.samplesAsWritten);
  }

  // Through the decoding graph (a WAV under a name no reader of this
  // program takes): the same findings, 8-bit silence among them.
  for (const size_t at : {size_t{0}, size_t{1}, size_t{4}, size_t{6}, size_t{8}}) {
    const Case& c = cases[at];
    SCOPED_TRACE(std::string("through the decoding graph: ") + c.name);
    const fs::path destination = destinations / "song_NEW.xyz";
    WriteBytes(destination, c.wav);
    const ReadBackResult back = ReadBackDestination(destination.string());
    ASSERT_TRUE(back.decoded) << back.failure;
    EXPECT_TRUE(back.samplesKnown);
    EXPECT_EQ(back.sound, c.sound);
    EXPECT_EQ(back.nonFiniteSamples, c.nonFinite);
    fs::remove(destination);
  }

  // MPEG audio through the built-in decoder: digital silence decodes to
  // zeros, a tone does not.
  for (const double scale : {0.0, 1.0}) {
    SCOPED_TRACE(scale);
    const fs::path destination = destinations / "song_NEW.mp3";
    WriteBytes(destination, MakeMp3Frames(44100, 2.0, scale));
    const ReadBackResult back = ReadBackDestination(destination.string());
    ASSERT_TRUE(back.decoded) << back.failure;
    EXPECT_TRUE(back.samplesKnown);
    EXPECT_EQ(back.sound, scale != 0.0);
  }
}

// The measure of a source as its decoder gave it, for the verdict: rmsDbfs
// over `samples` samples (a sine of that RMS level), or silence for minus
// infinity. Where its sound lies over time was measured, as a run that
// deletes its sources measures it, of too few samples to be compared.
SourceShortfall MeasuredSource(double rmsDbfs, uint64_t samples = 88200) {
  SourceShortfall source;
  source.measured = true;
  source.levels.profile.Start(44100);
  source.levels.samples = samples;
  if (std::isfinite(rmsDbfs)) {
    const double rms = std::pow(10.0, rmsDbfs / 20.0);
    source.levels.sumSquares = rms * rms * static_cast<double>(samples);
    source.levels.peak = std::sqrt(2.0) * rms;
    source.levels.sound = true;
  }
  return source;
}

// The verdict of the read-back before a source is deleted: a destination of
// only silence from a source that held sound is told with the ticked
// operations that can do that; silence from silence is no fault; a source
// that could not be measured is taken to hold sound; samples that are not
// numbers never pass.
TEST_F(DestinationReadBackTest, SilenceFromSoundAndSamplesThatAreNoNumbersAreFaults) {
  const fs::path destination = destinations / "song_NEW.wav";
  const AudioLength written{44100, 44100};
  WriteBytes(destination, WavFileBytes(1, 2, 44100, 16, std::vector<uint8_t>(44100 * 4, 0)));
  struct Ticked {
    int32_t filter, stereo, frequency, volume, hiss;
    const char* named;
  };
  const Ticked ticks[] = {
      {0, 0, 0, 1, 1, "Normalize Volume can bring"},
      {1, 0, 1, 1, 0, "Filter Frequencies, Normalize Frequency and Normalize Volume can bring"},
      {0, 1, 0, 0, 0, "Stereo Modifiers can bring"},
      {0, 0, 0, 0, 1, "holds sound. Check the settings of the operations of this run"},
  };
  for (const Ticked& t : ticks) {
    SCOPED_TRACE(t.named);
    gSettings.filterFrequencies = t.filter;
    gSettings.stereoModifiers = t.stereo;
    gSettings.normalizeFrequency = t.frequency;
    gSettings.normalizeVolume = t.volume;
    gSettings.minimizeNoise = t.hiss;
    bool soundLost = false;
    const std::string fault = ReadBackFault(destination.string(), &written, MeasuredSource(-20), soundLost);
    EXPECT_TRUE(soundLost);
    EXPECT_EQ(fault.rfind("Destination file " + destination.string() + " holds only silence, while its source file "
                              "holds sound",
                          0),
              0u)
        << fault;
    EXPECT_NE(fault.find(t.named), std::string::npos) << fault;
  }
  bool soundLost = true;
  const double silence = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(ReadBackFault(destination.string(), &written, MeasuredSource(silence), soundLost), "");
  EXPECT_FALSE(soundLost);
  EXPECT_NE(ReadBackFault(destination.string(), &written, SourceShortfall{}, soundLost), "");
  EXPECT_TRUE(soundLost);

  std::vector<float> damaged(44100 * 2, 0.25f);
  damaged[3] = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> bytes(damaged.size() * 4);
  std::memcpy(bytes.data(), damaged.data(), bytes.size());
  WriteBytes(destination, WavFileBytes(3, 2, 44100, 32, bytes));
  EXPECT_EQ(ReadBackFault(destination.string(), &written, MeasuredSource(-20), soundLost),
            "Destination file " + destination.string() + " is damaged: 1 of its samples is not a number");
  EXPECT_FALSE(soundLost);
  damaged[8] = std::numeric_limits<float>::infinity();
  std::memcpy(bytes.data(), damaged.data(), bytes.size());
  WriteBytes(destination, WavFileBytes(3, 2, 44100, 32, bytes));
  EXPECT_EQ(ReadBackFault(destination.string(), &written, MeasuredSource(-20), soundLost),
            "Destination file " + destination.string() + " is damaged: 2 of its samples are not numbers");
}

}  // namespace

namespace {

TEST(NonFiniteSamplesTextTest, OneSampleAndMany) {
  EXPECT_EQ(NonFiniteSamplesText("/music/a.wav", 1, false), "1 sample of a.wav was not a number and was read as silence");
  EXPECT_EQ(NonFiniteSamplesText("/music/a.wav", 2, false),
            "2 samples of a.wav were not numbers and were read as silence");
}

}  // namespace
