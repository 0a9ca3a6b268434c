#include "dsp/SampleLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/SampleTypes.h"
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
  // each: a channel that has shown many costs no look-up any more. Of an
  // unrounded layout, its values in 16 bits too (countingSixteen).
  uint32_t counting = 0;
  uint32_t countingSixteen = 0;

  explicit Tally(const SampleLevels& levels) {
    for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) {
      if (levels.channel[r].values.Count() < kManyValues) counting |= 1u << r;
      if (levels.channel[r].sixteenBitValues.Count() < kManyValues) countingSixteen |= 1u << r;
    }
  }

  // The channels of which a sample is still looked at for its values.
  template <bool kCanExceed>
  uint32_t Counting() const {
    return kCanExceed ? counting | countingSixteen : counting;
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
    const double a = std::fabs(v);
    if (a > peak) peak = a;
    Count<kCanExceed>(v, a, r, levels);
  }

  // Of a finite sample v of magnitude a in channel r: its value, and the
  // runs at and near full scale it is part of.
  template <bool kCanExceed>
  void Count(double v, double a, size_t r, SampleLevels& levels) {
    int64_t& atRun = levels.runs.at[r];
    int64_t& reachingRun = levels.runs.reaching[r];
    if ((counting >> r) & 1u) {
      DistinctValues& values = levels.channel[r].values;
      values.Take(v);
      if (values.Count() >= kManyValues) counting &= ~(1u << r);
    }
    // Only unrounded layouts go beyond full scale: theirs are the samples
    // finer than 16 bits, rounded as the 16-bit writer rounds them.
    if constexpr (kCanExceed) {
      if ((countingSixteen >> r) & 1u) {
        DistinctValues& sixteen = levels.channel[r].sixteenBitValues;
        sixteen.Take(static_cast<double>(DoubleToSample<int16_t>(v)));
        if (sixteen.Count() >= kManyValues) countingSixteen &= ~(1u << r);
      }
    }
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

// The sums of squares and the extremes of m 16-bit samples at base, of one
// channel or of two interleaved ones (the first sample of channel 0 of
// the two), eight samples at a time: the samples of each channel are
// brought side by side, and each pair of them squared and added in one
// step, into a 32-bit sum that cannot overflow as an unsigned number
// (2 x 32768^2 = 2^31 at the most), then added up in 64 bits. Whole
// numbers: the same sums in any order.
struct SixteenBitSums {
  std::array<uint64_t, 2> squares{};
  std::array<int64_t, 2> highest{}, lowest{};
};

SixteenBitSums SumSixteenBits(const uint8_t* base, size_t m, uint32_t n) {
  SixteenBitSums sums;
  size_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i highest = zero, lowest = zero, first = zero, second = zero;
  for (; j + 8 <= m; j += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2 * j));
    highest = _mm_max_epi16(highest, v);
    lowest = _mm_min_epi16(lowest, v);
    if (n == 2) {
      // Samples 0 2 4 6 (channel 0) in the first half, 1 3 5 7 in the second.
      v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
      v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
      v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
    }
    const __m128i pairs = _mm_madd_epi16(v, v);
    first = _mm_add_epi64(first, _mm_unpacklo_epi32(pairs, zero));
    second = _mm_add_epi64(second, _mm_unpackhi_epi32(pairs, zero));
  }
  alignas(16) uint64_t wide[2][2];
  alignas(16) int16_t high[8], low[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(wide[0]), first);
  _mm_store_si128(reinterpret_cast<__m128i*>(wide[1]), second);
  _mm_store_si128(reinterpret_cast<__m128i*>(high), highest);
  _mm_store_si128(reinterpret_cast<__m128i*>(low), lowest);
  if (n == 2) {
    sums.squares = {wide[0][0] + wide[0][1], wide[1][0] + wide[1][1]};
  } else {
    sums.squares[0] = wide[0][0] + wide[0][1] + wide[1][0] + wide[1][1];
  }
  for (size_t lane = 0; lane < 8; ++lane) {
    const size_t k = lane % n;
    sums.highest[k] = std::max<int64_t>(sums.highest[k], high[lane]);
    sums.lowest[k] = std::min<int64_t>(sums.lowest[k], low[lane]);
  }
#endif
  for (; j < m; ++j) {
    int16_t s;
    std::memcpy(&s, base + 2 * j, sizeof s);
    const size_t k = j % n;
    sums.squares[k] += static_cast<uint64_t>(int64_t{s} * s);
    sums.highest[k] = std::max<int64_t>(sums.highest[k], s);
    sums.lowest[k] = std::min<int64_t>(sums.lowest[k], s);
  }
  return sums;
}

