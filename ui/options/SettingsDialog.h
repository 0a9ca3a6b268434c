#pragma once
// What the Options dialog and its seven settings dialogs share: the row of
// OK, Cancel and Help, the help topic opened by Help, F1 and (with "Show Auto
// Help") at opening, the steppers beside the number fields, and the check
// that refuses a number field's text, the same when the field is left, on OK
// and on Enter, without trapping the user in the field.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "ui/common/AskedHelp.h"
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

// Opens a help topic file ("::/html/us/" is put before it) for the dialog,
// as ShowHelpFor does.
void ShowDialogHelpTopic(wxWindow* dialog, const std::string& topicFile, HelpAsked asked);

class CSettingsDialog : public wxDialog {
 public:
  // title: the English title (translated here); helpTopic: the topic file
  // Help opens.
  CSettingsDialog(wxWindow* parent, const char* title, const char* helpTopic);

  // The Help button's and F1's action: the dialog's topic, which takes the
  // keyboard until it closes.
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
  // What a number field accepts: for text it takes, the text the field shows
  // once left; nullopt for text that is not a number.
  using NumberCheck = std::function<std::optional<std::string>(const std::string& text)>;
  // Makes field one that must hold a number; refusal is the text of the box
  // that refuses it, which names the field (see NotANumberMessage). Text the
  // check takes is rewritten as the check gives it when the field loses the
  // focus. Text it refuses is refused when the field is left for another
  // control of this dialog, and by OK and Enter before anything is stored:
  // the "Not a number" box says which field, the dialog stays open and the
  // field has the focus again.
  void RequireNumber(wxTextCtrl* field, std::string refusal, NumberCheck check);
  // The "Not a number" box owned by this dialog with the refusal's text,
  // then the focus back into the field. Guarded so that the box's own focus
  // changes start no second check.
  void RefuseField(wxTextCtrl* field, const std::string& refusal);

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
  // Checks every number field in the order they were made (the tab order);
  // false when one was refused.
  bool CheckAllNumbers();

  struct RequiredNumber {
    wxTextCtrl* field;
    std::string refusal;
    NumberCheck check;
  };
  // Refuses the field when its text is not a number; false when refused.
  bool CheckRequired(const RequiredNumber& number);
  struct PendingCheck {
    std::size_t number;  // index into numbers_
    // The focus went to a known control of this dialog; otherwise where it
    // went is looked up when the check runs.
    bool toKnownControl;
  };

  std::string helpTopic_;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
  bool closing_ = false;
  bool refusing_ = false;
  std::vector<RequiredNumber> numbers_;
  std::vector<PendingCheck> pendingChecks_;
};

}  // namespace velmarod
