#include "codec/DecodeReport.h"

#include <map>
#include <mutex>
#include <utility>

#include "core/EntryContext.h"
#include "core/Paths.h"
#include "core/SessionLog.h"

namespace velmarod {

namespace {

// The first line of the decoding of one source, and whether one was
// written: kept with the entry being decoded, so that a read-back of another
// entry's output decoding on the run's thread meanwhile cannot give its own
// line for this source's reason. Without an entry (a preview, a test), one
// for the process.
struct FirstLine {
  std::string* line;
  bool* written;
};

// Guarded: the lines of a decoding graph are written from its own threads.
std::mutex gLock;
std::string gFirstLine;
bool gLineWritten = false;
std::function<void(const std::string&, const std::string&)> gSink;
// The copies handed to the decoders in the place of their sources.
std::map<std::string, std::string> gCopies;

void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// line and namedPath as they are said of the source where they name a copy
// of it; true when they named one.
bool NameTheSource(std::string& line, std::string& namedPath) {
  std::lock_guard<std::mutex> hold(gLock);
  bool copy = false;
  for (const auto& [copyPath, sourcePath] : gCopies) {
    if (namedPath != copyPath && line.find(GetFileNamePart(copyPath)) == std::string::npos) continue;
    copy = true;
    if (namedPath == copyPath) namedPath = sourcePath;
    ReplaceEvery(line, copyPath, sourcePath);
    ReplaceEvery(line, GetFileNamePart(copyPath), GetFileNamePart(sourcePath));
  }
  return copy;
}

// Called with the lock of what it returns held: the entry's, else gLock.
template <typename Use>
auto WithFirstLine(Use use) {
  if (EntryContext* context = CurrentEntryContext()) {
    std::lock_guard<std::mutex> hold(context->lock);
    return use(FirstLine{&context->firstDecodeLine, &context->decodeLineWritten});
  }
  std::lock_guard<std::mutex> hold(gLock);
  return use(FirstLine{&gFirstLine, &gLineWritten});
}

}  // namespace

void SetDecodeReportSink(std::function<void(const std::string& line, const std::string& namedPath)> sink) {
  std::lock_guard<std::mutex> hold(gLock);
  gSink = std::move(sink);
}

DecodeReportCopyOf::DecodeReportCopyOf(std::string copyPath, std::string sourcePath) : copyPath_(copyPath) {
  std::lock_guard<std::mutex> hold(gLock);
  gCopies[std::move(copyPath)] = std::move(sourcePath);
}

DecodeReportCopyOf::~DecodeReportCopyOf() {
  std::lock_guard<std::mutex> hold(gLock);
  gCopies.erase(copyPath_);
}

void ReportDecodeLine(const std::string& said, const std::string& named) {
  std::string line = said;
  std::string namedPath = named;
  if (NameTheSource(line, namedPath)) {
    const bool repeated =
        WithFirstLine([&line](FirstLine first) { return *first.written && *first.line == line.substr(0, line.find('\n')); });
    if (repeated) return;
  }
  AppendToFinalReport(line, namedPath);
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gSink) gSink(line, namedPath);
  }
  // The cause is said first; what the later routes said follows from it.
  WithFirstLine([&line](FirstLine first) {
    if (!*first.written) *first.line = line.substr(0, line.find('\n'));
    *first.written = true;
  });
}

void ResetDecodeReport() {
  WithFirstLine([](FirstLine first) {
    first.line->clear();
    *first.written = false;
  });
}

std::string FirstDecodeReportLine() {
  return WithFirstLine([](FirstLine first) { return *first.line; });
}

}  // namespace velmarod
