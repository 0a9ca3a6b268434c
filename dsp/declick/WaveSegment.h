#pragma once
// Half-waves of a band image and the click rule that the big-clicks methods
// share: a half-wave whose peak stands far above the level of the half-waves
// around it, and that does not repeat like a tone, is silenced.
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "core/WorkBlockPool.h"
#include "dsp/WavImage.h"

namespace velmarod {

// The choices of Minimize Big Clicks, read once per run by its step. A null
// user value of the big-clicks callbacks stands for these defaults.
struct BigClicksSettings {
  int32_t slopeTrigger = 70;    // "Big Clicks Slope Trigger": sets the click factor
  bool filterBelow38Hz = true;  // "Big Clicks Filter Below 38 Hz": the rumble leaves too
};

// The settings a big-clicks callback's user value points to (null: the
// defaults).
const BigClicksSettings& BigClicksSettingsOf(const void* user);

// One half-wave of a band image.
struct WaveSegment {
  double peak;       // signed sample of largest magnitude among start..end (first on ties)
  double reference;  // reference level (smallest neighbourhood mean of peaks)
  double level;      // mean reference of the half-waves within the level window
  double spread;     // standard deviation of those references (n - 1), 0 below two
  int32_t length;    // end - start + 1
  int32_t start;     // first sample (where the sign changed)
  int32_t end;       // first sample of the next half-wave (shared with it)
};

// The work-block allocator, except that a list sized by resize leaves its
// new records as they come: the scan sizes its list once and writes every
// record, so clearing them first would only be one more pass over memory.
template <class T>
struct HalfWaveAllocator : WorkBlockAllocator<T> {
  template <class U>
  struct rebind {
    using other = HalfWaveAllocator<U>;
  };
  HalfWaveAllocator() = default;
  template <class U>
  HalfWaveAllocator(const HalfWaveAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The half-waves of one band image, in order. Their storage comes from the
// work-block pool: a list is made for every band of every chunk.
using HalfWaveList = std::vector<WaveSegment, HalfWaveAllocator<WaveSegment>>;

// Level window W = trunc(rate * 200 / 44100): 200 at 44100 Hz.
int32_t LevelWindow(int32_t rate);

// Click factor d = (slopeTrigger / 70 - 1) * 2 + 4: 4 at the default 70.
double ClickFactor(int32_t slopeTrigger);

// The scan every big-clicks method shares: the half-waves of count samples
// (a read-only view of a band image's sample data), with peaks, and
// references that are the smallest neighbourhood mean of peaks over radii
// rMin..rMax. Sign changes are looked for among samples 10..count-11; the
// half-wave still open when the scan ends is closed at sample count-11.
// Fewer than 21 samples give an empty list.
template <class T>
HalfWaveList ScanHalfWaves(const uint8_t* samples, int32_t count, int32_t rMin, int32_t rMax);

// Scanners of methods 1 and 2: ScanHalfWaves over radii 5..11 and 3..15.
template <class T>
HalfWaveList SegmentWaves1(const uint8_t* samples, int32_t count);
template <class T>
HalfWaveList SegmentWaves2(const uint8_t* samples, int32_t count);

// The records k..l whose references make up the level of record j: from j,
// k goes back to the first record that starts at least W samples before j's
// middle (or record 0), l forward to the first that ends at least W samples
// after it (or the last record). In a list in scan order (starts and ends
// never decrease) both only move forward as j grows, so a cursor asked for
// j = 0, 1, 2, ... in turn finds them all in one pass over the list.
class LevelWindowCursor {
 public:
  LevelWindowCursor(const WaveSegment* list, int32_t nSegments, int32_t W)
      : list_(list), last_(nSegments - 1), W_(W) {}
  // The window of record j; j must not be below the one asked for before.
  void Window(int32_t j, int32_t& k, int32_t& l) {
    const int32_t mid = (list_[j].start + list_[j].end) / 2;
    // The last record that starts at least W before the middle, or 0.
    while (before_ < last_ && list_[before_ + 1].start <= mid - W_) ++before_;
    // The first record that ends at least W after the middle, or the last.
    while (after_ < last_ && list_[after_].end < mid + W_) ++after_;
    k = before_ < j ? before_ : j;
    l = after_ > j ? after_ : j;
  }

 private:
  const WaveSegment* list_;
  int32_t last_;
  int32_t W_;
  int32_t before_ = 0;
  int32_t after_ = 0;
};

// Mean and standard deviation (n - 1; 0 below two values) from the sum, the
// sum of squares and the number m > 0 of the values.
inline void MeanAndSpread(double sum, double squares, int32_t m, double& mean, double& spread) {
  mean = sum / m;
  if (m > 1) {
    const double var = (squares - sum * sum / m) / (m - 1);
    // Rounding can leave a tiny negative variance for equal references.
    spread = var > 0.0 ? std::sqrt(var) : 0.0;
  } else {
    spread = 0.0;
  }
}

// Mean and standard deviation (n - 1; 0 below two values) of the references
// of records k..l that `keep` accepts; false, and mean and spread untouched,
// when none is accepted.
template <class Keep>
bool ReferenceStats(const WaveSegment* list, int32_t k, int32_t l, Keep keep, double& mean, double& spread) {
  double sum = 0.0, squares = 0.0;
  int32_t m = 0;
  for (int32_t r = k; r <= l; ++r) {
    const double v = list[r].reference;
    if (!keep(v)) continue;
    sum += v;
    squares += v * v;
    ++m;
  }
  if (m == 0) return false;
  MeanAndSpread(sum, squares, m, mean, spread);
  return true;
}

// ReferenceStats of up to kStatsLanes windows at once, each lane with its own
// records k..l and, when kept by `outliers`, only the references within
// `limit` of `centre`. Each lane adds its references in the same order as
// ReferenceStats alone, so every result is the one it gives.
constexpr int32_t kStatsLanes = 8;
struct StatsLane {
  int32_t k = 0, l = -1;
  double centre = 0.0, limit = 0.0;  // used by the outlier test only
  double mean = 0.0, spread = 0.0;   // out: set when `any`
  bool any = false;                  // out
};
template <bool kLeaveOutOutliers>
void ReferenceStatsLanes(const WaveSegment* list, StatsLane* lanes, int32_t count);

// Calls f(j, lanes, count) for j = 0, kStatsLanes, 2 kStatsLanes, ... with
// the windows of records j .. j + count - 1 in lanes[0 .. count - 1].
template <class F>
void ForEachWindowGroup(const WaveSegment* list, int32_t nSegments, int32_t W, F f) {
  LevelWindowCursor windows(list, nSegments, W);
  for (int32_t j = 0; j < nSegments; j += kStatsLanes) {
    const int32_t count = nSegments - j < kStatsLanes ? nSegments - j : kStatsLanes;
    StatsLane lanes[kStatsLanes];
    for (int32_t q = 0; q < count; ++q) windows.Window(j + q, lanes[q].k, lanes[q].l);
    f(j, lanes, count);
  }
}

// Fills level and spread of every record from the references of the records
// within W samples of its middle.
void WaveStats(WaveSegment* list, int32_t nSegments, int32_t W);

// 1 when the half-wave at index repeats, to within its level on average, at a
// lag between W/4 and 2W - 1; else 0.
template <class T>
int IsPeriodic(const uint8_t* samples, int32_t count, const WaveSegment* list, int32_t index, int32_t W);

// Silence the click half-waves of a band image in place (the slope trigger
// sets the click factor). 1 and 2 differ only in their scanner.
template <class T>
void BigClicks1Band(WavImage* band, int32_t slopeTrigger);
template <class T>
void BigClicks2Band(WavImage* band, int32_t slopeTrigger);

}  // namespace velmarod
