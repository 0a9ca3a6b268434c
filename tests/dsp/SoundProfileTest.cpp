// Whether a restored file still holds the sound of its source, weighed on
// their profiles alone. The recordings are made here from a score of notes
// whose partials are rendered one by one, so that a filter is the partials
// it lets through and another sample rate is the same score rendered again:
// what each case must hold is known without any filter of the program. The
// figures (band powers, shares as the ear weighs them, a gain, a delay) are
// worked out by hand or from the standard A-weighting table.
#include "dsp/SoundProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/SampleLevels.h"

using namespace velmarod;

namespace {

// Interleaved samples on the program's scale.
struct Recording {
  uint32_t rate = 44100;
  unsigned channels = 2;
  std::vector<double> samples;
  size_t Frames() const { return samples.size() / channels; }
};

// Pseudo-random numbers of a seed, the same on every machine.
struct Random {
  uint32_t state;
  double Uniform() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  }
  double Gauss() {
    const double u = std::max(Uniform(), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * Uniform());
  }
};

// One partial of a note: from `start` s for `length` s, decaying.
struct Partial {
  double start, length, frequency, amplitude, phase, pan;
};

// A score of chords: two or three voices at a time, a new chord every 0.15
// to 0.45 s, each note with 10 harmonics and some air above 15 kHz, panned;
// different for each seed.
std::vector<Partial> Score(uint32_t seed, double seconds) {
  Random random{seed};
  const double notes[] = {55, 73.4, 82.4, 98, 110, 146.8, 164.8, 196, 220, 293.7, 329.6, 392, 440, 587.3, 659.3};
  std::vector<Partial> partials;
  for (double start = 0.0; start < seconds;) {
    const double length = 0.15 + 0.3 * random.Uniform();
    const int voices = 2 + static_cast<int>(random.Uniform() * 2);
    for (int v = 0; v < voices; ++v) {
      const double f = notes[static_cast<int>(random.Uniform() * 15)];
      const double a = 0.05 + 0.1 * random.Uniform();
      const double pan = 0.2 + 0.6 * random.Uniform();
      for (int h = 1; h <= 10; ++h) {
        partials.push_back({start, 2.0 * length, h * f, a / std::pow(h, 1.2), 2.0 * std::numbers::pi *
                                                                                  random.Uniform(), pan});
      }
      // The air of the note, high above its harmonics.
      for (double air : {15500.0, 17000.0}) {
        partials.push_back({start, 2.0 * length, air * (1.0 + 0.01 * v), 0.002, 2.0 * std::numbers::pi *
                                                                                random.Uniform(), pan});
      }
    }
    start += length;
  }
  return partials;
}

// What a filter makes of a partial of frequency f: the factor of its amplitude.
using Filter = std::function<double(double)>;
const Filter kAll = [](double) { return 1.0; };

// The score rendered at a rate, through a filter, in stereo (or both
// channels the same: a mono record digitised as stereo).
Recording Render(const std::vector<Partial>& score, uint32_t rate, double seconds, const Filter& filter = kAll,
                 bool mono = false) {
  Recording r;
  r.rate = rate;
  r.samples.assign(2 * static_cast<size_t>(seconds * rate), 0.0);
  for (const Partial& p : score) {
    const double gain = filter(p.frequency);
    if (gain == 0.0 || p.frequency >= 0.5 * rate) continue;
    const size_t from = static_cast<size_t>(p.start * rate);
    const size_t to = std::min(r.Frames(), static_cast<size_t>((p.start + p.length) * rate));
    const double left = mono ? 0.5 : p.pan, right = mono ? 0.5 : 1.0 - p.pan;
    for (size_t i = from; i < to; ++i) {
      const double t = static_cast<double>(i) / rate - p.start;
      const double x = gain * p.amplitude * std::exp(-4.0 * t) * std::min(1.0, 200.0 * t) *
                       std::sin(2.0 * std::numbers::pi * p.frequency * t + p.phase);
      r.samples[2 * i] += left * x;
      r.samples[2 * i + 1] += right * x;
    }
  }
  return r;
}

// Steady tones (frequency, amplitude) in both channels.
Recording Tones(const std::vector<std::pair<double, double>>& tones, double seconds, uint32_t rate = 44100) {
  Recording r;
  r.rate = rate;
  r.samples.assign(2 * static_cast<size_t>(seconds * rate), 0.0);
  for (size_t i = 0; i < r.Frames(); ++i) {
    for (const auto& [f, a] : tones) {
      const double x = a * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
      r.samples[2 * i] += x;
      r.samples[2 * i + 1] += x;
    }
  }
  return r;
}

Recording Plus(Recording r, const Recording& other) {
  for (size_t i = 0; i < r.samples.size(); ++i) r.samples[i] += other.samples[i];
  return r;
}

Recording Scaled(Recording r, double gain) {
  for (double& v : r.samples) v *= gain;
  return r;
}

// White noise at an RMS level, each channel its own.
Recording Noise(double rms, double seconds, uint32_t seed, uint32_t rate = 44100) {
  Random random{seed};
  Recording r;
  r.rate = rate;
  r.samples.resize(2 * static_cast<size_t>(seconds * rate));
  for (double& v : r.samples) v = rms * random.Gauss();
  return r;
}

// Clicks as a worn record has them: a few a second, a sample or two at
// nearly full scale.
Recording Clicks(double seconds, uint32_t seed) {
  Random random{seed};
  Recording r = Scaled(Noise(0.0, seconds, 1), 0.0);
  for (int k = 0; k < static_cast<int>(5 * seconds); ++k) {
    const size_t at = static_cast<size_t>(random.Uniform() * static_cast<double>(r.Frames() - 2));
    const unsigned c = random.Uniform() < 0.5 ? 0 : 1;
    r.samples[2 * at + c] = 0.9;
    r.samples[2 * at + 2 + c] = -0.6;
  }
  return r;
}

// The two channels made one, as a mono output averages them.
Recording Mono(const Recording& r) {
  Recording m;
  m.rate = r.rate;
  m.channels = 1;
  for (size_t i = 0; i < r.Frames(); ++i) m.samples.push_back(0.5 * (r.samples[2 * i] + r.samples[2 * i + 1]));
  return m;
}

