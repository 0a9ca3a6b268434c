#pragma once
// The toolkit-neutral user interface of the processing code. Non-UI code calls
// the free functions below; they dispatch to the service installed at start-up
// (the wxWidgets windows in the program, the headless service in tests and
// unattended runs) and do something harmless when none is installed or when
// called from a thread other than the GUI thread: a box then takes its default
// answer and nothing is shown.
#include <iosfwd>
#include <string>
#include <vector>

namespace velmarod {

// A window of the toolkit, passed through untouched (nullptr: none).
using UiWindow = void*;

// Message-box results (the system's message-box codes).
enum MessageBoxResult : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDTRYAGAIN = 10,
  IDCONTINUE = 11,
};

// The buttons of MyMessageBox for one type (its low four bits), left to right.
struct MessageBoxButton {
  std::string caption;  // not translated
  int result;
};
struct MessageBoxLayout {
  std::vector<MessageBoxButton> buttons;
  int defaultResult;  // the first button: Enter presses it at first
  int escapeResult;   // 0 when Esc does nothing
};
MessageBoxLayout GetMessageBoxLayout(int type);

// What a pump finds first in the GUI thread's queue.
enum class PendingMessage { None, Quit, Other };

// The services a user interface provides. Every call is made on the GUI thread
// (the thread that installed the service), never from a worker thread.
class UserInterfaceService {
 public:
  virtual ~UserInterfaceService() = default;

  // Modal message box sized to its text; returns the button's result code.
  // width <= 0 keeps the standard width.
  virtual int ShowMessageBox(UiWindow parent, const std::string& text, const std::string& caption,
                             int type, int width) = 0;
  // The toolkit's standard message box, for the questions and notices that
  // carry an icon. type: the buttons in its low four bits (0 OK, 1 OK and
  // Cancel, 3 Yes, No and Cancel, 4 Yes and No, 5 Retry and Cancel), the icon
  // in the next four (0x10 stop, 0x20 question, 0x30 exclamation, 0x40
  // information), 0x100 makes the second button the default. Returns the
  // button's result code. A service without a standard box shows its own.
  virtual int ShowSystemMessageBox(UiWindow parent, const std::string& text, const std::string& caption,
                                   int type) {
    return ShowMessageBox(parent, text, caption, type, -1);
  }
  // Modal one-time notice with a "Do not show this screen again" box; returns
  // true when it was closed with the box ticked. Sizes <= 0 keep the standard.
  virtual bool ShowOneTimeNotice(UiWindow parent, const std::string& text, const std::string& title,
                                 int width, int height) = 0;
  // Modal final report dialog.
  virtual void ShowFinalReport(UiWindow parent, const std::string& text, const std::string& title) = 0;
  // Modeless notice without buttons, shown while the program is busy. Returns
  // an id for CloseModelessNotice, 0 when no window could be made.
  virtual int OpenModelessNotice(UiWindow parent, const std::string& caption, const std::string& text) = 0;
  virtual void CloseModelessNotice(int id) = 0;
  // Replaces the text line of an open modeless notice.
  virtual void SetModelessNoticeText(int /*id*/, const std::string& /*text*/) {}

  // The looping player: plays a sound file from its start again and again
  // until StopLoopingSound (a new start replaces the sound playing). Returns
  // false with the reason in error when it cannot play (no sound output, a
  // file it cannot read); the failure is logged by the player.
  virtual bool StartLoopingSound(const std::string& /*path*/, std::string& error) {
    error = "No sound output";
    return false;
  }
  virtual void StopLoopingSound() {}

  // Opens the modeless progress window. It reads the progress state on its own
  // 200 ms timer (which runs during the pumps), serves the requests stored
  // there, closes itself on a close request or a user abort, and raises the
  // user-abort flag when the user confirms its Stop.
  virtual void OpenProgressWindow() = 0;

  // The message queue of the GUI thread, for the pumps.
  virtual PendingMessage PeekPendingMessage() = 0;
  virtual void DispatchPendingMessage() = 0;  // removes and handles the next one

  // The main window's interface to a run.
  virtual UiWindow GetMainWindow() = 0;
  virtual std::string GetMainFileList() = 0;  // bare names separated by CR LF
  virtual void SetMainFileList(const std::string& list) = 0;
  virtual void SetMainButtonsStop() = 0;   // Start becomes Stop, other buttons disabled
  virtual void SetMainButtonsStart() = 0;  // and back
  virtual void EnableStartStopButton(bool enable) = 0;
  virtual bool IsStartStopButtonEnabled() = 0;
  virtual void MinimizeMainWindow() = 0;
  virtual void RestoreMainWindow() = 0;  // out of the minimised state
  virtual void CloseMainWindow() = 0;    // ends the main window as its Cancel would

