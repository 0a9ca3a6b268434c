#pragma once
// The ten presets the program carries: typical sources (vinyl in several
// states, cassettes, 78 rpm records, mono records) with the operations and
// settings that suit them.
#include "presets/Preset.h"

namespace velmarod {

inline constexpr int kBuiltInPresetCount = 10;

// Appends the ten built-in presets (id 0, names and descriptions translated)
// with their items at the end of list, after whatever it already holds.
void BuildBuiltInPresets(PresetList& list);

}  // namespace velmarod
