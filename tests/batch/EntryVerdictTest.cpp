// The judgement of a finished entry from its measures alone: how it ended,
// whether it raises the problem mark, what becomes of its destination, and
// whether its source may be deleted. No file is made: every row is a set of
// figures, and the verdict it must give follows from the rules of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/EntryVerdict.h"

using namespace velmarod;

namespace {

using Result = EntryOutcome::Result;
using Destination = EntryVerdict::Destination;
using Source = EntryVerdict::Source;

constexpr uint32_t kRate = 44100;
constexpr uint64_t kWritten = 3 * kRate;  // three seconds were written

// A destination read back as holding `frames` of audio; its samples were
// not looked at unless a test says so.
ReadBackResult ReadBackOf(uint64_t frames) {
  ReadBackResult back;
  back.decoded = true;
  back.found = {frames, kRate};
  return back;
}

// A finished entry whose temporary WAV became a whole destination, in a run
// that deletes its sources, read back whole: nothing keeps its source.
EntryMeasures Whole() {
  EntryMeasures m;
  m.deleteSources = true;
  m.end = WorkEnd::Disposed;
  m.pipelineResult = true;
  m.destination = "take_NEW.wav";
  m.makesDestination = true;
  m.destinationComplete = true;
  m.writtenKnown = true;
  m.written = {kWritten, kRate};
  m.back = ReadBackOf(kWritten);
  return m;
}

struct Row {
  const char* name;
  EntryMeasures measures;
  Result result;
  bool problem;
  bool succeeded;
  Destination destination;
  Source source;
  bool nameBack;
  bool madeDestination;
  const char* keptBecause = "";  // Source::Kept: the reason told
  const char* faultStarts = "";  // the read-back's fault begins so
};

EntryMeasures With(EntryMeasures m, void (*change)(EntryMeasures&)) {
  change(m);
  return m;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
  // Refused before anything was touched: nothing to give back, and the
  // mark only when the refusal was a problem (not another run's file).
  add({"refused", With(EntryMeasures{}, [](EntryMeasures& m) { m.startProblem = true; }), Result::None, true, false,
       Destination::Kept, Source::Untouched, false, false});
  add({"left to another run", EntryMeasures{}, Result::None, false, false, Destination::Kept, Source::Untouched, false,
       false});
  // An earlier run made and proved the destination and took the source
  // away: a success with nothing left to do, and a destination of this run.
  add({"done by an earlier run", With(EntryMeasures{}, [](EntryMeasures& m) { m.end = WorkEnd::DoneEarlier; }),
       Result::Succeeded, false, true, Destination::Kept, Source::Untouched, false, true});
  // A work that did not end with a destination: the listed file gets its
  // name back, and the run has a problem.
  add({"temporary WAV lost to another run", With(Whole(), [](EntryMeasures& m) { m.end = WorkEnd::Lost; }),
       Result::None, true, false, Destination::Kept, Source::Untouched, true, false});
  add({"destination folder gone", With(Whole(), [](EntryMeasures& m) { m.end = WorkEnd::FolderGone; }), Result::None,
       true, false, Destination::Kept, Source::Untouched, true, false});
  add({"audio error or stop", With(Whole(), [](EntryMeasures& m) { m.end = WorkEnd::Failed; }), Result::None, true,
       false, Destination::Kept, Source::Untouched, true, false});
  add({"temporary WAV not disposed of", With(Whole(), [](EntryMeasures& m) { m.end = WorkEnd::NotDisposed; }),
       Result::None, true, false, Destination::Kept, Source::Untouched, true, true});
  // A whole temporary WAV that could not take the destination's name (its
  // disk turned read-only meanwhile) had something to do: the disposal says
  // what, whatever the output stage said.
  add({"temporary WAV not disposed of after the output stage failed",
       With(Whole(),
            [](EntryMeasures& m) {
              m.end = WorkEnd::NotDisposed;
              m.pipelineResult = false;
            }),
       Result::None, true, false, Destination::Kept, Source::Untouched, true, true});
  add({"nothing to do", With(Whole(), [](EntryMeasures& m) { m.pipelineResult = false; }), Result::NothingToDo, false,
       false, Destination::Kept, Source::Untouched, true, true});
  // The file under the destination's name is the other one: it is no
  // destination of this run.
  add({"destination name taken meanwhile", With(Whole(), [](EntryMeasures& m) { m.diverted = "take_NEW (2).wav"; }),
       Result::DestinationDiverted, true, false, Destination::Kept, Source::Untouched, true, false});
  add({"no destination", With(Whole(), [](EntryMeasures& m) { m.destinationComplete = false; }),
       Result::DestinationNotCreated, true, false, Destination::RemoveCommitted, Source::Untouched, true, false});
  add({"no output format", With(Whole(), [](EntryMeasures& m) { m.makesDestination = false; }),
       Result::DestinationNotCreated, true, false, Destination::RemoveCommitted, Source::Untouched, true, true});
  add({"success, sources kept", With(Whole(), [](EntryMeasures& m) { m.deleteSources = false; }), Result::Succeeded,
       false, true, Destination::Kept, Source::Untouched, false, true});
  add({"success, source deleted", Whole(), Result::Succeeded, false, true, Destination::Kept, Source::Delete, false,
       true});
  // The read-back: a destination that is not whole, or that was not checked,
  // goes, and its source stays; a stop during the check is no fault.
  add({"written audio unknown", With(Whole(), [](EntryMeasures& m) { m.writtenKnown = false; }),
       Result::DestinationFaulty, true, false, Destination::RemoveOwn, Source::Untouched, true, true, "",
       "Destination file take_NEW.wav could not be checked"});
  add({"destination not decoded", With(Whole(), [](EntryMeasures& m) { m.back.decoded = false; }),
       Result::DestinationFaulty, true, false, Destination::RemoveOwn, Source::Untouched, true, true, "",
       "Destination file take_NEW.wav could not be read back"});
  add({"destination one second short", With(Whole(), [](EntryMeasures& m) { m.back.found.frames = 2 * kRate; }),
       Result::DestinationFaulty, true, false, Destination::RemoveOwn, Source::Untouched, true, true, "",
       "Destination file take_NEW.wav is not whole"});
  add({"stopped while read back", With(Whole(), [](EntryMeasures& m) { m.stoppedAtReadBack = true; }),
       Result::DestinationFaulty, true, false, Destination::RemoveOwn, Source::Untouched, true, true});
  add({"silence from sound",
       With(Whole(),
            [](EntryMeasures& m) {
              m.back.samplesKnown = true;
              m.back.samplesAsWritten = true;
              m.shortfall.measured = true;
              m.shortfall.levels.sound = true;
            }),
       Result::DestinationSilent, true, false, Destination::Kept, Source::Untouched, true, true, "",
       "Destination file take_NEW.wav holds only silence"});
  // What keeps the source of a success.
  add({"after an earlier problem", With(Whole(), [](EntryMeasures& m) { m.earlierProblem = true; }), Result::Succeeded,
       false, true, Destination::Kept, Source::Kept, false, true, "an earlier file of this run had a problem"});
  add({"source ends early", With(Whole(), [](EntryMeasures& m) { m.shortfall.endsEarly = true; }), Result::Succeeded,
       true, true, Destination::Kept, Source::Kept, false, true,
       "it ends before the length that its header announces"});
  add({"source ends early, sources kept",
       With(Whole(),
            [](EntryMeasures& m) {
              m.deleteSources = false;
              m.shortfall.endsEarly = true;
            }),
       Result::Succeeded, true, true, Destination::Kept, Source::Untouched, false, true});
  add({"samples that were no numbers in a damaged source",
       With(Whole(),
            [](EntryMeasures& m) {
              m.shortfall.damaged = true;
              m.shortfall.decodeErrors = 2;
              m.shortfall.nonFiniteSamples = 5;
            }),
       Result::Succeeded, true, true, Destination::Kept, Source::Kept, false, true,
       "some of its samples were not numbers and were read as silence"});
  add({"more than announced, length unchecked",
       With(Whole(),
            [](EntryMeasures& m) {
              m.shortfall.holdsMore = true;
              m.shortfall.lengthUnchecked = true;
            }),
       Result::Succeeded, true, true, Destination::Kept, Source::Kept, false, true,
       "it holds more audio than its header announces"});
  add({"length unchecked", With(Whole(), [](EntryMeasures& m) { m.shortfall.lengthUnchecked = true; }),
       Result::Succeeded, true, true, Destination::Kept, Source::Kept, false, true,
       "its length cannot be checked against what was restored"});
  add({"folder not on the disk", With(Whole(), [](EntryMeasures& m) { m.folderSyncFault = "Input/output error"; }),
       Result::Succeeded, true, true, Destination::Kept, Source::Kept, false, true,
       "the folder of its new file could not be written to the disk (Input/output error), so the new file may not "
       "be on the disk yet"});
  add({"source changed", With(Whole(), [](EntryMeasures& m) { m.sourceChange = "it is no longer there"; }),
       Result::Succeeded, true, true, Destination::Kept, Source::Kept, false, true, "it is no longer there"});
  return rows;
}

TEST(EntryVerdict, EachEndOfAnEntryGetsItsVerdictFromTheMeasuresAlone) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const EntryVerdict v = JudgeEntry(row.measures);
    EXPECT_EQ(v.result, row.result);
    EXPECT_EQ(v.problem, row.problem);
    EXPECT_EQ(v.succeeded, row.succeeded);
    EXPECT_EQ(v.destination, row.destination);
    EXPECT_EQ(v.source, row.source);
    EXPECT_EQ(v.nameBack, row.nameBack);
    EXPECT_EQ(v.madeDestination, row.madeDestination);
    if (row.source == Source::Kept) {
      EXPECT_EQ(v.kept.reason, row.keptBecause);
    }
    EXPECT_EQ(v.readBack.fault.rfind(row.faultStarts, 0), 0u) << v.readBack.fault;
    if (*row.faultStarts != '\0') {
      EXPECT_FALSE(v.readBack.log.empty());
    }
  }
}

