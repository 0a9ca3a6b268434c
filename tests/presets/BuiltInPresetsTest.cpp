// The ten built-in presets against their table, cell by cell.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/Translate.h"
#include "presets/BuiltInPresets.h"

using namespace velmarod;

namespace {

// Names in the order the built-in presets must come out, compared exactly.
const char* const kNames[10] = {
    "Vinyl, traditional",        "Vinyl, standard",         "Vinyl, no big clicks, small pops",
    "Vinyl, very well preserved", "Vinyl, some clicks, well preserved", "Cassette, recorded from vinyl",
    "Cassette, original tape",   "Vinyl, 78 rpm, after 1930", "Vinyl, 78 rpm, before 1930",
    "Vinyl, hi-fi, mono",
};

// Descriptions are compared byte for byte, so the wording here must match the built-in text
// exactly as written.
const char* const kDescriptions[10] = {
    "Minimizes big clicks with low precision and small pops with normal precision. The use of low precision in the big "
    "clicks option is fast, but can cause false detections with some sources. If this happens, please enable the "
    "normal precision in that option.",
    "Minimizes big clicks and small pops with normal precision enabled for both.",
    "Use this preset is the vinyl record has no big scratches, only many small pops.",
    "Use this preset if the vinyl records are very well preserved, with no big clicks and few/thin small pops. "
    "Delivers more natural percussion instruments and bass fingering. Great for classical music.",
    "Use this preset if the vinyl records are very well preserved, but have some scratches. Mild hiss reduction "
    "included.",
    "This preset applies the vinyl standard settings plus Minimize Tape Hiss. Needs a \"hiss only\" passage with at "
    "least 0.2 second, check Minimize Tape Hiss Help for details.",
    "Use this preset for cassette tapes recorded by studios. Before transferring the tape to the computer, don't "
    "forget to verify if the player head is clean, demagnetized and correctly aligned, for best trebles.",
    "78 rpm are pre-hifi, so their maximum frequency limit is not high. They are always mono, too. This preset uses "
    "the vinyl standard settings plus an upper frequency limit of 6 KHz and center channel extraction.",
    "Oldest 78 rpm are pre-hifi, so their maximum frequency limit is not high. They are always mono, too. This preset "
    "uses the vinyl standard settings plus an upper frequency limit of 4500 Hz and center channel extraction.",
    "Use this preset for monaural vinyl records, digitized with a stereo cartridge. This preset applies the standard "
    "vinyl settings plus center channel extraction.",
};

// Row by row: the setting, then one cell per preset; "-" is a setting the
// preset does not hold. Rows are in the order each preset receives them.
const char* const kTable = R"(
Minimize Big Clicks|1|1|0|0|1|1|0|1|1|1
Big Clicks Slope Trigger|70|70|70|70|70|70|70|70|70|70
Big Clicks Delta|16|16|16|16|16|16|16|16|16|16
Big Clicks Extra Precision|0|1|0|0|1|1|0|1|1|0
Big Clicks Filter Below 38 Hz|0|1|0|0|1|1|0|1|1|0
Minimize Pops|1|1|1|1|1|1|0|1|1|1
DePop Peak Factor|22|24|26|32|32|28|28|22|22|26
DePop Time Window|2|2|2|2|2|2|2|2|2|2
Small Pops Precision|1|1|1|2|2|1|1|1|1|1
Boost High Frequencies|1|1|1|0|1|0|0|1|1|1
Small Pops Pulley Turntable|0|0|0|0|0|0|0|0|0|0
Stereo Modifiers|0|0|0|0|0|0|0|1|1|1
Stereo Modifiers LF2MN|0|0|0|0|0|0|0|0|0|0
Stereo Modifiers Center Only|0|0|0|0|0|0|0|1|1|1
Stereo Modifiers Reverse Channels|0|0|0|0|0|0|0|0|0|0
Filter Frequencies|0|0|0|0|0|1|1|1|1|0
Filter Cut 60Hz|0|0|0|0|0|0|0|0|0|0
Filter Cut 50Hz|0|0|0|0|0|0|0|0|0|0
Filter Remove Harmonics|0|0|0|0|0|0|0|0|0|0
Filter LoPass Freq|0|0|0|0|0|38|38|38|38|0
Filter HiPass Freq|2147483647|2147483647|2147483647|2147483647|2147483647|14000|14000|6000|4500|2147483647
Filter LoPass Freq2|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647
Filter HiPass Freq2|0|0|0|0|0|0|0|0|0|0
Filter Rem Freq 1|0|0|0|0|0|0|0|0|0|0
Filter Rem Freq 2|0|0|0|0|0|0|0|0|0|0
Filter Rem Freq 3|0|0|0|0|0|0|0|0|0|0
Filter Rem Freq 4|0|0|0|0|0|0|0|0|0|0
Filter Rem Freq 5|0|0|0|0|0|0|0|0|0|0
Filter Rem Freq 6|0|0|0|0|0|0|0|0|0|0
Filter DB 1|-150|-150|-150|-150|-|-150|-150|-150|-150|-150
Filter DB 2|-150|-150|-150|-150|-150|-150|-150|-150|-150|-150
Filter DB 3|-150|-150|-150|-150|-150|-150|-150|-150|-150|-150
Filter DB 4|-150|-150|-150|-150|-150|-150|-150|-150|-150|-150
Filter DB 5|-150|-150|-150|-150|-150|-150|-150|-150|-150|-150
Filter DB 6|-150|-150|-150|-150|-150|-150|-150|-150|-150|-150
Filter Q 1|10|10|10|10|10|10|10|10|10|10
Filter Q 2|10|10|10|10|10|10|10|10|10|10
Filter Q 3|10|10|10|10|10|10|10|10|10|10
Filter Q 4|10|10|10|10|10|10|10|10|10|10
Filter Q 5|10|10|10|10|10|10|10|10|10|10
Filter Q 6|10|10|10|10|10|10|10|10|10|10
Minimize Noise|0|0|0|0|1|1|1|0|0|0
DeNoise Noise Trigger|0|0|0|0|-75|0|0|0|0|0
DeNoise Noise Factor|0|0|0|0|-75|0|0|0|0|0
DeNoise Ignore Silent Passages|1|1|1|1|1|1|1|1|1|1
DeNoise Restrict Prediction|0|0|0|0|1|0|0|0|0|0
Normalize Frequency|0|0|0|0|0|0|0|0|0|0
Gain Frequency|0|0|0|0|0|0|0|0|0|0
Balance Channels Frequency|1|1|1|1|1|1|1|1|1|1
Supress Clipping Frequency|1|1|1|1|1|1|1|1|1|1
Cut Below 20Hz|1|1|1|1|1|1|1|1|1|1
Normalize Volume|0|0|0|0|0|0|0|0|0|0
Normalize Vol dB|-24|-24|-24|-24|-24|-24|-24|-24|-24|-24
Balance Channels|1|1|1|1|1|1|1|1|1|1
Supress Clipping|1|1|1|1|1|1|1|1|1|1
)";

