// What an unattended run says of the common mistakes, run as a user runs it:
// each line names the file or setting at fault and what to do from the
// command line, never a window; a settings file's lines that cannot be used
// are each named, and the run goes on with the others.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/ScopedEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class UnattendedWordsTest : public BatchTestBase {
 protected:
  // `velmarod /tbm /cfg=run.rgk args...` with settings lines added to the
  // usual ones (no deletion, every operation off but Minimize Pops).
  ProgramRun Run(const std::string& moreSettings, const std::vector<std::string>& args) {
    return RunIn(dir, moreSettings, args);
  }
  // The same, run in `folder` (the settings file stays in dir).
  ProgramRun RunIn(const fs::path& folder, const std::string& moreSettings, const std::vector<std::string>& args) {
    WriteRunSettings(dir / "run.rgk", {"Minimize Pops"}, {{"Create Log Files", "1"}}, {}, false);
    std::string text;
    EXPECT_TRUE(ReadTextFile((dir / "run.rgk").string(), text));
    // What a settings file sets stays for later runs: each run sets back
    // what another one changes.
    text += "1\tDestination Directory\t\n4\tNever DirectShow\t0\n";
    EXPECT_TRUE(WriteTextFile((dir / "run.rgk").string(), text + moreSettings, TextFileWriter::Mode::Truncate));
    return RunUnattended(folder, folder == dir ? std::string("run.rgk") : (dir / "run.rgk").string(), args);
  }
  // Run with the stop points library loaded and its variable set to value;
  // the run ends by itself with status 1.
  ProgramRun RunWithStopPoint(const char* variable, const std::string& value, const std::string& moreSettings,
                              const std::vector<std::string>& args) {
    ScopedEnvironment env;
    env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
    env.Set(variable, value);
    const ProgramRun run = Run(moreSettings, args);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    return run;
  }
  std::string LogText() {
    std::string text;
    ReadTextFile((dir / "velmarod4_log.txt").string(), text);
    return text;
  }
};

}  // namespace

// Each line of a settings file that cannot be used is named in the report
// and the log with its reason; the run goes on with the other lines, and
// ends with status 1.
TEST_F(UnattendedWordsTest, EverySettingsLineThatCannotBeUsedIsNamedAndTheRunGoesOn) {
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  const struct {
    const char* line;
    const char* said;
  } bad[] = {
      {"4\tNormalise Volume\t1", "no setting is called \"Normalise Volume\"; the nearest is \"Normalize Volume\""},
      {"4\tNormalize Volume\tyes", "\"Normalize Volume\" is a switch, which takes 1 for on or 0 for off"},
      {"1\tNormalize Vol dB\t-20", "\"Normalize Vol dB\" is a number, so its line begins with 4, not 1"},
      {"1\tNew File Suffix\t/x", "\"New File Suffix\" cannot be \"/x\""},
      {"4 Stereo Modifiers 1", "its fields are not separated by tabs"},
  };
  std::string lines;
  for (const auto& b : bad) lines += std::string(b.line) + "\n";
  const ProgramRun run = Run(lines, {"take.wav"});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Exists("take_NEW.wav")) << run.output;
  const std::string log = LogText();
  for (const auto& b : bad) {
    EXPECT_NE(run.output.find(std::string("of settings file run.rgk was not used: ") + b.said), std::string::npos)
        << b.said << "\n" << run.output;
    EXPECT_NE(log.find(b.said), std::string::npos) << b.said;
  }
  EXPECT_NE(run.output.find("Every file was processed; some need your attention"), std::string::npos) << run.output;
}

