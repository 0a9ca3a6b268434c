// What a run killed at an unlucky moment leaves behind, and what a later run
// makes of it: a recording under its old-suffix name, the scratch files of a
// decoder, a trash entry without its file. A later run takes up the
// recording under its listed name and clears what it can prove its own;
// anything else stays. The kills come from inside the built program at exact
// points (the preloaded StopSignalPoints library).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "StopPointRuns.h"
#include "batch/EntryFiles.h"
#include "batch/TrashLeftovers.h"
#include "core/OwnFileMark.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The trash and the notes of moves to it as a new user's are: empty.
void EmptyTrash() {
  fs::remove_all(TestTrashFolder());
  fs::remove_all(TrashMoveNotesFolder());
}

class KilledRunLeftoversTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  }
  // Runs the built program with the stop points loaded and `variables` set.
  StopPointRun Run(const std::vector<std::string>& args,
                   const std::vector<std::pair<const char*, std::string>>& variables = {}) {
    return RunUnattendedWithStopPoints(dir, args, variables, std::chrono::seconds(40));
  }
};

// Killed the moment b.wav took its old-suffix name: b_OLD.wav and the
// temporary WAV stay. The next run of the folder takes b_OLD.wav up as b.wav
// (not as a recording of its own, which would be trashed as b_OLD_OLD.wav),
// takes over the temporary WAV, and leaves nothing of the killed run behind.
TEST_F(KilledRunLeftoversTest, TheFolderRunAfterAKillInPlaceTakesTheRecordingUpUnderItsListedName) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const std::vector<uint8_t> b = MakeWav(1, 16, 2, 44100, 2.0);
  const std::vector<uint8_t> c = MakeWav(1, 16, 1, 22050, 1.0);
  WriteBytes(dir / "b.wav", b);
  WriteBytes(dir / "c.wav", c);
  WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);

  StopPointRun killed = Run({"b.wav", "c.wav"}, {{"VELMAROD_KILL_AT_RENAME", "b_OLD.wav"}});
  ASSERT_TRUE(killed.ended);
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.output;
  ASSERT_EQ(SortedNames(dir), (std::vector<std::string>{"b_OLD.wav", "b_TMP.WAV", "c.wav"}));

  const StopPointRun again = Run({"/fl=*"});
  ASSERT_TRUE(again.ended) << again.output;
  EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0) << again.output;
  EXPECT_NE(again.output.find("Success: b_NEW.wav is the new file"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("Success: c_NEW.wav is the new file"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find("b_OLD_"), std::string::npos) << again.output;
  EXPECT_EQ(SortedNames(dir), (std::vector<std::string>{"b_NEW.wav", "c_NEW.wav"})) << again.output;
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "b_OLD.wav")), b);
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "c_OLD.wav")), c);
}