// The expected items of each preset, read from the table.
std::vector<std::vector<SPRESETITEM>> ExpectedItems() {
  // One vector per preset column. Each row appends its key to every column whose cell is not "-",
  // so a preset's items keep the table's row order.
  std::vector<std::vector<SPRESETITEM>> items(10);
  std::istringstream in(kTable);
  std::string line;
  while (std::getline(in, line)) {
    // The raw string opens with a newline, which gives an empty first line to skip.
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream row(line);
    std::string cell;
    while (std::getline(row, cell, '|')) cells.push_back(cell);
    // A row with too few or too many cells is reported but still read. The k <= 10 bound keeps an
    // extra cell from indexing past the ten presets.
    EXPECT_EQ(cells.size(), 11u) << line;
    for (size_t k = 1; k < cells.size() && k <= 10; ++k) {
      // stoll reads both 2147483647 and negatives such as -150 before narrowing. The single "-"
      // cell is how the fifth preset comes to lack Filter DB 1.
      if (cells[k] != "-") items[k - 1].emplace_back(cells[0], static_cast<int32_t>(std::stoll(cells[k])));
    }
  }
  return items;
}

TEST(BuiltInPresetsTest, EveryPresetHoldsExactlyItsTableColumn) {
  InitTranslationTables();
  PresetList list;
  BuildBuiltInPresets(list);
  const auto expected = ExpectedItems();
  ASSERT_EQ(list.size(), 10u);
  size_t total = 0;
  for (size_t k = 0; k < 10; ++k) {
    SCOPED_TRACE(kNames[k]);
    // Every built-in preset is expected with id 0 and no file path.
    EXPECT_EQ(list[k].id, 0);
    EXPECT_EQ(list[k].name, kNames[k]);
    EXPECT_EQ(list[k].description, kDescriptions[k]);
    EXPECT_TRUE(list[k].filePath.empty());
    // Vector equality goes element by element, so the items must match in value and also in the
    // table's row order.
    EXPECT_EQ(list[k].items, expected[k]);
    total += list[k].items.size();
  }
  // The table has 55 rows. The fifth preset skips one, and 9 × 55 + 54 gives the 549 total.
  const std::vector<size_t> counts = {55, 55, 55, 55, 54, 55, 55, 55, 55, 55};
  for (size_t k = 0; k < 10; ++k) EXPECT_EQ(list[k].items.size(), counts[k]) << kNames[k];
  EXPECT_EQ(total, 549u);
}

// Names three keys outside the table and checks that none of them shows up in any built-in preset.
TEST(BuiltInPresetsTest, NoPresetHoldsTheHighFrequencySwitchOrTheEarlierKeys) {
  PresetList list;
  BuildBuiltInPresets(list);
  for (const SPRESET& preset : list) {
    for (const SPRESETITEM& item : preset.items) {
      EXPECT_NE(item.key, "Small Pops High Frequencies Only");
      EXPECT_NE(item.key, "Small Pops Extra Precision");
      EXPECT_NE(item.key, "Small Pops Low Freq Drums Fix");
    }
  }
}

TEST(BuiltInPresetsTest, AppendsAfterWhatTheListHolds) {
  PresetList list;
  // A user entry placed first shows that building appends: the entry stays at index 0 and the ten
  // built-ins follow in table order.
  list.emplace_back(kUserPresetId, "mine", "");
  BuildBuiltInPresets(list);
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].name, "mine");
  EXPECT_EQ(list[1].name, kNames[0]);
  EXPECT_EQ(list[10].name, kNames[9]);
}

}  // namespace
