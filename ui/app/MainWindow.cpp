#include "ui/app/MainWindow.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/HelpWindow.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/SettingsIo.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "presets/PresetMatching.h"
#include "ui/app/App.h"
#include "ui/app/ProgramSession.h"
#include "ui/common/Controls.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/DlgAbout.h"
#include "ui/options/DlgOptions.h"
#include "ui/app/FileListRules.h"
#include "ui/common/HelpFrame.h"
#include "ui/common/Layout.h"
#include "ui/common/MessageBox.h"
#include "ui/common/ShownNames.h"

namespace velmarod {
namespace {

LayoutRect ToLayout(const wxRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
wxRect ToWx(const LayoutRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

// The system message box's exclamation icon with an OK button.
constexpr int kExclamationOk = 0x30;
constexpr const char* kOpenFailed = "Could not open file %s. Reason informed by the system: %s";

// What a file manager sends for files dropped on a window: their addresses
// (text/uri-list), which spell each name in its own bytes. The toolkit's own
// handling of a drop turns the names into text first, and a name that is not
// UTF-8 into another name.
class CDroppedAddresses : public wxDataObjectSimple {
 public:
  CDroppedAddresses() : wxDataObjectSimple(wxDataFormat("text/uri-list")) {}
  size_t GetDataSize() const override { return bytes_.size(); }
  bool GetDataHere(void* buffer) const override {
    std::copy(bytes_.begin(), bytes_.end(), static_cast<char*>(buffer));
    return true;
  }
  bool SetData(size_t length, const void* buffer) override {
    bytes_.assign(static_cast<const char*>(buffer), length);
    return true;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class CFileDropTarget : public wxDropTarget {
 public:
  explicit CFileDropTarget(CVelmarodDlg* main) : wxDropTarget(new CDroppedAddresses()), main_(main) {}
  wxDragResult OnData(wxCoord /*x*/, wxCoord /*y*/, wxDragResult result) override {
    if (!GetData()) return wxDragNone;
    main_->OnDropFiles(PathsOfUriList(static_cast<CDroppedAddresses*>(GetDataObject())->Bytes()));
    return result;
  }

 private:
  CVelmarodDlg* main_;
};

// The letter after the first '&' of a caption, upper case, or 0.
int MnemonicOf(const wxString& caption) {
  const int amp = caption.Find('&');
  if (amp == wxNOT_FOUND || static_cast<size_t>(amp + 1) >= caption.length()) {
    return 0;
  }
  return static_cast<int>(wxToupper(caption[amp + 1]));
}

}  // namespace

CVelmarodDlg::CVelmarodDlg()
    : wxFrame(nullptr, wxID_ANY, "Velmarod", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFULL_REPAINT_ON_RESIZE),
      endTimer_(this) {
  icon_ = MakeVelmarodIcon(32);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  CreateControls();
#ifdef __WXGTK__
  // Tab follows the order the controls were made in, which the toolkit
  // hands to GTK only when the window is first idle. Until then GTK goes
  // round the window by place, where the file list comes between Quit and
  // Options: Tabs typed as soon as the window appears, on a busy machine,
  // put the keyboard on the list, and Enter then typed into it or pressed
  // the wrong button. The order holds from the first key.
  RealizeTabOrder();
#endif
  Bind(wxEVT_BUTTON, &CVelmarodDlg::OnCommand, this);
  Bind(wxEVT_MENU, &CVelmarodDlg::OnCommand, this);
  Bind(wxEVT_SIZE, &CVelmarodDlg::OnSize, this);
  Bind(wxEVT_MOVE, &CVelmarodDlg::OnMove, this);
  Bind(wxEVT_PAINT, &CVelmarodDlg::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CVelmarodDlg::OnEraseBackground, this);
  Bind(wxEVT_CLOSE_WINDOW, &CVelmarodDlg::OnCloseWindow, this);
  Bind(wxEVT_ICONIZE, &CVelmarodDlg::OnIconize, this);
  Bind(wxEVT_CONTEXT_MENU, &CVelmarodDlg::OnContextMenu, this);
  Bind(wxEVT_CHAR_HOOK, &CVelmarodDlg::OnCharHook, this);
  // The control that has the keyboard when the window is in front, also
  // while another window is.
  Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
    if (wxWindow* focus = wxWindow::FindFocus(); focus != nullptr && wxGetTopLevelParent(focus) == this) {
      lastFocus_ = focus;
    }
    event.Skip();
  });
  Bind(wxEVT_TIMER, &CVelmarodDlg::OnEndTimer, this);
  // A click on the background is taken here: left to the toolkit, it would
  // give the window the focus, which passes it on to the next control as Tab
  // does, so that Enter pressed afterwards acts on a control nobody chose.
  Bind(wxEVT_LEFT_DOWN, [](wxMouseEvent&) {});
  // Files dropped from a file manager, on the window or on its list.
  SetDropTarget(new CFileDropTarget(this));
  fileList_->SetDropTarget(new CFileDropTarget(this));
  placedTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndPlacing(); });
  // The help window and the settings loader place this window through the host.
  InstallWxHelpWindow(this);
}

CVelmarodDlg::~CVelmarodDlg() {
  endTimer_.Stop();
  placedTimer_.Stop();
  if (HelpWindowHost* host = GetHelpWindowHost()) {
    if (host->MainWindow() == static_cast<wxWindow*>(this)) {
      InstallWxHelpWindow(nullptr);
    }
  }
}

void CVelmarodDlg::CreateControls() {
  SetClientSize(DialogUnitsRect(this, 0, 0, 204, 118).GetSize());
  auto rect = [this](int x, int y, int w, int h) { return DialogUnitsRect(this, x, y, w, h); };
  wxRect r = rect(6, 3, 125, 87);
  // The group box first, so that the list and the buttons lie above it.
  group_ = new wxStaticBox(this, kIdGroup, "", r.GetPosition(), r.GetSize());
  // The window draws the box's frame itself, in a colour that shows on the
  // blue background whatever the theme (OnPaint); the box keeps its place.
  group_->Hide();
  r = rect(14, 15, 109, 67);
  fileList_ = new CFileNamesCtrl(this, kIdFileList, "", r.GetPosition(), r.GetSize(),
                                 wxTE_MULTILINE | wxHSCROLL | wxTE_DONTWRAP | wxBORDER_SUNKEN);
  auto button = [this, &rect](int id, const char* caption, int x, int y) {
    const wxRect b = rect(x, y, 50, 14);
    return new CCtrlButton(this, id, wxString::FromUTF8(caption), b.GetPosition(), b.GetSize());
  };
  start_ = button(kIdStart, "&Start", 147, 7);
  quit_ = button(kIdQuit, "&Quit", 147, 24);
  options_ = button(kIdOptions, "&Options", 147, 42);
  help_ = button(kIdHelp, "&Help", 147, 60);
  browse_ = button(kIdBrowse, "&Browse", 16, 96);
  all_ = button(kIdAll, "&All", 73, 96);
}

CCtrlButton* CVelmarodDlg::Button(int id) const {
  switch (id) {
    case kIdStart: return start_;
    case kIdQuit: return quit_;
    case kIdOptions: return options_;
    case kIdHelp: return help_;
    case kIdBrowse: return browse_;
    case kIdAll: return all_;
    default: return nullptr;
  }
}

// ---- Modal run --------------------------------------------------------------------

int CVelmarodDlg::DoModal() {
  wxGUIEventLoop loop;
  loop_ = &loop;
  // The keyboard begins on Start, the window's first control, whether the
  // window comes on the screen during the initialisation (centred at a
  // first start) or after it (at a remembered place): left to the toolkit,
  // it began on the file list in the second case, and Enter then typed a
  // line into the list instead of starting the run.
  start_->SetFocus();
  {
    // Pumps and posted commands of the initialisation belong to this loop.
    wxEventLoopActivator active(&loop);
    OnInitDialog();
  }
  if (!ending_) {
    Show();
    Raise();
    insideRun_ = true;
    loop.Run();
    insideRun_ = false;
  }
  loop_ = nullptr;
  OnDestroyWindow();
  Hide();
  Destroy();
  return result_;
}

EndLoopAction ChooseEndLoopAction(bool loopInsideRun, bool loopOnTop) {
  if (!loopInsideRun) return EndLoopAction::FlagOnly;
  return loopOnTop ? EndLoopAction::ExitLoop : EndLoopAction::ExitLater;
}

void CVelmarodDlg::EndDialog(int result) {
  result_ = result;
  ending_ = true;
  // The initialisation runs with the loop made active but not yet running:
  // only a loop inside its Run can be told to exit.
  switch (ChooseEndLoopAction(loop_ != nullptr && insideRun_, wxEventLoopBase::GetActive() == loop_)) {
    case EndLoopAction::FlagOnly:
      break;  // DoModal sees the flag and never enters (or re-enters) the loop
    case EndLoopAction::ExitLoop:
      loop_->Exit(result);
      break;
    case EndLoopAction::ExitLater:
      // A dialog's own loop runs above ours: end ours once it is back on top.
      ending_ = false;
      endTimer_.StartOnce(100);
      break;
  }
}

void CVelmarodDlg::OnEndTimer(wxTimerEvent&) { EndDialog(result_); }

void CVelmarodDlg::PostCommand(int id) {
  CallAfter([this, id] {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(this);
    postingCommand_ = true;
    OnCommand(event);
  });
}

// ---- Initialisation ---------------------------------------------------------------

void CVelmarodDlg::OnInitDialog() {
  UpdateMainTitle();
  LoadGlobalSettings();
  CreateFolderTree(GetSessionLogFolder() + "dummy.txt");
  LockSessionFolder(GetSessionLogFolder());

  // The warning for a "Remove frequencies above" still given in kHz.
  if (gSettings.filterHiPassFreq < 20) {
    const std::string text = KhzUpperLimitWarningText(gSettings.filterHiPassFreq, gSettings.filterFrequencies != 0);
    SystemMessageBox(static_cast<wxWindow*>(this), text, Translate("Warning"), 0x30);
  }

  SetIcon(icon_);
  SetUnattendedMode(0);
  start_->SetCaption(Tr("&Start"));
  quit_->SetCaption(Tr("&Quit"));
  options_->SetCaption(Tr("&Options"));
  help_->SetCaption(Tr("&Help"));
  all_->SetCaption(Tr("&All"));
  browse_->SetCaption(Tr("&Browse"));
  UpdateAccelerators();
  UpdateMainTitle();

  int openBrowser = 0;
  std::vector<std::string> args = args_;
  if (args.empty()) {
    args.push_back("velmarod");
  }
  // Names given on a command line are relative to the folder it was given in.
  // The folder remembered from an earlier session must not replace it there,
  // or a file of the same name elsewhere would be processed (and perhaps
  // deleted). A start without arguments keeps the remembered folder.
  auto toCommandFolder = [&] {
    std::error_code ignored;
    if (args.size() > 1 && !commandFolder_.empty()) std::filesystem::current_path(commandFolder_, ignored);
  };
  toCommandFolder();
  const std::string list = ParseCommandLine(args, openBrowser);
  toCommandFolder();  // a settings file named on the command line may have moved it again
  SetFileList(list);
  // ... and may have changed which preset the settings match.
  UpdateMainTitle();
  SetProcessingFlag(0);
  if (GetUnattendedMode() == 1) {
    if (!UnattendedRunMayStart()) {
      // Its settings file could not be used: the run ends before it has
      // touched a single file, and the end reports why.
      EndDialog(kMainResultCancel);
      return;
    }
    PostCommand(kIdStart);
  }

  // The greeting asks its reader a question: an unattended run has none.
  // A store that could not be used is no first start, and the answers
  // could not be kept in it either.
  if (!IsUnattendedRun() && GetSettingsStoreProblem().empty() && IsOneTimeEnabled(kSettingsSection, "Show Splash")) {
    ShowFirstRunGreeting();
  }
  // The help opens beside a window someone reads; an unattended run has no reader.
  if (gSettings.showAutoHelp != 0 && !IsUnattendedRun()) {
    PostCommand(kIdHelp);
    CallAfter([this] { GiveTheKeyboardBack(); });
  }
  if (GetListFileName() == "*") {
    OnAll();
  } else if (!GetListFileName().empty()) {
    // Start empties the final report, so a list file that cannot be read is
    // told to the user now.
    // Lines of it that name no file are told too, with the names kept.
    const std::string reportBefore = GetFinalReport();
    const bool loaded = LoadFileListFromListFile(GetListFileName());
    if (!loaded || GetFinalReport() != reportBefore) {
      const std::string report = GetFinalReport();
      const std::string why = report.size() > reportBefore.size() && report.compare(0, reportBefore.size(), reportBefore) == 0
                                  ? report.substr(reportBefore.size())
                                  : FormatLocalized(kOpenFailed, Translate(kOpenFailed), GetListFileName(),
                                                    GetCrtErrorText());
      SystemMessageBox(static_cast<wxWindow*>(this), why, Translate("Warning"), kExclamationOk);
    }
  } else if (openBrowser == 1) {
    PostCommand(kIdBrowse);
  }
  UpdateLayout();
}

std::string KhzUpperLimitWarningText(int32_t value, bool filterOn) {
  const int32_t times1000 = static_cast<int32_t>(static_cast<uint32_t>(value) * 1000u);
  const char* active =
      "Your Filter Frequencies settings are active because the option is enabled, but your \"Remove frequencies "
      "above\" is set as %d. Until version 2.15 this value was in KHz, but since version 2.16 it is in Hz. If you "
      "leave it as is and you keep this option enabled, you probably will get no audio output. Unless you have "
      "special reasons for putting a very low upper limit, please replace this value by %d in Options / Filter "
      "Frequencies.";
  const char* inactive =
      "Your Filter Frequencies settings are inactive because this option is disabled, but your \"Remove "
      "frequencies above\" is set as %d. Until version 2.15 this value was in KHz, but since version 2.16 it is "
      "in Hz. If you leave it as is and you enable this option, you probably will get no audio output. Unless "
      "you have special reasons for putting a very low upper limit, please replace this value by %d in Options / "
      "Filter Frequencies.";
  const char* english = filterOn ? active : inactive;
  return FormatLocalized(english, Translate(english), value, times1000);
}

std::string FirstRunNoteText(bool graphical) {
  std::string note = graphical
                         ? Translate("If you want to clean the WAV files from your vinyl recordings or cassette tapes, "
                                     "in order to copy them to CD, this software is for you. To get detailed "
                                     "information about any screen, just look at the AutoHelp on the right of "
                                     "Velmarod - your help is always there when you need it.")
                         : Translate("If you want to clean the WAV files from your vinyl recordings or cassette tapes, "
                                     "in order to copy them to CD, this software is for you. To get detailed "
                                     "information about any screen, just press F1 or click its Help button - your "
                                     "help is always there when you need it.");
  note += "\n\n" + Translate("If you have any question about this software, feel free to contact us.");
  note += "\n\n" + Translate("Our emails: ");
  note += std::string("\n\n      ") + kSupportMail1 + "\n      " + kSupportMail2 + "\n\n";
  note += Translate("Velmarod web page: ");
  note += std::string("\n\n      ") + kWebAddress + "\n\n";
  note += Translate("Whenever possible, buttons and checkboxes have hotkeys for visually disabled people.");
  note += "\n\n" + Translate("We hope you will like Velmarod.");
  return note;
}

void CVelmarodDlg::ShowFirstRunGreeting() {
  wxMessageDialog question(this, Tr("Are you visually disabled (text-only screen reader user)?"),
                           Tr("Please answer"), wxYES_NO | wxNO_DEFAULT | wxICON_NONE);
  // Only "Yes" chooses text-only mode. Here Escape and the close box end the
  // box without an answer, which must not turn a sighted user's next start
  // into text-only mode.
  gSettings.displayGraphics = question.ShowModal() == wxID_YES ? 0 : 1;

  const std::string note = FirstRunNoteText(gSettings.displayGraphics != 0);

  PumpMessages();
  ShowOneTimeMessage(nullptr, note, Translate("A Small Note From Us"), kSettingsSection, "Show Splash", 390, 350);

  if (!IsOneTimeEnabled(kSettingsSection, "Show Splash")) {
    const std::string text =
        Translate("You chose not to see the opening screen.") + "\n\n" +
        Translate("Next time you run the program (not this session), you will be able to reactivate this screen, "
                  "if you want, by clicking \"Options\", then \"Advanced\" and then the \"Enable All Screens\" "
                  "button.");
    wxMessageDialog notice(this, wxString::FromUTF8(text), Tr("Please Read"), wxOK | wxICON_NONE);
    notice.ShowModal();
  }

  if (gSettings.displayGraphics == 0) {
    gSettings.showAutoHelp = 0;
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    screenReaderNotePending = 1;
    PostCommand(kIdHelp);
  }
}

void CVelmarodDlg::UpdateAccelerators() {
  std::vector<wxAcceleratorEntry> entries;
  for (int id : {kIdStart, kIdQuit, kIdOptions, kIdHelp, kIdBrowse, kIdAll}) {
    const int key = MnemonicOf(Button(id)->GetLabel());
    if (key != 0) {
      entries.emplace_back(wxACCEL_ALT, key, id);
    }
  }
  entries.emplace_back(wxACCEL_NORMAL, WXK_F1, kIdHelp);
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

void CVelmarodDlg::UpdateMainTitle() { SetTitle(wxString::FromUTF8(MainWindowTitle())); }

// ---- The run interface --------------------------------------------------------------

wxTextCtrl* CVelmarodDlg::FileListCtrl() const { return fileList_; }

std::string CVelmarodDlg::GetFileList() const { return fileList_->GetNames(); }

void CVelmarodDlg::SetFileList(const std::string& list) { fileList_->SetNames(list); }

void CVelmarodDlg::SetMainButtonsStop() {
  // A control that is disabled loses the keyboard, and nothing of the window
  // would have it: its keys, Alt letters and F1 would reach nothing. The
  // focus goes to Stop for the run, and back where it was after it.
  wxWindow* focus = wxWindow::FindFocus();
  // The run's progress window may have the keyboard by now: what counts is
  // the control of this window that had it last. Called again at every file
  // of the run: the run's first call tells.
  if (focus != nullptr && focus != this && wxGetTopLevelParent(focus) == this) lastFocus_ = focus;
  if (GetProcessingFlag() == 0) focusBeforeRun_ = lastFocus_;
  for (int id : {kIdBrowse, kIdAll, kIdOptions, kIdQuit, kIdHelp}) {
    if (lastFocus_ == Button(id)) start_->SetFocus();
    Button(id)->SetEnabled(false);
  }
  start_->SetCaption(Tr("&Stop"));
  Refresh(true);
  SetProcessingFlag(1);
}

void CVelmarodDlg::SetMainButtonsStart() {
  for (int id : {kIdBrowse, kIdAll, kIdOptions, kIdQuit, kIdHelp}) {
    Button(id)->SetEnabled(true);
  }
  // The control that had the keyboard before the run has it again (Start
  // when that one is gone), also once a box of the run's end has closed.
  wxWindow* back = focusBeforeRun_ && focusBeforeRun_->IsEnabled() ? focusBeforeRun_.get() : start_;
  focusBeforeRun_ = nullptr;
  back->SetFocus();
  start_->SetCaption(Tr("&Start"));
  Refresh(true);
  SetProcessingFlag(0);
}

// ---- Commands ---------------------------------------------------------------------

void CVelmarodDlg::OnCommand(wxCommandEvent& event) {
  const int id = event.GetId();
  const bool posted = std::exchange(postingCommand_, false);
  if (event.GetEventType() == wxEVT_MENU) {
    if (id == kIdSysAbout || id == kIdSysAdvancedOptions) {
      OnSysCommand(id);
      return;
    }
    // A hotkey stands for its button, and does nothing while that is disabled.
    CCtrlButton* button = Button(id);
    if (button == nullptr || !button->IsEnabled()) {
      return;
    }
  }
  switch (id) {
    case kIdStart: OnStart(); break;
    case kIdQuit: OnQuit(); break;
    case kIdOptions: OnOptions(); break;
    case kIdHelp:
      // The Help commands the window posts itself (the help shown at
      // start) leave the keyboard here; the user's own gives it to the help.
      if (posted) {
        OnHelp();
      } else {
        OnHelpAsked();
      }
      break;
    case kIdBrowse: OnBrowse(); break;
    case kIdAll: OnAll(); break;
    default: event.Skip(); break;
  }
}

void CVelmarodDlg::OnStart() {
  RunBatch(static_cast<wxWindow*>(this));
  if (quitAfterRun_ && !IsBatchRunActive()) {
    quitAfterRun_ = false;
    OnQuit();
  }
}

void CVelmarodDlg::QuitOnceIdle() {
  if (GetProcessingFlag() != 0 || IsBatchRunActive()) {
    quitAfterRun_ = true;
    return;
  }
  OnQuit();
}

void CVelmarodDlg::OnOptions() {
  int reset = 0;
  {
    CDlgOptions options(this);
    options.fileList = GetFileList();
    options.ShowModal();
    reset = options.resetRequested;
  }
  if (reset != 0) {
    // The Advanced Options reset everything: the program ends through Quit.
    resetRequested = 1;
    PostCommand(kIdQuit);
  }
  ShowMainHelpTopic();
  // The Options dialog or a preset may have changed what the title shows.
  UpdateMainTitle();
}

void CVelmarodDlg::OnDropFiles(const std::vector<std::string>& paths) {
  // A run reads the list and relies on the current folder between files (and
  // may delete its sources): a drop then changes nothing.
  if (GetProcessingFlag() != 0) {
    return;
  }
  const DroppedFiles dropped = SortDroppedItems(paths, [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
  });
  SetFileList("");
  if (!dropped.folder.empty()) {
    std::error_code ec;
    std::filesystem::current_path(dropped.folder, ec);
    if (ec) {
      // The names would be read in the wrong folder.
      return;
    }
    WriteProfileString(kSettingsSection, "Current Dir", std::filesystem::current_path(ec).string());
  }
  if (dropped.mixedFolders) {
    SystemMessageBox(static_cast<wxWindow*>(this), Translate("All sources files must be in the same folder"),
                     Translate("Warning"), kExclamationOk);
    return;
  }
  SetFileList(JoinFileList(dropped.names));
}

void CVelmarodDlg::ShowMainHelpTopic() {
  if (gSettings.showAutoHelp == 0) {
    return;
  }
  HtmlHelp(std::string("::/html/us/") + (gSettings.displayGraphics != 0 ? "mainscreen.htm" : "mainscreencmds.htm"));
  GiveTheKeyboardBack();
}

void CVelmarodDlg::GiveTheKeyboardBack() {
  // Not SetFocus() of the window itself: a window that is no control passes
  // the keyboard on to the control after the one that has it, as Tab does,
  // and Enter then pressed Quit instead of Start.
  wxWindow* back = lastFocus_ && lastFocus_->IsEnabled() && lastFocus_->IsShownOnScreen() ? lastFocus_.get() : start_;
  back->SetFocus();
}

void CVelmarodDlg::OnHelp() {
  if (GetProfileInt(kSettingsSection, "First Placement", 0) != 0) {
    ForgetStoredPlaces();
  }
  if (screenReaderNotePending != 0) {
    HtmlHelp("::/html/us/note4scnrdrusr.htm");
    screenReaderNotePending = 0;
  } else {
    HtmlHelp("::/html/us/whatisthat.htm");
  }
}

void CVelmarodDlg::OnHelpAsked() {
  OnHelp();
  // Whoever asks for help reads it: the help takes the keyboard, so that
  // its keys (Escape closes it) act there and not on this window, whose
  // Escape quits the program.
  auto* host = dynamic_cast<WxHelpWindowHost*>(GetHelpWindowHost());
  if (host != nullptr && host->MainWindow() == static_cast<wxWindow*>(this)) host->GiveHelpTheKeyboard();
}

std::string FileTypesTipText() {
  return Translate("By default, Velmarod displays only the input file types that the system's decoders "
                   "support on every computer (wav, mp3 and wma).") +
         "\n\n" +
         Translate("If you want to display other file types, like ogg or flac, please read \"Input "
                   "masks\" and its help on the Advanced Options screen.");
}

void CVelmarodDlg::ShowFileTypesTip() {
  ShowOneTimeMessage(static_cast<wxWindow*>(this), FileTypesTipText(), "Supported File Types", kSettingsSection,
                     "Display Supported File Types Help", 280, 180);
}

void CVelmarodDlg::OnBrowse() {
  ShowFileTypesTip();
  gSettings.inputMasks = TrimInputMasks(gSettings.inputMasks);
  std::vector<std::string> masks;
  SplitString(gSettings.inputMasks, masks, ';');
  BrowseFileIntoDlgItem(this, kIdFileList, Translate("Choose one or more audio files"),
                        BuildAudioFormatsFilter(masks), wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
}

void CVelmarodDlg::OnAll() {
  ShowFileTypesTip();
  std::vector<std::string> masks;
  SplitString(gSettings.inputMasks, masks, ';');
  std::string list;
  std::string extension = "*";
  int held = 0;  // files another run of the program is using
  if (GetUnattendedMode() != 0) {
    if (GetListFileName() == "*") {
      extension = GetUnattendedExtension().empty() ? "wav" : GetUnattendedExtension();
    }
    const FolderSearch found = SearchCurrentFolder(extension);
    KeepFolderListingReport();
    if (found.anyEntry) {
      list = JoinFileList(found.files);
      SetFileList(list);
    }
  } else {
    std::vector<std::string> gathered;
    for (const std::string& mask : masks) {
      const FolderSearch found = SearchCurrentFolder(mask);
      held += found.heldByAnotherRun;
      AppendNewNames(gathered, found.files);
      list = JoinFileList(gathered);
      if (found.anyEntry) {
        SetFileList(list);
      }
    }
  }
  if (list.empty()) {
    if (GetUnattendedMode() != 0) {
      ReportNoAudioFilesFound(extension);
    } else {
      // Files another run is working on are left to it: saying that there
      // were none would send the user looking in the wrong folder.
      const std::string text =
          held > 0 ? FormatLocalized(kAllFilesInUseText, Translate(kAllFilesInUseText), held)
                   : Translate("No audio files were found in the current folder");
      wxMessageDialog notice(this, wxString::FromUTF8(text), kProgramTitle, wxOK);
      notice.ShowModal();
    }
  }
}

void CVelmarodDlg::OnQuit() {
  if (resetRequested != 0) {
    ResetAllSettings();
    WriteProfileInt(kSettingsSection, "Reset", 1);
  }
  EndDialog(kMainResultCancel);
}

void CVelmarodDlg::OnSysCommand(int command) {
  if (command == kIdSysAbout) {
    CAboutDlg about(this);
    about.ShowModal();
    return;
  }
  if (command == kIdSysAdvancedOptions) {
    // A run keeps the settings it started with.
    if (GetProcessingFlag() != 0) {
      return;
    }
    CDlgAdvancedOptions advanced(this);
    advanced.ShowModal();
    if (advanced.resetRequested != 0) {
      resetRequested = 1;
      PostCommand(kIdQuit);
      return;
    }
    ShowMainHelpTopic();
    // "Display Current Preset" and the settings may have changed there.
    UpdateMainTitle();
  }
}

void CVelmarodDlg::OnIconize(wxIconizeEvent& event) {
  // Restoring the main window brings the progress window back with it.
  if (!event.IsIconized() && IsProgressWindowAlive()) {
    RequestProgressRestore();
  }
  Refresh(true);
  event.Skip();
}

void CVelmarodDlg::OnContextMenu(wxContextMenuEvent& event) {
  wxPoint where = event.GetPosition();
  where = where == wxDefaultPosition ? wxPoint(0, 0) : ScreenToClient(where);
  ShowWindowMenu(where);
}

void CVelmarodDlg::ShowWindowMenu(const wxPoint& where) {
  wxMenu menu;
  menu.Append(kIdSysAdvancedOptions, Tr("Advanced &Options"));
  menu.Append(kIdSysAbout, Tr("&About Velmarod..."));
  menu.Enable(kIdSysAdvancedOptions, GetProcessingFlag() == 0);
  PopupMenu(&menu, where);
}

void CVelmarodDlg::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
    if (quit_->IsEnabled()) {
      OnQuit();
    }
    return;
  }
  if (key == WXK_F1) {
    // F1 asks for help whatever the Help button's state: a run disables the
    // button, not the help.
    OnHelpAsked();
    return;
  }
  if (key == WXK_SPACE && event.GetModifiers() == wxMOD_ALT) {
    ShowWindowMenu(wxPoint(0, 0));
    return;
  }
  event.Skip();
}

void CVelmarodDlg::OnCloseWindow(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    // The close box is Quit; during a run Quit is disabled.
    if (quit_->IsEnabled()) {
      OnQuit();
    }
    return;
  }
  EndDialog(kMainResultCancel);
}

