// Runs with "Old File Suffix", where the listed file takes its old-suffix
// name before it is decoded. With no new suffix and the destinations beside
// the sources, each recording is restored under its own name: b.wav becomes
// b_OLD.wav, the restored b.wav replaces nothing, and with "Delete After
// Processing" b_OLD.wav goes only once b.wav has been read back whole. An
// entry that ends without a result gives the listed file its name back; when
// that cannot be done, the report says where the file is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class OldSuffixRunTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    gSettings.oldFileSuffix = "_OLD";
    gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
    gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
    gSettings.stereoModifiers = gSettings.checkDCLevel = 0;
  }
  // The setup that restores each file under its own name.
  void InPlace() {
    gSettings.newFileSuffix = "";
    gSettings.destinationDirectory = "";
    gSettings.deleteAfterProcessing = 1;
  }
  void Run(const std::string& list) {
    SetMainFileList(list);
    RunBatch(ui->GetMainWindow());
  }
  // Runs the list and does action once the progress shows the status line.
  void RunActingAt(const std::string& list, const std::string& status, const std::function<void()>& action) {
    // The window's message pump meets a status line at a known point of the
    // entry only when the entry is restored on the window's thread, one file
    // at a time.
    gSettings.disableParallelProcessing = 1;
    ActAtStatusUi watching(out, status, action);
    InstallUserInterface(&watching);
    SetMainFileList(list);
    RunBatch(watching.GetMainWindow());
    InstallUserInterface(ui.get());
    EXPECT_TRUE(watching.acted) << "the run never reached " << status << "\n" << GetFinalReport();
  }
  // The same with Stop pressed then, after what before does.
  void RunStoppedAt(const std::string& list, const std::string& status, const std::function<void()>& before = {}) {
    RunActingAt(list, status, [&] {
      if (before) before();
      SetUserAbort(1);
    });
  }
  // The names in a folder, sorted, without the log file.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name != "velmarod4_log.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Names() const { return Names(dir); }
};

using Strings = std::vector<std::string>;

// The data chunk's size of a canonical or 46-byte-header WAV file.
uint32_t DataBytes(const std::vector<uint8_t>& wav) {
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = Le32(wav, at + 4);
    if (std::memcmp(&wav[at], "data", 4) == 0) return size;
    at += 8 + size + (size & 1);
  }
  return 0;
}

TEST_F(OldSuffixRunTest, TheInPlaceSetupRestoresEachFileUnderItsOwnNameAndDeletesTheRenamedOne) {
  struct Case {
    const char* what;
    const char* format;
    int alwaysCopy;
    bool folderNamed;  // the destination folder is the source folder, named
    const char* listed;
    const char* renamed;
  };
  const Case cases[] = {
      {"the temporary WAV renamed onto the destination", "WAV", 0, false, "b.wav", "b_OLD.wav"},
      {"the temporary WAV copied to the destination", "WAV", 1, false, "b.wav", "b_OLD.wav"},
      {"the source folder named as the destination folder", "WAV", 0, true, "b.wav", "b_OLD.wav"},
      {"an MP3 recording written as MP3", "MP3", 0, false, "b.mp3", "b_OLD.mp3"},
  };
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  const std::vector<uint8_t> mp3 = MakeMp3Frames(44100, 1.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Names()) fs::remove(dir / name);
    ClearFinalReport();
    const bool isMp3 = std::string(c.format) == "MP3";
    WriteBytes(dir / c.listed, isMp3 ? mp3 : wav);
    InPlace();
    if (c.folderNamed) gSettings.destinationDirectory = dir.string();
    gSettings.alwaysCopyTemporaryFiles = c.alwaysCopy;
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    Run(c.listed);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_EQ(GetLastBatchOutcome().succeeded, 1) << report;
    const std::string destination = c.folderNamed ? (dir / c.listed).string() : c.listed;
    EXPECT_NE(report.find("Success: " + destination + " is the new file"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("File ") + c.renamed + " was moved to the trash"), std::string::npos) << report;
    EXPECT_EQ(report.find("already there"), std::string::npos) << report;
    EXPECT_EQ(Names(), Strings{c.listed});
    const std::vector<uint8_t> made = ReadBytes(dir / c.listed);
    if (isMp3) {
      // Frames of the encoder's making, not the source's bytes.
      ASSERT_GT(made.size(), 1000u);
      EXPECT_NE(made, mp3);
    } else {
      // The whole recording: as many bytes of audio as the source held.
      EXPECT_EQ(DataBytes(made), DataBytes(wav));
      EXPECT_EQ(std::string(made.begin(), made.begin() + 4), "RIFF");
    }
  }
}

