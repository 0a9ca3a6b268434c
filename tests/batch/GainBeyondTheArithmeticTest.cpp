// The built program, unattended, with the gain of Normalize Volume or of
// Normalize Frequency set far beyond what the arithmetic holds (through a
// settings file, which takes any whole number) and "Delete After Processing"
// on: the recording comes out loud, clipped or limited as any loud gain
// leaves it, never silent; the report says how much exceeded full scale, and
// the source goes only because its restored file is really there.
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

TEST_F(GainBeyondTheArithmeticTest, TheRestoredFileIsLoudNotSilentAndTheSourceGoes) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* operation;
    const char* gainSetting;
    const char* gain;
    const char* report;
  };
  // The line names the file it is of.
  const char* volume = "100.0% samples of song.wav exceeded max level in vol normalization (use lower level)";
  const char* frequency = "100.0% samples of song.wav exceeded max level in freq normalization (use lower gain)";
  const Case cases[] = {
      {"Normalize Volume", "Normalize Vol dB", "6200", volume},
      {"Normalize Volume", "Normalize Vol dB", "2147483647", volume},
      {"Normalize Frequency", "Gain Frequency", "6200", frequency},
      {"Normalize Frequency", "Gain Frequency", "2147483647", frequency},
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

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.report), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Success"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(" is clipped: "), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(folder / "song.wav")) << run.output;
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
