#pragma once
// Whether "Delete After Processing" may delete a source, judged from what
// was measured of it and of its destination (batch/SourceDeletionMeasures.h):
// a pure function of those measures and of the run's settings, which
// touches no file and writes no line, so that every rule can be tried on
// figures alone. What the user is told of a verdict is in
// batch/SourceDeletionWords.h.
#include <cstdint>

#include "batch/DestinationReadBack.h"
#include "batch/SourceDeletionMeasures.h"
#include "dsp/SampleLevels.h"
#include "dsp/SoundProfile.h"

namespace velmarod {

// What a source lacks that keeps it, of lowest rank first: when several
// hold, the first of them is told.
enum class ShortfallKeep {
  None,
  EndsEarly,        // it ends before the length that its header announces
  HoldsMore,        // it holds more audio than its header announces
  BytesBeyond,      // bytes that are no part of its file follow the audio its file states
  NonFinite,        // some of its samples were no number and were read as silence
  DecodesLonger,    // it decodes to more audio than its file states
  Damaged,          // it could not be decoded whole
  LengthUnchecked,  // its length cannot be checked against what was restored
};
ShortfallKeep ShortfallKeepOf(const SourceShortfall& shortfall);

// Whether what a source lacks keeps it from being deleted (it ends early,
// holds more than announced, was not decoded whole, had samples that were
// no number, or its length could not be checked).
bool ShortfallKeepsSource(const SourceShortfall& shortfall);

// Why a source restored with success is kept, in the order they are
// weighed: what it lacks, an earlier problem of the run, the folder of its
// new file not yet on the disk, its name no longer leading to the file that
// was processed.
enum class SourceKeep { None, Shortfall, EarlierProblem, FolderNotOnDisk, SourceChanged };
SourceKeep SourceKeepOf(const SourceShortfall& shortfall, bool earlierProblem, bool folderSyncFailed,
                        bool sourceChanged);

// A run that deletes its sources reads each destination back before its
// success: it must hold the audio written, within a frame of its format,
// and only finite samples; and it must still hold the sound of its source
// as the source's decoder gave it (a setting that brings a recording to
// silence, clips it or raises its noise must not cost the source):
// - not only silence where its source holds sound;
// - the sound of its source, as CompareSound (dsp/SoundProfile.h) weighs
//   their profiles: its level over time following the source's in the
//   bands that carry most of the source's sound, their overall levels
//   matched (so that any gain holds it), and no such band taken out; the
//   report names what to look at (Filter Frequencies for bands taken out,
//   the output's channels or Stereo Modifiers for channels that cancelled);
//   a comparison that could not be made because the sound of one of them
//   was not measured proves nothing, and does not pass;
// - in a WAV file, each channel holding at least kCoarseValues different
//   sample values where its source's channel holds kManyValues or more at
//   the source's own precision (a lossy coding's in 16 bits:
//   SourceShortfall::precisionStep): a recording far below the smallest
//   step of the destination's samples becomes a few steps of noise, however
//   loud they are, while one that was only a few such steps already lost
//   nothing;
// - no more than kClippedShareLimit of its samples clipped beyond the share
//   of loud samples in its source: those cut flat at full scale, and those
//   of its source beyond full scale that it holds at full scale (a float
//   file holds them as they are; a gain or a limiter that brought them into
//   range leaves few at full scale);
// - not raised past full scale by a step asked for more than it (a
//   "Normalize Vol dB" above 0, such as 20 where -20 was meant; a
//   "Gain Frequency" on top of the correction) that took more than
//   kRaisedBeyondLimit of its samples beyond it, to be clipped or squeezed
//   back by its limiter: most of the recording is flat, which the comparison
//   of levels over time passes. A loud level asked within full scale leaves
//   the music, however many of the samples its limiter holds back (half and
//   more of a loud record at 0 dB); the report names the step's setting from
//   kRaisedBeyondNamed on, whatever the level;
// - after Normalize Volume with "Balance Channels", no channel raised more
//   than kChannelRiseLimitDb against the other: the hiss of a dead channel
//   would become noise louder than the music.
// - when the two channels of its source were folded into one (a mono output,
//   or "Center channel only" of Stereo Modifiers), their fold no more than
//   kFoldFallLimitDb below the mean of their levels, weighed as the ear
//   hears them (SoundProfile::FoldLevelDb): two channels that share the
//   music fold within a few dB (one channel stored twice: 0, channels that
//   share nothing: -3), one of them in reversed polarity cancels it and
//   leaves only what the channels do not share, such as the reverb, whose
//   level follows the music so well that the sound comparison passes it.
inline constexpr double kClippedShareLimit = 0.001;
inline constexpr double kRaisedBeyondLimit = 0.5;
inline constexpr double kRaisedBeyondNamed = 0.01;

// Whether a step asked for more than full scale (settingDb above 0) took
// more than kRaisedBeyondLimit of the samples (share) beyond it.
inline bool RaisedPastFullScale(double share, int32_t settingDb) {
  return settingDb > 0 && share > kRaisedBeyondLimit;
}
inline constexpr uint32_t kCoarseValues = 8;
inline constexpr double kChannelRiseLimitDb = 40.0;
inline constexpr double kFoldFallLimitDb = 6.0;

// How a destination lost the sound of its source.
enum class SoundLoss {
  BandsTakenOut,   // bands that carried it lie far below the rest
  FollowsNothing,  // what is left follows nothing of it, as noise would
  Buried,          // all of it lies a few steps of its samples above their rounding
};

// The samples a destination clipped: those in flat tops at full scale, and
// those of its source beyond full scale that it holds at full scale.
struct Clipping {
  uint64_t beyondClipped = 0;  // of the source's samples beyond full scale
  double share = 0.0;          // of every sample of the destination, flat tops and
                               // beyondClipped together
};
Clipping ClippingOf(const SampleLevels& from, const ReadBackResult& back);

// The verdict on a destination read back.
struct DestinationVerdict {
  enum class State {
    Unmeasured,  // the length of the audio written is not known
    Unread,      // no decoder read audio from it
    NotWhole,    // it holds less (or more) than was written, beyond a frame of its
                 // format
    NotFinite,   // some of its samples are no number
    Whole,       // whole, of finite samples (its sound is judged below when they were
                 // looked at)
  } state = State::Unmeasured;

