// The built program, unattended, with "Delete After Processing" on: a
// setting that brings a recording to digital silence (a gain typed far below
// zero, a pass band that holds nothing), far below its level or clips it
// leaves the restored file and keeps the source, says why and ends with a
// failure; so does a coded source cut short. A float source with samples
// that are no number is restored with silence in their place, never spread,
// and kept, since its restored file is not all of it. Restorations that hold
// the sound of their sources still delete them.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "../codec/graph/GraphFixtures.h"
#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The settings file of a run that deletes its sources, with only the named
// operations ticked and the given settings added (the output format and the
// suffixes as text, the rest as numbers). What one case of a test sets is not
// left to the next: the program keeps its settings from one run to the next.
void WriteSettings(
    const fs::path &path, const std::vector<std::string> &ticked,
    const std::vector<std::pair<std::string, std::string>> &values) {
  std::vector<std::pair<std::string, std::string>> numbers = {
      {"Output WAV Match Input", "1"},
      {"Output WAV Channels", "2"},
      {"Output WAV Sample Rate", "44100"},
      {"Output MP3 Channels", "2"},
      {"Output MP3 Bit Rate", "128"},
      {"Normalize Vol dB", "-24"},
      {"DeNoise Noise Trigger", "0"},
      {"DeNoise Noise Factor", "0"},
      {"Stereo Modifiers Center Only", "0"},
      {"Filter Cut 50Hz", "0"},
      {"Filter Remove Harmonics", "0"},
      {"Filter LoPass Freq", "0"},
      {"Filter HiPass Freq", "2147483647"},
      {"Filter LoPass Freq2", "2147483647"},
      {"Filter HiPass Freq2", "0"}};
  for (int row = 1; row <= 6; ++row) {
    numbers.push_back({"Filter Rem Freq " + std::to_string(row), "0"});
    numbers.push_back({"Filter Q " + std::to_string(row), "10"});
  }
  std::vector<std::pair<std::string, std::string>> texts = {
      {"Output Format", "WAV"},
      {"Old File Suffix", ""},
      {"New File Suffix", "_NEW"}};
  for (const auto &value : values) {
    const bool isText =
        value.first == "Output Format" || value.first.ends_with("File Suffix");
    (isText ? texts : numbers).push_back(value);
  }
  WriteRunSettings(path, ticked, numbers, texts);
}

// A stereo 44.1 kHz float WAV of a 440 Hz tone at 0.3 of full scale, the
// sample at `damagedAt` replaced by `damage`.
void WriteDamagedFloatTone(const fs::path &path, size_t damagedAt,
                           float damage) {
  const size_t frames = 2 * 44100;
  std::vector<float> samples(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v =
        static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 *
                                          static_cast<double>(i) / 44100.0));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  samples[damagedAt] = damage;
  std::vector<uint8_t> data(samples.size() * sizeof(float));
  std::memcpy(data.data(), samples.data(), data.size());
  WriteBytes(path, WavFileBytes(3, 2, 44100, 32, data));
}

class SilentOrDamagedResultTest : public BatchTestBase {
protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    if (!fs::exists(BuiltProgramPath()))
      GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  }
};

