// Disks a user plugs in: FAT and exFAT disks mounted through FUSE, NTFS
// through FUSE, network shares. They cannot be told to refuse a replacement
// in a rename, keep no hard links and no extended attributes. There the
// listed file still takes its "Old File Suffix" name and gets it back, never
// over a file that has the name; and a temporary WAV that a killed run left
// is still known as the program's own (by the record the program keeps in
// its data folder), so that the next run takes it over. Where nothing tells
// whether a file under the temporary name is the program's, the report says
// that it cannot be told.
//
// The folder of each test is made such a disk by a library loaded into the
// built program (ForeignDisk.cpp); a RAM disk, which keeps no extended
// attributes either, is mounted where the machine allows it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "core/OwnFileMark.h"
#include "support/ChildProgram.h"
#include "support/ScopedEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name != "velmarod4_log.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Strings = std::vector<std::string>;

// The records the program keeps of its temporary files on such disks.
size_t OwnFileRecords() {
  const fs::path folder = OwnFileRecordFolder();
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

class ForeignDiskTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Create Log Files", 0);
    for (const char* operation : {"Minimize Pops", "Filter Frequencies", "Minimize Noise", "Normalize Frequency",
                                  "Normalize Volume", "Stereo Modifiers"}) {
      WriteProfileInt(kSettingsSection, operation, 0);
    }
    WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
  }
  void Store(const std::vector<std::pair<const char*, std::string>>& texts,
             const std::vector<std::pair<const char*, int>>& numbers) {
    for (const auto& [name, value] : texts) WriteProfileString(kSettingsSection, name, value);
    for (const auto& [name, value] : numbers) WriteProfileInt(kSettingsSection, name, value);
    CloseSettingsStore();
  }
  // Runs the built program on files in the test's folder, which behaves as
  // a foreign disk when foreign; stopPoints are the variables of the stop
  // points library, loaded when any is given. The wait status, or -1.
  int Run(const std::vector<std::string>& files, bool foreign, std::string& output,
          const std::vector<std::pair<const char*, std::string>>& stopPoints = {}) {
    return RunIn(dir, files, foreign, output, stopPoints);
  }
  int RunIn(const fs::path& folder, const std::vector<std::string>& files, bool foreign, std::string& output,
            const std::vector<std::pair<const char*, std::string>>& stopPoints = {}) {
    ScopedEnvironment env;
    std::string preload = foreign ? VELMAROD_FOREIGN_DISK_LIBRARY : "";
    if (!stopPoints.empty()) preload += std::string(preload.empty() ? "" : ":") + VELMAROD_STOP_SIGNAL_POINTS;
    if (!preload.empty()) env.Set("LD_PRELOAD", preload);
    if (foreign) env.Set("VELMAROD_FOREIGN_DISK", fs::canonical(folder).string());
    for (const auto& [name, value] : stopPoints) env.Set(name, value);
    output.clear();
    return RunUnattendedWatching(BuiltProgramPath(), folder, files, [](pid_t, const std::string&) {}, output);
  }
};

// The listed file takes its old-suffix name and, when its entry ends without
// a result, gets its listed name back.
TEST_F(ForeignDiskTest, TheOldSuffixNameIsTakenAndGivenBack) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* what;
    const char* listed;
    std::vector<uint8_t> recording;
    const char* newSuffix;
    int deleteSources;
    int status;
    Strings said;
    Strings names;
  };
  const Case cases[] = {
      {"restored under its own name, the renamed file moved to the trash", "take.wav", MakeWav(1, 16, 2, 44100, 2.0),
       "", 1, 0, {"Success: take.wav is the new file", "File take_OLD.wav was moved to the trash"}, {"take.wav"}},
      {"a damaged recording keeps its listed name", "take.wav", std::vector<uint8_t>(3000, 'z'), "_NEW", 0, 1,
       {"take.wav could not be processed", "take_OLD.wav was renamed back to take.wav."}, {"take.wav"}},
      // Decoded through a scratch file of the run beside the temporary WAV.
      {"an MP3 recording", "take.mp3", MakeMp3Frames(44100, 2.0), "_NEW", 0, 0,
       {"Success: take_NEW.wav is the new file"}, {"take_NEW.wav", "take_OLD.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    WriteBytes(dir / c.listed, c.recording);
    Store({{"Old File Suffix", "_OLD"}, {"New File Suffix", c.newSuffix}, {"Output Format", "WAV"}},
          {{"Delete After Processing", c.deleteSources}});
    std::string output;
    const int status = Run({c.listed}, true, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
    for (const std::string& line : c.said) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(output.find("Operation not permitted"), std::string::npos) << output;
    EXPECT_EQ(Names(dir), c.names) << output;
    if (c.status != 0) {
      EXPECT_EQ(ReadBytes(dir / c.listed), c.recording);
    }
    EXPECT_EQ(OwnFileRecords(), 0u) << "a record outlived its file";
  }
}

// A disk that keeps hard links but cannot be told to refuse a replacement in
// a rename (as many network shares): the listed file takes its old-suffix
// name through a link under the new name, and its listed name goes, so that
// the restored file takes that name; and it gets the name back the same way
// when its entry ends without a result.
TEST_F(ForeignDiskTest, OnADiskWithLinksButNoNoReplaceRenameTheOldSuffixNameIsTakenWholly) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* what;
    std::vector<uint8_t> recording;
    int status;
    Strings names;
  };
  const Case cases[] = {
      {"restored in place", MakeWav(1, 16, 2, 44100, 1.0), 0, {"take.wav", "take_OLD.wav"}},
      {"a damaged recording", std::vector<uint8_t>(3000, 'z'), 1, {"take.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    WriteBytes(dir / "take.wav", c.recording);
    Store({{"Old File Suffix", "_OLD"}, {"New File Suffix", ""}, {"Output Format", "WAV"}},
          {{"Delete After Processing", 0}});
    std::string output;
    ScopedEnvironment links;
    links.Set("VELMAROD_FOREIGN_DISK_LINKS", "1");
    const int status = Run({"take.wav"}, true, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
    EXPECT_EQ(Names(dir), c.names) << output;
    EXPECT_EQ(output.find("(2)"), std::string::npos) << output;
    const fs::path recordingAt = dir / (c.status == 0 ? "take_OLD.wav" : "take.wav");
    EXPECT_EQ(ReadBytes(recordingAt), c.recording) << output;
    if (c.status == 0) {
      EXPECT_NE(ReadBytes(dir / "take.wav"), c.recording) << output;
    }
  }
}

// A file that took the listed name while the entry ran is never replaced by
// the rename back: it stays, and the report says where the recording is.
// The listed name is taken the moment the recording has its old-suffix name
// (by the stop points, which then stop the run).
TEST_F(ForeignDiskTest, TheRenameBackNeverReplacesAFileThatTookTheListedName) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  const std::vector<uint8_t> other = MakeWav(1, 16, 1, 22050, 0.5);
  WriteBytes(dir / "take.wav", recording);
  Store({{"Old File Suffix", "_OLD"}, {"New File Suffix", "_NEW"}, {"Output Format", "WAV"}},
        {{"Delete After Processing", 0}});
  // The other file is put under the listed name through a hard link made
  // beforehand (outside the foreign disk), so that it can appear there in
  // one step: a rename of the prepared file at the moment of the Stop.
  const fs::path prepared = MakeTempDir("other") / "take.wav";
  WriteBytes(prepared, other);
  std::string output;
  const int status = Run({"take.wav"}, true, output,
                         {{"VELMAROD_STOP_AT_RENAME", "take_OLD.wav"},
                          {"VELMAROD_MOVE_AT_RENAME", prepared.string() + ":" + (dir / "take.wav").string()}});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "take.wav"), other) << output;
  EXPECT_EQ(ReadBytes(dir / "take_OLD.wav"), recording) << output;
  EXPECT_NE(output.find("The file listed as take.wav is now take_OLD.wav: it could not be renamed back (another "
                        "file now has the name take.wav)."),
            std::string::npos)
      << output;
}

