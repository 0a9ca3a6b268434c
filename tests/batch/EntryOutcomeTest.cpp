// The lines of an entry, made from its outcome alone: in the order of an
// entry, and a failed file named once in the report.
#include <gtest/gtest.h>

#include <string>

#include "batch/EntryOutcome.h"
#include "core/SessionLog.h"

using namespace velmarod;

namespace {

class EntryOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearSessionLog();
    ClearFinalReport();
    outcome.entry = "take.wav";
    outcome.names.source = "take.wav";
    outcome.names.destination = "take_NEW.wav";
    outcome.names.temporary = "take_TMP.WAV";
  }
  void TearDown() override {
    ClearSessionLog();
    ClearFinalReport();
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  EntryOutcome outcome;
};

// What the read-back of the destination found was found before the entry's
// own lines are written, the left-overs deleted at its start included.
TEST_F(EntryOutcomeTest, TheReadBackIsToldBeforeTheLinesOfTheEntry) {
  outcome.staleScratchDeleted = {"take_TMP-a1b2c3.wav"};
  outcome.readBackLog = {"Destination file take_NEW.wav was read back: it holds 132300 frames at 44100 Hz (3.0 s)"};
  outcome.result = EntryOutcome::Result::Succeeded;
  outcome.timeText = "00:00:01";
  WriteEntryOutcome(outcome);
  const std::string log = GetSessionLog();
  const size_t readBack = log.find("Destination file take_NEW.wav was read back");
  const size_t leftOver = log.find("Deleted take_TMP-a1b2c3.wav, a temporary file left by a run that was stopped");
  const size_t success = log.find("Success: take_NEW.wav is the new file (00:00:01 processing time)");
  ASSERT_NE(readBack, std::string::npos) << log;
  ASSERT_NE(leftOver, std::string::npos) << log;
  ASSERT_NE(success, std::string::npos) << log;
  EXPECT_LT(readBack, leftOver);
  EXPECT_LT(leftOver, success);
}

// A failed file is named in the report with the first error, unless a line
// already names it: one the entry's work added, or one of its own lines.
TEST_F(EntryOutcomeTest, AFailedFileIsNamedInTheReportOnce) {
  struct Row {
    const char* name;
    EntryOutcome::Fault fault;
    bool namedInReport;
    size_t reasonLines;  // "take.wav could not be processed: ..."
  };
  const Row rows[] = {
      {"no line names it", EntryOutcome::Fault::None, false, 1},
      {"its fault's line names the temporary WAV only", EntryOutcome::Fault::TemporaryNotCreated, false, 1},
      {"its fault's line names it", EntryOutcome::Fault::DestinationKept, false, 0},
      {"its work named it", EntryOutcome::Fault::None, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearFinalReport();
    outcome.failed = true;
    outcome.errorText = "Could not read from file take.WAV.\nReason: Input/output error";
    outcome.fault = row.fault;
    outcome.faultDetail = "No space left on device";
    outcome.namedInReport = row.namedInReport;
    WriteEntryOutcome(outcome);
    const std::string report = GetFinalReport();
    EXPECT_EQ(Count(report, "take.wav could not be processed: Could not read from file take.WAV. Reason: Input/output "
                            "error\n"),
              row.reasonLines)
        << report;
  }
}

}  // namespace