void CVelmarodDlg::OnDestroyWindow() {
  if (gSettings.showAutoHelp != 0) {
    HtmlHelp("");
  }
  if (resetRequested == 0) {
    SaveGlobalSettings();
  }
}

// ---- Layout and painting --------------------------------------------------------------

LayoutRect CVelmarodDlg::NormalRect() const {
  if (HelpWindowHost* host = GetHelpWindowHost()) {
    WindowPlacementInfo placement;
    if (host->MainWindow() == static_cast<const wxWindow*>(this) && host->GetMainWindowPlacement(placement)) {
      return {placement.normal.left, placement.normal.top, placement.normal.right, placement.normal.bottom};
    }
  }
  return ToLayout(GetRect());
}

void CVelmarodDlg::SaveMainWindowPos(const LayoutRect& rect) {
  WindowPlacementInfo placement;
  placement.normal = {rect.left, rect.top, rect.right, rect.bottom};
  placement.state = IsMaximized() ? WindowShowState::Maximized
                                  : (IsIconized() ? WindowShowState::Minimized : WindowShowState::Normal);
  if (velmarod::SaveMainWindowPos(&placement) == 0) {
    // Without the host the values are still stored and the window moved here.
    WriteStoredMainWindowRect(placement.normal);
    SetSize(ToWx(rect));
  }
}

