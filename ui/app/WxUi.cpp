/*
 * Puts wxWidgets windows of the GUI thread behind the processing code's toolkit-neutral interface.
 * Message boxes run modally and return their button. Modeless notices are kept under increasing
 * ids in a map of weak references, so a notice destroyed elsewhere reads as null. Calls on the
 * main window do nothing while no main dialog is set. PeekPendingMessage and
 * DispatchPendingMessage form a pump: the main window's end request is reported as Quit until one
 * dispatch takes it, and otherwise the active loop's events and the application's queued events
 * are handled one step at a time.
 */
#include "ui/app/WxUi.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include "ui/common/Controls.h"
#include "ui/app/MainWindow.h"
#include "ui/common/MessageBox.h"

namespace velmarod {

wxWindow* ToWxWindow(UiWindow window) { return static_cast<wxWindow*>(window); }

WxUi::WxUi() = default;

// The sound stops before the notices go; notices already destroyed show up as null weak references
// and are skipped.
WxUi::~WxUi() {
  if (player_) {
    player_->Stop();
  }
  for (auto& [id, notice] : notices_) {
    if (notice) {
      notice->Destroy();
    }
  }
}

void WxUi::SetMainDialog(CVelmarodDlg* main) {
  main_ = main;
  // A newly set main window has its end request seen afresh by the pump.
  endRequestTaken_ = false;
}

int WxUi::ShowSystemMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type) {
  return RunSystemMessageBox(ToWxWindow(parent), text, caption, type);
}

int WxUi::ShowMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type,
                         int width) {
  CDlgMyMessageBox box(ToWxWindow(parent), text, caption, type, width);
  return box.Run();
}

bool WxUi::ShowOneTimeNotice(UiWindow parent, const std::string& text, const std::string& title, int width,
                             int height) {
  CDlgOneTime box(ToWxWindow(parent), text, title, width, height);
  return box.Run();
}

void WxUi::ShowFinalReport(UiWindow parent, const std::string& text, const std::string& title) {
  CDlgFinalReport report(ToWxWindow(parent), text, title);
  report.Run();
}

void WxUi::ShowNoticeLater(const std::string& text, const std::string& caption, int type) {
  // Queued events are thread-safe; the box itself belongs to the GUI thread.
  if (wxTheApp == nullptr) return;
  // Nothing is shown when no application object exists; text and caption are copied into the
  // lambda, so the caller's strings may go away before it runs.
  wxTheApp->CallAfter([text, caption, type] { SystemMessageBox(velmarod::GetMainWindow(), text, caption, type); });
}

int WxUi::OpenModelessNotice(UiWindow parent, const std::string& caption, const std::string& text) {
  auto* notice = new CDlgMsgModeless(ToWxWindow(parent), caption, text);
  notice->Show();
  notice->Update();
  // Ids start at 1 and only grow, so a closed id is never given out again.
  const int id = nextNoticeId_++;
  notices_[id] = notice;
  return id;
}

void WxUi::CloseModelessNotice(int id) {
  auto it = notices_.find(id);
  // An unknown or already closed id is ignored.
  if (it == notices_.end()) {
    return;
  }
  if (it->second) {
    it->second->Destroy();
  }
  notices_.erase(it);
}

void WxUi::SetModelessNoticeText(int id, const std::string& text) {
  auto it = notices_.find(id);
  if (it != notices_.end() && it->second) {
    it->second->SetShownText(text);
  }
}

void WxUi::SetSoundOutput(const std::string& sinkFactory, int startTimeoutMs) {
  if (player_) {
    player_->Stop();
  }
  // Changing the output drops the player; the next StartLoopingSound builds one with the new sink
  // and timeout.
  player_.reset();
  soundOutput_ = sinkFactory;
  soundStartTimeoutMs_ = startTimeoutMs;
}

bool WxUi::StartLoopingSound(const std::string& path, std::string& error) {
  if (!player_) {
    // Made on first use, with the output settings of that moment.
    player_ = std::make_unique<LoopingPlayer>(soundOutput_, soundStartTimeoutMs_);
  }
  return player_->Start(path, error);
}

void WxUi::StopLoopingSound() {
  if (player_) {
    player_->Stop();
  }
}

void WxUi::OpenProgressWindow() {
  // Not deleted here: the frame destroys itself, and the weak reference progress_ turns null once
  // it has.
  auto* window = new CDlgProgress(main_);
  window->Show();
  progress_ = window;
}

PendingMessage WxUi::PeekPendingMessage() {
  // Checked in the same order as DispatchPendingMessage, so the kind reported here is the one that
  // a dispatch takes next.
  if (main_ != nullptr && main_->IsEnding() && !endRequestTaken_) {
    return PendingMessage::Quit;
  }
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop == nullptr) {
    return PendingMessage::None;  // no loop runs yet: nothing can be dispatched
  }
  if (loop->Pending() || (wxTheApp != nullptr && wxTheApp->HasPendingEvents())) {
    return PendingMessage::Other;
  }
  return PendingMessage::None;
}

void WxUi::DispatchPendingMessage() {
  if (main_ != nullptr && main_->IsEnding() && !endRequestTaken_) {
    // The end request is removed like a message; otherwise a pump that takes
    // everything would find it again for ever.
    endRequestTaken_ = true;
    return;
  }
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop == nullptr) {
    return;
  }
  // Dispatch waits for an event when none is pending, so it is only called after Pending.
  if (loop->Pending()) {
    loop->Dispatch();
  } else if (wxTheApp != nullptr) {
    // Posted events and deferred calls wait for the application to handle them.
    wxTheApp->ProcessPendingEvents();
  }
}

UiWindow WxUi::GetMainWindow() { return main_ != nullptr ? static_cast<wxWindow*>(main_) : nullptr; }

std::string WxUi::GetMainFileList() { return main_ != nullptr ? main_->GetFileList() : std::string(); }

void WxUi::SetMainFileList(const std::string& list) {
  if (main_ != nullptr) {
    main_->SetFileList(list);
  }
}

void WxUi::SetMainButtonsStop() {
  if (main_ != nullptr) {
    main_->SetMainButtonsStop();
  }
}

void WxUi::SetMainButtonsStart() {
  if (main_ != nullptr) {
    main_->SetMainButtonsStart();
  }
}

void WxUi::EnableStartStopButton(bool enable) {
  if (main_ != nullptr) {
    main_->Button(kIdStart)->SetEnabled(enable);
  }
}

bool WxUi::IsStartStopButtonEnabled() {
  // With no main window the button counts as enabled.
  return main_ != nullptr ? main_->Button(kIdStart)->IsEnabled() : true;
}

void WxUi::MinimizeMainWindow() {
  if (main_ != nullptr) main_->Iconize(true);
}

void WxUi::RestoreMainWindow() {
  if (main_ != nullptr) {
    main_->Iconize(false);
    main_->Raise();
  }
}

void WxUi::CloseMainWindow() {
  if (main_ != nullptr) {
    // Posted, as the Cancel command is: the run that asks for it ends first.
    CVelmarodDlg* main = main_;
    // The pointer is captured by value, so the posted call still reaches the window if main_ is
    // cleared before it runs.
    main->CallAfter([main] { main->OnQuit(); });
  }
}

}  // namespace velmarod