Recording RightInverted(Recording r) {
  for (size_t i = 1; i < r.samples.size(); i += 2) r.samples[i] = -r.samples[i];
  return r;
}

// seconds of silence before the recording, as a coding and its decoder give.
Recording Delayed(Recording r, double seconds) {
  r.samples.insert(r.samples.begin(), r.channels * static_cast<size_t>(seconds * r.rate), 0.0);
  return r;
}

// The profile of a recording; with 16-bit samples, rounded to their steps.
SoundProfile ProfileOf(const Recording& r, bool bits16 = false) {
  SoundProfile p;
  p.Start(r.rate);
  if (bits16) p.NoteStep(1.0 / 32767.0);
  for (size_t i = 0; i < r.samples.size(); ++i) {
    const double v = bits16 ? std::round(r.samples[i] * 32767.0) / 32767.0 : r.samples[i];
    p.Take(v, static_cast<unsigned>(i % r.channels));
  }
  return p;
}

constexpr double kSeconds = 4.0;

// A band's power is the mean square of what lies in it, every channel added:
// a sine of amplitude a gives a^2 / 2 in each channel.
TEST(SoundProfile, ABandHoldsTheMeanSquareOfWhatLiesInIt) {
  const SoundProfile p = ProfileOf(Tones({{1000.0, 0.5}}, 2.0));
  ASSERT_EQ(p.BlockLength(), 2048u);
  ASSERT_GT(p.Blocks().size(), 80u);  // 2 s of blocks moving on by 1024 samples
  for (size_t i = 0; i < p.Blocks().size(); ++i) {
    const SoundProfile::Block& block = p.Blocks()[i];
    // The first and last blocks hold the tone's start and end.
    if (p.Middle(i) < 2048 || p.Middle(i) + 2048 > 88200) continue;
    EXPECT_NEAR(block.power[5], 2 * 0.125, 0.25 * 1e-3);
    for (size_t b = 0; b < kSoundBands; ++b) {
      if (b != 5) {
        EXPECT_LT(block.power[b], 0.25 * 1e-6) << "band " << b;
      }
    }
  }
  // The octaves: 31.25 Hz times powers of two, half an octave to either side.
  EXPECT_DOUBLE_EQ(SoundBandCentre(5), 1000.0);
  EXPECT_NEAR(SoundBandLow(0), 22.097, 1e-3);
  EXPECT_NEAR(SoundBandHigh(9), 22627.417, 1e-3);
  // 16-bit rounding alone: (1 / 32767)^2 / 12 in each channel, spread evenly
  // over the 1024 bins below the Nyquist frequency; the 1 kHz band holds bins
  // 33 to 65 (707 to 1414 Hz at 21.5 Hz a bin).
  SoundProfile rounded;
  rounded.Start(44100);
  rounded.NoteStep(1.0 / 32767.0);
  rounded.Take(0.0, 0);
  rounded.Take(0.0, 1);
  EXPECT_NEAR(rounded.RoundingPower(5), 2.0 / (12.0 * 32767.0 * 32767.0) * 33.0 / 1024.0, 1e-20);
}

// The band powers of a block, the slow way: a direct Fourier sum of each
// channel's Hann-windowed block, its bins added per band (from the first bin
// at or above the band's lower edge) and scaled to a mean square, every
// channel added. values holds interleaved samples on the program's scale.
struct SlowBlock {
  std::array<double, kSoundBands> power{};
  double whole = 0.0;
};

SlowBlock SlowBlockPowers(const std::vector<double>& values, unsigned channels, uint32_t rate, uint32_t n,
                          size_t first) {
  std::vector<double> cosines(n), sines(n), window(n);
  double squares = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    cosines[i] = std::cos(2.0 * std::numbers::pi * i / n);
    sines[i] = std::sin(2.0 * std::numbers::pi * i / n);
    window[i] = 0.5 - 0.5 * cosines[i];
    squares += window[i] * window[i];
  }
  const auto binOf = [&](double f) {
    return std::clamp(static_cast<uint32_t>(std::ceil(f * n / rate)), 1u, n / 2);
  };
  SlowBlock block;
  for (unsigned c = 0; c < channels; ++c) {
    for (uint32_t k = 1; k < n / 2; ++k) {
      double re = 0.0, im = 0.0;
      for (uint32_t i = 0; i < n; ++i) {
        const double x = values[(first + i) * channels + c] * window[i];
        re += x * cosines[(static_cast<uint64_t>(i) * k) % n];
        im -= x * sines[(static_cast<uint64_t>(i) * k) % n];
      }
      const double power = 2.0 * (re * re + im * im) / (n * squares);
      block.whole += power;
      for (size_t b = 0; b < kSoundBands; ++b) {
        if (k >= binOf(SoundBandLow(b)) && k < binOf(SoundBandHigh(b))) block.power[b] += power;
      }
    }
  }
  return block;
}