// On a disk that makes no file without a name (exFAT through FUSE), the
// run's probe of whether its folder takes files has a name for an instant.
// Killed just before the probe is removed, the run leaves it beside the
// recordings; the next run takes it away and leaves only its own result.
// Only where the test may mount an exFAT disk image through FUSE.
TEST_F(KilledRunLeftoversTest, TheWritableProbeAKilledRunLeftOnAFuseDiskIsTakenAwayByTheNextRun) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  if (::geteuid() != 0) GTEST_SKIP() << "a FUSE disk on a loop device can be mounted by root only";
  const fs::path image = MakeTempDir("probe-image") / "disk.img";
  if (!MakeExfatImage(image, 32 << 20)) GTEST_SKIP() << "no exFAT disk image can be made here";
  const fs::path disk = MakeTempDir("probe-disk");
  const fs::path results = MakeTempDir("probe-results");
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.0);
  WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
  WriteProfileInt(kSettingsSection, "Delete After Processing", 0);
  CloseSettingsStore();
  constexpr int kNoMount = 77;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterPrivateMountNamespace() ||
        !RunSystemTool({"mount", "-t", "exfat-fuse", "-o", "loop", image.string(), disk.string()})) {
      ::_exit(kNoMount);
    }
    // An unbroken run numbers the changes; the probe's removal is one.
    const fs::path first = disk / "first";
    const fs::path second = disk / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    WriteBytes(first / "take.wav", recording);
    WriteBytes(second / "take.wav", recording);
    const std::string trace = (results / "trace.txt").string();
    const StopPointRun traced = RunUnattendedWithStopPoints(
        first, {"take.wav"}, {{"VELMAROD_EVENT_FOLDERS", first.string()}, {"VELMAROD_EVENT_TRACE", trace}},
        std::chrono::seconds(60));
    std::string number;
    std::istringstream lines(ReadString(trace));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" unlink ") != std::string::npos && line.find("/vd") != std::string::npos) {
        number = line.substr(0, line.find(' '));
        break;
      }
    }
    WriteBytes(results / "traced.txt", std::string(traced.Exited(0) ? "status 0\n" : "not status 0\n") +
                                           "probe removal: " + number + "\n" + traced.output);
    const StopPointRun killed = RunUnattendedWithStopPoints(
        second, {"take.wav"}, {{"VELMAROD_EVENT_FOLDERS", second.string()}, {"VELMAROD_KILL_BEFORE_EVENT", number}},
        std::chrono::seconds(60));
    std::string left;
    for (const std::string& name : SortedNamesButTheLog(second)) left += name + "\n";
    WriteBytes(results / "killed.txt", std::string(killed.Killed() ? "killed\n" : "not killed\n") + left);
    const StopPointRun again = RunUnattendedWithStopPoints(second, {"take.wav"}, {}, std::chrono::seconds(60));
    std::string after;
    for (const std::string& name : SortedNamesButTheLog(second)) after += name + "\n";
    WriteBytes(results / "again.txt", std::string(again.Exited(0) ? "status 0\n" : "not status 0\n") + after);
    WriteBytes(results / "again-output.txt", again.output);
    RunSystemTool({"umount", disk.string()});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no exFAT disk can be mounted here through FUSE";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string traced = ReadString(results / "traced.txt");
  ASSERT_EQ(traced.rfind("status 0\n", 0), 0u) << traced;
  ASSERT_EQ(traced.find("probe removal: \n"), std::string::npos) << "this disk's probe had no name\n" << traced;
  const std::string killed = ReadString(results / "killed.txt");
  ASSERT_EQ(killed.rfind("killed\n", 0), 0u) << killed;
  ASSERT_NE(killed.find("\nvd"), std::string::npos) << "the killed run left no probe\n" << killed;
  EXPECT_EQ(ReadString(results / "again.txt"), "status 0\ntake.wav\ntake_NEW.wav\n")
      << ReadString(results / "again-output.txt");
}

// Killed the moment the MP3 decoder's side file beside the temporary WAV
// takes its name: the side file and the temporary WAV stay. The next run on
// the file clears both and leaves only its own result.
TEST_F(KilledRunLeftoversTest, TheNextRunClearsTheDecodersSideFileAKilledRunLeft) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const std::vector<uint8_t> mp3 = MakeMp3Frames(44100, 3.0);
  WriteBytes(dir / "x.mp3", mp3);

  const StopPointRun killed = Run({"x.mp3"}, {{"VELMAROD_KILL_AT_NAMING", "x_TMP-"}});
  ASSERT_TRUE(killed.ended);
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
      << "the side file was never made\n" << killed.output;
  std::vector<std::string> left = SortedNames(dir);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0], "x.mp3");
  EXPECT_EQ(left[1].rfind("x_TMP-", 0), 0u) << left[1];
  EXPECT_EQ(left[2], "x_TMP.WAV");

  const StopPointRun again = Run({"x.mp3"});
  ASSERT_TRUE(again.ended) << again.output;
  EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0) << again.output;
  EXPECT_EQ(SortedNames(dir), (std::vector<std::string>{"x.mp3", "x_NEW.wav"})) << again.output;
  EXPECT_EQ(ReadBytes(dir / "x.mp3"), mp3);
}

