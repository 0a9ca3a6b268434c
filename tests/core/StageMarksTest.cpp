#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/StageMarks.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// With VELMAROD_STAGE_TIMES naming a file, each mark appends its time on the
// monotonic clock and its name, in the order made; a mark of one file of the
// run adds a tab and that file's name.
TEST(StageMarksTest, EachMarkAppendsItsTimeNameAndFile) {
  const std::filesystem::path file = velmarod::test::MakeTempDir("scratch") / "velmarod-stages.txt";
  std::filesystem::remove(file);
  ASSERT_EQ(::setenv("VELMAROD_STAGE_TIMES", file.c_str(), 1), 0);
  MarkStage("first stage");
  MarkStage("output done", "take one.wav");
  MarkStage("second");
  std::ifstream in(file);
  std::vector<std::pair<double, std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    lines.emplace_back(std::stod(line.substr(0, blank)), line.substr(blank + 1));
  }
  std::filesystem::remove(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, "first stage");
  EXPECT_EQ(lines[1].second, "output done\ttake one.wav");
  EXPECT_EQ(lines[2].second, "second");
  EXPECT_GT(lines[0].first, 0.0);
  EXPECT_LE(lines[0].first, lines[1].first);
  EXPECT_LE(lines[1].first, lines[2].first);
}

}  // namespace
