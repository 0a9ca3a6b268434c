// The built program, unattended, on recordings and output settings of every
// layout a user may meet: every standard 8-bit WAV is read and 8-bit WAV
// files are written from every kind of source; a bit depth that WAV files
// are not written with is said, with what was written instead; a sample rate
// below any recording's and a source of more than two channels are refused
// with a reason the user can act on; the run log shows negative settings as
// the numbers they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "codec/MpegTestFixtures.h"
#include "core/TextFile.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class SampleLayoutTest : public BatchTestBase {
protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    if (!fs::exists(BuiltProgramPath()))
      GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  }
};

std::set<std::string> NamesIn(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

std::string LogOf(const fs::path &folder) {
  std::string text;
  ReadTextFile((folder / "velmarod4_log.txt").string(), text);
  return text;
}

// An 8-bit mono recording of an odd number of samples, in the standard
// layout: the data chunk followed by its pad byte; then `after`. The RIFF
// size covers the whole file.
std::vector<uint8_t> OddEightBitMono(uint32_t frames,
                                     const std::vector<uint8_t> &after = {}) {
  std::vector<uint8_t> wav =
      CanonicalWav(ToneWithClicks(frames, 1, 22050), 1, 8, 1, 22050);
  wav.push_back(0);
  wav.insert(wav.end(), after.begin(), after.end());
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  std::memcpy(&wav[4], &riff, 4);
  return wav;
}

std::vector<uint8_t> StrayBytes(size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i)
    bytes.push_back(static_cast<uint8_t>(0x81 + 3 * i));
  return bytes;
}

constexpr uint32_t kOddFrames = 22050 + 1;

// Every standard 8-bit WAV is read and restored, and its source goes: an odd
// number of samples with the pad byte, with 1 to 7 stray bytes after it,
// stereo. With no operation ticked the 8-bit file written is the source's
// audio byte for byte.
TEST_F(SampleLayoutTest, EveryStandardEightBitWavIsRestoredWhole) {
  const fs::path folder = MakeTempDir("eight-in");
  struct Source {
    std::string name;
    std::vector<uint8_t> wav;
  };
  std::vector<Source> sources = {{"odd.wav", OddEightBitMono(kOddFrames)},
                                 {"stereo.wav", MakeWav(1, 8, 2, 22050, 1.5)}};
  for (size_t count = 1; count <= 7; ++count) {
    sources.push_back({"stray" + std::to_string(count) + ".wav",
                       OddEightBitMono(kOddFrames, StrayBytes(count))});
  }
  std::vector<std::string> names;
  for (const Source &s : sources) {
    WriteBytes(folder / s.name, s.wav);
    names.push_back(s.name);
  }
  WriteRunSettings(folder / "plain.rgk", {}, {});

  const ProgramRun run = RunUnattended(folder, "plain.rgk", names);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const Source &s : sources) {
    SCOPED_TRACE(s.name);
    const std::string stem = s.name.substr(0, s.name.size() - 4);
    EXPECT_NE(run.output.find("Success: " + stem + "_NEW.wav is the new file"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("File " + s.name + " was moved to the trash"),
              std::string::npos)
        << run.output;
    const WavData in = DataOf(s.wav);
    const WavData out = DataOf(ReadBytes(folder / (stem + "_NEW.wav")));
    EXPECT_EQ(out.tag, 1);
    EXPECT_EQ(out.bits, 8);
    EXPECT_EQ(out.channels, in.channels);
    EXPECT_TRUE(out.bytes == in.bytes)
        << out.bytes.size() << " bytes written of " << in.bytes.size();
  }
}