// The sum of the squares and the extremes of m 32-bit samples of one
// channel at base (the MPEG decoder's fixed point), four at a time. Each
// square, below 2^62, is split at bit 32 and its two halves added up apart
// in 64 bits, which m samples (below 2^20) cannot overflow: whole numbers,
// the same sums in any order, the whole sum brought to a double in one
// rounding.
struct ThirtyTwoBitSums {
  uint64_t high = 0, low = 0;  // the sum is high x 2^32 + low
  int64_t highest = 0, lowest = 0;
  // Both parts are below 2^53, so exact as doubles: the one addition rounds.
  double Squares() const { return std::ldexp(static_cast<double>(high), 32) + static_cast<double>(low); }
};

ThirtyTwoBitSums SumThirtyTwoBits(const uint8_t* base, size_t m) {
  ThirtyTwoBitSums sums;
  size_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowHalves = _mm_set_epi32(0, -1, 0, -1);
  __m128i high = zero, low = zero, highest = zero, lowest = zero;
  for (; j + 4 <= m; j += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4 * j));
    const __m128i above = _mm_cmpgt_epi32(v, highest);
    highest = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, highest));
    const __m128i below = _mm_cmpgt_epi32(lowest, v);
    lowest = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, lowest));
    // The magnitudes as unsigned numbers (2^31 for the most negative).
    const __m128i sign = _mm_srai_epi32(v, 31);
    const __m128i a = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    const __m128i b = _mm_srli_epi64(a, 32);
    const __m128i even = _mm_mul_epu32(a, a);  // samples 0 and 2
    const __m128i odd = _mm_mul_epu32(b, b);   // samples 1 and 3
    high = _mm_add_epi64(high, _mm_add_epi64(_mm_srli_epi64(even, 32), _mm_srli_epi64(odd, 32)));
    low = _mm_add_epi64(low, _mm_add_epi64(_mm_and_si128(even, lowHalves), _mm_and_si128(odd, lowHalves)));
  }
  alignas(16) uint64_t wide[2][2];
  alignas(16) int32_t most[4], least[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(wide[0]), high);
  _mm_store_si128(reinterpret_cast<__m128i*>(wide[1]), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(most), highest);
  _mm_store_si128(reinterpret_cast<__m128i*>(least), lowest);
  sums.high = wide[0][0] + wide[0][1];
  sums.low = wide[1][0] + wide[1][1];
  for (size_t lane = 0; lane < 4; ++lane) {
    sums.highest = std::max<int64_t>(sums.highest, most[lane]);
    sums.lowest = std::min<int64_t>(sums.lowest, least[lane]);
  }
#endif
  for (; j < m; ++j) {
    int32_t s;
    std::memcpy(&s, base + 4 * j, sizeof s);
    const uint64_t square = static_cast<uint64_t>(int64_t{s} * s);
    sums.high += square >> 32;
    sums.low += square & 0xFFFFFFFFu;
    sums.highest = std::max<int64_t>(sums.highest, s);
    sums.lowest = std::min<int64_t>(sums.lowest, s);
  }
  return sums;
}

// The least magnitude k, from about guess on, whose value(k) on the
// program's scale is at least limit; or, with above, more than limit.
template <class Value>
int64_t LeastReaching(double limit, double guess, bool above, Value value) {
  const auto reaches = [&](int64_t k) { return above ? value(k) > limit : value(k) >= limit; };
  int64_t k = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(guess)));
  while (k > 0 && reaches(k - 1)) --k;
  while (!reaches(k)) ++k;
  return k;
}

// Tallies count integer samples, raw(p) each at bytes + i x width, in n
// interleaved channels, the first of them channel c (in slot (channel +
// slot) % kRunChannels: the fixed point's channel is given apart): the
// sample s stands for value(s) on the program's scale, s / full for PCM or
// s x 2^-bits for fixed point, full scale lying at about `full`.
//
// What each sample adds is worked out on s itself, channel by channel over a
// block of samples: its magnitude, and its square, added up in Sum (exactly
// in a 64-bit integer for samples of up to 24 bits, and for the fixed point
// by SumThirtyTwoBits; in double precision for 32-bit PCM) and brought to
// the program's scale once a block by
// squared(sum). A double for each sample costs several times more, and its
// roundings, some 1e-16 of each square, change nothing the levels are used
// for. A block that holds a sample near full scale, or a channel whose
// different values are still being counted, is gone through again sample by
// sample for those, as the double-precision tally takes them.
// kSixteenBits: raw reads 16-bit samples, whose sums SumSixteenBits takes
// for one channel or two. kThirtyTwoBits: raw reads 32-bit samples of one
// channel (n is 1), whose sums SumThirtyTwoBits takes exactly (Sum double).
template <bool kCanExceed, class Sum, bool kSixteenBits = false, bool kThirtyTwoBits = false, class Raw, class Value,
          class Squared>
