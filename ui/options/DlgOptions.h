#pragma once
// The Options dialog: one row per restoration operation (its switch, a Setup
// button that opens the operation's settings and a "?" for its help), and
// the way to the presets, the preview and the Advanced Options. It works on
// the settings variables only; the store is written elsewhere (at Start and
// when the main window closes).
#include <string>

#include <wx/dialog.h>

#include "ui/options/OptionsRules.h"

class wxButton;
class wxCheckBox;

namespace velmarod {

class CDlgOptions : public wxDialog {
 public:
  static constexpr int kIdPresets = 1124;
  static constexpr int kIdAdvanced = 1116;
  static constexpr int kIdPreview = 1064;

  explicit CDlgOptions(wxWindow* parent);

  // Set by the Advanced Options when the user reset the whole program; the
  // opener ends the program with the reset after Cancel.
  int resetRequested = 0;
  // The main window's file list, handed on to the preview.
  std::string fileList;

  void OptionsToCheckboxes();
  void CheckboxesToOptions();
  // 1 when the switch may stay as it is; 0 after warning and turning it off.
  int CheckFilterFrequenciesActive();
  int CheckStereoModifiersActive();

  // The buttons' actions.
  void OnOK();
  void OnCancel();
  // The dialog's topic shown by itself ("Show Auto Help"): the keyboard
  // stays in the dialog.
  void OnHelp();
  // The dialog's topic asked for (Help, F1): the help takes the keyboard
  // until it closes.
  void OnHelpAsked();
  void OnSetup(int row);
  void OnRowHelp(int row);
  void OnPresets();
  void OnAdvanced();
  // Opens the preview with the file list and the switches as shown.
  void OnPreview();

  wxCheckBox* RowCheckBox(int row) const { return checks_[row]; }

 private:
  void OnButton(wxCommandEvent& event);
  void OnRowKey(wxCommandEvent& event);
  void SetRowKeys();
  void OnCheckBox(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnInit(wxInitDialogEvent& event);
  void AutoHelp();
  void Finish(int result);
  int WarnAndTurnOff(int row, const std::string& text, int32_t GlobalSettings::*member);

  wxCheckBox* checks_[7] = {};
  wxButton* helpButtons_[7] = {};
};

}  // namespace velmarod
