// A run touches only the files it was given and the files provably its own,
// and never replaces a file it did not write: a recording saved under a
// destination's name while the run works, a file that merely has the name
// of a temporary WAV, a folder whose name holds a dot, a name that is a
// link to nothing. A source that "Delete After Processing" takes away goes
// to the trash, where the user can take it back.
#include <gtest/gtest.h>

#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "core/RemoveOnAbruptEnd.h"
#include "support/ChildProgram.h"
#include "support/LeftoverGuard.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class FilesNotGivenTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    // One operation, whose status line marks the middle of the work.
    gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
    gSettings.normalizeFrequency = gSettings.normalizeVolume = gSettings.stereoModifiers = 0;
    gSettings.checkDCLevel = 0;
    gSettings.minimizeNoise = 1;
    recording = MakeWav(1, 16, 2, 44100, 1.5);
    another = MakeWav(3, 32, 1, 48000, 0.5);
  }
  void Run(const std::string& list) {
    SetMainFileList(list);
    RunBatch(ui->GetMainWindow());
  }
  // Runs the list and does action once, in the middle of the first file's
  // restoration.
  void RunActingMidway(const std::string& list, const std::function<void()>& action) {
    // The window's message pump meets the restoration at a known point only
    // when the file is restored on the window's thread, one file at a time.
    gSettings.disableParallelProcessing = 1;
    ActAtStatusUi watching(out, "Minimizing hiss", action);
    InstallUserInterface(&watching);
    Run(list);
    InstallUserInterface(ui.get());
    EXPECT_TRUE(watching.acted) << "the run never reached the middle of its work\n" << GetFinalReport();
  }
  void SetOutput(const std::string& format, int alwaysCopy) {
    WriteProfileString(kSettingsSection, "Output Format", format);
    WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "wav");
    WriteProfileString(kSettingsSection, "Output External Command", "cat \"%src\" > \"%dst\"");
    gSettings.alwaysCopyTemporaryFiles = alwaysCopy;
  }
  // A file saved under name as a sound editor saves it: written beside it,
  // then renamed onto it in one step.
  void SaveAs(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / "editor-save.tmp", bytes);
    fs::rename(dir / "editor-save.tmp", dir / name);
  }
  static Strings Names(const fs::path& folder) {
    Strings names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name != "velmarod4_log.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Strings Names() const { return Names(dir); }
  void Empty() {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    ClearFinalReport();
    ClearSessionLog();
  }

  std::vector<uint8_t> recording, another;
};

