// Preset files: the exact format written, where it goes, what is never
// overwritten, and how the reader turns files into presets.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "PresetTestSupport.h"
#include "presets/BuiltInPresets.h"
#include "presets/PresetFiles.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Sets or removes one environment variable for the life of the object, and on destruction puts
// back the value it had before, or removes it again if it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before setenv or unsetenv runs, because the pointer
    // getenv returns may no longer be valid after the environment changes.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The caller's pointer is kept rather than a copy, so the name must outlive the object; the
  // string literals passed here do.
  const char* name_;
  // Empty when the variable was unset at construction; the destructor then unsets it instead of
  // restoring a value.
  std::optional<std::string> old_;
};

// The whole file for the start values of the settings, with four changes:
// "DePop Peak Factor" 31, "Small Pops High Frequencies Only" 1, "Filter DB 1"
// -12 and "Stereo Modifiers" 1.
const char* const kExpectedLines =
    "Minimize@BBig@BClicks 1\n"
    "Big@BClicks@BSlope@BTrigger 70\n"
    "Big@BClicks@BDelta 16\n"
    "Big@BClicks@BExtra@BPrecision 1\n"
    "Big@BClicks@BFilter@BBelow@B38@BHz 1\n"
    "Minimize@BPops 1\n"
    "DePop@BPeak@BFactor 31\n"
    "DePop@BTime@BWindow 2\n"
    "Boost@BHigh@BFrequencies 1\n"
    "Small@BPops@BHigh@BFrequencies@BOnly 1\n"
    "Small@BPops@BPulley@BTurntable 0\n"
    "Small@BPops@BPrecision 1\n"
    "Minimize@BNoise 0\n"
    "DeNoise@BNoise@BTrigger 0\n"
    "DeNoise@BNoise@BFactor 0\n"
    "DeNoise@BIgnore@BSilent@BPassages 1\n"
    "DeNoise@BRestrict@BPrediction 0\n"
    "Filter@BFrequencies 0\n"
    "Filter@BCut@B60Hz 0\n"
    "Filter@BCut@B50Hz 0\n"
    "Filter@BRemove@BHarmonics 0\n"
    "Filter@BLoPass@BFreq 0\n"
    "Filter@BHiPass@BFreq 2147483647\n"
    "Filter@BLoPass@BFreq2 2147483647\n"
    "Filter@BHiPass@BFreq2 0\n"
    "Filter@BRem@BFreq@B1 0\n"
    "Filter@BRem@BFreq@B2 0\n"
    "Filter@BRem@BFreq@B3 0\n"
    "Filter@BRem@BFreq@B4 0\n"
    "Filter@BRem@BFreq@B5 0\n"
    "Filter@BRem@BFreq@B6 0\n"
    "Filter@BDB@B1 -12\n"
    "Filter@BDB@B2 -150\n"
    "Filter@BDB@B3 -150\n"
    "Filter@BDB@B4 -150\n"
    "Filter@BDB@B5 -150\n"
    "Filter@BDB@B6 -150\n"
    "Filter@BQ@B1 10\n"
    "Filter@BQ@B2 10\n"
    "Filter@BQ@B3 10\n"
    "Filter@BQ@B4 10\n"
    "Filter@BQ@B5 10\n"
    "Filter@BQ@B6 10\n"
    "Normalize@BFrequency 0\n"
    "Gain@BFrequency 0\n"
    "Balance@BChannels@BFrequency 1\n"
    "Supress@BClipping@BFrequency 1\n"
    "Cut@BBelow@B20Hz 1\n"
    "Normalize@BVolume 0\n"
    "Normalize@BVol@BdB -24\n"
    "Balance@BChannels 1\n"
    "Supress@BClipping 1\n"
    "Stereo@BModifiers 1\n"
    "Stereo@BModifiers@BLF2MN 0\n"
    "Stereo@BModifiers@BCenter@BOnly 0\n"
    "Stereo@BModifiers@BReverse@BChannels 0\n";

class PresetFilesTest : public PresetTestBase {
 protected:
  // The list every reader builds: built-in presets, then the files in front.
  PresetList Load() {
    PresetList list;
    // The built-in presets must be built first: LoadUserPresets leaves a list without them
    // untouched, as the last test of this file checks.
    BuildBuiltInPresets(list);
    LoadUserPresets(list);
    return list;
  }
  // The user presets of a fresh list.
  PresetList LoadUser() {
    PresetList list = Load();
    // User presets sit in front, so dropping the last kBuiltInPresetCount entries leaves only
    // them; with no preset files the result is empty.
    list.resize(list.size() - kBuiltInPresetCount);
    return list;
  }
};

