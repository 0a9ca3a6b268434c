// The verdict on a source and its destination from figures alone: which
// lack of a source is told when several hold, what keeps a source restored
// with success, and each rule a destination read back is judged by. No file
// is made: every row is a set of measures, and the verdict it must give
// follows from the rules of a run that deletes its sources.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "batch/SourceDeletionVerdict.h"

using namespace velmarod;

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint64_t kWritten = 3 * kRate;  // three seconds were written

// Each row sets some fields on a fresh SourceShortfall and expects the one keep reason that ranks
// lowest among them. The rows pair causes to fix the ranking: EndsEarly before HoldsMore,
// HoldsMore before Damaged, NonFinite before DecodesLonger before Damaged, and Damaged before
// LengthUnchecked.
TEST(SourceDeletionVerdict, TheLackOfLowestRankIsTold) {
  struct Row {
    const char* name;
    // set changes the default SourceShortfall that the loop builds, so a row names only the fields
    // that differ from it.
    std::function<void(SourceShortfall&)> set;
    ShortfallKeep keep;
  };
  const std::vector<Row> rows = {
      {"nothing lacks", [](SourceShortfall&) {}, ShortfallKeep::None},
      {"beyond full scale alone keeps nothing",
       [](SourceShortfall& s) {
         // Even with the source measured, five samples beyond full scale are expected to give
         // None, so that count alone keeps no source.
         s.measured = true;
         s.levels.beyondFullScale = 5;
       },
       ShortfallKeep::None},
      {"ends early", [](SourceShortfall& s) { s.endsEarly = true; }, ShortfallKeep::EndsEarly},
      {"ends early and holds more",
       [](SourceShortfall& s) {
         s.endsEarly = true;
         s.holdsMore = true;
       },
       ShortfallKeep::EndsEarly},
      {"holds more and damaged",
       [](SourceShortfall& s) {
         s.holdsMore = true;
         s.damaged = true;
       },
       ShortfallKeep::HoldsMore},
      {"samples no number and damaged",
       [](SourceShortfall& s) {
         // nonFiniteSamples is a count, not a flag. Here two such samples are expected to be told
         // ahead of the damage set beside them.
         s.nonFiniteSamples = 2;
         s.damaged = true;
       },
       ShortfallKeep::NonFinite},
      {"decodes longer than its file states, so damaged",
       [](SourceShortfall& s) {
         // A decode longer than the file states comes with damaged set, and the more specific
         // DecodesLonger is expected to be told over plain Damaged.
         s.decodedLong = true;
         s.damaged = true;
       },
       ShortfallKeep::DecodesLonger},
      {"samples no number and decodes longer",
       [](SourceShortfall& s) {
         // With both a non-finite sample and a long decode set, NonFinite is expected, which
         // places it above DecodesLonger.
         s.nonFiniteSamples = 1;
         s.decodedLong = true;
         s.damaged = true;
       },
       ShortfallKeep::NonFinite},
      {"damaged and length unchecked",
       [](SourceShortfall& s) {
         s.damaged = true;
         s.lengthUnchecked = true;
       },
       ShortfallKeep::Damaged},
      {"length unchecked", [](SourceShortfall& s) { s.lengthUnchecked = true; }, ShortfallKeep::LengthUnchecked},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE adds the row's name to any failure inside this iteration, so a failing
    // expectation shows which row broke.
    SCOPED_TRACE(row.name);
    SourceShortfall s;
    row.set(s);
    EXPECT_EQ(ShortfallKeepOf(s), row.keep);
    // The two functions must agree: a source is kept exactly when a reason other than None is
    // told.
    EXPECT_EQ(ShortfallKeepsSource(s), row.keep != ShortfallKeep::None);
  }
}

