// A hybrid WavPack file (a.wv) and its correction file (a.wvc) are one
// source: with "Delete After Processing" both go to the trash, or both stay.
// The built program, unattended, met at the seams of that pair's going:
// - a correction file written over in place after it was decoded, its size
//   and times as they were, keeps both files, with the reason;
// - a run killed (SIGKILL, as at a power cut) after a.wv went to the trash
//   and before a.wvc did leaves a.wvc alone; the next run moves it to the
//   trash beside a.wv, and says so, but only while a.wv is in the trash and
//   a.wvc holds what was decoded; otherwise a.wvc stays, named with the way
//   out.
// The holds and kills come from inside the program at exact points (the
// preloaded StopSignalPoints library).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "StopPointRuns.h"
#include "batch/SourceDeletionMeasures.h"
#include "batch/TrashLeftovers.h"
#include "core/CommitRecords.h"
#include "support/ExternalEncoders.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class WavPackPairSeamsTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
    if (FindTool("wavpack").empty()) GTEST_FAIL() << "this machine has no wavpack";
    fs::remove_all(TestTrashFolder());
    fs::remove_all(TrashMoveNotesFolder());
    fs::remove_all(CommitRecordFolder());
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
    CloseSettingsStore();
    // Noise makes the lossy file differ from the recording: the correction
    // file holds much.
    WriteStereoTone(dir / "in.wav", {.seconds = 2.0, .amplitude = 0.3, .overtone3k = 0.1, .noise = 0.05});
    ASSERT_TRUE(RunTool("wavpack", {"-q", "-b256", "-c", (dir / "in.wav").string(), "-o", (dir / "a.wv").string()},
                        dir));
    fs::remove(dir / "in.wav");
    lossy = ReadBytes(dir / "a.wv");
    correction = ReadBytes(dir / "a.wvc");
    ASSERT_GT(correction.size(), 4096u);
  }

  StopPointRun Run(const std::vector<std::string>& files,
                   const std::vector<std::pair<const char*, std::string>>& variables = {}) {
    return RunUnattendedWithStopPoints(dir, files, variables, std::chrono::seconds(120));
  }

  // Writes other bytes over the middle of the correction file, in place,
  // and sets its times back: its size, its times and its inode stay.
  void RewriteCorrectionFileInPlace() {
    const std::string path = (dir / "a.wvc").string();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::vector<uint8_t> bytes = ReadBytes(dir / "a.wvc");
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    rewritten = bytes;
  }

  std::vector<uint8_t> lossy, correction, rewritten;
};