MainControlRects CVelmarodDlg::ControlRects() const {
  MainControlRects r;
  r.start = ToLayout(start_->GetRect());
  r.quit = ToLayout(quit_->GetRect());
  r.options = ToLayout(options_->GetRect());
  r.help = ToLayout(help_->GetRect());
  r.browse = ToLayout(browse_->GetRect());
  r.all = ToLayout(all_->GetRect());
  r.list = ToLayout(fileList_->GetRect());
  r.group = ToLayout(group_->GetRect());
  return r;
}

void CVelmarodDlg::UpdateLayout() {
  if (start_ == nullptr || inLayout_) {
    return;
  }
  inLayout_ = true;
  if (GetProfileInt(kSettingsSection, "Main Window Pos Top", -1) == -1) {
    ScreenRect placed;
    CenterWindowInWorkArea(this, placed, "UpdateLayout()");
    WriteProfileInt(kSettingsSection, "First Placement", 1);
  }
  if (!IsMaximized() && !IsIconized()) {
    const EdgeRuleResult edge = ApplyScreenEdgeRule(NormalRect());
    if (edge.moved) {
      SaveMainWindowPos(edge.rect);
    }
  }
  const wxSize outer = GetSize();
  const MainControlRects placed = ArrangeMainControls(ControlRects(), outer.x, outer.y);
  start_->SetSize(ToWx(placed.start));
  quit_->SetSize(ToWx(placed.quit));
  options_->SetSize(ToWx(placed.options));
  help_->SetSize(ToWx(placed.help));
  browse_->SetSize(ToWx(placed.browse));
  all_->SetSize(ToWx(placed.all));
  group_->SetSize(ToWx(placed.group));
  fileList_->SetSize(ToWx(placed.list));
  // The buttons' rounded corners show the strip of the background below them.
  for (int id : {kIdStart, kIdQuit, kIdOptions, kIdHelp, kIdBrowse, kIdAll}) {
    CCtrlButton* button = Button(id);
    const int centre = button->GetRect().x + button->GetRect().width / 2;
    const int strip = outer.x > 0 ? std::clamp(centre * kGradientStrips / outer.x, 0, kGradientStrips - 1) : 0;
    button->SetBackdrop(ColourFromRef(GradientStripColour(strip)));
  }
  Refresh(true);
  inLayout_ = false;
}

