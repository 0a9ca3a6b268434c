#pragma once
// Loading every settings variable from section "Settings" and saving them
// back, with the current folder and the main window's rectangle. GUI thread
// only. The main window is placed through the windowed program's
// HelpWindowHost (core/HelpWindow.h); without one only the values are handled.
#include "core/Settings.h"

namespace velmarod {

// Reads every variable with its default, repairs the legacy log-file name,
// brings every value into its valid range, restores the current folder when
// "Remember Dir" is set and places the main window.
void LoadGlobalSettings();
// Writes "Current Dir", every variable and the main window's normal rectangle.
void SaveGlobalSettings();

// Brings the settings that the processing code uses as counts, indexes or
// limits into the ranges the settings dialogs allow, so that no value from
// the store, a backup file, a preset or the command line reaches a kernel
// out of range. Values without a stated range are kept.
void ClampSettingsToValidRanges(GlobalSettings& settings);

// The value an integer setting of the table is loaded with when the store
// holds none: its fixed default, the variable's present value, or the one
// the loader works out.
int32_t SettingLoadDefault(const SettingDescriptor& row);

}  // namespace velmarod
