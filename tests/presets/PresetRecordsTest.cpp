// Preset records are plain values: copies and assignments keep every item.
#include <gtest/gtest.h>

#include "presets/BuiltInPresets.h"
#include "presets/Preset.h"

using namespace velmarod;

namespace {

// Keys run "k0" to "k(count-1)" with values i*10, and a file path is set, so a copy can be checked
// on every field.
SPRESET PresetWithItems(int count) {
  SPRESET p(kUserPresetId, "n", "d");
  for (int i = 0; i < count; ++i) p.AddItem("k" + std::to_string(i), i * 10);
  p.filePath = "/presets/n.txt";
  return p;
}

TEST(PresetRecordsTest, CopyKeepsEveryItemAndTheFile) {
  // 55 items, as many as a preset read from a file.
  const SPRESET source = PresetWithItems(55);
  const SPRESET copy(source);
  EXPECT_EQ(copy, source);
  ASSERT_EQ(copy.items.size(), 55u);
  EXPECT_EQ(copy.items[54].key, "k54");
  EXPECT_EQ(copy.items[54].value, 540);
  EXPECT_EQ(copy.filePath, "/presets/n.txt");
}

TEST(PresetRecordsTest, AssignmentTakesTheWholeSourceWhateverTheSizes) {
  const SPRESET big = PresetWithItems(55);
  // Targets with no items, fewer items, and more items than the 55 of the source.
  for (int before : {0, 3, 60}) {
    SPRESET target = PresetWithItems(before);
    target.name = "other";
    target = big;
    EXPECT_EQ(target, big) << before;
  }
  // A smaller source never leaves items of the destination behind (nor reads past its own end).
  SPRESET target = PresetWithItems(55);
  target = PresetWithItems(2);
  EXPECT_EQ(target.items.size(), 2u);
}

TEST(PresetRecordsTest, InsertingInFrontKeepsTheBuiltInPresetsWhole) {
  PresetList list;
  BuildBuiltInPresets(list);
  const PresetList before = list;
  // Inserting in front moves every built-in preset back by one place.
  list.insert(list.begin(), PresetWithItems(4));
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].items.size(), 4u);
  // Each built-in preset is compared with its earlier copy, one place further on.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(list[i + 1], before[i]);
}

TEST(PresetRecordsTest, LookUpByNameTakesTheFirstInListOrder) {
  PresetList list;
  SPRESET a(kUserPresetId, "same", "first");
  SPRESET b(kBuiltInPresetId, "same", "second");
  list.push_back(a);
  list.push_back(b);
  ASSERT_NE(FindPresetByName(list, "same"), nullptr);
  EXPECT_EQ(FindPresetByName(list, "same")->description, "first");
  // Name lookup compares exactly, so a difference in case finds nothing.
  EXPECT_EQ(FindPresetByName(list, "Same"), nullptr);
}

TEST(PresetRecordsTest, OnlyUserPresetsCanBeDeleted) {
  EXPECT_FALSE(SPRESET(kBuiltInPresetId, "a", "").CanBeDeleted());
  EXPECT_TRUE(SPRESET(kUserPresetId, "a", "").CanBeDeleted());
  // A default-constructed preset has id 0 and empty texts and items.
  const SPRESET empty;
  EXPECT_EQ(empty.id, 0);
  EXPECT_TRUE(empty.name.empty() && empty.description.empty() && empty.items.empty());
}

}  // namespace
