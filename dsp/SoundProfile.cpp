#include "dsp/SoundProfile.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmarod {

namespace {

// Frames of the comparison: long enough to hold a note, short enough to
// follow the music from one to the next.
constexpr double kFramesPerSecond = 10.0;
// The delays searched: a lossy coding and its decoder delay the sound by
// some tens of ms, more at low rates.
constexpr int kLagLimitMs = 1000;
constexpr int kCoarseLagStepMs = 20;
constexpr int kFineLagStepMs = 2;
// Fewer frames than these say nothing of how a level moves over time.
constexpr size_t kFramesToFollow = 20;
// A band whose level in the source moves less than this (its standard
// deviation over the frames, in dB) is steady.
constexpr double kSteadyDb = 1.0;
// Levels in dB are taken this far below a band's mean power at the least,
// so that digital silence is a level like any other.
constexpr double kFloorBelowMean = 1e-6;

// What lies within this of the power of a file's rounding alone is taken
// for that rounding: a recording gone from a band of 16-bit samples leaves
// a few steps of noise that come and go with what remains elsewhere.
constexpr double kRoundingMargin = 2.0;

double Db(double power) { return 10.0 * std::log10(power); }

// The power of band b in a block of a profile (the whole band for
// kSoundBands), less its rounding.
class RoundingMargins {
 public:
  explicit RoundingMargins(const SoundProfile& p) {
    for (size_t b = 0; b <= kSoundBands; ++b) margin_[b] = kRoundingMargin * p.RoundingPower(b);
  }
  double SoundPower(const SoundProfile::Block& block, size_t b) const {
    const double power = b < kSoundBands ? block.power[b] : block.whole;
    return std::max(0.0, power - margin_[b]);
  }

 private:
  std::array<double, kSoundBands + 1> margin_{};
};

// The A-weighting of frequency f, as a factor of power.
double AWeight(double f) {
  const double f2 = f * f;
  const double ra = 12194.0 * 12194.0 * f2 * f2 /
                    ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                     (f2 + 12194.0 * 12194.0));
  return ra * ra * std::pow(10.0, 0.2);  // +2.0 dB: 0 dB at 1 kHz
}

double MiddleSeconds(const SoundProfile& p, size_t i) {
  return static_cast<double>(p.Middle(i)) / static_cast<double>(p.Rate());
}

// The frame of a moment, or -1 before the first. (At or after 0, the
// conversion's truncation is the floor; the search of the delay asks for
// it some millions of times.)
int64_t FrameAt(double seconds) {
  const double frame = seconds * kFramesPerSecond;
  return frame < 0.0 ? -1 : static_cast<int64_t>(frame);
}

// The correlation of x and y over the frames both hold; 0 when either does
// not move.
double Correlation(const std::vector<double>& x, const std::vector<double>& y, const std::vector<size_t>& frames) {
  const size_t n = frames.size();
  if (n < 2) return 0.0;
  double mx = 0.0, my = 0.0;
  for (size_t t : frames) {
    mx += x[t];
    my += y[t];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t t : frames) {
    sxy += (x[t] - mx) * (y[t] - my);
    sxx += (x[t] - mx) * (x[t] - mx);
    syy += (y[t] - my) * (y[t] - my);
  }
  if (!(sxx > 0.0) || !(syy > 0.0)) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

double StandardDeviation(const std::vector<double>& x, const std::vector<size_t>& frames) {
  if (frames.empty()) return 0.0;
  double m = 0.0;
  for (size_t t : frames) m += x[t];
  m /= static_cast<double>(frames.size());
  double s = 0.0;
  for (size_t t : frames) s += (x[t] - m) * (x[t] - m);
  return std::sqrt(s / static_cast<double>(frames.size()));
}

// What the comparison weighs of a profile: the bands both files hold, and
// the weight of each as the ear weighs it.
struct Weighing {
  std::array<bool, kSoundBands> compared{};
  std::array<double, kSoundBands> weight{};
};

// The level in dB of each compared band of a profile, and its loudness (the
// bands weighed), in frames of 100 ms: the sound of the blocks whose middle
// lies lag seconds later in the profile, as power (averaged over the
// blocks) or as the mean of the blocks' levels. Each band's level less the
// frame's loudness is its shape: what a gain over a whole frame (a limiter
// that holds the level, a fade) leaves as it was.
struct Frames {
  std::vector<std::array<double, kSoundBands + 1>> power;  // the bands, then the whole band
  std::vector<uint32_t> blocks;
  std::array<std::vector<double>, kSoundBands> level, shape;
  std::vector<double> loudness;
};

// Levels in dB of powers averaged in frames, at least floor below the mean.
void LevelsOfPower(const Weighing& w, Frames& f) {
  const size_t frames = f.power.size();
  std::array<double, kSoundBands> mean{};
  double meanLoudness = 0.0;
  for (size_t t = 0; t < frames; ++t) {
    for (size_t b = 0; b < kSoundBands; ++b) {
      if (!w.compared[b]) continue;
      mean[b] += f.power[t][b] / frames;
      meanLoudness += w.weight[b] * f.power[t][b] / frames;
    }
  }
  const double smallest = std::numeric_limits<double>::min();
  f.loudness.assign(frames, 0.0);
  for (size_t t = 0; t < frames; ++t) {
    double loud = 0.0;
    for (size_t b = 0; b < kSoundBands; ++b) {
      if (w.compared[b]) loud += w.weight[b] * f.power[t][b];
    }
    f.loudness[t] = Db(loud + std::max(meanLoudness * kFloorBelowMean, smallest));
  }
  for (size_t b = 0; b < kSoundBands; ++b) {
    f.level[b].assign(frames, 0.0);
    f.shape[b].assign(frames, 0.0);
    if (!w.compared[b]) continue;
    const double floor = std::max(mean[b] * kFloorBelowMean, smallest);
    for (size_t t = 0; t < frames; ++t) {
      f.level[b][t] = Db(f.power[t][b] + floor);
      f.shape[b][t] = f.level[b][t] - f.loudness[t];
    }
  }
}

Frames PowerFrames(const SoundProfile& p, const Weighing& w, double lag, size_t frames) {
  Frames f;
  f.power.assign(frames, {});
  f.blocks.assign(frames, 0);
  const RoundingMargins margins(p);
  const std::vector<SoundProfile::Block>& blocks = p.Blocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const SoundProfile::Block& block = blocks[i];
    const int64_t t = FrameAt(MiddleSeconds(p, i) - lag);
    if (t < 0 || static_cast<size_t>(t) >= frames) continue;
    for (size_t b = 0; b <= kSoundBands; ++b) f.power[t][b] += margins.SoundPower(block, b);
    ++f.blocks[t];
  }
  for (size_t t = 0; t < frames; ++t) {
    if (f.blocks[t] == 0) continue;
    for (double& v : f.power[t]) v /= f.blocks[t];
  }
  LevelsOfPower(w, f);
  return f;
}

