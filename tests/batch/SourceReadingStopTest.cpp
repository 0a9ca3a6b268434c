// A listed file whose bytes take long to read, or whose bytes lead its reader
// round in a circle, holds up neither the other files of the run nor its
// Stop: the run's thread never waits on such a reading, and every reading of
// a source ends at a Stop. The built program, run as a user runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"
#include "support/ScopedEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBox(Bytes& b, const char* type, const Bytes& payload) {
  PutBe(b, 8 + payload.size(), 4);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
}

// A free box of size 1 whose 64-bit size (0xFFFFFFFFFFFFFFE8) takes a walk
// over the boxes back 24 bytes, to the box before it.
Bytes WrappingFreeBox() {
  Bytes free;
  PutBe(free, 1, 4);
  free.insert(free.end(), {'f', 'r', 'e', 'e'});
  PutBe(free, 0xFFFFFFFFFFFFFFE8ull, 8);
  return free;
}

Bytes FtypBox() {
  Bytes ftyp;
  PutBox(ftyp, "ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' ', 'm', 'p', '4', '2'});
  return ftyp;
}

// M4A files whose boxes lead their walk round in a circle: an ftyp box and
// such a free box, at the top (104 bytes), or inside the movie box.
Bytes WrappingM4a() {
  Bytes m4a = FtypBox();
  const Bytes free = WrappingFreeBox();
  m4a.insert(m4a.end(), free.begin(), free.end());
  m4a.resize(104, 0);
  return m4a;
}

Bytes WrappingMovieBox() {
  Bytes inside = FtypBox();
  const Bytes free = WrappingFreeBox();
  inside.insert(inside.end(), free.begin(), free.end());
  Bytes m4a = FtypBox();
  PutBox(m4a, "moov", inside);
  return m4a;
}

class SourceReadingStopTest : public BatchTestBase {};

// Listed after a WAV, an M4A whose boxes lead their walk round in a circle:
// the WAV is restored, the M4A fails on its own, and the run ends.
TEST_F(SourceReadingStopTest, AFileThatLeadsItsReaderRoundInACircleHoldsUpNoOtherFile) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* what;
    Bytes m4a;
  };
  const Case cases[] = {{"at the top", WrappingM4a()}, {"inside the movie box", WrappingMovieBox()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 2.0));
    WriteBytes(dir / "b.m4a", c.m4a);
    WriteRunSettings(dir / "settings.rgk", {"Minimize Big Clicks"}, {}, {}, false);
    const ProgramRun run = RunUnattended(dir, "settings.rgk", std::vector<std::string>{"a.wav", "b.m4a"});
    ASSERT_TRUE(run.ended) << "the run did not end: " << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Success: a_NEW.wav"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir / "a_NEW.wav"));
    EXPECT_FALSE(fs::exists(dir / "b_NEW.wav"));
    EXPECT_EQ(ReadBytes(dir / "b.m4a"), c.m4a);
  }
}

// The MP3 after a WAV takes about 50 seconds to read (the disk gives it
// 4096 bytes at a time, every 100 ms): one Ctrl-C while it is being read ends
// the run within moments, with the run as Stop ends it. Moments are counted
// in the disk's reads, not in seconds: a busy machine may take long to end
// the run, but a reading that heeds the Ctrl-C asks the disk for little more,
// while one that does not reads on to the end. The Ctrl-C comes from
// inside the program at the tenth slow read, which in a run of several files
// at once is the weighing of the MP3 before its start or the check of its
// length after its decoding, and in a run of one file at a time the check.
TEST_F(SourceReadingStopTest, OneCtrlCEndsARunWhileASourceIsReadSlowly) {
  const fs::path exe = BuiltProgramPath();
  const fs::path points = VELMAROD_STOP_SIGNAL_POINTS;
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  ASSERT_TRUE(fs::exists(points)) << points;
  const Bytes mp3 = MakeMp3Frames(44100, 64.0);
  ASSERT_GT(mp3.size(), 1000000u);
  // Reading the whole file takes hundreds of reads; the reads in flight when
  // the Ctrl-C comes and the run's last look at its files take a few.
  constexpr int kReadsAfterCtrlCLimit = 30;
  for (const int oneAtATime : {0, 1}) {
    SCOPED_TRACE(oneAtATime != 0 ? "one file at a time" : "several files at once");
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 2.0));
    WriteBytes(dir / "slow.mp3", mp3);
    WriteProfileInt(kSettingsSection, "Disable Parallel Processing", oneAtATime);
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
    CloseSettingsStore();
    const fs::path signalled = dir.parent_path() / (dir.filename().string() + "-ctrl-c");
    const fs::path tally = dir.parent_path() / (dir.filename().string() + "-reads");
    fs::remove(signalled);
    fs::remove(tally);

    std::string output;
    int status = -1;
    {
      ScopedEnvironment env;
      env.Set("LD_PRELOAD", points.string());
      env.Set("VELMAROD_SLOW_READS", "slow.mp3");
      env.Set("VELMAROD_STOP_AT_SLOW_READ", "10:" + signalled.string());
      env.Set("VELMAROD_SLOW_READ_TALLY", tally.string());
      status = RunUnattendedWatching(exe, dir, std::vector<std::string>{"a.wav", "slow.mp3"},
                                     [](pid_t, const std::string&) {}, output);
    }
    timespec ended{};
    ::clock_gettime(CLOCK_MONOTONIC, &ended);
    ASSERT_TRUE(fs::exists(signalled)) << "the MP3 was never read slowly: " << output;
    const double ctrlC = std::stod(ReadString(signalled));
    fs::remove(signalled);
    const double after = static_cast<double>(ended.tv_sec) + ended.tv_nsec / 1e9 - ctrlC;
    ASSERT_TRUE(fs::exists(tally)) << output;
    const int readsAfter = std::stoi(ReadString(tally)) - 10;
    fs::remove(tally);
    std::printf("The run ended %.2f s and %d slow reads after the Ctrl-C\n", after, readsAfter);
    EXPECT_LT(readsAfter, kReadsAfterCtrlCLimit) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("Aborted by user"), std::string::npos) << output;
    // Nothing proved the MP3 whole: it stays.
    EXPECT_EQ(ReadBytes(dir / "slow.mp3"), mp3);
  }
}

}  // namespace
