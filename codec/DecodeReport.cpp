#include "codec/DecodeReport.h"

#include <mutex>

#include "core/SessionLog.h"

namespace velmarod {

namespace {

// Guarded: the lines of a decoding graph are written from its own threads.
std::mutex gLock;
std::string gFirstLine;
bool gLineWritten = false;

}  // namespace

void ReportDecodeLine(const std::string& line, const std::string& namedPath) {
  AppendToFinalReport(line, namedPath);
  std::lock_guard<std::mutex> hold(gLock);
  // The cause is said first; what the later routes said follows from it.
  if (!gLineWritten) gFirstLine = line.substr(0, line.find('\n'));
  gLineWritten = true;
}

void ResetDecodeReport() {
  std::lock_guard<std::mutex> hold(gLock);
  gFirstLine.clear();
  gLineWritten = false;
}

std::string FirstDecodeReportLine() {
  std::lock_guard<std::mutex> hold(gLock);
  return gFirstLine;
}

}  // namespace velmarod