// Adds, for each compared band, the power of a profile's blocks averaged in
// frames of 100 ms, over the frames (to sums, and the bands weighed to
// weighted), as PowerFrames gives them without a delay: the blocks, whose
// middles follow one another, are taken frame by frame and nothing is kept.
void AddFramePowers(const SoundProfile& p, const Weighing& w, std::array<double, kSoundBands>& sums,
                    double& weighted) {
  const RoundingMargins margins(p);
  std::array<double, kSoundBands> frame{};
  uint32_t blocks = 0;
  int64_t at = 0;
  const auto add = [&] {
    for (size_t b = 0; b < kSoundBands; ++b) {
      if (!w.compared[b]) continue;
      const double power = frame[b] / blocks;
      sums[b] += power;
      weighted += w.weight[b] * power;
    }
  };
  const std::vector<SoundProfile::Block>& all = p.Blocks();
  for (size_t i = 0; i < all.size(); ++i) {
    const SoundProfile::Block& block = all[i];
    const int64_t t = FrameAt(MiddleSeconds(p, i));
    if (t != at && blocks != 0) {
      add();
      frame = {};
      blocks = 0;
    }
    at = t;
    for (size_t b = 0; b < kSoundBands; ++b) frame[b] += margins.SoundPower(block, b);
    ++blocks;
  }
  if (blocks != 0) add();
}

// The frames that both hold.
std::vector<size_t> FramesOfBoth(const Frames& a, const Frames& b) {
  std::vector<size_t> both;
  for (size_t t = 0; t < a.blocks.size() && t < b.blocks.size(); ++t) {
    if (a.blocks[t] != 0 && b.blocks[t] != 0) both.push_back(t);
  }
  return both;
}

// The search of the delay weighs, for each delay it tries, how well the
// destination's frames follow the source's (FramesMatch below): the
// correlation of their loudness and, for each band that carries some of the
// source's sound, of its shape. Those are its columns: the loudness, then
// the bands in order, and a column of nothing to make their count even. The
// columns are worked on two at a time, in the compiler's vector type (which
// every x86-64 processor has): each is reckoned as it would be alone.
using Doubles = double __attribute__((vector_size(16)));
constexpr size_t kDoubleLanes = sizeof(Doubles) / sizeof(double);

