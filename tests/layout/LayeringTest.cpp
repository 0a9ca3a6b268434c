// The libraries depend on each other one way only. Every folder may include
// headers of its own and of the folders below it, never of a folder above:
// an upward include would tie a kernel to the toolkit, or the settings
// store to the batch run, and the link order would stop holding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Each folder with the folders it may include, besides itself. It is the
// order of the layout table in docs/developers.md: a folder sees only what
// stands before it there and lies below it in the chain of libraries.
const std::map<std::string, std::set<std::string>>& Allowed() {
  static const std::map<std::string, std::set<std::string>> allowed = {
      {"platform", {}},
      {"core", {"platform"}},
      {"services", {"platform", "core"}},
      {"dsp", {"platform", "core"}},
      {"engine", {"platform", "core", "dsp"}},
      {"waveconv", {"platform", "core", "dsp"}},
      {"codec", {"platform", "core", "dsp", "waveconv"}},
      {"presets", {"platform", "core"}},
      {"batch", {"platform", "core", "services", "dsp", "engine", "waveconv", "codec", "presets"}},
      {"ui", {"platform", "core", "services", "dsp", "engine", "waveconv", "codec", "presets", "batch"}},
  };
  return allowed;
}

// Every project include of a file, as the folder it names.
std::vector<std::string> IncludedFolders(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([a-z]+)/)re");
  std::vector<std::string> folders;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, include)) folders.push_back(m[1]);
  }
  return folders;
}

TEST(LayeringTest, NoFolderIncludesAHeaderOfAFolderAboveIt) {
  const fs::path root = VELMAROD_SOURCE_DIR;
  std::vector<std::string> violations;
  size_t filesSeen = 0;
  for (const auto& [folder, below] : Allowed()) {
    ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
      ++filesSeen;
      for (const std::string& included : IncludedFolders(entry.path())) {
        if (included == folder || below.count(included) != 0) continue;
        if (Allowed().count(included) == 0) continue;  // not one of ours (tests/, a system folder)
        violations.push_back(fs::relative(entry.path(), root).string() + " includes " + included + "/");
      }
    }
  }
  EXPECT_GT(filesSeen, 100u) << "the source tree was not found at " << root;
  std::string list;
  for (const std::string& v : violations) list += "\n  " + v;
  EXPECT_TRUE(violations.empty()) << "upward includes:" << list;
}

// The rule must be able to fail: an upward include in a scratch file is seen.
TEST(LayeringTest, AnUpwardIncludeIsFound) {
  const fs::path scratch = velmarod::test::MakeTempDir("scratch") / "layering.h";
  {
    std::ofstream(scratch) << "#pragma once\n  #  include \"ui/app/MainWindow.h\"\n#include <vector>\n#include \"core/Settings.h\"\n";
  }
  const std::vector<std::string> folders = IncludedFolders(scratch);
  fs::remove(scratch);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "ui");
  EXPECT_EQ(Allowed().at("dsp").count(folders[0]), 0u);
  EXPECT_EQ(Allowed().at("dsp").count(folders[1]), 1u);
}

// The windows' folders follow the same one-way rule among themselves: the
// shared controls and boxes know no window, the presets and Advanced Options
// windows build on those alone, the Options dialog opens both, and only the
// application and its main window see everything.
const std::map<std::string, std::set<std::string>>& AllowedWindowFamilies() {
  static const std::map<std::string, std::set<std::string>> allowed = {
      {"common", {}},
      {"presets", {"common"}},
      {"advanced", {"common"}},
      {"options", {"common", "presets", "advanced"}},
      {"app", {"common", "presets", "advanced", "options"}},
  };
  return allowed;
}

// Every include of a window family's header ("ui/<family>/..."), as the family.
std::vector<std::string> IncludedWindowFamilies(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*"ui/([a-z]+)/)re");
  std::vector<std::string> families;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, include)) families.push_back(m[1]);
  }
  return families;
}

TEST(LayeringTest, NoWindowFamilyIncludesAFamilyAboveIt) {
  const fs::path ui = fs::path(VELMAROD_SOURCE_DIR) / "ui";
  std::vector<std::string> violations;
  size_t filesSeen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ui)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path relative = fs::relative(entry.path(), ui);
    if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) continue;  // ui/main.cpp
    const std::string family = relative.begin()->string();
    ASSERT_EQ(AllowedWindowFamilies().count(family), 1u) << "ui/" << family << "/ is not in the table";
    ++filesSeen;
    for (const std::string& included : IncludedWindowFamilies(entry.path())) {
      if (included == family || AllowedWindowFamilies().at(family).count(included) != 0) continue;
      violations.push_back("ui/" + relative.string() + " includes ui/" + included + "/");
    }
  }
  EXPECT_GT(filesSeen, 40u) << "ui/ was not found under " << VELMAROD_SOURCE_DIR;
  std::string list;
  for (const std::string& v : violations) list += "\n  " + v;
  EXPECT_TRUE(violations.empty()) << "upward includes between window families:" << list;

  // The scan sees a family include where it stands.
  const fs::path scratch = velmarod::test::MakeTempDir("scratch") / "families.h";
  { std::ofstream(scratch) << "#include \"ui/app/MainWindow.h\"\n#include \"core/Settings.h\"\n"; }
  const std::vector<std::string> families = IncludedWindowFamilies(scratch);
  fs::remove(scratch);
  EXPECT_EQ(families, std::vector<std::string>{"app"});
  EXPECT_EQ(AllowedWindowFamilies().at("common").count("app"), 0u);
}

// The project headers a file includes, as written ("core/Settings.h").
std::vector<std::string> IncludedHeaders(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> headers;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, include)) headers.push_back(m[1]);
  }
  return headers;
}

// The kernels get the choices of their operation from the step that runs
// them, never from the settings store: nothing in dsp/ includes its header.
TEST(LayeringTest, NoKernelIncludesTheSettingsStore) {
  const fs::path root = VELMAROD_SOURCE_DIR;
  std::vector<std::string> offenders;
  size_t filesSeen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "dsp")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    ++filesSeen;
    for (const std::string& header : IncludedHeaders(entry.path())) {
      if (header == "core/Settings.h" || header == "core/SettingsIo.h") {
        offenders.push_back(fs::relative(entry.path(), root).string() + " includes " + header);
      }
    }
  }
  EXPECT_GT(filesSeen, 20u) << "dsp/ was not found under " << root;
  std::string list;
  for (const std::string& o : offenders) list += "\n  " + o;
  EXPECT_TRUE(offenders.empty()) << "kernels reading the settings store:" << list;

  // The scan sees such an include where it stands.
  const fs::path scratch = velmarod::test::MakeTempDir("scratch") / "kernel-settings.cpp";
  { std::ofstream(scratch) << "#include <cmath>\n# include \"core/Settings.h\"\n"; }
  const std::vector<std::string> headers = IncludedHeaders(scratch);
  fs::remove(scratch);
  EXPECT_EQ(headers, std::vector<std::string>{"core/Settings.h"});
}

}  // namespace
