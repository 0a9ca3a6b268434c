// Names of files shown in a window and read back: a name that is not UTF-8
// (made on an older system) is shown with a replacement mark for each byte
// that is not, and read back as its own bytes, without costing the names
// beside it.
#include "ui/common/ShownNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmarod;

namespace {

constexpr const char* kMark = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

TEST(ShownNames, NamesThatAreNotUtf8ComeBackAsTheirBytes) {
  const std::string latin1 = "caf\xE9.wav";
  const std::string other = "ann\xE9" "e.wav";  // shows alike but for its length
  struct Case {
    const char* name;
    std::string list;
    std::string shown;
  };
  const Case cases[] = {
      {"a name in Latin-1 beside one in UTF-8", "a.wav\r\n" + latin1 + "\r\ncaf\xC3\xA9.wav",
       "a.wav\ncaf" + std::string(kMark) + ".wav\ncaf\xC3\xA9.wav"},
      {"two names that look alike keep their order", "caf\xE9.wav\r\ncaf\xE8.wav",
       "caf" + std::string(kMark) + ".wav\ncaf" + std::string(kMark) + ".wav"},
      {"names of UTF-8 only", "a.wav\r\nb.wav", "a.wav\nb.wav"},
      {"an empty line between names", latin1 + "\r\n\r\n" + other,
       "caf" + std::string(kMark) + ".wav\n\nann" + std::string(kMark) + "e.wav"},
      // Shown as they are, they would read back as two names each.
      {"names holding a line feed or a carriage return", "a\nb.wav\r\nc.wav\r\nd\re.wav\r\n\nf.wav",
       "a" + std::string(kMark) + "b.wav\nc.wav\nd" + std::string(kMark) + "e.wav\n" + std::string(kMark) + "f.wav"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownNames names;
    EXPECT_EQ(names.Show(c.list), c.shown);
    EXPECT_EQ(names.Read(c.shown), c.list);
  }
}

// What the user does to the shown list: a line typed or changed by hand is
// taken as it reads; the other names keep their bytes, wherever they moved.
TEST(ShownNames, LinesChangedByHandAreTakenAsTheyRead) {
  const std::string mark = kMark;
  ShownNames names;
  ASSERT_EQ(names.Show("caf\xE9.wav\r\nb.wav"), "caf" + mark + ".wav\nb.wav");
  struct Case {
    const char* name;
    std::string shown;
    std::string list;
  };
  const Case cases[] = {
      {"a name typed below", "caf" + mark + ".wav\nb.wav\nnew.wav", "caf\xE9.wav\r\nb.wav\r\nnew.wav"},
      {"the lines swapped", "b.wav\ncaf" + mark + ".wav", "b.wav\r\ncaf\xE9.wav"},
      {"the marked name changed", "caf" + mark + "2.wav\nb.wav", "caf" + mark + "2.wav\r\nb.wav"},
      {"the marked name twice", "caf" + mark + ".wav\ncaf" + mark + ".wav", "caf\xE9.wav\r\ncaf" + mark + ".wav"},
      {"CR LF read back", "caf" + mark + ".wav\r\nb.wav", "caf\xE9.wav\r\nb.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names.Read(c.shown), c.list);
  }
}

}  // namespace