// A file put under the destination's name while the entry is processed is
// never replaced: the restored file takes a free name beside it, the report
// gives that name, the source stays and the run has a problem. Only the
// very file that stood under the name when the entry began, in a run that
// keeps its sources, is replaced, as an older destination always was.
TEST_F(FilesNotGivenTest, AFilePutUnderTheDestinationsNameMeanwhileIsNeverReplaced) {
  struct Case {
    const char* what;
    const char* format;
    int alwaysCopy;
    int deletes;
    bool inPlace;             // "Old File Suffix" _OLD, no new suffix
    bool oldDestination;      // a file under the destination's name before the run
    bool savedMeanwhile;      // another recording saved under it during the run
    const char* listed;
    const char* destination;
    const char* restoredAs;   // where the restored file must be
  };
  const Case cases[] = {
      {"WAV renamed onto the destination, deleting run", "WAV", 0, 1, false, false, true, "a.wav", "a_NEW.wav",
       "a_NEW (2).wav"},
      {"WAV copied to the destination, deleting run", "WAV", 1, 1, false, false, true, "a.wav", "a_NEW.wav",
       "a_NEW (2).wav"},
      {"MP3, deleting run", "MP3", 0, 1, false, false, true, "a.wav", "a_NEW.mp3", "a_NEW (2).mp3"},
      {"external command, deleting run", "EXT", 0, 1, false, false, true, "a.wav", "a_NEW.wav", "a_NEW (2).wav"},
      {"a run that keeps its sources, the name free when the entry began", "WAV", 0, 0, false, false, true,
       "a.wav", "a_NEW.wav", "a_NEW (2).wav"},
      {"a run that keeps its sources, its old destination swapped for another recording", "MP3", 0, 0, false, true,
       true, "a.wav", "a_NEW.mp3", "a_NEW (2).mp3"},
      {"in place, deleting run: a new recording saved under the listed name", "WAV", 0, 1, true, false, true,
       "b.wav", "b.wav", "b (2).wav"},
      {"a run that keeps its sources replaces its old destination (WAV)", "WAV", 0, 0, false, true, false, "a.wav",
       "a_NEW.wav", "a_NEW.wav"},
      {"a run that keeps its sources replaces its old destination (MP3)", "MP3", 0, 0, false, true, false, "a.wav",
       "a_NEW.mp3", "a_NEW.mp3"},
  };
  const std::vector<uint8_t> oldDestination = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    SetOutput(c.format, c.alwaysCopy);
    gSettings.deleteAfterProcessing = c.deletes;
    gSettings.oldFileSuffix = c.inPlace ? "_OLD" : "";
    gSettings.newFileSuffix = c.inPlace ? "" : "_NEW";
    WriteBytes(dir / c.listed, recording);
    if (c.oldDestination) WriteBytes(dir / c.destination, oldDestination);
    RunActingMidway(c.listed, [&] {
      if (c.savedMeanwhile) SaveAs(c.destination, another);
    });
    const std::string report = GetFinalReport();
    const bool diverted = std::string(c.restoredAs) != c.destination;
    const std::string source = c.inPlace ? "b_OLD.wav" : c.listed;
    ASSERT_TRUE(fs::exists(dir / c.restoredAs)) << report;
    EXPECT_GT(fs::file_size(dir / c.restoredAs), 1000u);
    if (!diverted) {
      EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
      EXPECT_NE(report.find(std::string("Success: ") + c.destination), std::string::npos) << report;
      continue;
    }
    // Every recording is still there, byte for byte.
    EXPECT_EQ(ReadBytes(dir / c.destination), another) << report;
    EXPECT_EQ(ReadBytes(dir / source), recording) << report;
    EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
    EXPECT_EQ(report.find("was deleted"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string(c.listed) + ": another file took the name " + c.destination +
                          " while this file was processed, and that file was kept. The restored file is " +
                          c.restoredAs + ", and the source file " + source + " was kept."),
              std::string::npos)
        << report;
    if (c.inPlace) {
      EXPECT_NE(report.find("The file listed as b.wav is now b_OLD.wav: it could not be renamed back (another file "
                            "now has the name b.wav)."),
                std::string::npos)
          << report;
    }
  }
}

// The last line of an unattended run's report says what the user has to do.
// A file restored under a free name, because a file was saved under its
// destination's name meanwhile, was processed: the line says that every file
// was processed and that some need the user's attention, and the status is
// still a failure. A file that was not processed at all makes it "Not every
// file was processed".
TEST_F(FilesNotGivenTest, TheReportsLastLineTellsAFileRestoredUnderAFreeNameFromAFileNotProcessed) {
  struct Case {
    const char* what;
    const char* list;
    bool savedMeanwhile;
    int status;
    const char* lastLine;
  };
  const Case cases[] = {
      {"every file restored", "a.wav\r\nb.wav", false, 0, "All files processed."},
      {"one file restored under a free name", "a.wav", true, 1,
       "Every file was processed; some need your attention: see above."},
      {"one restored under a free name, one restored", "a.wav\r\nb.wav", true, 1,
       "Every file was processed; some need your attention: see above."},
      {"one restored under a free name, one missing", "a.wav\r\nmissing.wav", true, 1,
       "Not every file was processed."},
      {"one missing", "b.wav\r\nmissing.wav", false, 1, "Not every file was processed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    SetOutput("WAV", 0);
    WriteBytes(dir / "a.wav", recording);
    WriteBytes(dir / "b.wav", recording);
    RunActingMidway(c.list, [&] {
      if (c.savedMeanwhile) SaveAs("a_NEW.wav", another);
    });
    std::ostringstream err;
    EXPECT_EQ(ReportUnattendedRun(err), c.status) << err.str();
    const std::string said = err.str();
    ASSERT_FALSE(said.empty());
    const size_t lastStart = said.rfind('\n', said.size() - 2);
    EXPECT_EQ(said.substr(lastStart == std::string::npos ? 0 : lastStart + 1), std::string(c.lastLine) + "\n")
        << said;
    if (c.savedMeanwhile) {
      EXPECT_TRUE(fs::exists(dir / "a_NEW (2).wav")) << said;
    }
  }
}

// Two deleting runs whose destinations meet: the second run's temporary WAV
// has another name (its temporary extension differs in case), so the runs
// never see each other. The run that finishes second finds the name taken:
// it keeps its source and its restored file beside the other run's.
TEST_F(FilesNotGivenTest, TwoDeletingRunsWhoseDestinationsMeetKeepBothRecordings) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  gSettings.deleteAfterProcessing = 1;
  WriteBytes(dir / "take.wav", recording);
  WriteBytes(dir / "take.WAV", another);
  std::string otherOutput;
  int otherStatus = -1;
  bool otherEnded = false;
  RunActingMidway("take.wav", [&] {
    otherEnded = RunProgramWithin(exe, dir, {"/tbm", "/ext2=wav", "take.WAV"}, std::chrono::seconds(60),
                                  otherStatus, otherOutput);
  });
  const std::string report = GetFinalReport();
  ASSERT_TRUE(otherEnded) << otherOutput;
  ASSERT_TRUE(WIFEXITED(otherStatus)) << otherOutput;
  EXPECT_EQ(WEXITSTATUS(otherStatus), 0) << otherOutput;
  // The other run restored take.WAV and moved it to the trash.
  EXPECT_NE(otherOutput.find("File take.WAV was moved to the trash"), std::string::npos) << otherOutput;
  const fs::path trashed = TrashedFile(dir / "take.WAV");
  ASSERT_FALSE(trashed.empty());
  EXPECT_EQ(ReadBytes(trashed), another);
  // This run kept its source and put its restored file beside the other's.
  EXPECT_EQ(ReadBytes(dir / "take.wav"), recording);
  EXPECT_TRUE(fs::exists(dir / "take_NEW (2).wav")) << report;
  EXPECT_TRUE(fs::exists(dir / "take_NEW.wav")) << report;
  EXPECT_NE(fs::file_size(dir / "take_NEW.wav"), fs::file_size(dir / "take_NEW (2).wav"));
  EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
  EXPECT_NE(report.find("The restored file is take_NEW (2).wav, and the source file take.wav was kept."),
            std::string::npos)
      << report;
}

