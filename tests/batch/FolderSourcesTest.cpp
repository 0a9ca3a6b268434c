// "All" and "/fl=*" take the recordings of the folder, never the files that
// runs of the program make beside them or hold while they work.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/FolderSources.h"
#include "batch/Unattended.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// A lock on a file through an open of its own, as another run holds the
// files it writes (exclusive) and the source it works on (shared).
struct LockHeld {
  LockHeld(const fs::path& p, int how) {
    fd = ::open(p.c_str(), O_RDONLY);
    locked = fd >= 0 && ::flock(fd, how | LOCK_NB) == 0;
  }
  ~LockHeld() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool locked = false;
};

class FolderSourcesTest : public BatchTestBase {};

}  // namespace

TEST(FolderSourceNames, TheFilesRunsMakeAreNoSources) {
  struct Case {
    const char* name;
    const char* tmpSuffix;
    const char* extension;
    bool source;
  };
  const Case cases[] = {
      // The temporary WAV of a.wav or a.mp3, in any case of its extension.
      {"a_TMP.WAV", "_TMP", "WAV", false},
      {"a_TMP.wav", "_TMP", "WAV", false},
      // Its second copy, and the scratch files of fresh names beside it.
      {"a_TMP2.wav", "_TMP", "WAV", false},
      {"a_TMP-Ab12Cd.mp3", "_TMP", "WAV", false},
      {"a_TMP-check-Ab12Cd.wav", "_TMP", "WAV", false},
      // Destinations being written, and the external command's output for one.
      {"a_NEW.part-Ab12Cd.wav", "_TMP", "WAV", false},
      {"a_NEW.part-Ab12Cd.out.mp3", "_TMP", "WAV", false},
      {"take.part-x9Y8z7", "_TMP", "WAV", false},
      // Recordings whose names only look alike.
      {"a.wav", "_TMP", "WAV", true},
      {"a_TMP.mp3", "_TMP", "WAV", true},
      {"a_tmp.wav", "_TMP", "WAV", true},
      {"a_TMPx.wav", "_TMP", "WAV", true},
      {"a_TMP3.wav", "_TMP", "WAV", true},
      {"a_TMP-check-Ab1.wav", "_TMP", "WAV", true},
      {"a_TMP-Ab12C!.wav", "_TMP", "WAV", true},
      {"song.part-12.wav", "_TMP", "WAV", true},
      {"song.partition-Ab12Cd.wav", "_TMP", "WAV", true},
      {"side.part-Ab12Cdx.wav", "_TMP", "WAV", true},
      // The suffix and extension the settings and "/ext2=" give.
      {"x~tmp.raw", "~tmp", "RAW", false},
      {"x_TMP.WAV", "~tmp", "RAW", true},
      {"x.WAV", "", "WAV", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No file of the name exists: only the name decides.
    EXPECT_EQ(WhyNoSourceForAll(c.name, c.tmpSuffix, c.extension).empty(), c.source);
  }
}

TEST_F(FolderSourcesTest, AllLeavesOutRunFilesAndFilesAnotherRunHolds) {
  for (const char* name : {"a.wav", "b.wav", "c_TMP.WAV", "d_TMP.WAV", "e.part-Ab12Cd.wav", "f.wav", "g.WAV",
                           "h_TMP-check-Ab12Cd.wav"}) {
    WriteBytes(dir / name, MakeWav(1, 16, 1, 22050, 0.1));
  }
  const LockHeld source(dir / "b.wav", LOCK_SH);
  const LockHeld temporary(dir / "c_TMP.WAV", LOCK_EX);
  const LockHeld written(dir / "f.wav", LOCK_EX);
  ASSERT_TRUE(source.locked && temporary.locked && written.locked);
  // d_TMP.WAV is held by no one (a killed run's): it is still no recording.
  EXPECT_EQ(CollectFolderFiles("wav"), "a.wav\r\ng.WAV");
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("File b.wav of the current folder was not listed: another run of the program is using it"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("File d_TMP.WAV of the current folder was not listed: its name is that of a temporary file"),
            std::string::npos)
      << log;
  // The names left out for their names alone are in the report as well: one
  // of them may be a recording. The file another run holds is that run's.
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("File d_TMP.WAV of the current folder was left out: its name is that of a temporary file of "
                        "this program.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("File e.part-Ab12Cd.wav of the current folder was left out: its name is that of a file this "
                        "program is still writing.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("File h_TMP-check-Ab12Cd.wav of the current folder was left out"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("b.wav"), std::string::npos) << report;
  // A lock is only looked at, never kept: the files are free again after.
  const LockHeld after(dir / "a.wav", LOCK_EX);
  EXPECT_TRUE(after.locked);
}

// A recording whose name looks like a temporary file of the program is left
// out of /fl=*, and the printed report of the run says so and why, as the
// log does.
TEST_F(FolderSourcesTest, AnUnattendedRunOfTheFolderNamesTheFilesItLeftOutInItsReport) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 0.5));
  WriteBytes(dir / "take_TMP.wav", MakeWav(1, 16, 2, 44100, 0.5));
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  WriteProfileInt(kSettingsSection, "Create Log Files", 1);
  CloseSettingsStore();

  int status = 0;
  std::string output;
  ASSERT_TRUE(RunProgramWithin(exe, dir, {"/tbm", "/fl=*"}, std::chrono::seconds(40), status, output)) << output;
  EXPECT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("Success: a_NEW.wav is the new file"), std::string::npos) << output;
  const size_t report = output.find("[Final Report]");
  ASSERT_NE(report, std::string::npos) << output;
  EXPECT_NE(output.find("File take_TMP.wav of the current folder was left out: its name is that of a temporary "
                        "file of this program.",
                        report),
            std::string::npos)
      << output;
  EXPECT_TRUE(Exists("take_TMP.wav"));
  EXPECT_FALSE(Exists("take_TMP_NEW.wav"));
}

