#pragma once
// The Directories page of the Advanced Options: the fixed destination folder,
// the user presets folder and the log-file folder, each with Browse, Default
// and Open, and the current folder as it was when the page was made.
#include <string>

#include "ui/advanced/AdvPage.h"

class wxTextCtrl;
class wxStaticText;

namespace velmarod {

// Control ids of the page.
inline constexpr int kIdDestinationGroup = 1043;
inline constexpr int kIdDestinationEdit = 1044;
inline constexpr int kIdDestinationBrowse = 1045;
inline constexpr int kIdDestinationDefault = 1046;
inline constexpr int kIdDestinationOpen = 1151;
inline constexpr int kIdPresetsGroup = 1051;
inline constexpr int kIdPresetsEdit = 1052;
inline constexpr int kIdPresetsBrowse = 1053;
inline constexpr int kIdPresetsDefault = 1054;
inline constexpr int kIdPresetsOpen = 1152;
inline constexpr int kIdLogGroup = 1055;
inline constexpr int kIdLogEdit = 1056;
inline constexpr int kIdLogBrowse = 1057;
inline constexpr int kIdLogDefault = 1058;
inline constexpr int kIdLogOpen = 1153;
inline constexpr int kIdCurrentDirLabel = 1158;
inline constexpr int kIdCurrentDirText = 1159;

class CDlgAdvancedOptionsDirectories : public CDlgAdvancedOptionsChild {
 public:
  using CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild;

  bool OnInitDialog() override;
  // The three folders, without blanks at either end. Only the settings this
  // page shows are written.
  void SavePage() override;
  void StoreCheckedValues() override;
  std::string HelpTopic() const override { return "advancedoptdirectories.htm"; }

  void OnBrowseDestination();
  void OnBrowsePresets();
  void OnBrowseLog();
  void OnSourceDestination();
  void OnDefaultPresets();
  void OnDefaultLog();
  void OnOpenDestination();
  void OnOpenPresets();
  void OnOpenLog();

  wxTextCtrl* Field(int id) const;

 private:
  void BrowseInto(const char* title, int fieldId, std::string& setting);
  void AddRow(wxSizer* page, int groupId, const char* caption, int editId, const std::string& value,
              int browseId, int defaultId, int openId);
};

}  // namespace velmarod