// Several files in flight at once, in a run that keeps its sources: each
// entry replaces the very file that stood under its own destination's name
// when it began (the output of an earlier run), and none takes another
// entry's for its own. Running the same files again gives the same names.
TEST_F(FilesNotGivenTest, EachFileInFlightReplacesItsOwnOldDestination) {
  if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "one file at a time on this machine";
  for (const char* format : {"WAV", "MP3"}) {
    SCOPED_TRACE(format);
    Empty();
    SetOutput(format, 0);
    gSettings.deleteAfterProcessing = 0;
    gSettings.disableParallelProcessing = 0;
    const std::string extension = std::string(format) == "WAV" ? ".wav" : ".mp3";
    std::string list;
    Strings expected;
    for (const char* stem : {"a", "b", "c", "d"}) {
      WriteBytes(dir / (std::string(stem) + ".wav"), recording);
      list += std::string(list.empty() ? "" : "\r\n") + stem + ".wav";
      expected.push_back(std::string(stem) + ".wav");
      expected.push_back(std::string(stem) + "_NEW" + extension);
    }
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "first run" : "the same files again");
      ClearFinalReport();
      Run(list);
      const std::string report = GetFinalReport();
      EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
      EXPECT_EQ(Names(), expected) << report;
      EXPECT_EQ(report.find("another file took the name"), std::string::npos) << report;
    }
  }
}