Doubles LoadDoubles(const double* p) {
  Doubles v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreDoubles(double* p, Doubles v) { std::memcpy(p, &v, sizeof v); }

struct SearchColumns {
  size_t bands = 0;
  std::array<size_t, kSoundBands> band{};   // the profile's band of column k + 1
  std::array<double, kSoundBands> share{};  // and its share of the source's sound
  size_t stride = 0;                        // the columns with the one of nothing
  size_t Vectors() const { return stride / kDoubleLanes; }
};

SearchColumns ColumnsOf(const std::array<double, kSoundBands>& share) {
  SearchColumns c;
  for (size_t b = 0; b < kSoundBands; ++b) {
    if (share[b] > 0.0) {
      c.band[c.bands] = b;
      c.share[c.bands] = share[b];
      ++c.bands;
    }
  }
  c.stride = (c.bands + 1 + kDoubleLanes - 1) / kDoubleLanes * kDoubleLanes;
  return c;
}

// The levels of each block of a profile in the columns of the search,
// worked out once: the sums of the levels of the blocks before each block
// make the sum over any run of blocks two look-ups, whatever the delay. The
// level of a band (and the loudness, the bands weighed) is taken at least
// kFloorBelowMean below its mean power over the blocks.
struct BlockLevels {
  size_t stride = 0;
  std::vector<double> seconds;  // the middle of each block
  std::vector<double> before;   // for each block and one more, the sums of the levels of the blocks before it
};

BlockLevels LevelsOfBlocks(const SoundProfile& p, const Weighing& w, const SearchColumns& c) {
  const std::vector<SoundProfile::Block>& blocks = p.Blocks();
  const size_t n = blocks.size();
  const RoundingMargins margins(p);
  // The power of each compared band of a block, then their weighed sum.
  using Powers = std::array<double, kSoundBands + 1>;
  const auto powersOf = [&](const SoundProfile::Block& block) {
    Powers power{};
    for (size_t b = 0; b < kSoundBands; ++b) {
      if (!w.compared[b]) continue;
      power[b] = margins.SoundPower(block, b);
      power[kSoundBands] += w.weight[b] * power[b];
    }
    return power;
  };
  Powers mean{};
  for (const SoundProfile::Block& block : blocks) {
    const Powers power = powersOf(block);
    for (size_t k = 0; k <= kSoundBands; ++k) mean[k] += power[k] / n;
  }
  Powers floor{};
  for (size_t k = 0; k <= kSoundBands; ++k) {
    floor[k] = std::max(mean[k] * kFloorBelowMean, std::numeric_limits<double>::min());
  }
  BlockLevels l;
  l.stride = c.stride;
  l.seconds.resize(n);
  l.before.assign((n + 1) * c.stride, 0.0);
  for (size_t i = 0; i < n; ++i) {
    l.seconds[i] = MiddleSeconds(p, i);
    const Powers power = powersOf(blocks[i]);
    const double* from = &l.before[i * c.stride];
    double* to = &l.before[(i + 1) * c.stride];
    to[0] = from[0] + Db(power[kSoundBands] + floor[kSoundBands]);
    for (size_t k = 0; k < c.bands; ++k) to[k + 1] = from[k + 1] + Db(power[c.band[k]] + floor[c.band[k]]);
  }
  return l;
}

// The frames of the search at one delay: for each, the blocks averaged in
// it and, in the columns, the mean loudness and each band's mean level less
// that loudness (its shape: what a gain over a whole frame, a limiter that
// holds the level or a fade, leaves as it was). The buffers serve one delay
// after another.
struct SearchFrames {
  std::vector<uint32_t> blocks;
  std::vector<double> values;  // frame after frame, stride values each
};

// The mean levels of the blocks whose middle lies lag seconds later, in
// frames. The blocks of a frame follow one another, so each run of them is
// summed at once; the end of a run is looked for first where the last one
// ended (a frame holds some blocks more than half a block long, a few).
void AverageLevels(const BlockLevels& l, double lag, size_t frames, SearchFrames& f) {
  const size_t stride = l.stride;
  const size_t vectors = stride / kDoubleLanes;
  f.blocks.assign(frames, 0);
  f.values.resize(frames * stride);
  const size_t n = l.seconds.size();
  size_t guess = 1;
  for (size_t i = 0; i < n;) {
    const int64_t t = FrameAt(l.seconds[i] - lag);
    // The first block of another frame: at i + guess when the block before
    // it is still in this one, else the next one along.
    size_t end = i + 1;
    if (i + guess < n && guess > 1 && FrameAt(l.seconds[i + guess - 1] - lag) == t) end = i + guess;
    while (end < n && FrameAt(l.seconds[end] - lag) == t) ++end;
    guess = end - i;
    if (t >= 0 && static_cast<size_t>(t) < frames) {
      const double* first = &l.before[i * stride];
      const double* last = &l.before[end * stride];
      double* sum = &f.values[static_cast<size_t>(t) * stride];
      for (size_t v = 0; v < vectors; ++v) {
        const size_t k = v * kDoubleLanes;
        const Doubles run = LoadDoubles(last + k) - LoadDoubles(first + k);
        StoreDoubles(sum + k, f.blocks[t] == 0 ? run : LoadDoubles(sum + k) + run);
      }
      f.blocks[t] += static_cast<uint32_t>(end - i);
    }
    i = end;
  }
  for (size_t t = 0; t < frames; ++t) {
    if (f.blocks[t] == 0) continue;
    double* row = &f.values[t * stride];
    const double count = f.blocks[t];
    const double loudness = row[0] / count;
    const Doubles counts = Doubles{} + count, loudnesses = Doubles{} + loudness;
    for (size_t v = 0; v < vectors; ++v) {
      StoreDoubles(row + v * kDoubleLanes, LoadDoubles(row + v * kDoubleLanes) / counts - loudnesses);
    }
    row[0] = loudness;
  }
}

// How well a destination's frames follow the source's: the correlation of
// their loudness and, for each band by its share, that of their shapes (what
// is left when a limiter holds the loudness still), over the frames both
// hold; a correlation is 0 when either does not move.
double FramesMatch(const SearchFrames& source, const SearchFrames& destination, const SearchColumns& c) {
  constexpr size_t kMostVectors = (kSoundBands + 1 + kDoubleLanes - 1) / kDoubleLanes;
  const size_t stride = c.stride;
  const size_t vectors = c.Vectors();
  const size_t frames = std::min(source.blocks.size(), destination.blocks.size());
  std::array<Doubles, kMostVectors> mx{}, my{}, sxy{}, sxx{}, syy{};
  size_t n = 0;
  for (size_t t = 0; t < frames; ++t) {
    if (source.blocks[t] == 0 || destination.blocks[t] == 0) continue;
    ++n;
    const double* x = &source.values[t * stride];
    const double* y = &destination.values[t * stride];
    for (size_t v = 0; v < vectors; ++v) {
      mx[v] += LoadDoubles(x + v * kDoubleLanes);
      my[v] += LoadDoubles(y + v * kDoubleLanes);
    }
  }
  std::array<double, kMostVectors * kDoubleLanes> r{};
  if (n >= 2) {
    const Doubles count = Doubles{} + static_cast<double>(n);
    for (size_t v = 0; v < vectors; ++v) {
      mx[v] /= count;
      my[v] /= count;
    }
    for (size_t t = 0; t < frames; ++t) {
      if (source.blocks[t] == 0 || destination.blocks[t] == 0) continue;
      const double* x = &source.values[t * stride];
      const double* y = &destination.values[t * stride];
      for (size_t v = 0; v < vectors; ++v) {
        const Doubles dx = LoadDoubles(x + v * kDoubleLanes) - mx[v];
        const Doubles dy = LoadDoubles(y + v * kDoubleLanes) - my[v];
        sxy[v] += dx * dy;
        sxx[v] += dx * dx;
        syy[v] += dy * dy;
      }
    }
    for (size_t k = 0; k < stride; ++k) {
      const double xy = sxy[k / kDoubleLanes][k % kDoubleLanes];
      const double xx = sxx[k / kDoubleLanes][k % kDoubleLanes];
      const double yy = syy[k / kDoubleLanes][k % kDoubleLanes];
      if (xx > 0.0 && yy > 0.0) r[k] = xy / std::sqrt(xx * yy);
    }
  }
  double shapes = 0.0;
  for (size_t k = 0; k < c.bands; ++k) shapes += c.share[k] * r[k + 1];
  return 0.5 * r[0] + 0.5 * shapes;
}

// What the threads that help the delay search may hold in buffers of their
// own, all together: a long recording is searched by fewer threads, so that
// the comparison never needs much more room than one thread's search.
constexpr size_t kDelaySearchHelperBytes = size_t{8} << 20;

// How well the destination's frames follow the source's at each of the
// delays (in ms), into matches. The delays are shared out among threads
// (at most `threads`, the calling one included), each with buffers of its
// own; every match is reckoned as one thread alone would.
void MatchDelays(const BlockLevels& levels, const SearchFrames& from, const SearchColumns& columns, size_t frames,
                 const std::vector<int>& delays, std::vector<double>& matches, unsigned threads) {
  matches.assign(delays.size(), 0.0);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    SearchFrames to;
    for (size_t i; (i = next.fetch_add(1)) < delays.size();) {
      AverageLevels(levels, delays[i] / 1000.0, frames, to);
      matches[i] = FramesMatch(from, to, columns);
    }
  };
  std::vector<std::future<void>> helpers;
  const size_t bufferBytes = std::max<size_t>(frames * (columns.stride * sizeof(double) + sizeof(uint32_t)), 1);
  const size_t wanted =
      std::min({static_cast<size_t>(std::max(threads, 1u)), delays.size(), 1 + kDelaySearchHelperBytes / bufferBytes});
  for (size_t h = 1; h < wanted; ++h) {
    try {
      helpers.push_back(std::async(std::launch::async, work));
    } catch (const std::system_error&) {
      break;  // the threads there are do the rest
    }
  }
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
    next = delays.size();
  }
  for (std::future<void>& helper : helpers) {
    try {
      helper.get();
    } catch (...) {
      if (failure == nullptr) failure = std::current_exception();
    }
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

// The delay of the destination's sound, in whole ms: the best match over
// the coarse steps, then over the fine steps around it; on a tie the
// smaller delay. The levels of each profile's blocks are worked out once,
// the source's frames once, and the destination's frames again for each
// delay.
int FindLagMs(const SoundProfile& source, const SoundProfile& destination, const Weighing& w,
              const std::array<double, kSoundBands>& share, size_t frames, unsigned threads) {
  const SearchColumns columns = ColumnsOf(share);
  SearchFrames from;
  AverageLevels(LevelsOfBlocks(source, w, columns), 0.0, frames, from);
  const BlockLevels levels = LevelsOfBlocks(destination, w, columns);
  std::vector<int> delays;
  std::vector<double> matches;
  const auto best = [&](int around, int limit, int step) {
    // The delays outward from around, the later one first at each distance.
    delays.clear();
    for (int k = 0; k * step <= limit; ++k) {
      for (int sign : {1, -1}) {
        if (k == 0 && sign < 0) continue;
        delays.push_back(around + sign * k * step);
      }
    }
    MatchDelays(levels, from, columns, frames, delays, matches, threads);
    int found = around;
    double match = -2.0;
    for (size_t i = 0; i < delays.size(); ++i) {
      if (matches[i] > match) {
        match = matches[i];
        found = delays[i];
      }
    }
    return found;
  };
  const int coarse = best(0, kLagLimitMs, kCoarseLagStepMs);
  return best(coarse, kCoarseLagStepMs, kFineLagStepMs);
}

// The power spectrum of a block of one or two channels of a profile: the
// samples, Hann-windowed, the first channel as the real and the second as
// the imaginary part of one complex transform (FFTW's, in single precision),
// which costs little more than the real transform of one channel. Bin k of
// each real channel is recovered from bins k and n - k of the whole, and the
// sum of the powers of the two channels is half the sum of the powers of
// those two bins. The plan of each length is made once, under a lock
// (FFTW's planner serves one thread at a time), and then run by any thread
// on that thread's own aligned arrays. An estimated plan keeps the
// arithmetic the same from one run to the next.
//
// The loops around the transform work on four floats at a time, in the
// compiler's vector type (the width every x86-64 processor has): the
// windowing and the sums of squares are most of the work left once the
// transform is fast.
using Floats = float __attribute__((vector_size(16)));
constexpr uint32_t kLanes = sizeof(Floats) / sizeof(float);

Floats Load(const float* p) {
  Floats v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The sums of the squares of count values from a and of count values from
// b, each as its own sum: four values at a time into two sums in turn (so
// that one addition need not wait for the last), the values left over one
// by one, then the lanes. Both runs go through one loop.
struct SquareSums {
  double a = 0.0, b = 0.0;
};
SquareSums SumsOfSquares(const float* a, const float* b, uint32_t count) {
  Floats evenA{}, oddA{}, evenB{}, oddB{};
  uint32_t i = 0;
  for (; i + 2 * kLanes <= count; i += 2 * kLanes) {
    const Floats a0 = Load(a + i), a1 = Load(a + i + kLanes);
    const Floats b0 = Load(b + i), b1 = Load(b + i + kLanes);
    evenA += a0 * a0;
    oddA += a1 * a1;
    evenB += b0 * b0;
    oddB += b1 * b1;
  }
  SquareSums sums;
  for (uint32_t k = i; k < count; ++k) sums.a += static_cast<double>(a[k]) * a[k];
  for (uint32_t k = i; k < count; ++k) sums.b += static_cast<double>(b[k]) * b[k];
  for (uint32_t j = 0; j < kLanes; ++j) sums.a += static_cast<double>(evenA[j]) + oddA[j];
  for (uint32_t j = 0; j < kLanes; ++j) sums.b += static_cast<double>(evenB[j]) + oddB[j];
  return sums;
}

struct BlockSpectrum {
  fftwf_complex* windowed = nullptr;
  fftwf_complex* bins = nullptr;
  uint32_t length = 0;
  ~BlockSpectrum() {
    fftwf_free(windowed);
    fftwf_free(bins);
  }
  // The power of bins from .. to - 1 (0 < from <= to <= n / 2) of the
  // channels transformed, added.
  // The power of bins from .. to - 1 of (first + second) / 2, the two
  // channels transformed together folded into one. Bin k holds
  // Z = X + iY; X + Y = ((1 - i) Z[k] + (1 + i) conj(Z[n - k])) / 2.
  double FoldSum(uint32_t from, uint32_t to) const {
    double sum = 0.0;
    uint32_t k = from;
#if defined(__SSE2__)
    // Two bins at a time, each figure worked out as below in the same
    // order, and added to the sum in the order of the bins: the same sum.
    for (; k + 2 <= to; k += 2) {
      // Bins k and k + 1, then n - k - 1 and n - k.
      const __m128 ahead = _mm_loadu_ps(&bins[k][0]);
      const __m128 mirror = _mm_loadu_ps(&bins[length - k - 1][0]);
      const __m128d a0 = _mm_cvtps_pd(ahead), a1 = _mm_cvtps_pd(_mm_movehl_ps(ahead, ahead));
      const __m128d b1 = _mm_cvtps_pd(mirror), b0 = _mm_cvtps_pd(_mm_movehl_ps(mirror, mirror));
      const __m128d ar = _mm_unpacklo_pd(a0, a1), ai = _mm_unpackhi_pd(a0, a1);
      const __m128d br = _mm_unpacklo_pd(b0, b1), bi = _mm_unpackhi_pd(b0, b1);
      const __m128d re = _mm_add_pd(_mm_add_pd(_mm_add_pd(ar, ai), br), bi);
      const __m128d im = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(ai, ar), br), bi);
      const __m128d term = _mm_div_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)), _mm_set1_pd(16.0));
      sum += _mm_cvtsd_f64(term);
      sum += _mm_cvtsd_f64(_mm_unpackhi_pd(term, term));
    }