void CVelmarodDlg::NoteNormalRect() {
  if (IsMaximized() || IsIconized()) return;
  auto* host = dynamic_cast<WxHelpWindowHost*>(GetHelpWindowHost());
  if (host != nullptr && host->MainWindow() == static_cast<wxWindow*>(this)) host->NoteMainWindowNormalRect(GetRect());
}

namespace {
// How long the window manager must have been quiet before its placing of a
// window just shown counts as done, and how many of its moves and sizes it
// may send before that at most (a user dragging the window at once).
constexpr int kPlacedQuietMs = 500;
constexpr int kPlacingEventsAtMost = 40;
}  // namespace

void CVelmarodDlg::BeginPlacing() {
  wxFrame::DoGetPosition(&givenPlace_.x, &givenPlace_.y);
  placing_ = true;
  placingEvents_ = 0;
  placedTimer_.StartOnce(kPlacedQuietMs);
}

bool CVelmarodDlg::Show(bool show) {
  // Each time the window comes on the screen the window manager places it
  // anew (the first time may be during the initialisation already).
  if (show && !IsShown()) BeginPlacing();
  return wxFrame::Show(show);
}

void CVelmarodDlg::EndPlacing() {
  if (!placing_) return;
  placing_ = false;
  placedTimer_.Stop();
  if (IsMaximized() || IsIconized() || !IsShown()) return;
  // A window given its size (a stored one) before the manager had framed
  // it may be framed otherwise than the toolkit reckoned, from another
  // window's frame: it goes back to the size it was given too.
  int width = 0, height = 0;
  wxFrame::DoGetSize(&width, &height);
  const bool keepSize = sizeGiven_;
  sizeGiven_ = false;
  if (keepSize && wxSize(width, height) != givenSize_) {
    SetSize(wxRect(givenPlace_, givenSize_));
  } else if (GetPosition() != givenPlace_) {
    Move(givenPlace_);
  }
  // The layout pass the place is checked in, now on the settled place.
  SendSizeEvent();
}