// A file under an entry's temporary name that is no temporary file of this
// program (a recording that happens to be called so, a link, a pipe, a
// folder, a socket) is neither written over, renamed nor deleted: the entry
// is refused untouched and the report names the file, for the user to
// rename or move.
TEST_F(FilesNotGivenTest, AFileUnderTheTemporaryNameThatIsNotTheProgramsStaysUntouched) {
  enum class Under { kRecording, kLink, kPipe, kFolder, kSocket };
  struct Case {
    const char* what;
    const char* tmpSuffix;
    int deletes;
    bool destinationThere;  // a file under the destination's name already
    Under under;            // what the temporary name is
    const char* listed;
    const char* temporary;
  };
  const Case cases[] = {
      {"the default suffix", "_TMP", 0, false, Under::kRecording, "a.wav", "a_TMP.WAV"},
      {"a suffix of the user's", "_2", 0, false, Under::kRecording, "take.wav", "take_2.WAV"},
      {"a deleting run whose destination is already there", "_TMP", 1, true, Under::kRecording, "a.wav", "a_TMP.WAV"},
      {"a link to a recording", "_TMP", 1, false, Under::kLink, "a.wav", "a_TMP.WAV"},
      {"a pipe", "_TMP", 1, false, Under::kPipe, "a.wav", "a_TMP.WAV"},
      {"a folder", "_TMP", 1, false, Under::kFolder, "a.wav", "a_TMP.WAV"},
      {"a socket", "_TMP", 1, false, Under::kSocket, "a.wav", "a_TMP.WAV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    gSettings.tmpFileSuffix = c.tmpSuffix;
    gSettings.deleteAfterProcessing = c.deletes;
    WriteBytes(dir / c.listed, recording);
    const fs::path temporary = dir / c.temporary;
    int socketFd = -1;
    switch (c.under) {
      case Under::kRecording: WriteBytes(temporary, another); break;
      case Under::kLink:
        WriteBytes(dir / "elsewhere.wav", another);
        fs::create_symlink("elsewhere.wav", temporary);
        break;
      case Under::kPipe: ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); break;
      case Under::kFolder: fs::create_directory(temporary); break;
      case Under::kSocket: {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(temporary.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, temporary.c_str());
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        break;
      }
    }
    const std::string destination = std::string(c.listed).substr(0, std::string(c.listed).find('.')) + "_NEW.wav";
    if (c.destinationThere) WriteBytes(dir / destination, {'d'});
    const Strings before = Names();
    const fs::file_type type = fs::symlink_status(temporary).type();
    Run(c.listed);
    if (socketFd >= 0) ::close(socketFd);
    const std::string report = GetFinalReport();
    EXPECT_EQ(Names(), before) << report;
    EXPECT_EQ(ReadBytes(dir / c.listed), recording);
    EXPECT_EQ(fs::symlink_status(temporary).type(), type);
    if (c.under == Under::kRecording || c.under == Under::kLink) {
      EXPECT_EQ(ReadBytes(temporary), another);
    }
    EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    if (!c.destinationThere) {
      EXPECT_NE(report.find(std::string(c.listed) + " was not processed: the file " + c.temporary +
                            " has the name of its temporary file, and it is no temporary file of this program. "
                            "Nothing was done. Rename or move " + c.temporary),
                std::string::npos)
          << report;
    }
    fs::remove(temporary);
  }
}

// The same through a list file and through /fl=*, with the built program:
// the file is left out of the sources, and the listed recording is refused
// untouched instead of writing over it.
TEST_F(FilesNotGivenTest, AFileUnderTheTemporaryNameStaysUntouchedThroughAListFileAndAllFiles) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  CloseSettingsStore();
  for (const char* list : {"/fl=list.txt", "/fl=*"}) {
    SCOPED_TRACE(list);
    Empty();
    WriteBytes(dir / "a.wav", recording);
    WriteBytes(dir / "a_TMP.WAV", another);
    if (std::string(list) == "/fl=list.txt") WriteBytes(dir / "list.txt", std::string("a.wav\n"));
    int status = -1;
    std::string output;
    ASSERT_TRUE(RunProgramWithin(exe, dir, {"/tbm", list}, std::chrono::seconds(60), status, output)) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_EQ(ReadBytes(dir / "a.wav"), recording);
    EXPECT_EQ(ReadBytes(dir / "a_TMP.WAV"), another);
    EXPECT_FALSE(fs::exists(dir / "a_NEW.wav")) << output;
    EXPECT_NE(output.find("a.wav was not processed: the file a_TMP.WAV has the name of its temporary file"),
              std::string::npos)
        << output;
  }
}

