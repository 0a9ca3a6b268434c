/*
 * Routes the processing code's interface calls to one installed UserInterfaceService, kept in
 * atomics beside the id of the thread that installed it. Most dispatchers ask Service(), which
 * hands the service out only on that thread. Elsewhere, or with none installed, a box returns its
 * layout's default result and other calls do nothing or return a neutral value. Two atomic flags
 * mark an unattended run, in which the boxes of a service that waits for answers go to standard
 * error instead. Refused settings writes reach the service through a listener registered at
 * install time.
 */
#include "core/UserInterface.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <ostream>
#include <thread>

#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {
namespace {

// Not owned. It is stored after gGuiThread and read before it, so with these sequentially
// consistent atomics a thread that sees a new service also sees its thread id.
std::atomic<UserInterfaceService*> gService{nullptr};
std::atomic<std::thread::id> gGuiThread{};
std::atomic<int> gUnattended{0};
std::atomic<bool> gUnattendedStart{false};

// The service, when the caller may use it: windows belong to the GUI thread,
// so a call from any other thread falls back to the harmless behaviour.
UserInterfaceService* Service() {
  UserInterfaceService* service = gService.load();
  // A null service and a foreign thread give the same answer, so callers need only one null check.
  if (service == nullptr || std::this_thread::get_id() != gGuiThread.load()) {
    return nullptr;
  }
  return service;
}

// Whether a box of the installed service must not be shown: nobody is there
// to answer it and the service would wait. Its text then goes to standard
// error and it takes its default answer.
bool NobodyToAnswer(const UserInterfaceService& service) {
  // Both conditions are needed: a service whose boxes do not wait is still shown to in an
  // unattended run.
  return IsUnattendedRun() && service.WaitsForAnswers();
}

const std::string& ButtonCaption(const MessageBoxLayout& layout, int result) {
  // Returned by reference when no button carries the result, so the reference never points at a
  // temporary.
  static const std::string none;
  for (const MessageBoxButton& button : layout.buttons) {
    if (button.result == result) {
      return button.caption;
    }
  }
  return none;
}

}  // namespace

