// What the record of a committed destination proves to the same command
// given again, with the built program: a run killed just after its
// destination took its name (the stop points' SIGKILL), then something
// changed, then the same command. The record knows its files by what they
// hold, so that what leaves their bytes alone (times, file numbers, a disk
// mounted again) still lets the rerun finish; what changes their bytes, the
// settings or the names, or a record that is gone, makes it refuse the file
// there and say the way out. And a run that had finished is never taken for
// one that was ended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "StopPointRuns.h"
#include "batch/TrashLeftovers.h"
#include "core/CommitRecords.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUnfinished = "by an earlier run that was ended before it had finished";
constexpr const char* kWayOut = "move or rename it, then give the same command again.";

class RerunRecordTest : public BatchTestBase {
 public:
  // A run that deletes its sources, its destinations beside them with
  // "_NEW" (or in place: the listed file takes "_OLD"). Normalize Volume at
  // normalizeDb, when given: other settings than the first run's. WAV
  // destinations at bitDepth bits whatever the source's, when given; else at
  // the source's own.
  void StoreDeletingRun(bool inPlace = false, int normalizeDb = 0, int deleteSources = 1, int bitDepth = 0) {
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileString(kSettingsSection, "Old File Suffix", inPlace ? "_OLD" : "");
    WriteProfileString(kSettingsSection, "New File Suffix", inPlace ? "" : "_NEW");
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", deleteSources);
    WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
    WriteProfileInt(kSettingsSection, "Normalize Volume", normalizeDb != 0 ? 1 : 0);
    if (normalizeDb != 0) WriteProfileInt(kSettingsSection, "Normalize Vol dB", normalizeDb);
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", bitDepth == 0 ? 1 : 0);
    WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", bitDepth == 0 ? 16 : bitDepth);
    CloseSettingsStore();
  }

  StopPointRun Run(const fs::path& folder, const std::vector<std::string>& files,
                   const std::vector<std::pair<const char*, std::string>>& variables = {}) {
    return RunUnattendedWithStopPoints(folder, files, variables, std::chrono::seconds(90));
  }

  void Clear() {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    fs::remove_all(TestTrashFolder());
    fs::remove_all(TrashMoveNotesFolder());
    fs::remove_all(CommitRecordFolder());
  }
};

// The one record kept, as a file.
fs::path RecordFile() {
  for (const auto& e : fs::directory_iterator(CommitRecordFolder())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("run-", 0) != 0 && name[0] != '.') return e.path();
  }
  return {};
}