// A name given with a folder whose name holds a dot: every name of the entry
// takes its extension from the file name alone and stays beside the source.
TEST_F(FilesNotGivenTest, AFolderWithADotInItsNameGivesTheFileNoExtension) {
  struct Case {
    const char* listed;
    bool inPlace;           // "Old File Suffix" _OLD, no new suffix, deleting
    const char* restored;   // the restored file
    const char* sourceNow;  // where the source is afterwards ("" when in the trash)
  };
  const Case cases[] = {
      {"rec.d/take1", false, "rec.d/take1_NEW.wav", "rec.d/take1"},
      {"./take1", false, "take1_NEW.wav", "take1"},
      {"rec.d/take1", true, "rec.d/take1.wav", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    Empty();
    fs::create_directories(dir / "rec.d");
    gSettings.oldFileSuffix = c.inPlace ? "_OLD" : "";
    gSettings.newFileSuffix = c.inPlace ? "" : "_NEW";
    gSettings.deleteAfterProcessing = c.inPlace ? 1 : 0;
    WriteBytes(dir / c.listed, recording);
    Run(c.listed);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    ASSERT_TRUE(fs::is_regular_file(dir / c.restored)) << report;
    EXPECT_NE(ReadBytes(dir / c.restored), recording);
    if (*c.sourceNow != '\0') {
      EXPECT_EQ(ReadBytes(dir / c.sourceNow), recording);
    }
    if (c.inPlace) {
      EXPECT_EQ(ReadBytes(TrashedFile(dir / "rec.d/take1_OLD")), recording) << report;
      EXPECT_EQ(Names(dir / "rec.d"), Strings{"take1.wav"});
    }
    // Nothing was made outside the folder of the source.
    const Strings expected = std::string(c.listed).rfind("rec.d/", 0) == 0 ? Strings{"rec.d"}
                                                                          : Strings{"rec.d", "take1", "take1_NEW.wav"};
    EXPECT_EQ(Names(), expected) << report;
  }
}

// A name that leads to no file is refused with the true reason, and nothing
// is renamed: a listed file that is not there (never was, or another run
// deleted it), a link that leads round in a circle, a link to nothing.
TEST_F(FilesNotGivenTest, ANameThatLeadsToNoFileIsRefusedWithItsTrueReasonAndUntouched) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* said;
    bool problem;  // it raises the problem mark, which keeps the later files' sources
  };
  const Case cases[] = {
      {"a missing file", [](const fs::path&) {},
       "x.wav was not processed: the file does not exist (check its name, and the folder the name is read from).",
       false},
      {"a link that leads round in a circle", [](const fs::path& x) { fs::create_symlink(x.filename(), x); },
       "x.wav was not processed: it is a link that leads round in a circle of links, not a file.", true},
      {"a link to nothing", [](const fs::path& x) { fs::create_symlink("gone.wav", x); },
       "x.wav was not processed: it is a link to gone.wav, which leads to no file", true},
  };
  gSettings.oldFileSuffix = "_OLD";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    c.make(dir / "x.wav");
    const Strings before = Names();
    Run("x.wav");
    const std::string report = GetFinalReport();
    EXPECT_EQ(Names(), before) << report;
    EXPECT_EQ(GetLastBatchOutcome().problem, c.problem) << report;
    EXPECT_NE(report.find(c.said), std::string::npos) << report;
    EXPECT_EQ(report.find("could not be renamed"), std::string::npos) << report;
  }
}

// The built program takes its switches wherever they stand among the file
// names ("take.wav /tbm" runs unattended), and after "--" every argument is a
// file name. A recording named like the request for help is processed as the
// file it is; "-h" given alone prints the usage, and so does a command line
// without "/tbm" on a machine without a screen (with status 2).
TEST_F(FilesNotGivenTest, TheProgramTakesSwitchesWhereverTheyStandAndNamesLikeTheRequestForHelpAsFiles) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  CloseSettingsStore();
  struct Case {
    Strings args;
    Strings made;
    int status;
    bool usage;
  };
  const Case cases[] = {
      {{"a.wav", "/tbm"}, {"a_NEW.wav"}, 0, false},
      {{"a.wav", "/tbm", "-h"}, {"-h_NEW.wav", "a_NEW.wav"}, 0, false},
      {{"/tbm", "a.wav", "-h", "--help"}, {"--help_NEW.wav", "-h_NEW.wav", "a_NEW.wav"}, 0, false},
      {{"/tbm", "--", "-h"}, {"-h_NEW.wav"}, 0, false},
      {{"-h"}, {}, 0, true},
      {{"--help"}, {}, 0, true},
      {{"a.wav", "--", "/tbm"}, {}, 2, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    Empty();
    const Strings listed = {"--help", "-h", "a.wav"};
    for (const std::string& name : listed) WriteBytes(dir / name, recording);
    int status = -1;
    std::string output;
    ASSERT_TRUE(RunProgramWithin(exe, dir, c.args, std::chrono::seconds(60), status, output)) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
    EXPECT_EQ(output.find("Usage:") != std::string::npos, c.usage) << output;
    Strings expected = listed;
    expected.insert(expected.end(), c.made.begin(), c.made.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected) << output;
  }
}

