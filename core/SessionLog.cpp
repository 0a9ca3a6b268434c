#include "core/SessionLog.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/EntryContext.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "platform/Utf.h"

namespace velmarod {
namespace {

// The log lock guards both texts and the registry mirror. It is recursive so
// that LogLine can take it for the time stamp and append while holding it.
std::recursive_mutex& LogLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string& SessionText() {
  static std::string text;
  return text;
}

std::string& FinalReportText() {
  static std::string text;
  return text;
}

// The file-name parts that the report's own lines named since an entry that
// has no context of its own began (see StartEntryReportNames).
std::vector<std::string>& ReportNamed() {
  static std::vector<std::string> names;
  return names;
}

// Where the lines of the entry that has no context of its own begin in the
// report's own text.
size_t& EntryReportStart() {
  static size_t start = 0;
  return start;
}

// Takes the first line text + '\n' at or after from out of report.
bool DropLine(std::string& report, size_t from, const std::string& text) {
  const std::string line = text + '\n';
  for (size_t at = from; at < report.size();) {
    if (report.compare(at, line.size(), line) == 0) {
      report.erase(at, line.size());
      return true;
    }
    const size_t next = report.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return false;
}

constexpr const char* kMirrorValue = "Previous Session Log";

// Replaces the first placeholder of text at or after from by arg and moves
// from past what was put in, so that a "%" inside an argument (a file name
// such as "50%off.wav") is never taken for a placeholder; false when there is
// none.
bool PlaceOne(std::string& text, std::size_t& from, const std::string& arg) {
  const std::size_t pos = text.find('%', from);
  if (pos == std::string::npos) {
    return false;
  }
  std::size_t end = pos + 1;
  if (end < text.size()) {
    const bool longForm = text[end] == 'l';
    end += Utf8CharLength(text, end);
    if (longForm && end < text.size()) {
      end += Utf8CharLength(text, end);
    }
  }
  text.replace(pos, end - pos, arg);
  from = pos + arg.size();
  return true;
}

// Mirrors an append to the stored settings while "Log To Registry" is on,
// under the log lock. The store appends in place, so a long run does not
// slow down as the mirrored value grows. A failed write is not reported:
// the in-memory log stays complete either way.
void MirrorAppend(const std::string& text) {
  if (gSettings.logToRegistry != 0) AppendProfileString(kSettingsSection, kMirrorValue, text);
}

// Appends under the log lock without handing out a copy: to the calling
// entry's held text when an entry context is current. The mirror takes
// every append as it comes, held or not: a session ended at once (a second
// Ctrl-C, a crash) never gets to add an entry's held text to the log, and
// the mirror is then the only record of what that entry did.
void AppendLocked(const std::string& text) {
  if (text.empty()) {
    return;
  }
  MirrorAppend(text);
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->log += text;
    return;
  }
  SessionText() += text;
}

}  // namespace

std::string FillPlaceholders(const std::string& text, const std::string& a1, const std::string& a2,
                             const std::string& a3) {
  std::string result = text;
  std::size_t from = 0;
  for (const std::string* arg : {&a1, &a2, &a3}) {
    if (result.empty() || arg->empty() || !PlaceOne(result, from, *arg)) {
      break;
    }
  }
  return result;
}

std::string CutToCharacters(const std::string& text, std::size_t maxChars) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = Utf8CharLength(text, pos);
    const std::size_t need = len == 4 ? 2 : 1;  // outside the basic plane: a surrogate pair
    if (units + need > maxChars) {
      break;
    }
    units += need;
    pos += len;
  }
  return text.substr(0, pos);
}

std::string AppendSessionLog(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  AppendLocked(text);
  return SessionText();
}

void AppendToSessionLog(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  AppendLocked(text);
}

std::string LogTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%H:%M:%S ", &local);
  return std::string(buffer, n);
}

void LogLine(const std::string& text, const std::string& a1, const std::string& a2,
             const std::string& a3) {
  const std::string filled = FillPlaceholders(text, a1, a2, a3);
  // The time is taken under the lock so that entries stay in time order
  // whichever thread writes them.
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  AppendLocked("\n" + LogTimeStamp() + filled);
}

void LogLine(const std::string& text) { LogLine(text, std::string(), std::string(), std::string()); }

void LogLine(const std::string& text, const std::string& a1) {
  LogLine(text, a1, std::string(), std::string());
}

void LogLine(const std::string& text, const std::string& a1, const std::string& a2) {
  LogLine(text, a1, a2, std::string());
}

void LogLineWithInt(const std::string& text, long long n, const std::string& a2) {
  LogLine(text, std::to_string(n), a2, std::string());
}

std::string GetSessionLog() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  return SessionText();
}

bool IsSessionLogEmpty() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  return SessionText().empty();
}

void ClearSessionLog() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  SessionText().clear();
}

void AppendToFinalReport(const std::string& text) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->report += text;
    context->report += '\n';
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  FinalReportText() += text;
  FinalReportText() += '\n';
}

bool DropEntryReportLine(const std::string& text) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    return DropLine(context->report, 0, text);
  }
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  return DropLine(FinalReportText(), std::min(EntryReportStart(), FinalReportText().size()), text);
}

void AppendToFinalReport(const std::string& text, const std::string& namedPath) {
  if (namedPath.empty()) {
    AppendToFinalReport(text);
    return;
  }
  const std::string name = GetFileNamePart(namedPath);
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->report += text;
    context->report += '\n';
    context->reportNamed.push_back(name);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  FinalReportText() += text;
  FinalReportText() += '\n';
  ReportNamed().push_back(name);
}

void StartEntryReportNames() {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    context->reportNamed.clear();
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  ReportNamed().clear();
  EntryReportStart() = FinalReportText().size();
}

bool EntryReportNamed(const std::string& fileName) {
  const auto named = [&fileName](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), fileName) != names.end();
  };
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    return named(context->reportNamed);
  }
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  return named(ReportNamed());
}

std::string GetFinalReport() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  return FinalReportText();
}

bool IsFinalReportEmpty() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  return FinalReportText().empty();
}

void ClearFinalReport() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  FinalReportText().clear();
  ReportNamed().clear();
}

void FlushEntryContext(EntryContext& context) {
  std::string log, report;
  {
    std::lock_guard<std::mutex> hold(context.lock);
    log.swap(context.log);
    report.swap(context.report);
  }
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  // Mirrored when it was held.
  SessionText() += log;
  FinalReportText() += report;
}

void InitSessionLog() {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  SessionText().clear();
  FinalReportText().clear();
  ReportNamed().clear();
}

}  // namespace velmarod