// The same odd 8-bit recording in the other outputs: widened to 16 bits
// (the byte moved to the top: (b - 128) x 256), to float ((b - 128) / 127),
// or encoded as MP3.
TEST_F(SampleLayoutTest, AnEightBitWavIsReadForEveryOutput) {
  const std::vector<uint8_t> wav = OddEightBitMono(kOddFrames);
  const std::vector<uint8_t> samples = DataOf(wav).bytes;
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> numbers;
    std::vector<std::pair<std::string, std::string>> texts;
    const char *destination;
  };
  const std::vector<std::pair<std::string, std::string>> convert = {
      {"Output WAV Match Input", "0"},
      {"Output WAV Sample Rate", "22050"},
      {"Output WAV Channels", "1"}};
  auto with =
      [&convert](std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.begin(), convert.begin(), convert.end());
        return more;
      };
  const Case cases[] = {
      {"16-bit WAV",
       with({{"Output WAV Bit Depth", "16"}, {"Output WAV Is Float", "0"}}),
       {},
       "odd_NEW.wav"},
      {"float WAV",
       with({{"Output WAV Bit Depth", "32"}, {"Output WAV Is Float", "1"}}),
       {},
       "odd_NEW.wav"},
      {"MP3", {}, {{"Output Format", "MP3"}}, "odd_NEW.mp3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = MakeTempDir("eight-out");
    WriteBytes(folder / "odd.wav", wav);
    WriteRunSettings(folder / "out.rgk", {}, c.numbers, c.texts);

    const ProgramRun run = RunUnattended(folder, "out.rgk", "odd.wav");

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("Success: ") + c.destination),
              std::string::npos)
        << run.output;
    const std::vector<uint8_t> made = ReadBytes(folder / c.destination);
    if (std::string(c.name) == "MP3") {
      const FrameWalk walk = WalkMpegFrames(made);
      ASSERT_GT(walk.rate, 0);
      // At the MP3 settings' rate; the encoder adds its delay and pads the last
      // frame.
      const uint64_t frames = static_cast<uint64_t>(kOddFrames) *
                              static_cast<uint64_t>(walk.rate) / 22050;
      EXPECT_GE(walk.samples, frames);
      EXPECT_LE(walk.samples, frames + 3 * 1152);
      continue;
    }
    const WavData out = DataOf(made);
    const bool isFloat = std::string(c.name) == "float WAV";
    EXPECT_EQ(out.tag, isFloat ? 3 : 1);
    ASSERT_EQ(out.bytes.size(), samples.size() * (isFloat ? 4 : 2));
    size_t wrong = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const int centred = static_cast<int>(samples[i]) - 128;
      if (isFloat) {
        float v;
        std::memcpy(&v, &out.bytes[4 * i], 4);
        wrong += v != static_cast<float>(centred / 127.0) ? 1 : 0;
      } else {
        wrong += static_cast<int16_t>(Le16(out.bytes, 2 * i)) != centred * 256
                     ? 1
                     : 0;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The 8-bit value the conversion stores for each sample of a source: an
// integer keeps its top 8 bits (rounded toward minus infinity); a float f
// becomes f x 127 + 128 cut to 0..255 and truncated; a double d is scaled by
// 127 and moved half a step away from zero before 128 is added and it is cut
// and truncated.
std::vector<uint8_t> EightBitOf(const WavData &source) {
  std::vector<uint8_t> out;
  const size_t width = source.bits / 8;
  for (size_t at = 0; at + width <= source.bytes.size(); at += width) {
    const uint8_t *p = &source.bytes[at];
    double top;
    if (source.tag == 3 && source.bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      top = std::trunc(
          std::clamp(static_cast<double>(f) * 127.0 + 128.0, 0.0, 255.0));
    } else if (source.tag == 3) {
      double d;
      std::memcpy(&d, p, 8);
      double a = d * 127.0;
      a = a < 0 ? a - 0.5 : a > 0 ? a + 0.5 : a;
      top = std::trunc(std::clamp(a + 128.0, 0.0, 255.0));
    } else {
      int64_t v = 0;
      for (size_t k = 0; k < width; ++k)
        v |= static_cast<int64_t>(p[k]) << (8 * k);
      if (v & (int64_t{1} << (8 * width - 1)))
        v -= int64_t{1} << (8 * width);
      top = std::floor(static_cast<double>(v) /
                       std::ldexp(1.0, static_cast<int>(8 * width - 8))) +
            128.0;
    }
    out.push_back(static_cast<uint8_t>(top));
  }
  return out;
}

// "Output WAV Bit Depth" 8 writes 8-bit files from every kind of source: 16-,
// 24- and 32-bit, float and double WAV files, and a FLAC file (made from the
// 16-bit one, so that it decodes to the same samples).
TEST_F(SampleLayoutTest, EightBitOutputIsWrittenFromEveryKindOfSource) {
  const fs::path folder = MakeTempDir("eight-from");
  struct Source {
    std::string name;
    uint16_t tag, bits;
  };
  const Source sources[] = {{"s16.wav", 1, 16},
                            {"s24.wav", 1, 24},
                            {"s32.wav", 1, 32},
                            {"f32.wav", 3, 32},
                            {"f64.wav", 3, 64}};
  std::vector<std::string> names;
  for (const Source &s : sources) {
    WriteBytes(folder / s.name, MakeWav(s.tag, s.bits, 2, 44100, 1.5));
    names.push_back(s.name);
  }
  const bool flac = HasGstElement("flacenc");
  if (flac) {
    ASSERT_TRUE(RunGstPipeline(
        "filesrc location=\"" + (folder / "s16.wav").string() +
        "\" ! wavparse ! audioconvert ! flacenc ! filesink location=\"" +
        (folder / "flac.flac").string() + "\""));
    names.push_back("flac.flac");
  }
  std::vector<std::vector<uint8_t>> expected;
  for (const Source &s : sources)
    expected.push_back(EightBitOf(DataOf(ReadBytes(folder / s.name))));
  WriteRunSettings(folder / "eight.rgk", {},
                   {{"Output WAV Match Input", "0"},
                    {"Output WAV Bit Depth", "8"},
                    {"Output WAV Is Float", "0"},
                    {"Output WAV Sample Rate", "44100"},
                    {"Output WAV Channels", "2"}});

  const ProgramRun run = RunUnattended(folder, "eight.rgk", names);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string stem = names[i].substr(0, names[i].find('.'));
    EXPECT_NE(run.output.find("Success: " + stem + "_NEW.wav is the new file"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("File " + names[i] + " was moved to the trash"),
              std::string::npos)
        << run.output;
    const WavData out = DataOf(ReadBytes(folder / (stem + "_NEW.wav")));
    EXPECT_EQ(out.tag, 1);
    EXPECT_EQ(out.bits, 8);
    EXPECT_EQ(out.channels, 2);
    const std::vector<uint8_t> &want =
        i < expected.size() ? expected[i] : expected[0];
    EXPECT_TRUE(out.bytes == want)
        << out.bytes.size() << " bytes written, " << want.size() << " expected";
  }
}

// A bit depth that WAV files are not written with is not replaced silently:
// the log and the report say what the file was written with, and what was
// asked. Bit depths that are written are written as asked, without a word.
TEST_F(SampleLayoutTest, ABitDepthThatIsNotWrittenIsSaid) {
  struct Case {
    int isFloat, bitDepth;
    uint16_t tag, bits; // what is written
    bool said;
  };
  const Case cases[] = {
      {0, 0, 1, 16, true},   {0, 1, 1, 16, true},   {0, 7, 1, 16, true},
      {0, 12, 1, 16, true},  {0, 20, 1, 16, true},  {0, 48, 1, 16, true},
      {0, 64, 1, 16, true},  {0, -16, 1, 16, true}, {1, 16, 3, 32, true},
      {1, 24, 3, 32, true},  {0, 8, 1, 8, false},   {0, 24, 1, 24, false},
      {1, 64, 3, 64, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bitDepth) +
                 (c.isFloat ? " bits, float" : " bits"));
    const fs::path folder = MakeTempDir("depth");
    WriteBytes(folder / "song.wav", MakeWav(1, 16, 2, 44100, 0.5));
    WriteRunSettings(folder / "depth.rgk", {},
                     {{"Output WAV Match Input", "0"},
                      {"Output WAV Bit Depth", std::to_string(c.bitDepth)},
                      {"Output WAV Is Float", std::to_string(c.isFloat)},
                      {"Create Log Files", "1"}});

    const ProgramRun run = RunUnattended(folder, "depth.rgk", "song.wav");

    ASSERT_TRUE(run.ended) << run.output;
    // A depth no WAV file has, float or not, is named at its settings line
    // as well, which ends the run with status 1.
    const bool noWavDepth = c.bitDepth != 8 && c.bitDepth != 16 && c.bitDepth != 24 && c.bitDepth != 32 &&
                            c.bitDepth != 64;
    // So is a depth of the other kind of samples (64 bits of whole numbers,
    // 8 to 24 bits of floating point).
    const bool otherKind = !noWavDepth && (c.isFloat != 0 ? c.bitDepth < 32 : c.bitDepth == 64);
    EXPECT_EQ(run.exitCode, noWavDepth || otherKind ? 1 : 0) << run.output;
    EXPECT_EQ(run.output.find("Line 9 of settings file depth.rgk was not used as written") != std::string::npos,
              noWavDepth || otherKind)
        << run.output;
    EXPECT_EQ(run.output.find("Output WAV Bit Depth " + std::to_string(c.bitDepth) + " is not a bit depth of WAV "
                              "files") != std::string::npos,
              noWavDepth)
        << run.output;
    const WavData out = DataOf(ReadBytes(folder / "song_NEW.wav"));
    EXPECT_EQ(out.tag, c.tag);
    EXPECT_EQ(out.bits, c.bits);
    const std::string written =
        std::to_string(c.bits) + (c.isFloat ? "-bit floating-point" : "-bit");
    const std::string asked = std::to_string(c.bitDepth) +
                              (c.isFloat ? " bits as floating point" : " bits");
    const std::string said = "song_NEW.wav was written with " + written +
                             " samples: the WAV settings ask for " + asked +
                             ", and WAV files are written with 8, 16, 24 or 32 "
                             "bits, or with 32 or 64 bits "
                             "as floating point";
    EXPECT_EQ(run.output.find(said) != std::string::npos, c.said) << run.output;
    EXPECT_EQ(LogOf(folder).find(said) != std::string::npos, c.said);
    EXPECT_EQ(CountOf(run.output, "was written with"), c.said ? 1u : 0u)
        << run.output;
  }
}

