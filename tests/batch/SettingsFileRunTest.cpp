// Settings files as users bring them to an unattended run: numbers outside
// their range, paths beginning with "~", and files saved on other systems.
// Each line the run cannot use as written is named, the run ends with status
// 1, and no source is deleted on the strength of such a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "core/AppFolders.h"
#include "core/SettingsBackup.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWithheld =
    "Delete After Processing was not applied: the settings file had lines that could not be used as written.";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SettingsFileRunTest : public BatchTestBase {
 protected:
  // The usual settings of a run (Minimize Pops alone, deletion as asked)
  // followed by moreLines, as UTF-8 text.
  std::string RunSettingsText(const std::string& moreLines, bool deleteSources) {
    WriteRunSettings(dir / "run.rgk", {"Minimize Pops"}, {}, {}, deleteSources);
    std::string text;
    EXPECT_TRUE(ReadTextFile((dir / "run.rgk").string(), text));
    return text + "1\tDestination Directory\t\n1\tLog Directory\t\n1\tOld File Suffix\t\n1\tNew File Suffix\t_NEW\n" +
           moreLines;
  }
};

}  // namespace

// A number outside its setting's range is named with the range and the value
// used; the run restores every file, deletes no source, says so once and
// ends with status 1. Within its range the same run deletes its sources.
TEST_F(SettingsFileRunTest, ANumberOutsideItsRangeIsNamedAndNoSourceIsDeleted) {
  const struct {
    const char* line;
    const char* said;  // "" for a line used as written
  } cases[] = {
      {"4\tDePop Peak Factor\t-5", "DePop Peak Factor -5 is outside 0 to 99; 0 was used."},
      {"4\tDePop Peak Factor\t500", "DePop Peak Factor 500 is outside 0 to 99; 99 was used."},
      {"4\tBig Clicks Slope Trigger\t-1", "Big Clicks Slope Trigger -1 is outside 0 to 140; 0 was used."},
      {"4\tFilter Q 2\t100000", "Filter Q 2 100000 is outside 1 to 99999; 99999 was used."},
      {"4\tCPU Sleep\t9", "CPU Sleep 9 is outside 0 to 3; 0 was used."},
      {"4\tDePop Peak Factor\t30", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
    for (const char* name : {"a.wav", "b.wav"}) {
      WriteBytes(dir / name, wav);
      fs::remove(dir / (std::string(name).substr(0, 1) + "_NEW.wav"));
    }
    ASSERT_TRUE(WriteTextFile((dir / "run.rgk").string(), RunSettingsText(std::string(c.line) + "\n", true),
                              TextFileWriter::Mode::Truncate));
    const ProgramRun run = RunUnattended(dir, "run.rgk", std::vector<std::string>{"a.wav", "b.wav"});
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(Exists("a_NEW.wav") && Exists("b_NEW.wav")) << run.output;
    if (*c.said == '\0') {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_FALSE(Exists("a.wav") || Exists("b.wav")) << run.output;
      EXPECT_EQ(run.output.find(kWithheld), std::string::npos) << run.output;
      continue;
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Line 15 of settings file run.rgk was not used as written: " + std::string(c.said)),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Count(run.output, kWithheld), 1u) << run.output;
    for (const char* name : {"a.wav", "b.wav"}) {
      ASSERT_TRUE(Exists(name)) << name << "\n" << run.output;
      EXPECT_EQ(ReadBytes(dir / name), wav) << name;
    }
    // The file's own choice stays stored for the runs after this one.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Delete After Processing", -1), 1);
    CloseSettingsStore();
  }
}

// A line used with another value than it gives (a number outside its
// range, a switch other than 0 or 1, a WAV bit depth that does not go with
// Output WAV Is Float) is named, and changes nothing in the store nor in the
// backup file of the session: a later run without /cfg= uses the values of
// before. The run itself uses the value the line was named with.
TEST_F(SettingsFileRunTest, ALineNotUsedAsWrittenChangesNothingInTheStore) {
  const struct {
    const char* lines;
    std::vector<std::pair<const char*, int32_t>> stored;  // before the run, and after it
    std::vector<const char*> said;
  } cases[] = {
      {"4\tDePop Peak Factor\t-5\n", {{"DePop Peak Factor", 30}}, {"DePop Peak Factor -5 is outside 0 to 99; 0 was used."}},
      {"4\tCPU Sleep\t9\n", {{"CPU Sleep", 2}}, {"CPU Sleep 9 is outside 0 to 3; 0 was used."}},
      {"4\tDelete After Processing\t2\n",
       {{"Delete After Processing", 0}},
       {"Delete After Processing 2 is neither 0 (off) nor 1 (on); 1 (on) was used."}},
      {"4\tMinimize Noise\t2\n", {{"Minimize Noise", 1}}, {"Minimize Noise 2 is neither 0 (off) nor 1 (on); 1 (on) was used."}},
      {"4\tOutput WAV Match Input\t0\n4\tOutput WAV Bit Depth\t64\n",
       {{"Output WAV Bit Depth", 24}, {"Output WAV Is Float", 0}},
       {"Line 16 of settings file run.rgk was not used as written: Output WAV Bit Depth 64 is a bit depth of "
        "floating-point WAV files only, and Output WAV Is Float is 0; they are written with 16 bits."}},
      {"4\tOutput WAV Match Input\t0\n4\tOutput WAV Is Float\t1\n4\tOutput WAV Bit Depth\t16\n",
       {{"Output WAV Bit Depth", 32}, {"Output WAV Is Float", 0}},
       {"Line 16 of settings file run.rgk was not used as written: Output WAV Is Float 1 asks for floating-point "
        "WAV files, which have 32 or 64 bits, and Output WAV Bit Depth is 16;",
        "Line 17 of settings file run.rgk was not used as written: Output WAV Bit Depth 16 is no bit depth of "
        "floating-point WAV files (32 or 64 bits), which Output WAV Is Float 1 asks for;"}},
  };
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    for (const auto& [name, value] : c.stored) WriteProfileInt(kSettingsSection, name, value);
    WriteBytes(dir / "a.wav", wav);
    fs::remove(dir / "a_NEW.wav");
    ASSERT_TRUE(WriteTextFile((dir / "run.rgk").string(), RunSettingsText(c.lines, true),
                              TextFileWriter::Mode::Truncate));
    const ProgramRun run = RunUnattended(dir, "run.rgk", "a.wav");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const char* said : c.said) EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    EXPECT_EQ(Count(run.output, "for this session only: the stored settings keep the values they had"), 1u)
        << run.output;
    EXPECT_EQ(Count(run.output, kWithheld), 1u) << run.output;
    EXPECT_TRUE(Exists("a_NEW.wav")) << run.output;
    EXPECT_EQ(ReadBytes(dir / "a.wav"), wav);
    std::vector<std::string> backup;
    ASSERT_TRUE(ReadTextFileLines(GetSettingsBackupPath(), backup));
    for (std::string& line : backup) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    }
    for (const auto& [name, value] : c.stored) {
      EXPECT_EQ(GetProfileInt(kSettingsSection, name, -999), value) << name;
      const std::string line = std::string("4\t") + name + "\t" + std::to_string(value);
      EXPECT_NE(std::find(backup.begin(), backup.end(), line), backup.end()) << line;
    }
    CloseSettingsStore();
  }
}