// Its time set to one long past, its bytes left alone.
void SetOldTime(const fs::path& file) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// One byte changed inside the file, its size and its time kept.
void ChangeOneByteKeepingTime(const fs::path& file) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::vector<uint8_t> bytes = ReadBytes(file);
  ASSERT_GT(bytes.size(), 1000u);
  bytes[bytes.size() - 501] ^= 0x10;
  WriteBytes(file, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Copied away and back with its times (cp -p): another file, the same bytes
// and time, as a disk mounted again gives a file another number.
void CopyAwayAndBack(const fs::path& file) {
  const fs::path away = file.string() + ".away";
  ASSERT_TRUE(RunSystemTool({"cp", "-p", file.string(), away.string()}));
  fs::remove(file);
  ASSERT_TRUE(RunSystemTool({"cp", "-p", away.string(), file.string()}));
  fs::remove(away);
}

// What changed between the kill and the same command given again, and what
// the rerun must do.
struct IdentityRow {
  const char* what;
  std::function<void(RerunRecordTest&, const fs::path&)> change;
  bool finishes;             // it finishes the pair; else it refuses the file there
  const char* says;          // a text of its report
  std::string listed = "take.wav";  // the name the rerun is given
  int normalizeDb = 0;              // other settings for the rerun
  // The WAV destinations' bit depth of both runs, when given: the first run's, then the rerun's.
  int firstBitDepth = 0;
  int rerunBitDepth = 0;
};

void PrintTo(const IdentityRow& row, std::ostream* out) { *out << row.what; }

class RerunRecordIdentityTest : public RerunRecordTest, public ::testing::WithParamInterface<IdentityRow> {};

TEST_P(RerunRecordIdentityTest, WhatChangedBetweenTheKillAndTheRerunDecidesWhatTheRerunDoes) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const IdentityRow& row = GetParam();
  SCOPED_TRACE(row.what);
  Clear();
  StoreDeletingRun(false, 0, 1, row.firstBitDepth);
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "take.wav", recording);
  const StopPointRun killed = Run(dir, {"take.wav"}, {{"VELMAROD_KILL_AT_RENAME", "take_NEW.wav"}});
  ASSERT_TRUE(killed.Killed()) << killed.output;
  const std::vector<uint8_t> made = ReadBytes(dir / "take_NEW.wav");
  ASSERT_FALSE(made.empty());

  row.change(*this, dir);
  const std::string listed = row.listed;
  const std::string stem = listed.substr(0, listed.size() - 4);
  const fs::path source = dir / listed;
  const fs::path destination = dir / (stem + "_NEW.wav");
  const std::vector<uint8_t> sourceThere = ReadBytes(source);
  const std::vector<uint8_t> destinationThere = ReadBytes(destination);
  if (row.normalizeDb != 0 || row.rerunBitDepth != 0) StoreDeletingRun(false, row.normalizeDb, 1, row.rerunBitDepth);

  const StopPointRun again = Run(dir, {listed});
  ASSERT_TRUE(again.ended) << again.output;
  EXPECT_NE(again.output.find(row.says), std::string::npos) << again.output;
  // The file there is never replaced by a rerun that does not finish it, nor
  // by one that does: what the killed run made reads back whole.
  EXPECT_EQ(ReadBytes(destination), destinationThere);
  if (row.finishes) {
    EXPECT_TRUE(again.Exited(0)) << again.output;
    EXPECT_NE(again.output.find(kUnfinished), std::string::npos) << again.output;
    EXPECT_EQ(ReadBytes(destination), made);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(ReadBytes(TrashedFile(source)), sourceThere);
  } else {
    EXPECT_TRUE(again.Exited(1)) << again.output;
    EXPECT_NE(again.output.find(kWayOut), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find(kUnfinished), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find("Success"), std::string::npos) << again.output;
    EXPECT_EQ(ReadBytes(source), sourceThere);
    EXPECT_TRUE(SortedNamesButTheLog(TestTrashFolder() / "files").empty());
  }
}

const char* const kMaybeOurs = "is already there (it may be this file's restoration by an earlier run): ";