void CVelmarodDlg::DoGetPosition(int* x, int* y) const {
  if (!placing_) {
    wxFrame::DoGetPosition(x, y);
    return;
  }
  if (x != nullptr) *x = givenPlace_.x;
  if (y != nullptr) *y = givenPlace_.y;
}

void CVelmarodDlg::TakeFramePlaceFromTheScreen() {
  // A move the program asks for is told at once, before the X server has
  // made it: the place asked for is the place then.
  if (settingSize_ || placing_ || !IsShown() || IsIconized() || IsMaximized() || GetHandle() == nullptr) return;
  // The toolkit reckons the frame's place from the window manager's news,
  // less a size of frames it keeps for windows of this kind. Once the windows
  // of a run have come and gone, the place it reckons is the inside's, a
  // border's width and a title bar lower than the frame's: the place stored
  // at the end crept that far at every session with a run. When the manager
  // tells of a move, the inside's place, read from the X server, less this
  // window's own frame, is the frame's place.
  // The frame is the one the manager announces for this window now: until
  // it has framed the window (a manager that answers late), the toolkit's
  // size of frames is a guess, and the place is left to the toolkit.
  FrameEdges edges;
  if (!ScreenFrameEdges(this, edges)) return;
  const int scale = std::max(1, static_cast<int>(std::lround(GetContentScaleFactor())));
  const wxPoint frame = ClientToScreen(wxPoint(0, 0)) - wxPoint(edges.left / scale, edges.top / scale);
  m_x = frame.x;
  m_y = frame.y;
}

