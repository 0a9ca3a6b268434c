#include "dsp/SampleLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/WaveFormat.h"

namespace velmarod {

namespace {

// The figures of one call, kept in locals so that the loop stays in registers.
struct Tally {
  double sumSquares = 0.0;
  double peak = 0.0;
  uint64_t near = 0;
  uint64_t at = 0;
  uint64_t beyond = 0;
  uint64_t nonFinite = 0;
  uint64_t atFlat = 0;
  uint64_t reachingFlat = 0;
  std::array<double, SampleLevels::kRunChannels> channelSquares{};
  // The channels whose different values are still being counted, one bit
  // each: a channel that has shown many costs no look-up any more.
  uint32_t counting = 0;

  explicit Tally(const SampleLevels& levels) {
    for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) {
      if (levels.channel[r].values.Count() < kManyValues) counting |= 1u << r;
    }
  }

  // One more sample of a run on the side of sign; the samples of a run count
  // once it is long enough to be a flat top.
  static void Extend(int64_t& run, int sign, uint64_t& flat) {
    run = run * sign > 0 ? run + sign : sign;
    const int64_t length = run * sign;
    if (length == kFlatTopSamples) {
      flat += kFlatTopSamples;
    } else if (length > kFlatTopSamples) {
      ++flat;
    }
  }

  // v on the program's scale, in channel r (its runs and its values in
  // levels). Integer layouts cannot go beyond full scale: their most negative
  // value, a hair past -1.0, is one of their extremes.
  template <bool kCanExceed>
  void Take(double v, size_t r, SampleLevels& levels) {
    int64_t& atRun = levels.runs.at[r];
    int64_t& reachingRun = levels.runs.reaching[r];
    if constexpr (kCanExceed) {
      if (!std::isfinite(v)) {
        ++nonFinite;
        atRun = reachingRun = 0;
        return;
      }
    }
    sumSquares += v * v;
    channelSquares[r] += v * v;
    if ((counting >> r) & 1u) {
      DistinctValues& values = levels.channel[r].values;
      values.Take(v);
      if (values.Count() >= kManyValues) counting &= ~(1u << r);
    }
    const double a = std::fabs(v);
    if (a > peak) peak = a;
    if (a < kNearFullScale) {
      atRun = reachingRun = 0;
      return;
    }
    const int sign = v > 0 ? 1 : -1;
    if (kCanExceed && a > 1.0) {
      ++beyond;
      atRun = 0;
      Extend(reachingRun, sign, reachingFlat);
      return;
    }
    ++near;
    if (a < kAtFullScale) {
      atRun = reachingRun = 0;
      return;
    }
    ++at;
    Extend(atRun, sign, atFlat);
    Extend(reachingRun, sign, reachingFlat);
  }

  void Into(SampleLevels& levels, uint64_t count) const {
    levels.samples += count;
    levels.sumSquares += sumSquares;
    levels.peak = std::max(levels.peak, peak);
    levels.nearFullScale += near;
    levels.atFullScale += at;
    levels.beyondFullScale += beyond;
    levels.nonFinite += nonFinite;
    levels.atFlat += atFlat;
    levels.reachingFlat += reachingFlat;
    for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) levels.channel[r].sumSquares += channelSquares[r];
    if (sumSquares > 0.0 || peak > 0.0) levels.sound = true;
  }
};

double LevelDbfs(double sumSquares, uint64_t samples) {
  if (samples == 0 || !(sumSquares > 0.0)) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sumSquares / static_cast<double>(samples));
}

// What the profile takes of a float sample: one that is no number as
// silence, as the decoders write it, and one beyond 1e12 (some 240 dB above
// full scale) at 1e12, since its single-precision sums of squares would
// overflow: no recording holds such values, but a damaged file may.
float ProfiledFloat(double v) {
  constexpr double kLargest = 1e12;
  return std::isfinite(v) ? static_cast<float>(std::clamp(v, -kLargest, kLargest)) : 0.0f;
}

// Measures count samples; read(p) gives each on the program's scale for the
// levels, raw(p) x scale the same for the profile (in single precision: a
// multiplication, where read divides).
template <bool kCanExceed, class Read, class Raw>
void MeasureEach(const uint8_t* bytes, size_t count, size_t width, uint16_t channels, Read read, Raw raw, float scale,
                 SampleLevels& levels) {
  Tally t(levels);
  const uint32_t n = std::max<uint32_t>(channels, 1);
  uint32_t c = levels.nextChannel % n;
  // Each channel's share of the samples: whole frames, and one more for the
  // channels from c on that the last partial frame reaches.
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t from = (k + n - c) % n;
    levels.channel[k % SampleLevels::kRunChannels].samples += count / n + (from < count % n ? 1 : 0);
  }
  levels.profile.TakeInterleaved(bytes, count, width, n, c, raw, scale);
  for (size_t i = 0; i < count; ++i) {
    t.Take<kCanExceed>(read(bytes + i * width), c % SampleLevels::kRunChannels, levels);
    if (++c == n) c = 0;
  }
  levels.nextChannel = c;
  levels.channels = std::max(levels.channels, n);
  t.Into(levels, count);
}

int16_t Le16(const uint8_t* p) {
  int16_t s;
  std::memcpy(&s, p, sizeof s);
  return s;
}

int32_t Le32(const uint8_t* p) {
  int32_t s;
  std::memcpy(&s, p, sizeof s);
  return s;
}

int32_t Le24(const uint8_t* p) {
  int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
  return (x & 0x800000) != 0 ? x - 0x1000000 : x;
}

}  // namespace

