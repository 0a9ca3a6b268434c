#include "core/Progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/EntryContext.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "platform/Utf.h"

namespace velmarod {
namespace {

// What the window reads (a snapshot is a copy of it) and the progress lock,
// which is held for one copy or test only.
struct ProgressState : ProgressSnapshot {
  std::mutex lock;
};

ProgressState& State() {
  static ProgressState state;
  return state;
}

// The progress state under its lock. A temporary holds the lock to the end
// of its full expression, so `return Locked()->percent;` copies under it; a
// named one holds it to the end of its scope.
class Locked {
 public:
  Locked() : state_(State()), hold_(state_.lock) {}
  ProgressState* operator->() const { return &state_; }
  // All of the state but the lock.
  ProgressSnapshot& snapshot() const { return state_; }

 private:
  ProgressState& state_;
  std::lock_guard<std::mutex> hold_;
};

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

// Runs pump with the service to pump through, on the GUI thread only and
// never nested inside another pump; false when it did not run.
template <class Pump>
bool RunPump(Pump pump) {
  if (!IsGuiThread()) {
    // A worker's loop pumps where it may pause: there it waits while the
    // user is asked whether to stop the run.
    WaitWhileRunHeld();
    return false;
  }
  UserInterfaceService* ui = GetUserInterface();
  if (ui == nullptr) {
    return false;
  }
  PumpGuard guard;
  if (!guard.entered()) {
    return false;
  }
  return pump(*ui);
}

}  // namespace

void ShowEntryContextProgress(EntryContext& context) {
  // Written straight to the window's state: the calling thread may itself
  // work for a quiet entry.
  std::lock_guard<std::mutex> hold(context.lock);
  {
    Locked state;
    if (!context.fileLine.empty()) state->line1 = CutLine(context.fileLine);
    if (!context.status.empty()) {
      state->line2 = CutLine(GetUserAbort() != 0 ? Translate("STOP pressed") : context.status);
    }
    state->percent = context.percent >= 0 ? context.percent : kProgressNoPercent;
  }
  context.quiet.store(false);
}

// An output written beside the restoration of later files leaves the
// progress window to the file being restored.
void SetProgressPercent(int n) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->percent = std::clamp(n, 0, 100);
    if (context->quiet.load()) return;
  }
  Locked()->percent = std::clamp(n, 0, 100);
}

void ResetProgressPercent() {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->percent = -1;
    if (context->quiet.load()) return;
  }
  Locked()->percent = kProgressNoPercent;
}

int GetProgressPercent() { return Locked()->percent; }

void SetProgressLine1(const std::string& text) {
  std::string cut = CutLine(text);
  Locked()->line1 = std::move(cut);
}

void SetProgressLine2(const std::string& text) {
  std::string cut = CutLine(text);
  Locked()->line2 = std::move(cut);
}

std::string GetProgressLine1() { return Locked()->line1; }

std::string GetProgressLine2() { return Locked()->line2; }

std::string GetProgressLine2Copy() { return GetProgressLine2(); }

void SetProgressStatus(const std::string& text) { ProgressControl("%s", text); }

void ShowProgressFileLine(int index, int count, const std::string& name) {
  // A translation is used as the format only when it asks for the same
  // conversions as the English text; the name is always an argument.
  const char* english = "Processing file %d of %d - %s";
  const std::string line = FormatLocalized(english, Translate(english), index, count, name);
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->fileLine = line;
    if (context->quiet.load()) return;
  }
  SetProgressLine1(line);
}

void ProgressControl(const std::string& text, const std::string& arg) {
  if (EntryContext* context = CurrentEntryContext(); context != nullptr && !text.empty()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->status = ReplaceFirstPlaceholder(text, arg);
    if (context->quiet.load()) return;
  } else if (context != nullptr && context->quiet.load()) {
    return;
  }
  if (!text.empty()) {
    SetProgressLine2(GetUserAbort() != 0 ? Translate("STOP pressed") : ReplaceFirstPlaceholder(text, arg));
    return;
  }
  if (arg == "1") {
    {
      Locked s;
      s->closeRequest = false;  // cleared first, so a close right after the start is never lost
      s->placementX = -1;
      s->placementY = -1;
      s->percent = 0;
      s->line2.clear();
    }
    SetProgressLine1(Translate("Processing"));
    OpenProgressWindow();
  } else if (arg == "2") {
    Locked()->closeRequest = true;
  }
}

void RequestProgressMinimize() { Locked()->minimizeRequest = true; }

void RequestProgressRestore() { Locked()->restoreRequest = true; }

uint32_t GetTickCountMs() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SetProgressStartTick(uint32_t tick) { Locked()->startTick = tick; }

uint32_t GetProgressStartTick() { return Locked()->startTick; }

uint32_t GetProgressElapsedMs() { return GetRunClockMs() - GetProgressStartTick(); }

ProgressSnapshot GetProgressSnapshot() { return Locked().snapshot(); }

bool TakeProgressMinimizeRequest() { return std::exchange(Locked()->minimizeRequest, false); }

bool TakeProgressRestoreRequest() { return std::exchange(Locked()->restoreRequest, false); }

bool IsProgressCloseRequested() { return Locked()->closeRequest; }

void SetProgressWindowAlive(bool alive) { Locked()->windowAlive = alive; }

bool IsProgressWindowAlive() { return Locked()->windowAlive; }

void SetProgressPlacement(int x, int y) {
  Locked s;
  s->placementX = x;
  s->placementY = y;
}

void GetProgressPlacement(int& x, int& y) {
  Locked s;
  x = s->placementX;
  y = s->placementY;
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

void InitProgressState() { Locked().snapshot() = ProgressSnapshot{}; }

void PumpMessages() {
  RunPump([](UserInterfaceService& ui) {
    for (int dispatched = 0; dispatched < kPumpMessagesLimit; ++dispatched) {
      if (ui.PeekPendingMessage() != PendingMessage::Other) {
        break;  // nothing waiting, or a quit request that stays for the main loop
      }
      ui.DispatchPendingMessage();
    }
    return true;
  });
}

bool PumpOneMessage() {
  return RunPump([](UserInterfaceService& ui) {
    if (ui.PeekPendingMessage() != PendingMessage::Other) {
      return false;
    }
    ui.DispatchPendingMessage();
    return true;
  });
}

void PumpPendingMessages() {
  RunPump([](UserInterfaceService& ui) {
    while (ui.PeekPendingMessage() != PendingMessage::None) {
      ui.DispatchPendingMessage();
    }
    return true;
  });
}

}  // namespace velmarod
