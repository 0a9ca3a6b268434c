#include "core/SettingsIo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/AppFolders.h"
#include "core/HelpWindow.h"
#include "core/MachineMemory.h"
#include "core/SessionLog.h"
#include "core/TextFile.h"
#include "core/UserInterface.h"

namespace velmarod {

namespace {

constexpr const char* kCurrentDir = "Current Dir";
constexpr const char* kPosTop = "Main Window Pos Top";
constexpr const char* kPosBottom = "Main Window Pos Bottom";
constexpr const char* kPosLeft = "Main Window Pos Left";
constexpr const char* kPosRight = "Main Window Pos Right";

// The order in which the settings are written back.
constexpr const char* kSaveOrder[] = {
    "Remember Dir", "Display Graphics", "Delete After Processing", "Show Auto Help", "Create Log Files",
    "Create Log Zipped Html", "Erase Log B4 Clicking Start", "Log To Registry", "Warn Low Disk Space",
    "Never DirectShow", "Ignore Fact Chunk", "Open Browser Window On Start", "Minimize After Start",
    "Restore After Processing", "Exit After Processing", "Lower Priority When Processing",
    "Display Current Preset", "Check For Updates", "Disable Parallel Processing", "Check DC Level",
    "ShutDown After Processing", "Preview Start", "Preview Duration", "Big Clicks Slope Trigger",
    "Big Clicks Delta", "Big Clicks Extra Precision", "Big Clicks Filter Below 38 Hz", "DeNoise Noise Trigger",
    "DeNoise Ignore Silent Passages", "DeNoise Restrict Prediction", "DeNoise Noise Factor",
    "DePop Peak Factor", "Small Pops Precision", "DePop Time Window", "Filter Cut 60Hz", "Filter Cut 50Hz",
    "Filter Remove Harmonics", "Filter LoPass Freq", "Filter HiPass Freq", "Filter LoPass Freq2",
    "Filter HiPass Freq2", "Filter Rem Freq 1", "Filter Rem Freq 2", "Filter Rem Freq 3", "Filter Rem Freq 4",
    "Filter Rem Freq 5", "Filter Rem Freq 6", "Filter DB 1", "Filter DB 2", "Filter DB 3", "Filter DB 4",
    "Filter DB 5", "Filter DB 6", "Filter Q 1", "Filter Q 2", "Filter Q 3", "Filter Q 4", "Filter Q 5",
    "Filter Q 6", "Normalize Vol dB", "Boost High Frequencies", "Small Pops High Frequencies Only",
    "Small Pops Pulley Turntable", "Cut Below 20Hz", "CPU Sleep", "Always Copy Temporary Files",
    "Balance Channels", "Supress Clipping", "Gain Frequency", "Balance Channels Frequency",
    "Supress Clipping Frequency", "Stereo Modifiers LF2MN", "Stereo Modifiers Center Only",
    "Stereo Modifiers Reverse Channels", "Minimize Big Clicks", "Minimize Pops", "Filter Frequencies",
    "Minimize Noise", "Normalize Volume", "Normalize Frequency", "Stereo Modifiers", "Old File Suffix",
    "New File Suffix", "Tmp File Suffix", "Destination Directory", "Presets Directory", "Language Directory",
    "Log Directory", "Log File", "Mp3 decoding", "Input Masks", "Snd Play After Processing", "Language ID",
};

// The settings that name a folder or a file. Read for use, a "~" at their
// start is the home folder, as in a shell; the store keeps what the user
// wrote.
constexpr std::string GlobalSettings::*kPathSettings[] = {
    &GlobalSettings::destinationDirectory, &GlobalSettings::presetsDirectory, &GlobalSettings::languageDirectory,
    &GlobalSettings::logDirectory,         &GlobalSettings::sndPlayAfterProcessing,
};

bool IsPathSetting(std::string GlobalSettings::*member) {
  return std::find(std::begin(kPathSettings), std::end(kPathSettings), member) != std::end(kPathSettings);
}

void ExpandPathSettings(GlobalSettings& settings) {
  for (std::string GlobalSettings::*member : kPathSettings) settings.*member = ExpandHomeFolder(settings.*member);
}

// Set while the runs of this session delete no source, whatever "Delete
// After Processing" holds.
bool gSourceDeletionWithheld = false;

int32_t ComputedDefault(const SettingDescriptor& row) {
  if (row.intMember == &GlobalSettings::showAutoHelp) return gSettings.displayGraphics;
  if (row.intMember == &GlobalSettings::smallPopsPrecision) {
    // Earlier editions kept the precision as two switches.
    const int32_t extra = GetProfileInt(kSettingsSection, "Small Pops Extra Precision", 1);
    const int32_t drumsFix = GetProfileInt(kSettingsSection, "Small Pops Low Freq Drums Fix", 0);
    return extra != 0 ? 1 : (drumsFix != 0 ? 2 : 0);
  }
  if (row.intMember == &GlobalSettings::cpuSleep) return HasEnoughMemory() ? 0 : 1;
  return row.intDefault;
}

// Centres the main window in the work area, keeping its size; failures are
// logged with the caller's name and leave the window where it is.
void CenterMainWindowInWorkArea(HelpWindowHost& host, const std::string& caller) {
  ScreenRect area;
  if (!host.GetWorkArea(area)) {
    LogLine("Failed to get work area in " + caller);
    area = ScreenRect();
    if (!host.GetDesktopRect(area)) {
      LogLine("GetWindowRect() failed in " + caller);
      return;
    }
  }
  if (area.left < 0 || area.top < 0 || area.right < area.left || area.bottom < area.top) return;
  WindowPlacementInfo placement;
  if (!host.GetMainWindowPlacement(placement)) {
    LogLine("pMainWindow->GetWindowPlacement() failed in " + caller);
    return;
  }
  const int32_t w = placement.normal.Width();
  const int32_t h = placement.normal.Height();
  const int32_t cx = (area.left + area.right) / 2;
  const int32_t cy = (area.top + area.bottom) / 2;
  const int32_t x = cx >= w / 2 ? cx - w / 2 : 0;
  const int32_t y = cy >= h / 2 ? cy - h / 2 : 0;
  WindowPlacementInfo moved;
  // A copy started while another runs does not open over the other's window.
  moved.normal = PlaceOfThisCopy(ScreenRect{x, y, x + w, y + h}, area);
  moved.state = WindowShowState::Normal;
  host.SetMainWindowPlacement(moved);
}

void PlaceMainWindow() {
  if (GetMainWindow() == nullptr) {
    LogLine("pMainWindow = NULL in LoadGlobalSettings()");
    return;
  }
  HelpWindowHost* host = GetHelpWindowHost();
  if (host == nullptr || host->MainWindow() == nullptr) {
    LogLine("pMainWindow->m_hWnd = NULL in LoadGlobalSettings()");
    return;
  }
  ForgetPlacesOfAnotherScreen();
  const int32_t top = GetProfileInt(kSettingsSection, kPosTop, -1);
  const int32_t bottom = GetProfileInt(kSettingsSection, kPosBottom, -1);
  const int32_t left = GetProfileInt(kSettingsSection, kPosLeft, -1);
  const int32_t right = GetProfileInt(kSettingsSection, kPosRight, -1);
  if (top >= 0 && left >= 0) {
    WindowPlacementInfo placement;
    ScreenRect work;
    if (!host->GetWorkArea(work)) work = ScreenRect{};
    placement.normal = OnTheWorkArea(PlaceOfThisCopy(ScreenRect{left, top, right, bottom}, work), work);
    placement.state = WindowShowState::Normal;
    host->SetMainWindowPlacement(placement);
  } else if (gSettings.showAutoHelp == 0) {
    CenterMainWindowInWorkArea(*host, "LoadGlobalSettings()");
  }
}

}  // namespace

void ClampSettingsToValidRanges(GlobalSettings& s) {
  for (const SettingRange& range : kSettingRanges) s.*range.member = ValueInRange(range, s.*range.member);
}

int32_t SettingLoadDefault(const SettingDescriptor& row) {
  if (row.defaultKind == SettingDefaultKind::Current) return gSettings.*row.intMember;
  if (row.defaultKind == SettingDefaultKind::Computed) return ComputedDefault(row);
  return row.intDefault;
}

void WithholdSourceDeletion(bool withhold) {
  if (withhold) {
    gSettings.deleteAfterProcessing = 0;
  } else if (gSourceDeletionWithheld) {
    // The store kept the user's choice all along.
    const SettingDescriptor* row = FindSetting("Delete After Processing");
    gSettings.deleteAfterProcessing = GetProfileInt(kSettingsSection, row->name, SettingLoadDefault(*row));
  }
  gSourceDeletionWithheld = withhold;
}

bool SourceDeletionWithheld() { return gSourceDeletionWithheld; }

void LoadGlobalSettings() {
  for (const SettingDescriptor& row : SettingsTable()) {
    if (row.type == SettingType::Int) {
      gSettings.*row.intMember = GetProfileInt(kSettingsSection, row.name, SettingLoadDefault(row));
    } else {
      gSettings.*row.textMember =
          GetProfileString(kSettingsSection, row.name, row.textDefault ? row.textDefault : "");
    }
    if (row.intMember == &GlobalSettings::languageID && gSettings.logFile == "velmarod3_log.txt") {
      gSettings.logFile = "velmarod4_log.txt";
      WriteProfileString(kSettingsSection, "Log File", gSettings.logFile);
    }
  }
  ClampSettingsToValidRanges(gSettings);
  ExpandPathSettings(gSettings);
  if (gSourceDeletionWithheld) gSettings.deleteAfterProcessing = 0;

  if (gSettings.rememberDir != 0) {
    const std::string dir = ExpandHomeFolder(GetProfileString(kSettingsSection, kCurrentDir, ""));
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      // The folder may be gone; the current folder stays as it is.
    }
  }
  PlaceMainWindow();
}

