// The built program, unattended, with the gain of Normalize Volume or of
// Normalize Frequency set above full scale or far beyond what the arithmetic
// holds (through a settings file, which takes any whole number) and "Delete
// After Processing" on: the recording comes out loud, clipped or limited as
// any loud gain leaves it, never silent; the report says how much exceeded
// full scale and names the setting that took it there, and the source stays:
// a recording squeezed flat at full scale is not its sound.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  int status = -1;
  std::string output;
};

// The built program without a screen in folder, its standard output and
// error together; one that has not ended within the limit is killed.
ProgramRun RunProgram(const fs::path& folder, const std::vector<std::string>& args) {
  ProgramRun run;
  const fs::path program = BuiltProgramPath();
  const fs::path outPath = folder.parent_path() / (folder.filename().string() + "-output.txt");
  std::vector<std::string> all = {"velmarod"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    DieWithTheTest();
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  const bool ended = WaitForChildToEnd(pid, status, std::chrono::seconds(40));
  run.output = ReadString(outPath);
  run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The 16-bit samples of a WAV file's data chunk (empty when there is none).
std::vector<int16_t> Samples16(const std::vector<uint8_t>& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const uint32_t size = Le32(wav, at + 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      std::vector<int16_t> s;
      for (size_t i = at + 8; i + 1 < wav.size() && i + 1 < at + 8 + size; i += 2) {
        s.push_back(static_cast<int16_t>(Le16(wav, i)));
      }
      return s;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

class GainBeyondTheArithmeticTest : public BatchTestBase {};

TEST_F(GainBeyondTheArithmeticTest, TheRestoredFileIsLoudNotSilentAndTheSettingThatTookItBeyondIsNamed) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* operation;
    const char* gainSetting;
    const char* gain;
    const char* report;  // the step's line, which names the file it is of
    std::string named;   // the line that names the setting
    std::string kept;    // the line that keeps the source
  };
  const char* volume = "% samples of song.wav exceeded max level in vol normalization (use lower level)";
  const char* frequency = "100.0% samples of song.wav exceeded max level in freq normalization (use lower gain)";
  const auto volumeNamed = [](const std::string& db) {
    return "\"Normalize Vol dB\" " + db + " of Normalize Volume brings the level of song.wav to " + db +
           " dB above full scale, beyond which more than 1 in 100 of its samples were taken. For a level below full "
           "scale, give a negative number, such as the default -24.";
  };
  const std::string frequencyNamed =
      "of Normalize Frequency took more than 1 in 100 of the samples of song.wav beyond full scale. Choose a lower "
      "value.";
  const auto volumeKept = [](const std::string& db) {
    return "Destination file song_NEW.wav no longer holds the sound of its source file: \"Normalize Vol dB\" " + db +
           " asks for a level above full scale, and Normalize Volume took ";
  };
  const auto frequencyKept = [](const std::string& db) {
    return "Destination file song_NEW.wav no longer holds the sound of its source file: \"Gain Frequency\" " + db +
           " of Normalize Frequency took 100.0% of its samples beyond full scale, where \"Supress Clipping "
           "Frequency\" squeezed them back. The new file was kept, and so was the source file song.wav.";
  };
  const Case cases[] = {
      // 20 dB above full scale, where 20 dB below was meant.
      {"Normalize Volume", "Normalize Vol dB", "20", volume, volumeNamed("20"), volumeKept("20")},
      {"Normalize Volume", "Normalize Vol dB", "6200", volume, volumeNamed("6200"), volumeKept("6200")},
      {"Normalize Volume", "Normalize Vol dB", "2147483647", volume, volumeNamed("2147483647"),
       volumeKept("2147483647")},
      {"Normalize Frequency", "Gain Frequency", "6200", frequency, "\"Gain Frequency\" 6200 " + frequencyNamed,
       frequencyKept("6200")},
      {"Normalize Frequency", "Gain Frequency", "2147483647", frequency,
       "\"Gain Frequency\" 2147483647 " + frequencyNamed, frequencyKept("2147483647")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gainSetting) + " " + c.gain);
    const fs::path folder = MakeTempDir("gain");
    WriteStereoTone(folder / "song.wav", {.seconds = 2.0, .amplitude = 0.3, .overtone3k = 0.1});
    // Only the operation under test; every other one off.
    std::string settings;
    for (const char* operation : {"Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                                  "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"}) {
      settings += std::string("4\t") + operation + "\t" + (std::string(operation) == c.operation ? "1" : "0") + "\n";
    }
    settings += std::string("4\t") + c.gainSetting + "\t" + c.gain + "\n";
    settings += "4\tDelete After Processing\t1\n4\tWarn Low Disk Space\t0\n4\tCheck For Updates\t0\n";
    ASSERT_TRUE(WriteTextFile((folder / "loud.rgk").string(), settings, TextFileWriter::Mode::Truncate));
    // Only the program may hold the settings store while it runs.
    CloseSettingsStore();

    const ProgramRun run = RunProgram(folder, {"/tbm", "/cfg=loud.rgk", "song.wav"});

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.report), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.kept), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The new file was kept, and so was the source file song.wav."), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(" is clipped: "), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(folder / "song.wav")) << run.output;
    const std::vector<int16_t> out = Samples16(ReadBytes(folder / "song_NEW.wav"));
    ASSERT_EQ(out.size(), 2u * 88200u) << run.output;
    size_t sounding = 0;
    double squares = 0.0;
    for (int16_t s : out) {
      if (s != 0) ++sounding;
      squares += (s / 32767.0) * (s / 32767.0);
    }
    EXPECT_GT(sounding, out.size() * 9 / 10);
    EXPECT_GT(std::sqrt(squares / static_cast<double>(out.size())), 0.3);  // loud
  }
}

}  // namespace