// Two Stops the moment the listed file has its old-suffix name: the program
// ends at once, and the recording has its listed name again.
TEST_F(ForeignDiskTest, AnEndAtOnceGivesTheRecordingItsListedNameBack) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "take.wav", recording);
  Store({{"Old File Suffix", "_OLD"}, {"New File Suffix", "_NEW"}, {"Output Format", "WAV"}},
        {{"Delete After Processing", 1}});
  std::string output;
  const int status = Run({"take.wav"}, true, output, {{"VELMAROD_TWO_STOPS_AT_RENAME", "take_OLD.wav"}});
  ASSERT_TRUE(WIFSIGNALED(status)) << "the second Stop did not end the program at once: " << output;
  EXPECT_EQ(ReadBytes(dir / "take.wav"), recording) << output;
  EXPECT_EQ(Names(dir), Strings{"take.wav"}) << output;
  EXPECT_EQ(OwnFileRecords(), 0u) << "a record outlived its file";
}

// What a run that was killed leaves under the temporary name, and what the
// next run makes of it.
TEST_F(ForeignDiskTest, ATemporaryWavThatAKilledRunLeftIsTakenOverAndAnyOtherFileIsNamed) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* what;
    bool killedRun;      // a run was killed first (else a file of the user's has the name)
    bool recordsLost;    // the program's records were deleted after the kill
    bool takenOver;
  };
  const Case cases[] = {
      {"the temporary WAV of a killed run", true, false, true},
      {"the temporary WAV of a killed run whose record is gone", true, true, false},
      {"a file of the user's under the temporary name", false, false, false},
  };
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  const std::vector<uint8_t> users = MakeWav(1, 16, 1, 8000, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    WriteBytes(dir / "song.wav", recording);
    Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", "MP3"}},
          {{"Delete After Processing", 0}});
    std::string output;
    if (c.killedRun) {
      const int killed = Run({"song.wav"}, true, output, {{"VELMAROD_KILL_AT_RENAME", "song_NEW.mp3"}});
      ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << output;
      ASSERT_TRUE(fs::exists(dir / "song_TMP.WAV")) << "the killed run left no temporary WAV";
      ASSERT_TRUE(fs::exists(dir / "song_NEW.mp3"));
      if (c.recordsLost) fs::remove_all(OwnFileRecordFolder());
    } else {
      WriteBytes(dir / "song_TMP.WAV", users);
    }
    const std::vector<uint8_t> left = ReadBytes(dir / "song_TMP.WAV");
    const int status = Run({"song.wav"}, true, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(ReadBytes(dir / "song.wav"), recording);
    if (c.takenOver) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << output;
      EXPECT_NE(output.find("Success: song_NEW.mp3 is the new file"), std::string::npos) << output;
      EXPECT_EQ(Names(dir), (Strings{"song.wav", "song_NEW.mp3"})) << output;
      EXPECT_EQ(OwnFileRecords(), 0u) << "a record outlived its file";
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("song.wav was not processed: the file song_TMP.WAV has the name of its temporary file, "
                          "and whether it is a temporary file left by a stopped run of this program cannot be told"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("is no temporary file"), std::string::npos) << output;
    EXPECT_EQ(ReadBytes(dir / "song_TMP.WAV"), left);
    EXPECT_EQ(Names(dir), c.killedRun ? (Strings{"song.wav", "song_NEW.mp3", "song_TMP.WAV"})
                                      : (Strings{"song.wav", "song_TMP.WAV"}))
        << output;
  }
}

