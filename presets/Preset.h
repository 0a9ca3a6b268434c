#pragma once
// The two records the presets work on and the list that holds them.
//
// A preset is a named group of values for settings of section "Settings":
// which restoration operations are on and how each is tuned. Presets live in
// memory only: a list is built afresh from the built-in presets and the
// preset files whenever one is needed, and thrown away afterwards.
//
// Both records are plain values: copying or assigning a preset copies all of
// its items (and the file it came from), so a preset can be taken out of a
// list and used on its own.
#include <cstdint>
#include <string>
#include <vector>

namespace velmarod {

// One setting of a preset. The key is the stored value name exactly, blanks
// included ("Minimize Big Clicks"); keys compare case-sensitively everywhere.
struct SPRESETITEM {
  std::string key;
  int32_t value = 0;

  SPRESETITEM() = default;
  SPRESETITEM(std::string k, int32_t v) : key(std::move(k)), value(v) {}
  bool operator==(const SPRESETITEM&) const = default;
};

// Where a preset comes from; only a preset read from a file can be deleted.
inline constexpr int32_t kBuiltInPresetId = 0;
inline constexpr int32_t kUserPresetId = 1;

struct SPRESET {
  int32_t id = kBuiltInPresetId;
  std::string name;         // shown in the list; a user preset's file name is made from it
  std::string description;  // shown under the list when the preset is selected
  std::vector<SPRESETITEM> items;  // in the order they were added; a key may occur twice
  // The file a user preset was read from (empty for a built-in preset): the
  // file that deleting this preset removes.
  std::string filePath;

  SPRESET() = default;
  SPRESET(int32_t i, std::string n, std::string d) : id(i), name(std::move(n)), description(std::move(d)) {}
  bool operator==(const SPRESET&) const = default;

  bool CanBeDeleted() const { return id != kBuiltInPresetId; }
  void AddItem(const std::string& key, int32_t value) { items.emplace_back(key, value); }
};

// The presets in the order shown to the user: the user presets, then the ten
// built-in presets.
using PresetList = std::vector<SPRESET>;

// The first preset of the list with exactly this name, or nullptr.
const SPRESET* FindPresetByName(const PresetList& list, const std::string& name);

// An empty list filled as every user of the presets fills it: the ten
// built-in presets, then the preset files in front of them.
PresetList BuildPresetList();

}  // namespace velmarod