TEST_F(PresetFilesTest, WritesTheCurrentSettingsInTheFileFormat) {
  // Confirms that SetUp left the stored defaults in force, so every line other than the four
  // changed ones equals the start values in kExpectedLines.
  ASSERT_EQ(gSettings.minimizeBigClicks, 1);  // the stored defaults
  gSettings.dePopPeakFactor = 31;
  gSettings.smallPopsHighFrequenciesOnly = 1;
  gSettings.filterDB1 = -12;
  gSettings.stereoModifiers = 1;  // not yet saved: the file takes the settings in force
  std::string message;
  ASSERT_TRUE(CreatePresetFile("Vinyl: 78/45 rpm", "Clicks only, no hiss @home", message));
  EXPECT_EQ(message, "Success. New preset was created.");
  // The file name is the preset name with its blanks and signs written as @ codes, followed by
  // ".txt".
  const fs::path file = folder / "Vinyl@F@B78@E45@Brpm.txt";
  ASSERT_TRUE(fs::is_regular_file(file));
  // The description line comes first, its blanks and signs coded like the name, followed by one
  // line per key in a fixed order.
  const std::string expected =
      std::string("Preset@BDescription Clicks@Bonly,@Bno@Bhiss@B@Ahome\n") + kExpectedLines;
  // Utf16FileBytes gives the exact bytes: UTF-16LE with its byte-order mark and CR LF line ends.
  EXPECT_EQ(ReadString(file), Utf16FileBytes(expected));
  // Checks the start of the file without the helper: the byte-order mark, then "P" as one UTF-16LE
  // unit.
  EXPECT_EQ(ReadString(file).substr(0, 4), std::string("\xFF\xFEP\0", 4));
  // The 56 keys match the 56 setting lines of kExpectedLines; the description line is not among
  // them.
  EXPECT_EQ(kPresetFileKeys.size(), 56u);
}

TEST_F(PresetFilesTest, TheDefaultFolderIsCreatedInTheDocumentsFolder) {
  // With no folder chosen, the writer falls back to a folder under the Documents folder of the
  // test's home.
  gSettings.presetsDirectory.clear();
  const fs::path docs = TestRoot() / "home/Documents";
  // Removed first so the test shows the folders being created, and again at the end so the shared
  // home is left as it was found.
  fs::remove_all(docs / "Velmarod4 (64 bits)");
  std::string message;
  ASSERT_TRUE(CreatePresetFile("Tape: side A", "", message)) << message;
  EXPECT_TRUE(fs::is_regular_file(docs / "Velmarod4 (64 bits)/Presets/Tape@F@Bside@BA.txt"));
  fs::remove_all(docs / "Velmarod4 (64 bits)");
}

TEST_F(PresetFilesTest, AChosenFolderWithoutTrailingSeparatorHoldsTheFilesInside) {
  gSettings.presetsDirectory = (folder / "mine").string();  // no '/' at the end, not there yet
  std::string message;
  ASSERT_TRUE(CreatePresetFile("x", "d", message)) << message;
  EXPECT_TRUE(fs::is_regular_file(folder / "mine/x.txt"));
  // Guards against joining the chosen folder and the file name without a separator.
  EXPECT_FALSE(fs::exists(folder / "minex.txt"));
  const PresetList list = Load();
  // Eleven entries are this one preset file plus the built-in presets.
  EXPECT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].name, "x");
  // A preset read from a file records the full path of that file.
  EXPECT_EQ(list[0].filePath, (folder / "mine/x.txt").string());
}

TEST_F(PresetFilesTest, NeverReplacesAFileThatIsAlreadyThere) {
  // A file that is not a preset but already has the name the new preset would get.
  WriteBytes(folder / "notes.txt", "my own notes, not a preset");
  std::string message;
  EXPECT_FALSE(CreatePresetFile("notes", "d", message));
  EXPECT_EQ(ReadString(folder / "notes.txt"), "my own notes, not a preset");
  // The message names the file that blocked the write.
  EXPECT_EQ(message, "Could not create the new preset. Reason: the presets folder already holds a file named notes.txt.");

  // A link pointing nowhere is not followed to create its target either.
  fs::create_symlink(folder / "elsewhere.bin", folder / "link.txt");
  // A dangling link counts as a file that is already there, so creating the preset fails.
  EXPECT_FALSE(CreatePresetFile("link", "d", message));
  EXPECT_FALSE(fs::exists(folder / "elsewhere.bin"));

  // Nor is an earlier preset of the same name.
  ASSERT_TRUE(CreatePresetFile("p", "first", message));
  const std::string first = ReadString(folder / "p.txt");
  // A setting is changed so that a second write would produce different bytes, which makes an
  // overwrite detectable.
  gSettings.dePopPeakFactor = 40;
  EXPECT_FALSE(CreatePresetFile("p", "second", message));
  EXPECT_EQ(ReadString(folder / "p.txt"), first);
}

