/*
 * Implements the Advanced Options rules without window code: the real-path comparison used by the
 * log-folder check, the ordered checks made at the container's OK and their messages, the tick and
 * enable rules of the General page's four logging boxes, the processor-use mapping, the backup
 * preset name and blank trimming. The checks read gSettings and the current folder. The numbers
 * from FirstFailingAdvancedCheck are the keys that AdvancedCheckText turns into text.
 */
#include "ui/advanced/AdvancedRules.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/AppFolders.h"
#include "core/DestinationChecks.h"
#include "core/FileOps.h"
#include "core/Settings.h"
#include "core/SuffixRules.h"
#include "core/Translate.h"

namespace velmarod {

namespace fs = std::filesystem;

namespace {

// The path with "..", ".", doubled separators and links resolved as far as the
// path exists; the rest is kept as written, normalised.
fs::path RealPath(const std::string& path) {
  // Each step has a fallback, so a failing absolute or canonical conversion still yields a
  // normalised path rather than an error.
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) {
    absolute = fs::path(path);
  }
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) {
    real = absolute.lexically_normal();
  }
  // "/a/b/" and "/a/b" name the same folder.
  if (!real.has_filename() && real.has_parent_path() && real != real.root_path()) {
    // The root "/" is left as it is, since it equals its own root path.
    real = real.parent_path();
  }
  return real;
}

}  // namespace

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) {
    return false;
  }
  const std::string inner = RealPath(path).string();
  std::string outer = RealPath(folder).string();
  // A trailing '/' on both sides makes the match end at a name boundary. Without links, for folder
  // "/x/logs" the path "/x/logs" gives "/x/logs/" and matches, while "/x/logs2/a" gives
  // "/x/logs2/a/" and does not.
  if (outer.empty() || outer.back() != '/') {
    outer += '/';
  }
  // Exact comparison: the file system tells letter cases apart.
  return (inner + "/").compare(0, outer.size(), outer) == 0;
}

int FirstFailingAdvancedCheck() {
  const std::string current = GetCurrentFolder();
  const std::string destination = gSettings.destinationDirectory.empty() ? current : gSettings.destinationDirectory;
  const std::string& oldSuffix = gSettings.oldFileSuffix;
  const std::string& newSuffix = gSettings.newFileSuffix;
  const std::string& tmpSuffix = gSettings.tmpFileSuffix;

  // The checks run in a fixed order and the first failure wins, so a destination that cannot be
  // written is reported before any suffix problem.
  if (!destination.empty() && IsFolderWritable(destination) == 0) {
    return 1;
  }
  if (!destination.empty() && IsInsideFolder(destination, GetAppDataLogFolder())) {
    return 2;
  }
  if (SourceDiffersFromDestination() == 0) {
    return 3;
  }
  switch (FirstSuffixProblem(oldSuffix, newSuffix, tmpSuffix)) {
    case SuffixProblem::None: return 0;
    case SuffixProblem::TemporaryEmpty: return 4;
    case SuffixProblem::OldEqualsNew: return 5;
    case SuffixProblem::NewEqualsTemporary: return 6;
    case SuffixProblem::OldEqualsTemporary: return 7;
    case SuffixProblem::Slash: return 8;
    case SuffixProblem::ControlCharacter: return 9;
  }
  // Reached only for a SuffixProblem value the switch does not list, which then counts as passing.
  return 0;
}

std::string AdvancedCheckText(int check) {
  // Appended after two line breaks to the messages of checks 1 and 2.
  const std::string otherFolder = "\n\n" + Translate("Please choose a different folder.");
  switch (check) {
    case 1:
      return Translate("Destination folder is read only or the logged user has no permission to write. ") + otherFolder;
    case 2:
      return Translate("Logging to application data subfolder is not allowed.") + otherFolder;
    case 3:
      return Translate("If you do not use old or new file suffixes, make sure to define a fixed destination folder, "
                       "different from the source folder.") +
             " " +
             Translate("Linux does not allow two files with equal names and types coexisting in the same folder.") +
             "\n\n" + Translate("Please define a fixed destination folder and/or define an old/new suffix.");
    case 4: return SuffixProblemText(SuffixProblem::TemporaryEmpty);
    case 5: return SuffixProblemText(SuffixProblem::OldEqualsNew);
    case 6: return SuffixProblemText(SuffixProblem::NewEqualsTemporary);
    case 7: return SuffixProblemText(SuffixProblem::OldEqualsTemporary);
    // Only the separator and control-character messages add a request for another suffix.
    case 8:
      return SuffixProblemText(SuffixProblem::Slash) + "\n\n" + Translate("Please choose a different suffix.");
    case 9:
      return SuffixProblemText(SuffixProblem::ControlCharacter) + "\n\n" + Translate("Please choose a different suffix.");
    default: return "";
  }
}

LoggingBoxes InitialLoggingBoxes(bool createLog, bool zippedHtml, bool eraseLog, bool logToRegistry) {
  LoggingBoxes boxes;
  boxes.createLog = {createLog, true};
  boxes.zippedHtml = {zippedHtml, createLog};
  boxes.eraseLog = {eraseLog, createLog};
  boxes.logToRegistry = {logToRegistry, createLog};
  // The stored ticks are kept; only the enabled flags depend on other boxes. With createLog and
  // zippedHtml set and logToRegistry clear, zippedHtml stays enabled and eraseLog is disabled.
  if (createLog) {
    if (logToRegistry) {
      boxes.zippedHtml.enabled = false;
      boxes.eraseLog.enabled = false;
    } else if (zippedHtml) {
      boxes.eraseLog.enabled = false;
    }
  }
  return boxes;
}

LoggingBoxes ApplyLoggingClick(LoggingBoxes boxes, LoggingClick click) {
  switch (click) {
    case LoggingClick::CreateLog:
      // Ticking "Create log files" resets the others: zipped on, erase on but locked,
      // settings-store logging off but available. Clearing it unticks and disables all three.
      if (boxes.createLog.checked) {
        boxes.zippedHtml = {true, true};
        boxes.eraseLog = {true, false};
        boxes.logToRegistry = {false, true};
      } else {
        boxes.zippedHtml = {false, false};
        boxes.eraseLog = {false, false};
        boxes.logToRegistry = {false, false};
      }
      break;
    case LoggingClick::ZippedHtml:
      // Erase is forced ticked and can be changed only while zipped is clear.
      boxes.eraseLog = {true, !boxes.zippedHtml.checked};
      break;
    case LoggingClick::LogToRegistry:
      if (boxes.logToRegistry.checked) {
        boxes.zippedHtml = {false, false};
      } else {
        boxes.zippedHtml = {true, true};
      }
      boxes.eraseLog = {true, false};
      break;
  }
  return boxes;
}

// Values from 0 to 3 map to themselves, so the list position and the stored value match; 5 or -1
// both become 0.
int CpuSleepListIndex(int cpuSleep) { return cpuSleep >= 0 && cpuSleep <= 3 ? cpuSleep : 0; }

int CpuSleepFromListIndex(int index) { return index >= 0 && index <= 3 ? index : 0; }

std::string BackupPresetName(const std::tm& localTime) {
  char text[64] = {};
  // The text is 26 characters for a four-digit year, which fits in the zeroed 64-byte buffer.
  std::strftime(text, sizeof text, "Backup %Y-%m-%d %H:%M:%S", &localTime);
  return text;
}

std::string TrimWhiteSpace(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return "";
  }
  // This is reached only when some character is not blank, so last is at least first. For "  ab
  // \n", first is 2, last is 3 and the result is "ab".
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace velmarod
