#pragma once
// Loading every settings variable from section "Settings" and saving them
// back, with the current folder and the main window's rectangle. GUI thread only.
#include <cstdint>
#include <string>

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

// The main window's placement, provided by the windowed program.
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
class MainWindowPlacement {
 public:
  virtual ~MainWindowPlacement() = default;
  // Whether the main window has its system window yet.
  virtual bool HasSystemWindow() = 0;
  // Moves and sizes the window, puts it on top and shows it.
  virtual void MoveAndShow(const WindowRect& rect) = 0;
  // Centres the window in the work area; failures are logged under callerName.
  virtual void CenterInWorkArea(const std::string& callerName) = 0;
  // The normal (restored) rectangle; false when it cannot be read.
  virtual bool GetNormalRect(WindowRect& rect) = 0;
};
// Installs (not owned; nullptr uninstalls).
void InstallMainWindowPlacement(MainWindowPlacement* placement);

}  // namespace velmarod
