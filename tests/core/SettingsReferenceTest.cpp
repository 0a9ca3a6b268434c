// The settings reference: a line for every stored setting, with the table's
// own type and default, and the reference in docs/ and in the manual page
// exactly as the tables make it.
#include "core/SettingsReference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Settings.h"
#include "core/SettingsIo.h"

using namespace velmarod;

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\n  " + name;
  return text;
}

const SettingReferenceLine* LineFor(const std::vector<SettingReferenceLine>& lines, const std::string& name) {
  for (const SettingReferenceLine& line : lines) {
    if (line.name == name) return &line;
  }
  return nullptr;
}

}  // namespace

// A setting added to a table without its note, or a note left behind by a
// setting that is gone, shows here by its name.
TEST(SettingsReferenceTest, EverySettingHasItsNoteAndEveryNoteItsSetting) {
  EXPECT_TRUE(SettingsWithoutNote().empty()) << "settings without a note in core/SettingsReference.cpp:"
                                             << Joined(SettingsWithoutNote());
  EXPECT_TRUE(NotesWithoutSetting().empty()) << "notes of no setting:" << Joined(NotesWithoutSetting());
  const std::vector<SettingReferenceLine> lines = SettingsReference();
  EXPECT_EQ(lines.size(), SettingsTable().size() + OutputSettingsTable().size());
  for (const SettingNote& note : SettingNotes()) {
    SCOPED_TRACE(note.name);
    EXPECT_NE(std::string(note.range), "");
    EXPECT_NE(std::string(note.meaning), "");
    EXPECT_EQ(std::string(note.meaning).back(), '.');
    // A default the loader works out has its own words; every other default
    // is the table's.
    const SettingDescriptor* row = FindSetting(note.name);
    const bool workedOut = row != nullptr && row->defaultKind == SettingDefaultKind::Computed;
    EXPECT_EQ(note.workedOutDefault != nullptr, workedOut);
  }
}

// The type and default of each line come from the tables: a number's load
// default (not the value the variable starts with), a text in backquotes,
// an empty text said so, an output setting's default from the output
// settings.
TEST(SettingsReferenceTest, TypesAndDefaultsAreTheTables) {
  const std::vector<SettingReferenceLine> lines = SettingsReference();
  const struct {
    const char* name;
    const char* type;
    int typeCode;
    const char* defaultValue;
  } cases[] = {
      {"Minimize Big Clicks", "number", 4, "`1`"},  // starts at 0, loads as 1
      {"Normalize Vol dB", "number", 4, "`-24`"},
      {"Filter HiPass Freq", "number", 4, "`2147483647`"},
      {"New File Suffix", "text", 1, "`_NEW`"},
      {"Old File Suffix", "text", 1, "empty"},
      {"Input Masks", "text", 1, "`wav;mp3;mp2;mpa;wma`"},
      {"Show Auto Help", "number", 4, "the value of Display Graphics"},
      {"Output Format", "text", 1, "`WAV`"},
      {"Output MP3 Bit Rate", "number", 4, "`128`"},
      {"Output External Command", "text", 1, "`cp \"%src\" \"%dst\"`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingReferenceLine* line = LineFor(lines, c.name);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->type, c.type);
    EXPECT_EQ(line->typeCode, c.typeCode);
    EXPECT_EQ(line->defaultValue, c.defaultValue);
  }
}

// A range the reference gives as "`low` to `high`" for a setting the loader
// keeps in a range is the loader's: a value stored below or above it loads
// as that end.
TEST(SettingsReferenceTest, StatedRangesAreThoseTheLoaderKeeps) {
  SetRegistryProfile("SettingsReference", "Ranges");
  int checked = 0;
  for (const SettingReferenceLine& line : SettingsReference()) {
    const SettingDescriptor* row = FindSetting(line.name);
    if (row == nullptr || row->type != SettingType::Int) continue;
    long long low = 0, high = 0;
    char after = 0;
    if (std::sscanf(line.range.c_str(), "`%lld` to `%lld%c", &low, &high, &after) != 3 || after != '`') continue;
    SCOPED_TRACE(line.name + ": " + line.range);
    ASSERT_GT(low, INT32_MIN);
    ASSERT_LT(high, INT32_MAX);
    for (const auto& [stored, loaded] : {std::pair{low - 1, low}, std::pair{high + 1, high}}) {
      WriteProfileInt(kSettingsSection, line.name, static_cast<int32_t>(stored));
      LoadGlobalSettings();
      EXPECT_EQ(gSettings.*row->intMember, loaded) << "stored " << stored;
    }
    ++checked;
  }
  // The slope trigger, the pops' trigger, the two hiss settings, six gains and six widths.
  EXPECT_EQ(checked, 16);
}

namespace {

struct GuideFile {
  const char* path;  // in the source tree
  const char* begin;
  const char* end;
  std::string (*make)();
};

const GuideFile kGuideFiles[] = {
    {"docs/settings-reference.md", "<!-- settings reference begins -->\n", "<!-- settings reference ends -->\n",
     &SettingsReferenceMarkdown},
    {"resources/man/velmarod.1", ".\\\" settings reference begins\n", ".\\\" settings reference ends\n",
     &SettingsReferenceRoff},
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The reference in docs/ and in the manual page is the one the tables make.
// scripts/update-settings-reference.sh writes it anew (it runs this test
// with VELMAROD_WRITE_SETTINGS_REFERENCE set).
TEST(SettingsReferenceTest, TheGuideHoldsTheReferenceTheTablesMake) {
  const bool write = std::getenv("VELMAROD_WRITE_SETTINGS_REFERENCE") != nullptr;
  for (const GuideFile& file : kGuideFiles) {
    SCOPED_TRACE(file.path);
    const std::string path = std::string(VELMAROD_SOURCE_DIR) + "/" + file.path;
    std::string text = ReadWhole(path);
    const size_t begin = text.find(file.begin);
    ASSERT_NE(begin, std::string::npos) << "no mark where the reference begins";
    const size_t from = begin + std::string(file.begin).size();
    const size_t end = text.find(file.end, from);
    ASSERT_NE(end, std::string::npos) << "no mark where the reference ends";
    const std::string made = file.make();
    if (write) {
      text.replace(from, end - from, made);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      continue;
    }
    EXPECT_TRUE(text.compare(from, end - from, made) == 0)
        << "the reference is not the one the settings tables make: run scripts/update-settings-reference.sh";
  }
}