void TallyIntegers(const uint8_t* bytes, size_t count, size_t width, uint32_t n, uint32_t c, uint32_t slot, Raw raw,
                   Value value, double full, Squared squared, Tally& t, SampleLevels& levels) {
  constexpr size_t kSlots = SampleLevels::kRunChannels;
  constexpr size_t kBlock = 4096;
  // Below this magnitude a sample is not near full scale (value grows with it).
  const int64_t nearAt = LeastReaching(kNearFullScale, kNearFullScale * full, false, value);
  for (size_t i = 0; i < count; i += kBlock) {
    const size_t m = std::min(kBlock, count - i);
    const uint8_t* base = bytes + i * width;
    const uint32_t first = static_cast<uint32_t>((c + i) % n);
    uint32_t present = 0;  // the slots of the channels in the block, one bit each
    int64_t loudest = 0;
    SixteenBitSums sixteen;
    if constexpr (kSixteenBits) {
      if (n <= 2) sixteen = SumSixteenBits(base, m, n);
    }
    ThirtyTwoBitSums thirtyTwo;
    if constexpr (kThirtyTwoBits) {
      if (n == 1) thirtyTwo = SumThirtyTwoBits(base, m);
    }
    for (size_t k = 0; k < std::min<size_t>(n, m); ++k) {
      const size_t r = ((first + k) % n + slot) % kSlots;
      Sum sum{};
      int64_t highest = 0, lowest = 0;
      if (kSixteenBits && n <= 2) {
        sum = static_cast<Sum>(sixteen.squares[k]);
        highest = sixteen.highest[k];
        lowest = sixteen.lowest[k];
      } else if (kThirtyTwoBits && n == 1) {
        sum = static_cast<Sum>(thirtyTwo.Squares());
        highest = thirtyTwo.highest;
        lowest = thirtyTwo.lowest;
      } else {
        for (size_t j = k; j < m; j += n) {
          const int64_t s = raw(base + j * width);
          sum += static_cast<Sum>(s) * static_cast<Sum>(s);
          highest = std::max(highest, s);
          lowest = std::min(lowest, s);
        }
      }
      const double squares = squared(sum);
      t.channelSquares[r] += squares;
      t.sumSquares += squares;
      loudest = std::max({loudest, highest, -lowest});
      present |= 1u << r;
    }
    t.peak = std::max(t.peak, value(loudest));
    if (loudest < nearAt && (t.Counting<kCanExceed>() & present) == 0) {
      // Nothing near full scale: every run of these channels ends here.
      for (size_t r = 0; r < kSlots; ++r) {
        if ((present >> r) & 1u) levels.runs.at[r] = levels.runs.reaching[r] = 0;
      }
      continue;
    }
    uint32_t ch = first;
    for (size_t j = 0; j < m; ++j) {
      const size_t r = (ch + slot) % kSlots;
      if (++ch == n) ch = 0;
      const int64_t s = raw(base + j * width);
      if ((s < 0 ? -s : s) < nearAt && ((t.Counting<kCanExceed>() >> r) & 1u) == 0) {
        levels.runs.at[r] = levels.runs.reaching[r] = 0;
      } else {
        const double v = value(s);
        t.Count<kCanExceed>(v, std::fabs(v), r, levels);
      }
    }
  }
}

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

// Measures count samples, raw(p) x scale each on the program's scale for the
// profile (in single precision: a multiplication); tally(t, n, c) adds them
// to the figures of t, the first of channel c of n.
// kSixteenBits: raw reads 16-bit samples, which the profile takes as such.
template <bool kSixteenBits = false, class Raw, class Tallied>
void MeasureEach(const uint8_t* bytes, size_t count, uint16_t channels, size_t width, Raw raw, float scale,
                 SampleLevels& levels, Tallied tally) {
  Tally t(levels);
  const uint32_t n = std::max<uint32_t>(channels, 1);
  const uint32_t c = levels.nextChannel % n;
  // Each channel's share of the samples: whole frames, and one more for the
  // channels from c on that the last partial frame reaches.
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t from = (k + n - c) % n;
    levels.channel[k % SampleLevels::kRunChannels].samples += count / n + (from < count % n ? 1 : 0);
  }
  if constexpr (kSixteenBits) {
    levels.profile.TakeSixteenBits(bytes, count, n, c, scale);
  } else {
    levels.profile.TakeInterleaved(bytes, count, width, n, c, raw, scale);
  }
  tally(t, n, c);
  levels.nextChannel = static_cast<uint32_t>((c + count) % n);
  levels.channels = std::max(levels.channels, n);
  t.Into(levels, count);
}