// The common mistakes of a run without a screen, each with the words that
// name what is at fault and what to do; never a window's.
TEST_F(UnattendedWordsTest, TheCommonMistakesAreNamedWithWhatToDo) {
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  WriteBytes(dir / "notes.txt", std::string("These are the notes of side A.\n", 31));
  const bool flac = RunTool("flac", {"-s", "-f", "-o", "take.flac", "take.wav"}, dir);
  // ALAC inside CAF, which no decoder of this system reads (inside M4A it is read).
  const bool alacCaf = RunTool("ffmpeg", {"-v", "error", "-y", "-i", "take.wav", "-c:a", "alac", "take.caf"}, dir);
  const struct {
    const char* what;
    std::string settings;
    std::vector<std::string> args;
    std::vector<std::string> said;
  } cases[] = {
      {"a destination folder that does not exist", "1\tDestination Directory\t" + (dir / "nowhere").string() + "\n",
       {"take.wav"},
       {"the destination directory " + (dir / "nowhere").string() + " (\"Destination Directory\") does not exist",
        "mkdir -p " + (dir / "nowhere").string()}},
      {"a text file", "", {"notes.txt"}, {"\"notes.txt\" is not audio of a kind this program reads", "troubleshooting.htm"}},
      {"a listed file that does not exist", "", {"ghost.wav"}, {"ghost.wav was not processed: the file does not exist"}},
      {"no file at all", "", {}, {"No file was given to process"}},
      {"Never DirectShow and a FLAC file", "4\tNever DirectShow\t1\n", {"take.flac"},
       {"\"Never DirectShow\" is on", "4<tab>Never DirectShow<tab>0"}},
      {"ALAC inside a CAF file", "4\tDelete After Processing\t1\n", {"take.caf"},
       {"\"take.caf\" is not audio of a kind this program reads", "troubleshooting.htm"}},
      // What /fl= is given is a list file: a name mistyped, a pattern (which
      // no shell expands after "="), a folder.
      {"a list file mistyped", "", {"/fl=lsit.txt"},
       {"Could not read the list file lsit.txt given with /fl=. Reason informed by the system: No such file or "
        "directory.",
        "/fl= takes a list file, which names one file of the current folder a line, or * alone"}},
      {"a pattern given to /fl=", "", {"/fl=*.wav"},
       {"\"*.wav\" given with /fl= is a pattern, not a list file.", "/fl= takes a list file",
        "For the .wav files of the current folder give /fl=* /ext1=wav"}},
      {"a folder given to /fl=", "", {"/fl=."}, {"\".\" given with /fl= is a folder, not a list file.", "/fl= takes a list file"}},
      {"a list file in the home folder, named with a tilde", "", {"/fl=~/list.txt"},
       {"Could not read the list file ~/list.txt given with /fl=.",
        "The shell does not expand a \"~\" after /fl=, so the program looked for ~/list.txt in the current folder: "
        "write /fl=\"$HOME\"/list.txt instead."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.args == std::vector<std::string>{"take.flac"} && !flac) continue;
    if (c.args == std::vector<std::string>{"take.caf"} && !alacCaf) continue;
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& file : c.args) {
      before.push_back(fs::exists(dir / file) ? ReadBytes(dir / file) : std::vector<uint8_t>{});
    }
    const ProgramRun run = Run(c.settings, c.args);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // A mistake takes no file away, nor changes one.
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (!before[i].empty()) {
        EXPECT_EQ(ReadBytes(dir / c.args[i]), before[i]) << c.args[i] << "\n" << run.output;
      }
    }
    for (const std::string& said : c.said) EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    for (const char* window : {"click", "Browse", "Options", "Do you want", "after it was listed", "Module Audio"}) {
      EXPECT_EQ(run.output.find(window), std::string::npos) << window << "\n" << run.output;
    }
  }
}

