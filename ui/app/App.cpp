#include "ui/app/App.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "services/SessionCheck.h"
#include "services/Shutdown.h"
#include "core/HelpWindow.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "core/StopSignals.h"
#include "services/SystemInfo.h"
#include "core/Translate.h"
#include "core/CommandLine.h"
#include "core/UserInterface.h"
#include "platform/Utf.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/HeldKeys.h"
#include "ui/common/MessageBox.h"
#include "ui/common/ToolkitTypes.h"
#include "ui/app/MainWindow.h"
#include "ui/app/ProgramSession.h"
#include "ui/app/DlgCountToZero.h"
#include "ui/app/WxUi.h"

namespace velmarod {
namespace {

// The system's own boxes run a loop of the toolkit's: such a box is answered
// as its close box answers it. False for any other window.
bool CloseSystemBox(void* window) {
  using ResponseFn = void (*)(void*, int);
  static const auto respond = reinterpret_cast<ResponseFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  if (!respond || !IsOfToolkitType(window, "gtk_dialog_get_type")) return false;
  constexpr int kResponseDeleteEvent = -4;
  respond(window, kResponseDeleteEvent);
  return true;
}

// Once the system has asked the program to end (a desktop's logout), nothing
// may wait for an answer: the desktop would kill the program after a while,
// its settings unsaved and the next start telling of a crash. The dialogs
// open then are closed as their close box closes them (Cancel, or the answer
// Escape gives), the last one opened first, each once the one above it has
// returned, so that every dialog's loop ends in its turn; a dialog opened
// afterwards takes that answer without showing; then the main window ends as
// Quit ends it.
class CEndingHook : public wxModalDialogHook {
 public:
  // From now on no dialog shows; end runs in the main window's own loop
  // once every dialog open now has returned.
  void EndWhenNothingWaits(std::function<void()> end) {
    end_ = std::move(end);
    StartEnding();
  }
  void StartEnding() {
    ending_ = true;
    CloseTop();
  }
  // A new session of the program (a test starts several in one process).
  void Reset() {
    ending_ = false;
    end_ = nullptr;
  }

 protected:
  int Enter(wxDialog* dialog) override {
    if (ending_) return wxID_CANCEL;
    open_.emplace_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* /*dialog*/) override {
    if (!open_.empty()) open_.pop_back();
    if (ending_ && wxTheApp != nullptr) wxTheApp->CallAfter([this] { CloseTop(); });
  }

 private:
  void CloseTop() {
    // Dialogs already gone are passed over.
    while (!open_.empty() && !open_.back()) open_.pop_back();
    if (open_.empty()) {
      Finish();
      return;
    }
    wxDialog* top = open_.back();
    if (CloseSystemBox(top->GetHandle())) return;
    top->Close();
    // A box without a close box of its own keeps itself open: it is ended.
    if (top->IsModal()) top->EndModal(wxID_CANCEL);
  }
  void Finish() {
    if (!end_ || wxTheApp == nullptr) return;
    std::function<void()> end = std::move(end_);
    end_ = nullptr;
    wxTheApp->CallAfter(end);
  }