  // A notice raised on any thread, inside code that must not stop for it
  // (a write of a setting): shown without a reply, once the service is free
  // to show it. The default shows it at once on the GUI thread, and writes
  // it to standard error from any other.
  virtual void ShowNoticeLater(const std::string& text, const std::string& caption, int type);

  // Whether a box of this service waits for someone to answer it. During an
  // unattended run the boxes of a service that waits are written to standard
  // error instead and take their default answer.
  virtual bool WaitsForAnswers() const { return true; }

  // Whether the service's windows are on a screen, where a main window takes
  // its time to come back from the minimised state.
  virtual bool ShowsWindowsOnScreen() const { return true; }
};

// Installs the service (not owned; nullptr uninstalls). The calling thread
// becomes the GUI thread. While a service is installed, a write of a setting
// that the store refuses is told through it (TellSettingsWriteFailure).
void InstallUserInterface(UserInterfaceService* service);
// Tells the first refused write of a setting, from any thread: kept in the
// session log (and so in a run's log file), written to standard error in a
// run nobody answers, otherwise shown by the service once it is free.
void TellSettingsWriteFailure(const std::string& text);
UserInterfaceService* GetUserInterface();
// True on the thread that installed the current service.
bool IsGuiThread();

// A box that nobody can answer (no screen, or an unattended run): its text is
// written to out and it takes its default answer, which is returned. The
// headless service writes its boxes this way too.
int WriteUnansweredMessageBox(std::ostream& out, const std::string& text, const std::string& caption,
                              int type);
void WriteUnansweredFinalReport(std::ostream& out, const std::string& text, const std::string& title);

// The toolkit's standard message box (see ShowSystemMessageBox).
int SystemMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type);
// Message boxes. MyMessageBox uses the standard width.
int MyMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type);
int MyMessageBoxEx(UiWindow parent, const std::string& text, const std::string& caption, int type,
                   int width);

// One-time messages, remembered as the integer value "OTM - " + key of the
// section: missing or non-zero shows the message, 0 means switched off.
inline constexpr const char* kOneTimePrefix = "OTM - ";
void ShowOneTimeMessage(UiWindow parent, const std::string& text, const std::string& title,
                        const std::string& section, const std::string& key, int width, int height);
bool IsOneTimeEnabled(const std::string& section, const std::string& key);
// Appends the name of every value of section "Settings" that begins with
// "OTM - " and is longer than six characters.
void CollectOneTimeMessageFlags(std::vector<std::string>& out);

// Unattended mode ("/tbm"): no one-time message is shown.
int GetUnattendedMode();
void SetUnattendedMode(int value);

// An unattended start: "/tbm" is among the program's arguments. It is known
// from the first moment of the process, long before the command line is
// parsed, so that the start-up's own notices and questions (crash check,
// settings warnings) do not wait for an answer either.
void SetUnattendedStart(bool value);
// True in unattended mode or after an unattended start: nobody is there to
// answer. Message boxes, one-time notices and the final report then never
// wait: their text goes to standard error, as without a screen, and each box
// takes its default answer.
bool IsUnattendedRun();
// Whether a question put now reaches someone who can answer it: a service is
// installed whose boxes wait for an answer, and the run is not unattended.
// Code that would act on the default answer of an unanswered question (the
// update check's download offer) asks this first instead of asking no one.
bool CanAskTheUser();

void ShowFinalReportDialog(UiWindow parent, const std::string& text, const std::string& title);

int OpenModelessNotice(UiWindow parent, const std::string& caption, const std::string& text);
void CloseModelessNotice(int id);
void SetModelessNoticeText(int id, const std::string& text);

// The looping player of the installed interface (see StartLoopingSound above);
// without one nothing plays and the start fails.
bool StartLoopingSound(const std::string& path, std::string& error);
void StopLoopingSound();

// Opens the progress window (used by ProgressControl).
void OpenProgressWindow();

// The main window's interface to a run.
UiWindow GetMainWindow();
std::string GetMainFileList();
void SetMainFileList(const std::string& list);
// Enter the processing state (the processing flag becomes 1) and leave it (0).
void SetMainButtonsStop(UiWindow mainWindow);
void SetMainButtonsStart(UiWindow mainWindow);
void EnableStartStopButton(bool enable);
bool IsStartStopButtonEnabled();
void MinimizeMainWindow();
void RestoreMainWindow();
void CloseMainWindow();
// True when the installed service shows its windows on a screen.
bool MainWindowIsOnScreen();

}  // namespace velmarod