#endif
    for (; k < to; ++k) {
      const double ar = bins[k][0], ai = bins[k][1];
      const double br = bins[length - k][0], bi = bins[length - k][1];
      const double re = ar + ai + br + bi;
      const double im = ai - ar + br - bi;
      // |X + Y|^2 = |S|^2 / 4, and the fold is half of X + Y.
      sum += (re * re + im * im) / 16.0;
    }
    return sum;
  }
  double Sum(uint32_t from, uint32_t to) const {
    if (from >= to) return 0.0;
    const float* parts = &bins[0][0];
    const SquareSums sums = SumsOfSquares(parts + 2 * from, parts + 2 * (length - to + 1), 2 * (to - from));
    return 0.5 * (sums.a + sums.b);
  }
};

thread_local BlockSpectrum tSpectrum;

std::mutex gPlannerMutex;
std::array<std::atomic<fftwf_plan>, 32> gPlans{};

fftwf_plan PlanFor(uint32_t n, fftwf_complex* in, fftwf_complex* out) {
  std::atomic<fftwf_plan>& slot = gPlans[static_cast<size_t>(std::countr_zero(n))];
  fftwf_plan plan = slot.load(std::memory_order_acquire);
  if (plan) return plan;
  std::lock_guard<std::mutex> lock(gPlannerMutex);
  plan = slot.load(std::memory_order_relaxed);
  if (!plan) {
    plan = fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    slot.store(plan, std::memory_order_release);
  }
  return plan;
}

