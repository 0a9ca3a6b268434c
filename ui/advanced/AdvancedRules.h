#pragma once
// The rules of the Advanced Options pages, kept apart from their windows so
// they can be tested without a screen: the checks the container's OK makes
// on the folders and suffixes, the logging boxes of the General page, the
// position mapping of its processor-use list, the name of the backup preset
// and the trimming of folder fields. No toolkit here.
#include <ctime>
#include <string>

namespace velmarod {

// ---- The container's OK -------------------------------------------------------------

// The number of the first check that fails, 0 when all pass. The checks read
// the settings as the pages have just stored them and the process's current
// folder; "the destination" is "Destination Directory", else the current folder.
//   1 the destination cannot be written;
//   2 the destination lies inside the program's own log folder (compared as
//     real paths: "..", doubled separators and links resolved);
//   3 a run would write its destinations over its sources (the rule Start
//     uses: no old or new suffix and no destination folder other than the
//     current one);
//   4 no temporary suffix;
//   5 old and new suffixes equal and set;
//   6 new and temporary suffixes equal;
//   7 old and temporary suffixes equal;
//   8 a suffix holds a path separator (it would move files out of their folder).
//   9 a suffix holds a control character (no file name can hold it as written).
// The suffix rules (4 to 9) are those of FirstSuffixProblem (core/SuffixRules.h).
int FirstFailingAdvancedCheck();
// The message of a failing check (translated); "" for 0.
std::string AdvancedCheckText(int check);
// True when path, or the folder it names, lies inside folder (or is folder),
// both compared as real paths; an empty path or folder is inside nothing.
bool IsInsideFolder(const std::string& path, const std::string& folder);

// ---- The General page's logging boxes --------------------------------------------------

struct BoxState {
  bool checked = false;
  bool enabled = true;
  bool operator==(const BoxState&) const = default;
};
// "Create log files", "Zipped html format", "Erase old log before each Start",
// "Log to settings store".
struct LoggingBoxes {
  BoxState createLog;
  BoxState zippedHtml;
  BoxState eraseLog;
  BoxState logToRegistry;
  bool operator==(const LoggingBoxes&) const = default;
};
// The boxes as the page opens, from the four settings.
LoggingBoxes InitialLoggingBoxes(bool createLog, bool zippedHtml, bool eraseLog, bool logToRegistry);
enum class LoggingClick { CreateLog, ZippedHtml, LogToRegistry };
// What a click does to the other boxes; `boxes` already shows the clicked
// box's new tick.
LoggingBoxes ApplyLoggingClick(LoggingBoxes boxes, LoggingClick click);

// ---- The General page's processor-use list -------------------------------------------------

// "Normal", "Low", "Very low", "Lowest": the list position of a "CPU Sleep"
// value (anything outside 0 to 3 shows "Normal"), and the value of a position
// (none selected, -1, or anything else is 0). Entries are translated texts, so
// only their position means anything.
int CpuSleepListIndex(int cpuSleep);
int CpuSleepFromListIndex(int index);
inline constexpr const char* kCpuUsageItems[4] = {"Normal", "Low", "Very low", "Lowest"};

// ---- Reset Defaults ------------------------------------------------------------------------

// The backup preset's name for a local time: "Backup %Y-%m-%d %H:%M:%S".
std::string BackupPresetName(const std::tm& localTime);

// ---- Folder fields -----------------------------------------------------------------------

// The text without white space at either end.
std::string TrimWhiteSpace(const std::string& text);

}  // namespace velmarod