  // Of a whole destination whose samples were looked at: each measure that
  // fails. At most one of silent, coarse, lost, unweighed and foldCancelled
  // holds.
  bool silent = false;  // only silence, while its source holds sound
  bool coarse = false;  // a channel of a few sample values (coarseChannel, coarseValues)
  uint32_t coarseChannel = 0, coarseValues = 0;
  bool lost = false;  // the comparison found its source's sound gone (how: loss)
  SoundLoss loss = SoundLoss::FollowsNothing;
  bool unweighed = false;  // no comparison: the sound of one of them was not measured
  bool folded = false;         // the two channels of its source folded into one
  double foldDb = 0.0;         // their fold against the mean of their levels (a source measured)
  bool foldCancelled = false;  // ... far below it
  bool clipped = false;        // more samples clipped than its source holds loud (clipping)
  Clipping clipping;
  bool raised = false;         // a step raised it past full scale (RaisedPastFullScale)
  bool channelRaised = false;  // a channel raised far against the other (raisedChannel, riseDb)
  uint32_t raisedChannel = 0;
  double riseDb = 0.0;

  // Whole, but without the sound of its source, or nothing proves it holds
  // it: it stays, and so does its source.
  bool SoundLost() const {
    return silent || coarse || lost || unweighed || foldCancelled || clipped || raised || channelRaised;
  }
};

// written: the audio the run wrote, or null when it could not be measured;
// back: the destination as ReadBackDestination read it (unused without
// written); comparison: its sound against its source's (CompareWithSource,
// asked only of a whole destination whose samples were looked at); run: the
// settings it was made with.
DestinationVerdict::State DestinationStateOf(const AudioLength* written, const ReadBackResult& back);
DestinationVerdict JudgeDestination(const AudioLength* written, const SourceShortfall& source,
                                    const ReadBackResult& back, const SoundComparison& comparison, const RunShape& run);

}  // namespace velmarod
