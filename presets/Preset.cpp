/*
 * Finds presets by exact name and assembles the full list; the built-in presets go in first
 * because loading the user presets takes its known keys from the list's last entry.
 */
#include "presets/Preset.h"

#include "presets/BuiltInPresets.h"
#include "presets/PresetFiles.h"

namespace velmarod {

const SPRESET* FindPresetByName(const PresetList& list, const std::string& name) {
  for (const SPRESET& preset : list) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

PresetList BuildPresetList() {
  PresetList list;
  BuildBuiltInPresets(list);
  LoadUserPresets(list);
  return list;
}

}  // namespace velmarod
