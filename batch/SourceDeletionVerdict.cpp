#include "batch/SourceDeletionVerdict.h"

#include <algorithm>
#include <cmath>

namespace velmarod {

namespace {

// The ways a source falls short that keep it, in the order of their rank.
struct KeepRow {
  bool (*holds)(const SourceShortfall&);
  ShortfallKeep keep;
};

const KeepRow kKeepRows[] = {
    {[](const SourceShortfall& s) { return s.endsEarly; }, ShortfallKeep::EndsEarly},
    // A decode that gave the audio after the announced part too is told as
    // such, with how much it gave.
    {[](const SourceShortfall& s) { return !s.endsEarly && s.holdsMore && !s.decodedLong; }, ShortfallKeep::HoldsMore},
    {[](const SourceShortfall& s) { return s.bytesBeyond != 0; }, ShortfallKeep::BytesBeyond},
    {[](const SourceShortfall& s) { return s.nonFiniteSamples != 0; }, ShortfallKeep::NonFinite},
    {[](const SourceShortfall& s) { return s.decodedLong; }, ShortfallKeep::DecodesLonger},
    {[](const SourceShortfall& s) { return s.damaged; }, ShortfallKeep::Damaged},
    {[](const SourceShortfall& s) { return s.lengthUnchecked && !s.damaged; }, ShortfallKeep::LengthUnchecked},
};

// The different values channel c of a source holds at its own precision:
// those of a lossy coding as they round to the 16 bits its decoder vouches
// for, since what lies between them was never part of its recording.
uint32_t SourceValues(const SourceShortfall& source, uint32_t c) {
  const SampleLevels::Channel& channel = source.levels.channel[c];
  return source.precisionStep > 0.0 ? channel.sixteenBitValues.Count() : channel.values.Count();
}

// The fewest different values a channel of the destination holds where the
// channel of its source it was made of holds many at the source's own
// precision: the channel (first one on a tie) and its count; false when
// every channel holds enough.
bool CoarseChannel(const SourceShortfall& source, const SampleLevels& to, uint32_t& channel, uint32_t& values) {
  const SampleLevels& from = source.levels;
  bool found = false;
  for (uint32_t c = 0; c < std::min<uint32_t>(to.channels, SampleLevels::kRunChannels); ++c) {
    // A channel made of both channels of its source (mono from stereo) has
    // the values of the richer of them to lose.
    uint32_t sourceValues = 0;
    if (from.channels == to.channels) {
      sourceValues = SourceValues(source, c);
    } else {
      for (uint32_t k = 0; k < std::min<uint32_t>(from.channels, SampleLevels::kRunChannels); ++k) {
        sourceValues = std::max(sourceValues, SourceValues(source, k));
      }
    }
    const uint32_t held = to.channel[c].values.Count();
    if (held < kCoarseValues && sourceValues >= kManyValues && (!found || held < values)) {
      found = true;
      channel = c;
      values = held;
    }
  }
  return found;
}

// Whether the destination holds the two channels of its source folded into
// one: made mono for a WAV or MP3 output, or their centre kept by Stereo
// Modifiers.
bool ChannelsFolded(const SourceShortfall& source, const ReadBackResult& back, const RunShape& run) {
  if (source.levels.channels != 2) return false;
  const bool madeMono = back.levels.channels == 1 && (run.output == "WAV" || run.output == "MP3");
  const bool centreOnly = run.stereoModifiers && run.centerOnly;
  return madeMono || centreOnly;
}

// The level of the destination: only silence where its source holds sound,
// or a few steps of its samples.
// Whether a source holds sound at its own precision: a lossy coding's only
// where one of its samples rounds to a 16-bit value other than 0 (at half a
// step and more), below which its decoder vouches for nothing.
bool SourceSound(const SourceShortfall& source) {
  return source.levels.sound && (source.precisionStep <= 0.0 || source.levels.peak >= source.precisionStep / 2);
}

void JudgeLevel(const SourceShortfall& source, const ReadBackResult& back, DestinationVerdict& v) {
  // A source that could not be measured is taken to hold sound: silence
  // made of it is never passed for a success.
  if (!back.levels.sound && (!source.measured || SourceSound(source))) {
    v.silent = true;
    return;
  }
  v.coarse = source.measured && back.samplesAsWritten && !back.floatSamples &&
             CoarseChannel(source, back.levels, v.coarseChannel, v.coarseValues);
}

// A destination whose sound is no longer its source's: bands that carried
// the music taken out of it, a level over time that follows nothing of the
// source's (noise left where the music was), or a recording brought so far
// down that only a few steps of its samples are left. A gain, hiss and
// clicks taken out, a rumble or hum filter, another rate and a lossy coding
// leave it held. Without the measure of either sound, nothing is shown to
// be held.
void JudgeSound(const SoundComparison& c, DestinationVerdict& v) {
  if (c.unmeasured) {
    v.unweighed = true;
    return;
  }
  if (c.Holds()) return;
  v.lost = true;
  v.loss = c.buried                              ? SoundLoss::Buried
           : c.removedShare >= c.unfollowedShare ? SoundLoss::BandsTakenOut
                                                 : SoundLoss::FollowsNothing;
}

// Each channel brought to the target level by itself raises a channel of
// only hiss (a dead channel of a tape) as far as the music of the other.
void JudgeChannelRise(const SampleLevels& from, const SampleLevels& to, const RunShape& run, DestinationVerdict& v) {
  if (!run.normalizeVolume || !run.balanceChannels || from.channels != 2 || to.channels != 2) return;
  const double before = from.ChannelRmsDbfs(1) - from.ChannelRmsDbfs(0);
  const double after = to.ChannelRmsDbfs(1) - to.ChannelRmsDbfs(0);
  const double rise = after - before;
  if (!std::isfinite(rise) || !(std::fabs(rise) > kChannelRiseLimitDb)) return;
  v.channelRaised = true;
  v.raisedChannel = rise > 0 ? 1 : 0;
  v.riseDb = std::fabs(rise);
}

}  // namespace

ShortfallKeep ShortfallKeepOf(const SourceShortfall& shortfall) {
  for (const KeepRow& row : kKeepRows) {
    if (row.holds(shortfall)) return row.keep;
  }
  return ShortfallKeep::None;
}

bool ShortfallKeepsSource(const SourceShortfall& shortfall) {
  return ShortfallKeepOf(shortfall) != ShortfallKeep::None;
}

SourceKeep SourceKeepOf(const SourceShortfall& shortfall, bool earlierProblem, bool folderSyncFailed,
                        bool sourceChanged) {
  if (ShortfallKeepsSource(shortfall)) return SourceKeep::Shortfall;
  if (earlierProblem) return SourceKeep::EarlierProblem;
  // Until the folder is on the disk, a power cut could take the new file's
  // name with it, and the recording would be gone.
  if (folderSyncFailed) return SourceKeep::FolderNotOnDisk;
  // A source whose name no longer leads to the file that was processed is a
  // problem of the run: the user must look at it.
  if (sourceChanged) return SourceKeep::SourceChanged;
  return SourceKeep::None;
}

// A source's sample beyond full scale that was clipped lies at full scale,
// alone or in a flat top; the lone samples at full scale count up to the
// number of the source's samples beyond it, since a peak that a gain or a
// limiter brought to full scale lies there alone too.
Clipping ClippingOf(const SampleLevels& from, const ReadBackResult& back) {
  const SampleLevels& to = back.levels;
  // What a coded format's decoder gives beyond full scale is cut there when
  // the file is played.
  const uint64_t flat = back.samplesAsWritten ? to.atFlat : to.reachingFlat;
  const uint64_t reaching = to.atFullScale + (back.samplesAsWritten ? 0 : to.beyondFullScale);
  const uint64_t lone = reaching > flat ? reaching - flat : 0;
  Clipping c;
  c.beyondClipped = std::min(reaching, from.beyondFullScale);
  c.share = to.ShareOf(flat + std::min(lone, from.beyondFullScale));
  return c;
}

DestinationVerdict::State DestinationStateOf(const AudioLength* written, const ReadBackResult& back) {
  using State = DestinationVerdict::State;
  if (written == nullptr) return State::Unmeasured;
  if (!back.decoded) return State::Unread;
  if (!HoldsWrittenAudio(*written, back)) return State::NotWhole;
  if (back.samplesKnown && back.nonFiniteSamples != 0) return State::NotFinite;
  return State::Whole;
}

DestinationVerdict JudgeDestination(const AudioLength* written, const SourceShortfall& source,
                                    const ReadBackResult& back, const SoundComparison& comparison,
                                    const RunShape& run) {
  DestinationVerdict v;
  v.state = DestinationStateOf(written, back);
  if (v.state != DestinationVerdict::State::Whole || !back.samplesKnown) return v;
  v.folded = source.measured && ChannelsFolded(source, back, run);
  if (v.folded) v.foldDb = source.levels.profile.FoldLevelDb();
  JudgeLevel(source, back, v);
  if (!v.silent && !v.coarse) JudgeSound(comparison, v);
  if (!v.silent && !v.coarse && !v.lost && !v.unweighed) v.foldCancelled = v.folded && v.foldDb < -kFoldFallLimitDb;
  v.raised = RaisedPastFullScale(run.raised.volume, run.normalizeVolDb) ||
             RaisedPastFullScale(run.raised.frequency, run.gainFrequencyDb);
  if (!source.measured) return v;
  v.clipping = ClippingOf(source.levels, back);
  v.clipped = v.clipping.share - source.levels.ShareOf(source.levels.nearFullScale) > kClippedShareLimit;
  JudgeChannelRise(source.levels, back.levels, run, v);
  return v;
}

}  // namespace velmarod