// The record of a killed run's temporary WAV names the file by the name it
// was made under. Its folder renamed since (the record stays: a folder that
// is not there may be on a disk that is away), the same file under its new
// name is no longer known as the program's own: the entry that meets it
// leaves it alone and names it.
TEST_F(ForeignDiskTest, ATemporaryWavOfAKilledRunRenamedSinceIsNoLongerTheProgramsOwn) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  const fs::path before = dir / "before";
  const fs::path after = dir / "after";
  fs::create_directories(before);
  WriteBytes(before / "song.wav", recording);
  Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", "MP3"}},
        {{"Delete After Processing", 0}});
  std::string output;
  const int killed = RunIn(before, {"song.wav"}, true, output, {{"VELMAROD_KILL_AT_RENAME", "song_NEW.mp3"}});
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << output;
  ASSERT_TRUE(fs::exists(before / "song_TMP.WAV")) << "the killed run left no temporary WAV";
  fs::remove(before / "song_NEW.mp3");
  fs::rename(before, after);
  const std::vector<uint8_t> renamed = ReadBytes(after / "song_TMP.WAV");

  const int status = RunIn(after, {"song.wav"}, true, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("song.wav was not processed: the file song_TMP.WAV has the name of its temporary file, "
                        "and whether it is a temporary file left by a stopped run of this program cannot be told"),
            std::string::npos)
      << output;
  EXPECT_EQ(ReadBytes(after / "song_TMP.WAV"), renamed);
  EXPECT_EQ(ReadBytes(after / "song.wav"), recording);
  EXPECT_FALSE(fs::exists(after / "song_NEW.mp3")) << output;
}

// Killed the instant a temporary file of the run takes its name: the
// temporary WAV, or the partial file an external command's output is written
// through. On a disk that makes files without a name the file is marked
// before it has its name; on one that cannot (this one), it is named first,
// and a kill before its mark leaves it empty, which holds nothing to lose.
// Either way the next run takes it over (or clears it), ends with success
// and leaves nothing of the killed run behind.
TEST_F(ForeignDiskTest, AKillTheInstantATemporaryFileTakesItsNameLeavesNothingTheNextRunRefuses) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  struct Case {
    const char* what;
    bool foreign;
    const char* format;
    const char* namedAt;  // the text of the name whose taking kills the run
  };
  const Case cases[] = {
      {"the temporary WAV", false, "WAV", "song_TMP.WAV"},
      {"the temporary WAV on a foreign disk", true, "WAV", "song_TMP.WAV"},
      {"the external command's partial file", false, "EXT", "song_NEW.part-"},
      {"the external command's partial file on a foreign disk", true, "EXT", "song_NEW.part-"},
  };
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    fs::remove_all(OwnFileRecordFolder());
    WriteBytes(dir / "song.wav", recording);
    Store({{"Old File Suffix", ""},
           {"New File Suffix", "_NEW"},
           {"Output Format", c.format},
           {"Output External Command", "cp \"%src\" \"%dst\""},
           {"Output Ext Cmd Extension", "wav"}},
          {{"Delete After Processing", 0}});
    std::string output;
    const int killed = Run({"song.wav"}, c.foreign, output, {{"VELMAROD_KILL_AT_NAMING", c.namedAt}});
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "not killed at its name\n" << output;
    const Strings left = Names(dir);
    ASSERT_TRUE(std::any_of(left.begin(), left.end(),
                            [&](const std::string& name) { return name.find(c.namedAt) != std::string::npos; }))
        << "the killed run left nothing under the name";
    const int status = Run({"song.wav"}, c.foreign, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("Success: song_NEW.wav is the new file"), std::string::npos) << output;
    EXPECT_EQ(Names(dir), (Strings{"song.wav", "song_NEW.wav"})) << output;
    EXPECT_EQ(ReadBytes(dir / "song.wav"), recording);
    EXPECT_EQ(OwnFileRecords(), 0u) << "a record outlived its file";
  }
}

// Two runs of one list at once on a disk that keeps no mark: the second one
// meets the temporary WAV of the first the instant it took its name (the
// first is held there by the stop points). Neither takes the other's file
// for a left-over that the user might delete: the second says that another
// run is processing the file, or, where the first had only just named it
// (empty, on a disk that makes no file without a name), processes it itself.
// Nothing of either run stays behind.
TEST_F(ForeignDiskTest, ATemporaryWavThatAnotherRunningCopyWritesIsToldAsSuch) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.0);
  WriteBytes(dir / "song.wav", recording);
  Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", "WAV"}},
        {{"Delete After Processing", 0}});
  const fs::path results = MakeTempDir("first-run");
  const fs::path release = results / "go";
  const fs::path held = results / "go.held";
  // The first run is started from a process of its own, which keeps its
  // environment to itself.
  std::fflush(nullptr);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    std::string printed;
    const int ended = Run({"song.wav"}, true, printed,
                          {{"VELMAROD_HOLD_AT_NAMING", "song_TMP.WAV"}, {"VELMAROD_HOLD_UNTIL", release.string()}});
    WriteBytes(results / "output.txt", printed);
    WriteBytes(results / "status.txt", std::to_string(WIFEXITED(ended) ? WEXITSTATUS(ended) : -1));
    ::_exit(0);
  }
  for (int i = 0; i < 600 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool wasHeld = fs::exists(held);
  std::string output;
  const int status = wasHeld ? Run({"song.wav"}, true, output) : -1;
  WriteBytes(release, std::string("go"));
  int waited = 0;
  ASSERT_EQ(::waitpid(first, &waited, 0), first);
  const std::string firstOutput = ReadString(results / "output.txt");
  ASSERT_TRUE(wasHeld) << "the first run never made its temporary WAV\n" << firstOutput;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  const std::string both = firstOutput + "\n----\n" + output;
  EXPECT_TRUE(output.find("Success: song_NEW.wav is the new file") != std::string::npos ||
              output.find("song.wav is being processed by another run") != std::string::npos)
      << output;
  EXPECT_EQ(both.find("left-over"), std::string::npos) << both;
  EXPECT_EQ(both.find("no temporary file"), std::string::npos) << both;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), recording);
  EXPECT_TRUE(fs::exists(dir / "song_NEW.wav")) << both;
  EXPECT_FALSE(fs::exists(dir / "song_TMP.WAV")) << both;
  EXPECT_FALSE(CarriesOwnFileMark((dir / "song_NEW.wav").string())) << both;
  EXPECT_EQ(OwnFileRecords(), 0u) << "a record outlived its file";
}

