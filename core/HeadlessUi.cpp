#include "core/HeadlessUi.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>

#include "core/Progress.h"
#include "core/SessionLog.h"

namespace velmarod {

namespace {

// A progress line stays one line, whatever a file's name holds: a line feed
// (or a carriage return) shows as \n (\r).
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

HeadlessUi::HeadlessUi(std::ostream& out, uint32_t tickIntervalMs)
    : out_(out), tickIntervalMs_(tickIntervalMs) {}

HeadlessUi::HeadlessUi() : HeadlessUi(std::cerr) {}

int HeadlessUi::ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type,
                               int) {
  return WriteUnansweredMessageBox(out_, text, caption, type);
}

bool HeadlessUi::ShowOneTimeNotice(UiWindow, const std::string& text, const std::string& title, int, int) {
  out_ << "[" << title << "] " << text << std::endl;
  return false;  // the box is never ticked without a user
}

void HeadlessUi::ShowFinalReport(UiWindow, const std::string& text, const std::string& title) {
  WriteUnansweredFinalReport(out_, text, title);
}

int HeadlessUi::OpenModelessNotice(UiWindow, const std::string& caption, const std::string& text) {
  const int id = nextNoticeId_++;
  notices_[id] = caption;
  noticeTexts_.push_back(text);
  out_ << "[" << caption << "] " << text << std::endl;
  return id;
}

void HeadlessUi::CloseModelessNotice(int id) { notices_.erase(id); }

void HeadlessUi::SetModelessNoticeText(int id, const std::string& text) {
  auto it = notices_.find(id);
  if (it == notices_.end()) {
    return;
  }
  noticeTexts_.push_back(text);
  out_ << "[" << it->second << "] " << text << std::endl;
}

bool HeadlessUi::StartLoopingSound(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot open " + path;
    LogLine("Cannot play sound file %s in a loop: cannot open it", path);
    soundPlaying_ = false;
    return false;
  }
  lastSound_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  lastSoundPath_ = path;
  ++soundStarts_;
  soundPlaying_ = true;
  out_ << "[Sound] " << path << " plays in a loop" << std::endl;
  return true;
}

void HeadlessUi::StopLoopingSound() {
  if (soundPlaying_) {
    out_ << "[Sound] stopped" << std::endl;
  }
  soundPlaying_ = false;
}

void HeadlessUi::OpenProgressWindow() {
  progressOpen_ = true;
  // What the window opens with counts as shown: only a later change of the
  // file line makes it look before its tick.
  shownLine1_ = GetProgressLine1();
  shownLine2_.clear();
  shownPercent_ = kNotShown;
  lastTick_ = GetTickCountMs();
  SetProgressWindowAlive(true);
}

void HeadlessUi::ProgressTick() {
  if (!progressOpen_) {
    return;
  }
  // Minimising and restoring mean nothing without a screen; the requests are
  // served (cleared) as the window would serve them.
  if (TakeProgressMinimizeRequest() || TakeProgressRestoreRequest()) {
    return;
  }
  const bool close = GetUserAbort() != 0 || IsProgressCloseRequested();
  const ProgressSnapshot snap = GetProgressSnapshot();
  if (snap.line1 != shownLine1_ || snap.line2 != shownLine2_ || snap.percent != shownPercent_) {
    shownLine1_ = snap.line1;
    shownLine2_ = snap.line2;
    shownPercent_ = snap.percent;
    out_ << "[Processing] " << OneLine(snap.line1) << " | " << OneLine(snap.line2);
    if (snap.percent != kProgressNoPercent) {
      out_ << " | " << FormatProgressPercent(snap.percent);
    }
    out_ << std::endl;
  }
  if (close) {
    progressOpen_ = false;
    SetProgressWindowAlive(false);
  }
}

PendingMessage HeadlessUi::PeekPendingMessage() {
  if (!progressOpen_) {
    return PendingMessage::None;
  }
  // Besides its regular tick, the window looks at once when a new file starts
  // or it is asked to close: a file done in less than a tick would otherwise
  // pass without a line, and the last state would never be shown.
  const uint32_t now = GetTickCountMs();
  if (now - lastTick_ >= tickIntervalMs_ || IsProgressCloseRequested() || GetProgressLine1() != shownLine1_) {
    lastTick_ = now;
    ProgressTick();
  }
  return PendingMessage::None;
}

void HeadlessUi::DispatchPendingMessage() {}

UiWindow HeadlessUi::GetMainWindow() { return this; }

std::string HeadlessUi::GetMainFileList() { return fileList_; }

void HeadlessUi::SetMainFileList(const std::string& list) { fileList_ = list; }

void HeadlessUi::SetMainButtonsStop() { processingState_ = true; }

void HeadlessUi::SetMainButtonsStart() { processingState_ = false; }

void HeadlessUi::EnableStartStopButton(bool enable) { startStopEnabled_ = enable; }

bool HeadlessUi::IsStartStopButtonEnabled() { return startStopEnabled_; }

void HeadlessUi::MinimizeMainWindow() { mainMinimized_ = true; }

void HeadlessUi::RestoreMainWindow() { mainMinimized_ = false; }

void HeadlessUi::CloseMainWindow() { mainClosed_ = true; }

}  // namespace velmarod
