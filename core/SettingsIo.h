#pragma once
// Loading every settings variable from section "Settings" and saving them
// back, with the current folder and the main window's rectangle. GUI thread
// only. The main window is placed through the windowed program's
// HelpWindowHost (core/HelpWindow.h); without one only the values are handled.
#include "core/Settings.h"

namespace velmarod {

// Reads every variable with its default, repairs the legacy log-file name,
// brings every value into its valid range, reads each path setting for use
// (a leading "~" as the home folder: ExpandHomeFolder), restores the current
// folder when "Remember Dir" is set and places the main window.
void LoadGlobalSettings();
// Writes "Current Dir", every variable and the main window's normal
// rectangle. A path setting the store holds with "~" is written back as it
// was while it still names the same place, so that what the user wrote
// stays; the variables then hold every path as it is used.
void SaveGlobalSettings();

// For the rest of the session, or until called with false: the runs delete
// no source, whatever "Delete After Processing" holds. The variable reads 0
// (also after a load), and the stored value is left as the user chose it.
void WithholdSourceDeletion(bool withhold);
bool SourceDeletionWithheld();

// Brings the settings that the processing code uses as counts, indexes or
// limits into their ranges (kSettingRanges), so that no value from the
// store, a backup file, a preset or the command line reaches a kernel out of
// range. Values without a stated range are kept.
void ClampSettingsToValidRanges(GlobalSettings& settings);

// The value an integer setting of the table is loaded with when the store
// holds none: its fixed default, the variable's present value, or the one
// the loader works out.
int32_t SettingLoadDefault(const SettingDescriptor& row);

}  // namespace velmarod
