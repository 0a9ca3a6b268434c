/*
 * Carries out what the presets dialogs do to a preset list and to the global settings. ApplyPreset
 * changes gSettings first and then stores each item. DeleteUserPreset removes a user preset's file
 * before its list entry. CheckNewPresetName, PresetNames and DescribeSelection supply what the
 * dialogs show, and any index outside the list counts as no selection.
 */
#include "presets/PresetActions.h"

#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Translate.h"
#include "presets/PresetSettings.h"

namespace velmarod {

bool ApplyPreset(const SPRESET& preset, std::string& message) {
  message.clear();
  // Works on a copy so that gSettings changes only once, already clamped; an item whose key names
  // no integer setting is skipped here.
  GlobalSettings applied = gSettings;
  for (const SPRESETITEM& item : preset.items) {
    if (int32_t* value = FindPresetSetting(applied, item.key)) *value = item.value;
  }
  ClampSettingsToValidRanges(applied);
  gSettings = applied;

  bool ok = true;
  for (const SPRESETITEM& item : preset.items) {
    // Stores the clamped value in use, not the preset's raw number, when the key names a setting;
    // a key without a setting is stored with the preset's own value.
    const int32_t* value = FindPresetSetting(gSettings, item.key);
    if (!WriteProfileInt(kSettingsSection, item.key, value != nullptr ? *value : item.value)) {
      LogLine("Could not store setting \"%s\" of preset \"%s\"", item.key, preset.name);
      ok = false;
    }
  }
  if (!ok) {
    message = Translate(
        "The preset's settings are in use now, but some of them could not be stored in the settings file, so they "
        "may be lost when Velmarod is closed.");
  }
  return ok;
}

DeletePresetResult DeleteUserPreset(PresetList& list, int index, std::string& message) {
  message.clear();
  if (index < 0 || index >= static_cast<int>(list.size())) return DeletePresetResult::Nothing;
  const SPRESET& preset = list[static_cast<size_t>(index)];
  if (!preset.CanBeDeleted()) return DeletePresetResult::Nothing;
  // An empty path or an already missing file still lets the entry go; only a removal that fails
  // keeps it in the list.
  if (!preset.filePath.empty() && FileExists(preset.filePath) && RemoveFileForce(preset.filePath) != 0) {
    message = Translate(
        "Could not delete the selected preset. Reason: the system did not allow Velmarod to delete the preset file.");
    return DeletePresetResult::Refused;
  }
  list.erase(list.begin() + index);
  return DeletePresetResult::Deleted;
}

NewPresetNameCheck CheckNewPresetName(const std::string& name, const std::vector<std::string>& listedNames) {
  if (name.empty()) return NewPresetNameCheck::Empty;
  // Letter case is ignored through UpperCase, so "Vinyl" is Taken when "VINYL" is listed.
  const std::string upper = UpperCase(name);
  for (const std::string& listed : listedNames) {
    if (UpperCase(listed) == upper) return NewPresetNameCheck::Taken;
  }
  return NewPresetNameCheck::Ok;
}

std::vector<std::string> PresetNames(const PresetList& list) {
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const SPRESET& preset : list) names.push_back(preset.name);
  return names;
}

PresetSelectionView DescribeSelection(const PresetList& list, int index) {
  PresetSelectionView view;
  if (index < 0 || index >= static_cast<int>(list.size())) {
    view.explanation = Translate("Here you have the selected preset explained. Click on one preset name to select it.");
    return view;
  }
  const SPRESET& preset = list[static_cast<size_t>(index)];
  view.explanation = preset.description;
  view.useEnabled = true;
  view.deleteEnabled = preset.CanBeDeleted();
  return view;
}

}  // namespace velmarod
