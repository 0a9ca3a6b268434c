// Sources the program refuses at once, run as a user runs it: WAV files far
// beyond the length limit. The run ends in seconds with a failure status and
// a reason naming the file, and leaves no file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Far longer than any of these runs needs, even on a busy machine; a run
// that does not end by itself is killed at this limit.
constexpr std::chrono::seconds kRunLimit{25};

class SourceRefusalTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    // The listed file takes its old-suffix name before it is read.
    WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  }
  struct Outcome {
    bool ended = false;
    int status = -1;
    std::string output;
  };
  Outcome RunProgram(const std::vector<std::string>& args) {
    const fs::path exe = BuiltProgramPath();
    Outcome o;
    int wait = 0;
    // Only the program may hold the store while it runs.
    CloseSettingsStore();
    o.ended = RunProgramWithin(exe, dir, args, kRunLimit, wait, o.output);
    o.status = o.ended && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return o;
  }
  // The names in the folder, without the log file of the run.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "velmarod4_log.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

// 4.3 GB of audio in an RF64 file (the data a hole that takes no disk room):
// refused at once for its length, not read for minutes and called damaged.
TEST_F(SourceRefusalTest, AWavFileBeyondTheLengthLimitIsRefusedAtOnceForItsLength) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  WriteSparseLargeWav(dir / "long.wav", true, 2, 44100, 16, 4300000000ull);
  const Outcome o = RunProgram({"/tbm", "long.wav"});
  ASSERT_TRUE(o.ended) << o.output;
  EXPECT_EQ(o.status, 1) << o.output;
  // The listed file took its old-suffix name before it was read.
  EXPECT_NE(o.output.find("Source file \"long_OLD.wav\" is too long. Maximum length is 180 minutes"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("decoder"), std::string::npos) << o.output;
  EXPECT_EQ(Names(), std::vector<std::string>{"long_OLD.wav"});
}