// Going down the rows, each one turns off the cause told by the row before it and keeps every
// later cause on. The expected reasons therefore rank the causes: the shortfall, an earlier
// problem, a failed folder sync, then a changed source.
TEST(SourceDeletionVerdict, WhatKeepsASourceRestoredWithSuccess) {
  // The single shortfall used by rows that lack something; endsEarly alone keeps a source, as the
  // first test expects.
  SourceShortfall lacking;
  lacking.endsEarly = true;
  struct Row {
    const char* name;
    bool lacks, earlierProblem, folderSyncFailed, sourceChanged;
    SourceKeep keep;
  };
  const std::vector<Row> rows = {
      {"nothing", false, false, false, false, SourceKeep::None},
      {"its lack comes first", true, true, true, true, SourceKeep::Shortfall},
      {"an earlier problem", false, true, true, true, SourceKeep::EarlierProblem},
      {"its folder not on the disk", false, false, true, true, SourceKeep::FolderNotOnDisk},
      {"its name leads elsewhere", false, false, false, true, SourceKeep::SourceChanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows without a lack pass a default SourceShortfall, which the first test's "nothing lacks"
    // row expects to hold no shortfall.
    EXPECT_EQ(SourceKeepOf(row.lacks ? lacking : SourceShortfall{}, row.earlierProblem, row.folderSyncFailed,
                           row.sourceChanged),
              row.keep);
  }
}

// Levels of `channels` channels, each holding `values` different sample
// values, at an RMS level of rmsDb dBFS each, over kWritten frames.
SampleLevels LevelsOf(uint32_t channels, uint32_t values, double rmsDb) {
  // Builds levels that match the named RMS exactly. For example, -20 dBFS gives power 10^(-2) =
  // 0.01, and in stereo, samples = 2 × 24000 = 48000, so sumSquares = 480.
  SampleLevels l;
  l.channels = channels;
  l.samples = kWritten * channels;
  const double power = std::pow(10.0, rmsDb / 10.0);
  l.sumSquares = power * static_cast<double>(l.samples);
  // The levels count as sound when more than one value is taken or the RMS is above -300 dBFS.
  // LevelsOf(2, 1, -400) therefore comes out silent.
  l.sound = values > 1 || rmsDb > -300.0;
  for (uint32_t c = 0; c < channels; ++c) {
    l.channel[c].samples = kWritten;
    l.channel[c].sumSquares = power * kWritten;
    // The values are v/32767 for v from 0 upward: consecutive 16-bit steps written as floats. Each
    // channel thus holds exactly `values` distinct values; three gives 0, 1/32767 and 2/32767.
    for (uint32_t v = 0; v < values; ++v) l.channel[c].values.Take(v / 32767.0);
  }
  return l;
}

// A stereo source whose second channel is its first at 0.9 times, in the
// same or in reversed polarity, measured with the fold of its channels.
SourceShortfall StereoSource(bool reversed) {
  // The overall levels stay those of a -20 dBFS stereo source. Only the profile fed below carries
  // the relation between the two channels.
  SourceShortfall s;
  s.measured = true;
  s.levels = LevelsOf(2, 1000, -20.0);
  // The profile is started at the run's rate before any sample is taken. Take's second argument is
  // the channel index.
  s.levels.profile.Start(kRate);
  for (uint64_t i = 0; i < kWritten; ++i) {
    // A 440 Hz tone of amplitude 0.3 under a 3 Hz envelope that swings between 0 and 1. Summed
    // with the reversed channel, v − 0.9v leaves a tenth of v; in the same polarity, the sum is
    // 1.9 times v.
    const double v = 0.3 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate) *
                     (0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * static_cast<double>(i) / kRate));
    s.levels.profile.Take(v, 0);
    s.levels.profile.Take((reversed ? -0.9 : 0.9) * v, 1);
  }
  return s;
}

// A destination read back whole, its samples looked at: stereo 16-bit PCM
// as written, at -20 dBFS.
ReadBackResult WholeBack() {
  // Every field is set to the value the baseline rows need for the state Whole. found equals the
  // written length of kWritten frames at kRate, so the "whole" row needs no change.
  ReadBackResult back;
  back.decoded = true;
  back.found = {kWritten, kRate};
  back.samplesKnown = true;
  back.sound = true;
  back.levels = LevelsOf(2, 1000, -20.0);
  back.samplesAsWritten = true;
  back.bitsPerSample = 16;
  return back;
}

// A comparison that found the source's sound held.
SoundComparison Held() {
  // judged marks the comparison as made; a heldShare of 1.0 means all of the source's sound was
  // found held.
  SoundComparison c;
  c.judged = true;
  c.heldShare = 1.0;
  return c;
}

// Levels equal to WholeBack's, so the baseline pair of source and destination gives no rule
// anything to report.
SourceShortfall MeasuredSource() {
  SourceShortfall s;
  s.measured = true;
  s.levels = LevelsOf(2, 1000, -20.0);
  return s;
}

// WAV is the baseline output. Rows switch it to MP3 or EXT to show which outputs the fold rule
// covers.
RunShape WavRun() {
  RunShape run;
  run.output = "WAV";
  return run;
}

