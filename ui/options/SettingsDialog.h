#pragma once
// What the Options dialog and its seven settings dialogs share: the row of
// OK, Cancel and Help, the help topic opened by Help, F1 and (with "Show Auto
// Help") at opening, number fields clamped when they lose the focus, the
// steppers beside them, and the checks that refuse a field's text without
// trapping the user in the field.
#include <functional>
#include <vector>
#include <string>

#include <wx/dialog.h>

#include "ui/options/OptionsRules.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxSizer;
class wxSpinButton;
class wxStaticText;
class wxTextCtrl;

namespace velmarod {

// Opens a help topic file ("::/html/us/" is put before it) and gives the
// focus back to the dialog.
void ShowDialogHelpTopic(wxWindow* dialog, const std::string& topicFile);

class CSettingsDialog : public wxDialog {
 public:
  // title: the English title (translated here); helpTopic: the topic file
  // Help opens.
  CSettingsDialog(wxWindow* parent, const char* title, const char* helpTopic);

  // The Help button's action: the dialog's topic, then the focus back.
  void OnHelp();

 protected:
  // Called by OK: stores the fields into the settings; false keeps the
  // dialog open (a field was refused and has the focus again).
  virtual bool StoreFields() = 0;

  // Puts the content above the OK, Cancel and Help row and sizes the dialog.
  void FinishLayout(wxSizer* content);

  // Controls with their ids and translated captions.
  wxStaticText* Label(int id, const char* caption);
  wxCheckBox* CheckBox(int id, const char* caption, bool ticked);
  wxTextCtrl* NumberField(int id, const std::string& text, int widthChars = 8);
  wxChoice* List(int id, std::initializer_list<const char*> entries, int selection);
  // A stepper for field: range 0 to 2 at position 1; each press moves the
  // field by one within range and the stepper back to 1.
  wxSpinButton* Stepper(int id, wxTextCtrl* field, IntRange range);
  // Clamps the field into the range when it loses the focus.
  void ClampOnFocusLoss(wxTextCtrl* field, IntRange range);
  // Runs check when the field loses the focus to another control of this
  // dialog; never while the dialog closes, never when the focus went to
  // Cancel, never again while its own message is up.
  void CheckOnFocusLoss(wxTextCtrl* field, std::function<void(wxTextCtrl*)> check);
  // The "Not a number" box owned by this dialog, then the focus back into
  // field. Guarded so that the box's own focus changes start no second check.
  void RefuseField(wxTextCtrl* field);

  static std::string Text(const wxTextCtrl* field);
  static void SetText(wxTextCtrl* field, const std::string& text);

  bool IsClosing() const { return closing_; }
  // Ends the dialog with the result (modal or not).
  void Finish(int result);

 private:
  void OnOk(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnInit(wxInitDialogEvent& event);
  // Runs the focus-loss checks still waiting, in the order the fields were
  // left; false when one refused its field.
  bool RunPendingChecks();

  struct PendingCheck {
    wxTextCtrl* field;
    std::function<void(wxTextCtrl*)> check;
    // The focus went to a known control of this dialog; otherwise where it
    // went is looked up when the check runs.
    bool toKnownControl;
  };

  std::string helpTopic_;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
  bool closing_ = false;
  bool refusing_ = false;
  int refusals_ = 0;
  std::vector<PendingCheck> pendingChecks_;
};

}  // namespace velmarod
