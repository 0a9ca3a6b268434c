#pragma once
// The program's main window: the file list, Start/Stop, Quit, Options, Help,
// Browse and All, the processing-state switch used by a run, its layout for
// any size, its minimum size, placement and blue gradient background. Its own
// event loop is the program's main loop: every user action, a whole batch run
// included, happens inside its handlers.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "ui/common/Layout.h"

class wxTextCtrl;
class wxStaticBox;
class wxGUIEventLoop;

namespace velmarod {

class CCtrlButton;
class CFileNamesCtrl;

// Control ids of the main window.
inline constexpr int kIdStart = 1;
inline constexpr int kIdQuit = 2;
inline constexpr int kIdOptions = 1000;
inline constexpr int kIdHelp = 5009;  // the toolkit limits ids to 15 bits
inline constexpr int kIdBrowse = 1001;
inline constexpr int kIdAll = 1002;
inline constexpr int kIdFileList = 1003;
inline constexpr int kIdGroup = 1117;
// The items the window adds to its window menu.
inline constexpr int kIdSysAbout = 16;
inline constexpr int kIdSysAdvancedOptions = 17;

// The main window's result when it closes (every path ends as Cancel).
inline constexpr int kMainResultCancel = 2;

// How an end request reaches the main window's loop: a loop that has not
// entered its Run (the initialisation) only notes it, one on top exits, one
// below a dialog's own loop exits once that dialog is gone.
enum class EndLoopAction { FlagOnly, ExitLoop, ExitLater };
EndLoopAction ChooseEndLoopAction(bool loopInsideRun, bool loopOnTop);

class CVelmarodDlg : public wxFrame {
 public:
  CVelmarodDlg();
  ~CVelmarodDlg() override;

  // Shows the window, runs its initialisation and then its event loop until
  // it closes; returns the modal result (Cancel).
  int DoModal();
  // The initialisation alone (settings, session folder, notes, command line,
  // layout); DoModal runs it once the window exists.
  void OnInitDialog();
  // Ends the event loop of DoModal with the result; the window is destroyed.
  void EndDialog(int result);
  bool IsRunning() const { return loop_ != nullptr; }
  // True from the window's showing until the window manager has placed it.
  bool IsBeingPlaced() const { return placing_; }
  // True once the window's event loop has been told to end.
  bool IsEnding() const { return ending_; }
  // The arguments ParseCommandLine takes (the program first) and the folder
  // the command was given in, against which its relative names are read.
  void SetCommandLine(const std::vector<std::string>& args, const std::string& commandFolder = "") {
    args_ = args;
    commandFolder_ = commandFolder;
  }

  // The run interface.
  std::string GetFileList() const;
  void SetFileList(const std::string& list);
  void SetMainButtonsStop();
  void SetMainButtonsStart();
  CCtrlButton* Button(int id) const;
  wxTextCtrl* FileListCtrl() const;

  void UpdateMainTitle();
  void UpdateLayout();
  MainControlRects ControlRects() const;

  // Command handlers (also reached by posted commands).
  void OnStart();
  void OnQuit();
  // Quit now, or once the run under way has ended (the system asked the
  // program to end).
  void QuitOnceIdle();
  void OnOptions();
  void OnHelp();
  // Help asked for by the user (F1, the Help button): the help window opens
  // with the keyboard.
  void OnHelpAsked();
  void OnBrowse();
  void OnAll();
  // Files dropped from a file manager (their paths as the file system
  // spells them): listed when they share one folder, which becomes the
  // current folder.
  void OnDropFiles(const std::vector<std::string>& paths);
  void OnSysCommand(int command);
  // The normal (restored) rectangle in screen coordinates.
  LayoutRect NormalRect() const;
  // Stores and applies a normal rectangle ("Main Window Pos ..." values).
  void SaveMainWindowPos(const LayoutRect& rect);
  // The smallest client area, and the outer size the window returns to
  // below it: 306 x 192 and 326 x 232 where the window's template takes
  // 306 x 192 pixels, more where this desktop's font makes it larger.
  wxSize MinimumClientSize() const;
  wxSize RestoredOuterSize() const;

