// Runs that delete their sources must never destroy a recording by writing a
// destination over a file that is the only copy of another one. The built
// program is run unattended, as a script would run it, and every recording
// must still be there afterwards, with a failure status that tells the script
// not every file was done.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class DestinationSafetyTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    exe = BuiltProgramPath();
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Minimize Pops", 0);
    WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  }
  // Exit status of `velmarod /tbm files...` run in folder; output gets what it printed.
  int Run(const fs::path& folder, const std::vector<std::string>& files, std::string& output) {
    const int status = RunUnattendedWatching(exe, folder, files, [](pid_t, const std::string&) {}, output);
    EXPECT_TRUE(WIFEXITED(status)) << output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path exe;
};

// Two recordings of the same name from two folders, into one destination
// folder: the second run finds the first one's destination, whose source is
// gone, and leaves it alone.
TEST_F(DestinationSafetyTest, ASecondRecordingNeverReplacesADestinationWhoseSourceWasDeleted) {
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const fs::path a = dir / "a", b = dir / "b", out = dir / "D";
  for (const fs::path& p : {a, b, out}) fs::create_directories(p);
  const std::vector<uint8_t> recordingA = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> recordingB = MakeWav(1, 16, 1, 22050, 1.5);
  WriteBytes(a / "take.wav", recordingA);
  WriteBytes(b / "take.wav", recordingB);
  WriteProfileString(kSettingsSection, "Destination Directory", out.string() + "/");

  std::string first;
  ASSERT_EQ(Run(a, {"take.wav"}, first), 0) << first;
  ASSERT_FALSE(fs::exists(a / "take.wav")) << first;
  const std::vector<uint8_t> madeFromA = ReadBytes(out / "take_NEW.wav");
  ASSERT_GT(madeFromA.size(), 44100u);

  std::string second;
  EXPECT_EQ(Run(b, {"take.wav"}, second), 1) << second;
  EXPECT_EQ(ReadBytes(out / "take_NEW.wav"), madeFromA);
  EXPECT_EQ(ReadBytes(b / "take.wav"), recordingB);
  EXPECT_NE(second.find((out / "take_NEW.wav").string()), std::string::npos) << second;
  EXPECT_EQ(second.find("Success"), std::string::npos) << second;
}

// A listed file that is another entry's destination: the entry that would
// write over it is refused before any file is touched; the other is
// processed as usual.
TEST_F(DestinationSafetyTest, AListedSourceIsNeverAnotherEntrysDestination) {
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const std::vector<uint8_t> recordingA = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> recordingB = MakeWav(1, 16, 1, 22050, 1.5);
  WriteBytes(dir / "take.wav", recordingA);
  WriteBytes(dir / "take_NEW.wav", recordingB);

  std::string output;
  EXPECT_EQ(Run(dir, {"take.wav", "take_NEW.wav"}, output), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "take.wav"), recordingA) << output;
  // B was processed into its own destination; its source is kept, as after
  // any problem of the run.
  EXPECT_EQ(ReadBytes(dir / "take_NEW.wav"), recordingB) << output;
  ASSERT_TRUE(fs::exists(dir / "take_NEW_NEW.wav")) << output;
  const std::vector<uint8_t> madeFromB = ReadBytes(dir / "take_NEW_NEW.wav");
  ASSERT_GT(madeFromB.size(), 46u);
  EXPECT_EQ(Le16(madeFromB, 22), 1);  // mono, as B is
  EXPECT_EQ(Le32(madeFromB, 24), 22050u);
  EXPECT_NE(output.find("take.wav was not processed"), std::string::npos) << output;
  EXPECT_NE(output.find("take_NEW.wav"), std::string::npos) << output;
}

}  // namespace
