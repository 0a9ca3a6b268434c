#pragma once
// The end of a batch run: the progress window closes, the main window comes
// back, the end sound, the log file (UTF-16 text, or an HTML page zipped with
// the graph pictures it shows), the final dialog, and the closing actions.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/UserInterface.h"

namespace velmarod {

// Ends a run; problemMark is the run's problem mark.
void FinishBatchRun(UiWindow mainWindow, bool problemMark);

// Writes the session log to the log file. True when everything that was to be
// written (the text log, or the HTML page and its archive) was written.
bool WriteRunLogFile();

// The name of the text log: "Log Directory", else "Destination Directory",
// (trailing '/' removed) + "/" + "Log File"; "Log File" alone when both are
// empty.
std::string GetTextLogFilePath();
// The name of the zipped HTML log: the same folder + the file-name part of
// "Log File" with the extension "zip".
std::string GetZippedLogFilePath();

// One block of the log file from the whole session log: time stamp, the
// start-session line, the log with CR LF and CR turned into LF and outer LFs
// removed, then "\n\n".
std::string BuildLogBlock(const std::string& sessionLog, const std::string& timeStamp);

// Text made safe inside HTML: & < > " ' as entities. Picture references the
// decoding writes ("<img src=" + quote + name + quote + ...>) are kept as
// pictures, with the name itself escaped.
std::string EscapeLogForHtml(const std::string& text);

// The HTML page for a block of text (already escaped): head, the text with
// every "\n" as "<br>\n", tail.
std::string BuildHtmlLogPage(const std::string& escapedText);

// The file names of the pictures a page refers to ("<img src=" + one
// character + name up to the next quote), in order.
std::vector<std::string> CollectPictureNames(const std::string& page);

// The text of the box a stopped run ends with: "Aborted by user", then the
// files the Stop ended, which are back in the file list (the first
// kStoppedFilesNamed of them by name, so that the box fits the screen).
inline constexpr size_t kStoppedFilesNamed = 12;
std::string StoppedRunText(const std::vector<std::string>& stoppedEntries);

// The action that plays the end sound (file name given); by default nothing
// is played when no sound output exists.
using EndSoundAction = std::function<void(const std::string&)>;
void SetEndSoundAction(EndSoundAction action);

}  // namespace velmarod