TEST_F(SilentOrDamagedResultTest, ARestoredFileOfOnlySilenceKeepsItsSource) {
  struct Case {
    const char *operation;
    const char *setting;
    const char *value;
  };
  const Case cases[] = {
      {"Normalize Volume", "Normalize Vol dB", "-240"},
      {"Normalize Volume", "Normalize Vol dB", "-2147483648"},
      {"Normalize Frequency", "Gain Frequency", "-1000"},
      {"Filter Frequencies", "Filter HiPass Freq", "0"},
      {"Filter Frequencies", "Filter HiPass Freq", "-1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.value);
    const fs::path folder = MakeTempDir("silenced");
    WriteStereoTone(folder / "song.wav",
                    {.seconds = 2.0, .amplitude = 0.3, .overtone3k = 0.1});
    const std::vector<uint8_t> source = ReadBytes(folder / "song.wav");
    WriteRunSettings(folder / "silence.rgk", {c.operation},
                     {{c.setting, c.value}});

    const ProgramRun run = RunUnattended(folder, "silence.rgk", "song.wav");

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(folder / "song.wav"), source);
    // The silent file stays, whole.
    const WavData restored = DataOf(ReadBytes(folder / "song_NEW.wav"));
    ASSERT_EQ(restored.bytes.size(), 2u * 88200u * 2u) << run.output;
    EXPECT_TRUE(std::all_of(restored.bytes.begin(), restored.bytes.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_NE(run.output.find("Destination file song_NEW.wav holds only "
                              "silence, while its source file holds "
                              "sound: " +
                              std::string(c.operation) +
                              " can bring a recording to silence"),
              std::string::npos)
        << run.output;
    EXPECT_NE(
        run.output.find(
            "The new file was kept, and so was the source file song.wav."),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Success"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos)
        << run.output;
  }
}

// Silence in, silence out: nothing was lost, and the source goes as asked.
TEST_F(SilentOrDamagedResultTest, ASilentSourceMadeSilentIsASuccess) {
  const fs::path folder = MakeTempDir("quiet");
  WritePcm16Wav(folder / "quiet.wav", 2, 44100,
                std::vector<int16_t>(2 * 88200, 0));
  WriteRunSettings(folder / "silence.rgk", {"Normalize Volume"},
                   {{"Normalize Vol dB", "-240"}});

  const ProgramRun run = RunUnattended(folder, "silence.rgk", "quiet.wav");

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Success: quiet_NEW.wav is the new file"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("File quiet.wav was moved to the trash"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(folder / "quiet.wav"));
  EXPECT_TRUE(fs::exists(folder / "quiet_NEW.wav"));
}

TEST_F(SilentOrDamagedResultTest,
       FloatSamplesThatAreNoNumberAreReadAsSilenceAndTheSourceIsKept) {
  struct Case {
    const char *name;
    float damage;
  };
  const Case cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN()},
      {"+Inf", std::numeric_limits<float>::infinity()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = MakeTempDir("damaged");
    const size_t damagedAt = 2 * 30000 + 1; // the right channel of frame 30000
    WriteDamagedFloatTone(folder / "a.wav", damagedAt, c.damage);
    const std::vector<uint8_t> source = ReadBytes(folder / "a.wav");
    WriteRunSettings(folder / "both.rgk",
                     {"Normalize Volume", "Normalize Frequency"}, {});

    const ProgramRun run = RunUnattended(folder, "both.rgk", "a.wav");

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(folder / "a.wav"), source);
    EXPECT_NE(run.output.find("Success: a_NEW.wav is the new file"),
              std::string::npos)
        << run.output;
    EXPECT_NE(
        run.output.find(
            "1 sample of a.wav was not a number and was read as silence"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos)
        << run.output;
    const WavData restored = DataOf(ReadBytes(folder / "a_NEW.wav"));
    ASSERT_EQ(restored.tag, 3) << run.output;
    ASSERT_EQ(restored.bits, 32) << run.output;
    ASSERT_EQ(restored.bytes.size(), 2u * 88200u * 4u) << run.output;
    size_t notNumbers = 0;
    size_t silentNearTheDamage = 0;
    for (size_t sample = 0; sample * 4 + 4 <= restored.bytes.size(); ++sample) {
      float v;
      std::memcpy(&v, &restored.bytes[sample * 4], 4);
      if (!std::isfinite(v))
        ++notNumbers;
      // The tone goes on around the damaged sample: no stretch of it was
      // blanked.
      if (v == 0.0f && sample + 4096 > damagedAt && sample < damagedAt + 4096)
        ++silentNearTheDamage;
    }
    EXPECT_EQ(notNumbers, 0u);
    EXPECT_LE(silentNearTheDamage, 1u);
  }
}

// A recording as a record gives it: a second of groove noise, then chords of
// decaying notes with overtones and drum hits, in stereo, its loudest sample
// at peakDbfs (beyond full scale for a float file when above 0), the noise
// 60 dB below that. Interleaved, on the scale where full scale is 1.0.
std::vector<double> MusicLike(double peakDbfs) {
  const double rate = 44100;
  const size_t frames = static_cast<size_t>(4 * rate);
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  uint32_t state = 7;
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  const auto gauss = [&uniform] {
    const double u = std::max(uniform(), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) *
           std::cos(2.0 * std::numbers::pi * uniform());
  };
  const double notes[] = {110,   130.8, 146.8, 164.8, 196, 220,   246.9,
                          261.6, 293.7, 329.6, 392,   440, 523.3, 659.3};
  for (size_t start = static_cast<size_t>(rate); start < frames;) {
    const size_t length = static_cast<size_t>(rate * (0.2 + 0.3 * uniform()));
    const int voices = 2 + static_cast<int>(uniform() * 3);
    for (int v = 0; v < voices; ++v) {
      const double f =
          notes[static_cast<int>(uniform() * 14)] * (uniform() < 0.33 ? 2 : 1);
      const double a = 0.05 + 0.1 * uniform();
      const double pan = 0.3 + 0.7 * uniform();
      double phase[5];
      for (double &p : phase)
        p = 2.0 * std::numbers::pi * uniform();
      for (size_t i = start; i < std::min(frames, start + 3 * length); ++i) {
        const double t = static_cast<double>(i - start) / rate;
        const double envelope =
            a * std::exp(-3.0 * t) * std::min(1.0, t * 200.0);
        double x = 0;
        for (int h = 0; h < 5; ++h) {
          x += envelope / std::pow(h + 1, 1.5) *
               std::sin(2.0 * std::numbers::pi * f * (h + 1) * t + phase[h]);
        }
        left[i] += x * pan;
        right[i] += x * (1.3 - pan);
      }
    }
    if (uniform() < 0.5) {
      for (size_t i = start;
           i < std::min(frames, start + static_cast<size_t>(0.08 * rate));
           ++i) {
        const double t = static_cast<double>(i - start) / rate;
        const double e = 0.5 * std::exp(-60.0 * t);
        const double hit =
            0.4 * e * gauss() + e * std::sin(2.0 * std::numbers::pi * 60.0 * t);
        left[i] += hit;
        right[i] += hit;
      }
    }
    start += length;
  }
  double peak = 0;
  for (size_t i = 0; i < frames; ++i)
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  const double gain = std::pow(10.0, peakDbfs / 20.0) / peak;
  std::vector<double> interleaved(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = gain * (left[i] + 1e-3 * peak * gauss());
    interleaved[2 * i + 1] = gain * (right[i] + 1e-3 * peak * gauss());
  }
  return interleaved;
}

// One channel of a stereo recording turned upside down, as a cartridge wired
// wrongly gives it.
std::vector<double> WithRightInverted(std::vector<double> interleaved) {
  for (size_t i = 1; i < interleaved.size(); i += 2)
    interleaved[i] = -interleaved[i - 1];
  return interleaved;
}

// A mono record digitised as stereo with its right channel wired in
// reversed polarity: the music in both channels, the right one upside down,
// and each channel's own groove noise 38 dB below the music.
std::vector<double> ReversedMonoRecord() {
  std::vector<double> take = MusicLike(-1);
  double squares = 0;
  for (double v : take)
    squares += v * v;
  const double noise =
      std::sqrt(squares / static_cast<double>(take.size())) *
      std::pow(10.0, -38.0 / 20.0);
  uint32_t state = 23;
  const auto gauss = [&state] {
    const auto uniform = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<double>(state >> 8) / 16777216.0;
    };
    const double u = std::max(uniform(), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) *
           std::cos(2.0 * std::numbers::pi * uniform());
  };
  for (size_t i = 0; i + 1 < take.size(); i += 2) {
    const double music = 0.5 * (take[i] + take[i + 1]);
    take[i] = music + noise * gauss();
    take[i + 1] = -music + noise * gauss();
  }
  return take;
}

std::vector<double> Tone440(double amplitude) {
  std::vector<double> v(2 * 4 * 44100);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = amplitude * std::sin(2.0 * std::numbers::pi * 440.0 *
                                static_cast<double>(i / 2) / 44100.0);
  }
  return v;
}

