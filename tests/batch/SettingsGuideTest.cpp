// The guide's recipes for settings files, run as pasted: the commands of
// docs/settings-reference.md given to a shell in a fresh home, with the
// built program as `velmarod`. The way back to one's own settings leads
// back to every one of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shell blocks of a guide page, in order.
std::vector<std::string> ShellBlocks(const fs::path& page) {
  const std::string text = ReadWhole(page);
  std::vector<std::string> blocks;
  const std::string open = "```sh\n";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const size_t end = text.find("```", at);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(at, end - at));
    at = end + 3;
  }
  return blocks;
}

// The lines of a settings backup that give a setting the program knows.
std::set<std::string> SettingLines(const fs::path& backup) {
  std::vector<std::string> lines;
  std::set<std::string> settings;
  if (!ReadTextFileLines(backup.string(), lines)) return settings;
  for (const std::string& line : lines) {
    const size_t tab = line.find('\t');
    const size_t second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (second == std::string::npos) continue;
    const std::string name = line.substr(tab + 1, second - tab - 1);
    bool known = FindSetting(name) != nullptr;
    for (const OutputSettingRow& row : OutputSettingsTable()) known = known || name == row.name;
    if (known) settings.insert(line);
  }
  return settings;
}

class SettingsGuideTest : public BatchTestBase {
 protected:
  // Runs script with sh in dir, in the home folder home (none of the XDG
  // folders set, as on a fresh account) and the built program on the path.
  std::string Shell(const std::string& script, int& status) {
    const std::string prelude = "export HOME='" + (dir.parent_path() / (dir.filename().string() + "-home")).string() +
                                "'\nunset XDG_CONFIG_HOME XDG_DATA_HOME\nexport PATH='" +
                                BuiltProgramPath().parent_path().string() + "':\"$PATH\"\nset -e\n";
    std::string output;
    int wait = -1;
    const bool ended = RunProgramWithin("/bin/sh", dir, {"-c", prelude + script}, std::chrono::seconds(150), wait,
                                        output);
    status = ended && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return output;
  }
};

}  // namespace

TEST_F(SettingsGuideTest, TheWayBackToOnesOwnSettingsLeadsBackToEveryOne) {
  const std::vector<std::string> blocks = ShellBlocks(fs::path(VELMAROD_SOURCE_DIR) / "docs/settings-reference.md");
  ASSERT_GE(blocks.size(), 2u);
  const std::string& firstRun = blocks[0];
  const std::string& wayBack = blocks[1];
  ASSERT_NE(wayBack.find("vdk.rgk"), std::string::npos) << wayBack;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  for (const char* name : {"take.wav", "take1.wav", "take2.wav"}) WriteBytes(dir / name, wav);
  const fs::path home = dir.parent_path() / (dir.filename().string() + "-home");
  fs::create_directories(home);

  // The guide's first run, in a fresh home: its settings are one's own now.
  int status = -1;
  std::string out = Shell(firstRun, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(Exists("restored/take1_NEW.wav")) << out;
  const fs::path backup = home / ".local/share/Velmarod4 (64 bits)/vdk.rgk";
  ASSERT_TRUE(fs::exists(backup)) << out;
  const std::set<std::string> own = SettingLines(backup);

  // Another file (here one that writes MP3 at 320 kbps) is imported, and the
  // guide's way back is taken as pasted.
  WriteBytes(dir / "run.rgk", "1\tOutput Format\tMP3\n4\tOutput MP3 Bit Rate\t320\n4\tMinimize Noise\t1\n");
  out = Shell(wayBack, status);
  // The last command names no file: it says so and fails, as the guide says.
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("No file was given to process"), std::string::npos) << out;
  EXPECT_TRUE(Exists("restored/take_NEW.mp3")) << out;

  // Every setting is back as it was, and a plain run writes what it did.
  out = Shell("velmarod /tbm take.wav\n", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Exists("restored/take_NEW.wav")) << out;
  const std::set<std::string> after = SettingLines(backup);
  std::vector<std::string> changed;
  std::set_symmetric_difference(own.begin(), own.end(), after.begin(), after.end(), std::back_inserter(changed));
  EXPECT_TRUE(changed.empty()) << [&] {
    std::string text;
    for (const std::string& line : changed) text += "\n  " + line;
    return text;
  }();
  EXPECT_EQ(own.size(), SettingsTable().size() + OutputSettingsTable().size());
}