// Another run works on a.wav and is writing its temporary WAV: a run
// started with /fl=* in the same folder processes the free recording only,
// and touches neither of the other run's files.
TEST_F(FolderSourcesTest, AnUnattendedRunOfTheFolderLeavesAnotherRunsFilesAlone) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const std::vector<uint8_t> halfWritten = [] {
    std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 2.0);
    wav.resize(wav.size() / 2);
    return wav;
  }();
  WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 2.0));
  WriteBytes(dir / "a_TMP.WAV", halfWritten);
  WriteBytes(dir / "b.wav", MakeWav(1, 16, 2, 44100, 1.0));
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  CloseSettingsStore();
  const LockHeld source(dir / "a.wav", LOCK_SH);
  const LockHeld temporary(dir / "a_TMP.WAV", LOCK_EX);
  ASSERT_TRUE(source.locked && temporary.locked);

  int status = 0;
  std::string output;
  ASSERT_TRUE(RunProgramWithin(exe, dir, {"/tbm", "/fl=*"}, std::chrono::seconds(40), status, output)) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("Success: b_NEW.wav is the new file"), std::string::npos) << output;
  EXPECT_EQ(output.find("a_TMP_NEW"), std::string::npos) << output;
  EXPECT_EQ(output.find("another run"), std::string::npos) << output;
  EXPECT_FALSE(Exists("a_NEW.wav"));
  EXPECT_FALSE(Exists("a_TMP_NEW.wav"));
  EXPECT_EQ(ReadBytes(dir / "a_TMP.WAV"), halfWritten);
}