// Killed the moment the trash entry's information took its name, before
// the source was moved: the information stays without its file, which a
// file manager would show as a trashed file that is not there. The next run
// deletes it, and finishes the work: the recording goes to the trash under
// an entry of its own, whose information has its file.
TEST_F(KilledRunLeftoversTest, TheNextRunClearsATrashEntryThatAKilledMoveLeftWithoutItsFile) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  EmptyTrash();
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "x.wav", wav);
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);

  const StopPointRun killed = Run({"x.wav"}, {{"VELMAROD_KILL_AT_RENAME", ".trashinfo"}});
  ASSERT_TRUE(killed.ended);
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.output;
  ASSERT_EQ(SortedNames(TestTrashFolder() / "info"), std::vector<std::string>{"x.wav.trashinfo"});
  ASSERT_TRUE(SortedNames(TestTrashFolder() / "files").empty());

  const StopPointRun again = Run({"x.wav"});
  ASSERT_TRUE(again.ended) << again.output;
  EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0) << again.output;
  EXPECT_EQ(SortedNames(TestTrashFolder() / "info"), std::vector<std::string>{"x.wav.trashinfo"}) << again.output;
  EXPECT_EQ(SortedNames(TestTrashFolder() / "files"), std::vector<std::string>{"x.wav"});
  EXPECT_TRUE(SortedNames(TrashMoveNotesFolder()).empty());
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "x.wav")), wav);
  EXPECT_EQ(SortedNames(dir), std::vector<std::string>{"x_NEW.wav"});
}

