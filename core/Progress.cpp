#include "core/Progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "platform/Utf.h"

namespace velmarod {
namespace {

struct ProgressState {
  std::mutex lock;  // the progress lock: held for one copy or test only
  int percent = 0;
  std::string line1;
  std::string line2;
  uint32_t startTick = 0;
  bool closeRequest = false;
  bool minimizeRequest = false;
  bool restoreRequest = false;
  bool windowAlive = false;
  int placementX = 0;
  int placementY = 0;
};

ProgressState& State() {
  static ProgressState state;
  return state;
}

std::atomic<int> gUserAbort{0};
std::atomic<int> gProcessing{0};

// Set while a pump dispatches, so that a handler that pumps again returns at
// once instead of nesting. Only the GUI thread pumps, so one flag serves.
std::atomic<bool> gPumping{false};

std::string CutLine(const std::string& text) { return CutToCharacters(text, kProgressLineMax); }

// The first "%" and the character after it replaced by arg.
std::string ReplaceFirstPlaceholder(const std::string& text, const std::string& arg) {
  const std::size_t pos = text.find('%');
  if (pos == std::string::npos) {
    return text;
  }
  std::size_t end = pos + 1;
  if (end < text.size()) {
    end += Utf8CharLength(text, end);
  }
  std::string result = text;
  result.replace(pos, end - pos, arg);
  return result;
}

class PumpGuard {
 public:
  PumpGuard() : entered_(!gPumping.exchange(true)) {}
  ~PumpGuard() {
    if (entered_) {
      gPumping.store(false);
    }
  }
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// The service to pump through, or nullptr when pumping must do nothing.
UserInterfaceService* PumpService() { return IsGuiThread() ? GetUserInterface() : nullptr; }

}  // namespace

void SetProgressPercent(int n) {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.percent = std::clamp(n, 0, 100);
}

void ResetProgressPercent() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.percent = kProgressNoPercent;
}

int GetProgressPercent() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.percent;
}

void SetProgressLine1(const std::string& text) {
  std::string cut = CutLine(text);
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.line1 = std::move(cut);
}

void SetProgressLine2(const std::string& text) {
  std::string cut = CutLine(text);
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.line2 = std::move(cut);
}

std::string GetProgressLine1() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.line1;
}

std::string GetProgressLine2() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.line2;
}

std::string GetProgressLine2Copy() { return GetProgressLine2(); }

void SetProgressStatus(const std::string& text) { ProgressControl("%s", text); }

void ShowProgressFileLine(int index, int count, const std::string& name) {
  // A translation is used as the format only when it asks for the same
  // conversions as the English text; the name is always an argument.
  const char* english = "Processing file %d of %d - %s";
  SetProgressLine1(FormatLocalized(english, Translate(english), index, count, name));
}

void ProgressControl(const std::string& text, const std::string& arg) {
  if (!text.empty()) {
    SetProgressLine2(GetUserAbort() != 0 ? Translate("STOP pressed") : ReplaceFirstPlaceholder(text, arg));
    return;
  }
  if (arg == "1") {
    ProgressState& s = State();
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.closeRequest = false;  // cleared first, so a close right after the start is never lost
      s.placementX = -1;
      s.placementY = -1;
      s.percent = 0;
      s.line2.clear();
    }
    SetProgressLine1(Translate("Processing"));
    OpenProgressWindow();
  } else if (arg == "2") {
    ProgressState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.closeRequest = true;
  }
}

void RequestProgressMinimize() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.minimizeRequest = true;
}

void RequestProgressRestore() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.restoreRequest = true;
}

uint32_t GetTickCountMs() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SetProgressStartTick(uint32_t tick) {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.startTick = tick;
}

uint32_t GetProgressStartTick() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.startTick;
}

ProgressSnapshot GetProgressSnapshot() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  ProgressSnapshot snap;
  snap.percent = s.percent;
  snap.line1 = s.line1;
  snap.line2 = s.line2;
  snap.startTick = s.startTick;
  snap.closeRequest = s.closeRequest;
  snap.minimizeRequest = s.minimizeRequest;
  snap.restoreRequest = s.restoreRequest;
  snap.windowAlive = s.windowAlive;
  snap.placementX = s.placementX;
  snap.placementY = s.placementY;
  return snap;
}

bool TakeProgressMinimizeRequest() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return std::exchange(s.minimizeRequest, false);
}

bool TakeProgressRestoreRequest() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return std::exchange(s.restoreRequest, false);
}

bool IsProgressCloseRequested() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.closeRequest;
}

void SetProgressWindowAlive(bool alive) {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.windowAlive = alive;
}

bool IsProgressWindowAlive() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.windowAlive;
}

void SetProgressPlacement(int x, int y) {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.placementX = x;
  s.placementY = y;
}

void GetProgressPlacement(int& x, int& y) {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  x = s.placementX;
  y = s.placementY;
}

std::string FormatProgressPercent(int percent) { return std::to_string(percent) + "%"; }

std::string FormatProgressElapsed(uint32_t elapsedMs) {
  if (elapsedMs <= 1000) {
    return std::string();
  }
  const uint32_t m = elapsedMs / 60000;
  const uint32_t s = (elapsedMs / 1000) % 60;
  char buffer[32];
  if (m < 60) {
    std::snprintf(buffer, sizeof buffer, "%02u:%02u", m, s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", m / 60, m % 60, s);
  }
  return buffer;
}

void InitProgressState() {
  ProgressState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  s.percent = 0;
  s.line1.clear();
  s.line2.clear();
  s.startTick = 0;
  s.closeRequest = false;
  s.minimizeRequest = false;
  s.restoreRequest = false;
  s.windowAlive = false;
  s.placementX = 0;
  s.placementY = 0;
}

int GetUserAbort() { return gUserAbort.load(); }
void SetUserAbort(int value) { gUserAbort.store(value); }

int GetProcessingFlag() { return gProcessing.load(); }
void SetProcessingFlag(int value) { gProcessing.store(value); }

void PumpMessages() {
  UserInterfaceService* ui = PumpService();
  if (ui == nullptr) {
    return;
  }
  PumpGuard guard;
  if (!guard.entered()) {
    return;
  }
  for (int dispatched = 0; dispatched < kPumpMessagesLimit; ++dispatched) {
    if (ui->PeekPendingMessage() != PendingMessage::Other) {
      return;  // nothing waiting, or a quit request that stays for the main loop
    }
    ui->DispatchPendingMessage();
  }
}

bool PumpOneMessage() {
  UserInterfaceService* ui = PumpService();
  if (ui == nullptr) {
    return false;
  }
  PumpGuard guard;
  if (!guard.entered() || ui->PeekPendingMessage() != PendingMessage::Other) {
    return false;
  }
  ui->DispatchPendingMessage();
  return true;
}

void PumpPendingMessages() {
  UserInterfaceService* ui = PumpService();
  if (ui == nullptr) {
    return;
  }
  PumpGuard guard;
  if (!guard.entered()) {
    return;
  }
  while (ui->PeekPendingMessage() != PendingMessage::None) {
    ui->DispatchPendingMessage();
  }
}

}  // namespace velmarod