TEST_F(PresetFilesTest, AFailedWriteRemovesThePartialFileAndIsReported) {
  // Output still buffered in stdio is flushed before fork, so the child does not write it a second
  // time.
  std::fflush(nullptr);
  // The file-size limit and the ignored signal are set in a child process only, so they do not
  // reach the other tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file may not grow past 200 bytes: the writes after that fail.
    std::signal(SIGXFSZ, SIG_IGN);
    // The whole preset file, 57 UTF-16 lines, is far longer than 200 bytes, so the write fails
    // partway through.
    struct rlimit limit {200, 200};
    // Exit code 77 tells the parent that no limit could be set; the parent then skips the test.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(77);
    std::string message;
    const bool ok = CreatePresetFile("big", "d", message);
    // Each failed check sets its own bit, so one exit status reports all of them; for example, a
    // partial file plus a wrong message gives 2 | 4 = 6.
    int code = 0;
    if (ok) code |= 1;
    if (fs::exists(folder / "big.txt")) code |= 2;
    // rfind with start position 0 is a prefix test: it is 0 only when the message begins with that
    // text.
    if (message.rfind("Could not write the new preset file. Reason given by the system: ", 0) != 0) code |= 4;
    if (GetSessionLog().find("Could not write preset file") == std::string::npos) code |= 8;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file-size limit";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 reported as saved, 2 partial file left, 4 wrong message, 8 not logged";
}

TEST_F(PresetFilesTest, FolderProblemsGiveTheirMessages) {
  std::string message;
  {
    gSettings.presetsDirectory.clear();
    // With no folder chosen, the home empty, no documents variable and a config folder that does
    // not exist, the writer is expected to report that it cannot reach the presets folder; the
    // variables are restored at the closing brace.
    ScopedEnv home("HOME", "");
    ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", (folder / "no-config").string());
    EXPECT_FALSE(CreatePresetFile("a", "d", message));
    EXPECT_EQ(message,
              "Could not create the new preset. Reason: the system did not allow access to the presets folder.");
  }
  WriteBytes(folder / "plain-file", "x");
  // No folder can be created below a regular file, which gives the creation message instead.
  gSettings.presetsDirectory = (folder / "plain-file/sub").string();
  EXPECT_FALSE(CreatePresetFile("a", "d", message));
  EXPECT_EQ(message,
            "Could not create the new preset. Reason: the system did not allow the creation of the presets folder.");
}

TEST_F(PresetFilesTest, WhatIsWrittenReadsBackAsTheSamePreset) {
  gSettings.dePopPeakFactor = 31;
  gSettings.filterDB1 = -12;
  std::string message;
  // Names with blanks, @, separators and shell signs all have to survive the round trip through a
  // file name.
  for (const char* name : {"a@b c", "Backup 2024-05-07 14:03:59", "x?y/z\\w:*\"<>|%#$&!+^(){}[]'"}) {
    ASSERT_TRUE(CreatePresetFile(name, std::string("about ") + name, message)) << name;
  }
  EXPECT_TRUE(fs::exists(folder / "a@Ab@Bc.txt"));
  EXPECT_TRUE(fs::exists(folder / "Backup@B2024@T05@T07@B14@F03@F59.txt"));

  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 3u);
  for (const SPRESET& preset : user) {
    SCOPED_TRACE(preset.name);
    EXPECT_EQ(preset.id, kUserPresetId);
    // The description written as "about " plus the name reads back unchanged, which ties each file
    // to its own preset.
    EXPECT_EQ(preset.description, "about " + preset.name);
    // Every key of the file but the one no built-in preset holds, in the file's order.
    ASSERT_EQ(preset.items.size(), 55u);
    EXPECT_EQ(preset.items[0], SPRESETITEM("Minimize Big Clicks", 1));
    EXPECT_EQ(preset.items[6], SPRESETITEM("DePop Peak Factor", 31));
    EXPECT_EQ(preset.items[9], SPRESETITEM("Small Pops Pulley Turntable", 0));
    EXPECT_EQ(preset.items[30], SPRESETITEM("Filter DB 1", -12));
    EXPECT_EQ(preset.items[54], SPRESETITEM("Stereo Modifiers Reverse Channels", 0));
  }
  // In file-name order.
  EXPECT_EQ(user[0].name, "Backup 2024-05-07 14:03:59");
  EXPECT_EQ(user[1].name, "a@b c");
  EXPECT_EQ(user[2].name, "x?y/z\\w:*\"<>|%#$&!+^(){}[]'");
}

