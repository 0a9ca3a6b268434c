#pragma once
// The session log (the time-stamped record of a run) and the final report
// (the lines the user is shown at the end of a run). Both are safe to use from
// any thread: one recursive lock, the log lock, guards them and the registry
// mirror of the log ("Previous Session Log" while "Log To Registry" is on).
#include <cstddef>
#include <string>

#include "core/Format.h"

namespace velmarod {

// Fills the placeholders of text: each non-empty argument in turn replaces the
// first "%" after the text put in so far and the character after it ("%ld"
// counts as one placeholder); an empty argument ends the filling. What an
// argument brings in is never scanned again, so user text (a file name with
// "%s" in it) can be passed safely.
std::string FillPlaceholders(const std::string& text, const std::string& a1,
                             const std::string& a2 = std::string(),
                             const std::string& a3 = std::string());

// Appends text to the session log (and to the registry mirror when "Log To
// Registry" is on) and returns a copy of the whole log. An empty text appends
// nothing and touches no setting: that is how a reader gets the whole log.
// Writers that do not read the copy use AppendToSessionLog: a copy per
// appended line makes a long log cost time in proportion to its square.
std::string AppendSessionLog(const std::string& text);
// The same without the copy of the whole log: for writers that append once
// per file, so that a long run costs time in proportion to what it writes.
void AppendToSessionLog(const std::string& text);

// Appends "\n" + local time "%H:%M:%S " + the filled text to the session log.
void LogLine(const std::string& text);
void LogLine(const std::string& text, const std::string& a1);
void LogLine(const std::string& text, const std::string& a1, const std::string& a2);
void LogLine(const std::string& text, const std::string& a1, const std::string& a2,
             const std::string& a3);
// LogLine with n written as signed decimal as the first argument.
void LogLineWithInt(const std::string& text, long long n, const std::string& a2);

// The local time of now as "%H:%M:%S " (with the trailing blank).
std::string LogTimeStamp();

// Reading and emptying the session log, each under the log lock.
std::string GetSessionLog();
bool IsSessionLogEmpty();
void ClearSessionLog();

// Appends text + "\n" to the final report.
void AppendToFinalReport(const std::string& text);
// The same for a line that names the file at namedPath: the file's name is
// kept as a value with the lines of the calling thread's entry (core/
// EntryContext; with none, with the report's own lines), so that whoever
// finishes the entry knows it was named without reading the report back.
// An empty namedPath names no file.
void AppendToFinalReport(const std::string& text, const std::string& namedPath);
// Takes the line text (without its line break) back out of the report lines
// of the calling thread's entry (held for it, or written since it began
// where it has no context of its own), where a later line of the entry says
// the same; false when none of them is that line.
bool DropEntryReportLine(const std::string& text);
// An entry begins: the names kept with the calling thread's lines so far are
// no longer its own.
void StartEntryReportNames();
// Whether a report line of the calling thread's entry named a file of this
// name (a file-name part, not a path) since the entry began.
bool EntryReportNamed(const std::string& fileName);
std::string GetFinalReport();
bool IsFinalReportEmpty();
void ClearFinalReport();

// The longest start of text that holds at most maxChars UTF-16 characters,
// never cutting a character in two.
std::string CutToCharacters(const std::string& text, std::size_t maxChars);

// printf-style formatting of the program's own format (see Format) into a
// text of at most 1023 characters; a longer result is cut.
inline constexpr std::size_t kFormatStringMax = 1023;
template <class... Args>
std::string FormatString(const char* format, const Args&... args) {
  return CutToCharacters(Format(format, args...), kFormatStringMax);
}

// Empties both texts (called by the start-up).
void InitSessionLog();

}  // namespace velmarod
