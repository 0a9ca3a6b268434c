#pragma once
// Half-waves of a band image and the click rule that the big-clicks methods
// share: a half-wave whose peak stands far above the level of the half-waves
// around it, and that does not repeat like a tone, is silenced.
#include <cmath>
#include <cstdint>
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

// The half-waves of one band image, in order. Their storage comes from the
// work-block pool: a list is made for every band of every chunk.
using HalfWaveList = std::vector<WaveSegment, WorkBlockAllocator<WaveSegment>>;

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
// after it (or the last record).
void LevelWindowRecords(const WaveSegment* list, int32_t nSegments, int32_t j, int32_t W, int32_t& k, int32_t& l);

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
  mean = sum / m;
  if (m > 1) {
    const double var = (squares - sum * sum / m) / (m - 1);
    // Rounding can leave a tiny negative variance for equal references.
    spread = var > 0.0 ? std::sqrt(var) : 0.0;
  } else {
    spread = 0.0;
  }
  return true;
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