void CVelmarodDlg::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
  settingSize_ = true;
  wxFrame::DoSetSize(x, y, width, height, sizeFlags);
  settingSize_ = false;
  // What the program gives while the manager places the window is the place.
  if (placing_) wxFrame::DoGetPosition(&givenPlace_.x, &givenPlace_.y);
  // The outer size the program gives before the window is framed, or while
  // it is, is the one it keeps; a client size given leaves the frame's to
  // the manager.
  if ((placing_ || !IsShown()) && !settingClientSize_ && (sizeFlags & wxSIZE_USE_EXISTING) == 0 && width > 0 &&
      height > 0) {
    sizeGiven_ = true;
    wxFrame::DoGetSize(&givenSize_.x, &givenSize_.y);
  }
}

void CVelmarodDlg::DoSetClientSize(int width, int height) {
  settingClientSize_ = true;
  wxFrame::DoSetClientSize(width, height);
  settingClientSize_ = false;
}

void CVelmarodDlg::NotePlacingEvent() {
  if (!placing_) return;
  if (++placingEvents_ < kPlacingEventsAtMost) {
    placedTimer_.StartOnce(kPlacedQuietMs);
  } else {
    EndPlacing();
  }
}

void CVelmarodDlg::OnMove(wxMoveEvent& event) {
  NotePlacingEvent();
  TakeFramePlaceFromTheScreen();
  NoteNormalRect();
  event.Skip();
}