// Held after the destination took its name, before the pair is judged: the
// correction file is written over then.
TEST_F(WavPackPairSeamsTest, ACorrectionFileRewrittenWithItsSizeAndTimesKeepsThePair) {
  const fs::path release = dir.parent_path() / (dir.filename().string() + "-go");
  const fs::path held = fs::path(release.string() + ".held");
  StopPointRun run;
  std::thread runner([&] {
    run = Run({"a.wv"}, {{"VELMAROD_HOLD_AT_RENAME", "a_NEW.wav"}, {"VELMAROD_HOLD_UNTIL", release.string()}});
  });
  for (int i = 0; i < 1200 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool wasHeld = fs::exists(held);
  if (wasHeld) RewriteCorrectionFileInPlace();
  WriteBytes(release, std::string("go"));
  runner.join();
  ASSERT_TRUE(wasHeld) << "the destination never took its name\n" << run.output;
  ASSERT_FALSE(rewritten.empty());

  EXPECT_TRUE(run.Exited(1)) << run.output;
  EXPECT_EQ(ReadBytes(dir / "a.wv"), lossy) << run.output;
  EXPECT_EQ(ReadBytes(dir / "a.wvc"), rewritten) << run.output;
  EXPECT_EQ(run.output.find("was moved to the trash"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("a.wvc, decoded with it, no longer is what was decoded: it holds other bytes than when "
                            "it was read"),
            std::string::npos)
      << run.output;
}

// What a file held when it was read, against what it holds now.
TEST_F(WavPackPairSeamsTest, AFileIsJudgedByItsBytes) {
  const std::string path = (dir / "a.wvc").string();
  const FileContent read = ContentOfName(path);
  ASSERT_TRUE(read.known);
  EXPECT_EQ(ContentChangeSinceDecoding(path, read), "");
  EXPECT_EQ(ContentChangeSinceDecoding(path, FileContent{}), "what it held when it was read is not known");
  RewriteCorrectionFileInPlace();
  EXPECT_EQ(ContentChangeSinceDecoding(path, read), "it holds other bytes than when it was read");
  fs::remove(path);
  EXPECT_EQ(ContentChangeSinceDecoding(path, read), "what it holds now could not be read");
}

enum class Meanwhile {
  kNothing,           // the next run is the same command
  kAnotherCommand,    // the next run restores another file
  kCorrectionChanged, // a.wvc written over before the next run
  kTrashEmptied,      // a.wv taken out of the trash and deleted
};

struct KillRow {
  const char* name;
  Meanwhile meanwhile;
};

std::ostream& operator<<(std::ostream& out, const KillRow& r) { return out << r.name; }

class WavPackPairKilledBetweenMovesTest : public WavPackPairSeamsTest,
                                          public ::testing::WithParamInterface<KillRow> {};

TEST_P(WavPackPairKilledBetweenMovesTest, TheNextRunFinishesTheMoveOrNamesTheCorrectionFile) {
  const KillRow& r = GetParam();
  const StopPointRun killed = Run({"a.wv"}, {{"VELMAROD_KILL_AT_RENAME", "Trash/files/a.wv"}});
  ASSERT_TRUE(killed.Killed()) << killed.output;
  // The seam: a.wv in the trash, a.wvc alone.
  const fs::path trashedFile = TrashedFile(dir / "a.wv");
  ASSERT_EQ(ReadBytes(trashedFile), lossy);
  ASSERT_EQ(ReadBytes(dir / "a.wvc"), correction);
  ASSERT_TRUE(fs::exists(dir / "a_NEW.wav"));

  std::vector<std::string> next = {"a.wv"};
  switch (r.meanwhile) {
    case Meanwhile::kNothing: break;
    case Meanwhile::kAnotherCommand:
      WriteBytes(dir / "b.wav", MakeWav(1, 16, 2, 44100, 1.0));
      next = {"b.wav"};
      break;
    case Meanwhile::kCorrectionChanged: RewriteCorrectionFileInPlace(); break;
    case Meanwhile::kTrashEmptied:
      fs::remove(trashedFile);
      fs::remove(TestTrashFolder() / "info" / (trashedFile.filename().string() + ".trashinfo"));
      break;
  }
  const StopPointRun run = Run(next);
  ASSERT_TRUE(run.ended) << run.output;
  const std::string correctionName = (dir / "a.wvc").lexically_normal().string();
  const std::string sourceName = (dir / "a.wv").lexically_normal().string();
  if (r.meanwhile == Meanwhile::kNothing || r.meanwhile == Meanwhile::kAnotherCommand) {
    EXPECT_TRUE(run.Exited(0)) << run.output;
    EXPECT_FALSE(fs::exists(dir / "a.wvc")) << run.output;
    EXPECT_EQ(ReadBytes(TrashedFile(dir / "a.wvc")), correction) << run.output;
    EXPECT_NE(run.output.find(correctionName + " was moved to the trash: it is the correction file of " + sourceName),
              std::string::npos)
        << run.output;
    return;
  }
  // a.wvc stays as it is, named with why and the way out.
  EXPECT_EQ(ReadBytes(dir / "a.wvc"), r.meanwhile == Meanwhile::kCorrectionChanged ? rewritten : correction);
  EXPECT_FALSE(fs::exists(TrashedFile(dir / "a.wvc"))) << run.output;
  const std::string why = r.meanwhile == Meanwhile::kCorrectionChanged ? "the correction file changed since"
                                                                       : "it is not in the trash";
  EXPECT_NE(run.output.find(correctionName + " was left where it is (" + why + "): it is the correction file of " +
                            sourceName),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Put a.wv back beside it from the trash, or delete a.wvc"), std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Seams, WavPackPairKilledBetweenMovesTest,
                         ::testing::Values(KillRow{"SameCommandAgain", Meanwhile::kNothing},
                                           KillRow{"AnotherCommand", Meanwhile::kAnotherCommand},
                                           KillRow{"CorrectionFileChangedMeanwhile", Meanwhile::kCorrectionChanged},
                                           KillRow{"TrashEmptiedMeanwhile", Meanwhile::kTrashEmptied}),
                         [](const ::testing::TestParamInfo<KillRow>& info) { return std::string(info.param.name); });

}  // namespace