// Only the listed file that takes its old-suffix name is let off: any other
// file under the destination's name stays, and the entry is refused. A hard
// link elsewhere to the listed file still holds the name after the rename;
// the listed file then gets its own name back.
TEST_F(OldSuffixRunTest, TheInPlaceSetupStillNeverReplacesAnotherFileUnderTheDestinationName) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> other = MakeWav(1, 16, 1, 22050, 0.5);
  fs::create_directories(dir / "out");
  struct Case {
    const char* what;
    bool hardLink;
  };
  for (const Case c : {Case{"another recording", false}, Case{"a hard link to the listed file", true}}) {
    SCOPED_TRACE(c.what);
    ClearFinalReport();
    for (const std::string& name : Names(dir / "out")) fs::remove(dir / "out" / name);
    WriteBytes(dir / "b.wav", wav);
    if (c.hardLink) {
      fs::create_hard_link(dir / "b.wav", dir / "out" / "b.wav");
    } else {
      WriteBytes(dir / "out" / "b.wav", other);
    }
    InPlace();
    gSettings.destinationDirectory = (dir / "out").string();
    Run("b.wav");
    const std::string report = GetFinalReport();
    EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find("b.wav was not processed: " + (dir / "out" / "b.wav").string() +
                          " is already there (it may be this file's restoration by an earlier run): move or rename "
                          "it, then give the same command again."),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "b.wav"), wav);
    EXPECT_EQ(ReadBytes(dir / "out" / "b.wav"), c.hardLink ? wav : other);
    EXPECT_EQ(Names(), (Strings{"b.wav", "out"}));
    EXPECT_EQ(Names(dir / "out"), Strings{"b.wav"});
  }
}

// Whatever ends the entry between the rename and the deletion, the recording
// is kept, under its listed name again.
TEST_F(OldSuffixRunTest, AnInPlaceEntryThatFailsOrIsStoppedKeepsTheRecordingUnderItsName) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 2.0);
  const std::vector<uint8_t> damaged(3000, 'z');
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    const char* stopAt;  // null: not stopped
  };
  const Case cases[] = {
      {"a damaged recording", &damaged, nullptr},
      {"a Stop while it is decoded", &wav, "Parsing input file"},
      {"a Stop while the restored file is read back", &wav, "Reading back destination file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFinalReport();
    for (const std::string& name : Names()) fs::remove(dir / name);
    WriteBytes(dir / "b.wav", *c.bytes);
    InPlace();
    if (c.stopAt != nullptr) {
      RunStoppedAt("b.wav", c.stopAt);
    } else {
      Run("b.wav");
    }
    const std::string report = GetFinalReport();
    EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "b.wav"), *c.bytes) << report;
    EXPECT_EQ(Names(), Strings{"b.wav"}) << report;
    EXPECT_NE(report.find("b_OLD.wav was renamed back to b.wav."), std::string::npos) << report;
  }
}

// A Stop at any moment after the listed file took its old-suffix name: the
// file has its own name again, and the report says so before the stop.
TEST_F(OldSuffixRunTest, AStoppedEntryGivesTheListedFileItsNameBack) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 6.0);
  struct Case {
    const char* stopAt;
    int deleteAfter;
  };
  const Case cases[] = {
      {"Parsing input file", 0},
      {"Minimizing hiss", 0},
      {"Minimizing hiss", 1},
      {"Reading back destination file", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stopAt << ", delete after processing " << c.deleteAfter);
    ClearFinalReport();
    for (const std::string& name : Names()) fs::remove(dir / name);
    WriteBytes(dir / "long.wav", wav);
    gSettings.minimizeNoise = 1;
    gSettings.deleteAfterProcessing = c.deleteAfter;
    RunStoppedAt("long.wav", c.stopAt);
    const std::string report = GetFinalReport();
    EXPECT_EQ(ReadBytes(dir / "long.wav"), wav) << report;
    EXPECT_EQ(Names(), Strings{"long.wav"}) << report;
    const size_t back = report.find("long_OLD.wav was renamed back to long.wav.");
    EXPECT_NE(back, std::string::npos) << report;
    EXPECT_LT(back, report.find("Aborted by user")) << report;
    EXPECT_EQ(GetLastBatchOutcome().succeeded, 0);
  }
}