// The spectrum of the n samples of first (and of second, if not null), each
// weighed by the window; n is a power of two of at least 64.
const BlockSpectrum& TransformBlock(const float* first, const float* second, const float* window, uint32_t n) {
  BlockSpectrum& s = tSpectrum;
  if (s.length != n) {
    fftwf_free(s.windowed);
    fftwf_free(s.bins);
    s.windowed = fftwf_alloc_complex(n);
    s.bins = fftwf_alloc_complex(n);
    s.length = s.windowed != nullptr && s.bins != nullptr ? n : 0;
    if (s.length == 0) throw std::bad_alloc();
  }
  // Four samples of each channel at a time, interleaved into the real and
  // imaginary parts (n is a multiple of four); one channel alone leaves the
  // imaginary parts 0.
  float* parts = &s.windowed[0][0];
  const auto interleave = [&](auto pair) {
    for (uint32_t i = 0; i < n; i += kLanes) {
      const Floats w = Load(window + i);
      const Floats re = Load(first + i) * w;
      Floats im{};
      if constexpr (decltype(pair)::value) im = Load(second + i) * w;
      const Floats low = __builtin_shufflevector(re, im, 0, 4, 1, 5);
      const Floats high = __builtin_shufflevector(re, im, 2, 6, 3, 7);
      std::memcpy(parts + 2 * i, &low, sizeof low);
      std::memcpy(parts + 2 * i + kLanes, &high, sizeof high);
    }
  };
  // The choice is made once a block, not once each four samples.
  if (second == nullptr) {
    interleave(std::false_type{});
  } else {
    interleave(std::true_type{});
  }
  // Planning fails only for want of memory.
  const fftwf_plan plan = PlanFor(n, s.windowed, s.bins);
  if (plan == nullptr) throw std::bad_alloc();
  fftwf_execute_dft(plan, s.windowed, s.bins);
  return s;
}

}  // namespace

double SoundBandCentre(size_t b) { return 31.25 * std::ldexp(1.0, static_cast<int>(b)); }
double SoundBandLow(size_t b) { return SoundBandCentre(b) / std::numbers::sqrt2; }
double SoundBandHigh(size_t b) { return SoundBandCentre(b) * std::numbers::sqrt2; }