void DistinctValues::Insert(double v) {
  if (v == 0.0) v = 0.0;  // -0 is the value 0
  uint64_t key;
  std::memcpy(&key, &v, sizeof key);
  // Fibonacci hashing: the top bits of the product spread neighbouring values.
  size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 58) % kSlots;
  for (;; slot = (slot + 1) % kSlots) {
    const uint64_t bit = uint64_t{1} << slot;
    if ((used_ & bit) == 0) {
      used_ |= bit;
      keys_[slot] = key;
      ++count_;
      return;
    }
    if (keys_[slot] == key) return;
  }
}

void DistinctValues::Add(const DistinctValues& other) {
  for (size_t slot = 0; slot < kSlots; ++slot) {
    if ((other.used_ & (uint64_t{1} << slot)) == 0) continue;
    double v;
    std::memcpy(&v, &other.keys_[slot], sizeof v);
    Take(v);
  }
  // Values the other table no longer looked up were there too.
  if (other.count_ >= kManyValues) count_ = kManyValues;
}

void SampleLevels::Add(const SampleLevels& other) {
  samples += other.samples;
  atFlat += other.atFlat;
  reachingFlat += other.reachingFlat;
  sumSquares += other.sumSquares;
  peak = std::max(peak, other.peak);
  nearFullScale += other.nearFullScale;
  atFullScale += other.atFullScale;
  beyondFullScale += other.beyondFullScale;
  nonFinite += other.nonFinite;
  sound = sound || other.sound;
  for (size_t r = 0; r < kRunChannels; ++r) {
    channel[r].samples += other.channel[r].samples;
    channel[r].sumSquares += other.channel[r].sumSquares;
    channel[r].values.Add(other.channel[r].values);
  }
  channels = std::max(channels, other.channels);
  profile.Append(other.profile);
}

double SampleLevels::RmsDbfs() const { return LevelDbfs(sumSquares, samples); }

double SampleLevels::ChannelRmsDbfs(uint32_t c) const {
  const Channel& ch = channel[c % kRunChannels];
  return LevelDbfs(ch.sumSquares, ch.samples);
}

double SampleLevels::ShareOf(uint64_t count) const {
  return samples == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(samples);
}

bool MeasureSamples(const uint8_t* bytes, size_t byteCount, uint16_t formatTag, uint16_t bitsPerSample,
                    uint16_t channels, SampleLevels& levels) {
  if (formatTag == kWaveFormatIeeeFloat && bitsPerSample == 32) {
    const auto read = [](const uint8_t* p) {
      float f;
      std::memcpy(&f, p, sizeof f);
      return static_cast<double>(f);
    };
    MeasureEach<true>(bytes, byteCount / 4, 4, channels, read, [&](const uint8_t* p) { return ProfiledFloat(read(p)); },
                      1.0f, levels);
    return true;
  }
  if (formatTag == kWaveFormatIeeeFloat && bitsPerSample == 64) {
    const auto read = [](const uint8_t* p) {
      double d;
      std::memcpy(&d, p, sizeof d);
      return d;
    };
    MeasureEach<true>(bytes, byteCount / 8, 8, channels, read, [&](const uint8_t* p) { return ProfiledFloat(read(p)); },
                      1.0f, levels);
    return true;
  }
  if (formatTag != kWaveFormatPcm) return false;
  // One step of each integer layout on the program's scale.
  if (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32) {
    levels.profile.NoteStep(bitsPerSample == 8    ? 1.0 / 127.0
                            : bitsPerSample == 16 ? 1.0 / 32767.0
                            : bitsPerSample == 24 ? 1.0 / 8388607.0
                                                  : 1.0 / 2147483647.0);
  }
  switch (bitsPerSample) {
    case 8:
      MeasureEach<false>(
          bytes, byteCount, 1, channels, [](const uint8_t* p) { return (static_cast<double>(*p) - 128.0) / 127.0; },
          [](const uint8_t* p) { return static_cast<float>(*p) - 128.0f; }, 1.0f / 127.0f, levels);
      return true;
    case 16:
      MeasureEach<false>(bytes, byteCount / 2, 2, channels, [](const uint8_t* p) {
        return static_cast<double>(Le16(p)) / 32767.0;
      }, [](const uint8_t* p) { return static_cast<float>(Le16(p)); }, 1.0f / 32767.0f, levels);
      return true;
    case 24:
      MeasureEach<false>(
          bytes, byteCount / 3, 3, channels, [](const uint8_t* p) { return static_cast<double>(Le24(p)) / 8388607.0; },
          [](const uint8_t* p) { return static_cast<float>(Le24(p)); }, 1.0f / 8388607.0f, levels);
      return true;
    case 32:
      MeasureEach<false>(bytes, byteCount / 4, 4, channels, [](const uint8_t* p) {
        return static_cast<double>(Le32(p)) / 2147483647.0;
      }, [](const uint8_t* p) { return static_cast<float>(Le32(p)); }, 1.0f / 2147483647.0f, levels);
      return true;
    default:
      return false;
  }
}

void MeasureFixedPointSamples(const int32_t* values, size_t count, int fractionBits, unsigned channel,
                              SampleLevels& levels) {
  const double scale = std::ldexp(1.0, -fractionBits);
  const size_t r = channel % SampleLevels::kRunChannels;
  Tally t(levels);
  levels.channel[r].samples += count;
  levels.profile.TakeEvery(
      reinterpret_cast<const uint8_t*>(values), count, sizeof *values, channel,
      [](const uint8_t* p) { return static_cast<float>(Le32(p)); }, static_cast<float>(scale));
  for (size_t i = 0; i < count; ++i) t.Take<true>(static_cast<double>(values[i]) * scale, r, levels);
  t.Into(levels, count);
  levels.channels = std::max(levels.channels, channel + 1);
}

}  // namespace velmarod