INSTANTIATE_TEST_SUITE_P(
    Changes, RerunRecordIdentityTest,
    ::testing::Values(
        IdentityRow{"nothing", [](RerunRecordTest&, const fs::path&) {}, true,
                    "take_NEW.wav was made of take.wav by an earlier run that was ended before it had finished"},
        IdentityRow{"the destination's time",
                    [](RerunRecordTest&, const fs::path& d) { SetOldTime(d / "take_NEW.wav"); }, true,
                    "Success: take_NEW.wav is the new file"},
        IdentityRow{"the source's time (touched)", [](RerunRecordTest&, const fs::path& d) { SetOldTime(d / "take.wav"); },
                    true, "Success: take_NEW.wav is the new file"},
        IdentityRow{"the source copied away and back with cp -p",
                    [](RerunRecordTest&, const fs::path& d) { CopyAwayAndBack(d / "take.wav"); }, true,
                    "Success: take_NEW.wav is the new file"},
        IdentityRow{"the destination's file number (copied away and back with cp -p)",
                    [](RerunRecordTest&, const fs::path& d) { CopyAwayAndBack(d / "take_NEW.wav"); }, true,
                    "Success: take_NEW.wav is the new file"},
        IdentityRow{"a run that keeps its sources made the destination again in between",
                    [](RerunRecordTest& t, const fs::path& d) {
                      t.StoreDeletingRun(false, 0, 0);
                      const StopPointRun keeping = t.Run(d, {"take.wav"});
                      ASSERT_TRUE(keeping.Exited(0)) << keeping.output;
                      t.StoreDeletingRun();
                    },
                    true, "Success: take_NEW.wav is the new file"},
        IdentityRow{"one byte of the destination, its size and time kept",
                    [](RerunRecordTest&, const fs::path& d) { ChangeOneByteKeepingTime(d / "take_NEW.wav"); }, false,
                    "take.wav was not processed: take_NEW.wav is already there, and it is no longer what an earlier "
                    "run made of take.wav (its bytes changed since: it may have been edited), so it is not replaced: "
                    "move or rename it"},
        IdentityRow{"one byte of the source, its size and time kept",
                    [](RerunRecordTest&, const fs::path& d) { ChangeOneByteKeepingTime(d / "take.wav"); }, false,
                    "take.wav was not processed: take_NEW.wav is already there, made by an earlier run of another "
                    "file that had the name take.wav: move or rename it"},
        IdentityRow{"the names of both (keep.wav and keep_NEW.wav)",
                    [](RerunRecordTest&, const fs::path& d) {
                      fs::rename(d / "take.wav", d / "keep.wav");
                      fs::rename(d / "take_NEW.wav", d / "keep_NEW.wav");
                    },
                    false, "keep.wav was not processed: keep_NEW.wav is already there (it may be this file's restoration by an "
                    "earlier run): move or rename it, then give the same command again.", "keep.wav"},
        IdentityRow{"the record deleted",
                    [](RerunRecordTest&, const fs::path&) { ASSERT_TRUE(fs::remove(RecordFile())); }, false,
                    "take.wav was not processed: take_NEW.wav is already there (it may be this file's restoration by "
                    "an earlier run)"},
        IdentityRow{"the record emptied",
                    [](RerunRecordTest&, const fs::path&) { fs::resize_file(RecordFile(), 0); }, false,
                    kMaybeOurs},
        IdentityRow{"the record cut short",
                    [](RerunRecordTest&, const fs::path&) {
                      const fs::path record = RecordFile();
                      fs::resize_file(record, fs::file_size(record) / 2);
                    },
                    false, kMaybeOurs},
        IdentityRow{"the settings (Normalize Volume at -10 dB)", [](RerunRecordTest&, const fs::path&) {}, false,
                    "take.wav was not processed: take_NEW.wav is already there, made of take.wav by an earlier run "
                    "with other settings: move or rename it",
                    "take.wav", -10},
        IdentityRow{"the output's bit depth (16 bits, then 24)", [](RerunRecordTest&, const fs::path&) {}, false,
                    "take.wav was not processed: take_NEW.wav is already there, made of take.wav by an earlier run "
                    "with other settings: move or rename it",
                    "take.wav", 0, 16, 24}));

// A whole run took the source to the trash; the user takes it back (as the
// trash gives it back: the same bytes under its name) and gives the command
// again, with the same settings or with others. The earlier run had
// finished: the restored file there is refused as itself, with the way out,
// and nothing says that run was ended, nor that a new file was made. In
// place too, where the recording comes back under its "_OLD" name.
TEST_F(RerunRecordTest, ARunThatHadFinishedIsNotFinishedAgainWhenItsSourceIsTakenBack) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.5);
  for (const bool inPlace : {false, true}) {
    for (const int normalizeDb : {0, -10}) {
      SCOPED_TRACE(std::string(inPlace ? "in place" : "beside") + (normalizeDb != 0 ? ", other settings" : ""));
      Clear();
      StoreDeletingRun(inPlace);
      WriteBytes(dir / "take.wav", recording);
      const StopPointRun first = Run(dir, {"take.wav"});
      ASSERT_TRUE(first.Exited(0)) << first.output;
      const std::string source = inPlace ? "take_OLD.wav" : "take.wav";
      const std::string destination = inPlace ? "take.wav" : "take_NEW.wav";
      const std::vector<uint8_t> made = ReadBytes(dir / destination);
      // Taken back from the trash.
      const fs::path trashed = TrashedFile(dir / source);
      ASSERT_EQ(ReadBytes(trashed), recording);
      fs::rename(trashed, dir / source);
      fs::remove(TestTrashFolder() / "info" / (trashed.filename().string() + ".trashinfo"));

      StoreDeletingRun(inPlace, normalizeDb);
      const StopPointRun again = Run(dir, {"take.wav"});
      ASSERT_TRUE(again.ended) << again.output;
      EXPECT_TRUE(again.Exited(1)) << again.output;
      const std::string why = normalizeDb != 0 ? ", made of " + source + " by an earlier run with other settings: "
                                               : ", made of " + source + " by an earlier run that had finished with "
                                                                         "it: ";
      EXPECT_NE(again.output.find("take.wav was not processed: " + destination + " is already there" + why + kWayOut),
                std::string::npos)
          << again.output;
      EXPECT_EQ(again.output.find("ended before it had finished"), std::string::npos) << again.output;
      EXPECT_EQ(again.output.find("Success"), std::string::npos) << again.output;
      EXPECT_EQ(ReadBytes(dir / destination), made);
      EXPECT_EQ(ReadBytes(dir / source), recording);
      EXPECT_TRUE(SortedNamesButTheLog(TestTrashFolder() / "files").empty());
    }
  }
}

