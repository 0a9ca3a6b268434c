#pragma once
// The General page of the Advanced Options: the program-wide switches, the
// sound played after a run, the processor use, re-enabling every one-time
// screen and resetting the whole program (after an optional backup preset).
#include <string>

#include "ui/advanced/AdvPage.h"

class wxCheckBox;
class wxChoice;
class wxTextCtrl;

namespace velmarod {

inline constexpr int kIdAutoHelp = 1031;
inline constexpr int kIdDeleteAfter = 1032;
inline constexpr int kIdCreateLogFiles = 1034;
inline constexpr int kIdZippedHtml = 1050;
inline constexpr int kIdEraseLog = 1051;
inline constexpr int kIdLogToRegistry = 1164;
inline constexpr int kIdWarnLowDisk = 1035;
inline constexpr int kIdOpenBrowser = 1036;
inline constexpr int kIdRememberDir = 1165;
inline constexpr int kIdMinimizeAfterStart = 1047;
inline constexpr int kIdRestoreAfter = 1048;
inline constexpr int kIdExitAfter = 1049;
inline constexpr int kIdShutDownAfter = 1037;
inline constexpr int kIdLowerPriority = 1133;
inline constexpr int kIdAlwaysCopy = 1132;
inline constexpr int kIdCheckDC = 1134;
inline constexpr int kIdDisableParallel = 1166;
inline constexpr int kIdDisplayPreset = 1141;
inline constexpr int kIdCheckUpdates = 1167;
inline constexpr int kIdSoundGroup = 1142;
inline constexpr int kIdSoundFile = 1052;
inline constexpr int kIdSoundBrowse = 1143;
inline constexpr int kIdSoundClear = 1144;
inline constexpr int kIdCpuLabel = 1129;
inline constexpr int kIdCpuUsage = 1130;
inline constexpr int kIdEnableScreens = 1155;
inline constexpr int kIdResetDefaults = 1042;

// The tip of the greyed "Shut down system after processing" box.
inline constexpr const char* kNoPowerOffTip =
    "This system offers no power-off service (systemd-logind is not running), so Velmarod cannot switch the "
    "computer off after processing.";

class CDlgAdvancedOptionsGeneral : public CDlgAdvancedOptionsChild {
 public:
  using CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild;

  bool OnInitDialog() override;
  void SavePage() override;
  std::string HelpTopic() const override { return "advancedopt.htm"; }

  // The logging boxes follow the clicked one (only the controls change).
  void OnCreateLogFiles();
  void OnZippedHtml();
  void OnLogToRegistry();
  // The end-of-run sound: a WAV file chosen with its full path, or none.
  void OnBrowseWavFile();
  void OnClearWavFile();
  void OnReenableAllScreens();
  void OnRestoreDefaults();

  wxCheckBox* Box(int id) const;
  wxTextCtrl* SoundField() const;
  wxChoice* CpuList() const;

 protected:
  // The open-file dialog for one WAV file, starting in startFolder; the
  // chosen file's path, "" when cancelled. It leaves the current folder as is.
  virtual std::string PickWavFile(const std::string& startFolder);

 private:
  void ApplyLoggingRule(int clickedId);
};

}  // namespace velmarod