// Each row changes one field of the whole read-back. SoundLost is expected false in every state,
// so a destination that is not whole is never reported as lost sound.
TEST(SourceDeletionVerdict, ADestinationIsWholeOnlyWhenItHoldsWhatWasWritten) {
  const AudioLength written{kWritten, kRate};
  using State = DestinationVerdict::State;
  struct Row {
    const char* name;
    bool writtenKnown;
    std::function<void(ReadBackResult&)> set;
    State state;
  };
  const std::vector<Row> rows = {
      {"whole", true, [](ReadBackResult&) {}, State::Whole},
      {"written not measured", false, [](ReadBackResult&) {}, State::Unmeasured},
      {"not read", true, [](ReadBackResult& b) { b.decoded = false; }, State::Unread},
      {"a frame short", true, [](ReadBackResult& b) { b.found.frames = kWritten - 1; }, State::NotWhole},
      {"a frame short within its format's frame", true,
       [](ReadBackResult& b) {
         // One frame short with no tolerance is NotWhole. With toleranceFrames 1, the same
         // one-frame gap is expected to count as Whole.
         b.found.frames = kWritten - 1;
         b.toleranceFrames = 1;
       },
       State::Whole},
      {"a sample no number", true, [](ReadBackResult& b) { b.nonFiniteSamples = 1; }, State::NotFinite},
      {"samples not looked at", true,
       [](ReadBackResult& b) {
         // While samplesKnown is false, the non-finite count is expected to be ignored and the
         // state stays Whole.
         b.samplesKnown = false;
         b.nonFiniteSamples = 1;
       },
       State::Whole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadBackResult back = WholeBack();
    row.set(back);
    // The written length goes in as a pointer; the rows without a measured written length pass
    // nullptr and expect Unmeasured.
    const DestinationVerdict v =
        JudgeDestination(row.writtenKnown ? &written : nullptr, MeasuredSource(), back, Held(), WavRun());
    EXPECT_EQ(v.state, row.state);
    EXPECT_FALSE(v.SoundLost());
  }
}

TEST(SourceDeletionVerdict, EachRuleOfTheSoundOfADestination) {
  const AudioLength written{kWritten, kRate};
  // What fails, as a word each: silent, coarse, lost:<loss>, fold, clipped,
  // raised.
  struct Row {
    const char* name;
    std::function<void(SourceShortfall&, ReadBackResult&, SoundComparison&, RunShape&)> set;
    std::vector<std::string> fails;
  };
  // The verdict's flags become words in a fixed order. A row must list its failures in that same
  // order: silent, coarse, lost, unweighed, fold, clipped, raised.
  const auto failsOf = [](const DestinationVerdict& v) {
    std::vector<std::string> f;
    if (v.silent) f.push_back("silent");
    // The word carries the channel and its count of values; for example, "coarse 1 3" means
    // channel 1 holds three values.
    if (v.coarse) f.push_back("coarse " + std::to_string(v.coarseChannel) + " " + std::to_string(v.coarseValues));
    if (v.lost) {
      // Any loss other than Buried or BandsTakenOut is written as follows.
      f.push_back(v.loss == SoundLoss::Buried          ? "lost:buried"
                  : v.loss == SoundLoss::BandsTakenOut ? "lost:bands"
                                                       : "lost:follows");
    }
    if (v.unweighed) f.push_back("unweighed");
    if (v.foldCancelled) f.push_back("fold");
    if (v.clipped) f.push_back("clipped");
    if (v.raised) f.push_back("raised beyond");
    if (v.channelRaised) f.push_back("raised " + std::to_string(v.raisedChannel));
    return f;
  };
  using S = SourceShortfall;
  using B = ReadBackResult;
  using C = SoundComparison;
  using R = RunShape;
  const std::vector<Row> rows = {
      {"holds its source", [](S&, B&, C&, R&) {}, {}},
      {"only silence",
       [](S&, B& b, C&, R&) {
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {"silent"}},
      {"only silence of a source not measured",
       [](S& s, B& b, C&, R&) {
         // Resetting the source to default makes it unmeasured; the silent destination is still
         // expected to be reported.
         s = SourceShortfall{};
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {"silent"}},
      {"silence of silence",
       [](S& s, B& b, C&, R&) {
         // A silent source read back as silence loses nothing, so no failure is expected.
         s.levels = LevelsOf(2, 1, -400.0);
         s.levels.sound = false;
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {}},
      // A lossy coding whose every sample rounds to 0 in 16 bits holds no
      // sound its decoder vouches for; one whose loudest rounds to 1 does.
      {"silence of a lossy source silent in 16 bits",
       [](S& s, B& b, C&, R&) {
         // precisionStep marks the source as lossy. The float row below, without it, expects the
         // same 0.49-step peak to report silence.
         s.precisionStep = kSixteenBitStep;
         s.levels = LevelsOf(2, 1000, -110.0);
         s.levels.peak = 0.49 * kSixteenBitStep;
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {}},
      {"silence of a lossy source of a step in 16 bits",
       [](S& s, B& b, C&, R&) {
         s.precisionStep = kSixteenBitStep;
         s.levels = LevelsOf(2, 1000, -110.0);
         s.levels.peak = 0.5 * kSixteenBitStep;
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {"silent"}},
      {"silence of a float source silent in 16 bits",
       [](S& s, B& b, C&, R&) {
         s.levels = LevelsOf(2, 1000, -110.0);
         s.levels.peak = 0.49 * kSixteenBitStep;
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {"silent"}},
      {"a channel of three values",
       [](S&, B& b, C&, R&) {
         // Channel 1's values are emptied before three are taken, while channel 0 keeps its 1000
         // values, so only channel 1 is reported.
         b.levels.channel[1].values = DistinctValues{};
         for (const double v : {0.0, 1 / 32767.0, -1 / 32767.0}) b.levels.channel[1].values.Take(v);
       },
       {"coarse 1 3"}},
      {"a mono channel of three values from a stereo source",
       [](S&, B& b, C&, R&) { b.levels = LevelsOf(1, 3, -90.0); },
       {"coarse 0 3"}},
      {"few values in float samples",
       [](S&, B& b, C&, R&) {
         b.levels = LevelsOf(2, 3, -90.0);
         // Float samples are expected to be spared the coarse rule, whatever their count of
         // values.
         b.floatSamples = true;
       },
       {}},
      {"few values read through a lossy decoder",
       [](S&, B& b, C&, R&) {
         b.levels = LevelsOf(2, 3, -90.0);
         b.samplesAsWritten = false;
       },
       {}},
      {"few values of a source of few",
       [](S& s, B& b, C&, R&) {
         // The source holds 5 values per channel and the destination 3; a source of few values is
         // expected to excuse a destination of few.
         s.levels = LevelsOf(2, 5, -90.0);
         b.levels = LevelsOf(2, 3, -90.0);
       },
       {}},
      // A lossy coding holds no more than 16 bits: its float samples of many
      // values that round to a few 16-bit ones lost nothing in a few.
      {"few values of a lossy source of few in 16 bits",
       [](S& s, B& b, C&, R&) {
         s.precisionStep = kSixteenBitStep;
         for (uint32_t c = 0; c < 2; ++c) {
           // Each channel gets 9 distinct 16-bit values, while its float values stay the 1000 from
           // MeasuredSource.
           for (uint32_t v = 0; v < 9; ++v) s.levels.channel[c].sixteenBitValues.Take(v);
         }
         b.levels = LevelsOf(2, 3, -90.0);
       },
       {}},
      {"few values of a lossy source of many in 16 bits",
       [](S& s, B& b, C&, R&) {
         s.precisionStep = kSixteenBitStep;
         for (uint32_t c = 0; c < 2; ++c) {
           // kManyValues 16-bit values per channel are expected to make the three values read back
           // count as coarse.
           for (uint32_t v = 0; v < kManyValues; ++v) s.levels.channel[c].sixteenBitValues.Take(v);
         }
         b.levels = LevelsOf(2, 3, -90.0);
       },
       {"coarse 0 3"}},
      // A float file's samples are its own, however few they are in 16 bits.
      {"few values of a float source of few in 16 bits",
       [](S& s, B& b, C&, R&) {
         // Without precisionStep, the source counts as float, so its nine 16-bit values excuse
         // nothing.
         for (uint32_t c = 0; c < 2; ++c) {
           for (uint32_t v = 0; v < 9; ++v) s.levels.channel[c].sixteenBitValues.Take(v);
         }
         b.levels = LevelsOf(2, 3, -90.0);
       },
       {"coarse 0 3"}},
      {"buried in its rounding",
       [](S&, B&, C& c, R&) {
         c.heldShare = 0.0;
         c.buried = true;
       },
       {"lost:buried"}},
      {"bands taken out",
       [](S&, B&, C& c, R&) {
         // A held share of 0.2 with 0.8 removed is expected to report the loss as bands taken out.
         c.heldShare = 0.2;
         c.removedShare = 0.8;
       },
       {"lost:bands"}},
      {"follows nothing",
       [](S&, B&, C& c, R&) {
         // With 0.3 held, 0.1 removed and 0.6 unfollowed, the loss is expected as follows rather
         // than as bands.
         c.heldShare = 0.3;
         c.removedShare = 0.1;
         c.unfollowedShare = 0.6;
       },
       {"lost:follows"}},
      {"half held",
       [](S&, B&, C& c, R&) {
         // A held share exactly at kHeldShareLimit is expected to pass, so the limit itself counts
         // as held.
         c.heldShare = kHeldShareLimit;
         c.unfollowedShare = 0.5;
       },
       {}},
      {"not judged", [](S&, B&, C& c, R&) { c = SoundComparison{}; }, {}},
      // A profile that was never measured proves nothing: the comparison
      // it could not make is no pass.
      {"a sound not measured",
       [](S&, B&, C& c, R&) {
         c = SoundComparison{};
         c.unmeasured = true;
       },
       {"unweighed"}},
      {"a sound not measured, and silence",
       [](S&, B& b, C& c, R&) {
         c = SoundComparison{};
         // Silence is reported alone here; unweighed is not added beside it.
         c.unmeasured = true;
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
       },
       {"silent"}},
      {"silence comes before the comparison",
       [](S&, B& b, C& c, R&) {
         b.levels = LevelsOf(2, 1, -400.0);
         b.levels.sound = false;
         // Silence with nothing held gives only silent, so the comparison's loss is not reported
         // as well.
         c.heldShare = 0.0;
       },
       {"silent"}},
      {"clipped flat",
       [](S&, B& b, C&, R&) { b.levels.atFullScale = b.levels.atFlat = b.levels.samples / 100; },
       {"clipped"}},
      {"flat tops no more than its source holds loud",
       [](S& s, B& b, C&, R&) {
         b.levels.atFullScale = b.levels.atFlat = b.levels.samples / 100;
         // A source with as many samples near full scale as the destination has flat tops is
         // expected to excuse them.
         s.levels.nearFullScale = s.levels.samples / 100;
       },
       {}},
      {"its source's samples beyond full scale held at it",
       [](S& s, B& b, C&, R&) {
         // One fiftieth of the samples, 960, lie beyond full scale in the source; held at full
         // scale in the destination, they still count as clipped.
         s.levels.beyondFullScale = s.levels.samples / 50;
         b.levels.atFullScale = s.levels.beyondFullScale;
       },
       {"clipped"}},
      {"a lossy decoder's overshoots reaching full scale in flat tops",
       [](S&, B& b, C&, R&) {
         b.samplesAsWritten = false;
         b.levels.beyondFullScale = b.levels.reachingFlat = b.levels.samples / 100;
       },
       {"clipped"}},
      // A step asked for more than full scale that took more than half of
      // the samples beyond it, clipped or squeezed back by its limiter
      // (whose result holds few samples at full scale): a source not
      // measured is no exception. A level asked within full scale leaves
      // the music, however many samples its limiter held back.
      {"\"Normalize Vol dB\" 20 took 70% beyond full scale",
       [](S&, B&, C&, R& r) {
         r.normalizeVolDb = 20;
         r.raised.volume = 0.7;
       },
       {"raised beyond"}},
      {"\"Gain Frequency\" 6 took 70% beyond full scale",
       [](S&, B&, C&, R& r) {
         r.gainFrequencyDb = 6;
         r.raised.frequency = 0.7;
       },
       {"raised beyond"}},
      {"\"Normalize Vol dB\" 0 took 90% beyond full scale",
       [](S&, B&, C&, R& r) {
         // A level asked at 0 dB is expected to pass even with 90% of samples taken beyond full
         // scale.
         r.normalizeVolDb = 0;
         r.raised.volume = 0.9;
       },
       {}},
      {"\"Normalize Vol dB\" 20 and \"Gain Frequency\" 6 took half beyond full scale",
       [](S&, B&, C&, R& r) {
         r.normalizeVolDb = 20;
         r.gainFrequencyDb = 6;
         // Both steps at exactly kRaisedBeyondLimit are expected to pass, so only shares above the
         // limit are reported.
         r.raised.volume = r.raised.frequency = kRaisedBeyondLimit;
       },
       {}},
      {"\"Normalize Vol dB\" 20 took 70% of a source not measured beyond full scale",
       [](S& s, B&, C&, R& r) {
         s = SourceShortfall{};
         r.normalizeVolDb = 20;
         r.raised.volume = 0.7;
       },
       {"raised beyond"}},
      {"clipping of a source not measured is not weighed",
       [](S& s, B& b, C&, R&) {
         s = SourceShortfall{};
         b.levels.atFullScale = b.levels.atFlat = b.levels.samples / 100;
       },
       {}},
      {"a dead channel raised by Balance Channels",
       [](S& s, B&, C&, R& r) {
         // Only channel 1 is dead in the source. With Balance Channels on, the destination's
         // unchanged -20 dBFS on channel 1 is reported as raised.
         s.levels.channel[1].sumSquares = 1e-10 * kWritten;  // -100 dBFS
         r.normalizeVolume = r.balanceChannels = true;
       },
       {"raised 1"}},
      {"a dead channel left alone without Balance Channels",
       [](S& s, B&, C&, R& r) {
         s.levels.channel[0].sumSquares = 1e-10 * kWritten;
         r.normalizeVolume = true;
       },
       {}},
      {"channels far apart kept apart",
       [](S& s, B& b, C&, R& r) {
         // The destination keeps channel 0 as quiet as the source's, so balancing raised nothing
         // and nothing is reported.
         s.levels.channel[0].sumSquares = 1e-10 * kWritten;
         b.levels.channel[0].sumSquares = 1e-10 * kWritten;
         r.normalizeVolume = r.balanceChannels = true;
       },
       {}},
      {"reversed channels made mono",
       [](S& s, B& b, C&, R&) {
         s = StereoSource(true);
         // A -40 dBFS mono destination from a source whose reversed channels cancel when summed is
         // expected to be reported as a fold.
         b.levels = LevelsOf(1, 1000, -40.0);
       },
       {"fold"}},
      {"reversed channels made mono for an MP3",
       [](S& s, B& b, C&, R& r) {
         s = StereoSource(true);
         b.levels = LevelsOf(1, 1000, -40.0);
         r.output = "MP3";
       },
       {"fold"}},
      {"reversed channels made one by an external command",
       [](S& s, B& b, C&, R& r) {
         s = StereoSource(true);
         b.levels = LevelsOf(1, 1000, -40.0);
         // With EXT as the output, the fold rule is expected to stay silent for the same source
         // and destination.
         r.output = "EXT";
       },
       {}},
      {"reversed channels, centre only",
       [](S& s, B&, C&, R& r) {
         s = StereoSource(true);
         // Here the destination keeps its stereo levels; centre-only with stereo modifiers is
         // expected to be reported as a fold on its own.
         r.stereoModifiers = r.centerOnly = true;
       },
       {"fold"}},
      {"shared channels made mono",
       [](S& s, B& b, C&, R&) {
         s = StereoSource(false);
         b.levels = LevelsOf(1, 1000, -20.0);
       },
       {}},
      {"reversed channels kept stereo", [](S& s, B&, C&, R&) { s = StereoSource(true); }, {}},
      {"a comparison that fails comes before the fold",
       [](S& s, B& b, C& c, R&) {
         s = StereoSource(true);
         b.levels = LevelsOf(1, 1000, -40.0);
         // The failed comparison is reported and the fold is not, so a lost sound hides the fold.
         c.heldShare = 0.0;
         c.unfollowedShare = 1.0;
       },
       {"lost:follows"}},
      {"clipped and raised beside a lost sound",
       [](S& s, B& b, C& c, R& r) {
         // Clipping and a raised channel are reported beside a lost sound; they are not hidden the
         // way the fold is.
         c.heldShare = 0.0;
         c.buried = true;
         b.levels.atFullScale = b.levels.atFlat = b.levels.samples / 100;
         s.levels.channel[1].sumSquares = 1e-10 * kWritten;
         r.normalizeVolume = r.balanceChannels = true;
       },
       {"lost:buried", "clipped", "raised 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SourceShortfall source = MeasuredSource();
    ReadBackResult back = WholeBack();
    SoundComparison comparison = Held();
    RunShape run = WavRun();
    row.set(source, back, comparison, run);
    const DestinationVerdict v = JudgeDestination(&written, source, back, comparison, run);
    // ASSERT_EQ leaves the test function on failure, so the rows after a failing state are not
    // checked.
    ASSERT_EQ(v.state, DestinationVerdict::State::Whole);
    EXPECT_EQ(failsOf(v), row.fails);
    // SoundLost is expected true for any listed word, including unweighed, clipped and raised.
    EXPECT_EQ(v.SoundLost(), !row.fails.empty());
  }
}

}  // namespace
