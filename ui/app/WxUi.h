#pragma once
// The user interface with a screen: the wxWidgets windows behind the
// toolkit-neutral interface of the processing code. Installed by the
// application object in place of the headless one.
#include <map>
#include <memory>
#include <string>

#include <wx/weakref.h>

#include "codec/LoopingPlayer.h"
#include "core/UserInterface.h"
#include "ui/app/ProgressWindow.h"

class wxWindow;

namespace velmarod {

class CVelmarodDlg;
class CDlgMsgModeless;

class WxUi : public UserInterfaceService {
 public:
  WxUi();
  ~WxUi() override;

  // The main window while it runs (null before and after).
  void SetMainDialog(CVelmarodDlg* main);
  CVelmarodDlg* GetMainDialog() const { return main_; }

  int ShowSystemMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type) override;
  int ShowMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type,
                     int width) override;
  bool ShowOneTimeNotice(UiWindow parent, const std::string& text, const std::string& title, int width,
                         int height) override;
  void ShowFinalReport(UiWindow parent, const std::string& text, const std::string& title) override;
  // Shown from the event loop, over the main window, once the code that
  // raised it has returned.
  void ShowNoticeLater(const std::string& text, const std::string& caption, int type) override;
  // Its boxes are windows on a screen that wait for someone to press a button.
  bool WaitsForAnswers() const override { return true; }
  int OpenModelessNotice(UiWindow parent, const std::string& caption, const std::string& text) override;
  void CloseModelessNotice(int id) override;
  void SetModelessNoticeText(int id, const std::string& text) override;
  bool StartLoopingSound(const std::string& path, std::string& error) override;
  void StopLoopingSound() override;

  void OpenProgressWindow() override;

  PendingMessage PeekPendingMessage() override;
  void DispatchPendingMessage() override;

  UiWindow GetMainWindow() override;
  std::string GetMainFileList() override;
  void SetMainFileList(const std::string& list) override;
  void SetMainButtonsStop() override;
  void SetMainButtonsStart() override;
  void EnableStartStopButton(bool enable) override;
  bool IsStartStopButtonEnabled() override;
  void MinimizeMainWindow() override;
  void RestoreMainWindow() override;
  void CloseMainWindow() override;

  // The progress window opened last, while it exists.
  CDlgProgress* GetProgressWindow() const { return progress_.get(); }

  // The looping player and its audio output ("autoaudiosink" unless a test
  // chose another GStreamer sink; a change applies to the next sound), and
  // how long the player's start may take (a test on a busy machine may give
  // it longer than a user would wait).
  void SetSoundOutput(const std::string& sinkFactory, int startTimeoutMs = LoopingPlayer::kStartTimeoutMs);
  const LoopingPlayer* Player() const { return player_.get(); }

 private:
  CVelmarodDlg* main_ = nullptr;
  // The main window's end request was taken by the pump that takes every
  // message; pumps after it no longer see it (the window's loop ends anyway).
  bool endRequestTaken_ = false;
  wxWeakRef<CDlgProgress> progress_;
  int nextNoticeId_ = 1;
  std::map<int, wxWeakRef<CDlgMsgModeless>> notices_;
  std::string soundOutput_ = "autoaudiosink";
  int soundStartTimeoutMs_ = LoopingPlayer::kStartTimeoutMs;
  std::unique_ptr<LoopingPlayer> player_;
};

// The window a UiWindow stands for (the main window, or null).
wxWindow* ToWxWindow(UiWindow window);

}  // namespace velmarod
