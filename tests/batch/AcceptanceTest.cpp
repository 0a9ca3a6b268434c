// End-to-end checks of faults met while using the program as a user would:
// each test builds its own recordings and runs the whole batch in-process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "core/TextFile.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class AcceptanceTest : public BatchTestBase {};

// The destination folder fills up while the second of three files is
// decoded: the user must be told why, the run must stop there (the third
// file would fail the same way), and no source may be deleted but the one
// whose destination is complete.
TEST_F(AcceptanceTest, AFullDestinationDiskIsReportedAndStopsTheRun) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);  // 264,600 data bytes
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteBytes(dir / name, wav);
  const fs::path small = dir / "small";
  fs::create_directory(small);
  gSettings.destinationDirectory = small.string();
  gSettings.logDirectory = dir.string();
  gSettings.createLogFiles = 1;
  gSettings.deleteAfterProcessing = 1;

  // Room for one destination and part of the next temporary WAV.
  const int ran = RunBatchOnSmallDisk("a.wav\r\nb.wav\r\nc.wav", small, 400 * 1024);
  if (ran == 77) GTEST_SKIP() << "no private mount namespace on this machine";
  ASSERT_EQ(ran, 0);

  const std::string report = ReadString(dir / "report.txt");
  EXPECT_NE(report.find("Success: " + (small / "a_NEW.wav").string()), std::string::npos) << report;
  EXPECT_NE(report.find("Disk full or disk quota exceeded"), std::string::npos) << report;
  EXPECT_EQ(report.find("b_NEW.wav is the new file"), std::string::npos) << report;

  // The run stopped after b.wav: c.wav was never started and stays listed;
  // an unattended run, which keeps no list, names it in its report.
  EXPECT_EQ(ReadString(dir / "remaining.txt"), "c.wav");
  EXPECT_NE(report.find("c.wav was not processed: the destination disk is full"), std::string::npos) << report;
  std::string log;
  ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
  EXPECT_NE(log.find("Will process file \"b.wav\""), std::string::npos);
  EXPECT_EQ(log.find("Will process file \"c.wav\""), std::string::npos);

  // Only the source with a complete destination is gone, to the trash; no
  // temporary is left.
  EXPECT_FALSE(Exists("a.wav"));
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "a.wav")), wav);
  EXPECT_EQ(ReadBytes(dir / "b.wav"), wav);
  EXPECT_EQ(ReadBytes(dir / "c.wav"), wav);
  EXPECT_EQ(ReadString(dir / "destination-folder.txt"), "a_NEW.wav\n");
  // The trash that holds a.wav is on the sources' disk, not on the full
  // one: emptying it would free nothing there, and the report does not say
  // it would.
  EXPECT_EQ(report.find("Source files that this run moved to the trash"), std::string::npos) << report;
}

// A run that writes MP3 files and deletes its sources reads each MP3 back
// before the source goes. On a destination disk with room for the output
// but not for a second, decoded copy of it the read-back is done all the
// same, and the source deleted: 20 s of 8 kHz mono take about 0.64 MB as
// the temporary WAV and 0.32 MB as an MP3 at 44.1 kHz, whose decoded copy
// would take 1.77 MB more.
TEST_F(AcceptanceTest, Mp3OutputWithDeletionSucceedsOnADiskWithRoomForTheOutputOnly) {
  const std::vector<uint8_t> wav = CanonicalWav(ToneWithClicks(20 * 8000, 1, 8000), 1, 16, 1, 8000);
  WriteBytes(dir / "talk.wav", wav);
  const fs::path small = dir / "small";
  fs::create_directory(small);
  gSettings.destinationDirectory = small.string();
  gSettings.logDirectory = dir.string();
  gSettings.createLogFiles = 1;
  gSettings.deleteAfterProcessing = 1;
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 44100);

  const int ran = RunBatchOnSmallDisk("talk.wav", small, 1536 * 1024);
  if (ran == 77) GTEST_SKIP() << "no private mount namespace on this machine";
  ASSERT_EQ(ran, 0);
  const std::string report = ReadString(dir / "report.txt");
  EXPECT_EQ(ReadString(dir / "problem.txt"), "none") << report;
  EXPECT_NE(report.find("Success: " + (small / "talk_NEW.mp3").string()), std::string::npos) << report;
  EXPECT_NE(report.find("File talk.wav was moved to the trash"), std::string::npos) << report;
  EXPECT_FALSE(Exists("talk.wav"));
  EXPECT_EQ(ReadString(dir / "destination-folder.txt"), "talk_NEW.mp3\n");
}