void SoundProfile::Start(uint32_t rate, bool fold) {
  *this = SoundProfile{};
  if (rate == 0) return;
  fold_ = fold;
  rate_ = rate;
  takingChannels_ = kChannels;
  // Blocks of 40 to 80 ms: a band of 25 Hz or less per bin, so that the
  // lowest octaves hold bins of their own.
  length_ = 64;
  while (length_ < rate / 25 && length_ < (1u << 20)) length_ *= 2;
  window_.resize(length_);
  double squares = 0.0;
  for (uint32_t i = 0; i < length_; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / length_);
    window_[i] = static_cast<float>(w);
    squares += static_cast<double>(window_[i]) * window_[i];
  }
  // Parseval: the mean square of the windowed block is the sum of squares of
  // its bins over n; each bin below n/2 stands for its mirror too.
  scale_ = 2.0 / (static_cast<double>(length_) * squares);
  for (size_t b = 0; b <= kSoundBands; ++b) {
    const double edge = b < kSoundBands ? SoundBandLow(b) : SoundBandHigh(kSoundBands - 1);
    const double bin = std::ceil(edge * length_ / rate);
    edgeBins_[b] = static_cast<uint32_t>(std::clamp(bin, 1.0, static_cast<double>(length_ / 2)));
  }
}

double SoundProfile::RoundingPower(size_t b) const {
  if (length_ == 0 || b > kSoundBands) return 0.0;
  const double bins = b < kSoundBands ? static_cast<double>(edgeBins_[b + 1] - edgeBins_[b]) : length_ / 2 - 1.0;
  return step_ * step_ / 12.0 * measured_ * bins / (length_ / 2);
}

double SoundProfile::FoldLevelDb() const {
  double pair = 0.0, fold = 0.0, rounding = 0.0;
  for (size_t b = 0; b < kSoundBands; ++b) {
    if (edgeBins_[b + 1] <= edgeBins_[b]) continue;
    const double w = AWeight(SoundBandCentre(b));
    pair += w * pairPower_[b];
    fold += w * foldPower_[b];
    // Of the two channels, in every block.
    rounding += w * RoundingPower(b) * 2.0 / std::max(measured_, 1u) * static_cast<double>(BlockCount());
  }
  // The mean of the two channels' levels is half their sum.
  const double mean = pair / 2.0;
  if (!fold_ || measured_ < 2 || !(mean > 0.0) || mean < 100.0 * rounding) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return 10.0 * std::log10(std::max(fold, 1e-300) / mean);
}

void SoundProfile::Open(unsigned c) {
  channels_[c].held.assign(2 * static_cast<size_t>(length_), 0.0f);
  channels_[c].due = length_;
  measured_ = std::max(measured_, c + 1);
}

namespace {

// The first `frames` frames of two interleaved channels of 16-bit samples at
// bytes, each x scale, into left and right.
void SplitSixteenBitPairs(const uint8_t* bytes, size_t frames, float scale, float* left, float* right) {
  size_t f = 0;
#if defined(__SSE2__)
  const __m128 factor = _mm_set1_ps(scale);
  for (; f + 4 <= frames; f += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * f));
    // The four samples of the left channel in the first half, of the right
    // in the second; each widened with its sign (the conversion is exact).
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i l = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i r = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(left + f, _mm_mul_ps(_mm_cvtepi32_ps(l), factor));
    _mm_storeu_ps(right + f, _mm_mul_ps(_mm_cvtepi32_ps(r), factor));
  }
#endif
  for (; f < frames; ++f) {
    int16_t s[2];
    std::memcpy(s, bytes + 4 * f, sizeof s);
    left[f] = static_cast<float>(s[0]) * scale;
    right[f] = static_cast<float>(s[1]) * scale;
  }
}

}  // namespace

void SoundProfile::TakeSixteenBits(const uint8_t* bytes, size_t count, unsigned channels, unsigned first,
                                   float scale) {
  const auto raw = [](const uint8_t* p) {
    int16_t s;
    std::memcpy(&s, p, sizeof s);
    return static_cast<float>(s);
  };
  if (channels != 2 || takingChannels_ < 2) {
    TakeInterleaved(bytes, count, 2, channels, first, raw, scale);
    return;
  }
  // As TakeInterleaved: a right sample that ends a frame begun before, the
  // whole frames block by block, a left sample that begins the next.
  size_t i = 0;
  if (first % 2 != 0 && count > 0) {
    Take(raw(bytes) * scale, 1);
    i = 1;
  }
  for (unsigned k = 0; k < 2; ++k) {
    if (channels_[k].held.empty()) Open(k);
  }
  Channel& left = channels_[0];
  Channel& right = channels_[1];
  for (size_t frames = (count - i) / 2; frames > 0;) {
    const size_t part = std::min<size_t>({frames, left.due - left.filled, right.due - right.filled});
    SplitSixteenBitPairs(bytes + 2 * i, part, scale, left.held.data() + left.filled,
                         right.held.data() + right.filled);
    left.filled += static_cast<uint32_t>(part);
    right.filled += static_cast<uint32_t>(part);
    for (unsigned k = 0; k < 2; ++k) {
      if (channels_[k].filled == channels_[k].due) Ready(k);
    }
    i += 2 * part;
    frames -= part;
  }
  if (i < count) Take(raw(bytes + 2 * i) * scale, 0);
}

void SoundProfile::TakeScaled(const int32_t* from, size_t n, unsigned c, float scale) {
  if (c >= takingChannels_ || n == 0) return;
  Channel& ch = channels_[c];
  if (ch.held.empty()) Open(c);
  while (n > 0) {
    const size_t room = std::min<size_t>(n, ch.due - ch.filled);
    float* to = ch.held.data() + ch.filled;
    size_t k = 0;
#if defined(__SSE2__)
    // Four at a time: the conversion rounds to the nearest float and the
    // product is a float, as one at a time.
    const __m128 factor = _mm_set1_ps(scale);
    for (; k + 4 <= room; k += 4) {
      const __m128i whole = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
      _mm_storeu_ps(to + k, _mm_mul_ps(_mm_cvtepi32_ps(whole), factor));
    }
#endif
    for (; k < room; ++k) to[k] = static_cast<float>(from[k]) * scale;
    from += room;
    n -= room;
    ch.filled += static_cast<uint32_t>(room);
    if (ch.filled == ch.due) Ready(c);
  }
}