// "Output WAV Sample Rate" below any recording's (1 Hz, 100 Hz, a hertz
// below the lowest) is refused before the run touches the file, with the
// rates that are written; the lowest is written.
TEST_F(SampleLayoutTest,
       ASampleRateBelowAnyRecordingsIsRefusedWithTheAcceptedRange) {
  struct Case {
    int rate;
    bool refused;
  };
  for (const Case &c :
       {Case{1, true}, Case{100, true}, Case{3999, true}, Case{4000, false}}) {
    SCOPED_TRACE(c.rate);
    const fs::path folder = MakeTempDir("rate");
    const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
    WriteBytes(folder / "song.wav", wav);
    WriteRunSettings(folder / "rate.rgk",
                     {"Minimize Big Clicks", "Minimize Pops"},
                     {{"Output WAV Match Input", "0"},
                      {"Output WAV Sample Rate", std::to_string(c.rate)}},
                     {{"Old File Suffix", "_OLD"}});

    const ProgramRun run = RunUnattended(folder, "rate.rgk", "song.wav");

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.output.find("DePopSplitBands"), std::string::npos)
        << run.output;
    if (!c.refused) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_NE(run.output.find("Success: song_NEW.wav"), std::string::npos)
          << run.output;
      continue;
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(
        run.output.find("song.wav was not processed: the output settings ask "
                        "for a sample rate of " +
                        std::to_string(c.rate) +
                        " Hz, and WAV files are written at 4000 to 768000 Hz"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(ReadBytes(folder / "song.wav"), wav);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"song.wav", "rate.rgk"}));
  }
}