// The refusals of an unattended run, each the words of the command line:
// the file, the setting or folder at fault and the way out, never a click, a
// page, a button or a window, nor where in the program the fault was met.
// Where a settings line mends the mistake, the run given it goes.
TEST_F(UnattendedWordsTest, EveryRefusalNamesTheFaultAndTheWayOutInTheCommandLinesWords) {
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  // A WAV file far larger than the room on the test's disk (sparse: it takes
  // no room itself).
  const std::vector<uint8_t> header = MakeWav(1, 16, 2, 44100, 0.1);
  const fs::space_info room = fs::space(dir);
  // What each row may change goes back first: a settings file's values stay.
  const std::string usual =
      "1\tOutput Format\tWAV\n4\tOutput WAV Match Input\t1\n4\tOutput WAV Channels\t2\n4\tWarn Low Disk Space\t0\n"
      "1\tLog Directory\t\n4\tOutput MP3 Sample Rate\t44100\n4\tOutput WAV Sample Rate\t44100\n";
  struct Case {
    const char* what;
    std::string settings;
    std::string file;
    std::vector<std::string> said;
    std::string mend;  // the settings lines that mend it, "" when the test cannot show the run going
    // The run's status: a log that could not be written stops no file.
    int status = 1;
  };
  const std::vector<Case> cases = {
      {"an output format in small letters", "1\tOutput Format\tmp3\n", "take.wav",
       {"take.wav was not processed", "\"Output Format\" holds \"mp3\"", "WAV, MP3 or EXT",
        "1<tab>Output Format<tab>MP3", "/cfg="},
       "1\tOutput Format\tMP3\n"},
      {"an output format that does not exist", "1\tOutput Format\tOGG\n", "take.wav",
       {"take.wav was not processed", "\"Output Format\" holds \"OGG\"", "1<tab>Output Format<tab>WAV", "/cfg="},
       "1\tOutput Format\tWAV\n"},
      {"three output channels", "4\tOutput WAV Match Input\t0\n4\tOutput WAV Channels\t3\n", "take.wav",
       {"take.wav was not processed", "\"Output WAV Channels\" takes 1 (mono) or 2 (stereo)",
        "4<tab>Output WAV Channels<tab>2", "/cfg="},
       "4\tOutput WAV Match Input\t0\n4\tOutput WAV Channels\t2\n"},
      {"an MP3 sample rate beyond any recording's", "1\tOutput Format\tMP3\n4\tOutput MP3 Sample Rate\t1000000\n",
       "take.wav",
       {"take.wav was not processed", "\"Output MP3 Sample Rate\" takes 8000 to 48000 Hz",
        "4<tab>Output MP3 Sample Rate<tab>44100", "/cfg="},
       "4\tOutput MP3 Sample Rate\t44100\n"},
      {"a WAV sample rate below any recording's", "4\tOutput WAV Match Input\t0\n4\tOutput WAV Sample Rate\t100\n",
       "take.wav",
       {"take.wav was not processed", "\"Output WAV Sample Rate\" takes 4000 to 768000 Hz",
        "4<tab>Output WAV Sample Rate<tab>44100", "/cfg="},
       "4\tOutput WAV Sample Rate\t44100\n"},
      {"too little room on the destination's disk", "4\tWarn Low Disk Space\t1\n", "big.wav",
       {"big.wav was not processed", "the disk of the destination folder " + dir.string() + " has ",
        "big.wav needs about", "1<tab>Destination Directory<tab>FOLDER", "4<tab>Warn Low Disk Space<tab>0", "/cfg="},
       ""},
      {"a log folder that does not exist",
       "4\tCreate Log Files\t1\n1\tLog Directory\t" + (dir / "no logs").string() + "\n", "take.wav",
       {"Could not write the log file " + (dir / "no logs").string() + "/velmarod4_log.txt (No such file or directory)",
        "1<tab>Log Directory<tab>FOLDER", "4<tab>Create Log Files<tab>0", "/cfg="},
       "1\tLog Directory\t\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "take_NEW.wav");
    if (c.file == "big.wav") {
      WriteBytes(dir / "big.wav", header);
      fs::resize_file(dir / "big.wav", room.available + (uint64_t{1} << 30));
    }
    const ProgramRun run = Run(usual + c.settings, {c.file});
    fs::remove(dir / "big.wav");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, c.status) << run.output;
    for (const std::string& said : c.said) EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    std::string lower = run.output;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* word : {"click", "page", "button", "window", "module audio"}) {
      EXPECT_EQ(lower.find(word), std::string::npos) << word << "\n" << run.output;
    }
    if (c.mend.empty()) continue;
    const ProgramRun mended = Run(usual + c.settings + c.mend, {c.file});
    ASSERT_TRUE(mended.ended);
    EXPECT_EQ(mended.exitCode, 0) << mended.output;
  }
}

