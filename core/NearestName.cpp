#include "core/NearestName.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace velmarod {

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

std::string Folded(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

// The distance by the full table of the two texts' beginnings, one row at a
// time: for names longer than a machine word.
size_t TableDistance(const std::string& x, const std::string& y) {
  std::vector<size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The same distance with one column of the table held as the bits of a word
// (the differences between neighbouring cells, each -1, 0 or +1): a step for
// each byte of text, whatever the length of pattern (1 to 64 bytes, folded,
// its places per byte given). Both texts are folded.
size_t WordDistance(const std::string& text, size_t patternLength, const std::array<uint64_t, 256>& places) {
  const uint64_t last = uint64_t{1} << (patternLength - 1);
  uint64_t up = ~uint64_t{0};  // the cells that are one more than the cell above them
  uint64_t down = 0;           // the cells that are one less
  size_t score = patternLength;
  for (const char c : text) {
    const uint64_t equal = places[static_cast<unsigned char>(c)];
    const uint64_t xv = equal | down;
    const uint64_t xh = (((equal & up) + up) ^ up) | equal;
    uint64_t right = down | ~(xh | up);  // one more than the cell to their left
    uint64_t left = up & xh;             // one less
    if ((right & last) != 0) {
      ++score;
    } else if ((left & last) != 0) {
      --score;
    }
    // The first row is the text's length so far: each step adds one.
    right = (right << 1) | 1;
    left <<= 1;
    up = left | ~(xv | right);
    down = right & xv;
  }
  return score;
}

}  // namespace

NearestName::NearestName(std::vector<std::string> names) {
  candidates_.reserve(names.size());
  for (std::string& name : names) {
    Candidate c;
    c.folded = Folded(name);
    c.name = std::move(name);
    std::array<size_t, 256> counts{};
    for (size_t i = 0; i < c.folded.size(); ++i) {
      const auto byte = static_cast<unsigned char>(c.folded[i]);
      ++counts[byte];
      if (i < 64) c.places[byte] |= uint64_t{1} << i;
    }
    for (size_t byte = 0; byte < counts.size(); ++byte) {
      if (counts[byte] != 0) c.counts.emplace_back(static_cast<unsigned char>(byte), counts[byte]);
    }
    candidates_.push_back(std::move(c));
  }
}

const std::string& NearestName::Of(const std::string& name) const {
  if (candidates_.empty()) return none_;
  const std::string folded = Folded(name);
  std::array<size_t, 256> counts{};
  for (const char c : folded) ++counts[static_cast<unsigned char>(c)];
  // No name is nearer than its length (or the other's, if longer) less the
  // bytes the two could have in common: each byte of one matched with an
  // equal byte of the other, as often as both hold it. The names are weighed
  // from the nearest this allows, and the weighing ends where it allows none
  // nearer than the nearest found; among names as near, the first of the
  // list keeps its place, as it would in a weighing of every name in order.
  std::vector<std::pair<size_t, size_t>> bounds;  // (the bound, the place in the list)
  bounds.reserve(candidates_.size());
  for (size_t i = 0; i < candidates_.size(); ++i) {
    const Candidate& c = candidates_[i];
    size_t common = 0;
    for (const auto& [byte, times] : c.counts) common += std::min(counts[byte], times);
    bounds.emplace_back(std::max(folded.size(), c.folded.size()) - common, i);
  }
  std::sort(bounds.begin(), bounds.end());
  size_t best = SIZE_MAX;
  size_t bestAt = 0;
  for (const auto& [bound, at] : bounds) {
    if (bound > best || (bound == best && at > bestAt)) break;
    const Candidate& c = candidates_[at];
    const size_t d = c.folded.empty()             ? folded.size()
                     : c.folded.size() <= 64      ? WordDistance(folded, c.folded.size(), c.places)
                                                  : TableDistance(folded, c.folded);
    if (d < best || (d == best && at < bestAt)) {
      best = d;
      bestAt = at;
    }
  }
  return candidates_[bestAt].name;
}

}  // namespace velmarod