// In a child process only: gives it a mount namespace of its own (entering a
// user namespace first when it is not root) and mounts there a RAM disk
// (ramfs, which keeps no extended attributes) on folder.
bool MountRamDisk(const fs::path& folder) {
  if (!EnterPrivateMountNamespace()) return false;
  return ::mount("velmarod-test", folder.c_str(), "ramfs", 0, nullptr) == 0;
}

// A real disk that keeps no extended attributes: a kill leaves the temporary
// WAV there, and the next run takes it over.
TEST_F(ForeignDiskTest, OnARamDiskATemporaryWavThatAKilledRunLeftIsTakenOver) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", "MP3"}},
        {{"Delete After Processing", 0}});
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  // What the child saw, kept outside the RAM disk, which goes with it.
  enum : int { kRan = 0, kNoMount = 77, kKeepsAttributes = 78, kNotKilled = 79, kNothingLeft = 80 };
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!MountRamDisk(disk)) ::_exit(kNoMount);
    WriteBytes(disk / "song.wav", recording);
    const int probe = ::open((disk / "song.wav").c_str(), O_RDONLY);
    if (probe < 0 || KeepsOwnFileMarks(probe)) ::_exit(kKeepsAttributes);
    ::close(probe);
    std::string output;
    const int killed = RunIn(disk, {"song.wav"}, false, output, {{"VELMAROD_KILL_AT_RENAME", "song_NEW.mp3"}});
    if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL) ::_exit(kNotKilled);
    if (!fs::exists(disk / "song_TMP.WAV") || !fs::exists(disk / "song_NEW.mp3")) ::_exit(kNothingLeft);
    const int status = RunIn(disk, {"song.wav"}, false, output);
    WriteBytes(dir / "output.txt", output);
    WriteBytes(dir / "status.txt", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    WriteBytes(dir / "names.txt", [&] {
      std::string names;
      for (const std::string& name : Names(disk)) names += name + "\n";
      return names;
    }());
    WriteBytes(dir / "recording-kept.txt", std::string(ReadBytes(disk / "song.wav") == recording ? "yes" : "no"));
    ::_exit(kRan);
  }
  int waited = 0;
  ASSERT_EQ(::waitpid(child, &waited, 0), child);
  ASSERT_TRUE(WIFEXITED(waited));
  switch (WEXITSTATUS(waited)) {
    case kNoMount:
      GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
    case kKeepsAttributes:
      GTEST_SKIP() << "the RAM disk here keeps extended attributes";
    case kNotKilled:
      FAIL() << "the first run was not killed at its output";
    case kNothingLeft:
      FAIL() << "the killed run left no temporary WAV";
    default:
      break;
  }
  const std::string output = ReadString(dir / "output.txt");
  EXPECT_EQ(ReadString(dir / "status.txt"), "0") << output;
  EXPECT_NE(output.find("Success: song_NEW.mp3 is the new file"), std::string::npos) << output;
  EXPECT_EQ(ReadString(dir / "names.txt"), "song.wav\nsong_NEW.mp3\n") << output;
  EXPECT_EQ(ReadString(dir / "recording-kept.txt"), "yes");
  EXPECT_EQ(OwnFileRecords(), 0u) << "a record outlived its file";
}

}  // namespace

