#pragma once
// The batch run: takes the main window's file list and turns each entry, one
// after another, into a destination file (decode to the temporary WAV,
// restore, write the destination, dispose of the temporary WAV), recording
// each outcome in the session log and the final report, then ends the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/EntryNames.h"
#include "core/UserInterface.h"

namespace velmarod {

// Runs the whole batch over the main file list, inside the Start handler of
// the main window, and returns when the run (final dialog included) is over.
// Pressed again while a run is active it only raises the user-abort flag.
void RunBatch(UiWindow mainWindow);

// True from the moment a run passes its start checks until its end is over;
// a Start in that interval never begins a second run.
bool IsBatchRunActive();

// What the last run did, for callers that need an outcome (the unattended
// entry's exit status). Reset when a run starts its checks.
struct BatchRunOutcome {
  bool started = false;    // the start checks passed
  bool problem = false;    // the problem mark at the end of the run
  int entries = 0;         // non-empty entries taken from the list
  int succeeded = 0;       // entries that ended with a success line
  // Entries whose restored file was kept: the successes, and the files
  // restored under a free name because another file took the destination's.
  int restored = 0;
  // Entries that name a recording an earlier entry of the list named: that
  // entry restored it, and the repeat has nothing left to do.
  int repeats = 0;
  bool wholeList = false;  // every entry of the list was taken and finished
  int sourcesNotDeleted = 0;  // successes whose source "Delete After Processing" could not delete
  // The entries a Stop ended before they were restored, as listed and in
  // list order: the main file list gets them back, and the end says so.
  std::vector<std::string> stoppedEntries;
};
BatchRunOutcome GetLastBatchOutcome();

// A length of audio for report lines, rounded down: "2.5 s" under a minute,
// "4:05" under an hour, "1:02:03" from an hour on.
std::string FormatAudioLength(double seconds);

// The share of the announced data that a file holds, rounded down to a tenth
// of a percent ("50.0%"), so that a file missing anything never shows 100%.
std::string FormatPresentShare(uint64_t present, uint64_t announced);

// Processing time of one entry as "%02u:%02u:%02u" (hours not wrapped).
std::string FormatProcessingTime(uint32_t elapsedMs);

// Takes the entry that starts at position in the list (text up to the next
// CR; the CR and the character after it are dropped) and moves position past
// it (to the list's size at the end). The list itself stays whole.
std::string TakeNextEntryAt(const std::string& list, size_t& position);

// 1 + the number of CR characters in the list.
int CountListEntries(const std::string& list);

}  // namespace velmarod