// Float samples, read(p) each on the program's scale, one at a time.
template <class Read>
void MeasureFloats(const uint8_t* bytes, size_t count, uint16_t channels, size_t width, Read read,
                   SampleLevels& levels) {
  if (count != 0) levels.unrounded = true;
  MeasureEach(bytes, count, channels, width, [&](const uint8_t* p) { return ProfiledFloat(read(p)); }, 1.0f, levels,
              [&](Tally& t, uint32_t n, uint32_t c) {
                for (size_t i = 0; i < count; ++i) {
                  t.Take<true>(read(bytes + i * width), c % SampleLevels::kRunChannels, levels);
                  if (++c == n) c = 0;
                }
              });
}

// PCM samples, raw(p) each an integer whose full scale is `full`.
template <class Sum, bool kSixteenBits = false, class Raw>
void MeasurePcm(const uint8_t* bytes, size_t count, uint16_t channels, size_t width, Raw raw, double full,
                SampleLevels& levels) {
  const auto value = [full](int64_t s) { return static_cast<double>(s) / full; };
  const auto squared = [full](Sum sum) { return static_cast<double>(sum) / (full * full); };
  MeasureEach<kSixteenBits>(bytes, count, channels, width, [&](const uint8_t* p) { return static_cast<float>(raw(p)); },
                            1.0f / static_cast<float>(full), levels, [&](Tally& t, uint32_t n, uint32_t c) {
                              TallyIntegers<false, Sum, kSixteenBits>(bytes, count, width, n, c, 0, raw, value, full,
                                                                      squared, t, levels);
                            });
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
    channel[r].sixteenBitValues.Add(other.channel[r].sixteenBitValues);
  }
  channels = std::max(channels, other.channels);
  unrounded = unrounded || other.unrounded;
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
    MeasureFloats(bytes, byteCount / 4, channels, 4, [](const uint8_t* p) {
      float f;
      std::memcpy(&f, p, sizeof f);
      return static_cast<double>(f);
    }, levels);
    return true;
  }
  if (formatTag == kWaveFormatIeeeFloat && bitsPerSample == 64) {
    MeasureFloats(bytes, byteCount / 8, channels, 8, [](const uint8_t* p) {
      double d;
      std::memcpy(&d, p, sizeof d);
      return d;
    }, levels);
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
  // The squares of samples of up to 24 bits add up exactly in 64 bits over
  // a block of samples; those of 32 bits are added in double precision.
  switch (bitsPerSample) {
    case 8:
      MeasurePcm<uint64_t>(bytes, byteCount, channels, 1, [](const uint8_t* p) { return int64_t{*p} - 128; }, 127.0,
                           levels);
      return true;
    case 16:
      MeasurePcm<uint64_t, true>(bytes, byteCount / 2, channels, 2, [](const uint8_t* p) { return int64_t{Le16(p)}; },
                                 32767.0, levels);
      return true;
    case 24:
      MeasurePcm<uint64_t>(bytes, byteCount / 3, channels, 3, [](const uint8_t* p) { return int64_t{Le24(p)}; },
                           8388607.0, levels);
      return true;
    case 32:
      MeasurePcm<double>(bytes, byteCount / 4, channels, 4, [](const uint8_t* p) { return int64_t{Le32(p)}; },
                         2147483647.0, levels);
      return true;
    default:
      return false;
  }
}

void MeasureFixedPointSamples(const int32_t* values, size_t count, int fractionBits, unsigned channel,
                              SampleLevels& levels) {
  const double scale = std::ldexp(1.0, -fractionBits);
  const size_t r = channel % SampleLevels::kRunChannels;
  if (count != 0) levels.unrounded = true;
  Tally t(levels);
  levels.channel[r].samples += count;
  levels.profile.TakeScaled(values, count, channel, static_cast<float>(scale));
  // The decoder's samples may go a few times beyond full scale: their
  // squares are added up exactly, split into two halves of 32 bits.
  TallyIntegers<true, double, false, true>(
      reinterpret_cast<const uint8_t*>(values), count, sizeof *values, 1, 0, static_cast<uint32_t>(r),
      [](const uint8_t* p) { return int64_t{Le32(p)}; }, [scale](int64_t s) { return static_cast<double>(s) * scale; },
      1.0 / scale, [scale](double sum) { return sum * scale * scale; }, t, levels);
  t.Into(levels, count);
  levels.channels = std::max(levels.channels, channel + 1);
}

}  // namespace velmarod