namespace {

// A disk that keeps no extended attributes, mounted again after a kill: the
// temporary WAV the killed run left is back under its name, but as another
// file (a disk mounted through FUSE numbers its files anew), and the record
// of its number proves nothing any more. A temporary WAV whose bytes were
// final is known by them: the next run takes it over and finishes, and no
// record stays. One that holds other bytes (cut short, a file of the user's
// put there, or one whose run was killed before its bytes were final)
// cannot be told from a recording: it is refused with the way out and left
// as it is.
TEST_F(ForeignDiskTest, ATemporaryWavThatADiskMountedAgainNumberedAnewIsKnownByItsBytes) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  enum class Change {
    None,          // the disk mounted again, nothing else
    CutShort,      // the file lost its last bytes
    UsersFile,     // the user put a recording of the same size under the name
    WrittenAfter,  // bytes written into a temporary WAV whose bytes were never final
  };
  struct Case {
    const char* what;
    const char* format;
    const char* killAt;  // the stop point that kills the first run, and at which name
    const char* killName;
    Change change;
    bool finishes;
    // Instead: killed just before the record of the n-th file the run makes
    // (1: the temporary WAV, 2: the MP3's partial file) is written again with
    // the file's size and checksum, which is still under its partial name;
    // or just before the first change that beforeChange ends.
    int beforeNoteOf = 0;
    const char* beforeChange = nullptr;
  };
  const Case cases[] = {
      {"the finished temporary WAV as the killed run left it", "MP3", "VELMAROD_KILL_AT_RENAME", "song_NEW.mp3",
       Change::None, true},
      // Renamed onto the destination, it is the destination itself.
      {"the finished temporary WAV of a WAV destination, killed before it took the destination's name", "WAV",
       "VELMAROD_KILL_BEFORE_RENAME", "song_NEW.wav", Change::None, true},
      {"the finished temporary WAV cut short", "MP3", "VELMAROD_KILL_AT_RENAME", "song_NEW.mp3", Change::CutShort,
       false},
      // Killed before the WAV conversion cuts its file the second time: the
      // real sizes have taken the token's place in the header, and the
      // token must be at the file's end by then.
      {"a temporary WAV killed the instant its writer had written the real sizes in its header", "MP3",
       "VELMAROD_KILL_BEFORE_TRUNCATE", "2:song_TMP.WAV", Change::None, true},
      {"a recording of the user's of the same size under the temporary name", "MP3", "VELMAROD_KILL_AT_RENAME",
       "song_NEW.mp3", Change::UsersFile, false},
      {"the finished temporary WAV, killed before its record took the note of its bytes", "MP3", nullptr, "",
       Change::None, true, 1},
      {"the finished partial file of the MP3, killed before it took the destination's name", "MP3", nullptr, "",
       Change::None, true, 0, " rename song_NEW.mp3"},
      {"the finished temporary WAV, killed as it was deleted after the MP3 took its name", "MP3", nullptr, "",
       Change::None, true, 0, " unlink song_TMP.WAV"},
      {"the finished partial file of the MP3, killed before its record took the note of its bytes", "MP3", nullptr,
       "", Change::None, true, 2},
      // Killed the instant it took its name: marked (its record written)
      // before, where the disk makes a file without a name.
      {"a temporary WAV whose run was killed before its bytes were final", "MP3", "VELMAROD_KILL_AT_NAMING",
       "song_TMP.WAV", Change::WrittenAfter, false},
  };
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.0);
  const fs::path disk = dir / "disk";
  const fs::path seen = dir / "seen";
  fs::create_directories(disk);
  enum : int { kRan = 0, kNoMount = 77, kNotKilled = 79, kNoTemporary = 80, kNoRecord = 81, kNoNote = 82 };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", c.format}},
          {{"Delete After Processing", 0}});
    const std::string destination = std::string("song_NEW.") + (c.format == std::string("WAV") ? "wav" : "mp3");
    fs::remove_all(OwnFileRecordFolder());
    fs::remove_all(seen);
    fs::create_directories(seen);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!MountRamDisk(disk)) ::_exit(kNoMount);
      WriteBytes(disk / "song.wav", recording);
      std::string output;
      std::vector<std::pair<const char*, std::string>> kill;
      if (c.killAt != nullptr) kill = {{c.killAt, c.killName}};
      if (c.beforeNoteOf != 0 || c.beforeChange != nullptr) {
        // Which change that is, counted in a run that goes to its end (the
        // second rename onto that file's record).
        std::string records = OwnFileRecordFolder();
        records.pop_back();
        const fs::path trace = seen / "trace.txt";
        RunIn(disk, {"song.wav"}, false, output,
              {{"VELMAROD_EVENT_FOLDERS", records}, {"VELMAROD_EVENT_TRACE", trace.string()}});
        std::vector<std::string> made;
        std::vector<int> renames;
        std::string number;
        std::istringstream lines(ReadString(trace));
        for (std::string line; std::getline(lines, line);) {
          if (c.beforeChange != nullptr && line.ends_with(c.beforeChange)) {
            number = line.substr(0, line.find(' '));
            break;
          }
          const std::string prefix = " rename " + records + "/";
          const size_t at = line.find(prefix);
          if (at == std::string::npos) continue;
          const std::string record = line.substr(at + prefix.size());
          const auto it = std::find(made.begin(), made.end(), record);
          if (it == made.end()) {
            made.push_back(record);
            renames.push_back(1);
          } else if (++renames[static_cast<size_t>(it - made.begin())] == 2 &&
                     it - made.begin() == c.beforeNoteOf - 1) {
            number = line.substr(0, line.find(' '));
            break;
          }
        }
        if (number.empty()) ::_exit(kNoNote);
        for (const std::string& left : Names(disk)) fs::remove_all(disk / left);
        fs::remove_all(OwnFileRecordFolder());
        WriteBytes(disk / "song.wav", recording);
        kill = {{"VELMAROD_EVENT_FOLDERS", records}, {"VELMAROD_KILL_BEFORE_EVENT", number}};
      }
      const int killed = RunIn(disk, {"song.wav"}, false, output, kill);
      if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL) ::_exit(kNotKilled);
      if (!fs::exists(disk / "song_TMP.WAV")) ::_exit(kNoTemporary);
      if (OwnFileRecords() == 0) ::_exit(kNoRecord);
      // Mounted again: the same names, each a file of another number.
      std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
      for (const std::string& name : Names(disk)) files.emplace_back(name, ReadBytes(disk / name));
      if (::umount2(disk.c_str(), MNT_DETACH) != 0 ||
          ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
        ::_exit(kNoMount);
      }
      for (auto& [name, bytes] : files) {
        if (name == "song_TMP.WAV") {
          switch (c.change) {
            case Change::None:
              break;
            case Change::CutShort:
              bytes.resize(bytes.size() - 4096);
              break;
            case Change::UsersFile:
              // Another recording: the same header, other samples.
              for (size_t i = 44; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
              break;
            case Change::WrittenAfter:
              bytes = recording;
              break;
          }
          WriteBytes(seen / "temporary.bin", bytes);
        }
        WriteBytes(disk / name, bytes);
      }
      const int status = RunIn(disk, {"song.wav"}, false, output);
      WriteBytes(seen / "output.txt", output);
      WriteBytes(seen / "status.txt", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
      WriteBytes(seen / "records.txt", std::to_string(OwnFileRecords()));
      std::string names;
      for (const std::string& name : Names(disk)) names += name + "\n";
      WriteBytes(seen / "names.txt", names);
      WriteBytes(seen / "recording-kept.txt", std::string(ReadBytes(disk / "song.wav") == recording ? "yes" : "no"));
      const bool temporaryThere = fs::exists(disk / "song_TMP.WAV");
      WriteBytes(seen / "temporary-kept.txt",
                 std::string(temporaryThere && ReadBytes(disk / "song_TMP.WAV") == ReadBytes(seen / "temporary.bin")
                                 ? "yes"
                                 : "no"));
      ::_exit(kRan);
    }
    int waited = 0;
    ASSERT_EQ(::waitpid(child, &waited, 0), child);
    ASSERT_TRUE(WIFEXITED(waited));
    switch (WEXITSTATUS(waited)) {
      case kNoMount:
        GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
      case kNotKilled:
        FAIL() << "the first run was not killed at " << c.killName;
      case kNoTemporary:
        FAIL() << "the killed run left no temporary WAV";
      case kNoNote:
        FAIL() << "no run noted the bytes of its file " << c.beforeNoteOf << " in its record";
      case kNoRecord:
        // A disk that makes no file without a name names it before its
        // record is written: a kill there leaves a file no record proves.
        ASSERT_EQ(c.change, Change::WrittenAfter) << "the killed run left no record of its temporary WAV";
        std::printf("Row not run: the RAM disk here makes no file without a name: %s\n", c.what);
        continue;
      default:
        break;
    }
    const std::string output = ReadString(seen / "output.txt");
    EXPECT_EQ(ReadString(seen / "recording-kept.txt"), "yes") << output;
    if (c.finishes) {
      EXPECT_EQ(ReadString(seen / "status.txt"), "0") << output;
      EXPECT_NE(output.find("Success: " + destination + " is the new file"), std::string::npos) << output;
      EXPECT_EQ(ReadString(seen / "names.txt"), "song.wav\n" + destination + "\n") << output;
      EXPECT_EQ(ReadString(seen / "records.txt"), "0") << "a record outlived its file";
      continue;
    }
    EXPECT_EQ(ReadString(seen / "status.txt"), "1") << output;
    EXPECT_NE(output.find("song_TMP.WAV has the name of its temporary file, and whether it is a temporary file left "
                          "by a stopped run of this program cannot be told"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Delete song_TMP.WAV if it is a left-over temporary file"), std::string::npos) << output;
    EXPECT_EQ(ReadString(seen / "temporary-kept.txt"), "yes") << "the file under the temporary name was touched";
  }
}

// Files a killed run left before their bytes were final, on a disk mounted
// again that numbered them anew. A temporary WAV carries the random token of
// its record at its end while the restoration works on it, and a partial
// file of an MP3 has a fresh name of random letters the program drew: the
// next run knows either as its own by that, clears it and finishes. A file
// the user put under such a name (another token, none, another fresh name)
// is never touched.
TEST_F(ForeignDiskTest, AFileWhoseBytesWereNotFinalIsKnownByItsTokenOrFreshNameAfterTheDiskIsMountedAgain) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  enum class Change {
    None,          // the disk mounted again, nothing else
    OtherToken,    // the temporary WAV's bytes, ending with another token
    NoToken,       // the temporary WAV's bytes without the token
    PartCutShort,  // the partial MP3 lost its last bytes, as one the encoder was writing
    PartRenamed,   // the partial MP3 under another fresh-looking name: no record names it
  };
  struct Case {
    const char* what;
    const char* format;
    Change change;
    bool finishes;
  };
  const Case cases[] = {
      {"a temporary WAV killed while its bytes were being noted, for an MP3", "MP3", Change::None, true},
      {"a temporary WAV killed while its bytes were being noted, for a WAV", "WAV", Change::None, true},
      {"a file of the user's under the temporary name, ending with another token", "MP3", Change::OtherToken, false},
      {"a file of the user's under the temporary name, without the token", "MP3", Change::NoToken, false},
      {"a partial MP3 half written", "MP3", Change::PartCutShort, true},
      {"a file of the user's under another partial name", "MP3", Change::PartRenamed, true},
  };
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.0);
  const fs::path disk = dir / "disk";
  const fs::path seen = dir / "seen";
  fs::create_directories(disk);
  enum : int { kRan = 0, kNoMount = 77, kNotKilled = 79, kNothingLeft = 80, kNoRecord = 81 };
  const std::string userPart = "song_NEW.part-Us3rZz.mp3";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", c.format}},
          {{"Delete After Processing", 0}});
    const bool partial = c.change == Change::PartCutShort || c.change == Change::PartRenamed;
    const std::string destination = std::string("song_NEW.") + (c.format == std::string("WAV") ? "wav" : "mp3");
    fs::remove_all(OwnFileRecordFolder());
    fs::remove_all(seen);
    fs::create_directories(seen);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!MountRamDisk(disk)) ::_exit(kNoMount);
      WriteBytes(disk / "song.wav", recording);
      std::string output;
      // The temporary WAV: killed in the middle of the reading that notes
      // its final bytes (the 30th read of it, each slowed to 4 KB; the file
      // has 176 KB). The partial MP3: killed just before it takes the
      // destination's name.
      const std::vector<std::pair<const char*, std::string>> kill =
          partial ? std::vector<std::pair<const char*, std::string>>{{"VELMAROD_KILL_BEFORE_RENAME", destination}}
                  : std::vector<std::pair<const char*, std::string>>{{"VELMAROD_SLOW_READS", "song_TMP.WAV"},
                                                                     {"VELMAROD_KILL_AT_SLOW_READ", "30"}};
      const int killed = RunIn(disk, {"song.wav"}, false, output, kill);
      if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL) ::_exit(kNotKilled);
      std::string part;
      for (const std::string& name : Names(disk)) {
        if (name.starts_with("song_NEW.part-")) part = name;
      }
      if (!fs::exists(disk / "song_TMP.WAV") || (partial && part.empty())) ::_exit(kNothingLeft);
      if (OwnFileRecords() == 0) ::_exit(kNoRecord);
      // Mounted again: the same names, each a file of another number.
      std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
      for (const std::string& name : Names(disk)) files.emplace_back(name, ReadBytes(disk / name));
      if (::umount2(disk.c_str(), MNT_DETACH) != 0 ||
          ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
        ::_exit(kNoMount);
      }
      std::string kept;  // the name of the file that must stay as it is
      for (auto& [name, bytes] : files) {
        std::string as = name;
        if (name == "song_TMP.WAV" && (c.change == Change::OtherToken || c.change == Change::NoToken)) {
          if (c.change == Change::OtherToken) {
            bytes.back() ^= 0x5A;
          } else {
            bytes.resize(bytes.size() - kOwnFileTokenTailBytes);
          }
          kept = name;
        }
        if (name == part && c.change == Change::PartCutShort) bytes.resize(bytes.size() / 2);
        if (name == part && c.change == Change::PartRenamed) {
          as = userPart;
          kept = as;
        }
        if (!kept.empty() && kept == as) WriteBytes(seen / "kept.bin", bytes);
        WriteBytes(disk / as, bytes);
      }
      const int status = RunIn(disk, {"song.wav"}, false, output);
      WriteBytes(seen / "output.txt", output);
      WriteBytes(seen / "status.txt", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
      WriteBytes(seen / "records.txt", std::to_string(OwnFileRecords()));
      std::string names;
      for (const std::string& name : Names(disk)) names += name + "\n";
      WriteBytes(seen / "names.txt", names);
      WriteBytes(seen / "recording-kept.txt", std::string(ReadBytes(disk / "song.wav") == recording ? "yes" : "no"));
      WriteBytes(seen / "file-kept.txt",
                 std::string(kept.empty() || (fs::exists(disk / kept) &&
                                              ReadBytes(disk / kept) == ReadBytes(seen / "kept.bin"))
                                 ? "yes"
                                 : "no"));
      ::_exit(kRan);
    }
    int waited = 0;
    ASSERT_EQ(::waitpid(child, &waited, 0), child);
    ASSERT_TRUE(WIFEXITED(waited));
    switch (WEXITSTATUS(waited)) {
      case kNoMount:
        GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
      case kNotKilled:
        FAIL() << "the first run was not killed";
      case kNothingLeft:
        FAIL() << "the killed run left no temporary WAV or partial file";
      case kNoRecord:
        FAIL() << "the killed run left no record";
      default:
        break;
    }
    const std::string output = ReadString(seen / "output.txt");
    EXPECT_EQ(ReadString(seen / "recording-kept.txt"), "yes") << output;
    EXPECT_EQ(ReadString(seen / "file-kept.txt"), "yes") << "a file of the user's was touched\n" << output;
    if (c.finishes) {
      EXPECT_EQ(ReadString(seen / "status.txt"), "0") << output;
      EXPECT_NE(output.find("Success: " + destination + " is the new file"), std::string::npos) << output;
      const std::string left =
          c.change == Change::PartRenamed ? destination + "\n" + userPart + "\n" : destination + "\n";
      EXPECT_EQ(ReadString(seen / "names.txt"), "song.wav\n" + left) << output;
      EXPECT_EQ(ReadString(seen / "records.txt"), "0") << "a record outlived its file";
      continue;
    }
    EXPECT_EQ(ReadString(seen / "status.txt"), "1") << output;
    EXPECT_NE(output.find("song_TMP.WAV has the name of its temporary file, and whether it is a temporary file left "
                          "by a stopped run of this program cannot be told"),
              std::string::npos)
        << output;
  }
}

