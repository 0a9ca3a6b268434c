#include "batch/EntryVerdict.h"

namespace velmarod {

namespace {

// A run that deletes its sources trusts no destination it has not read
// back. False when the entry ends here: a destination that does not hold
// the sound of its source stays for the user to look at; one that is not
// whole, or whose check the user stopped, goes.
bool JudgeReadBack(const EntryMeasures& m, EntryVerdict& v) {
  if (!m.stoppedAtReadBack) {
    v.readBack = CheckReadBack(m.destination, m.writtenKnown ? &m.written : nullptr, m.shortfall, m.back);
  }
  if (v.readBack.soundLost) {
    v.result = EntryOutcome::Result::DestinationSilent;
    v.problem = true;
    return false;
  }
  if (!v.readBack.fault.empty() || m.stoppedAtReadBack) {
    v.destination = EntryVerdict::Destination::RemoveOwn;
    v.result = EntryOutcome::Result::DestinationFaulty;
    v.stopped = v.readBack.fault.empty();
    v.problem = true;
    return false;
  }
  return true;
}

// A success: whether its source may be deleted. A source that lacks
// something, or after an earlier problem, is kept; so is one whose new
// file's folder is not on the disk yet, or whose name no longer leads to
// the file that was processed (then a problem of the run).
void JudgeSource(const EntryMeasures& m, EntryVerdict& v) {
  if (!m.deleteSources) return;
  v.kept = ReasonToKeepSource(m.shortfall, m.earlierProblem, m.folderSyncFault, m.sourceChange);
  if (v.kept.reason.empty()) {
    v.source = EntryVerdict::Source::Delete;
    return;
  }
  v.source = EntryVerdict::Source::Kept;
  if (v.kept.reported) v.problem = true;
}

}  // namespace

bool DestinationMadeAsAsked(const EntryMeasures& m) {
  return m.end == WorkEnd::Disposed && m.pipelineResult && m.diverted.empty() && m.makesDestination &&
         m.destinationComplete;
}

bool DestinationReadBackDue(const EntryMeasures& m) { return m.deleteSources && DestinationMadeAsAsked(m); }

EntryVerdict JudgeEntry(const EntryMeasures& m) {
  EntryVerdict v;
  if (m.end == WorkEnd::NotStarted) {
    v.problem = m.startProblem;
    return v;
  }
  if (m.end == WorkEnd::DoneEarlier) {
    v.result = EntryOutcome::Result::Succeeded;
    v.succeeded = true;
    v.madeDestination = true;
    return v;
  }
  // Without a success, the recording goes back where the user listed it.
  v.nameBack = true;
  if (m.end != WorkEnd::Disposed && m.end != WorkEnd::NotDisposed) {
    v.problem = true;
    return v;
  }
  v.problem = m.end == WorkEnd::NotDisposed;
  v.madeDestination = m.diverted.empty() && m.destinationComplete;
  // The temporary WAV that could not take the destination's name or go is
  // said with the disposal: it was there, and whole.
  if (m.end == WorkEnd::NotDisposed) return v;
  // The output stage could not open the temporary WAV.
  if (!m.pipelineResult) {
    v.result = EntryOutcome::Result::NothingToDo;
    return v;
  }
  // Another file took the destination's name meanwhile: it was kept, and so
  // is the source; the restored file has a free name.
  if (!m.diverted.empty()) {
    v.result = EntryOutcome::Result::DestinationDiverted;
    v.problem = true;
    return v;
  }
  // Whatever the output stage said, a destination that is not there is no
  // success; what this entry left under the name does not stay there.
  if (!DestinationMadeAsAsked(m)) {
    v.destination = EntryVerdict::Destination::RemoveCommitted;
    v.result = EntryOutcome::Result::DestinationNotCreated;
    v.problem = true;
    return v;
  }
  if (DestinationReadBackDue(m) && !JudgeReadBack(m, v)) return v;
  v.result = EntryOutcome::Result::Succeeded;
  v.succeeded = true;
  v.nameBack = false;
  if (ShortfallKeepsSource(m.shortfall)) v.problem = true;
  JudgeSource(m, v);
  return v;
}

}  // namespace velmarod
