#pragma once
// What the user is told of the verdict on a source and its destination
// (batch/SourceDeletionVerdict.h): the report lines that say how a source
// falls short, the reason a source is kept, and what a destination read
// back lacks, with what to look at; and the lines of the log that record
// what was measured.
#include <cstdint>
#include <string>
#include <vector>

#include "batch/DestinationReadBack.h"
#include "batch/SourceDeletionMeasures.h"
#include "batch/SourceDeletionVerdict.h"
#include "dsp/SampleLevels.h"

namespace velmarod {

// The lines of the log that say what was measured of a source
// (MeasureSourceShortfall): its level, and its length against what its
// bytes or its header state; none of a source that was not measured.
std::vector<std::string> SourceMeasureLog(const std::string& source, const SourceShortfall& shortfall);

// The report lines that say how a source restored with success falls short
// of whole or of full scale (cut short, damaged, samples that were no number
// or go beyond full scale), each a complete line; none when it does not.
std::vector<std::string> SourceShortfallReport(const std::string& source, const SourceShortfall& shortfall);

// The report lines that name the setting of each step that took more than
// kRaisedBeyondNamed of the samples of source's restoration beyond full
// scale (raised: RaisedBeyondOfRestoration), with the way out; none when no
// step did.
std::vector<std::string> RaisedBeyondReport(const std::string& source, const RaisedBeyond& raised);

// Why a source restored with success is kept instead of deleted; an empty
// reason when it may be deleted. reported: the reason is a problem of the
// run, said in the report too (otherwise only in the log).
// folderSyncFault: what DestinationFolderSyncFault said of the destination;
// sourceChange: what SourceChangeSinceDecoding said of the source.
struct SourceKept {
  std::string reason;
  bool reported = false;
  bool earlierProblem = false;  // kept only because an earlier file of the run had a problem
};
SourceKept ReasonToKeepSource(const SourceShortfall& shortfall, bool earlierProblem, const std::string& folderSyncFault,
                              const std::string& sourceChange);

// A destination read back, judged (JudgeDestination) against its source:
// written: the audio the run wrote, or null when it could not be measured;
// back: the destination as ReadBackDestination read it (unused without
// written). Touches no file and writes no line: the fault (translated, for
// the report; "" when the destination holds what it must) and the lines for
// the log are returned. soundLost: the destination is whole but does not
// hold the sound of its source (soundUnproved: only nothing proves that it
// does); that file stays, and the fault is complete report lines, one for
// each measure that fails.
struct DestinationCheck {
  std::string fault;
  bool soundLost = false;
  bool soundUnproved = false;
  std::vector<std::string> log;
};
DestinationCheck CheckReadBack(const std::string& destination, const AudioLength* written,
                               const SourceShortfall& source, const ReadBackResult& back);

// "N samples of NAME were not numbers and were read as silence", untranslated
// (for the log) or translated (for the report).
std::string NonFiniteSamplesText(const std::string& source, uint64_t count, bool translated);

// The words of the measures' lines in the log.
// A level in dB of full scale, with its sign ("-20.3", "+12.0"). A level
// above full scale never reads "+0.0": it gets the decimals that show it
// ("+0.03").
std::string DbText(double db);
// A share of the samples as a percentage ("6.02%").
std::string ShareText(double share);
// "N samples of NAME go beyond full scale (the loudest at +X dBFS)",
// untranslated (for the log) or translated (for the report).
std::string BeyondFullScaleText(const std::string& source, const SampleLevels& levels, bool translated);
// How much shorter a recording is than announced, in a unit that shows it
// (a length of "15.0 s" may lack anything up to a tenth of a second):
// hundredths of a millisecond under a millisecond, milliseconds under a
// second, both rounded up so that what is missing never reads as nothing;
// seconds from there. Samples where there is no rate to time them by.
std::string ShortfallText(uint64_t missingSamples, uint32_t rate);
// A number of bytes as the report gives it: "40 bytes", "64 KiB", "3.2 MiB".
std::string BytesText(uint64_t bytes);
// "Source file NAME is damaged: its decoder could not decode N stretches of
// it" for the log (untranslated), or "NAME is damaged: ..." for the report.
std::string DecodeErrorsText(const std::string& source, uint64_t stretches, bool translated);

}  // namespace velmarod