// Destination Directory and Log Directory written with "~/" name folders in
// the home folder, as in a shell; the store keeps the "~".
TEST_F(SettingsFileRunTest, PathsBeginningWithATildeAreInTheHomeFolder) {
  const fs::path home = GetHomeFolder();
  ASSERT_FALSE(home.empty());
  const fs::path restored = home / "restored by tilde";
  const fs::path logs = home / "tilde logs";
  fs::remove_all(restored);
  fs::remove_all(logs);
  fs::create_directories(restored);
  fs::create_directories(logs);
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  ASSERT_TRUE(WriteTextFile((dir / "run.rgk").string(),
                            RunSettingsText("1\tDestination Directory\t~/restored by tilde\n1\tLog Directory\t~/tilde "
                                            "logs\n4\tCreate Log Files\t1\n",
                                            false),
                            TextFileWriter::Mode::Truncate));
  const ProgramRun run = RunUnattended(dir, "run.rgk", "take.wav");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(restored / "take_NEW.wav")) << run.output;
  EXPECT_TRUE(fs::exists(logs / "velmarod4_log.txt")) << run.output;
  EXPECT_FALSE(fs::exists(dir / "~")) << run.output;
  EXPECT_EQ(GetProfileString(kSettingsSection, "Destination Directory", "?"), "~/restored by tilde");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Log Directory", "?"), "~/tilde logs");
  CloseSettingsStore();
}

// A settings file saved as UTF-16 big-endian with its mark is read as the
// text it is; a line in Latin-1 is named and not used, and no file name gets
// a replacement mark.
TEST_F(SettingsFileRunTest, SettingsFilesFromOtherSystems) {
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
  const std::u16string units = Utf8ToUtf16(RunSettingsText("1\tNew File Suffix\t_caf\xC3\xA9\n", false));
  std::string bigEndian = "\xFE\xFF";
  for (const char16_t u : units) {
    if (u == u'\n') bigEndian += std::string("\0\r", 2);
    bigEndian += static_cast<char>(u >> 8);
    bigEndian += static_cast<char>(u & 0xFF);
  }
  WriteBytes(dir / "run.rgk", bigEndian);
  ProgramRun run = RunUnattended(dir, "run.rgk", "take.wav");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Exists("take_caf\xC3\xA9.wav")) << run.output;

  WriteBytes(dir / "run.rgk", RunSettingsText("1\tOld File Suffix\t_caf\xE9\n", false));
  run = RunUnattended(dir, "run.rgk", "take.wav");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Line 15 of settings file run.rgk was not used: it holds bytes that are not UTF-8 or "
                            "UTF-16 text"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(Exists("take_NEW.wav")) << run.output;
  EXPECT_TRUE(Exists("take.wav")) << run.output;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find("\xEF\xBF\xBD"), std::string::npos) << entry.path();
  }
}