// A run of the built program over one listed file, and what it is to find.
struct RestoredCase {
  const char *name;
  const char *file;
  std::vector<uint8_t> wav;
  std::vector<std::string> ticked;
  std::vector<std::pair<std::string, std::string>> values;
  const char *said; // in the report
  const char *alsoSaid = "";
};

const std::vector<std::string> kDefaultOperations = {"Minimize Big Clicks",
                                                     "Minimize Pops"};

std::string DestinationOf(const RestoredCase &c) {
  const std::string stem = fs::path(c.file).stem().string();
  for (const auto &[name, value] : c.values) {
    if (name == "Output Format" && value == "MP3")
      return stem + "_NEW.mp3";
  }
  return stem + "_NEW.wav";
}

// A restored file that no longer holds the sound of its source (silent, far
// quieter, or clipped where the source was not) is kept beside its source,
// each measure that fails is said, and the run ends with status 1.
void ExpectSourceKept(const RestoredCase &c, const fs::path &folder) {
  SCOPED_TRACE(c.name);
  WriteBytes(folder / c.file, c.wav);
  WriteSettings(folder / "kept.rgk", c.ticked, c.values);

  const ProgramRun run = RunUnattended(folder, "kept.rgk", c.file);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadBytes(folder / c.file), c.wav);
  EXPECT_TRUE(fs::exists(folder / DestinationOf(c))) << run.output;
  EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(c.alsoSaid), std::string::npos) << run.output;
  EXPECT_NE(
      run.output.find(
          std::string("The new file was kept, and so was the source file ") +
          c.file + "."),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos)
      << run.output;
}

