#pragma once
// What the decoders said of a source in the final report while ParseDS made
// its temporary WAV, kept as a value for the caller: the first line they
// wrote, which is the cause when no route could make the temporary WAV (a
// header whose fields disagree, a rate no recording has, a source too short,
// a file no decoder reads). The batch run takes the reason a source failed
// from it; it never reads the report back for that.
//
// The value is kept with the entry being decoded (the process's own where
// there is none) and belongs to its last ParseDS call (codec/DecodeSource.h),
// which starts it afresh: another entry's output read back meanwhile keeps
// its lines to itself.
#include <functional>
#include <string>

namespace velmarod {

// Appends line to the final report as a line of the entry being decoded
// (namedPath: the file it names, "" for none; see AppendToFinalReport in
// core/SessionLog.h) and keeps it when it is the first since the start.
void ReportDecodeLine(const std::string& line, const std::string& namedPath);

// Also hands every line to sink (a decoding process sends them to the run
// that started it); empty for none.
void SetDecodeReportSink(std::function<void(const std::string& line, const std::string& namedPath)> sink);

// While it lives, the decoders are handed copyPath in the place of
// sourcePath (the source without its leading ID3 tag): what they say of the
// copy is said of the source, the file the user listed, and a line that
// only repeats what was said of the source itself is not said again.
class DecodeReportCopyOf {
 public:
  DecodeReportCopyOf(std::string copyPath, std::string sourcePath);
  ~DecodeReportCopyOf();
  DecodeReportCopyOf(const DecodeReportCopyOf&) = delete;
  DecodeReportCopyOf& operator=(const DecodeReportCopyOf&) = delete;

 private:
  std::string copyPath_;
};

// Starts afresh (ParseDS, before its first route).
void ResetDecodeReport();
// The first line the decoders wrote since the start, up to its first line
// break, as the report shows it; "" when they wrote none.
std::string FirstDecodeReportLine();

}  // namespace velmarod
