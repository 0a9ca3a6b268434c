#pragma once
// The final report of an unattended run, as two runs of the same batch can
// be compared line by line.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace velmarod::test {

// The lines of the final report the program printed, each success line's
// processing time blanked, and the name a source has in the trash (the
// sources of the second run meet those of the first there) left out.
inline std::vector<std::string> ReportLines(const std::string& output) {
  const std::string heading = "[Final Report]\n";
  const size_t at = output.find(heading);
  if (at == std::string::npos) return {};
  const std::regex processingTime(R"(\(\d\d:\d\d:\d\d processing time\))");
  const std::regex nameInTrash(R"(, where it is called \S+ \(another file of its name is there\))");
  std::vector<std::string> lines;
  std::istringstream in(output.substr(at + heading.size()));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(std::regex_replace(line, processingTime, "(processing time)"), nameInTrash, ""));
  }
  return lines;
}

}  // namespace velmarod::test