// The profile of a stream as the decoders and the reader of the restored
// file hand it over (in parts that end anywhere in a frame), in every sample
// layout, holds in each block what the slow sum gives for the same samples:
// a tone in one band, noise in all, and in float files samples that are no
// number taken as silence and samples far beyond any sound taken at 1e12.
TEST(SoundProfile, EveryBlockHoldsTheBandPowersOfItsWindowedSpectrum) {
  struct Layout {
    const char* name;
    uint16_t formatTag, bits;  // 0, 0: the MPEG decoder's fixed-point samples
    unsigned channels;
    uint32_t rate;
    size_t part;  // samples handed over at a time
  };
  const Layout layouts[] = {
      {"8-bit mono", 1, 8, 1, 11025, 333},
      {"16-bit stereo", 1, 16, 2, 44100, 7},
      // Many frames at a time, now and then beginning with a right sample.
      {"16-bit stereo in long parts", 1, 16, 2, 44100, 1001},
      {"24-bit stereo", 1, 24, 2, 48000, 1001},
      {"32-bit stereo", 1, 32, 2, 22050, 64},
      {"float, three channels", 3, 32, 3, 8000, 100},
      {"double stereo, with no number and huge values", 3, 64, 2, 8000, 5},
      {"fixed-point stereo", 0, 0, 2, 22050, 1152},
      // A channel at a time for longer than two blocks: each is analysed alone.
      {"fixed-point stereo at 8 kHz", 0, 0, 2, 8000, 1152},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    SoundProfile started;
    started.Start(l.rate);
    const uint32_t n = started.BlockLength();
    const size_t frames = 3 * static_cast<size_t>(n) + n / 2;
    Random random{7};
    // The samples as the file holds them, and on the program's scale.
    std::vector<uint8_t> bytes;
    std::vector<int32_t> fixed;
    std::vector<double> values;
    for (size_t i = 0; i < frames * l.channels; ++i) {
      const double t = static_cast<double>(i / l.channels) / l.rate;
      double x = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.1 * random.Gauss();
      x = std::clamp(x, -0.99, 0.99);
      if (l.formatTag == 1) {
        const int64_t full = l.bits == 8 ? 127 : (int64_t{1} << (l.bits - 1)) - 1;
        const int64_t s = std::llround(x * full);
        values.push_back(static_cast<double>(s) / full);
        const uint64_t stored = l.bits == 8 ? static_cast<uint64_t>(s + 128) : static_cast<uint64_t>(s);
        for (int k = 0; k < l.bits / 8; ++k) bytes.push_back(static_cast<uint8_t>(stored >> (8 * k)));
      } else if (l.formatTag == 3 && l.bits == 32) {
        const float f = static_cast<float>(x);
        values.push_back(f);
        bytes.resize(bytes.size() + 4);
        std::memcpy(bytes.data() + bytes.size() - 4, &f, 4);
      } else if (l.formatTag == 3) {
        double d = x;
        if (i == 1000) d = std::numeric_limits<double>::quiet_NaN();
        if (i == 3001) d = -1e300;
        values.push_back(std::isnan(d) ? 0.0 : std::clamp(d, -1e12, 1e12));
        bytes.resize(bytes.size() + 8);
        std::memcpy(bytes.data() + bytes.size() - 8, &d, 8);
      } else {
        const int32_t v = static_cast<int32_t>(std::llround(x * (1 << 28)));
        fixed.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(v), -28));
      }
    }
    SampleLevels levels;
    levels.profile.Start(l.rate);
    if (l.formatTag != 0) {
      const size_t width = l.bits / 8;
      for (size_t at = 0; at < bytes.size(); at += l.part * width) {
        ASSERT_TRUE(MeasureSamples(bytes.data() + at, std::min(l.part * width, bytes.size() - at), l.formatTag,
                                   l.bits, static_cast<uint16_t>(l.channels), levels));
      }
    } else {
      // The decoder hands over each channel of a frame in turn.
      for (size_t at = 0; at < frames; at += l.part) {
        for (unsigned c = 0; c < l.channels; ++c) {
          std::vector<int32_t> one;
          for (size_t i = at; i < std::min(frames, at + l.part); ++i) one.push_back(fixed[i * l.channels + c]);
          MeasureFixedPointSamples(one.data(), one.size(), 28, c, levels);
        }
      }
    }
    const std::vector<SoundProfile::Block>& blocks = levels.profile.Blocks();
    ASSERT_EQ(blocks.size(), 6u);  // moving on by half a block
    for (size_t j = 0; j < blocks.size(); ++j) {
      SCOPED_TRACE("block " + std::to_string(j));
      EXPECT_EQ(levels.profile.Middle(j), j * (n / 2) + n / 2);
      const SlowBlock want = SlowBlockPowers(values, l.channels, l.rate, n, j * (n / 2));
      // Single precision: within 1e-4 of each figure, and of 1e-6 of the
      // whole for the bands that hold little.
      EXPECT_NEAR(blocks[j].whole, want.whole, 1e-4 * want.whole);
      for (size_t b = 0; b < kSoundBands; ++b) {
        EXPECT_NEAR(blocks[j].power[b], want.power[b], 1e-4 * want.power[b] + 1e-6 * want.whole) << "band " << b;
      }
    }
  }
}