// After a successful entry the listed file's name back is no longer
// registered: a program ended at once afterwards leaves the kept file under
// its old-suffix name, as the report said.
TEST_F(FilesNotGivenTest, AnEndAtOnceAfterASuccessLeavesTheKeptFileUnderItsOldSuffixName) {
  gSettings.oldFileSuffix = "_OLD";
  WriteBytes(dir / "a.wav", recording);
  Run("a.wav");
  ASSERT_NE(GetFinalReport().find("Success: a_NEW.wav"), std::string::npos) << GetFinalReport();
  ASSERT_EQ(Names(), (Strings{"a_NEW.wav", "a_OLD.wav"}));
  RemoveRegisteredFilesNow();
  EXPECT_EQ(Names(), (Strings{"a_NEW.wav", "a_OLD.wav"}));
  EXPECT_EQ(ReadBytes(dir / "a_OLD.wav"), recording);
}

// "Delete After Processing" moves the source to the trash, where the user
// can take it back; where its disk holds no trash it is deleted, and the
// report says which.
TEST_F(FilesNotGivenTest, ASourceThatMayGoIsMovedToTheTrash) {
  gSettings.deleteAfterProcessing = 1;
  WriteBytes(dir / "a.wav", recording);
  Run("a.wav");
  std::string report = GetFinalReport();
  EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
  EXPECT_NE(report.find("File a.wav was moved to the trash"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(dir / "a.wav"));
  const fs::path trashed = TrashedFile(dir / "a.wav");
  ASSERT_FALSE(trashed.empty()) << report;
  EXPECT_EQ(ReadBytes(trashed), recording);

  // A system mount takes no trash: there the source is deleted outright, and
  // the report says so.
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no system mount of its own at /dev/shm";
  }
  const fs::path shared = fs::path("/dev/shm") / ("velmarod-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  RemoveWhenTheTestEnds(shared);
  WriteBytes(shared / "b.wav", recording);
  gSettings.destinationDirectory = dir.string();
  ClearFinalReport();
  Run((shared / "b.wav").string());
  report = GetFinalReport();
  const bool stillThere = fs::exists(shared / "b.wav");
  fs::remove_all(shared);
  EXPECT_FALSE(stillThere);
  EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
  EXPECT_NE(report.find("File " + (shared / "b.wav").string() + " was deleted: its disk holds no trash"),
            std::string::npos)
      << report;
  EXPECT_TRUE(TrashedFile(shared / "b.wav").empty());
}

// A listed file that is no longer there (moved or deleted after it was
// listed), beside a destination of its name: the report says that it does
// not exist, not that its destination is there, and its refusal keeps no
// later file's source.
TEST_F(FilesNotGivenTest, AListedFileThatDoesNotExistIsSaidToBeMissingAndKeepsNoLaterSource) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<uint8_t> older = MakeWav(1, 16, 1, 22050, 0.5);
  WriteBytes(dir / "gone_NEW.wav", older);
  WriteBytes(dir / "b.wav", recording);
  WriteRunSettings(dir / "settings.rgk", {"Minimize Big Clicks"}, {{"Create Log Files", "0"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
  const ProgramRun run =
      RunUnattended(dir, (dir / "settings.rgk").string(), std::vector<std::string>{"gone.wav", "b.wav"});
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("gone.wav was not processed: the file does not exist"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("already there"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("File b.wav was moved to the trash"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("earlier file of this run had a problem"), std::string::npos) << run.output;
  EXPECT_EQ(ReadBytes(dir / "gone_NEW.wav"), older);
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "b.wav")), recording);
}

// A source whose name leaves no room for the trash's note of it (its name
// with ".trashinfo" added passes the 255 bytes a name may have) is kept, and
// the report says that its name is too long for the trash rather than the
// system's "File name too long", which names no file.
TEST_F(FilesNotGivenTest, ASourceWhoseNameIsTooLongForTheTrashIsKeptAndTheReportSaysSo) {
  gSettings.deleteAfterProcessing = 1;
  const std::string name = std::string(246, 'a') + ".wav";
  WriteBytes(dir / name, recording);
  Run(name);
  const std::string report = GetFinalReport();
  EXPECT_EQ(ReadBytes(dir / name), recording) << report;
  EXPECT_NE(report.find("File " + name + " could not be moved to the trash, and was kept."), std::string::npos)
      << report;
  EXPECT_NE(report.find("its name is too long for the trash"), std::string::npos) << report;
  EXPECT_NE(report.find("(260 bytes, where a name may have at most 255)"), std::string::npos) << report;
  EXPECT_EQ(report.find("File name too long"), std::string::npos) << report;
}

}  // namespace