// A run that ended as it should, but kept the source of a later file after
// an earlier file's problem, left that pair for the same command to finish:
// with the same settings it does, and says that the earlier run kept the
// source (it was not ended); with other settings it refuses the file there.
TEST_F(RerunRecordTest, APairWhoseSourceARunKeptAfterAProblemIsFinishedOnlyWithTheSameSettings) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.5);
  for (const int normalizeDb : {-10, 0}) {
    SCOPED_TRACE(normalizeDb != 0 ? "other settings" : "the same settings");
    Clear();
    StoreDeletingRun();
    WriteBytes(dir / "bad.wav", std::string(3000, 'z'));
    WriteBytes(dir / "take.wav", recording);
    const StopPointRun first = Run(dir, {"bad.wav", "take.wav"});
    ASSERT_TRUE(first.Exited(1)) << first.output;
    ASSERT_NE(first.output.find("Success: take_NEW.wav is the new file"), std::string::npos) << first.output;
    ASSERT_EQ(ReadBytes(dir / "take.wav"), recording) << first.output;
    const std::vector<uint8_t> made = ReadBytes(dir / "take_NEW.wav");

    fs::remove(dir / "bad.wav");
    StoreDeletingRun(false, normalizeDb);
    const StopPointRun again = Run(dir, {"take.wav"});
    ASSERT_TRUE(again.ended) << again.output;
    EXPECT_EQ(again.output.find("ended before it had finished"), std::string::npos) << again.output;
    EXPECT_EQ(ReadBytes(dir / "take_NEW.wav"), made);
    if (normalizeDb != 0) {
      EXPECT_TRUE(again.Exited(1)) << again.output;
      EXPECT_NE(again.output.find("take_NEW.wav is already there, made of take.wav by an earlier run with other "
                                  "settings"),
                std::string::npos)
          << again.output;
      EXPECT_EQ(ReadBytes(dir / "take.wav"), recording);
    } else {
      EXPECT_TRUE(again.Exited(0)) << again.output;
      EXPECT_NE(again.output.find("take_NEW.wav was made of take.wav by an earlier run, which kept its source; it "
                                  "reads back whole"),
                std::string::npos)
          << again.output;
      EXPECT_EQ(ReadBytes(TrashedFile(dir / "take.wav")), recording);
    }
  }
}