// Recordings restored in place (each renamed with its old suffix, the
// restored file taking its name) on a disk that keeps no mark, the run killed
// the instant the decoder has let go of the first temporary WAV it wrote
// whole, with its real sizes in its header: the disk mounted again numbers
// that file anew, and it carries nothing but its bytes. The next run must
// still know it as its own and finish every file, each source moved to the
// trash as it was; a temporary it cannot prove would keep every later
// source.
TEST_F(ForeignDiskTest, InPlaceATemporaryWavKilledAsItsDecoderFinishedIsKnownAfterTheDiskIsMountedAgain) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<std::string> stems = {"one", "two"};
  const std::vector<std::vector<uint8_t>> recordings = {MakeWav(1, 16, 2, 44100, 1.5), MakeWav(1, 16, 2, 48000, 1.0)};
  Store({{"Old File Suffix", "_OLD"}, {"New File Suffix", ""}, {"Output Format", "WAV"}},
        {{"Delete After Processing", 1}});
  const fs::path disk = dir / "disk";
  const fs::path seen = dir / "seen";
  fs::create_directories(disk);
  fs::create_directories(seen);
  fs::remove_all(OwnFileRecordFolder());
  enum : int { kRan = 0, kNoMount = 77, kKeepsAttributes = 78, kNotKilled = 79, kNotWhole = 80 };
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!MountRamDisk(disk)) ::_exit(kNoMount);
    std::vector<std::string> listed;
    for (size_t i = 0; i < stems.size(); ++i) {
      listed.push_back(stems[i] + ".wav");
      WriteBytes(disk / listed.back(), recordings[i]);
    }
    const int probe = ::open((disk / "one.wav").c_str(), O_RDONLY);
    if (probe < 0 || KeepsOwnFileMarks(probe)) ::_exit(kKeepsAttributes);
    ::close(probe);
    std::string output;
    const int killed = RunIn(disk, listed, false, output, {{"VELMAROD_KILL_AT_WRITTEN", "one_TMP.WAV"}});
    if (!WIFSIGNALED(killed) || WTERMSIG(killed) != SIGKILL) ::_exit(kNotKilled);
    // The decoder had written it whole: its header's RIFF size counts every
    // byte but a token after the samples.
    const std::vector<uint8_t> left = ReadBytes(disk / "one_TMP.WAV");
    if (left.size() < 46) ::_exit(kNotWhole);
    const size_t riff = static_cast<size_t>(left[4]) | static_cast<size_t>(left[5]) << 8 |
                        static_cast<size_t>(left[6]) << 16 | static_cast<size_t>(left[7]) << 24;
    if (riff + 8 != left.size() && riff + 8 + kOwnFileTokenTailBytes != left.size()) ::_exit(kNotWhole);
    // Mounted again: the same names, each a file of another number.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const std::string& name : Names(disk)) {
      if (fs::is_regular_file(disk / name)) files.emplace_back(name, ReadBytes(disk / name));
    }
    if (::umount2(disk.c_str(), MNT_DETACH) != 0 || ::mount("velmarod-test", disk.c_str(), "ramfs", 0, nullptr) != 0) {
      ::_exit(kNoMount);
    }
    for (const auto& [name, bytes] : files) WriteBytes(disk / name, bytes);
    const int status = RunIn(disk, listed, false, output);
    WriteBytes(seen / "output.txt", output);
    WriteBytes(seen / "status.txt", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    WriteBytes(seen / "records.txt", std::to_string(OwnFileRecords()));
    std::string names;
    for (const std::string& name : Names(disk)) {
      if (!name.starts_with(".Trash")) names += name + "\n";
    }
    WriteBytes(seen / "names.txt", names);
    // Each source in the disk's trash, as it was.
    std::string trashed;
    const fs::path trash = disk / (".Trash-" + std::to_string(::getuid())) / "files";
    for (size_t i = 0; i < stems.size(); ++i) {
      const fs::path source = trash / (stems[i] + "_OLD.wav");
      trashed += stems[i] + (fs::exists(source) && ReadBytes(source) == recordings[i] ? " as it was\n" : " not\n");
    }
    WriteBytes(seen / "trashed.txt", trashed);
    ::_exit(kRan);
  }
  int waited = 0;
  ASSERT_EQ(::waitpid(child, &waited, 0), child);
  ASSERT_TRUE(WIFEXITED(waited));
  switch (WEXITSTATUS(waited)) {
    case kNoMount:
      GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
    case kKeepsAttributes:
      GTEST_SKIP() << "the RAM disk here keeps extended attributes";
    case kNotKilled:
      FAIL() << "the first run was not killed as one_TMP.WAV was written";
    case kNotWhole:
      FAIL() << "the killed run left no whole temporary WAV";
    default:
      break;
  }
  const std::string output = ReadString(seen / "output.txt");
  EXPECT_EQ(ReadString(seen / "status.txt"), "0") << output;
  for (const std::string& stem : stems) {
    EXPECT_NE(output.find("Success: " + stem + ".wav is the new file"), std::string::npos) << output;
  }
  EXPECT_EQ(output.find("cannot be told"), std::string::npos) << output;
  EXPECT_EQ(ReadString(seen / "names.txt"), "one.wav\ntwo.wav\n") << output;
  EXPECT_EQ(ReadString(seen / "trashed.txt"), "one as it was\ntwo as it was\n") << output;
  EXPECT_EQ(ReadString(seen / "records.txt"), "0") << "a record outlived its file";
}