MessageBoxLayout GetMessageBoxLayout(int type) {
  // Only the low four bits choose the buttons, and the icon bits and 0x100 are ignored here. For
  // example, 0x34 gives case 4 (Yes, No) with IDYES as default and no Esc result.
  switch (type & 0x0F) {
    case 1:
      return {{{"Ok", IDOK}, {"Cancel", IDCANCEL}}, IDOK, IDCANCEL};
    case 2:
      return {{{"Retry", IDRETRY}, {"Ignore", IDIGNORE}, {"Abort", IDABORT}}, IDRETRY, IDABORT};
    case 3:
      return {{{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}, IDYES, IDCANCEL};
    case 4:
      return {{{"Yes", IDYES}, {"No", IDNO}}, IDYES, 0};
    case 5:
      return {{{"Retry", IDRETRY}, {"Cancel", IDCANCEL}}, IDRETRY, IDCANCEL};
    case 6:
      return {{{"Try", IDTRYAGAIN}, {"Continue", IDCONTINUE}, {"Cancel", IDCANCEL}}, IDTRYAGAIN, IDCANCEL};
    default:
      // 0, and the types no caller uses: a single "Ok" in the middle.
      return {{{"Ok", IDOK}}, IDOK, 0};
  }
}

void InstallUserInterface(UserInterfaceService* service) {
  // The thread is stored before the service, so Service() never pairs the new service with the
  // previous thread.
  gGuiThread.store(std::this_thread::get_id());
  gService.store(service);
  // Passing nullptr also unregisters the listener.
  SetSettingsWriteFailureListener(service != nullptr ? &TellSettingsWriteFailure : nullptr);
}

void UserInterfaceService::ShowNoticeLater(const std::string& text, const std::string& caption, int type) {
  // On the GUI thread the notice is shown at once and its answer is dropped.
  if (std::this_thread::get_id() == gGuiThread.load()) {
    ShowSystemMessageBox(nullptr, text, caption, type);
    return;
  }
  // Keeps lines written by concurrent threads in this function from interleaving.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  WriteUnansweredMessageBox(std::cerr, text, caption, type);
}

void TellSettingsWriteFailure(const std::string& text) {
  // Logged first, so the text is kept even with no service installed.
  AppendToSessionLog("\n" + LogTimeStamp() + text);
  UserInterfaceService* service = gService.load();
  if (service == nullptr) return;
  // The exclamation icon over the single-OK layout (low bits 0).
  constexpr int kOkExclamation = 0x30;
  const std::string caption = Translate("Warning");
  // Uses the raw service rather than Service(), because this may run on any thread and must not be
  // dropped off the GUI thread.
  if (IsUnattendedRun() && service->WaitsForAnswers()) {
    // Nobody answers a box: the line goes to standard error at once, from
    // whichever thread wrote the setting.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    WriteUnansweredMessageBox(std::cerr, text, caption, kOkExclamation);
    return;
  }
  service->ShowNoticeLater(text, caption, kOkExclamation);
}

UserInterfaceService* GetUserInterface() { return gService.load(); }

bool IsGuiThread() {
  return gService.load() != nullptr && std::this_thread::get_id() == gGuiThread.load();
}

int WriteUnansweredMessageBox(std::ostream& out, const std::string& text, const std::string& caption,
                              int type) {
  // For example, caption "Warning", text "x" and type 0x30 write "[Warning] x" and "[Warning] ->
  // Ok", then return IDOK.
  const MessageBoxLayout layout = GetMessageBoxLayout(type);
  out << "[" << caption << "] " << text << "\n[" << caption << "] -> "
      << ButtonCaption(layout, layout.defaultResult) << std::endl;
  return layout.defaultResult;
}

void WriteUnansweredFinalReport(std::ostream& out, const std::string& text, const std::string& title) {
  out << "[" << title << "]\n" << text << std::endl;
}

int SystemMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type) {
  if (UserInterfaceService* ui = Service()) {
    if (NobodyToAnswer(*ui)) return WriteUnansweredMessageBox(std::cerr, text, caption, type);
    return ui->ShowSystemMessageBox(parent, text, caption, type);
  }
  // With no usable service the box is answered silently with its default; for example, type 4
  // yields IDYES.
  return GetMessageBoxLayout(type).defaultResult;
}

int MyMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type) {
  // Width -1 makes the service keep its standard width.
  return MyMessageBoxEx(parent, text, caption, type, -1);
}

int MyMessageBoxEx(UiWindow parent, const std::string& text, const std::string& caption, int type,
                   int width) {
  if (UserInterfaceService* ui = Service()) {
    if (NobodyToAnswer(*ui)) return WriteUnansweredMessageBox(std::cerr, text, caption, type);
    return ui->ShowMessageBox(parent, text, caption, type, width);
  }
  return GetMessageBoxLayout(type).defaultResult;
}

bool IsOneTimeEnabled(const std::string& section, const std::string& key) {
  // A missing value reads as 1, so a message is shown until it is switched off.
  return GetProfileInt(section, kOneTimePrefix + key, 1) != 0;
}

void ShowOneTimeMessage(UiWindow parent, const std::string& text, const std::string& title,
                        const std::string& section, const std::string& key, int width, int height) {
  // Unlike the boxes, an unattended run shows nothing here, not even on standard error.
  if (IsUnattendedRun() || !IsOneTimeEnabled(section, key)) {
    return;
  }
  UserInterfaceService* ui = Service();
  if (ui == nullptr) {
    return;
  }
  const bool switchedOff = ui->ShowOneTimeNotice(parent, text, title, width, height);
  // An empty section or key leaves the flag unwritten, so such a message keeps coming back.
  if (switchedOff && !section.empty() && !key.empty()) {
    WriteProfileInt(section, kOneTimePrefix + key, 0);
  }
}

void CollectOneTimeMessageFlags(std::vector<std::string>& out) {
  const std::string prefix = kOneTimePrefix;
  for (const ProfileValue& value : EnumerateSettingsValues(kSettingsSection)) {
    // Must be strictly longer than the prefix: a value named exactly "OTM - " is not collected.
    if (value.name.size() > prefix.size() && value.name.compare(0, prefix.size(), prefix) == 0) {
      out.push_back(value.name);
    }
  }
}