// The disk of the files unmounted after the kill and mounted again through
// another loop device: every file has another device number (and, on an
// exFAT disk through FUSE, another file number and times kept its own way).
// The same command finishes the pair. Only where the test may mount a disk
// image.
class RerunAfterRemountTest : public RerunRecordTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RerunAfterRemountTest, TheSameCommandFinishesAfterTheDiskIsMountedAgainWithAnotherNumber) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root here";
  const std::string type = GetParam();
  const fs::path image = dir / "disk.img";
  const fs::path other = dir / "other.img";
  if (!MakeExt4Image(other, 1 << 20)) GTEST_SKIP() << "no ext4 disk image can be made here (mkfs.ext4)";
  if (type == "ext4" && !MakeExt4Image(image, 16 << 20)) GTEST_SKIP() << "no ext4 disk image can be made here";
  if (type == "exfat-fuse" && !MakeExfatImage(image, 32 << 20)) {
    GTEST_SKIP() << "no exFAT disk image can be made here";
  }
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  fs::create_directories(dir / "other");
  StoreDeletingRun();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.5);
  const fs::path results = dir / "results";
  fs::create_directories(results);
  constexpr int kNoMount = 77, kSameNumber = 78;
  const auto mount = [&](const fs::path& from, const fs::path& on, const std::string& kind) {
    return RunSystemTool({"mount", "-t", kind, "-o", "loop", from.string(), on.string()});
  };
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterPrivateMountNamespace() || !mount(image, disk, type)) ::_exit(kNoMount);
    WriteBytes(disk / "take.wav", recording);
    const StopPointRun killed = Run(disk, {"take.wav"}, {{"VELMAROD_KILL_AT_RENAME", "take_NEW.wav"}});
    WriteBytes(results / "killed.txt", std::string(killed.Killed() ? "killed\n" : "not killed\n") + killed.output);
    struct stat before {};
    ::stat((disk / "take_NEW.wav").c_str(), &before);
    WriteBytes(results / "made.wav", ReadBytes(disk / "take_NEW.wav"));
    // The loop device it had is taken by another disk before it is mounted
    // again (mounted in this namespace too, both go with it).
    if (!RunSystemTool({"umount", disk.string()}) || !mount(other, dir / "other", "ext4") || !mount(image, disk, type)) {
      ::_exit(kNoMount);
    }
    // A FUSE disk's number is the lowest one free, not its loop device's:
    // while other disks come and go on a busy machine it can get its old
    // number back. Each try holds a small disk that takes the lowest number
    // free, so that the old one is soon taken.
    struct stat after {};
    ::stat((disk / "take_NEW.wav").c_str(), &after);
    for (int tries = 0; after.st_dev == before.st_dev && tries < 8; ++tries) {
      const fs::path hold = dir / ("hold" + std::to_string(tries));
      fs::create_directories(hold);
      if (!RunSystemTool({"umount", disk.string()}) || !RunSystemTool({"mount", "-t", "tmpfs", "none", hold.string()}) ||
          !mount(image, disk, type)) {
        ::_exit(kNoMount);
      }
      ::stat((disk / "take_NEW.wav").c_str(), &after);
    }
    if (after.st_dev == before.st_dev) {
      RunSystemTool({"umount", disk.string()});
      ::_exit(kSameNumber);
    }
    const StopPointRun again = Run(disk, {"take.wav"});
    WriteBytes(results / "again.txt", std::string(again.Exited(0) ? "status 0\n" : "not status 0\n") + again.output);
    WriteBytes(results / "destination.wav", ReadBytes(disk / "take_NEW.wav"));
    WriteBytes(results / "source-left.txt", std::string(fs::exists(disk / "take.wav") ? "left" : "gone"));
    RunSystemTool({"umount", disk.string()});
    RunSystemTool({"umount", (dir / "other").string()});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no " << type << " loop disk can be mounted here";
  if (WEXITSTATUS(status) == kSameNumber) GTEST_SKIP() << "the disk came back with the same device number";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string killed = ReadString(results / "killed.txt");
  ASSERT_EQ(killed.rfind("killed\n", 0), 0u) << killed;
  const std::string again = ReadString(results / "again.txt");
  EXPECT_EQ(again.rfind("status 0\n", 0), 0u) << again;
  EXPECT_NE(again.find(kUnfinished), std::string::npos) << again;
  EXPECT_EQ(ReadBytes(results / "destination.wav"), ReadBytes(results / "made.wav"));
  EXPECT_EQ(ReadString(results / "source-left.txt"), "gone") << again;
}

INSTANTIATE_TEST_SUITE_P(Disks, RerunAfterRemountTest, ::testing::Values("ext4", "exfat-fuse"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "ext4" ? std::string("Ext4") : std::string("ExfatFuse");
                         });

}  // namespace