// A source of more than two channels is refused with that reason whichever
// decoder reads it and whatever the output: never a restoration step's
// error, never the name of the temporary file.
TEST_F(SampleLayoutTest, ASourceOfMoreThanTwoChannelsIsRefusedWithThatReason) {
  if (!HasGstElement("flacenc"))
    GTEST_SKIP() << "this machine has no flacenc";
  struct Case {
    const char *source;
    const char *output;
  };
  const Case cases[] = {{"six.flac", "WAV"},
                        {"six.flac", "MP3"},
                        {"six.wav", "WAV"},
                        {"six.wav", "MP3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.output);
    const fs::path folder = MakeTempDir("six");
    if (std::string(c.source) == "six.flac") {
      ASSERT_TRUE(RunGstPipeline(
          "audiotestsrc wave=sine freq=440 volume=0.3 num-buffers=80 ! "
          "audio/x-raw,rate=44100,channels=6 ! audioconvert ! flacenc ! "
          "filesink location=\"" +
          (folder / c.source).string() + "\""));
    } else {
      WriteBytes(folder / c.source, MakeWav(1, 16, 6, 44100, 1.5));
    }
    const std::vector<uint8_t> source = ReadBytes(folder / c.source);
    WriteRunSettings(folder / "six.rgk",
                     {"Minimize Big Clicks", "Minimize Pops"}, {},
                     {{"Output Format", c.output}});

    const ProgramRun run = RunUnattended(folder, "six.rgk", c.source);

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("File " + std::string(c.source) +
                              " was not read: it has 6 channels, and only mono "
                              "and stereo recordings can be "
                              "processed."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("routine"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("_TMP"), std::string::npos) << run.output;
    EXPECT_EQ(ReadBytes(folder / c.source), source);
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{c.source, "six.rgk"}));
  }
}

// The run log lists every setting; the signed ones with their sign.
TEST_F(SampleLayoutTest, TheRunLogShowsNegativeSettingsAsTheNumbersTheyAre) {
  const fs::path folder = MakeTempDir("log");
  WriteBytes(folder / "song.wav", MakeWav(1, 16, 2, 44100, 0.5));
  WriteRunSettings(folder / "log.rgk", {},
                   {{"Filter DB 1", "-150"},
                    {"Normalize Vol dB", "-24"},
                    {"Filter DB 2", "150"},
                    {"Create Log Files", "1"}});

  const ProgramRun run = RunUnattended(folder, "log.rgk", "song.wav");

  ASSERT_TRUE(run.ended) << run.output;
  const std::string log = LogOf(folder);
  for (const char *line :
       {"Filter DB 1 = -150 (ffffff6a)", "Normalize Vol dB = -24 (ffffffe8)",
        "Filter DB 2 = 150 (96)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("4294967"), std::string::npos);
}

} // namespace
