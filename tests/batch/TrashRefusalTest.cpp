// "Delete After Processing" moves a source to the desktop's trash, where the
// user can take it back. A trash folder that is there but cannot be written
// (left owned by root by a run under sudo, or without any permission) is no
// disk without a trash: the source stays where it is, the run ends with
// status 1, and the report names the folder and how to mend it. The built
// program runs as a user whom the folder's permissions stop: the test's own
// user, or, when the tests run as root (whom no permission stops), another
// user in a child process. Once the user has mended the trash as the
// report says, the same command finishes the work.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "ProgramAsUser.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"


using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct TrashCase {
  const char* what;
  bool rootOwned;      // the trash folder belongs to root (else to the user, with no permission at all)
  const char* mend;    // what the report tells the user to do
  const char* inner;   // the folder of the trash that is refused: "" the trash itself, or "files", "info"
};

class TrashRefusalTest : public BatchTestBase, public ::testing::WithParamInterface<TrashCase> {};

TEST_P(TrashRefusalTest, ATrashFolderTheUserCannotWriteKeepsTheSourceAndTheReportSaysHowToMendIt) {
  const TrashCase& c = GetParam();
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  if (c.rootOwned && !RunsAsRoot()) {
    GTEST_SKIP() << "a folder owned by root cannot be made without root: the tests run as user " << ::geteuid();
  }
  const fs::path home = MakeTempDir("trash-home");
  for (const char* sub : {"home", "config", "data", "cache", "music"}) fs::create_directories(home / sub);
  const fs::path music = home / "music";
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(music / "a.wav", recording);
  WriteRunSettings(home / "settings.rgk", {"Minimize Big Clicks"}, {{"Create Log Files", "0"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
  const fs::path trash = home / "data" / "Trash";
  fs::create_directories(trash / "info");
  fs::create_directories(trash / "files");
  GiveToProgramUser(home);
  LetProgramUserReach(home);
  if (c.rootOwned) {
    for (const fs::path& folder : {trash, trash / "info", trash / "files"}) {
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0) << folder;
      ::chmod(folder.c_str(), 0700);
    }
  } else {
    ::chmod((trash / c.inner).c_str(), *c.inner != '\0' ? 0500 : 0);
  }
  // The folders are the test's own again, whatever happens below.
  struct GiveBack {
    fs::path trash;
    ~GiveBack() {
      for (const fs::path& folder : {trash, trash / "info", trash / "files"}) {
        ::chmod(folder.c_str(), 0700);
        ::chown(folder.c_str(), ::geteuid(), ::getegid());
      }
    }
  } giveBack{trash};

  int status = -1;
  std::string output;
  ASSERT_TRUE(RunProgramAsUser(home, music, {"/tbm", "/cfg=" + (home / "settings.rgk").string(), "a.wav"}, status,
                               output))
      << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  ASSERT_NE(WEXITSTATUS(status), 5) << "the program could not run as user " << kOtherUser;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("Success: a_NEW.wav is the new file"), std::string::npos) << output;
  EXPECT_EQ(ReadBytes(music / "a.wav"), recording) << output;
  EXPECT_EQ(output.find("was deleted"), std::string::npos) << output;
  EXPECT_NE(output.find("File a.wav could not be moved to the trash, and was kept."), std::string::npos) << output;
  EXPECT_NE(output.find("the trash folder " + trash.string() + " cannot be written"), std::string::npos) << output;
  EXPECT_NE(output.find(c.mend), std::string::npos) << output;

  // Mended as the report says, the same command finishes the work: the
  // restored file is the one the first run made and checked, and the
  // source goes to the trash.
  const std::vector<uint8_t> made = ReadBytes(music / "a_NEW.wav");
  if (c.rootOwned) {
    for (const fs::path& folder : {trash, trash / "info", trash / "files"}) {
      ASSERT_EQ(::chown(folder.c_str(), RunsAsRoot() ? kOtherUser : ::geteuid(),
                        RunsAsRoot() ? kOtherGroup : ::getegid()),
                0);
    }
  } else {
    ::chmod((trash / c.inner).c_str(), 0700);
  }
  ASSERT_TRUE(RunProgramAsUser(home, music, {"/tbm", "/cfg=" + (home / "settings.rgk").string(), "a.wav"}, status,
                               output))
      << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("File a.wav was moved to the trash"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(music / "a.wav"));
  EXPECT_EQ(ReadBytes(trash / "files" / "a.wav"), recording);
  EXPECT_EQ(ReadBytes(music / "a_NEW.wav"), made);
}

INSTANTIATE_TEST_SUITE_P(
    Trash, TrashRefusalTest,
    ::testing::Values(TrashCase{"without any permission", false, "(Permission denied): give your user the right to "
                                                                 "write it (chmod -R u+rwX ", ""},
                      TrashCase{"left owned by root by a run under sudo", true,
                                "(it belongs to root): give it back to your user (sudo chown -R ", ""},
                      // Its files folder alone may not be written: the mend
                      // is the same, not what the system says of the move.
                      TrashCase{"its files folder not writable", false,
                                "(Permission denied): give your user the right to write it (chmod -R u+rwX ", "files"}));

}  // namespace