void CVelmarodDlg::OnSize(wxSizeEvent& event) {
  NotePlacingEvent();
  NoteNormalRect();
  const wxSize client = GetClientSize();
  const wxSize minimum = MinimumClientSize();
  if (NeedsMinimumSizeReset(client.x, client.y, IsIconized(), minimum.x, minimum.y)) {
    if (!inLayout_) {
      const wxSize restored = RestoredOuterSize();
      SaveMainWindowPos(MinimumSizeRect(NormalRect(), restored.x, restored.y));
    }
  } else {
    event.Skip();
  }
  UpdateLayout();
}

wxSize CVelmarodDlg::MinimumClientSize() const {
  // 306 x 192 is the template's client area on the font it was drawn for;
  // the controls keep their dialog-unit sizes, so a larger font needs a
  // larger window, or the Browse and All pair is pushed off its left edge.
  const wxSize template_ = DialogUnitsRect(const_cast<CVelmarodDlg*>(this), 0, 0, 204, 118).GetSize();
  return wxSize(std::max(kMinimumClientWidth, template_.x), std::max(kMinimumClientHeight, template_.y));
}

wxSize CVelmarodDlg::RestoredOuterSize() const {
  const wxSize client = MinimumClientSize();
  return wxSize(client.x + (kRestoredOuterWidth - kMinimumClientWidth),
                client.y + (kRestoredOuterHeight - kMinimumClientHeight));
}

