#pragma once
// The progress state that processing code writes and the progress window reads
// on its timer, the user-abort and processing flags, and the message pumps that
// keep the windows answering inside long loops on the GUI thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/RunFlags.h"  // the user-abort and processing flags

namespace velmarod {

// Percent meaning "none": the window shows neither percent text nor bar.
inline constexpr int kProgressNoPercent = -10000;
// Longest line kept, in UTF-16 characters.
inline constexpr std::size_t kProgressLineMax = 259;

// Percent clamped to 0..100.
void SetProgressPercent(int n);
void ResetProgressPercent();
int GetProgressPercent();

void SetProgressLine1(const std::string& text);
void SetProgressLine2(const std::string& text);
std::string GetProgressLine1();
std::string GetProgressLine2();
std::string GetProgressLine2Copy();

// Line 2 := text, or the translation of "STOP pressed" once the user stopped.
void SetProgressStatus(const std::string& text);
// Line 1 := Translate("Processing file %d of %d - %s") filled with the three.
void ShowProgressFileLine(int index, int count, const std::string& name);

// With a non-empty text: line 2 := text with its first "%" and the character
// after it replaced by arg (or "STOP pressed" after a stop). With an empty
// text: arg "1" starts the progress window, arg "2" asks it to close.
void ProgressControl(const std::string& text, const std::string& arg);

void RequestProgressMinimize();
void RequestProgressRestore();

// The system tick count in milliseconds (wraps like a 32-bit counter).
uint32_t GetTickCountMs();
// When the file the progress window follows began, on the run clock
// (GetRunClockMs), and how long it has been worked on since: the time the
// question whether to stop waited is not counted.
void SetProgressStartTick(uint32_t runClockTick);
uint32_t GetProgressStartTick();
uint32_t GetProgressElapsedMs();

// What the progress window reads on each tick, copied under the progress lock.
struct ProgressSnapshot {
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
ProgressSnapshot GetProgressSnapshot();

// The progress window's side of the state.
bool TakeProgressMinimizeRequest();  // true once per request, then cleared
bool TakeProgressRestoreRequest();
bool IsProgressCloseRequested();
void SetProgressWindowAlive(bool alive);
bool IsProgressWindowAlive();
void SetProgressPlacement(int x, int y);
void GetProgressPlacement(int& x, int& y);

// What the progress window shows, formatted: "45%", and the elapsed time of
// the current file ("mm:ss", "hh:mm:ss" from an hour on, empty up to 1 s).
std::string FormatProgressPercent(int percent);
std::string FormatProgressElapsed(uint32_t elapsedMs);

// Back to the start-up state: percent 0, empty lines, flags 0, placement 0.
void InitProgressState();

// Dispatch the GUI thread's waiting messages through the installed user
// interface. On any other thread, without an interface, or when called from
// inside a pump, they return at once.
// PumpMessages: up to 20,000 messages, stopping at a quit request (kept).
void PumpMessages();
// At most one message, never a quit request; true when one was dispatched.
bool PumpOneMessage();
// Every waiting message, a quit request included, without a limit.
void PumpPendingMessages();

inline constexpr int kPumpMessagesLimit = 20000;

}  // namespace velmarod
