#pragma once
// The progress window of a run: a modeless window of the GUI thread that shows
// the two progress lines, the percent with its bar and the time spent on the
// current file. It reads the progress state on its own 200 ms timer, which
// runs whenever the processing code pumps messages, serves the minimise and
// restore requests stored there, closes itself on a close request or a user
// abort, and raises the user-abort flag when the user confirms its Stop.
#include <string>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "ui/common/MessageBox.h"

class wxButton;
class wxGauge;
class wxTextCtrl;

namespace velmarod {

inline constexpr int kProgressTimerMs = 200;
inline constexpr int kProgressStopId = 1049;

class CDlgStopQuestion;

class CDlgProgress : public wxFrame {
 public:
  // mainWindow: the window it is first placed over and minimised with; may be
  // null.
  explicit CDlgProgress(wxWindow* mainWindow);
  ~CDlgProgress() override;

  // One timer step: serves a request, or closes after a user abort, or
  // refreshes the texts, places itself the first time and closes on a close
  // request.
  void Tick();
  // The Stop button: asks "Do you really want to interrupt?" and holds the
  // run until the answer (SetRunHeld): the question runs its own loop inside
  // the run's message pump, so that nothing of the run goes on, no file is
  // started and no source deleted, until the user has answered; Yes stops
  // the run, No lets it go on. Escape and the close box ask it too: the
  // window stays on the screen for the whole run.
  void OnStop();
  // The question while it waits for its answer, else null.
  CDlgStopQuestion* StopQuestion() const { return question_; }

  std::string Line1Text() const;
  std::string Line2Text() const;
  std::string PercentText() const;
  std::string ElapsedText() const;
  bool IsPercentShown() const;
  int BarValue() const;
  bool IsClosing() const { return closing_; }

 private:
  void OnTimer(wxTimerEvent& event);
  void OnStopButton(wxCommandEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void CloseWindow();

  wxWindow* mainWindow_;
  wxTimer timer_;
  wxTextCtrl* line1_ = nullptr;
  wxTextCtrl* line2_ = nullptr;
  wxTextCtrl* elapsed_ = nullptr;
  wxTextCtrl* percent_ = nullptr;
  wxGauge* bar_ = nullptr;
  wxButton* stop_ = nullptr;
  CDlgStopQuestion* question_ = nullptr;
  bool closing_ = false;
  // A close asked for while the question waits: done once it is answered.
  bool closeAfterQuestion_ = false;
};

// The Stop question, run modally: Yes ends it with wxID_YES, No, Escape and
// its close box with wxID_NO.
class CDlgStopQuestion : public CQuestionDialog {
 public:
  explicit CDlgStopQuestion(CDlgProgress* owner);
  // Answers it as a click on Yes or No does.
  void Answer(bool yes);

 private:
  void OnClose(wxCloseEvent& event);
};

}  // namespace velmarod
