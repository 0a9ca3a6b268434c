#pragma once
// What the presets dialogs do, without a screen: applying a preset,
// deleting a user preset, checking a new preset's name, and what the dialog
// shows for a selected list position. The dialogs only call these.
#include <string>
#include <vector>

#include "presets/Preset.h"

namespace velmarod {

// Applies preset to the settings in force: every item goes into gSettings,
// the values are brought into their valid ranges, and each item's setting is
// written to the settings store. Settings the preset does not name keep their
// current values (unsaved changes included); the current folder and the main
// window are not touched. False when a store write failed: the failure is
// logged and message receives a text for the user (the settings in use have
// been changed all the same).
bool ApplyPreset(const SPRESET& preset, std::string& message);

enum class DeletePresetResult {
  Nothing,  // no such entry, or a built-in preset
  Deleted,  // the file was removed (or was already gone) and the entry taken out of list
  Refused,  // the file could not be removed; message says so and the entry stays
};
// Deletes the user preset at position index of list: removes the file the
// preset was read from, then the entry.
DeletePresetResult DeleteUserPreset(PresetList& list, int index, std::string& message);

enum class NewPresetNameCheck { Ok, Empty, Taken };
// Empty name, or a name equal to a listed one in any letter case (a leading
// blank makes a different name).
NewPresetNameCheck CheckNewPresetName(const std::string& name, const std::vector<std::string>& listedNames);

// The names of list, in list order.
std::vector<std::string> PresetNames(const PresetList& list);

// What the Presets dialog shows for a list position (-1 or out of range for
// no selection).
struct PresetSelectionView {
  std::string explanation;  // the preset's description, or the default help text
  bool useEnabled = false;
  bool deleteEnabled = false;
};
PresetSelectionView DescribeSelection(const PresetList& list, int index);

// Help topics of the two dialogs.
inline constexpr const char* kPresetsHelpTopic = "::/html/us/presets.htm";
inline constexpr const char* kNewPresetHelpTopic = "::/html/us/presetsnew.htm";

}  // namespace velmarod