TEST_F(PresetFilesTest, ADescriptionWithLineBreaksReadsBackAsOneDescription) {
  gSettings.minimizeBigClicks = 1;
  std::string message;
  // The description holds LF, CR LF and CR breaks, plus text that looks like a key line and like a
  // second description line.
  ASSERT_TRUE(CreatePresetFile("multi", "first line\nMinimize@BBig@BClicks 0\r\nPreset@BDescription x\rend",
                               message));
  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 1u);
  // Each break became one blank, so none of the embedded text was read as a key.
  EXPECT_EQ(user[0].description, "first line Minimize@BBig@BClicks 0 Preset@BDescription x end");
  ASSERT_EQ(user[0].items.size(), 55u);
  // The value is the 1 from the settings, not the 0 that appears inside the description.
  EXPECT_EQ(user[0].items[0], SPRESETITEM("Minimize Big Clicks", 1));
}

TEST_F(PresetFilesTest, EarlierSmallPopsKeysBecomeThePrecision) {
  struct Case {
    const char* extra;
    const char* drums;  // nullptr: no such line
    int32_t precision;
  };
  // When "Drums Fix" is 1, the precision is 2; when it is 0, the precision takes the
  // extra-precision value; when there is no such line, it is 1 whatever the extra value is.
  const Case cases[] = {
      {"1", nullptr, 1}, {"1", "0", 1}, {"1", "1", 2}, {"0", nullptr, 1}, {"0", "0", 0}, {"0", "1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extra) + "/" + (c.drums ? c.drums : "none"));
    // Emptying the folder means each case reads only its own file.
    fs::remove_all(folder);
    std::string text = "Preset@BDescription old\nMinimize@BPops 1\n";
    text += std::string("Small@BPops@BExtra@BPrecision ") + c.extra + "\n";
    text += "DePop@BPeak@BFactor 30\n";
    if (c.drums) text += std::string("Small@BPops@BLow@BFreq@BDrums@BFix ") + c.drums + "\n";
    WritePresetFile("old.txt", text);
    const PresetList user = LoadUser();
    ASSERT_EQ(user.size(), 1u);
    // The precision item takes the place of the extra-precision line, and the drums line gives no
    // item of its own.
    const std::vector<SPRESETITEM> expected = {
        {"Minimize Pops", 1}, {"Small Pops Precision", c.precision}, {"DePop Peak Factor", 30}};
    EXPECT_EQ(user[0].items, expected);
  }
  // Only the first line of each kind is rewritten; a second one is dropped like any unknown key.
  fs::remove_all(folder);
  WritePresetFile("twice.txt",
                  "Preset@BDescription d\nSmall@BPops@BLow@BFreq@BDrums@BFix 0\nSmall@BPops@BExtra@BPrecision 0\n"
                  "Small@BPops@BExtra@BPrecision 1\nSmall@BPops@BLow@BFreq@BDrums@BFix 1\n");
  // The first lines give drums 0 and extra 0, so the table above gives precision 0; the later
  // lines of both kinds are dropped.
  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].items, std::vector<SPRESETITEM>{SPRESETITEM("Small Pops Precision", 0)});
}

TEST_F(PresetFilesTest, LinesAreReadByTheirFirstBlank) {
  WritePresetFile("lines.txt",
                  "Minimize@BBig@BClicks 1\n"           // before the description: ignored
                  "Preset@BDescription \n"              // an empty description
                  "Preset@BDescription second\n"        // a second one is ignored
                  "Minimize@BBig@BClicks 0\n"
                  "Minimize Big Clicks 1\n"             // plain blanks: key "Minimize", unknown
                  " Minimize@BPops 1\n"                 // starts with a blank
                  "Minimize@BPops\n"                    // no blank
                  "Unknown@BKey 5\n"
                  "minimize@Bpops 1\n"                  // keys compare case-sensitively
                  "Filter@BHiPass@BFreq 99999999999\n"  // clamped to 32 bits
                  "Filter@BLoPass@BFreq -99999999999\n"
                  "DePop@BPeak@BFactor \t +12abc\n"
                  "DePop@BTime@BWindow abc\n"
                  "Minimize@BBig@BClicks 1\n");         // a key twice gives two items
  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].name, "lines");
  EXPECT_EQ(user[0].description, "");
  // "\t +12abc" reads as 12 because the blanks and the sign are skipped and reading stops at the
  // first non-digit; "abc" reads as 0.
  const std::vector<SPRESETITEM> expected = {
      {"Minimize Big Clicks", 0}, {"Filter HiPass Freq", INT32_MAX}, {"Filter LoPass Freq", INT32_MIN},
      {"DePop Peak Factor", 12},  {"DePop Time Window", 0},          {"Minimize Big Clicks", 1}};
  EXPECT_EQ(user[0].items, expected);
}

