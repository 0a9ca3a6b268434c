/*
 * Maps a preset key to an integer member of GlobalSettings: the first Int row of SettingsTable
 * with exactly that name. The const overload reuses this lookup.
 */
#include "presets/PresetSettings.h"

namespace velmarod {

int32_t* FindPresetSetting(GlobalSettings& settings, const std::string& key) {
  for (const SettingDescriptor& row : SettingsTable()) {
    if (row.type == SettingType::Int && key == row.name) return &(settings.*row.intMember);
  }
  return nullptr;
}

const int32_t* FindPresetSetting(const GlobalSettings& settings, const std::string& key) {
  return FindPresetSetting(const_cast<GlobalSettings&>(settings), key);
}

}  // namespace velmarod