// A failed entry: the reason names the listed file, which has its name again.
// So does a file that a killed run left under its old-suffix name, which is
// the one processed when the listed name is free.
TEST_F(OldSuffixRunTest, AFailedEntryGivesTheListedFileItsNameBack) {
  const std::vector<uint8_t> damaged(3000, 'z');
  const std::vector<uint8_t> cut(2000, 'c');
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  WriteBytes(dir / "bad.wav", damaged);
  WriteBytes(dir / "left_OLD.wav", cut);
  WriteBytes(dir / "good.wav", wav);
  Run("bad.wav\r\nleft.wav\r\ngood.wav");
  const std::string report = GetFinalReport();
  EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
  EXPECT_EQ(ReadBytes(dir / "bad.wav"), damaged);
  EXPECT_EQ(ReadBytes(dir / "left.wav"), cut);
  EXPECT_NE(report.find("bad.wav could not be processed"), std::string::npos) << report;
  EXPECT_NE(report.find("bad_OLD.wav was renamed back to bad.wav."), std::string::npos) << report;
  EXPECT_NE(report.find("left_OLD.wav was renamed back to left.wav."), std::string::npos) << report;
  // A success keeps the old-suffix name: that is what the suffix is for.
  EXPECT_NE(report.find("Success: good_NEW.wav is the new file"), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(dir / "good_OLD.wav"), wav);
  EXPECT_EQ(Names(), (Strings{"bad.wav", "good_NEW.wav", "good_OLD.wav", "left.wav"}));
}

// A failed entry whose recording another copy of the program works on (it
// renamed the file to its old-suffix name and holds it open): the rename
// back would take the file from under that copy, so the recording keeps
// the name the other copy gave it, and the report says why.
TEST_F(OldSuffixRunTest, TheRenameBackLeavesARecordingThatAnotherCopyWorksOnUnderItsName) {
  struct Case {
    const char* what;
    bool anotherCopy;  // another copy holds the file, as a run working on it does
    Strings names;
    std::string said;
  };
  const Case cases[] = {
      {"no other copy works on it", false, {"take.wav"}, "take_OLD.wav was renamed back to take.wav."},
      {"another copy works on it", true, {"take_OLD.wav"},
       "The file listed as take.wav is now take_OLD.wav: it could not be renamed back (another run is working on "
       "it)."},
  };
  const std::vector<uint8_t> damaged(3000, 'z');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    // The other copy renamed take.wav to take_OLD.wav when it began.
    WriteBytes(dir / "take_OLD.wav", damaged);
    const int held = ::open((dir / "take_OLD.wav").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.anotherCopy) {
      ASSERT_EQ(::flock(held, LOCK_SH), 0);
    }
    ClearFinalReport();
    Run("take.wav");
    ::close(held);
    const std::string report = GetFinalReport();
    EXPECT_NE(report.find("take.wav could not be processed"), std::string::npos) << report;
    EXPECT_NE(report.find(c.said), std::string::npos) << report;
    EXPECT_EQ(Names(), c.names) << report;
  }
}