  bool ending_ = false;
  std::vector<wxWeakRef<wxDialog>> open_;  // shown and not returned yet, the last opened last
  std::function<void()> end_;
};

// Installed with the windowed interface, before any dialog opens, so that it
// knows every one.
CEndingHook& EndingHook() {
  static CEndingHook* const hook = [] {
    auto* made = new CEndingHook();
    made->Register();
    return made;
  }();
  return *hook;
}


// The first stop signal reaches the toolkit's event loop through this pipe:
// the program's signal handler writes the signal's number into it (all it
// may do there), and the loop reads it and answers it (OnEndRequestSignal),
// in every loop, a dialog's too. The program's handler stays installed the
// whole time: a handler of the toolkit's in its place, however briefly,
// would take signals the program does not count, and two that came then
// would merge into one.
int gStopSignalPipe[2] = {-1, -1};

extern "C" void WakeEventLoopOnStopSignal(int signal) {
  if (gStopSignalPipe[1] < 0) {
    // No loop can be woken: the run stops as Stop stops it all the same.
    SetUserAbort(1);
    return;
  }
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  if (::write(gStopSignalPipe[1], &number, 1) < 0) {
    // A full pipe already holds signals the loop has yet to read.
  }
  errno = saved;
}

// A stop signal that came while the program was still starting, before the
// toolkit could answer one (0: none), and whether the program has heard the
// signals from its first moment (RunGuiApplication).
std::atomic<int> gEarlyStopSignal{0};
std::atomic<bool> gHeardFromTheStart{false};
static_assert(std::atomic<int>::is_always_lock_free, "written inside the signal handler");

extern "C" void NoteEarlyStopSignal(int signal) { gEarlyStopSignal.store(signal); }

// The event loop's watch on the pipe, while a session runs.
wxEventLoopSource* gStopSignalWatch = nullptr;

}  // namespace

// Reads the signals the handler wrote into the pipe and answers them.
class StopSignalReader : public wxEventLoopSourceHandler {
 public:
  void OnReadWaiting() override {
    unsigned char numbers[16];
    for (ssize_t n; (n = ::read(gStopSignalPipe[0], numbers, sizeof numbers)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) CVelmarodApp::OnEndRequestSignal(numbers[i]);
    }
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}
};

namespace {

// Makes the pipe once, empties it of what a session before this one left,
// and has the event loops watch it.
void WatchStopSignalPipe() {
  static StopSignalReader reader;
  if (gStopSignalPipe[0] < 0 && ::pipe2(gStopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gStopSignalPipe[0] = gStopSignalPipe[1] = -1;
    return;
  }
  unsigned char stale[16];
  while (::read(gStopSignalPipe[0], stale, sizeof stale) > 0) {
  }
  if (gStopSignalWatch == nullptr)
    gStopSignalWatch = wxEventLoopBase::AddSourceForFD(gStopSignalPipe[0], &reader, wxEVENT_SOURCE_INPUT);
}

void StopWatchingStopSignalPipe() {
  delete gStopSignalWatch;
  gStopSignalWatch = nullptr;
}

// The user's music folder: XDG_MUSIC_DIR of the user-dirs file, else ~/Music.
std::string MusicFolder() {
  const char* home = std::getenv("HOME");
  const std::string homeDir = home != nullptr ? home : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string configDir = config != nullptr && config[0] != '\0' ? config : homeDir + "/.config";
  std::ifstream dirs(configDir + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_MUSIC_DIR=";
    if (line.compare(0, key.size(), key) != 0) {
      continue;
    }
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) {
      value = homeDir + value.substr(5);
    }
    if (!value.empty() && value.front() == '/') {
      return value;
    }
  }
  return homeDir.empty() ? std::string() : homeDir + "/Music";
}

}  // namespace

// ---- The application object --------------------------------------------------------

CVelmarodApp::CVelmarodApp() = default;

CVelmarodApp::~CVelmarodApp() {
  if (GetUserInterface() == ui_) {
    InstallUserInterface(nullptr);
  }
  delete ui_;
}

CVelmarodApp& GetVelmarodApp() { return *static_cast<CVelmarodApp*>(wxTheApp); }

bool CVelmarodApp::OnInit() {
  // The toolkit's own start only; the command line belongs to the session.
  // A dialog laid out by sizers that is larger than the screen (a small or
  // high-density one) shows its controls in a scrolled area above its row of
  // buttons, which stay in view.
  FitSizedDialogsToScreen();
  return true;
}

int CVelmarodApp::OnRun() { return InitInstance(); }

int CVelmarodApp::OnExit() { return wxApp::OnExit(); }

void CVelmarodApp::InstallWindowedUi() {
  if (ui_ == nullptr) {
    ui_ = new WxUi();
  }
  InstallUserInterface(ui_);
  InstallWxDialogHelpers();
  InstallMessageBoxHooks();
  InstallHeldKeysGuard();
  EndingHook();
  InstallShutdownCountdown(&GetWindowedShutdownCountdown());
}

int CVelmarodApp::InitInstance() {
  InitializeCoreServices();
  std::error_code folderError;
  const std::string commandFolder = std::filesystem::current_path(folderError).string();
  std::vector<std::string> args = arguments_;
  if (args.empty()) {
    for (int i = 0; i < argc; ++i) {
      args.push_back(argv[i].utf8_string());
    }
  }
  // Nothing of an unattended start waits for an answer, from its first notice on.
  SetUnattendedStart(ArgumentsAskForUnattendedRun(args));

  // 1. The instance lock; a second instance goes on starting all the same.
  InstanceLock instanceLock;
  instanceLock.Acquire(kInstanceMutexName);
  // Its windows then open beside the other copy's, not over them.
  SetAnotherCopyRuns(instanceLock.AlreadyExisted());

  // 2. The oldest system the program runs on.
  if (IsWindowsXPOrLater() == 0) {
    const std::string text =
        Translate("This 64 bits version of Velmarod has many improvements over the previous versions, but in order "
                  "to work properly it requires Linux 3.2 (64 bits) or newer.") +
        "\n\n" +
        Translate("This version MAY (not necessarily will) work in a limited way with older 64 bits versions of "
                  "Linux, but it was not extensively tested with these older 64 bits versions of Linux.");
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Incompatible system version", wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
    return 1;
  }

  // 3. The windowed user interface replaces the headless one.
  InstallWindowedUi();

  // A desktop ends its session with SIGTERM, a closed terminal with SIGHUP,
  // and a user who started the program from a terminal presses Ctrl-C.
  // Idle, the program then ends as Quit ends it, so that the settings are
  // kept and the next start finds a clean end instead of a crash; during a
  // run the run stops as its Stop button stops it. A second one ends the
  // program at once, as without a screen. Installed before the session is
  // marked active, so that no such signal can leave it marked.
  endRequested_ = false;
  EndingHook().Reset();
  HandleStopSignals();

  // 4. Read before the profile is selected, so it gives its default 1: every
  // session starts in the music folder.
  gSettings.rememberDir = GetProfileInt(kSettingsSection, "Remember Dir", 1);
  if (gSettings.rememberDir != 0) {
    const std::string music = MusicFolder();
    struct stat info {};
    if (!music.empty() && ::stat(music.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      if (::chdir(music.c_str()) != 0) {
        // The current folder stays as it is.
      }
    }
  }

  // 5. to 8. The profile, then the bookkeeping every start shares.
  SetRegistryProfile(kRegistryKey, kProfileName);
  // A store that cannot be used is said out loud before anything else: the
  // user learns that the settings are the defaults before working with them.
  // An unattended run reports it instead and does not start.
  const std::string storeProblem = CheckSettingsStore();
  if (!storeProblem.empty() && !IsUnattendedRun()) {
    SystemMessageBox(nullptr,
                     storeProblem + "\n\n" +
                         Translate("Velmarod starts with the default settings and leaves the settings store as it is."),
                     Translate("Error"), 0x10);
  }
  const bool updateAccepted = BeginProgramSession();

  bool resetSession = false;
  int exitStatus = 0;
  if (!updateAccepted) {
    // 9. and 10. The main window is the session.
    auto* dialog = new CVelmarodDlg();
    dialog->SetCommandLine(args, commandFolder);
    mainDialog_ = dialog;
    ui_->SetMainDialog(dialog);
    SetTopWindow(dialog);
    if (endRequested_) dialog->OnQuit();
    // A shutdown at the end of an unattended run ends the program inside the
    // run: its report and status are given there.
    SetShutdownFarewell([] { return GetUnattendedMode() != 0 ? ReportUnattendedRun(std::cerr) : 0; });
    const int result = dialog->DoModal();
    SetShutdownFarewell(nullptr);
    resetSession = result == kMainResultCancel && dialog->resetRequested != 0;
    const bool unattended = GetUnattendedMode() != 0;
    ui_->SetMainDialog(nullptr);
    mainDialog_ = nullptr;
    SetTopWindow(nullptr);
    DeletePendingObjects();

    if (unattended) {
      // Whoever started it reads the outcome where they started it.
      exitStatus = ReportUnattendedRun(std::cerr);
    }
  }

  StopWatchingStopSignalPipe();

  // 11. and 12. The clean-exit bookkeeping that tells the next start this one
  // ended normally. A first stop signal meanwhile stops nothing (the loop no
  // longer reads the pipe), a second one still ends the program at once:
  // neither ends it by the signal's default effect before its end is
  // recorded.
  EndProgramSession(resetSession);
  RestoreDefaultStopSignalHandlers();
  return exitStatus;
}

void CVelmarodApp::HandleStopSignals() {
  // The event loop answers a signal, where the program may do anything (not
  // in the signal handler); the program's own handler counts the signals
  // and passes the first one to the loop.
  WatchStopSignalPipe();
  if (!gHeardFromTheStart.exchange(false)) {
    InstallStopSignalHandlers(&WakeEventLoopOnStopSignal);
    return;
  }
  // The signals were heard from the program's first moment: one that came
  // while it was starting is answered now, as the loop would have answered
  // it, and it stays counted, so that another one ends the program at once.
  ReinstallStopSignalHandlers(&WakeEventLoopOnStopSignal);
  if (const int early = gEarlyStopSignal.exchange(0); early != 0) OnEndRequestSignal(early);
}

void CVelmarodApp::OnEndRequestSignal(int) {
  // A run stops as its Stop button stops it, writes its log, and the program
  // then ends as Quit ends it, without waiting on the run's report: a
  // desktop that logs out does not wait for an answer.
  const bool running = GetProcessingFlag() != 0 || IsBatchRunActive();
  if (running) SetUserAbort(1);
  CVelmarodApp& app = GetVelmarodApp();
  if (!running && IsUnattendedRun() && !GetLastBatchOutcome().started) {
    // An unattended run still to begin, its window made or still to come,
    // is stopped as Stop stops it: it ends at once, its report names each
    // file it did not process, and the program then ends as after any
    // unattended run. Ending the window first would end the run before it
    // began, with a report that names no file, or leave it to run to its
    // end when it begins before the window's end.
    SetUserAbort(1);
    return;
  }
  if (app.mainDialog_ != nullptr) {
    EndingHook().EndWhenNothingWaits([] {
      if (CVelmarodDlg* main = GetVelmarodApp().GetMainDialog()) main->QuitOnceIdle();
    });
  } else {
    // The main window is still to come: it ends as soon as it is made.
    app.endRequested_ = true;
    EndingHook().StartEnding();
  }
}

int RunGuiApplication(int argc, char** argv) {
  // A stop signal is heard from the first moment on, also one that comes
  // while the toolkit starts: it is answered once the program can answer it
  // (HandleStopSignals), instead of ending the program at once by the
  // signal's own effect, without its report and its clean end.
  gEarlyStopSignal.store(0);
  gHeardFromTheStart.store(true);
  InstallStopSignalHandlers(&NoteEarlyStopSignal);
  InitializeCoreServices();
  auto* app = new CVelmarodApp();
  // The arguments as given: the toolkit's own copy is text, in which a file
  // name that is not UTF-8 becomes another name.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  app->SetArguments(args);
  wxApp::SetInstance(app);
  // The toolkit is given the arguments it can read as text: it would warn of
  // each other one in a box of its own, before any window of the program,
  // and wait for an answer even in an unattended run. Such an argument is a
  // file name, never an option of the toolkit.
  std::vector<char*> readable;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || LegibleUtf8(args[static_cast<std::size_t>(i)]) == args[static_cast<std::size_t>(i)]) {
      readable.push_back(argv[i]);
    }
  }
  int readableCount = static_cast<int>(readable.size());
  readable.push_back(nullptr);
  return wxEntry(readableCount, readable.data());
}

}  // namespace velmarod