void SaveGlobalSettings() {
  const std::string dir = GetCurrentFolderWithin(256);
  if (!dir.empty()) WriteProfileString(kSettingsSection, kCurrentDir, dir);

  // All in one write: the store then holds either the settings of before or
  // these, never a mixture, and a run does not wait for a hundred writes
  // before its first file.
  std::vector<ProfileValue> values;
  values.reserve(std::size(kSaveOrder));
  for (const char* name : kSaveOrder) {
    const SettingDescriptor* row = FindSetting(name);
    if (row == nullptr) continue;
    // Withheld for this session only: the stored choice stays.
    if (gSourceDeletionWithheld && row->intMember == &GlobalSettings::deleteAfterProcessing) continue;
    // A value a settings file's line gave that could not be used as written
    // is this session's alone: stored only once it is changed.
    if (const std::optional<ProfileValue> used = GetSessionOnlyValue(row->name)) {
      const bool unchanged = row->type == SettingType::Int ? used->type == kProfileTypeInt &&
                                                                 used->intValue == gSettings.*row->intMember
                                                           : used->type == kProfileTypeText &&
                                                                 used->text == gSettings.*row->textMember;
      if (unchanged) continue;
    }
    ProfileValue value;
    value.name = row->name;
    if (row->type == SettingType::Int) {
      value.type = kProfileTypeInt;
      value.intValue = gSettings.*row->intMember;
    } else {
      value.type = kProfileTypeText;
      value.text = gSettings.*row->textMember;
      // A path stored with "~" stays so while it names the same place.
      if (IsPathSetting(row->textMember)) {
        const std::string stored = GetProfileString(kSettingsSection, row->name, value.text);
        if (ExpandHomeFolder(stored) == value.text) value.text = stored;
      }
    }
    values.push_back(std::move(value));
  }
  WriteProfileValues(kSettingsSection, values);
  // A "~" typed into a window's field names the home folder from now on.
  ExpandPathSettings(gSettings);

  if (GetMainWindow() == nullptr) return;
  HelpWindowHost* host = GetHelpWindowHost();
  WindowPlacementInfo placement;
  if (host == nullptr || host->MainWindow() == nullptr || !host->GetMainWindowPlacement(placement)) return;
  WriteProfileInt(kSettingsSection, kPosTop, placement.normal.top);
  WriteProfileInt(kSettingsSection, kPosBottom, placement.normal.bottom);
  WriteProfileInt(kSettingsSection, kPosLeft, placement.normal.left);
  WriteProfileInt(kSettingsSection, kPosRight, placement.normal.right);
  NoteScreenOfStoredPlaces();
}

}  // namespace velmarod
