// A run held on an exFAT disk mounted through FUSE (which keeps no marks on
// files, so that the program keeps records of its temporary WAVs) while
// other runs start on the same recording: before and after the disk is
// mounted again and numbers its files anew. The held run is stopped from
// inside the built program (the preloaded StopSignalPoints library).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"
#include "StopPointRuns.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class HeldRunOnFuseDiskTest : public BatchTestBase {};

// A loop device of its own for image (beside the one a mount of it may still
// hold), as its name under /dev; "" when none could be set up.
std::string AnotherLoopDevice(const fs::path& image) {
  const std::string command = "losetup --find --show '" + image.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  std::string device = read && status == 0 ? line : "";
  while (!device.empty() && device.back() == '\n') device.pop_back();
  return device.rfind("/dev/", 0) == 0 ? device : "";
}

// What a run that met the held one printed and left: its status, the names
// in the folder and whether the held run's temporary WAV is as it was.
std::string WhatARunLeft(const StopPointRun& run, const fs::path& disk, const std::vector<uint8_t>& temporary) {
  std::string seen = run.Exited(1) ? "status 1\n" : "not status 1\n";
  for (const std::string& name : SortedNamesButTheLog(disk)) seen += name + "\n";
  seen += ReadBytes(disk / "take_TMP.WAV") == temporary ? "temporary untouched\n" : "temporary changed\n";
  return seen + "----\n" + run.output;
}

