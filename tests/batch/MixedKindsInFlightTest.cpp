// A batch of every kind users list (an MP3, a chained Ogg, AAC in M4A, FLAC,
// WAV) restored several at once with "Delete After Processing": run to its
// end, and stopped by a Ctrl-C once the progress window shows a file after
// the second, with files in flight. Each recording ends either untouched
// under its name, or restored with its source in the trash, and nothing else
// is left beside them. The built program, as a user runs it (and as scripts/sanitize.sh
// runs it under the thread checker).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../codec/EncoderFixtures.h"
#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"
#include "support/ProcessorLimit.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class MixedKindsInFlightTest : public BatchTestBase {
 protected:
  // The recordings, by name: false when an encoder is missing.
  bool MakeRecordings() {
    const fs::path made = dir.parent_path() / (dir.filename().string() + "-made");
    fs::create_directories(made);
    const fs::path one = made / "one.ogg", two = made / "two.ogg";
    if (!FfmpegTone(one, 44100, 2, 2.0, {"-c:a", "libvorbis"}, 440) ||
        !FfmpegTone(two, 44100, 2, 2.0, {"-c:a", "libvorbis"}, 660) ||
        !FfmpegTone(made / "c.m4a", 44100, 2, 3.0, {"-c:a", "aac"}) ||
        !FfmpegTone(made / "d.flac", 44100, 2, 3.0, {"-c:a", "flac"})) {
      return false;
    }
    Bytes chained = ReadBytes(one);
    const Bytes second = ReadBytes(two);
    chained.insert(chained.end(), second.begin(), second.end());
    recordings_ = {{"a.mp3", MakeMp3Frames(44100, 3.0)},
                   {"b.ogg", chained},
                   {"c.m4a", ReadBytes(made / "c.m4a")},
                   {"d.flac", ReadBytes(made / "d.flac")},
                   {"e.wav", MakeWav(1, 16, 2, 44100, 3.0)}};
    fs::remove_all(made);
    return true;
  }

  using Bytes = std::vector<uint8_t>;
  std::map<std::string, Bytes> recordings_;
};

TEST_F(MixedKindsInFlightTest, EveryRecordingEndsWholeUnderItsNameOrRestoredWithItsSourceInTheTrash) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "this machine has no ffmpeg";
  if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "fewer than two files at once on this machine";
  ASSERT_TRUE(MakeRecordings());
  // Three processors: two files in flight beside each other.
  const ProcessorLimit processors(3);
  struct Case {
    const char* what;
    bool stop;  // a Ctrl-C once the progress window shows a file after the second
  };
  const Case cases[] = {{"run to its end", false}, {"stopped once a later file shows", true}};
  // The window follows one file at a time, the earliest still being
  // restored: which later file it shows first depends on the machine's pace.
  const auto laterFileShown = [](const std::string& so_far) {
    for (const char* line : {"Processing file 3 of 5", "Processing file 4 of 5", "Processing file 5 of 5"}) {
      if (so_far.find(line) != std::string::npos) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : recordings_) {
      WriteBytes(dir / name, bytes);
      names.push_back(name);
    }
    WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
    CloseSettingsStore();

    std::string output;
    bool stopped = false;
    const int status = RunUnattendedWatching(
        exe, dir, names,
        [&](pid_t pid, const std::string& so_far) {
          if (!c.stop || stopped || !laterFileShown(so_far)) return;
          stopped = true;
          ::kill(pid, SIGINT);
        },
        output);
    // A report of the thread checker ends the program with a status of its own.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_LE(WEXITSTATUS(status), 1) << output;
    if (c.stop) {
      ASSERT_TRUE(stopped) << "the run never showed a file after the second\n" << output;
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(output.find("Aborted by user"), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find("Aborted by user"), std::string::npos) << output;
    }
    size_t restored = 0;
    for (const auto& [name, bytes] : recordings_) {
      SCOPED_TRACE(name);
      const std::string destination = fs::path(name).stem().string() + "_NEW.wav";
      const bool succeeded = output.find("Success: " + destination) != std::string::npos;
      restored += succeeded ? 1 : 0;
      EXPECT_EQ(fs::exists(dir / destination), succeeded) << output;
      if (fs::exists(dir / name)) {
        EXPECT_EQ(ReadBytes(dir / name), bytes);
      } else {
        EXPECT_TRUE(succeeded) << "a source went without its restored file\n" << output;
        EXPECT_NE(output.find(name + " was moved to the trash"), std::string::npos) << output;
      }
    }
    if (!c.stop) {
      EXPECT_EQ(restored, recordings_.size()) << output;
    }
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      const bool known = recordings_.count(name) != 0 || name.find("_NEW.wav") != std::string::npos ||
                         name == "velmarod4_log.txt";
      EXPECT_TRUE(known) << "left behind: " << name;
    }
  }
}

}  // namespace