uint64_t SoundProfile::Middle(size_t i) const {
  // The last link that starts at or before block i (links_ is in order).
  uint64_t offset = 0;
  size_t first = 0;
  const auto after = std::upper_bound(links_.begin(), links_.end(), i,
                                      [](size_t block, const Link& link) { return block < link.first; });
  if (after != links_.begin()) {
    first = std::prev(after)->first;
    offset = std::prev(after)->offset;
  }
  return offset + static_cast<uint64_t>(i - first) * (length_ / 2) + length_ / 2;
}

uint64_t SoundProfile::Taken() const {
  uint64_t most = joined_;
  // A channel's first block took length_ samples and each one after it
  // length_ / 2 more; the held ones are not in a block yet.
  for (const Channel& ch : channels_) most = std::max(most, ch.next * uint64_t{length_ / 2} + ch.filled);
  return most;
}

void SoundProfile::Ready(unsigned c) {
  Channel& ch = channels_[c];
  const unsigned partner = c ^ 1u;
  const Channel& other = channels_[partner];
  if (!other.held.empty() && other.next == ch.next && ch.filled < 2 * length_) {
    if (other.filled < length_) {
      ch.due = 2 * length_;  // waits for the other, as long as its room lasts
      return;
    }
    Analyse(std::min(c, partner), 2);
  } else {
    Analyse(c, 1);
  }
}

void SoundProfile::Analyse(unsigned first, unsigned count) {
  Channel& ch = channels_[first];
  const BlockSpectrum& spectrum =
      TransformBlock(ch.held.data(), count == 2 ? channels_[first + 1].held.data() : nullptr, window_.data(), length_);
  if (blocks_.size() <= ch.next) blocks_.resize(ch.next + 1);
  Block& block = blocks_[ch.next];
  // Every bin above 0 Hz and below the Nyquist frequency: those below the
  // first band, the bands, those above the last.
  double whole = spectrum.Sum(1, edgeBins_[0]) + spectrum.Sum(edgeBins_[kSoundBands], length_ / 2);
  const bool firstPair = first == 0 && count == 2;
  const bool folding = firstPair && fold_;
  std::array<double, 2 * kSoundBands>* kept = nullptr;
  if (firstPair && keepsPairBlocks_) kept = &pairBlocks_.emplace_back();
  for (size_t b = 0; b < kSoundBands; ++b) {
    const double band = spectrum.Sum(edgeBins_[b], edgeBins_[b + 1]);
    block.power[b] += static_cast<float>(band * scale_);
    whole += band;
    if (firstPair) {
      const double pair = band * scale_;
      const double fold = folding ? spectrum.FoldSum(edgeBins_[b], edgeBins_[b + 1]) * scale_ : 0.0;
      pairPower_[b] += pair;
      if (folding) foldPower_[b] += fold;
      if (kept != nullptr) {
        (*kept)[b] = pair;
        (*kept)[kSoundBands + b] = fold;
      }
    }
  }
  block.whole += static_cast<float>(whole * scale_);
  // The second half is the first half of the next block; a channel that
  // waited for the other may already hold that one whole.
  for (unsigned c = first; c < first + count; ++c) {
    Channel& done = channels_[c];
    std::copy(done.held.begin() + length_ / 2, done.held.begin() + done.filled, done.held.begin());
    done.filled -= length_ / 2;
    done.due = length_;
    ++done.next;
  }
  for (unsigned c = first; c < first + count; ++c) {
    if (channels_[c].filled >= length_ && channels_[c].held.size() != 0) Ready(c);
  }
}

void SoundProfile::Append(const SoundProfile& next) {
  if (next.rate_ == 0) return;
  if (next.packed_ && rate_ != 0) {
    SoundProfile open = next;
    open.Unpack();
    Append(open);
    return;
  }
  if (rate_ != 0) Unpack();
  if (rate_ == 0) {
    *this = next;
    takingChannels_ = 0;
    return;
  }
  if (next.rate_ != rate_) {
    *this = SoundProfile{};
    return;
  }
  step_ = std::max(step_, next.step_);
  measured_ = std::max(measured_, next.measured_);
  fold_ = fold_ && next.fold_;
  for (size_t b = 0; b < kSoundBands; ++b) {
    pairPower_[b] += next.pairPower_[b];
    foldPower_[b] += next.foldPower_[b];
  }
  const uint64_t offset = Taken();
  const size_t first = blocks_.size();
  links_.push_back({first, offset});
  for (const Link& link : next.links_) links_.push_back({first + link.first, offset + link.offset});
  blocks_.insert(blocks_.end(), next.blocks_.begin(), next.blocks_.end());
  // What follows is counted on from the end of both, should a third link be added.
  joined_ = offset + next.Taken();
  channels_ = {};
  takingChannels_ = 0;
}

void SoundProfile::StartPart(uint32_t rate, uint64_t firstFrame, bool fold) {
  Start(rate, fold);
  firstFrame_ = firstFrame;
  // The powers of its blocks serve the fold alone.
  keepsPairBlocks_ = rate != 0 && fold;
}