// A restoration that holds the sound of its source deletes it (into the
// trash), and the run ends with status 0.
void ExpectSourceDeleted(const RestoredCase &c, const fs::path &folder) {
  SCOPED_TRACE(c.name);
  WriteBytes(folder / c.file, c.wav);
  WriteSettings(folder / "restore.rgk", c.ticked, c.values);

  const ProgramRun run = RunUnattended(folder, "restore.rgk", c.file);

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(fs::exists(folder / c.file));
  EXPECT_TRUE(fs::exists(folder / DestinationOf(c)));
  EXPECT_NE(run.output.find(std::string("File ") + c.file +
                            " was moved to the trash"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
}

TEST_F(SilentOrDamagedResultTest,
       ARestoredFileFarBelowTheLevelOfItsSourceKeepsIt) {
  const std::vector<uint8_t> take =
      CanonicalWav(MusicLike(-1), 1, 16, 2, 44100);
  const RestoredCase cases[] = {
      // Mono from two channels of opposite polarity is silence: its source,
      // measured as decoded, held sound.
      {"a take with one channel inverted, made mono",
       "inverted.wav",
       CanonicalWav(WithRightInverted(MusicLike(-1)), 1, 16, 2, 44100),
       kDefaultOperations,
       {{"Output WAV Match Input", "0"}, {"Output WAV Channels", "1"}},
       "Destination file inverted_NEW.wav holds only silence, while its source "
       "file holds sound"},
      // The 16-bit temporary file of MP3 output holds only zeros of such a
      // float source: its sound is measured on the source.
      {"a float take at -91 dBFS raised by Normalize Volume, to MP3",
       "quiet91.wav",
       CanonicalWav(MusicLike(-91), 3, 32, 2, 44100),
       {"Normalize Volume"},
       {{"Output Format", "MP3"}},
       "Destination file quiet91_NEW.mp3 holds only silence, while its source "
       "file holds sound: Normalize Volume"},
      {"a float take at -100 dBFS raised by Normalize Volume, to MP3",
       "quiet100.wav",
       CanonicalWav(MusicLike(-100), 3, 32, 2, 44100),
       {"Normalize Volume"},
       {{"Output Format", "MP3"}},
       "Destination file quiet100_NEW.mp3 holds only silence, while its source "
       "file holds sound: Normalize Volume"},
      {"\"Normalize Vol dB\" -120",
       "take.wav",
       take,
       {"Normalize Volume"},
       {{"Normalize Vol dB", "-120"}},
       "Raise its level with Normalize Volume"},
      // Not silent: a few steps of 16 bits, far below the recording.
      {"\"Normalize Vol dB\" -100",
       "take.wav",
       take,
       {"Normalize Volume"},
       {{"Normalize Vol dB", "-100"}},
       "Destination file take_NEW.wav no longer holds the sound of its source "
       "file: it stands only ",
       " dB above the rounding noise of its samples, its source file "},
  };
  for (const RestoredCase &c : cases)
    ExpectSourceKept(c, MakeTempDir("level"));
}

TEST_F(SilentOrDamagedResultTest,
       ARestoredFileClippedWhereItsSourceWasNotKeepsIt) {
  const RestoredCase cases[] = {
      // A boost of 150 dB typed for a cut of 150 dB: a square wave at full
      // scale.
      {"\"Filter DB 1\" 150 at 440 Hz",
       "tone.wav",
       CanonicalWav(Tone440(0.1), 1, 16, 2, 44100),
       {"Filter Frequencies"},
       {{"Filter Rem Freq 1", "440"}, {"Filter DB 1", "150"}},
       "Destination file tone_NEW.wav is clipped: "},
      // The default operations clip a float recording at full scale.
      // The click and pop kernels store their repairs within full scale;
      // what they leave alone stays beyond it in the float file.
      {"a float take at +12 dBFS, the default operations",
       "hot.wav",
       CanonicalWav(MusicLike(12), 3, 32, 2, 44100),
       kDefaultOperations,
       {},
       "Destination file hot_NEW.wav holds clipped ",
       " of the 3995 samples of its source file that go beyond full scale "
       "(the loudest at +12.0 dBFS): "},
  };
  for (const RestoredCase &c : cases)
    ExpectSourceKept(c, MakeTempDir("clipped"));
}

// A setting that takes the music out of a recording (a filter that leaves
// only what lies below 60 Hz or above 15 kHz, notches over the whole band)
// leaves a file of some level, but not the recording; so does a mono record
// with a channel wired in reversed polarity made mono, whose channels cancel
// and leave their noise. The report names what to look at.
TEST_F(SilentOrDamagedResultTest,
       ARestoredFileThatNoLongerHoldsTheMusicKeepsItsSource) {
  const std::vector<uint8_t> take =
      CanonicalWav(MusicLike(-1), 1, 16, 2, 44100);
  const std::vector<uint8_t> reversed =
      CanonicalWav(ReversedMonoRecord(), 1, 16, 2, 44100);
  const char *lost =
      "no longer holds the sound of its source file: ";
  const char *filter = "Filter Frequencies takes out the frequencies it is "
                       "set to remove, whatever they hold. Check its settings";
  std::vector<std::pair<std::string, std::string>> notches;
  const char *centres[] = {"100", "250", "600", "1500", "3500", "8000"};
  for (int row = 1; row <= 6; ++row) {
    notches.push_back({"Filter Rem Freq " + std::to_string(row), centres[row - 1]});
    notches.push_back({"Filter DB " + std::to_string(row), "-150"});
    notches.push_back({"Filter Q " + std::to_string(row), "1"});
  }
  const RestoredCase cases[] = {
      {"everything above 20 Hz taken out", "take.wav", take,
       {"Filter Frequencies"}, {{"Filter HiPass Freq", "20"}}, lost, filter},
      {"everything above 60 Hz taken out", "take.wav", take,
       {"Filter Frequencies"}, {{"Filter HiPass Freq", "60"}}, lost, filter},
      {"everything below 15000 Hz taken out", "take.wav", take,
       {"Filter Frequencies"}, {{"Filter LoPass Freq", "15000"}}, lost,
       filter},
      {"100 to 15000 Hz taken out", "take.wav", take, {"Filter Frequencies"},
       {{"Filter LoPass Freq2", "100"}, {"Filter HiPass Freq2", "15000"}},
       lost, filter},
      {"six notches of Q 1 at -150 dB", "take.wav", take,
       {"Filter Frequencies"}, notches, lost, filter},
      {"a reversed channel made mono, as MP3", "reversed.wav", reversed,
       kDefaultOperations,
       {{"Output Format", "MP3"}, {"Output MP3 Channels", "1"}}, lost,
       "Made mono, two channels of which one is in reversed polarity cancel "
       "each other out. Choose \"Stereo\" as the channels of the MP3 output "
       "in the Advanced Options (the setting \"Output MP3 Channels\" 2)"},
      {"a reversed channel made mono, as WAV", "reversed.wav", reversed,
       kDefaultOperations,
       {{"Output WAV Match Input", "0"}, {"Output WAV Channels", "1"}}, lost,
       "Choose \"Stereo\" as the channels of the WAV output in the Advanced Options (the setting \"Output WAV "
       "Channels\" 2)"},
      {"a reversed channel, center only", "reversed.wav", reversed,
       {"Stereo Modifiers"}, {{"Stereo Modifiers Center Only", "1"}}, lost,
       "\"Center channel only\" of Stereo Modifiers keeps what the two "
       "channels of the source share"},
  };
  for (const RestoredCase &c : cases)
    ExpectSourceKept(c, MakeTempDir("music-lost"));
}

// A lossless source's sound is measured as its own library decodes it: a
// FLAC or WavPack file whose restoration lost its music is kept as a WAV
// file is.
TEST_F(SilentOrDamagedResultTest,
       ALosslessSourceWhoseRestorationLostTheMusicIsKept) {
  const std::vector<uint8_t> take =
      CanonicalWav(MusicLike(-1), 1, 16, 2, 44100);
  const auto encoded = [&take](const char *tool,
                               std::vector<std::string> args,
                               const char *output) {
    const fs::path dir = MakeTempDir("lossless-encode");
    WriteBytes(dir / "in.wav", take);
    for (std::string &a : args) {
      if (a == "{in}") a = (dir / "in.wav").string();
      if (a == "{out}") a = (dir / output).string();
    }
    std::string printed;
    EXPECT_TRUE(RunTool(tool, args, dir, &printed)) << printed;
    return ReadBytes(dir / output);
  };
  for (const char *tool : {"flac", "wavpack"}) {
    if (FindTool(tool).empty())
      GTEST_FAIL() << "this machine has no " << tool;
  }
  const char *lost = "no longer holds the sound of its source file: ";
  const char *filter = "Filter Frequencies takes out the frequencies it is "
                       "set to remove, whatever they hold. Check its settings";
  const RestoredCase cases[] = {
      {"a FLAC, everything above 60 Hz taken out", "take.flac",
       encoded("flac", {"-s", "{in}", "-o", "{out}"}, "take.flac"),
       {"Filter Frequencies"}, {{"Filter HiPass Freq", "60"}}, lost, filter},
      {"a WavPack, everything above 60 Hz taken out", "take.wv",
       encoded("wavpack", {"-q", "{in}", "-o", "{out}"}, "take.wv"),
       {"Filter Frequencies"}, {{"Filter HiPass Freq", "60"}}, lost, filter},
  };
  for (const RestoredCase &c : cases)
    ExpectSourceKept(c, MakeTempDir("lossless-music-lost"));
}

// What a restoration does to a record leaves it the recording it was: its
// rumble, hum and hiss taken out, its level brought far down, the bands
// above a shellac disc's sound cut, another rate, the lowest bit rate of MP3,
// a mono record made mono.
TEST_F(SilentOrDamagedResultTest, RealisticRestorationsOfARecordStillDeleteIt) {
  const std::vector<uint8_t> take =
      CanonicalWav(MusicLike(-1), 1, 16, 2, 44100);
  std::vector<double> mono = ReversedMonoRecord();
  for (size_t i = 1; i < mono.size(); i += 2)
    mono[i] = -mono[i];
  const RestoredCase cases[] = {
      {"rumble below 40 Hz and 50 Hz hum with its harmonics taken out",
       "take.wav", take, {"Filter Frequencies"},
       {{"Filter LoPass Freq", "40"},
        {"Filter Cut 50Hz", "1"},
        {"Filter Remove Harmonics", "1"}},
       ""},
      {"everything above 4000 Hz taken out, as for shellac", "take.wav", take,
       {"Filter Frequencies"}, {{"Filter HiPass Freq", "4000"}}, ""},
      {"tape hiss at its strongest", "take.wav", take, {"Minimize Noise"},
       {{"DeNoise Noise Trigger", "100"}, {"DeNoise Noise Factor", "100"}},
       ""},
      {"\"Normalize Vol dB\" -70", "take.wav", take, {"Normalize Volume"},
       {{"Normalize Vol dB", "-70"}}, ""},
      {"MP3 at 8 kbps", "take.wav", take, kDefaultOperations,
       {{"Output Format", "MP3"}, {"Output MP3 Bit Rate", "8"}}, ""},
      {"WAV at 8000 Hz", "take.wav", take, kDefaultOperations,
       {{"Output WAV Match Input", "0"}, {"Output WAV Sample Rate", "8000"}},
       ""},
      {"a mono record made mono", "mono.wav",
       CanonicalWav(mono, 1, 16, 2, 44100), kDefaultOperations,
       {{"Output WAV Match Input", "0"}, {"Output WAV Channels", "1"}}, ""},
  };
  for (const RestoredCase &c : cases)
    ExpectSourceDeleted(c, MakeTempDir("restored"));
}

// Restored where it was listed ("New File Suffix" empty, "Old File Suffix"
// _OLD): the silent take.wav does not cost take_OLD.wav.
TEST_F(SilentOrDamagedResultTest,
       ASilentRestorationInPlaceKeepsTheRecordingUnderItsOldSuffix) {
  const fs::path folder = MakeTempDir("in-place");
  const std::vector<uint8_t> source =
      CanonicalWav(WithRightInverted(MusicLike(-1)), 1, 16, 2, 44100);
  WriteBytes(folder / "take.wav", source);
  WriteSettings(folder / "mono.rgk", kDefaultOperations,
                {{"Output WAV Match Input", "0"},
                 {"Output WAV Channels", "1"},
                 {"Old File Suffix", "_OLD"},
                 {"New File Suffix", ""}});

  const ProgramRun run = RunUnattended(folder, "mono.rgk", "take.wav");

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadBytes(folder / "take_OLD.wav"), source) << run.output;
  const WavData restored = DataOf(ReadBytes(folder / "take.wav"));
  ASSERT_EQ(restored.bytes.size(), 4u * 44100u * 2u) << run.output;
  EXPECT_TRUE(std::all_of(restored.bytes.begin(), restored.bytes.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_NE(
      run.output.find(
          "The new file was kept, and so was the source file take_OLD.wav."),
      std::string::npos)
      << run.output;
}

// The controls: restorations that hold the sound of their sources, whatever
// their level, channels, sample type or output, still delete the sources.
TEST_F(SilentOrDamagedResultTest,
       RestoredFilesThatHoldTheSoundOfTheirSourcesStillDeleteThem) {
  const std::vector<uint8_t> take =
      CanonicalWav(MusicLike(-1), 1, 16, 2, 44100);
  const std::vector<uint8_t> hot = CanonicalWav(MusicLike(12), 3, 32, 2, 44100);
  const RestoredCase cases[] = {
      {"the default operations", "take.wav", take, kDefaultOperations, {}, ""},
      {"Normalize Volume at -24 dB",
       "take.wav",
       take,
       {"Minimize Big Clicks", "Minimize Pops", "Normalize Volume"},
       {{"Normalize Vol dB", "-24"}},
       ""},
      {"Normalize Volume at 0 dB, its limiter keeping the peaks",
       "take.wav",
       take,
       {"Minimize Big Clicks", "Minimize Pops", "Normalize Volume"},
       {{"Normalize Vol dB", "0"}},
       ""},
      {"MP3 output",
       "take.wav",
       take,
       kDefaultOperations,
       {{"Output Format", "MP3"}},
       ""},
      {"a quiet transfer at -60 dBFS raised by Normalize Volume",
       "quiet.wav",
       CanonicalWav(MusicLike(-60), 1, 16, 2, 44100),
       {"Normalize Volume"},
       {},
       ""},
      {"a 24-bit stereo take made 16-bit mono",
       "take24.wav",
       CanonicalWav(MusicLike(-1), 1, 24, 2, 44100),
       kDefaultOperations,
       {{"Output WAV Match Input", "0"}, {"Output WAV Channels", "1"}},
       ""},
      {"a float take at +12 dBFS brought into range by Normalize Volume",
       "hot.wav",
       hot,
       {"Normalize Volume"},
       {},
       "3995 samples of hot.wav go beyond full scale (the loudest at +12.0 "
       "dBFS)."},
      {"a float take at +12 dBFS kept beyond full scale in a float file",
       "hot.wav",
       hot,
       {},
       {},
       "3995 samples of hot.wav go beyond full scale (the loudest at +12.0 "
       "dBFS)."},
  };
  for (const RestoredCase &c : cases)
    ExpectSourceDeleted(c, MakeTempDir("control"));
}

// A file whose restored file does not hold its sound is a problem of the run:
// the sources of the files after it are kept too, and the run says so.
TEST_F(SilentOrDamagedResultTest,
       AFileThatLostItsSoundKeepsTheSourcesOfTheLaterFiles) {
  const fs::path folder = MakeTempDir("later");
  WriteBytes(folder / "inverted.wav",
             CanonicalWav(WithRightInverted(MusicLike(-1)), 1, 16, 2, 44100));
  const std::vector<uint8_t> take =
      CanonicalWav(MusicLike(-1), 1, 16, 2, 44100);
  WriteBytes(folder / "take.wav", take);
  WriteSettings(
      folder / "mono.rgk", kDefaultOperations,
      {{"Output WAV Match Input", "0"}, {"Output WAV Channels", "1"}});

  const ProgramRun run = RunUnattended(
      folder, "mono.rgk", std::vector<std::string>{"inverted.wav", "take.wav"});

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(fs::exists(folder / "inverted.wav"));
  EXPECT_EQ(ReadBytes(folder / "take.wav"), take);
  EXPECT_NE(run.output.find("Success: take_NEW.wav is the new file"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("File take.wav and the source files of the later "
                            "files of this run were kept"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos)
      << run.output;
}

// A FLAC file cut at 60% of its bytes decodes to 6 of its 10 seconds: what
// is there is restored, the report says how much, and the source stays.
TEST_F(SilentOrDamagedResultTest, AFlacCutShortKeepsItsSource) {
  if (!HaveElement("flacenc"))
    GTEST_SKIP() << "this machine has no flacenc";
  const fs::path folder = MakeTempDir("cut-flac");
  ASSERT_TRUE(EncodeTone((folder / "whole.flac").string(), "flacenc", 44100, 2,
                         10.0, 440));
  const std::vector<uint8_t> whole = ReadBytes(folder / "whole.flac");
  const std::vector<uint8_t> cut(
      whole.begin(),
      whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10));
  WriteBytes(folder / "cut.flac", cut);
  WriteSettings(folder / "flac.rgk", kDefaultOperations, {});

  const ProgramRun run = RunUnattended(folder, "flac.rgk", "cut.flac");

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadBytes(folder / "cut.flac"), cut);
  EXPECT_TRUE(fs::exists(folder / "cut_NEW.wav"));
  // Of the bytes, 60%; of the audio, a little less (the header is whole).
  const std::regex said("cut\\.flac is damaged or cut short: it decodes to "
                        "5\\.[5-9] s of the 10\\.0 s of audio that "
                        "the file announces \\(5[5-9]\\.[0-9]%, [3-4]\\.[0-9] s short\\)");
  EXPECT_TRUE(std::regex_search(run.output, said)) << run.output;
  EXPECT_NE(run.output.find(
                "What was decoded was restored, and the source file was kept."),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos)
      << run.output;
}

} // namespace
