#pragma once
// Which preset the current settings correspond to, for the main window's
// title ("Display Current Preset"). Reads the settings and the presets only.
#include <cstdint>
#include <string>

#include "core/Settings.h"
#include "presets/Preset.h"

namespace velmarod {

// When flag is 1, compares every item of preset with this key (exactly,
// case-sensitively) with value and sets flag to 0 at the first that differs.
// A key the preset does not hold leaves flag as it is.
void MatchPresetItem(const SPRESET& preset, const std::string& key, int32_t value, int& flag);

// The name of the first preset of list that agrees with settings, else
// Translate("Custom user settings"). A preset agrees when at least one of the
// seven operation switches is on, every switch it holds equals the current
// one, and every setting it holds of an operation that is on equals the
// current one. Presets without items never agree.
std::string FindMatchingPresetNameIn(const PresetList& list, const GlobalSettings& settings);

// The same over a list built afresh (user presets, then the built-in ones)
// and the current settings, so that a preset file added or removed counts at
// once.
std::string FindMatchingPresetName();

// The main window's title: Translate("Velmarod"), followed by " - " and the
// matching preset's name while "Display Current Preset" is on.
std::string MainWindowTitle();

}  // namespace velmarod