void SoundProfile::JoinPart(SoundProfile part) {
  if (part.rate_ == 0) return;
  Unpack();
  part.Unpack();
  const uint64_t partFirst = part.firstFrame_;
  const uint64_t partTaken = part.Taken();
  if (rate_ == 0) {
    *this = std::move(part);
    pairBlocks_ = {};
  } else if (part.rate_ != rate_) {
    *this = SoundProfile{};
    return;
  } else {
    step_ = std::max(step_, part.step_);
    measured_ = std::max(measured_, part.measured_);
    // Block by block, as the whole stream's measure adds them.
    for (const std::array<double, 2 * kSoundBands>& powers : part.pairBlocks_) {
      for (size_t b = 0; b < kSoundBands; ++b) {
        pairPower_[b] += powers[b];
        foldPower_[b] += powers[kSoundBands + b];
      }
    }
    fold_ = fold_ && part.fold_;
    // The part's blocks count on from where it begins; a link says so only
    // when that is not where this profile's blocks would go on.
    const uint64_t offset = part.firstFrame_ - firstFrame_;
    const size_t first = blocks_.size();
    if (Middle(first) != offset + length_ / 2) links_.push_back({first, offset});
    for (const Link& link : part.links_) links_.push_back({first + link.first, offset + link.offset});
    blocks_.insert(blocks_.end(), part.blocks_.begin(), part.blocks_.end());
  }
  joined_ = partFirst - firstFrame_ + partTaken;
  channels_ = {};
  takingChannels_ = 0;
  keepsPairBlocks_ = false;
}

SoundComparison CompareSound(const SoundProfile& source, const SoundProfile& destination, unsigned threads) {
  // A packed profile is compared as the blocks it holds.
  if (source.Packed()) {
    SoundProfile open = source;
    open.Unpack();
    return CompareSound(open, destination, threads);
  }
  if (destination.Packed()) {
    SoundProfile open = destination;
    open.Unpack();
    return CompareSound(source, open, threads);
  }
  SoundComparison c;
  c.unmeasured = source.Rate() == 0 || destination.Rate() == 0;
  if (source.Blocks().empty() || destination.Blocks().empty()) return c;
  Weighing w;
  const double nyquist = 0.5 * static_cast<double>(std::min(source.Rate(), destination.Rate()));
  for (size_t b = 0; b < kSoundBands; ++b) {
    w.compared[b] = SoundBandHigh(b) <= nyquist;
    w.weight[b] = AWeight(SoundBandCentre(b));
  }
  const size_t frames = static_cast<size_t>(FrameAt(MiddleSeconds(source, source.Blocks().size() - 1))) + 1;

  // Each band's share of the source's sound.
  std::array<double, kSoundBands> sourceSum{};
  double sourceWeighted = 0.0;
  AddFramePowers(source, w, sourceSum, sourceWeighted);
  if (!(sourceWeighted > 0.0)) return c;
  std::array<double, kSoundBands> share{};
  for (size_t b = 0; b < kSoundBands; ++b) {
    if (w.compared[b]) share[b] = w.weight[b] * sourceSum[b] / sourceWeighted;
  }

  const int lagMs = frames >= kFramesToFollow ? FindLagMs(source, destination, w, share, frames, threads) : 0;
  c.lagSeconds = lagMs / 1000.0;
  const Frames from = PowerFrames(source, w, 0.0, frames);
  const Frames to = PowerFrames(destination, w, c.lagSeconds, frames);
  const std::vector<size_t> used = FramesOfBoth(from, to);
  sourceSum = {};
  sourceWeighted = 0.0;
  std::array<double, kSoundBands> destinationSum{};
  double sourceWhole = 0.0, destinationWhole = 0.0;
  for (size_t t : used) {
    sourceWhole += from.power[t][kSoundBands];
    destinationWhole += to.power[t][kSoundBands];
    for (size_t b = 0; b < kSoundBands; ++b) {
      if (!w.compared[b]) continue;
      sourceSum[b] += from.power[t][b];
      destinationSum[b] += to.power[t][b];
      sourceWeighted += w.weight[b] * from.power[t][b];
    }
  }
  if (!(sourceWeighted > 0.0) || !(sourceWhole > 0.0)) return c;
  c.judged = true;
  c.frames = used.size();
  c.heldShare = 0.0;
  const double gain = destinationWhole / sourceWhole;
  c.levelDb = Db(gain);
  // How far each file's sound stands above the rounding of its own samples
  // (without rounding, infinitely far).
  const double frameCount = static_cast<double>(used.size());
  c.headroomDb = Db(destinationWhole / frameCount / destination.RoundingPower(kSoundBands));
  c.sourceHeadroomDb = Db(sourceWhole / frameCount / source.RoundingPower(kSoundBands));
  c.buried = c.headroomDb < kRoundingHeadroomDb && c.sourceHeadroomDb - c.headroomDb > kHeadroomLossDb;
  for (size_t b = 0; b < kSoundBands; ++b) {
    SoundBandComparison& band = c.bands[b];
    band.compared = w.compared[b];
    if (!band.compared || !(sourceSum[b] > 0.0)) continue;
    band.share = w.weight[b] * sourceSum[b] / sourceWeighted;
    if (c.buried) {
      c.buriedShare += band.share;
      continue;
    }
    if (!(gain > 0.0) || !(destinationSum[b] > 0.0)) {
      band.levelDb = -std::numeric_limits<double>::infinity();
      band.follows = 0.0;
      c.removedShare += band.share;
      continue;
    }
    band.levelDb = Db(destinationSum[b] / (gain * sourceSum[b]));
    // Its level over time follows the source's as it is, or once a limiter
    // that held the loudness still is taken out of both.
    band.steady = used.size() < kFramesToFollow || StandardDeviation(from.level[b], used) < kSteadyDb;
    band.follows = band.steady ? 1.0
                               : std::max(Correlation(from.level[b], to.level[b], used),
                                          Correlation(from.shape[b], to.shape[b], used));
    if (band.levelDb < -kBandFallLimitDb) {
      c.removedShare += band.share;
    } else if (band.follows < kFollowLimit) {
      c.unfollowedShare += band.share;
    } else {
      band.held = true;
      c.heldShare += band.share;
    }
  }
  return c;
}

}  // namespace velmarod