// The verdict on each thing a restoration can make of a recording.
TEST(SoundProfile, ARestorationHoldsTheSoundAndASettingThatTookTheMusicOutDoesNot) {
  const std::vector<Partial> score = Score(11, kSeconds);
  const Recording music = Render(score, 44100, kSeconds);
  const Recording hiss = Noise(0.01, kSeconds, 3);
  const Recording rumble = Tones({{12.0, 0.3}}, kSeconds);
  const Recording hum = Tones({{50.0, 0.05}}, kSeconds);
  const Recording record = Plus(Plus(music, hiss), rumble);
  const Recording monoRecord = Plus(Render(score, 44100, kSeconds, kAll, true), Noise(0.003, kSeconds, 5));
  // Six notches of Q 1 at -150 dB: each takes out f / 1.618 to f x 1.618.
  const Filter sixNotches = [](double f) {
    for (double centre : {100.0, 250.0, 600.0, 1500.0, 3500.0, 8000.0}) {
      if (f >= centre / 1.618 && f <= centre * 1.618) return 0.0;
    }
    return 1.0;
  };
  // What the comparison must find: the sound held, or lost, and how: bands
  // taken out (with float samples, nothing is left of them), bands too near
  // the rounding noise of 16-bit samples, a level that follows nothing of
  // the source's, or any of these (in 16 bits the rounding of what is left
  // leaves a little noise everywhere).
  enum Verdict { kHolds, kBandsGone, kBuried, kFollowsNothing, kLost };
  struct Case {
    const char* name;
    Recording source, destination;
    bool destination16;
    Verdict verdict;
  };
  const Filter below60 = [](double f) { return f < 60 ? 1.0 : 0.0; };
  const Filter above15k = [](double f) { return f >= 15000 ? 1.0 : 0.0; };
  const Filter outside100To15k = [](double f) { return f < 100 || f > 15000 ? 1.0 : 0.0; };
  const Filter bright = [](double f) { return f > 5600 ? 1.0 : 0.02; };
  const Case cases[] = {
      {"the same", music, music, false, kHolds},
      {"40 dB quieter", music, Scaled(music, 0.01), false, kHolds},
      {"40 dB quieter, in 16 bits", music, Scaled(music, 0.01), true, kHolds},
      {"a take 70 dB down in 16 bits, kept at its level", Scaled(music, 0.0003), Scaled(music, 0.0003), true,
       kHolds},
      {"80 dB quieter, in 16 bits: a few steps of its samples", music, Scaled(music, 0.0001), true, kBuried},
      {"6 dB louder, in 16 bits", Scaled(music, 0.5), music, true, kHolds},
      {"its hiss taken out", Plus(music, hiss), music, true, kHolds},
      {"its clicks taken out", Plus(music, Clicks(kSeconds, 9)), music, true, kHolds},
      {"rumble louder than the music taken out", Plus(music, rumble), music, true, kHolds},
      {"hum taken out", Plus(music, hum), music, true, kHolds},
      {"bass +16 dB, treble -16 dB", music,
       Render(score, 44100, kSeconds, [](double f) { return f < 200 ? 6.3 : f > 4000 ? 0.16 : 1.0; }), false, kHolds},
      {"at 22050 Hz", music, Render(score, 22050, kSeconds), false, kHolds},
      {"at 8000 Hz, filtered below 3600 Hz", music,
       Render(score, 8000, kSeconds, [](double f) { return f < 3600 ? 1.0 : 0.0; }), true, kHolds},
      {"at 96000 Hz", music, Render(score, 96000, kSeconds), false, kHolds},
      // A bright record, most of its weighted sound above 5.6 kHz: at 8000
      // Hz only the bands that both rates hold are compared.
      {"a bright record at 8000 Hz", Render(score, 44100, kSeconds, bright),
       Render(score, 8000, kSeconds, [&bright](double f) { return f < 3600 ? bright(f) : 0.0; }), true, kHolds},
      {"180 ms late, as a coding delays it", music, Delayed(music, 0.18), false, kHolds},
      {"everything above 8 kHz taken out", music,
       Render(score, 44100, kSeconds, [](double f) { return f < 8000 ? 1.0 : 0.0; }), true, kHolds},
      {"a mono record made mono", monoRecord, Mono(monoRecord), true, kHolds},
      {"a stereo record made mono", record, Mono(record), true, kHolds},
      {"everything above 20 Hz taken out, in 16 bits", record, rumble, true, kLost},
      {"everything above 60 Hz taken out", music, Render(score, 44100, kSeconds, below60), false, kBandsGone},
      {"everything above 60 Hz taken out, in 16 bits", music, Render(score, 44100, kSeconds, below60), true, kLost},
      {"everything below 15 kHz taken out", music, Render(score, 44100, kSeconds, above15k), false, kLost},
      {"everything below 15 kHz taken out, in 16 bits", music, Render(score, 44100, kSeconds, above15k), true, kLost},
      {"100 Hz to 15 kHz taken out", music, Render(score, 44100, kSeconds, outside100To15k), false, kBandsGone},
      {"100 Hz to 15 kHz taken out, in 16 bits", music, Render(score, 44100, kSeconds, outside100To15k), true, kLost},
      {"six notches at -150 dB, Q 1", music, Render(score, 44100, kSeconds, sixNotches), false, kBandsGone},
      {"six notches at -150 dB, Q 1, in 16 bits", music, Render(score, 44100, kSeconds, sixNotches), true, kLost},
      {"a reversed channel made mono: noise alone", RightInverted(monoRecord), Mono(RightInverted(monoRecord)),
       false, kFollowsNothing},
      {"a reversed channel made mono, in 16 bits", RightInverted(monoRecord), Mono(RightInverted(monoRecord)), true,
       kLost},
      {"another recording at the same level", music, Render(Score(12, kSeconds), 44100, kSeconds), false,
       kFollowsNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundComparison comparison =
        CompareSound(ProfileOf(c.source, true), ProfileOf(c.destination, c.destination16));
    ASSERT_TRUE(comparison.judged);
    EXPECT_EQ(comparison.Holds(), c.verdict == kHolds)
        << "held " << comparison.heldShare << ", in bands taken out " << comparison.removedShare
        << ", buried " << comparison.buriedShare << ", following nothing " << comparison.unfollowedShare;
    if (c.verdict == kHolds) {
      EXPECT_GT(comparison.heldShare, 0.9);
    } else {
      EXPECT_LT(comparison.heldShare, 0.2);
    }
    if (c.verdict == kBandsGone) {
      EXPECT_GT(comparison.removedShare, 0.8);
    }
    if (c.verdict == kBuried) {
      EXPECT_GT(comparison.buriedShare, 0.8);
    }
    if (c.verdict == kFollowsNothing) {
      EXPECT_GT(comparison.unfollowedShare, 0.8);
    }
  }
}

// The gain and the delay that match the destination to its source are
// found, and the shares are weighed as the ear weighs them: two tones of
// one amplitude at 500 Hz and 4 kHz stand at -3.2 and +1.0 dB of
// A-weighting, so the 4 kHz tone is 10^0.1 / (10^-0.32 + 10^0.1) = 72.4% of
// the sound. Tones hardly move: they are judged by their level alone.
TEST(SoundProfile, TheMatchIsFoundAndTheSharesAreWeighedAsTheEarHears) {
  const std::vector<Partial> score = Score(21, kSeconds);
  const Recording music = Render(score, 44100, kSeconds);
  const SoundComparison later = CompareSound(ProfileOf(music), ProfileOf(Delayed(Scaled(music, 0.1), 0.25)));
  EXPECT_NEAR(later.levelDb, -20.0, 0.1);
  // Found to within half a block (1024 samples): a block is in a frame or not.
  EXPECT_NEAR(later.lagSeconds, 0.25, 0.012);
  EXPECT_DOUBLE_EQ(later.heldShare, 1.0);

  const Recording both = Tones({{500.0, 0.2}, {4000.0, 0.2}}, 3.0);
  const double share4k = std::pow(10.0, 0.1) / (std::pow(10.0, -0.32) + std::pow(10.0, 0.1));
  const SoundComparison lowKept = CompareSound(ProfileOf(both), ProfileOf(Tones({{500.0, 0.2}}, 3.0)));
  EXPECT_NEAR(lowKept.removedShare, share4k, 0.005);
  EXPECT_NEAR(lowKept.heldShare, 1.0 - share4k, 0.005);
  EXPECT_TRUE(lowKept.bands[4].steady);
  EXPECT_FALSE(lowKept.Holds());
  const SoundComparison highKept = CompareSound(ProfileOf(both), ProfileOf(Tones({{4000.0, 0.2}}, 3.0)));
  EXPECT_NEAR(highKept.heldShare, share4k, 0.005);
  EXPECT_TRUE(highKept.Holds());
}

// A chained file's links, appended, are one recording; a link of another
// rate has no common time with the first, and nothing can be said.
TEST(SoundProfile, AppendedLinksAreOneRecording) {
  const Recording music = Render(Score(31, kSeconds), 44100, kSeconds);
  Recording first = music, second = music;
  const size_t half = music.samples.size() / 2 + 1;  // within a frame, so that the links are odd in length
  first.samples.resize(half - 1);
  second.samples.erase(second.samples.begin(), second.samples.begin() + static_cast<std::ptrdiff_t>(half - 1));
  SoundProfile links = ProfileOf(first);
  links.Append(ProfileOf(second));
  const SoundComparison chained = CompareSound(ProfileOf(music), links);
  EXPECT_TRUE(chained.judged);
  // The blocks of the second link lie where it begins, up to half a block
  // off those of the whole recording.
  EXPECT_NEAR(chained.lagSeconds, 0.0, 0.012);
  EXPECT_NEAR(chained.levelDb, 0.0, 0.1);
  EXPECT_DOUBLE_EQ(chained.heldShare, 1.0);

  // Each block's middle counts on from the frames of the links before its
  // own, also when a link joined to the first is itself made of two.
  Recording a = music, b = music, c = music;
  a.samples.resize(2 * 30001);
  b.samples.resize(2 * 20000 + 1);  // channel 0 one frame longer
  c.samples.resize(2 * 25000);
  SoundProfile three = ProfileOf(a), tail = ProfileOf(b);
  tail.Append(ProfileOf(c));
  three.Append(tail);
  const uint32_t step = three.BlockLength() / 2;
  const size_t inA = ProfileOf(a).Blocks().size(), inB = ProfileOf(b).Blocks().size();
  ASSERT_EQ(three.Blocks().size(), inA + inB + ProfileOf(c).Blocks().size());
  for (size_t i = 0; i < three.Blocks().size(); ++i) {
    const uint64_t want = i < inA          ? i * step + step
                          : i < inA + inB ? 30001 + (i - inA) * step + step
                                          : 30001 + 20001 + (i - inA - inB) * step + step;
    EXPECT_EQ(three.Middle(i), want) << i;
  }

  SoundProfile mixed = ProfileOf(first);
  Recording other = second;
  other.rate = 48000;
  mixed.Append(ProfileOf(other));
  EXPECT_FALSE(mixed.Measuring());
  EXPECT_FALSE(CompareSound(ProfileOf(music), mixed).judged);
}

// Nothing to weigh: no blocks, or a source without sound where both files
// can hold it.
TEST(SoundProfile, WithoutSoundToWeighNothingIsSaid) {
  const Recording music = Render(Score(41, kSeconds), 44100, kSeconds);
  EXPECT_FALSE(CompareSound(SoundProfile{}, ProfileOf(music)).judged);
  EXPECT_FALSE(CompareSound(ProfileOf(music), SoundProfile{}).judged);
  EXPECT_FALSE(CompareSound(ProfileOf(Scaled(music, 0.0)), ProfileOf(music)).judged);
  EXPECT_TRUE(CompareSound(ProfileOf(music), ProfileOf(Scaled(music, 0.0))).judged);
  EXPECT_FALSE(CompareSound(ProfileOf(music), ProfileOf(Scaled(music, 0.0))).Holds());
}

// The fold of two channels, (left + right) / 2, against the mean of their
// levels. Figures by hand, for white noise (every band alike, so that the
// ear's weighing changes nothing): one channel stored twice folds to itself
// (0 dB); two channels of equal level that share nothing fold to half their
// power (-3.01 dB), as a channel beside a silent one does exactly; one
// channel the other reversed folds to nothing; and a centre reversed in one
// channel, with a reverb of its own 15 dB down in each, folds to the two
// reverbs alone: 10 log10(0.5 x 10^-1.5 / (1 + 10^-1.5)) = -18.15 dB.
TEST(SoundProfile, AFoldOfTwoChannelsIsWeighedAgainstTheirLevels) {
  const auto stereo = [](const std::function<std::pair<double, double>(Random&)>& frame) {
    Recording r;
    Random random{77};
    for (size_t i = 0; i < static_cast<size_t>(kSeconds * r.rate); ++i) {
      const auto [left, right] = frame(random);
      r.samples.push_back(left);
      r.samples.push_back(right);
    }
    return r;
  };
  const double reverb = std::pow(10.0, -15.0 / 20.0);
  struct Case {
    const char* name;
    Recording recording;
    double dB, tolerance;
  };
  const Case cases[] = {
      {"one channel stored twice", stereo([](Random& g) {
         const double x = 0.1 * g.Gauss();
         return std::pair{x, x};
       }),
       0.0, 0.01},
      {"two channels that share nothing", stereo([](Random& g) { return std::pair{0.1 * g.Gauss(), 0.1 * g.Gauss()}; }),
       -3.01, 0.15},
      {"a channel beside a silent one", stereo([](Random& g) { return std::pair{0.1 * g.Gauss(), 0.0}; }), -3.01,
       0.01},
      {"a centre reversed in one channel, with its reverb", stereo([reverb](Random& g) {
         const double centre = 0.1 * g.Gauss();
         return std::pair{centre + 0.1 * reverb * g.Gauss(), -centre + 0.1 * reverb * g.Gauss()};
       }),
       -18.15, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ProfileOf(c.recording).FoldLevelDb(), c.dB, c.tolerance);
    EXPECT_NEAR(ProfileOf(c.recording, true).FoldLevelDb(), c.dB, c.tolerance + 0.05);
  }
  const Recording reversed = stereo([](Random& g) {
    const double x = 0.1 * g.Gauss();
    return std::pair{x, -x};
  });
  EXPECT_LT(ProfileOf(reversed).FoldLevelDb(), -60.0);

  // Two links of a chained file fold as the whole.
  const Recording& whole = cases[3].recording;
  Recording first = whole, second = whole;
  const size_t half = whole.samples.size() / 2;
  first.samples.resize(half);
  second.samples.erase(second.samples.begin(), second.samples.begin() + static_cast<std::ptrdiff_t>(half));
  SoundProfile links = ProfileOf(first);
  links.Append(ProfileOf(second));
  EXPECT_NEAR(links.FoldLevelDb(), ProfileOf(whole).FoldLevelDb(), 0.1);

  // A profile started without its fold holds the same blocks to the bit and
  // says nothing of the fold, also once joined to one that measured it.
  SoundProfile unfolded;
  unfolded.Start(whole.rate, false);
  for (size_t i = 0; i < whole.samples.size(); ++i) {
    unfolded.Take(whole.samples[i], static_cast<unsigned>(i % whole.channels));
  }
  const SoundProfile folded = ProfileOf(whole);
  ASSERT_FALSE(std::isnan(folded.FoldLevelDb()));
  EXPECT_TRUE(std::isnan(unfolded.FoldLevelDb()));
  ASSERT_EQ(unfolded.Blocks().size(), folded.Blocks().size());
  for (size_t i = 0; i < folded.Blocks().size(); ++i) {
    EXPECT_EQ(unfolded.Blocks()[i].power, folded.Blocks()[i].power) << i;
    EXPECT_EQ(unfolded.Blocks()[i].whole, folded.Blocks()[i].whole) << i;
  }
  SoundProfile joined = ProfileOf(first);
  joined.Append(unfolded);
  EXPECT_TRUE(std::isnan(joined.FoldLevelDb()));

  // Nothing to fold, or nothing above the rounding of the samples.
  Recording mono;
  mono.channels = 1;
  mono.samples.assign(44100, 0.1);
  EXPECT_TRUE(std::isnan(ProfileOf(mono).FoldLevelDb()));
  EXPECT_TRUE(std::isnan(ProfileOf(Scaled(whole, 0.0), true).FoldLevelDb()));
  EXPECT_TRUE(std::isnan(SoundProfile{}.FoldLevelDb()));
}

}  // namespace

