// Every exit status the program gives is listed, the same, in --help, in
// docs/command-line.md and in the manual page: a script's author reads any
// of them and learns every status, 127 of the command that finds no program
// beside it and the statuses of a second stop signal among them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "batch/Unattended.h"

using namespace velmarod;

namespace {

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(VELMAROD_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The statuses a text lists: each number matched by the pattern's first group.
std::set<int> Statuses(const std::string& text, const std::string& pattern) {
  std::set<int> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.insert(std::stoi((*it)[1].str()));
  }
  return found;
}

// The part of text from `from` to the first `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "";
  const size_t end = text.find(to, at + from.size());
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Listed(const std::set<int>& statuses) {
  std::string text;
  for (const int s : statuses) text += " " + std::to_string(s);
  return text;
}

}  // namespace

TEST(ExitStatusListTest, HelpDocsAndManualPageListEveryStatusTheSame) {
  // 0 success, 1 a problem, 2 a command line not understood, 127 from the
  // command that finds no program beside it, and 128 plus the signal of a
  // second SIGHUP, SIGINT or SIGTERM.
  const std::set<int> every = {0, 1, 2, 127, 129, 130, 143};
  const std::string help = Between(UnattendedUsageText(), "Exit status:", "\n\n");
  const std::string docs = Between(ReadSourceFile("docs/command-line.md"), "| status | when |", "\n\n");
  const std::string man = Between(ReadSourceFile("resources/man/velmarod.1"), ".SH EXIT STATUS", "\n.SH ");
  ASSERT_FALSE(help.empty()) << UnattendedUsageText();
  ASSERT_FALSE(docs.empty());
  ASSERT_FALSE(man.empty());
  EXPECT_EQ(Listed(Statuses(help, R"(\n  ([0-9]+) )")), Listed(every)) << help;
  EXPECT_EQ(Listed(Statuses(docs, R"(\n\| ([0-9]+) \|)")), Listed(every)) << docs;
  EXPECT_EQ(Listed(Statuses(man, R"(\n\.B ([0-9]+)\n)")), Listed(every)) << man;
}