// A source is deleted only when the destination is read back whole: one
// frame short of what was written is not whole.
TEST(EntryVerdict, ASourceIsDeletedOnlyWhenAllTheWrittenAudioIsReadBack) {
  EntryMeasures m = Whole();
  m.back.found.frames = kWritten - 1;
  EXPECT_EQ(JudgeEntry(m).source, Source::Untouched);
  EXPECT_EQ(JudgeEntry(m).result, Result::DestinationFaulty);
  m.back.found.frames = kWritten;
  EXPECT_EQ(JudgeEntry(m).source, Source::Delete);
  // A format's frame may hold a little more or less: the tolerance it gives.
  m.back.found.frames = kWritten - 1152;
  m.back.toleranceFrames = 1152;
  EXPECT_EQ(JudgeEntry(m).source, Source::Delete);
}

// A stop during the read-back removes the destination as unchecked, and
// says nothing of a fault that was never looked for.
TEST(EntryVerdict, AStopDuringTheReadBackIsNoFaultOfTheDestination) {
  EntryMeasures m = Whole();
  m.stoppedAtReadBack = true;
  m.back.decoded = false;  // never read
  const EntryVerdict v = JudgeEntry(m);
  EXPECT_TRUE(v.stopped);
  EXPECT_TRUE(v.readBack.fault.empty());
  EXPECT_TRUE(v.readBack.log.empty());
  m.stoppedAtReadBack = false;
  EXPECT_FALSE(JudgeEntry(m).stopped);
}