TEST_F(PresetFilesTest, FilesWithoutDescriptionOrSettings) {
  // A file without a description line gives no preset at all.
  WritePresetFile("no-description.txt", "Minimize@BBig@BClicks 1\n");
  // A line without a blank gives no item, but the file still counts as a preset.
  WritePresetFile("only-description.txt", "Preset@BDescription nothing else\nwhatever\n");
  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].name, "only-description");
  EXPECT_TRUE(user[0].items.empty());
}

TEST_F(PresetFilesTest, WhichFilesAreReadAndInWhatOrder) {
  const std::string body = "Preset@BDescription d\nMinimize@BPops 1\n";
  WritePresetFile("b.txt", body);
  WritePresetFile("A.TXT", body);
  WritePresetFile("x@Gy.txt", body);
  WritePresetFile("c.wav", body);
  // A file named only ".txt" is read, and its preset name keeps the whole name.
  WritePresetFile(".txt", body);
  // A folder with a .txt name, a .wav file and a file above the folder are not read; a link to
  // that outside file is read under the link's own name.
  fs::create_directories(folder / "folder.txt");
  WritePresetFile("../outside.txt", body);
  fs::create_symlink(folder / "../outside.txt", folder / "linked.txt");
  const PresetList list = Load();
  // Fifteen entries are the five files read plus the built-in presets.
  ASSERT_EQ(list.size(), 15u);
  const std::vector<std::string> names = {".txt", "A", "b", "linked", "x?y"};
  const std::vector<std::string> files = {".txt", "A.TXT", "b.txt", "linked.txt", "x@Gy.txt"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(list[i].name, names[i]);
    EXPECT_EQ(list[i].filePath, (folder / files[i]).string());
  }
  // The first built-in preset directly follows the user presets.
  EXPECT_EQ(list[5].name, "Vinyl, traditional");
}

TEST_F(PresetFilesTest, PipesAndHugeFilesAreSkipped) {
  WritePresetFile("good.txt", "Preset@BDescription d\nMinimize@BPops 1\n");
  // The pipe must be created, or the skip it is meant to test never happens.
  ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0644), 0);
  std::string huge = "Preset@BDescription big\n";
  // 600000 characters at two bytes each come to over 1,200,000 bytes, more than the 1,048,576
  // bytes of 1 MiB.
  huge += std::string(600000, 'x') + "\n";
  WritePresetFile("huge.txt", huge);  // over 1 MiB in UTF-16
  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].name, "good");
  EXPECT_NE(GetSessionLog().find("Preset file " + (folder / "huge.txt").string() + " skipped: it is larger than 1 MiB"),
            std::string::npos);
  EXPECT_NE(GetSessionLog().find((folder / "pipe.txt").string() + " was passed over: it is not a regular file"),
            std::string::npos)
      << GetSessionLog();
}

TEST_F(PresetFilesTest, AVeryLongLineArrivesInPieces) {
  // The first piece ends after 16383 characters; what follows is read as a line of its own.
  const std::string head = "Preset@BDescription ";
  // The head is 20 characters long, so the first piece holds it plus 16363 'd's, and
  // "Minimize@BPops 1" starts the next piece.
  std::string text = head + std::string(16383 - head.size(), 'd') + "Minimize@BPops 1\n";
  WritePresetFile("long.txt", text);
  const PresetList user = LoadUser();
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].description, std::string(16383 - head.size(), 'd'));
  EXPECT_EQ(user[0].items, std::vector<SPRESETITEM>{SPRESETITEM("Minimize Pops", 1)});
}

TEST_F(PresetFilesTest, NothingIsReadIntoAListWithoutTheBuiltInPresets) {
  WritePresetFile("a.txt", "Preset@BDescription d\nMinimize@BPops 1\n");
  PresetList empty;
  // A list with no built-in presets receives no user presets, even though the folder holds a
  // readable file.
  LoadUserPresets(empty);
  EXPECT_TRUE(empty.empty());
  PresetList list = Load();
  // The same folder, loaded in the normal way, gives the file's preset plus the built-in ones, so
  // the file itself is readable.
  EXPECT_EQ(list.size(), 11u);
}

}  // namespace
