// The nearest name of a list, against a slow weighing of every name.
#include "core/NearestName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace velmarod;

namespace {

// The edits from a to b by the recursion itself (memoised), ASCII letters
// folded first.
size_t SlowDistance(std::string a, std::string b) {
  for (std::string* s : {&a, &b}) {
    for (char& c : *s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) {
    for (size_t j = 0; j <= b.size(); ++j) {
      if (i == 0 || j == 0) {
        d[i][j] = i + j;
        continue;
      }
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
  }
  return d[a.size()][b.size()];
}

const std::string& SlowNearest(const std::string& name, const std::vector<std::string>& names) {
  size_t best = 0;
  for (size_t i = 1; i < names.size(); ++i) {
    if (SlowDistance(name, names[i]) < SlowDistance(name, names[best])) best = i;
  }
  return names[best];
}

}  // namespace

TEST(NearestNameTest, WorkedExamples) {
  const NearestName list({"sitting", "kitchen", "Lawn", "abc", "abe"});
  EXPECT_EQ(list.Of("kitten"), "kitchen");  // 2 edits (sitting: 3)
  EXPECT_EQ(list.Of("sitten"), "sitting");  // 2 edits, as kitchen takes 3
  EXPECT_EQ(list.Of("flaw"), "Lawn");       // 2 edits, case aside
  EXPECT_EQ(list.Of("ABE"), "abe");
  EXPECT_EQ(list.Of("abd"), "abc");         // 1 edit, as abe: the first
  EXPECT_EQ(list.Of(""), "abc");            // 3: the shortest, and the first of them
  EXPECT_EQ(NearestName({}).Of("anything"), "");
  // Bytes other than ASCII letters are compared as they are: "\xC3\x89" is
  // one edit from "\xC3\xA9".
  EXPECT_EQ(NearestName({"\xC3\xA9", "\xC3\x89"}).Of("\xC3\x89"), "\xC3\x89");
}

// Names of up to 64 bytes and longer ones, texts far longer than any name,
// and an alphabet small enough for many names to be equally near.
TEST(NearestNameTest, AgreesWithAWeighingOfEveryNameInOrder) {
  std::mt19937 random(20261216);
  const std::string alphabet = "abAB c\xC3";
  auto text = [&](size_t longest) {
    std::string t(std::uniform_int_distribution<size_t>(0, longest)(random), ' ');
    for (char& c : t) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    return t;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> names;
    const size_t count = std::uniform_int_distribution<size_t>(1, 12)(random);
    for (size_t i = 0; i < count; ++i) names.push_back(text(round % 3 == 0 ? 90 : 12));
    if (round % 5 == 0) names.push_back(std::string(64, 'a'));
    if (round % 7 == 0) names.push_back(std::string(65, 'b'));
    const NearestName list(names);
    for (int ask = 0; ask < 5; ++ask) {
      const std::string name = text(ask == 4 ? 300 : 20);
      SCOPED_TRACE("round " + std::to_string(round) + ", name \"" + name + "\"");
      ASSERT_EQ(list.Of(name), SlowNearest(name, names));
    }
  }
}