// A list file that cannot be read: the names given beside it are still
// processed, but the user is told which list was not read and why, and the
// exit status does not claim that every file was processed.
TEST_F(AcceptanceTest, AnUnreadableListFileIsReportedAndFailsTheUnattendedRun) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "a.wav", wav);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm", "/fl=missing-list.txt", "a.wav"};
  const int status = RunFromCommandLine(4, const_cast<char**>(argv), err);
  const std::string text = err.str();
  EXPECT_EQ(status, 1) << text;
  EXPECT_NE(text.find("Could not read the list file missing-list.txt given with /fl=."), std::string::npos) << text;
  EXPECT_NE(text.find("Success: a_NEW.wav is the new file"), std::string::npos) << text;
  EXPECT_EQ(ReadBytes(dir / "a_NEW.wav").size(), wav.size() + 2);

  // With nothing else listed the run is refused; the reason still reaches the user.
  std::ostringstream onlyList;
  const char* argv2[] = {"velmarod", "/tbm", "/fl=missing-list.txt"};
  EXPECT_EQ(RunFromCommandLine(3, const_cast<char**>(argv2), onlyList), 1);
  EXPECT_NE(onlyList.str().find("Could not read the list file missing-list.txt given with /fl=."), std::string::npos) << onlyList.str();
}

// A list file that names no file: the report says so and what to do, and
// the run does not pass for a success; the names given beside it are not
// processed (the list file's list replaces them, empty as it is).
TEST_F(AcceptanceTest, AListFileThatNamesNoFileIsReportedAndFailsTheUnattendedRun) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "a.wav", wav);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  struct Case {
    const char* what;
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "List file list.txt holds no file names. Write the names of the files to process in it"},
      {"blank lines only", "\n\n  \n\t\n", "List file list.txt holds no file names."},
      {"only names with a folder or a wildcard", "x/a.wav\n*.wav\n",
       "List file list.txt holds no usable file name: each of its lines holds a folder, a wildcard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteTextFile((dir / "list.txt").string(), c.content));
    std::ostringstream err;
    const char* argv[] = {"velmarod", "/tbm", "/fl=list.txt", "a.wav"};
    EXPECT_EQ(RunFromCommandLine(4, const_cast<char**>(argv), err), 1) << err.str();
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("(no report lines)"), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("could not be processed"), std::string::npos) << err.str();
    EXPECT_EQ(ReadBytes(dir / "a.wav"), wav);
    EXPECT_FALSE(Exists("a_NEW.wav"));
  }
}

// Lines of a list file that name no file of the current folder are not
// dropped in silence: each gets a report line naming it and why, the names
// of the other lines are processed, and the run does not pass for a success.
// A CR alone ends a line; a line holding a NUL is refused whole, never cut.
TEST_F(AcceptanceTest, EveryListFileLineThatNamesNoFileIsReportedAndFailsTheRun) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  for (const char* name : {"a.wav", "c.wav", "d.wav", "e.wav", "ex.wav"}) WriteBytes(dir / name, wav);
  fs::create_directories(dir / "sub");
  WriteBytes(dir / "sub" / "b.wav", wav);
  fs::create_directories(dir / "folder.wav");
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  // UTF-16 with its mark, written byte by byte: a NUL inside a line and a CR
  // alone cannot be written through the text-file writer.
  const std::u16string text = u"a.wav\r\nsub/b.wav\r\n*.wav\r\nfolder.wav\r\nc.wav\rd.wav\r\ne.wav" +
                              std::u16string(1, u'\0') + u"x.wav\r\nq?.wav\r\n";
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (const char16_t u : text) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  WriteBytes(dir / "list.txt", bytes);

  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm", "/fl=list.txt"};
  const int status = RunFromCommandLine(3, const_cast<char**>(argv), err);
  const std::string out = err.str();

  EXPECT_EQ(status, 1) << out;
  const char* reasons[] = {
      "Line 2 of list file list.txt was ignored: \"sub/b.wav\" names a folder or a path.",
      "Line 3 of list file list.txt was ignored: \"*.wav\" holds the wildcard \"*\".",
      "Line 4 of list file list.txt was ignored: \"folder.wav\" names a folder, not a file.",
      "Line 7 of list file list.txt was ignored: it holds a NUL character (shown as \\0 in \"e.wav\\0x.wav\")",
      "Line 8 of list file list.txt was ignored: \"q?.wav\" holds the wildcard \"?\".",
  };
  for (const char* reason : reasons) EXPECT_NE(out.find(reason), std::string::npos) << reason << "\n" << out;
  for (const char* made : {"a_NEW.wav", "c_NEW.wav", "d_NEW.wav"}) EXPECT_TRUE(Exists(made)) << made << "\n" << out;
  // Neither a cut name nor a merged one was processed.
  for (const char* never : {"e_NEW.wav", "ex_NEW.wav", "sub/b_NEW.wav", "b_NEW.wav"}) EXPECT_FALSE(Exists(never)) << never;
  EXPECT_EQ(out.find("All files processed."), std::string::npos) << out;
  EXPECT_NE(out.find("Not every file was processed."), std::string::npos) << out;
}

