#pragma once
// The user interface without a screen, for tests and unattended runs: texts go
// to a stream (standard error by default), every box takes its default answer,
// the progress window prints its lines when they change.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "core/UserInterface.h"

namespace velmarod {

class HeadlessUi : public UserInterfaceService {
 public:
  // tickIntervalMs: how often the progress window looks at the progress state
  // while the pumps run (the windowed program uses 200 ms).
  explicit HeadlessUi(std::ostream& out, uint32_t tickIntervalMs = 200);
  HeadlessUi();

  int ShowMessageBox(UiWindow parent, const std::string& text, const std::string& caption, int type,
                     int width) override;
  bool ShowOneTimeNotice(UiWindow parent, const std::string& text, const std::string& title, int width,
                         int height) override;
  void ShowFinalReport(UiWindow parent, const std::string& text, const std::string& title) override;
  int OpenModelessNotice(UiWindow parent, const std::string& caption, const std::string& text) override;
  void CloseModelessNotice(int id) override;
  void SetModelessNoticeText(int id, const std::string& text) override;
  // Nothing is heard: the player keeps a copy of the file it was given, so
  // that what would have been played can be examined after the file is gone.
  bool StartLoopingSound(const std::string& path, std::string& error) override;
  void StopLoopingSound() override;

  void OpenProgressWindow() override;

  // The headless queue never holds messages; peeking lets the progress window
  // take its tick when one is due.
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
  bool WaitsForAnswers() const override { return false; }
  bool ShowsWindowsOnScreen() const override { return false; }

  // One tick of the progress window, whether due or not.
  void ProgressTick();
  bool IsProgressWindowOpen() const { return progressOpen_; }
  bool IsProcessingState() const { return processingState_; }
  bool IsMainWindowClosed() const { return mainClosed_; }
  bool IsMainWindowMinimized() const { return mainMinimized_; }
  // The notices open now (id -> caption) and every text they were given.
  const std::map<int, std::string>& OpenNotices() const { return notices_; }
  const std::vector<std::string>& NoticeTexts() const { return noticeTexts_; }
  // The looping player: how often a sound was started, the copy of the last
  // one, and whether it still plays.
  int LoopingSoundStarts() const { return soundStarts_; }
  const std::vector<uint8_t>& LastLoopingSound() const { return lastSound_; }
  const std::string& LastLoopingSoundPath() const { return lastSoundPath_; }
  bool IsLoopingSoundPlaying() const { return soundPlaying_; }

 private:
  std::ostream& out_;
  uint32_t tickIntervalMs_;
  uint32_t lastTick_ = 0;
  bool progressOpen_ = false;
  std::string shownLine1_, shownLine2_;
  int shownPercent_ = kNotShown;
  std::string fileList_;
  bool processingState_ = false;
  bool startStopEnabled_ = true;
  bool mainClosed_ = false;
  bool mainMinimized_ = false;
  int nextNoticeId_ = 1;
  std::map<int, std::string> notices_;
  std::vector<std::string> noticeTexts_;
  int soundStarts_ = 0;
  std::vector<uint8_t> lastSound_;
  std::string lastSoundPath_;
  bool soundPlaying_ = false;
  static constexpr int kNotShown = -20000;
};

}  // namespace velmarod