namespace {

// The A-weighting of frequency f, as a factor of power (IEC 61672, 0 dB at 1 kHz).
double AWeighting(double f) {
  const double f2 = f * f;
  const double ra = 12194.0 * 12194.0 * f2 * f2 /
                    ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                     (f2 + 12194.0 * 12194.0));
  return ra * ra * std::pow(10.0, 0.2);
}

double SlowCorrelation(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = x.size();
  if (n < 2) return 0.0;
  double mx = 0.0, my = 0.0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i] / n;
    my += y[i] / n;
  }
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

// How well the destination's sound follows the source's when it comes `lag`
// seconds later, worked out the slow way from the blocks of two profiles of
// float samples (nothing to take off for rounding): each block's level in dB
// in each band both files hold (at least 60 dB below the band's mean power
// over the blocks) and its loudness (the bands weighed as the ear weighs
// them), averaged over the blocks whose middles fall in each 100 ms of the
// source; the correlation of the loudness, and of each band's level less the
// loudness, as much as the band's share of the source's sound, over the
// frames both hold; the loudness counts half.
class SlowMatch {
 public:
  SlowMatch(const SoundProfile& source, const SoundProfile& destination) : source_(source), destination_(destination) {
    const double nyquist = 0.5 * std::min(source.Rate(), destination.Rate());
    for (size_t b = 0; b < kSoundBands; ++b) {
      compared_[b] = SoundBandHigh(b) <= nyquist;
      weight_[b] = AWeighting(SoundBandCentre(b));
    }
    frames_ = static_cast<size_t>(std::floor(Seconds(source, source.Blocks().size() - 1) * 10.0)) + 1;
    // Each band's share: its power averaged in frames, over the frames.
    std::vector<std::array<double, kSoundBands>> power(frames_);
    std::vector<int> count(frames_, 0);
    for (size_t i = 0; i < source.Blocks().size(); ++i) {
      const SoundProfile::Block& block = source.Blocks()[i];
      const size_t t = static_cast<size_t>(std::floor(Seconds(source, i) * 10.0));
      for (size_t b = 0; b < kSoundBands; ++b) power[t][b] += block.power[b];
      ++count[t];
    }
    double all = 0.0;
    for (size_t t = 0; t < frames_; ++t) {
      for (size_t b = 0; b < kSoundBands; ++b) {
        if (!compared_[b] || count[t] == 0) continue;
        share_[b] += weight_[b] * power[t][b] / count[t];
        all += weight_[b] * power[t][b] / count[t];
      }
    }
    for (double& s : share_) s /= all;
  }

