#pragma once
// The built program started unattended (/tbm) in a folder of its own with a
// settings file made by the test, and the data chunk of the WAV files it
// writes.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BatchTestSupport.h"
#include "core/SettingsIo.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"

namespace velmarod::test {

// Far beyond what a run of the tests' small files takes, even at a load of
// fifty: it only keeps a program that hangs from holding the test forever.
inline constexpr auto kUnattendedProgramLimit = std::chrono::seconds(100);

struct ProgramRun {
  bool ended = false;
  int exitCode = -1;
  std::string output;
};

// The settings file of an unattended run: only the named operations ticked,
// "Delete After Processing" as asked, the given numbers and texts added.
inline void WriteRunSettings(const std::filesystem::path& path, const std::vector<std::string>& ticked,
                             const std::vector<std::pair<std::string, std::string>>& numbers,
                             const std::vector<std::pair<std::string, std::string>>& texts = {},
                             bool deleteSources = true) {
  std::string text;
  for (const char* operation : {"Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                                "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"}) {
    const bool on = std::find(ticked.begin(), ticked.end(), operation) != ticked.end();
    text += std::string("4\t") + operation + "\t" + (on ? "1" : "0") + "\n";
  }
  for (const auto& [name, value] : numbers) text += "4\t" + name + "\t" + value + "\n";
  for (const auto& [name, value] : texts) text += "1\t" + name + "\t" + value + "\n";
  text += std::string("4\tDelete After Processing\t") + (deleteSources ? "1" : "0") +
          "\n4\tWarn Low Disk Space\t0\n4\tCheck For Updates\t0\n";
  ASSERT_TRUE(WriteTextFile(path.string(), text, TextFileWriter::Mode::Truncate));
}

// Runs `velmarod /tbm /cfg=settings files...` in folder.
inline ProgramRun RunUnattended(const std::filesystem::path& folder, const std::string& settings,
                                const std::vector<std::string>& files) {
  // Only the program may hold the settings store while it runs.
  CloseSettingsStore();
  ProgramRun run;
  int status = 0;
  std::vector<std::string> args = {"/tbm", "/cfg=" + settings};
  args.insert(args.end(), files.begin(), files.end());
  run.ended = RunProgramWithin(BuiltProgramPath(), folder, args, kUnattendedProgramLimit, status, run.output);
  if (run.ended && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

inline ProgramRun RunUnattended(const std::filesystem::path& folder, const std::string& settings,
                                const std::string& file) {
  return RunUnattended(folder, settings, std::vector<std::string>{file});
}

// The data chunk of a WAV file, with the tag, channels and bits of its format chunk.
struct WavData {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> bytes;
};

inline WavData DataOf(const std::vector<uint8_t>& wav) {
  WavData d;
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const uint32_t size = Le32(wav, at + 4);
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && at + 24 <= wav.size()) {
      d.tag = Le16(wav, at + 8);
      d.channels = Le16(wav, at + 10);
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

}  // namespace velmarod::test