// Run 1 is held just before its temporary WAV, its bytes final and noted in
// its record, takes the destination's name. Run 2 on the same recording
// leaves that file alone and says another run is at work on it. The disk is
// then unmounted (run 1 keeps its open files on the old mount) and mounted
// again through another loop device: the file has another number, and is
// known to the record by its name and bytes alone. Run 3 must still leave it
// alone, for its writer still runs; then run 1 finishes a whole file.
// Only where the test may mount an exFAT disk image through FUSE.
TEST_F(HeldRunOnFuseDiskTest, ARunWorkingOnATemporaryKnownByItsBytesKeepsItAfterTheDiskIsMountedAgain) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  if (::geteuid() != 0) GTEST_SKIP() << "a FUSE disk on a loop device can be mounted by root only";
  const fs::path image = MakeTempDir("held-image") / "disk.img";
  if (!MakeExfatImage(image, 32 << 20)) GTEST_SKIP() << "no exFAT disk image can be made here";
  const fs::path disk = MakeTempDir("held-disk");
  const fs::path results = MakeTempDir("held-results");
  const fs::path release = results / "go";
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.5);
  WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  WriteProfileInt(kSettingsSection, "Delete After Processing", 0);
  CloseSettingsStore();
  constexpr int kNoMount = 77, kNotHeld = 78, kSameNumber = 79;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterPrivateMountNamespace() ||
        !RunSystemTool({"mount", "-t", "exfat-fuse", "-o", "loop", image.string(), disk.string()})) {
      ::_exit(kNoMount);
    }
    WriteBytes(disk / "take.wav", recording);
    std::fflush(nullptr);
    const pid_t first = ::fork();
    if (first == 0) {
      const StopPointRun held = RunUnattendedWithStopPoints(
          disk, {"take.wav"},
          {{"VELMAROD_HOLD_BEFORE_RENAME", "take_NEW.wav"}, {"VELMAROD_HOLD_UNTIL", release.string()}},
          std::chrono::seconds(45));
      WriteBytes(results / "first.txt", std::string(held.Exited(0) ? "status 0\n" : "not status 0\n") + held.output);
      ::_exit(0);
    }
    // Each wait ends on the event it waits for; its limit only catches a hang.
    const fs::path heldMark = release.string() + ".held";
    for (int i = 0; i < 300 && !fs::exists(heldMark) && ::waitpid(first, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto letGo = [&] {
      WriteBytes(release, std::string("go"));
      ::waitpid(first, nullptr, 0);
    };
    if (!fs::exists(heldMark)) {
      letGo();
      ::_exit(kNotHeld);
    }
    const std::vector<uint8_t> temporary = ReadBytes(disk / "take_TMP.WAV");
    struct stat before {};
    ::stat((disk / "take_TMP.WAV").c_str(), &before);
    WriteBytes(results / "temporary.wav", temporary);
    const StopPointRun second = RunUnattendedWithStopPoints(disk, {"take.wav"}, {}, std::chrono::seconds(30));
    WriteBytes(results / "second.txt", WhatARunLeft(second, disk, temporary));

    // Unmounted, the held run's files stay open on the old mount; the same
    // image through another loop device gives every file another number.
    // The old mount, where the held run goes on, stays in reach of the test
    // through its folder kept open.
    const int oldMount = ::open(disk.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string loop = AnotherLoopDevice(image);
    if (oldMount < 0 || ::umount2(disk.c_str(), MNT_DETACH) != 0 || loop.empty() ||
        !RunSystemTool({"mount", "-t", "exfat-fuse", loop, disk.string()})) {
      letGo();
      ::_exit(kNoMount);
    }
    struct stat after {};
    ::stat((disk / "take_TMP.WAV").c_str(), &after);
    if (after.st_dev == before.st_dev && after.st_ino == before.st_ino) {
      letGo();
      RunSystemTool({"umount", disk.string()});
      RunSystemTool({"losetup", "-d", loop});
      ::_exit(kSameNumber);
    }
    const StopPointRun third = RunUnattendedWithStopPoints(disk, {"take.wav"}, {}, std::chrono::seconds(30));
    WriteBytes(results / "third.txt", WhatARunLeft(third, disk, temporary));

    letGo();
    const fs::path finished = "/proc/self/fd/" + std::to_string(oldMount);
    std::string left;
    for (const std::string& name : SortedNamesButTheLog(finished)) left += name + "\n";
    WriteBytes(results / "left.txt", left);
    WriteBytes(results / "made.wav", ReadBytes(finished / "take_NEW.wav"));
    WriteBytes(results / "recording.wav", ReadBytes(finished / "take.wav"));
    ::close(oldMount);
    RunSystemTool({"umount", disk.string()});
    RunSystemTool({"losetup", "-d", loop});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no exFAT disk can be mounted here through FUSE";
  if (WEXITSTATUS(status) == kSameNumber) GTEST_SKIP() << "the disk mounted again kept its files' numbers";
  const std::string first = ReadString(results / "first.txt");
  ASSERT_NE(WEXITSTATUS(status), kNotHeld) << "the first run was never held\n" << first;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> temporary = ReadBytes(results / "temporary.wav");
  ASSERT_GT(temporary.size(), 44u) << first;
  for (const char* run : {"second.txt", "third.txt"}) {
    SCOPED_TRACE(run);
    const std::string seen = ReadString(results / run);
    EXPECT_EQ(seen.substr(0, seen.find("----\n")), "status 1\ntake.wav\ntake_TMP.WAV\ntemporary untouched\n") << seen;
    EXPECT_NE(seen.find("another run of this program (process "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Success"), std::string::npos) << seen;
  }
  // On the same mount the second run sees the first one's lock on the
  // recording; after the remount nothing can tell whose file it is, and the
  // report claims neither.
  EXPECT_NE(ReadString(results / "second.txt").find("take.wav is being processed by another run of this program"),
            std::string::npos);
  EXPECT_NE(ReadString(results / "third.txt").find("for this file or for another file of the same name"),
            std::string::npos)
      << ReadString(results / "third.txt");
  EXPECT_EQ(first.rfind("status 0\n", 0), 0u) << first;
  EXPECT_NE(first.find("Success: take_NEW.wav is the new file"), std::string::npos) << first;
  EXPECT_EQ(ReadString(results / "left.txt"), "take.wav\ntake_NEW.wav\n") << first;
  EXPECT_EQ(ReadBytes(results / "recording.wav"), recording);
  // Whole: the destination is the temporary WAV whose bytes were final.
  EXPECT_EQ(ReadBytes(results / "made.wav"), temporary) << first;
}

}  // namespace
