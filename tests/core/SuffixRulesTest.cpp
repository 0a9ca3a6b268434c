// The rules of the three file-name suffixes, shared by the option pages, the
// settings backup import and the batch run.
#include "core/SuffixRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmarod;

namespace {

// Per the cases, bytes below 0x20, DEL, the UTF-8 encoded C1 controls such as U+0085 and U+009F,
// and the forward slash are refused; blanks, a backslash, accented letters, the euro sign and the
// empty string all pass.
TEST(SuffixRules, ControlCharactersAndSlashesAreRefusedOtherTextIsNot) {
  struct Case {
    std::string suffix;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},
      {"_NEW", true},
      {" _with blanks ", true},
      {"_\xC3\xA9t\xC3\xA9", true},          // é
      {"_\xE2\x82\xAC", true},               // €
      {"_\xC2\xA0", true},                   // no-break space
      {"back\\slash", true},                 // an ordinary character here
      {std::string("_A") + '\0' + "B", false},
      {"_A\tB", false},
      {"_A\nB", false},
      {"_A\rB", false},
      {"_A\x1F", false},
      {"_A\x7F", false},
      {"_A\xC2\x85", false},                 // next line, U+0085
      {"_A\xC2\x9F", false},
      {"a/b", false},
      {"/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSuffixTextAllowed(c.suffix), c.allowed) << testing::PrintToString(c.suffix);
  }
}

TEST(SuffixRules, TheFirstBrokenRuleIsNamed) {
  struct Case {
    std::string oldSuffix, newSuffix, tmpSuffix;
    SuffixProblem expected;
  };
  // Each case breaks at most one rule, so the expected value is that rule; two empty suffixes pass
  // together, so equality of old and new only counts when they hold text.
  const Case cases[] = {
      {"", "_NEW", "_TMP", SuffixProblem::None},
      {"", "", "_TMP", SuffixProblem::None},  // a destination folder keeps the names apart
      {"_OLD", "", "_TMP", SuffixProblem::None},
      {"", "_NEW", "", SuffixProblem::TemporaryEmpty},
      {"_NEW", "_NEW", "_TMP", SuffixProblem::OldEqualsNew},
      {"", "_TMP", "_TMP", SuffixProblem::NewEqualsTemporary},
      {"_TMP", "", "_TMP", SuffixProblem::OldEqualsTemporary},
      {"", "_N/EW", "_TMP", SuffixProblem::Slash},
      {"", std::string("_A") + '\0' + "B", "_TMP", SuffixProblem::ControlCharacter},
      {"_O\n", "_NEW", "_TMP", SuffixProblem::ControlCharacter},
      {"", "_NEW", "_T\tMP", SuffixProblem::ControlCharacter},
  };
  // PrintToString shows embedded NUL and control bytes escaped, so a failing case stays readable
  // in the output.
  for (const Case& c : cases) {
    EXPECT_EQ(FirstSuffixProblem(c.oldSuffix, c.newSuffix, c.tmpSuffix), c.expected)
        << testing::PrintToString(c.oldSuffix) << " " << testing::PrintToString(c.newSuffix) << " "
        << testing::PrintToString(c.tmpSuffix);
  }
  // None maps to empty text and each of the six problems to non-empty text.
  EXPECT_EQ(SuffixProblemText(SuffixProblem::None), "");
  for (SuffixProblem p : {SuffixProblem::TemporaryEmpty, SuffixProblem::OldEqualsNew, SuffixProblem::NewEqualsTemporary,
                          SuffixProblem::OldEqualsTemporary, SuffixProblem::Slash, SuffixProblem::ControlCharacter}) {
    EXPECT_FALSE(SuffixProblemText(p).empty());
  }
}

}  // namespace