int GetUnattendedMode() { return gUnattended.load(); }
void SetUnattendedMode(int value) { gUnattended.store(value); }

void SetUnattendedStart(bool value) { gUnattendedStart.store(value); }

bool IsUnattendedRun() { return gUnattended.load() != 0 || gUnattendedStart.load(); }

bool CanAskTheUser() {
  const UserInterfaceService* service = gService.load();
  // Reads the raw service, so it can answer true off the GUI thread too.
  return service != nullptr && service->WaitsForAnswers() && !IsUnattendedRun();
}

void ShowFinalReportDialog(UiWindow parent, const std::string& text, const std::string& title) {
  if (UserInterfaceService* ui = Service()) {
    // With no usable service the report is dropped, not written to standard error.
    if (NobodyToAnswer(*ui)) {
      WriteUnansweredFinalReport(std::cerr, text, title);
      return;
    }
    ui->ShowFinalReport(parent, text, title);
  }
}

int OpenModelessNotice(UiWindow parent, const std::string& caption, const std::string& text) {
  if (UserInterfaceService* ui = Service()) {
    return ui->OpenModelessNotice(parent, caption, text);
  }
  // 0 means no notice; CloseModelessNotice and SetModelessNoticeText ignore it.
  return 0;
}

void CloseModelessNotice(int id) {
  if (id == 0) {
    return;
  }
  if (UserInterfaceService* ui = Service()) {
    ui->CloseModelessNotice(id);
  }
}

void SetModelessNoticeText(int id, const std::string& text) {
  if (id == 0) {
    return;
  }
  if (UserInterfaceService* ui = Service()) {
    ui->SetModelessNoticeText(id, text);
  }
}

bool StartLoopingSound(const std::string& path, std::string& error) {
  if (UserInterfaceService* ui = Service()) {
    return ui->StartLoopingSound(path, error);
  }
  // Without a usable service the start fails with this reason instead of the service's own.
  error = "No user interface";
  return false;
}

void StopLoopingSound() {
  if (UserInterfaceService* ui = Service()) {
    ui->StopLoopingSound();
  }
}

void OpenProgressWindow() {
  if (UserInterfaceService* ui = Service()) {
    ui->OpenProgressWindow();
  }
}

UiWindow GetMainWindow() {
  if (UserInterfaceService* ui = Service()) {
    return ui->GetMainWindow();
  }
  return nullptr;
}

std::string GetMainFileList() {
  if (UserInterfaceService* ui = Service()) {
    return ui->GetMainFileList();
  }
  return std::string();
}

void SetMainFileList(const std::string& list) {
  if (UserInterfaceService* ui = Service()) {
    ui->SetMainFileList(list);
  }
}

void SetMainButtonsStop(UiWindow mainWindow) {
  if (UserInterfaceService* ui = Service()) {
    ui->SetMainButtonsStop();
  }
  // The processing flag is set whether or not a service could switch the buttons.
  SetProcessingFlag(1);
}

void SetMainButtonsStart(UiWindow mainWindow) {
  if (UserInterfaceService* ui = Service()) {
    ui->SetMainButtonsStart();
  }
  SetProcessingFlag(0);
}

void EnableStartStopButton(bool enable) {
  if (UserInterfaceService* ui = Service()) {
    ui->EnableStartStopButton(enable);
  }
}

bool IsStartStopButtonEnabled() {
  if (UserInterfaceService* ui = Service()) {
    return ui->IsStartStopButtonEnabled();
  }
  return true;
}

void MinimizeMainWindow() {
  if (UserInterfaceService* ui = Service()) {
    ui->MinimizeMainWindow();
  }
}

void RestoreMainWindow() {
  if (UserInterfaceService* ui = Service()) {
    ui->RestoreMainWindow();
  }
}

bool MainWindowIsOnScreen() {
  const UserInterfaceService* service = gService.load();
  // Reads the service directly, so this answers on any thread.
  return service != nullptr && service->ShowsWindowsOnScreen();
}

void CloseMainWindow() {
  if (UserInterfaceService* ui = Service()) {
    ui->CloseMainWindow();
  }
}

}  // namespace velmarod