  double At(double lag) const {
    const Levels from = FrameLevels(source_, 0.0), to = FrameLevels(destination_, lag);
    std::array<std::vector<double>, kSoundBands + 1> x, y;
    for (size_t t = 0; t < frames_; ++t) {
      if (from.count[t] == 0 || to.count[t] == 0) continue;
      for (size_t k = 0; k <= kSoundBands; ++k) {
        x[k].push_back(k == kSoundBands ? from.level[t][k] : from.level[t][k] - from.level[t][kSoundBands]);
        y[k].push_back(k == kSoundBands ? to.level[t][k] : to.level[t][k] - to.level[t][kSoundBands]);
      }
    }
    double match = 0.5 * SlowCorrelation(x[kSoundBands], y[kSoundBands]);
    for (size_t b = 0; b < kSoundBands; ++b) match += 0.5 * share_[b] * SlowCorrelation(x[b], y[b]);
    return match;
  }

 private:
  struct Levels {
    std::vector<std::array<double, kSoundBands + 1>> level;  // the bands, then the loudness
    std::vector<int> count;
  };
  static double Seconds(const SoundProfile& p, size_t i) { return static_cast<double>(p.Middle(i)) / p.Rate(); }
  Levels FrameLevels(const SoundProfile& p, double lag) const {
    const auto powers = [&](const SoundProfile::Block& block) {
      std::array<double, kSoundBands + 1> power{};
      for (size_t b = 0; b < kSoundBands; ++b) {
        if (!compared_[b]) continue;
        power[b] = block.power[b];
        power[kSoundBands] += weight_[b] * block.power[b];
      }
      return power;
    };
    std::array<double, kSoundBands + 1> mean{};
    for (const SoundProfile::Block& block : p.Blocks()) {
      const auto power = powers(block);
      for (size_t k = 0; k <= kSoundBands; ++k) mean[k] += power[k] / p.Blocks().size();
    }
    Levels l;
    l.level.assign(frames_, {});
    l.count.assign(frames_, 0);
    for (size_t i = 0; i < p.Blocks().size(); ++i) {
      const SoundProfile::Block& block = p.Blocks()[i];
      const double t = std::floor((Seconds(p, i) - lag) * 10.0);
      if (t < 0.0 || t >= static_cast<double>(frames_)) continue;
      const auto power = powers(block);
      for (size_t k = 0; k <= kSoundBands; ++k) {
        l.level[static_cast<size_t>(t)][k] +=
            10.0 * std::log10(power[k] + std::max(1e-6 * mean[k], std::numeric_limits<double>::min()));
      }
      ++l.count[static_cast<size_t>(t)];
    }
    for (size_t t = 0; t < frames_; ++t) {
      for (double& v : l.level[t]) v /= std::max(l.count[t], 1);
    }
    return l;
  }