// The scratch files beside a temporary WAV that a later run, holding that
// temporary WAV, may delete: only files of the names the program gives them
// that carry its mark, or that are empty (a run killed between naming and
// marking one), which hold nothing to lose. A file that merely has such a
// name is the user's.
TEST(StaleScratchFiles, OnlyMarkedFilesOfTheProgramsNamesBesideTheTemporaryGo) {
  const fs::path folder = MakeTempDir("scratch");
  struct File {
    const char* name;
    bool marked;
    bool goes;
    const char* content = "data";
  };
  const File files[] = {
      {"t_TMP-Ab12Cd.wav", true, true},    // a decoder's side file
      {"t_TMP-Ef34Gh.mp3", true, true},    // a copied stream
      {"t_TMP-Ij56Kl", true, true},        // no extension
      {"t_TMP-Mn78Op.wav", false, false},  // the user's file of such a name
      {"t_TMP-Em0ty1.wav", false, true, ""},         // named, not yet marked
      {"t_TMP-check-Em0ty2.wav", false, false, ""},  // another name
      {"t_TMP-check-Qr90St.wav", true, false},
      {"t_TMP-Ab12Cdx.wav", true, false},  // seven characters
      {"u_TMP-Ab12Cd.wav", true, false},   // beside another temporary WAV
      {"t_TMP.WAV", true, false},          // the temporary WAV itself
  };
  for (const File& f : files) {
    WriteBytes(folder / f.name, std::string(f.content));
    if (!f.marked) continue;
    const int fd = ::open((folder / f.name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (!MarkAsOwnFile(fd)) GTEST_SKIP() << "this disk keeps no mark";
    ::close(fd);
  }
  // A link of such a name to a marked file is never the program's.
  fs::create_symlink("t_TMP-Ab12Cd.wav", folder / "t_TMP-Uv12Wx.wav");

  const std::vector<std::string> removed = RemoveStaleScratchFiles((folder / "t_TMP.WAV").string());
  for (const File& f : files) EXPECT_EQ(fs::exists(fs::symlink_status(folder / f.name)), !f.goes) << f.name;
  EXPECT_TRUE(fs::is_symlink(folder / "t_TMP-Uv12Wx.wav"));
  EXPECT_EQ(removed.size(), 4u);
  fs::remove_all(folder);
}

// The proof a later run asks before it deletes a trash entry's information:
// the note of a run that ended, an information file of the noted file's name
// in a trash it could go to, written after the note, without its file, that
// holds nothing yet or names the noted file.
TEST(TrashLeftovers, OnlyInformationThatAnEndedRunsNotedMoveLeftWithoutItsFileGoes) {
  EmptyTrash();
  const fs::path folder = MakeTempDir("trash-leftovers");
  const fs::path info = TestTrashFolder() / "info";
  const fs::path files = TestTrashFolder() / "files";
  fs::create_directories(info);
  fs::create_directories(files);
  const std::string noted = (folder / "take one.wav").string();
  const std::string escaped = (folder / "take%20one.wav").string();
  const std::string dotted = (folder / "side A.take.wav").string();
  const auto write = [&](const std::string& name, const std::string& text) { WriteBytes(info / name, text); };
  const std::string head = "[Trash Info]\nPath=";

  // A run notes the move and ends before it is over.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const TrashMoveNote note(noted);
    const TrashMoveNote other(dotted);
    ::_exit(0);  // without the notes' end
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(SortedNames(TrashMoveNotesFolder()).size(), 2u);

  struct Info {
    std::string name;
    std::string text;
    bool goes;
  };
  const std::vector<Info> infos = {
      {"take one.wav.trashinfo", head + escaped + "\nDeletionDate=2030-01-01T00:00:00\n", true},
      {"take one.wav.2.trashinfo", "", true},  // its name taken, nothing written yet
      {"take one.wav.3.trashinfo.Ab12Cd", head + escaped + "\n", true},  // written, not yet renamed
      {"take one.wav.4.trashinfo", head + "/elsewhere/take%20one.wav\n", false},
      {"take two.wav.trashinfo", head + (folder / "take%20two.wav").string() + "\n", false},
      {"take one.wav.5.trashinfo", head + escaped + "\n", false},  // its file is in the trash
      {"take one.wav.6.trashinfo", head + escaped + "\n", false},  // older than the note
      {"take one.wav.7.trashinfo", "not an information file", false},
      // The names GLib gives a second and later file of the same name: ".N"
      // before the first dot of the name.
      {"take one.2.wav.trashinfo", head + escaped + "\n", true},
      {"take one.3.wav.trashinfo", "", true},
      {"take one.4.wav.trashinfo.Ef34Gh", head + escaped + "\n", true},
      {"take one.5.wav.trashinfo", head + escaped + "\n", false},  // its file is in the trash
      {"take one.x.wav.trashinfo", head + escaped + "\n", false},  // no name the trash gives
      {"take one.6.wav.trashinfo", head + "/elsewhere/take%20one.wav\n", false},
      {"side A.2.take.wav.trashinfo", head + dotted + "\n", true},
      {"side A.take.2.wav.trashinfo", head + dotted + "\n", false},  // not before the first dot
  };
  for (const Info& i : infos) write(i.name, i.text);
  WriteBytes(files / "take one.wav.5", std::string("audio"));
  WriteBytes(files / "take one.5.wav", std::string("audio"));
  const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (info / "take one.wav.6.trashinfo").c_str(), old, 0), 0);

  // A run still moving its own file holds its note: nothing of it goes.
  const TrashMoveNote live(noted);
  const std::vector<std::string> removed = RemoveTrashLeftoversOfEndedRuns();
  for (const Info& i : infos) EXPECT_EQ(fs::exists(info / i.name), !i.goes) << i.name;
  EXPECT_EQ(removed.size(), 7u);
  // The ended run's notes went with its leftovers; the live one stays.
  EXPECT_EQ(SortedNames(TrashMoveNotesFolder()).size(), 1u);
  EXPECT_TRUE(RemoveTrashLeftoversOfEndedRuns().empty());
  fs::remove_all(folder);
  EmptyTrash();
}

}  // namespace
