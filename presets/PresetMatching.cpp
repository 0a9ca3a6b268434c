/*
 * Works out which preset the current settings match, for the main window's title. PresetAgrees
 * walks the seven operations of kOperations: it checks each switch and, for an operation that is
 * on, that operation's settings through MatchPresetItem. MatchPresetItem lowers a shared flag at
 * the first mismatch. FindMatchingPresetNameIn returns the first list entry that keeps the flag at
 * 1.
 */
#include "presets/PresetMatching.h"

#include <initializer_list>

#include "core/Translate.h"
#include "presets/PresetSettings.h"

namespace velmarod {

namespace {

struct Operation {
  const char* switchKey;
  std::initializer_list<const char*> settings;  // compared only while the switch is on
};

// An operation's settings are compared only while its switch is on, so a preset that differs only
// in a switched-off operation's tuning still matches.
const Operation kOperations[] = {
    {"Minimize Big Clicks",
     {"Big Clicks Slope Trigger", "Big Clicks Delta", "Big Clicks Extra Precision", "Big Clicks Filter Below 38 Hz"}},
    {"Minimize Pops",
     {"DePop Peak Factor", "DePop Time Window", "Boost High Frequencies", "Small Pops High Frequencies Only",
      "Small Pops Pulley Turntable", "Small Pops Precision"}},
    {"Minimize Noise",
     {"DeNoise Noise Trigger", "DeNoise Noise Factor", "DeNoise Ignore Silent Passages",
      "DeNoise Restrict Prediction"}},
    {"Filter Frequencies",
     {"Filter Cut 60Hz", "Filter Cut 50Hz", "Filter Remove Harmonics", "Filter LoPass Freq", "Filter HiPass Freq",
      "Filter LoPass Freq2", "Filter HiPass Freq2", "Filter Rem Freq 1", "Filter Rem Freq 2", "Filter Rem Freq 3",
      "Filter Rem Freq 4", "Filter Rem Freq 5", "Filter Rem Freq 6", "Filter DB 1", "Filter DB 2", "Filter DB 3",
      "Filter DB 4", "Filter DB 5", "Filter DB 6", "Filter Q 1", "Filter Q 2", "Filter Q 3", "Filter Q 4",
      "Filter Q 5", "Filter Q 6"}},
    {"Normalize Frequency",
     {"Gain Frequency", "Balance Channels Frequency", "Supress Clipping Frequency", "Cut Below 20Hz"}},
    {"Normalize Volume", {"Normalize Vol dB", "Balance Channels", "Supress Clipping"}},
    {"Stereo Modifiers",
     {"Stereo Modifiers LF2MN", "Stereo Modifiers Center Only", "Stereo Modifiers Reverse Channels"}},
};

// A key with no integer setting reads as 0, so a preset item with that key agrees only when its
// value is 0.
int32_t CurrentValue(const GlobalSettings& settings, const char* key) {
  const int32_t* value = FindPresetSetting(settings, key);
  return value != nullptr ? *value : 0;
}

bool PresetAgrees(const SPRESET& preset, const GlobalSettings& settings) {
  bool anyOn = false;
  // With all seven switches off the flag starts at 0, so no preset can agree.
  for (const Operation& op : kOperations) anyOn = anyOn || CurrentValue(settings, op.switchKey) != 0;
  int flag = anyOn ? 1 : 0;
  for (const Operation& op : kOperations) {
    const int32_t on = CurrentValue(settings, op.switchKey);
    MatchPresetItem(preset, op.switchKey, on, flag);
    // Also skipped once the flag is 0, since no later check can raise it again.
    if (on == 0 || flag == 0) continue;
    for (const char* key : op.settings) MatchPresetItem(preset, key, CurrentValue(settings, key), flag);
  }
  return flag == 1;
}

}  // namespace

void MatchPresetItem(const SPRESET& preset, const std::string& key, int32_t value, int& flag) {
  if (flag == 0) return;
  for (const SPRESETITEM& item : preset.items) {
    if (item.key == key && item.value != value) {
      flag = 0;
      return;
    }
  }
}

std::string FindMatchingPresetNameIn(const PresetList& list, const GlobalSettings& settings) {
  for (const SPRESET& preset : list) {
    // Without this check, a preset with no items would agree whenever any switch is on.
    if (preset.items.empty()) continue;
    if (PresetAgrees(preset, settings)) return preset.name;
  }
  return Translate("Custom user settings");
}

// Builds the list anew on each call, so the preset folder is read every time the title is made.
std::string FindMatchingPresetName() { return FindMatchingPresetNameIn(BuildPresetList(), gSettings); }

std::string MainWindowTitle() {
  std::string title = Translate("Velmarod");
  if (gSettings.displayCurrentPreset != 0) title += " - " + FindMatchingPresetName();
  return title;
}

}  // namespace velmarod
