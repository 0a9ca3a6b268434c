// The built program, unattended, with "Delete After Processing" on: a
// setting that brings a recording to digital silence (a gain typed far below
// zero, a pass band that holds nothing) leaves the silent file and keeps the
// source, says why and ends with a failure; a float source with samples that
// are no number is restored with silence in their place, never spread, and
// kept, since its restored file is not all of it.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr auto kProgramLimit = std::chrono::seconds(40);

struct ProgramRun {
  bool ended = false;
  int exitCode = -1;
  std::string output;
};

// The settings file of a run that deletes its sources, with only the named
// operations ticked and the given settings added.
void WriteSettings(const fs::path& path, const std::vector<std::string>& ticked,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text;
  for (const char* operation : {"Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                                "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"}) {
    const bool on = std::find(ticked.begin(), ticked.end(), operation) != ticked.end();
    text += std::string("4\t") + operation + "\t" + (on ? "1" : "0") + "\n";
  }
  for (const auto& [name, value] : values) text += "4\t" + name + "\t" + value + "\n";
  text += "4\tDelete After Processing\t1\n4\tWarn Low Disk Space\t0\n4\tCheck For Updates\t0\n";
  ASSERT_TRUE(WriteTextFile(path.string(), text, TextFileWriter::Mode::Truncate));
}

ProgramRun RunUnattended(const fs::path& folder, const std::string& settings, const std::string& file) {
  // Only the program may hold the settings store while it runs.
  CloseSettingsStore();
  ProgramRun run;
  int status = 0;
  run.ended = RunProgramWithin(BuiltProgramPath(), folder, {"/tbm", "/cfg=" + settings, file}, kProgramLimit, status,
                               run.output);
  if (run.ended && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// The data chunk of a WAV file, with the tag and bits of its format chunk.
struct WavData {
  uint16_t tag = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> bytes;
};

WavData DataOf(const std::vector<uint8_t>& wav) {
  WavData d;
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const uint32_t size = Le32(wav, at + 4);
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && at + 24 <= wav.size()) {
      d.tag = Le16(wav, at + 8);
      d.bits = Le16(wav, at + 22);
    }
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      const size_t end = std::min<size_t>(wav.size(), at + 8 + size);
      d.bytes.assign(wav.begin() + static_cast<std::ptrdiff_t>(at + 8), wav.begin() + static_cast<std::ptrdiff_t>(end));
      return d;
    }
    at += 8 + size + (size & 1);
  }
  return d;
}

// A stereo 44.1 kHz float WAV of a 440 Hz tone at 0.3 of full scale, the
// sample at `damagedAt` replaced by `damage`.
void WriteDamagedFloatTone(const fs::path& path, size_t damagedAt, float damage) {
  const size_t frames = 2 * 44100;
  std::vector<float> samples(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 44100.0));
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
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  }
};

TEST_F(SilentOrDamagedResultTest, ARestoredFileOfOnlySilenceKeepsItsSource) {
  struct Case {
    const char* operation;
    const char* setting;
    const char* value;
  };
  const Case cases[] = {
      {"Normalize Volume", "Normalize Vol dB", "-240"},
      {"Normalize Volume", "Normalize Vol dB", "-2147483648"},
      {"Normalize Frequency", "Gain Frequency", "-1000"},
      {"Filter Frequencies", "Filter HiPass Freq", "0"},
      {"Filter Frequencies", "Filter HiPass Freq", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.value);
    const fs::path folder = MakeTempDir("silenced");
    WriteStereoTone(folder / "song.wav", {.seconds = 2.0, .amplitude = 0.3, .overtone3k = 0.1});
    const std::vector<uint8_t> source = ReadBytes(folder / "song.wav");
    WriteSettings(folder / "silence.rgk", {c.operation}, {{c.setting, c.value}});

    const ProgramRun run = RunUnattended(folder, "silence.rgk", "song.wav");

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(folder / "song.wav"), source);
    // The silent file stays, whole.
    const WavData restored = DataOf(ReadBytes(folder / "song_NEW.wav"));
    ASSERT_EQ(restored.bytes.size(), 2u * 88200u * 2u) << run.output;
    EXPECT_TRUE(std::all_of(restored.bytes.begin(), restored.bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_NE(run.output.find("Destination file song_NEW.wav holds only silence, while its source file holds "
                              "sound: " +
                              std::string(c.operation) + " can bring a recording to silence"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("The new file was kept, and so was the source file song.wav."), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Success"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos) << run.output;
  }
}

// Silence in, silence out: nothing was lost, and the source goes as asked.
TEST_F(SilentOrDamagedResultTest, ASilentSourceMadeSilentIsASuccess) {
  const fs::path folder = MakeTempDir("quiet");
  WritePcm16Wav(folder / "quiet.wav", 2, 44100, std::vector<int16_t>(2 * 88200, 0));
  WriteSettings(folder / "silence.rgk", {"Normalize Volume"}, {{"Normalize Vol dB", "-240"}});

  const ProgramRun run = RunUnattended(folder, "silence.rgk", "quiet.wav");

  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Success: quiet_NEW.wav is the new file"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("File quiet.wav was moved to the trash"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(folder / "quiet.wav"));
  EXPECT_TRUE(fs::exists(folder / "quiet_NEW.wav"));
}

TEST_F(SilentOrDamagedResultTest, FloatSamplesThatAreNoNumberAreReadAsSilenceAndTheSourceIsKept) {
  struct Case {
    const char* name;
    float damage;
  };
  const Case cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN()},
      {"+Inf", std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = MakeTempDir("damaged");
    const size_t damagedAt = 2 * 30000 + 1;  // the right channel of frame 30000
    WriteDamagedFloatTone(folder / "a.wav", damagedAt, c.damage);
    const std::vector<uint8_t> source = ReadBytes(folder / "a.wav");
    WriteSettings(folder / "both.rgk", {"Normalize Volume", "Normalize Frequency"}, {});

    const ProgramRun run = RunUnattended(folder, "both.rgk", "a.wav");

    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(folder / "a.wav"), source);
    EXPECT_NE(run.output.find("Success: a_NEW.wav is the new file"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 samples of a.wav were not numbers and were read as silence"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("was deleted"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos) << run.output;
    const WavData restored = DataOf(ReadBytes(folder / "a_NEW.wav"));
    ASSERT_EQ(restored.tag, 3) << run.output;
    ASSERT_EQ(restored.bits, 32) << run.output;
    ASSERT_EQ(restored.bytes.size(), 2u * 88200u * 4u) << run.output;
    size_t notNumbers = 0;
    size_t silentNearTheDamage = 0;
    for (size_t sample = 0; sample * 4 + 4 <= restored.bytes.size(); ++sample) {
      float v;
      std::memcpy(&v, &restored.bytes[sample * 4], 4);
      if (!std::isfinite(v)) ++notNumbers;
      // The tone goes on around the damaged sample: no stretch of it was blanked.
      if (v == 0.0f && sample + 4096 > damagedAt && sample < damagedAt + 4096) ++silentNearTheDamage;
    }
    EXPECT_EQ(notNumbers, 0u);
    EXPECT_LE(silentNearTheDamage, 1u);
  }
}

}  // namespace