namespace {

// A disk that holds no trash folder of the user yet, on which none can be
// made: the disk is full, it has no inode left, or its top folder is root's
// and the user may not write it. Such a disk could hold a trash: the source
// stays where it is, the run ends with status 1, and the report says why
// and how to mend it. The disk is a small ext4 disk mounted through a loop
// device in a mount namespace of the test's own, and the destination is
// written to another disk.
struct UnmadeTrashCase {
  const char* what;
  int inodes;      // of the disk (0: mkfs.ext4's own count)
  enum class Fill { Nothing, Blocks, Inodes } fill;
  bool topWritable;  // the disk's top folder lets everyone make folders in it
  const char* said;  // what the report says of the trash folder
};

class TrashNotMadeTest : public BatchTestBase, public ::testing::WithParamInterface<UnmadeTrashCase> {};

// Fills the disk at folder as root: a file as long as it takes blocks, or
// empty files as long as there are inodes.
void FillDisk(const fs::path& folder, UnmadeTrashCase::Fill fill) {
  if (fill == UnmadeTrashCase::Fill::Blocks) {
    const int fd = ::open((folder / "fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(64 * 1024, 0);
    for (size_t size = block.size(); size > 0; size /= 2) {
      while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    ::fsync(fd);
    ::close(fd);
  } else if (fill == UnmadeTrashCase::Fill::Inodes) {
    for (int i = 0; i < 100000; ++i) {
      const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
    }
  }
}

// What the child process that a test on a disk of its own forks exits with,
// beside kNoLoopDisk: it ran, or the program could not run as its user.
enum : int { kRan = 0, kNoUser = 78 };

// A run of the program on a disk of its own: a small ext4 disk image that a
// child process mounts on home/disk, with the take music/take.wav on it,
// restored into home/out with home's settings. What the child saw goes to
// the results folder for the test.
struct OwnDiskRun {
  fs::path home;
  fs::path image;
  fs::path disk;
  fs::path results;
  std::vector<uint8_t> recording;
};

// Makes the home, the settings and the disk image (of `inodes` files, 0:
// mkfs.ext4's own count) of a run, named after name. False when no ext4 disk
// image can be made here.
bool PrepareOwnDisk(const std::string& name, int inodes, OwnDiskRun& run) {
  run.home = MakeTempDir(name);
  for (const char* sub : {"home", "config", "data", "cache", "out", "disk"}) fs::create_directories(run.home / sub);
  run.image = MakeTempDir(name + "-image") / "disk.img";
  if (!MakeExt4Image(run.image, 8 << 20, inodes)) return false;
  run.recording = MakeWav(1, 16, 2, 44100, 1.0);
  WriteRunSettings(run.home / "settings.rgk", {"Minimize Big Clicks"}, {{"Create Log Files", "0"}},
                   {{"Output Format", "WAV"},
                    {"Old File Suffix", ""},
                    {"New File Suffix", "_NEW"},
                    {"Destination Directory", (run.home / "out").string() + "/"}});
  run.disk = run.home / "disk";
  run.results = MakeTempDir(name + "-results");
  return true;
}

// Why a run on a disk of its own cannot be made here, for the test to be
// skipped: the program is not built, only root mounts a loop disk, or no
// disk image can be made. "" when it can, with `run` prepared as
// PrepareOwnDisk prepares it.
std::string WhyNoOwnDisk(const std::string& name, int inodes, OwnDiskRun& run) {
  std::ostringstream why;
  if (!fs::exists(BuiltProgramPath())) {
    why << "program not built: " << BuiltProgramPath();
  } else if (!RunsAsRoot()) {
    why << "a loop disk can be mounted by root only: the tests run as user " << ::geteuid();
  } else if (!PrepareOwnDisk(name, inodes, run)) {
    why << "no ext4 disk image can be made here (mkfs.ext4)";
  }
  return why.str();
}

// In the child, with the disk mounted: puts the take into music/ on the
// disk, given to the program's user when the program runs as that user.
// Returns the music folder.
fs::path PutTakeOnDisk(const OwnDiskRun& run, bool toProgramUser) {
  const fs::path music = run.disk / "music";
  fs::create_directories(music);
  WriteBytes(music / "take.wav", run.recording);
  if (toProgramUser) {
    ::chown(music.c_str(), kOtherUser, kOtherGroup);
    ::chown((music / "take.wav").c_str(), kOtherUser, kOtherGroup);
  }
  return music;
}

// In the child: restores the take as the program's user (as root when
// keepRoot) and keeps in the results folder what the program printed
// (output.txt), its exit status (status.txt: -1 when it did not end by
// itself) and whether the take is still there as it was (kept.txt). False,
// with nothing kept, when the program could not run as its user.
bool RestoreTakeOnDisk(const OwnDiskRun& run, const fs::path& music, bool keepRoot) {
  int status = -1;
  std::string output;
  const bool ended = RunProgramAsUser(run.home, music,
                                      {"/tbm", "/cfg=" + (run.home / "settings.rgk").string(), "take.wav"}, status,
                                      output, keepRoot);
  if (!keepRoot && ended && WIFEXITED(status) && WEXITSTATUS(status) == 5) return false;
  WriteBytes(run.results / "output.txt", output);
  WriteBytes(run.results / "status.txt", std::to_string(ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  WriteBytes(run.results / "kept.txt", std::string(ReadBytes(music / "take.wav") == run.recording ? "yes" : "no"));
  return true;
}

TEST_P(TrashNotMadeTest, ADiskOnWhichNoTrashCanBeMadeKeepsTheSourceAndTheReportSaysWhy) {
  const UnmadeTrashCase& c = GetParam();
  OwnDiskRun run;
  const std::string noDisk = WhyNoOwnDisk("unmade-trash", c.inodes, run);
  if (!noDisk.empty()) GTEST_SKIP() << noDisk;
  GiveToProgramUser(run.home);
  LetProgramUserReach(run.home);
  const fs::path& disk = run.disk;
  const fs::path& results = run.results;
  const int ran = RunWithExt4Image(run.image, disk, [&] {
    const fs::path music = PutTakeOnDisk(run, true);
    ::chmod(disk.c_str(), c.topWritable ? 01777 : 0755);
    FillDisk(disk, c.fill);
    if (!RestoreTakeOnDisk(run, music, false)) return int{kNoUser};
    WriteBytes(results / "trash.txt", std::string(fs::exists(disk / ".Trash-65534") ? "made" : "none"));
    return int{kRan};
  });
  ASSERT_NE(ran, -1) << "the child process did not end by itself";
  if (ran == kNoLoopDisk) GTEST_SKIP() << "no loop disk can be mounted here";
  ASSERT_NE(ran, kNoUser) << "the program could not run as user " << kOtherUser;
  const std::string output = ReadString(results / "output.txt");
  EXPECT_EQ(ReadString(results / "status.txt"), "1") << output;
  EXPECT_EQ(ReadString(results / "kept.txt"), "yes") << output;
  EXPECT_EQ(ReadString(results / "trash.txt"), "none") << output;
  EXPECT_EQ(output.find("was deleted"), std::string::npos) << output;
  EXPECT_NE(output.find("Success: "), std::string::npos) << output;
  EXPECT_NE(output.find("File take.wav could not be moved to the trash, and was kept."), std::string::npos) << output;
  const std::string said = "the trash folder " + (disk / ".Trash-65534").string() + " cannot be made: " + c.said;
  EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(
    Disk, TrashNotMadeTest,
    ::testing::Values(UnmadeTrashCase{"full", 0, UnmadeTrashCase::Fill::Blocks, true, "its disk is full"},
                      UnmadeTrashCase{"out of inodes", 64, UnmadeTrashCase::Fill::Inodes, true,
                                      "its disk has room for no more files (it has no free inodes left)"},
                      UnmadeTrashCase{"its top folder root's", 0, UnmadeTrashCase::Fill::Nothing, false,
                                      "the top folder "}));

}  // namespace

namespace {

// A disk whose top folder holds a shared trash folder (.Trash, sticky like
// /tmp), in which the user's own folder may not be written, and whose top
// folder the user may not write: the trash refused is that shared trash's
// folder of the user, named with its mend, never a .Trash-UID that is not
// there. Only where the test may mount a disk image.
TEST(SharedTrashTest, ASharedTrashFolderOfTheUserThatCannotBeWrittenIsNamedWithItsMend) {
  OwnDiskRun run;
  const std::string noDisk = WhyNoOwnDisk("shared-trash", 0, run);
  if (!noDisk.empty()) GTEST_SKIP() << noDisk;
  GiveToProgramUser(run.home);
  LetProgramUserReach(run.home);
  const fs::path& disk = run.disk;
  const fs::path& results = run.results;
  const int ran = RunWithExt4Image(run.image, disk, [&] {
    const fs::path music = PutTakeOnDisk(run, true);
    ::chmod(disk.c_str(), 0755);
    const fs::path shared = disk / ".Trash";
    const fs::path own = shared / std::to_string(kOtherUser);
    fs::create_directories(own);
    ::chmod(shared.c_str(), 01777);
    ::chown(own.c_str(), kOtherUser, kOtherGroup);
    ::chmod(own.c_str(), 0500);
    return RestoreTakeOnDisk(run, music, false) ? int{kRan} : int{kNoUser};
  });
  ASSERT_NE(ran, -1) << "the child process did not end by itself";
  if (ran == kNoLoopDisk) GTEST_SKIP() << "no loop disk can be mounted here";
  ASSERT_NE(ran, kNoUser) << "the program could not run as user " << kOtherUser;
  const std::string output = ReadString(results / "output.txt");
  EXPECT_EQ(ReadString(results / "status.txt"), "1") << output;
  EXPECT_EQ(ReadString(results / "kept.txt"), "yes") << output;
  EXPECT_NE(output.find("File take.wav could not be moved to the trash, and was kept."), std::string::npos) << output;
  const std::string own = (disk / ".Trash" / std::to_string(kOtherUser)).string();
  EXPECT_NE(output.find("the trash folder " + own + " cannot be written (Permission denied): give your user the right "
                        "to write it (chmod -R u+rwX " + own + ")"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find(".Trash-" + std::to_string(kOtherUser)), std::string::npos) << output;
}

// Run as root, on a disk of its own (a small ext4 disk mounted through a loop
// device, as above): a trash folder that cannot be made because the disk is
// full (ext4 keeps blocks back that even root cannot have, and reports them
// free), or whose files folder is a file. The report gives the reason and the
// way out, and keeps the program's own places of failure (" - Module Audio,
// line N") for the session log.
struct RootTrashCase {
  const char* what;
  bool fill;          // the disk is filled
  bool filesIsAFile;  // .Trash-0/files is a file
  bool emptyTrash;    // .Trash-0 is there, without its inner folders
  const char* said;   // what the report says, after the disk's folder
};

class RootTrashRefusalTest : public BatchTestBase, public ::testing::WithParamInterface<RootTrashCase> {};

TEST_P(RootTrashRefusalTest, TheReportGivesTheReasonAndTheWayOut) {
  const RootTrashCase& c = GetParam();
  OwnDiskRun run;
  const std::string noDisk = WhyNoOwnDisk("root-trash", 0, run);
  if (!noDisk.empty()) GTEST_SKIP() << noDisk;
  const fs::path& disk = run.disk;
  const fs::path& results = run.results;
  const int ran = RunWithExt4Image(run.image, disk, [&] {
    const fs::path music = PutTakeOnDisk(run, false);
    if (c.filesIsAFile) {
      fs::create_directories(disk / ".Trash-0" / "info");
      ::chmod((disk / ".Trash-0").c_str(), 0700);
      WriteBytes(disk / ".Trash-0" / "files", std::string("not a folder"));
    }
    if (c.emptyTrash) {
      fs::create_directories(disk / ".Trash-0");
      ::chmod((disk / ".Trash-0").c_str(), 0700);
    }
    if (c.fill) FillDisk(disk, UnmadeTrashCase::Fill::Blocks);
    RestoreTakeOnDisk(run, music, true);
    return int{kRan};
  });
  ASSERT_NE(ran, -1) << "the child process did not end by itself";
  if (ran == kNoLoopDisk) GTEST_SKIP() << "no loop disk can be mounted here";
  const std::string output = ReadString(results / "output.txt");
  EXPECT_EQ(ReadString(results / "status.txt"), "1") << output;
  EXPECT_EQ(ReadString(results / "kept.txt"), "yes") << output;
  EXPECT_NE(output.find("Success: "), std::string::npos) << output;
  EXPECT_NE(output.find("File take.wav could not be moved to the trash, and was kept."), std::string::npos) << output;
  const std::string said = disk.string() + c.said;
  EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
  EXPECT_EQ(output.find("Module Audio"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Root, RootTrashRefusalTest,
    ::testing::Values(RootTrashCase{"a full disk", true, false, false,
                                    "/.Trash-0 cannot be made: its disk is full: free some room on it"},
                      RootTrashCase{"a full disk whose trash folder is still empty", true, false, true,
                                    "/.Trash-0 cannot be written: its disk is full: free some room on it"},
                      RootTrashCase{"a file in place of the files folder", false, true, false,
                                    "/.Trash-0/files is no folder: move it away, so that the trash folder can be made "
                                    "there"}));

}  // namespace
