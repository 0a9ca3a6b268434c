#pragma once
// What the samples of a recording hold, measured as they pass: how loud it is
// over its whole length (RMS), in all and in each channel, how many samples
// lie at full scale and how many of those are cut flat there, for float
// samples how many lie beyond full scale or are no number at all, and how
// many different values each channel holds, up to a few dozen. Every layout is measured on one scale,
// the program's own (full scale 1.0: 32767 in 16 bits, 255 in 8 bits), so
// that a recording and what was made of it in another layout compare directly.
#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/SoundProfile.h"

namespace velmarod {

// A sample whose magnitude reaches this lies at full scale: the largest value
// of 16-bit samples, and whatever rounds to it from a finer layout.
inline constexpr double kAtFullScale = 32766.5 / 32767.0;
// Loud enough to be brought to full scale by a coarser layout (8 bits) or the
// small overshoots of a lossy coding: a source's own loud samples, against
// which the samples at full scale of what was made of it are weighed.
inline constexpr double kNearFullScale = 0.99;
// A waveform is cut flat where this many samples of a channel in a row lie at
// full scale on the same side. A peak brought to full scale (by a limiter,
// by normalising) touches it for a sample, rarely two.
inline constexpr int kFlatTopSamples = 3;
// The different values of a channel are counted up to this many: a recording
// holds far more, and a channel with fewer than a handful is too coarse for
// its sound. Past this count nothing more is looked up.
inline constexpr uint32_t kManyValues = 32;

// The different values among the samples of one channel, counted until
// kManyValues of them are found. A small table of their bit patterns (+0 and
// -0 are one value), looked up in a step or two per sample.
class DistinctValues {
 public:
  void Take(double v) {
    if (count_ < kManyValues) Insert(v);
  }
  // Every value the other table counted, counted here too.
  void Add(const DistinctValues& other);
  // How many different values were taken; kManyValues stands for that many or more.
  uint32_t Count() const { return count_; }

 private:
  static constexpr size_t kSlots = 2 * kManyValues;
  void Insert(double v);
  std::array<uint64_t, kSlots> keys_{};
  uint64_t used_ = 0;  // one bit per slot
  uint32_t count_ = 0;
};

struct SampleLevels {
  uint64_t samples = 0;          // every sample measured, those that are no number too
  double sumSquares = 0.0;       // of the finite samples
  double peak = 0.0;             // the largest finite magnitude
  uint64_t nearFullScale = 0;    // kNearFullScale <= |v| <= 1
  uint64_t atFullScale = 0;      // kAtFullScale <= |v| <= 1 (integer layouts: every extreme value)
  uint64_t beyondFullScale = 0;  // |v| > 1, which only float layouts hold
  uint64_t nonFinite = 0;        // float samples that are no finite number
  bool sound = false;            // a finite sample other than zero
  // Samples in flat tops: at full scale (atFlat), or at or beyond it
  // (reachingFlat, what playback makes of a lossy coding's overshoots).
  uint64_t atFlat = 0;
  uint64_t reachingFlat = 0;

  // Where the measure of interleaved samples stands between calls: the
  // channel of the next sample and, per channel, the run it is in (positive
  // above, negative below zero). Channels beyond the eighth share a run.
  static constexpr size_t kRunChannels = 8;
  struct Runs {
    std::array<int64_t, kRunChannels> at{};
    std::array<int64_t, kRunChannels> reaching{};
  };
  Runs runs;
  uint32_t nextChannel = 0;

  // Each channel by itself (channels beyond the eighth share the figures of
  // the one eight before them).
  struct Channel {
    uint64_t samples = 0;     // those that are no number too
    double sumSquares = 0.0;  // of the finite samples
    DistinctValues values;    // of the finite samples
    // Of the finite samples of an unrounded layout (float, fixed point), the
    // values they round to in 16 bits: what is left of them at the
    // precision a lossy decoder vouches for. Not counted for integer layouts.
    DistinctValues sixteenBitValues;
  };
  std::array<Channel, kRunChannels> channel{};
  uint32_t channels = 0;  // the most channels a measured stream held
  // Samples of a float or fixed-point layout were measured: samples that no
  // integer step rounded, finer than any recording may be.
  bool unrounded = false;

  // Where its sound lies in time and frequency, measured once the caller
  // has started it with the stream's rate (a sample that is no number is
  // taken as silence, as the decoders write it).
  SoundProfile profile;

  // Adds the figures of a measure of other samples (runs are not joined);
  // their profile is that of the stream that follows.
  void Add(const SampleLevels& other);
  // The RMS level over every sample measured, in dB of full scale; minus
  // infinity when nothing but silence (or nothing at all) was measured.
  double RmsDbfs() const;
  // count as a part of every sample measured (0 when none was).
  double ShareOf(uint64_t count) const;
  // The RMS level of channel c alone, as RmsDbfs.
  double ChannelRmsDbfs(uint32_t c) const;
};

// Measures the whole samples in bytes, laid out as a WAV file's data of the
// given format tag (1 PCM, 3 IEEE float), bits per sample (8, 16, 24, 32;
// float 32, 64) and channels, interleaved; a partial sample at the end is
// left out. Calls on the consecutive parts of one stream go on where the last
// one ended. Another layout is not measured: false.
bool MeasureSamples(const uint8_t* bytes, size_t byteCount, uint16_t formatTag, uint16_t bitsPerSample,
                    uint16_t channels, SampleLevels& levels);

// Measures fixed-point samples of one channel whose full scale is
// 2^fractionBits (the MPEG decoder's); like float samples, they may go beyond
// full scale.
void MeasureFixedPointSamples(const int32_t* values, size_t count, int fractionBits, unsigned channel,
                              SampleLevels& levels);

}  // namespace velmarod