TEST_F(AcceptanceTest, AnUnattendedRunGivenNoFileSaysSoAndFails) {
  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm"};
  EXPECT_EQ(RunFromCommandLine(2, const_cast<char**>(argv), err), 1) << err.str();
  EXPECT_NE(err.str().find("[Final Report]\nNo file was given to process. Name the files on the command line, or in "
                           "a list file with /fl=, and try again.\nNot every file was processed."),
            std::string::npos)
      << err.str();
}

// A run refused because its destinations would be written beside their
// sources under their own names says why, for each file given, instead of
// claiming that no file was given.
TEST_F(AcceptanceTest, AnUnattendedRunRefusedForTheSameFoldersSaysWhy) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  WriteBytes(dir / "a.wav", wav);
  WriteProfileString(kSettingsSection, "New File Suffix", "");
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm", "a.wav"};
  EXPECT_EQ(RunFromCommandLine(3, const_cast<char**>(argv), err), 1) << err.str();
  EXPECT_NE(err.str().find("[Final Report]\na.wav was not processed: the source and destination folders are the same, "
                           "and neither an old nor a new file suffix is defined."),
            std::string::npos)
      << err.str();
  EXPECT_EQ(err.str().find("No file was given"), std::string::npos) << err.str();
  EXPECT_EQ(ReadBytes(dir / "a.wav"), wav);
  EXPECT_FALSE(Exists("a_TMP.WAV"));
}

TEST_F(AcceptanceTest, AFolderWithoutFilesOfTheExtensionIsReportedAndFailsTheUnattendedRun) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "a.wav", wav);
  WriteBytes(dir / "notes.txt", {'n', 'o'});
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  struct Case {
    std::vector<const char*> args;
    const char* pattern;
  };
  const Case cases[] = {
      {{"velmarod", "/tbm", "/fl=*", "/ext1=flac"}, "(*.flac)"},
      {{"velmarod", "/tbm", "/fl=*", "/ext1=MP3"}, "(*.mp3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::ostringstream err;
    EXPECT_EQ(RunFromCommandLine(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()), err), 1)
        << err.str();
    const std::string expected = std::string("No audio files ") + c.pattern + " were found in the current folder " +
                                 fs::current_path().string() + ". Run the program in the folder that holds the recordings";
    EXPECT_NE(err.str().find(expected), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("(no report lines)"), std::string::npos) << err.str();
    EXPECT_EQ(ReadBytes(dir / "a.wav"), wav);
    EXPECT_FALSE(Exists("a_NEW.wav"));
  }
}

// take.wav and take.WAV both become take_NEW.wav. With "Delete After
// Processing" the second must not replace what the first made (its source is
// already gone): it is refused and its source kept.
TEST_F(AcceptanceTest, TwoSourcesOfOneDestinationNeverCostARecording) {
  const std::vector<uint8_t> first = MakeWav(1, 16, 2, 44100, 1.5);
  const std::vector<uint8_t> second = MakeWav(1, 16, 1, 22050, 2.0);
  WriteBytes(dir / "take.wav", first);
  WriteBytes(dir / "take.WAV", second);
  fs::create_directory(dir / "out");
  gSettings.destinationDirectory = (dir / "out").string();
  gSettings.deleteAfterProcessing = 1;
  SetMainFileList("take.wav\r\ntake.WAV");
  RunBatch(ui->GetMainWindow());

  const std::string report = GetFinalReport();
  const std::string made = (dir / "out" / "take_NEW.wav").string();
  EXPECT_NE(report.find("Success: " + made + " is the new file"), std::string::npos) << report;
  EXPECT_EQ(CountOf(report, "is the new file"), 1u) << report;
  EXPECT_NE(report.find("take.WAV: the destination file " + made + " was already made from another file of this run"),
            std::string::npos)
      << report;
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_FALSE(Exists("take.wav"));
  EXPECT_EQ(ReadBytes(dir / "take.WAV"), second);
  // The destination is the first recording's: 2 channels, 1.5 s at 44.1 kHz.
  const std::vector<uint8_t> d = ReadBytes(dir / "out" / "take_NEW.wav");
  ASSERT_GT(d.size(), 46u);
  EXPECT_EQ(Le16(d, 22), 2);
  EXPECT_EQ(Le32(d, 24), 44100u);
  EXPECT_EQ(Le32(d, 42), first.size() - 44);
  EXPECT_FALSE(Exists("out/take_TMP.WAV"));
}

}  // namespace
