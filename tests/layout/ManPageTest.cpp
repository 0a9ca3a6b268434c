// The manual page's font macros. .IR, .BR and their kin join their arguments
// with no space between them, alternating the fonts: meant for a name and
// the punctuation after it. Prose left on such a line renders as one word
// ("txt).Thesameholds..."), which no reader of the page can make out.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The arguments of a macro line as roff splits them: blanks separate,
// double quotes keep blanks inside one argument.
std::vector<std::string> MacroArguments(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

bool IsPlainWord(const std::string& s) {
  if (s.size() < 2) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// The line numbers of alternating-font macro lines where two plain words
// stand side by side: they would be printed glued together.
std::vector<int> GluedProse(std::istream& page) {
  static const char* const kAlternating[] = {".IR ", ".RI ", ".BR ", ".RB ", ".IB ", ".BI "};
  std::vector<int> found;
  std::string line;
  int number = 0;
  while (std::getline(page, line)) {
    ++number;
    bool alternating = false;
    for (const char* macro : kAlternating) alternating = alternating || line.rfind(macro, 0) == 0;
    if (!alternating) continue;
    const std::vector<std::string> args = MacroArguments(line.substr(4));
    for (size_t i = 1; i < args.size(); ++i) {
      if (IsPlainWord(args[i - 1]) && IsPlainWord(args[i])) {
        found.push_back(number);
        break;
      }
    }
  }
  return found;
}

}  // namespace

TEST(ManPageTest, TheCheckFindsProseGluedByAFontMacro) {
  struct Case {
    const char* page;
    size_t glued;
  };
  const Case cases[] = {
      {".IR Velmarod_RegistryLog.txt ). The same holds with and without a screen.\n", 1},
      {".IR Velmarod_RegistryLog.txt ).\nThe same holds with and without a screen.\n", 0},
      {".RI ( take.wav \" becomes \" take_NEW.wav ),\n", 0},
      {".BR velmarod (1) and more words\n", 1},
      {"Plain text with .IR inside is no macro.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::istringstream page(c.page);
    EXPECT_EQ(GluedProse(page).size(), c.glued);
  }
}

TEST(ManPageTest, NoFontMacroGluesProseTogether) {
  std::ifstream page(std::string(VELMAROD_SOURCE_DIR) + "/resources/man/velmarod.1");
  ASSERT_TRUE(page) << "the manual page is missing";
  const std::vector<int> lines = GluedProse(page);
  for (int line : lines) ADD_FAILURE() << "resources/man/velmarod.1:" << line << " glues prose words together";
}
