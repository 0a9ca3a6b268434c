// Files are restored several at once only while the machine has memory to
// spare: with little memory left, the next file starts only once the file
// before it is finished, whatever the processors would allow. The built
// program runs one batch twice: as the machine is, where the files are in
// flight beside each other, and with the memory it sees as available brought
// down to 100 MB (by a library loaded into it), where they are not. The
// stage marks the program writes tell when each file's decoding began and
// when each file was finished.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "core/TextFile.h"
#include "support/ProcessorLimit.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for a scope; the programs started meanwhile
// inherit it.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvironmentSetting() { ::unsetenv(name_); }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name_;
};

// When each file's decoding began and when the file was finished, from the
// stage marks ("<seconds> <stage>\t<file>").
struct Span {
  double begun = -1;
  double finished = -1;
};
std::map<std::string, Span> EntrySpans(const std::string& marks) {
  std::map<std::string, Span> spans;
  std::istringstream in(marks);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    const size_t tab = line.find('\t');
    if (space == std::string::npos || tab == std::string::npos || tab < space) continue;
    const double seconds = std::strtod(line.substr(0, space).c_str(), nullptr);
    const std::string stage = line.substr(space + 1, tab - space - 1);
    Span& span = spans[line.substr(tab + 1)];
    if (stage == "decode" && span.begun < 0) span.begun = seconds;
    if (stage == "entry done") span.finished = seconds;
  }
  return spans;
}

// The files that began while the one before them in the list was not
// finished.
std::vector<std::string> BegunBeforeTheFileBefore(const std::map<std::string, Span>& spans,
                                                  const std::vector<std::string>& listed) {
  std::vector<std::string> early;
  for (size_t i = 1; i < listed.size(); ++i) {
    if (spans.at(listed[i]).begun < spans.at(listed[i - 1]).finished) early.push_back(listed[i]);
  }
  return early;
}

class LowMemoryTest : public BatchTestBase {};

TEST_F(LowMemoryTest, WithLittleMemoryLeftTheNextFileStartsOnlyOnceTheFileBeforeItIsFinished) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const ProcessorLimit processors(3);
  // With two processors the program restores one file at a time anyway.
  if (processors.count() < 3) GTEST_SKIP() << "fewer than three processors: no two files are in flight here";
  const std::vector<std::string> listed = {"a.wav", "b.wav", "c.wav"};
  const fs::path sources = MakeTempDir("sources");
  for (const std::string& name : listed) WriteBytes(sources / name, MakeWav(1, 16, 2, 44100, 8.0));

  struct Case {
    const char* what;
    bool lowMemory;
  };
  for (const Case c : {Case{"as the machine is", false}, Case{"with 100 MB of memory available", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path folder = MakeTempDir("batch");
    for (const std::string& name : listed) fs::copy_file(sources / name, folder / name);
    WriteRunSettings(folder / "batch.rgk", {"Minimize Big Clicks", "Minimize Pops", "Minimize Noise"},
                     {{"Disable Parallel Processing", "0"}, {"Create Log Files", "0"}},
                     {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}},
                     /*deleteSources=*/false);
    const fs::path marks = MakeTempDir("stage-marks") / "marks.txt";
    ProgramRun run;
    {
      const EnvironmentSetting markStages("VELMAROD_STAGE_TIMES", marks.string());
      const EnvironmentSetting preload("LD_PRELOAD", c.lowMemory ? VELMAROD_LOW_MEMORY_LIBRARY : "");
      const EnvironmentSetting available("VELMAROD_MEMORY_AVAILABLE_KB", c.lowMemory ? "102400" : "");
      run = RunUnattended(folder, "batch.rgk", listed);
    }
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string text = ReadString(marks);
    const auto spans = EntrySpans(text);
    for (const std::string& name : listed) {
      ASSERT_EQ(spans.count(name), 1u) << name << "\n" << text;
      ASSERT_GE(spans.at(name).begun, 0) << name << "\n" << text;
      ASSERT_GE(spans.at(name).finished, spans.at(name).begun) << name << "\n" << text;
    }
    const std::vector<std::string> early = BegunBeforeTheFileBefore(spans, listed);
    if (c.lowMemory) {
      EXPECT_TRUE(early.empty()) << early.front() << " began beside the file before it\n" << text;
    } else {
      EXPECT_FALSE(early.empty()) << "no two files were in flight at once\n" << text;
    }
  }
}

}  // namespace