// The token a temporary WAV carries on a disk that keeps no mark never
// reaches a destination: the files made there are byte for byte those made
// on a disk that keeps the mark.
TEST_F(ForeignDiskTest, TheDestinationsMadeOnADiskWithoutMarksAreThoseMadeOnAnyOther) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.5);
  const fs::path disk = dir / "disk";
  const fs::path plain = dir / "plain";
  const fs::path seen = dir / "seen";
  fs::create_directories(disk);
  fs::create_directories(plain);
  for (const char* format : {"WAV", "MP3"}) {
    SCOPED_TRACE(format);
    Store({{"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Output Format", format}},
          {{"Delete After Processing", 0}});
    const std::string destination = std::string("song_NEW.") + (format == std::string("WAV") ? "wav" : "mp3");
    fs::remove_all(seen);
    fs::create_directories(seen);
    for (const std::string& left : Names(plain)) fs::remove_all(plain / left);
    WriteBytes(plain / "song.wav", recording);
    std::string output;
    const int status = RunIn(plain, {"song.wav"}, false, output);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!MountRamDisk(disk)) ::_exit(77);
      WriteBytes(disk / "song.wav", recording);
      const int probe = ::open((disk / "song.wav").c_str(), O_RDONLY);
      if (probe < 0 || KeepsOwnFileMarks(probe)) ::_exit(78);
      ::close(probe);
      std::string made;
      const int ran = RunIn(disk, {"song.wav"}, false, made);
      if (!WIFEXITED(ran) || WEXITSTATUS(ran) != 0) ::_exit(79);
      WriteBytes(seen / "destination.bin", ReadBytes(disk / destination));
      ::_exit(0);
    }
    int waited = 0;
    ASSERT_EQ(::waitpid(child, &waited, 0), child);
    ASSERT_TRUE(WIFEXITED(waited));
    if (WEXITSTATUS(waited) == 77) GTEST_SKIP() << "no RAM disk can be mounted here (no private mount namespace)";
    if (WEXITSTATUS(waited) == 78) GTEST_SKIP() << "the RAM disk here keeps extended attributes";
    ASSERT_EQ(WEXITSTATUS(waited), 0) << "the run on the disk without marks failed";
    const std::vector<uint8_t> there = ReadBytes(seen / "destination.bin");
    const std::vector<uint8_t> here = ReadBytes(plain / destination);
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(there.size(), here.size());
    EXPECT_TRUE(there == here) << destination << " differs from the one made on a disk that keeps the mark";
  }
}

}  // namespace