// Whatever a source lacks is said in the report, and keeps the source; a
// source that goes beyond full scale is said too, and may go.
TEST(EntryVerdict, WhatASourceLacksIsReportedAndKeepsItsSource) {
  struct Lack {
    const char* name;
    void (*set)(SourceShortfall&);
    bool keeps;
    const char* reportStarts;
  };
  const Lack lacks[] = {
      {"ends early", [](SourceShortfall& s) { s.endsEarly = true; }, true, "take.wav ends early"},
      {"holds more", [](SourceShortfall& s) { s.holdsMore = true; }, true, "take.wav holds more audio"},
      {"decoded short",
       [](SourceShortfall& s) {
         s.damaged = true;
         s.decodedShort = true;
       },
       true, "take.wav is damaged or cut short"},
      {"cut short",
       [](SourceShortfall& s) {
         s.damaged = true;
         s.cutShort = "its last frame runs past the end of the file";
       },
       true, "take.wav is cut short"},
      {"length unchecked", [](SourceShortfall& s) { s.lengthUnchecked = true; }, true, "The length of take.wav"},
      {"not numbers", [](SourceShortfall& s) { s.nonFiniteSamples = 3; }, true, "3 samples of take.wav"},
      {"beyond full scale",
       [](SourceShortfall& s) {
         s.measured = true;
         s.levels.beyondFullScale = 2;
         s.levels.peak = 1.5;
       },
       false, "2 samples of take.wav go beyond full scale"},
  };
  for (const Lack& lack : lacks) {
    SCOPED_TRACE(lack.name);
    SourceShortfall shortfall;
    lack.set(shortfall);
    const std::vector<std::string> lines = SourceShortfallReport("take.wav", shortfall);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(lack.reportStarts, 0), 0u) << lines[0];
    EXPECT_EQ(ShortfallKeepsSource(shortfall), lack.keeps);
    EXPECT_EQ(ReasonToKeepSource(shortfall, false, "", "").reason.empty(), !lack.keeps);
  }
  EXPECT_TRUE(SourceShortfallReport("take.wav", SourceShortfall{}).empty());
  EXPECT_FALSE(ShortfallKeepsSource(SourceShortfall{}));
}

}  // namespace