// An entry refused before anything is touched (a file of the user's under
// its temporary WAV's name) leaves the recording where it is: the report
// names it by the name it has on the disk, also where a stopped run left it
// under its old-suffix name.
TEST_F(OldSuffixRunTest, ARefusedEntryNamesTheRecordingByTheNameItHasOnTheDisk) {
  struct Case {
    const char* what;
    const char* recording;
    bool namedOnDisk;
  };
  const Case cases[] = {
      {"a stopped run left it under its old-suffix name", "take_OLD.wav", true},
      {"it is under its listed name", "take.wav", false},
  };
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  const std::vector<uint8_t> users = MakeWav(1, 16, 1, 8000, 0.5);
  const char* onDisk =
      "The file listed as take.wav is take_OLD.wav on the disk: a run that was stopped left it under that name, "
      "and the same command takes it up as take.wav.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    WriteBytes(dir / c.recording, wav);
    WriteBytes(dir / "take_TMP.WAV", users);
    ClearFinalReport();
    Run("take.wav");
    const std::string report = GetFinalReport();
    EXPECT_NE(report.find("take.wav was not processed: the file take_TMP.WAV has the name of its temporary file"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find(onDisk) != std::string::npos, c.namedOnDisk) << report;
    EXPECT_EQ(Names(), (Strings{c.recording, "take_TMP.WAV"})) << report;
    EXPECT_EQ(ReadBytes(dir / c.recording), wav);
  }
}

// The destination disk fills while the MP3 is written: the reason is the
// full disk, and the recording is under its listed name again.
TEST_F(OldSuffixRunTest, AnMp3ThatDoesNotFitGivesTheListedFileItsNameBack) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 9.0);
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::geteuid() != 0 || ::mount("velmarod-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  WriteBytes(dir / "a.wav", wav);
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  gSettings.destinationDirectory = small.string();
  gSettings.deleteAfterProcessing = 1;
  // Another program takes what room is left.
  RunActingAt("a.wav", "Writing destination file", [&] {
    const std::vector<char> block(4096, 'f');
    std::ofstream filler(small / "filler", std::ios::binary);
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  });
  const std::string report = GetFinalReport();
  EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
  EXPECT_NE(report.find("a.wav could not be processed"), std::string::npos) << report;
  EXPECT_NE(report.find("Disk full or disk quota exceeded"), std::string::npos) << report;
  EXPECT_NE(report.find("a_OLD.wav was renamed back to a.wav."), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(dir / "a.wav"), wav);
  EXPECT_EQ(Names(), (Strings{"a.wav", "small"}));
  EXPECT_EQ(Names(small), Strings{"filler"});
}

// Another file took the listed name while the entry ran: it stays, and the
// report says under which name the recording is now.
TEST_F(OldSuffixRunTest, WhenTheListedNameIsTakenTheReportSaysWhereTheFileIs) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> other = MakeWav(1, 16, 1, 22050, 0.5);
  WriteBytes(dir / "take.wav", wav);
  RunStoppedAt("take.wav", "Parsing input file", [&] { WriteBytes(dir / "take.wav", other); });
  const std::string report = GetFinalReport();
  EXPECT_EQ(ReadBytes(dir / "take_OLD.wav"), wav);
  EXPECT_EQ(ReadBytes(dir / "take.wav"), other);
  EXPECT_NE(report.find("The file listed as take.wav is now take_OLD.wav: it could not be renamed back (another "
                        "file now has the name take.wav)."),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("renamed back to"), std::string::npos) << report;
}

class OldSuffixProgramTest : public OldSuffixRunTest {
 protected:
  void SetUp() override {
    OldSuffixRunTest::SetUp();
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  }
};

// The in-place setup as a user runs it: the restored file under the listed
// name, the renamed file deleted after it was read back, exit status 0.
TEST_F(OldSuffixProgramTest, TheInPlaceSetupRestoresTheFileAndDeletesTheRenamedOne) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  WriteBytes(dir / "b.wav", wav);
  WriteProfileString(kSettingsSection, "New File Suffix", "");
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
  CloseSettingsStore();
  std::string output;
  const int status = RunUnattendedWatching(exe, dir, "b.wav", [](pid_t, const std::string&) {}, output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("Success: b.wav is the new file"), std::string::npos) << output;
  EXPECT_NE(output.find("File b_OLD.wav was moved to the trash"), std::string::npos) << output;
  EXPECT_EQ(Names(), Strings{"b.wav"});
  EXPECT_EQ(DataBytes(ReadBytes(dir / "b.wav")), DataBytes(wav));
}

}  // namespace