void CVelmarodDlg::OnEraseBackground(wxEraseEvent&) {}

void CVelmarodDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  if (IsIconized()) {
    const wxSize client = GetClientSize();
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    const LayoutPoint at = MinimizedIconPosition(client.x, client.y, icon_.GetWidth(), icon_.GetHeight());
    dc.DrawIcon(icon_, at.x, at.y);
    return;
  }
  PaintGradientBackground(dc);
  dc.SetPen(wxPen(ListFrameColour(), 1));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(group_->GetRect());
}

wxColour CVelmarodDlg::ListFrameColour() const {
  // The theme's frame colour where it shows on the strips the frame crosses;
  // a dark theme's is nearly black, and its text colour is taken instead.
  const wxRect group = group_->GetRect();
  const int width = GetSize().x;
  std::vector<wxColour> under;
  for (int strip = 0; strip < kGradientStrips; ++strip) {
    const LayoutRect r = GradientStripRect(strip, width, GetSize().y);
    if (r.right >= group.GetLeft() && r.left <= group.GetRight()) under.push_back(ColourFromRef(GradientStripColour(strip)));
  }
  if (under.empty()) under.push_back(ColourFromRef(GradientStripColour(0)));
  return FirstReadableColour({wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW),
                              wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT),
                              wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)},
                             under, kVisibleLineContrast);
}

void CVelmarodDlg::PaintGradientBackground(wxDC& dc) {
  const wxSize outer = GetSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  for (int strip = 0; strip < kGradientStrips; ++strip) {
    const LayoutRect r = GradientStripRect(strip, outer.x, outer.y);
    dc.SetBrush(wxBrush(ColourFromRef(GradientStripColour(strip))));
    dc.DrawRectangle(ToWx(r));
  }
}

}  // namespace velmarod
