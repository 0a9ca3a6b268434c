#include "codec/DecodeReport.h"

#include <mutex>
#include <utility>

#include "core/EntryContext.h"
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

void ReportDecodeLine(const std::string& line, const std::string& namedPath) {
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
