// Runs on an exFAT disk mounted through FUSE (which keeps no marks on files,
// so that the program keeps records of its temporary WAVs) around the disk
// being mounted again, when it numbers its files anew: a run held while
// other runs start on the same recording, and a run killed while its
// decoder writes the temporary WAV, whose command is then given again. The
// runs are held and killed from inside the built program (the preloaded
// StopSignalPoints library).
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"
#include "StopPointRuns.h"
#include "support/ExternalEncoders.h"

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

// ---- A kill while the decoder writes, then the disk mounted again --------

constexpr int kNoFuseDisk = 77, kSameIdentity = 78;

// Whether a FUSE process still serves the disk mounted on folder: its
// command line names the folder.
bool FuseProcessServes(const fs::path& folder) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return false;
  bool serves = false;
  for (dirent* e; !serves && (e = ::readdir(processes)) != nullptr;) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string line = ReadString(fs::path("/proc") / e->d_name / "cmdline");
    serves = line.find("exfat") != std::string::npos && line.find(folder.string()) != std::string::npos;
  }
  ::closedir(processes);
  return serves;
}

// Runs work in a process of its own with the exFAT image mounted on folder
// through FUSE, in a mount and process namespace of its own: when that
// process ends, however it ends (its work done, the test ended by its time
// limit, which kills it with the test), the system ends every process of
// the namespace, the FUSE process too, and the mount goes with it. Returns
// work's status; kNoFuseDisk when the disk could not be mounted; -1 when
// the process did not end within limit (it was then killed).
int RunOnFuseDisk(const fs::path& image, const fs::path& folder, std::chrono::seconds limit,
                  const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t outer = ::fork();
  if (outer < 0) return -1;
  if (outer == 0) {
    DieWithTheTest();
    if (!EnterPrivateMountNamespace() || ::unshare(CLONE_NEWPID) != 0) ::_exit(kNoFuseDisk);
    const pid_t init = ::fork();
    if (init < 0) ::_exit(kNoFuseDisk);
    if (init == 0) {
      // The first process of the namespace: the others end with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Process numbers as this namespace knows them, which the program
      // writes into its records.
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
          !RunSystemTool({"mount", "-t", "exfat-fuse", "-o", "loop", image.string(), folder.string()})) {
        ::_exit(kNoFuseDisk);
      }
      ::_exit(work());
    }
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  }
  int status = 0;
  if (!WaitForChildToEnd(outer, status, limit)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unmounts folder once nothing holds the disk any more (a killed run's
// decoder ends a moment after its run).
bool UnmountWhenFree(const fs::path& folder) {
  for (int i = 0; i < 300; ++i) {
    if (RunSystemTool({"umount", folder.string()})) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// An Ogg source restored into an MP3 in place ("Old File Suffix" _OLD, the
// restored file under the listed name), its source deleted after: the run
// is killed while the temporary WAV is being made of it, the recording
// already under its old-suffix name: while the decoder writes it, or, for a
// chained Ogg file (two streams one after the other), while the second
// stream's samples are added to the first one's. The disk is then mounted
// again through another loop device, which numbers every file anew, and the
// same command is given again: it knows the temporary WAV by the token it
// carries and finishes the work, the restored file as an unbroken run makes
// it, the source in the disk's trash, nothing else left.
TEST_F(HeldRunOnFuseDiskTest, AKillWhileTheDecoderWritesThenARemountFinishesOnTheSameCommand) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  if (::geteuid() != 0) GTEST_SKIP() << "a FUSE disk on a loop device can be mounted by root only";
  if (FindTool("oggenc").empty()) GTEST_SKIP() << "oggenc (vorbis-tools) is not installed";
  struct Case {
    const char* what;
    int streams;
    std::pair<const char*, const char*> kill;
    const char* scratch;  // what the kill leaves beside the temporary WAV
  };
  const Case cases[] = {
      {"while the decoder writes", 1, {"VELMAROD_KILL_RUN_AT_DECODED", "300000:t2_TMP.WAV"}, ""},
      {"while a chained file's second stream is added", 2, {"VELMAROD_KILL_BEFORE_TRUNCATE", "1:t2_TMP.WAV"},
       "t2_TMP-XXXXXX.wav\n"},
  };
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  WriteProfileString(kSettingsSection, "New File Suffix", "");
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
  CloseSettingsStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = MakeTempDir("killed-decoder");
    std::vector<uint8_t> source;
    for (int i = 0; i < c.streams; ++i) {
      WriteBytes(work / "in.wav", MakeWav(1, 16, 2, 44100, 12.0 / c.streams + i));
      ASSERT_TRUE(EncodeInFolder("oggenc", {"-Q", "-o", "{out}", "{in}"}, work, "part.ogg"));
      const std::vector<uint8_t> part = ReadBytes(work / "part.ogg");
      source.insert(source.end(), part.begin(), part.end());
    }
    const fs::path image = work / "disk.img";
    if (!MakeExfatImage(image, 64 << 20)) GTEST_SKIP() << "no exFAT disk image can be made here";
    const fs::path disk = MakeTempDir("killed-decoder-disk");
    const fs::path results = MakeTempDir("killed-decoder-results");

    const int status = RunOnFuseDisk(image, disk, std::chrono::seconds(150), [&]() -> int {
      // What an unbroken run makes of the same source, in a folder of its own.
      fs::create_directories(disk / "whole");
      WriteBytes(disk / "whole" / "t2.ogg", source);
      const StopPointRun whole =
          RunUnattendedWithStopPoints(disk / "whole", {"t2.ogg"}, {}, std::chrono::seconds(60));
      WriteBytes(results / "whole.txt", whole.output);
      WriteBytes(results / "whole.mp3", ReadBytes(disk / "whole" / "t2.mp3"));

      WriteBytes(disk / "t2.ogg", source);
      const StopPointRun killed = RunUnattendedWithStopPoints(disk, {"t2.ogg"}, {c.kill}, std::chrono::seconds(60));
      std::string left = killed.Killed() ? "killed\n" : "not killed\n";
      for (std::string name : SortedNamesButTheLog(disk)) {
        // A scratch file's name of random letters.
        if (name.size() == 17 && name.rfind("t2_TMP-", 0) == 0 && name.substr(13) == ".wav") name = "t2_TMP-XXXXXX.wav";
        left += name + "\n";
      }
      WriteBytes(results / "killed.txt", left + "----\n" + killed.output);

      // Mounted again through another loop device: the one the disk is on
      // now stays held meanwhile, so that the disk gets another number.
      struct stat before {};
      ::stat((disk / "t2_TMP.WAV").c_str(), &before);
      const std::string loop = "/dev/loop" + std::to_string(minor(before.st_dev));
      const int held = major(before.st_dev) == 7 ? ::open(loop.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (!UnmountWhenFree(disk) ||
          !RunSystemTool({"mount", "-t", "exfat-fuse", "-o", "loop", image.string(), disk.string()})) {
        return kNoFuseDisk;
      }
      if (held >= 0) ::close(held);
      struct stat after {};
      ::stat((disk / "t2_TMP.WAV").c_str(), &after);
      if (after.st_dev == before.st_dev && after.st_ino == before.st_ino) return kSameIdentity;

      const StopPointRun again = RunUnattendedWithStopPoints(disk, {"t2.ogg"}, {}, std::chrono::seconds(60));
      std::string seen = again.Exited(0) ? "status 0\n" : "not status 0\n";
      for (const std::string& name : SortedNamesButTheLog(disk)) seen += name + "\n";
      WriteBytes(results / "again.txt", seen + "----\n" + again.output);
      WriteBytes(results / "again.mp3", ReadBytes(disk / "t2.mp3"));
      // The source went to the trash of its disk.
      std::string trashed;
      for (const std::string& name : SortedNames(disk / ".Trash-0" / "files")) {
        if (ReadBytes(disk / ".Trash-0" / "files" / name) == source) trashed += name + "\n";
      }
      WriteBytes(results / "trashed.txt", trashed);
      return UnmountWhenFree(disk) ? 0 : kNoFuseDisk;
    });
    EXPECT_FALSE(FuseProcessServes(disk)) << "a FUSE process still serves " << disk;
    if (status == kNoFuseDisk) GTEST_SKIP() << "no exFAT disk can be mounted here through FUSE";
    if (status == kSameIdentity) GTEST_SKIP() << "the disk mounted again kept its files' numbers";
    ASSERT_EQ(status, 0) << ReadString(results / "killed.txt");
    const std::string whole = ReadString(results / "whole.txt");
    ASSERT_NE(whole.find("All files processed."), std::string::npos) << whole;
    const std::string killed = ReadString(results / "killed.txt");
    // Killed while the temporary WAV was made, the recording under its
    // old-suffix name.
    ASSERT_EQ(killed.substr(0, killed.find("----\n")),
              std::string("killed\n.Trash-0\nt2_OLD.ogg\n") + c.scratch + "t2_TMP.WAV\nwhole\n")
        << killed;
    const std::string again = ReadString(results / "again.txt");
    EXPECT_EQ(again.substr(0, again.find("----\n")), "status 0\n.Trash-0\nt2.mp3\nwhole\n") << again;
    EXPECT_NE(again.find("Success: t2.mp3 is the new file"), std::string::npos) << again;
    EXPECT_EQ(ReadBytes(results / "again.mp3"), ReadBytes(results / "whole.mp3")) << again;
    EXPECT_FALSE(ReadBytes(results / "whole.mp3").empty());
    // The unbroken run's source and this one's.
    EXPECT_EQ(CountOf(ReadString(results / "trashed.txt"), "\n"), 2u) << ReadString(results / "trashed.txt");
  }
}

}  // namespace