// A file under the name "Old File Suffix" gives a listed file, whose listed
// name is free, is the recording of a run stopped after the rename: the
// folder lists it under its listed name, as the run gave it (listed under
// its own name it would be restored as another recording, and get the old
// suffix twice). A name the file list cannot hold is left out and named.
TEST_F(FolderSourcesTest, TheFolderListsARecordingLeftUnderItsOldSuffixNameUnderItsListedName) {
  struct Case {
    const char* name;
    const char* oldSuffix;
    std::vector<std::string> files;  // in the folder, sorted
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"the listed name is free", "_OLD", {"a.wav", "b_OLD.wav", "c.wav"}, {"a.wav", "b.wav", "c.wav"}},
      {"in another case of its extension", "_OLD", {"b_OLD.WAV"}, {"b.WAV"}},
      {"the listed name is taken", "_OLD", {"b.wav", "b_OLD.wav"}, {"b.wav", "b_OLD.wav"}},
      {"the old suffix twice", "_OLD", {"b_OLD.wav", "b_OLD_OLD.wav"}, {"b.wav", "b_OLD_OLD.wav"}},
      {"no old suffix is set", "", {"b_OLD.wav"}, {"b_OLD.wav"}},
      {"another suffix", "_OLD", {"b_OLDER.wav", "_OLD.wav"}, {"b_OLDER.wav", "_OLD.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    for (const std::string& file : c.files) WriteBytes(dir / file, std::string("RIFF"));
    gSettings.oldFileSuffix = c.oldSuffix;
    EXPECT_EQ(KeepSourcesForAll(c.files), c.listed);
    // Listing renames nothing.
    for (const std::string& file : c.files) EXPECT_TRUE(Exists(file)) << file;
  }
  gSettings.oldFileSuffix = "";
  // The file list ends an entry at its carriage return: such a name would
  // be cut into names of files nobody meant. A line feed alone is kept.
  const std::vector<std::string> odd = {"a\rb.wav", "c\nd.wav"};
  ClearFinalReport();
  EXPECT_EQ(KeepSourcesForAll(odd), std::vector<std::string>{"c\nd.wav"});
  EXPECT_NE(GetFinalReport().find("File a\\rb.wav of the current folder was left out: its name holds a carriage "
                                  "return, which no name in the file list can hold."),
            std::string::npos)
      << GetFinalReport();
}

// A WavPack file's correction file ("a.wvc" beside "a.wv") is restored with
// the file it corrects, and goes or stays with it: the folder does not list
// it as a recording of its own. One whose WavPack file is not there is
// listed (it is not restored, and the report says why).
TEST_F(FolderSourcesTest, ACorrectionFileBesideItsWavPackFileIsNoSourceOfItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // in the folder, sorted
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"beside its file", {"a.wv", "a.wvc", "b.wav"}, {"a.wv", "b.wav"}},
      {"in capitals", {"A.WV", "A.WVc"}, {"A.WV"}},
      {"without its file", {"a.wvc", "b.wv"}, {"a.wvc", "b.wv"}},
      {"named as no encoder names one", {"a.wv", "a.WVC"}, {"a.wv", "a.WVC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    for (const std::string& file : c.files) WriteBytes(dir / file, std::string("wvpk"));
    EXPECT_EQ(KeepSourcesForAll(c.files), c.listed);
  }
}

// A name holding a line feed: the file list can hold it (an entry ends at
// its carriage return), so the file is processed whether it is named on the
// command line or found in the folder with /fl=*.
TEST_F(FolderSourcesTest, ANameHoldingALineFeedIsProcessedFromTheCommandLineAsFromTheFolder) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  CloseSettingsStore();
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  const std::string name = "side a\ntake 1.wav";
  for (const std::string& given : {name, std::string("/fl=*")}) {
    SCOPED_TRACE(given);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    WriteBytes(dir / name, wav);
    int status = 0;
    std::string output;
    ASSERT_TRUE(RunProgramWithin(exe, dir, {"/tbm", given}, std::chrono::seconds(40), status, output)) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("Success: side a\ntake 1_NEW.wav is the new file"), std::string::npos) << output;
    EXPECT_EQ(ReadBytes(dir / name), wav);
    EXPECT_TRUE(Exists("side a\ntake 1_NEW.wav"));
  }
}
