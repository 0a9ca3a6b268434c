#pragma once
// "New Preset": saves the current settings under a new name. The names
// already listed are handed over by the Presets dialog; a name equal to one
// of them in any letter case is refused.
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "ui/common/AskedHelp.h"

class wxTextCtrl;

namespace velmarod {

inline constexpr int kIdNewPresetIntro = 1126;
inline constexpr int kIdNewPresetNameLabel = 1125;
inline constexpr int kIdNewPresetName = 1003;
inline constexpr int kIdNewPresetDescriptionLabel = 1127;
inline constexpr int kIdNewPresetDescription = 1004;

class CDlgPresetsNew : public wxDialog {
 public:
  explicit CDlgPresetsNew(wxWindow* parent = nullptr);

  // The names of all listed presets, in list order.
  void SetListedNames(std::vector<std::string> names) { listedNames_ = std::move(names); }

  // Writes the current settings as a preset file and tells the user how it
  // went; true when the file was written.
  bool SaveNewPreset(const std::string& name, const std::string& description);

  // What OK does: refuses an empty or listed name (the dialog stays open),
  // otherwise saves and closes on success.
  void OnOK();

  wxTextCtrl* NameCtrl() const { return name_; }
  wxTextCtrl* DescriptionCtrl() const { return description_; }

 private:
  void OnButton(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  // The dialog's topic, as ShowHelpFor shows it.
  void ShowHelp(HelpAsked asked);

  std::vector<std::string> listedNames_;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* description_ = nullptr;
};

}  // namespace velmarod
