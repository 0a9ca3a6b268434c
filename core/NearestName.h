#pragma once
// The name of a fixed list nearest to a name given: the one reached with the
// fewest characters put in, left out or changed (bytes compared as they
// are, except that ASCII letters are compared without regard to case), and
// the first of the list among equally near ones.
//
// Asked once for each line of a settings file that names no setting, so its
// cost must follow the length of the name given, not its length times the
// lengths of every name of the list: a file of long unknown names is read as
// quickly as one of short ones.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmarod {

class NearestName {
 public:
  explicit NearestName(std::vector<std::string> names);

  // The name of the list nearest to name; "" when the list is empty.
  const std::string& Of(const std::string& name) const;

 private:
  struct Candidate {
    std::string name;
    std::string folded;                  // ASCII letters in lower case
    std::vector<std::pair<unsigned char, size_t>> counts;  // each byte of folded, and how often it is there
    // For names of at most 64 bytes: for each byte, the places of folded
    // that hold it, one bit each.
    std::array<uint64_t, 256> places{};
  };
  std::vector<Candidate> candidates_;
  std::string none_;
};

}  // namespace velmarod