  int resetRequested = 0;
  int screenReaderNotePending = 0;

  bool Show(bool show = true) override;

 protected:
  void DoGetPosition(int* x, int* y) const override;
  void DoSetClientSize(int width, int height) override;
  void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

 private:
  void CreateControls();
  void OnCommand(wxCommandEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMove(wxMoveEvent& event);
  void NoteNormalRect();
  // The frame's place as the X server has it, taken when the window manager
  // tells of a move.
  void TakeFramePlaceFromTheScreen();
  // The window's place while the window manager places it (see placing_).
  void BeginPlacing();
  void NotePlacingEvent();
  void EndPlacing();
  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnDestroyWindow();
  void OnEndTimer(wxTimerEvent& event);
  void PostCommand(int id);
  void UpdateAccelerators();
  void PaintGradientBackground(wxDC& dc);
 public:
  // The colour of the frame drawn around the file list (group box 1117).
  wxColour ListFrameColour() const;

 private:
  void ShowWindowMenu(const wxPoint& where);
  void ShowFirstRunGreeting();
  void ShowMainHelpTopic();
  // The keyboard back to the control of this window that had it last (Start
  // when there is none, or it is disabled).
  void GiveTheKeyboardBack();
  void ShowFileTypesTip();

  CCtrlButton* start_ = nullptr;
  CCtrlButton* quit_ = nullptr;
  CCtrlButton* options_ = nullptr;
  CCtrlButton* help_ = nullptr;
  CCtrlButton* browse_ = nullptr;
  CCtrlButton* all_ = nullptr;
  CFileNamesCtrl* fileList_ = nullptr;
  wxStaticBox* group_ = nullptr;
  wxIcon icon_;
  wxGUIEventLoop* loop_ = nullptr;
  wxTimer endTimer_;
  int result_ = kMainResultCancel;
  bool ending_ = false;
  bool insideRun_ = false;  // DoModal's loop has entered its Run
  bool inLayout_ = false;
  // From the window's showing until the window manager has placed it, its
  // place is the one the program gave it last. Meanwhile the manager maps,
  // frames and moves it, and the window reads in passing
  // places it never meant (the screen's corner, a title bar higher): taken
  // for the window's own by the help's arrangement, the edge rule or the
  // settings, they would move a window nobody moved. The manager is done
  // once it has been quiet for a while; the window then goes to the place
  // it was given, if it is not there.
  bool placing_ = false;
  wxPoint givenPlace_;
  // The outer size the program gave the window before it was framed.
  bool sizeGiven_ = false;
  bool settingClientSize_ = false;
  bool settingSize_ = false;
  wxSize givenSize_;
  wxTimer placedTimer_;
  int placingEvents_ = 0;
  std::vector<std::string> args_;
  std::string commandFolder_;
  // Quit as soon as the run under way has ended.
  bool quitAfterRun_ = false;
  // The command being handled was posted by the window itself.
  bool postingCommand_ = false;
  // The control of this window that had the keyboard last, and the one that
  // had it when the run began.
  wxWeakRef<wxWindow> lastFocus_;
  wxWeakRef<wxWindow> focusBeforeRun_;
};

// The texts of the first-start note (for the graphical or the text-only
// interface) and of the supported-file-types tip.
std::string FirstRunNoteText(bool graphical);
// The warning at start for a "Remove frequencies above" below 20 (a value
// still given in kHz), in its wording for the option on or off.
std::string KhzUpperLimitWarningText(int32_t value, bool filterOn);
std::string FileTypesTipText();

// The two support mail addresses and the web address of the welcome note.
inline constexpr const char* kSupportMail1 = "support@velmarod.example";
inline constexpr const char* kSupportMail2 = "help@velmarod.example";
inline constexpr const char* kWebAddress = "https://velmarod.example/";

}  // namespace velmarod