// A source folder that cannot be written, with no Destination Directory:
// the temporary file cannot be made beside the source, and the report names
// the folder, the system's reason and Destination Directory as the way out.
TEST_F(UnattendedWordsTest, ASourceFolderThatCannotBeWrittenNamesDestinationDirectoryAsTheWayOut) {
  const fs::path folder = dir / "vinyl";
  fs::create_directories(folder);
  bool mounted = false;
  if (::geteuid() == 0) {
    // Root writes every folder: the folder is a disk of its own, made
    // read-only once the recording is on it.
    mounted = ::mount("velmarod-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
    if (!mounted) GTEST_SKIP() << "no disk can be mounted here";
  }
  WriteBytes(folder / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  if (mounted) {
    ASSERT_EQ(::mount("velmarod-test", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                      "size=4m"),
              0);
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  const ProgramRun run = RunIn(folder, "", {"take.wav"});
  if (mounted) {
    ::umount2(folder.c_str(), MNT_DETACH);
  } else {
    ::chmod(folder.c_str(), 0755);
  }
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::string reason = mounted ? "Read-only file system" : "Permission denied";
  EXPECT_NE(run.output.find("take.wav was not processed: its temporary file take_TMP.WAV could not be made in " +
                            folder.string() + " (" + reason + ")"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("1<tab>Destination Directory<tab>FOLDER"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Module Audio"), std::string::npos) << run.output;
}

// A stop signal that comes while the program starts, as the settings file
// given with /cfg= is read: the file was readable, and the report says that
// the run was stopped before it began and names each file it did not
// process, as a run stopped later does.
TEST_F(UnattendedWordsTest, AStopWhileTheSettingsFileIsReadStopsTheRunBeforeItBeganAndNamesEveryFile) {
  for (const char* name : {"a.wav", "b.wav"}) WriteBytes(dir / name, MakeWav(1, 16, 2, 44100, 1.0));
  const ProgramRun run = RunWithStopPoint("VELMAROD_STOP_AT_START", "1", "", {"a.wav", "b.wav"});
  EXPECT_NE(run.output.find("The run was stopped before it began: a stop signal came while settings file run.rgk was "
                            "read, and nothing was imported from it."),
            std::string::npos)
      << run.output;
  for (const char* name : {"a.wav", "b.wav"}) {
    EXPECT_NE(run.output.find(std::string(name) + " was not processed: the run was stopped before it began"),
              std::string::npos)
        << name << "\n" << run.output;
  }
  EXPECT_EQ(run.output.find("Could not read settings file"), std::string::npos) << run.output;
  EXPECT_FALSE(Exists("a_NEW.wav"));
}

// A temporary WAV that the system does not let take its destination's name:
// the report names the file, the system's reason and the two ways out in
// the command line's words, not a window's.
TEST_F(UnattendedWordsTest, ATemporaryFileThatCannotTakeItsNameNamesTheWayOut) {
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  const ProgramRun run = RunWithStopPoint("VELMAROD_REFUSE_RENAME", "take_NEW.wav",
                                          "1\tOutput Format\tWAV\n4\tAlways Copy Temporary Files\t0\n", {"take.wav"});
  EXPECT_NE(run.output.find("take.wav was not restored: its temporary file take_TMP.WAV could not take the name "
                            "take_NEW.wav (Operation not permitted), and its source file was kept."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("4<tab>Always Copy Temporary Files<tab>1 in a settings file given with /cfg="),
            std::string::npos)
      << run.output;
  for (const char* wrong : {"window", "Module Audio", "nothing to do"}) {
    EXPECT_EQ(run.output.find(wrong), std::string::npos) << wrong << "\n" << run.output;
  }
}

// With "Output WAV Match Input" on, the WAV settings it overrides are named
// once for the run, however many files it has.
TEST_F(UnattendedWordsTest, TheWavSettingsMatchInputOverridesAreNamedOncePerRun) {
  for (const char* name : {"a.wav", "b.wav"}) WriteBytes(dir / name, MakeWav(1, 16, 2, 44100, 1.0));
  const ProgramRun run = Run("4\tOutput WAV Bit Depth\t8\n4\tOutput WAV Sample Rate\t48000\n", {"a.wav", "b.wav"});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string line =
      "\"Output WAV Match Input\" is on, so \"Output WAV Sample Rate\" (48000), \"Output WAV Bit Depth\" (8) were not "
      "used";
  const size_t at = run.output.find(line);
  EXPECT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << run.output;
}

// A source moved to the trash beside one of its name is named there by the
// name it has in the trash, which is the one to take it back by: in the
// user's own trash, and in the trash of another disk (a USB disk), whose
// recordings an unattended run in their folder names without a folder.
class TrashedNameTest : public UnattendedWordsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Both runs in folder: the first moves take.wav to the trash, the second
  // moves a new take.wav beside it. Their reports, joined.
  std::string TrashTwice(const fs::path& folder) {
    const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
    std::string said;
    for (int round = 0; round < 2; ++round) {
      fs::remove(folder / "take_NEW.wav");
      WriteBytes(folder / "take.wav", wav);
      const ProgramRun run = RunIn(folder, "4\tDelete After Processing\t1\n", {"take.wav"});
      said += "run " + std::to_string(round + 1) + ": " + (run.ended ? std::to_string(run.exitCode) : "not ended") +
              "\n" + run.output;
    }
    return said;
  }
};

TEST_P(TrashedNameTest, ASourceTrashedBesideOneOfItsNameIsToldByItsNameInTheTrash) {
  std::string said;
  std::string trashed;
  if (!GetParam()) {
    said = TrashTwice(dir);
  } else {
    if (::geteuid() != 0) GTEST_SKIP() << "a disk image on a loop device can be mounted by root only";
    const fs::path image = MakeTempDir("trash-name-image") / "disk.img";
    if (!MakeExt4Image(image, 8 << 20)) GTEST_SKIP() << "no ext4 disk image can be made here (mkfs.ext4)";
    const fs::path disk = MakeTempDir("trash-name-disk");
    const fs::path results = MakeTempDir("trash-name-results");
    const int ran = RunWithExt4Image(image, disk, [&] {
      fs::create_directories(disk / "music");
      WriteBytes(results / "said.txt", TrashTwice(disk / "music"));
      std::string names;
      const fs::path files = disk / (".Trash-" + std::to_string(::geteuid())) / "files";
      if (fs::is_directory(files)) {
        for (const auto& e : fs::directory_iterator(files)) names += e.path().filename().string() + "\n";
      }
      WriteBytes(results / "trashed.txt", names);
      return 0;
    });
    ASSERT_NE(ran, -1) << "the child process did not end by itself";
    if (ran == kNoLoopDisk) GTEST_SKIP() << "no loop disk can be mounted here";
    said = ReadString(results / "said.txt");
    trashed = ReadString(results / "trashed.txt");
    // Both went to the trash of their own disk, the second under another name.
    EXPECT_NE(trashed.find("take.wav\n"), std::string::npos) << trashed;
    EXPECT_NE(trashed.find("take.2.wav\n"), std::string::npos) << trashed;
  }
  EXPECT_NE(said.find("run 1: 0\n"), std::string::npos) << said;
  EXPECT_NE(said.find("run 2: 0\n"), std::string::npos) << said;
  const size_t first = said.find("File take.wav was moved to the trash\n");
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_LT(first, said.find("run 2:")) << said;
  EXPECT_NE(said.find("File take.wav was moved to the trash, where it is called take.2.wav", said.find("run 2:")),
            std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(Trashes, TrashedNameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ADiskOfItsOwn") : std::string("TheHomeDisk");
                         });

// The external command's settings, as a user gets them wrong: an extension
// written with its dot or with a folder (in a settings file, or stored by the
// Advanced Options), a command that is not installed, a command without
// %dst. Each is named with its setting, what is wrong and the settings line
// that mends it, never as a reason the system gave; no file is made under
// the name the dot or the folder would give (a line refused leaves the
// stored extension in use), and the mended settings make the file meant.
TEST_F(UnattendedWordsTest, TheExternalCommandsSettingsAreNamedWithTheWayOut) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  const std::string copy = "1\tOutput External Command\tcp \"%src\" \"%dst\"\n";
  const std::string ext = "1\tOutput Format\tEXT\n";
  struct Case {
    const char* what;
    std::string storedExtension;  // as the store holds it before the run
    std::string settings;
    std::vector<std::string> said;
    std::string mended;  // the settings of a run that makes `made`
    std::string made;
  };
  const std::vector<Case> cases = {
      {"an extension written with its dot", "xyz", ext + copy + "1\tOutput Ext Cmd Extension\t.flac\n",
       {"\"Output Ext Cmd Extension\" is written without its dot", "take_NEW..flac",
        "1<tab>Output Ext Cmd Extension<tab>flac"},
       ext + copy + "1\tOutput Ext Cmd Extension\tflac\n", "take_NEW.flac"},
      {"an extension stored with its dot", ".flac", ext + copy,
       {"take.wav was not processed", "\"Output Ext Cmd Extension\" holds \".flac\"", "take_NEW..flac",
        "1<tab>Output Ext Cmd Extension<tab>flac", "/cfg="},
       ext + copy + "1\tOutput Ext Cmd Extension\tflac\n", "take_NEW.flac"},
      {"an extension written with a folder", "xyz", ext + copy + "1\tOutput Ext Cmd Extension\tout/flac\n",
       {"\"Output Ext Cmd Extension\" cannot be \"out/flac\"", "1<tab>Output Ext Cmd Extension<tab>flac",
        "Destination Directory"},
       ext + copy + "1\tOutput Ext Cmd Extension\tflac\n", "take_NEW.flac"},
      {"an extension stored with a folder", "out/flac", ext + copy,
       {"take.wav was not processed", "\"Output Ext Cmd Extension\" holds \"out/flac\"",
        "1<tab>Output Ext Cmd Extension<tab>flac", "/cfg="},
       ext + copy + "1\tOutput Ext Cmd Extension\tflac\n", "take_NEW.flac"},
      {"a command that is not installed", "xyz",
       ext + "1\tOutput External Command\tno-such-encoder-velmarod -o \"%dst\" \"%src\"\n",
       {"Could not create file", "(\"Output External Command\": no-such-encoder-velmarod -o \"%dst\" \"%src\") ended "
        "with status 127", "not installed, or not on the PATH"},
       ext + copy, "take_NEW.xyz"},
      {"a command without %dst", "xyz", ext + "1\tOutput External Command\tflac \"%src\"\n",
       {"take.wav was not processed", "\"Output External Command\" holds \"flac \"%src\"\", without %dst",
        "a line such as 1<tab>Output External Command<tab>flac -o \"%dst\" \"%src\"", "/cfg="},
       ext + copy, "take_NEW.xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind("take_", 0) == 0) made.push_back(entry.path());
    }
    for (const fs::path& file : made) fs::remove_all(file);
    fs::remove_all(dir / "out");
    WriteBytes(dir / "take.wav", wav);
    WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", c.storedExtension);
    const ProgramRun run = Run(c.settings, {"take.wav"});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const std::string& said : c.said) EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    for (const char* wrong : {"informed by the system", "Module Audio"}) {
      EXPECT_EQ(run.output.find(wrong), std::string::npos) << wrong << "\n" << run.output;
    }
    EXPECT_EQ(ReadBytes(dir / "take.wav"), wav);
    EXPECT_FALSE(fs::exists(dir / "take_NEW..flac")) << run.output;
    EXPECT_FALSE(fs::exists(dir / "take_NEW.out")) << run.output;

    const ProgramRun mended = Run(c.mended, {"take.wav"});
    ASSERT_TRUE(mended.ended);
    EXPECT_EQ(mended.exitCode, 0) << mended.output;
    EXPECT_TRUE(fs::exists(dir / c.made)) << mended.output;
  }
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
}