  const SoundProfile& source_;
  const SoundProfile& destination_;
  std::array<bool, kSoundBands> compared_{};
  std::array<double, kSoundBands> weight_{}, share_{};
  size_t frames_ = 0;
};

}  // namespace

// The delay of a destination is the one whose sound follows the source's
// best: against the slow measure of that match at every whole ms within a
// second either way, the comparison finds a delay as good as the best one
// there (within a hundredth of the match; the best lies within half a block
// of the known delay), and, over the steps it searches (20 ms, then 2 ms
// around the best of those), the very one the slow measure finds best.
TEST(SoundProfile, TheDelayFoundIsTheBestMatchOverEveryDelay) {
  const std::vector<Partial> score = Score(51, 8.0);
  const Recording music = Render(score, 44100, 8.0);
  struct Case {
    const char* name;
    Recording destination;
    double delay;
  };
  Recording early = music;
  early.samples.erase(early.samples.begin(), early.samples.begin() + 2 * 5292);  // 120 ms taken off its start
  const Case cases[] = {
      {"on time", music, 0.0},
      {"47 ms late, 6 dB down", Delayed(Scaled(music, 0.5), 0.047), 0.047},
      {"333 ms late", Delayed(music, 0.333), 0.333},
      {"733 ms late, made mono", Delayed(Mono(music), 0.733), 0.733},
      {"120 ms early", early, -0.12},
      {"at 22050 Hz, 180 ms late", Delayed(Render(score, 22050, 8.0), 0.18), 0.18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundProfile source = ProfileOf(music), destination = ProfileOf(c.destination);
    const SlowMatch match(source, destination);
    // Each delay's slow measure is taken once: the searches below ask for
    // most of them again.
    std::map<int, double> measured;
    const auto at = [&](int ms) {
      const auto known = measured.find(ms);
      if (known != measured.end()) return known->second;
      return measured[ms] = match.At(ms / 1000.0);
    };
    int best = 0;
    for (int ms = -1000; ms <= 1000; ++ms) {
      if (at(ms) > at(best)) best = ms;
    }
    EXPECT_NEAR(best / 1000.0, c.delay, 0.012);
    // The steps searched, the smaller delay first where two match alike.
    const auto search = [&](int around, int limit, int step) {
      int found = around;
      for (int k = 1; k * step <= limit; ++k) {
        for (int ms : {around + k * step, around - k * step}) {
          if (at(ms) > at(found)) found = ms;
        }
      }
      return found;
    };
    const int stepped = search(search(0, 1000, 20), 20, 2);
    // The delays shared out among threads, in any number, find the same
    // one, and the same comparison to the last bit.
    const SoundComparison alone = CompareSound(source, destination);
    for (unsigned threads : {1u, 2u, 3u, 8u, 200u}) {
      SCOPED_TRACE(threads);
      const SoundComparison comparison = CompareSound(source, destination, threads);
      ASSERT_TRUE(comparison.judged);
      EXPECT_EQ(std::lround(comparison.lagSeconds * 1000.0), stepped);
      EXPECT_GT(match.At(comparison.lagSeconds), at(best) - 0.01);
      EXPECT_NEAR(comparison.lagSeconds, c.delay, 0.012);
      EXPECT_EQ(comparison.lagSeconds, alone.lagSeconds);
      EXPECT_EQ(comparison.levelDb, alone.levelDb);
      EXPECT_EQ(comparison.heldShare, alone.heldShare);
      EXPECT_EQ(comparison.unfollowedShare, alone.unfollowedShare);
      EXPECT_EQ(comparison.removedShare, alone.removedShare);
      for (size_t b = 0; b < kSoundBands; ++b) EXPECT_EQ(comparison.bands[b].follows, alone.bands[b].follows);
    }
  }
}

// The bits of every figure of a profile's blocks, NaNs told apart.
std::vector<uint32_t> BitsOf(const SoundProfile& p) {
  std::vector<uint32_t> bits;
  for (const SoundProfile::Block& block : p.Blocks()) {
    for (float v : block.power) bits.push_back(std::bit_cast<uint32_t>(v));
    bits.push_back(std::bit_cast<uint32_t>(block.whole));
  }
  return bits;
}

// To the last bit, NaNs alike.
uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

void ExpectSameComparison(const SoundComparison& a, const SoundComparison& b) {
  EXPECT_EQ(a.judged, b.judged);
  EXPECT_EQ(Bits(a.lagSeconds), Bits(b.lagSeconds));
  EXPECT_EQ(Bits(a.levelDb), Bits(b.levelDb));
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(Bits(a.headroomDb), Bits(b.headroomDb));
  EXPECT_EQ(Bits(a.sourceHeadroomDb), Bits(b.sourceHeadroomDb));
  EXPECT_EQ(Bits(a.heldShare), Bits(b.heldShare));
  EXPECT_EQ(Bits(a.removedShare), Bits(b.removedShare));
  EXPECT_EQ(Bits(a.buriedShare), Bits(b.buriedShare));
  EXPECT_EQ(Bits(a.unfollowedShare), Bits(b.unfollowedShare));
  for (size_t k = 0; k < kSoundBands; ++k) {
    EXPECT_EQ(Bits(a.bands[k].share), Bits(b.bands[k].share)) << k;
    EXPECT_EQ(Bits(a.bands[k].levelDb), Bits(b.bands[k].levelDb)) << k;
    EXPECT_EQ(Bits(a.bands[k].follows), Bits(b.bands[k].follows)) << k;
    EXPECT_EQ(a.bands[k].held, b.bands[k].held) << k;
  }
}

// A profile held packed gives back the very blocks it held, whatever their
// figures: the steady and the jumping, silence, the smallest and the
// largest, infinities and NaNs, fewer blocks than a group or one more. While
// packed, its blocks are not read by mistake, and it is compared, folded and
// appended as it was.
TEST(SoundProfile, APackedProfileHoldsTheVeryBlocksItHeld) {
  const Recording music = Render(Score(61, kSeconds), 44100, kSeconds);
  // Samples straight into a profile, sample i of channel i % channels.
  const auto taken = [](unsigned channels, size_t frames, const std::function<double(size_t)>& sample) {
    SoundProfile p;
    p.Start(44100);
    for (size_t i = 0; i < frames * channels; ++i) p.Take(sample(i), static_cast<unsigned>(i % channels));
    return p;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Random random{5};
  struct Case {
    const char* name;
    SoundProfile profile;
  };
  SoundProfile chained = ProfileOf(music);
  Recording tail = music;
  tail.samples.resize(2 * 30001);
  chained.Append(ProfileOf(tail));
  const Case cases[] = {
      {"music", ProfileOf(music)},
      {"music in 16 bits", ProfileOf(music, true)},
      {"mono", ProfileOf(Mono(music))},
      {"two links", chained},
      {"noise, then silence, then noise",
       taken(2, 3 * 44100, [&](size_t i) { return i / 2 / 44100 == 1 ? 0.0 : 0.3 * random.Gauss(); })},
      {"a level that jumps by hundreds of dB from block to block",
       taken(1, 200 * 1024, [&](size_t i) { return (i / 1024) % 2 == 0 ? 1e-30 * random.Gauss() : 1e30; })},
      // Steps of 10 to 25 dB make differences of some tens of times the
      // others of their group: every count of ones up to the escape and past it.
      {"steady noise with a step up or down now and then",
       taken(1, 5000 * 1024, [&, level = 0.01](size_t i) mutable {
         if (i % (40 * 1024) == 0) {
           const double step = std::pow(10.0, (10.0 + 15.0 * random.Uniform()) / 20.0);
           level = level > 0.01 ? level / step : level * step;
         }
         return level * random.Gauss();
       })},
      {"infinities and NaNs among sounds",
       taken(2, 60 * 2048, [&](size_t i) {
         const size_t block = i / 2 / 2048;
         return block % 7 == 3 ? inf : block % 11 == 5 ? nan : block % 5 == 1 ? 1e-40 : random.Gauss();
       })},
      {"one block", taken(2, 2048, [&](size_t) { return random.Gauss(); })},
      {"one group", taken(2, 33 * 1024, [&](size_t) { return random.Gauss(); })},
      {"one group and one block", taken(2, 34 * 1024, [&](size_t) { return random.Gauss(); })},
  };
  const SoundProfile other = ProfileOf(Delayed(Scaled(music, 0.5), 0.047));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundProfile& open = c.profile;
    ASSERT_FALSE(open.Blocks().empty());
    SoundProfile packed = open;
    packed.Pack();
    EXPECT_TRUE(packed.Packed());
    EXPECT_EQ(packed.BlockCount(), open.Blocks().size());
    EXPECT_THROW(packed.Blocks(), std::logic_error);
    for (size_t i = 0; i < open.Blocks().size(); i += 17) EXPECT_EQ(packed.Middle(i), open.Middle(i)) << i;
    EXPECT_EQ(Bits(packed.FoldLevelDb()), Bits(open.FoldLevelDb()));
    ExpectSameComparison(CompareSound(packed, other), CompareSound(open, other));
    ExpectSameComparison(CompareSound(other, packed), CompareSound(other, open));
    ExpectSameComparison(CompareSound(packed, packed), CompareSound(open, open));
    // Taken no more.
    packed.Take(0.5, 0);
    EXPECT_EQ(packed.BlockCount(), open.Blocks().size());
    // Appended to another, or another appended to it.
    SoundProfile before = ProfileOf(music), beforeOpen = before;
    before.Append(packed);
    beforeOpen.Append(open);
    EXPECT_EQ(BitsOf(before), BitsOf(beforeOpen));
    SoundProfile after = packed, afterOpen = open;
    after.Append(other);
    afterOpen.Append(other);
    EXPECT_EQ(BitsOf(after), BitsOf(afterOpen));
    for (size_t i = 0; i < afterOpen.Blocks().size(); i += 13) EXPECT_EQ(after.Middle(i), afterOpen.Middle(i)) << i;

    packed.Unpack();
    EXPECT_FALSE(packed.Packed());
    EXPECT_EQ(BitsOf(packed), BitsOf(open));
    // Packed again, it is the same again.
    packed.Pack();
    packed.Pack();
    packed.Unpack();
    packed.Unpack();
    EXPECT_EQ(BitsOf(packed), BitsOf(open));
  }
  // Nothing to pack.
  SoundProfile empty;
  empty.Pack();
  EXPECT_FALSE(empty.Packed());
  EXPECT_TRUE(empty.Blocks().empty());
}
