#include "dsp/declick/BigClicks3.h"

#include <cmath>
#include <new>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/declick/BigClicks3Split.h"

namespace velmarod {

namespace {

constexpr int32_t kRadiusMin = 3;
constexpr int32_t kRadiusMax = 19;
// A click marks the 6 half-waves before it and the 12 after it; the scan then
// skips the 10 after it.
constexpr int32_t kMarkBefore = 6;
constexpr int32_t kMarkAfter = 12;
constexpr int32_t kSkipAfter = 10;
// References further than this many standard deviations from their mean do
// not count towards a level.
constexpr double kOutlierSpread = 1.5;

template <class T>
inline double At(const uint8_t* samples, int64_t i) {
  return SampleToDouble(LoadSample<T>(samples, static_cast<size_t>(i)));
}

// Scales the marked half-waves s..e under the straight line between the
// peaks of records s - 1 and e + 1.
template <class T>
void RepairRun(uint8_t* data, const HalfWaveList& list, int32_t s, int32_t e) {
  const int32_t L = s - 1;
  const int32_t R = e + 1;
  const double A = std::fabs(list[L].peak);
  const double B = std::fabs(list[R].peak);
  for (int32_t i = s; i <= e; ++i) {
    const double g = (static_cast<double>(R - i) * A + static_cast<double>(i - L) * B) / static_cast<double>(R - L);
    const double p = std::fabs(list[i].peak);
    for (int32_t j = list[i].start; j <= list[i].end; ++j) {
      if (p == 0.0) {
        PutSample<T>(data, static_cast<size_t>(j), SampleTraits<T>::Silence());
      } else if (p > g) {
        const double x = At<T>(data, j);
        PutSample<T>(data, static_cast<size_t>(j), StoreSample<T>(x * g / p));
      }
    }
  }
}

// Band 0 becomes the sum of the eight bands; false when Add failed.
bool SumBands(const WaveBands& bands) {
  for (int32_t m = 1; m < kBgcBandCount; ++m) {
    if (Add(bands[0].get(), bands[m].get(), 0, 0) == nullptr) return false;
  }
  return true;
}

// Takes band 0 out of the set, for the caller to own, and frees the rest.
WavImage* TakeBandZero(WaveBands& bands) {
  WavImage* result = bands[0].release();
  bands.clear();
  return result;
}

template <class T>
WavImage* BigClicks3Channel(const WavImage* image, const BigClicksSettings& settings) {
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks3()");
    return nullptr;
  }
  WaveBands bands = BGCSplitBands<T>(image, settings.filterBelow38Hz);
  if (bands.empty()) return nullptr;
  for (int32_t m = 0; m < kBgcBandCount; ++m) BigClicks3Band<T>(m, bands[m].get(), settings.slopeTrigger);
  if (!SumBands(bands)) return nullptr;
  return TakeBandZero(bands);  // the caller owns the channel result from here
}

}  // namespace

// The half-wave still open when the scan ends is never tested or repaired
// (the last records are never marked), but its peak counts in the references
// near it.
template <class T>
HalfWaveList SegmentWaves3(const uint8_t* samples, int32_t count) {
  return ScanHalfWaves<T>(samples, count, kRadiusMin, kRadiusMax);
}

void WaveStats3(WaveSegment* list, int32_t nSegments, int32_t W) {
  ForEachWindowGroup(list, nSegments, W, [&](int32_t j, StatsLane* lanes, int32_t count) {
    // Mean M and deviation s of all the window's references first (there is
    // at least one, the record's own), then the level of those within 1.5 s
    // of M.
    ReferenceStatsLanes<false>(list, lanes, count);
    for (int32_t q = 0; q < count; ++q) {
      lanes[q].centre = lanes[q].mean;
      lanes[q].limit = kOutlierSpread * lanes[q].spread;
    }
    ReferenceStatsLanes<true>(list, lanes, count);
    for (int32_t q = 0; q < count; ++q) {
      WaveSegment& s = list[j + q];
      s.level = lanes[q].any ? lanes[q].mean : s.reference;
      s.spread = lanes[q].any ? lanes[q].spread : 0.0;
    }
  });
}

template <class T>
int IsPeriodic3(const uint8_t* samples, int32_t count, const WaveSegment* list, int32_t index, int32_t W) {
  if (index < 1) return 0;
  return IsPeriodic<T>(samples, count, list, index, W);
}

template <class T>
void BigClicks3Band(int32_t /*bandIndex*/, WavImage* band, int32_t slopeTrigger) {
  if (band == nullptr) return;
  const int32_t count = static_cast<int32_t>(WavSampleCount(band));
  uint8_t* data = WavData(band);
  HalfWaveList list = SegmentWaves3<T>(data, count);
  const int32_t n = static_cast<int32_t>(list.size());
  if (n == 0) return;
  const int32_t W = LevelWindow(static_cast<int32_t>(WavSampleRate(band)));
  WaveStats3(list.data(), n, W);
  const double t = ClickFactor(slopeTrigger) / 3.0;

  std::vector<uint8_t> marks;
  try {
    marks.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(n), "marking clicks");
    return;
  }

  // Detection on the unrepaired band.
  for (int32_t k = 2; k < n - 2; ++k) {
    marks[k] = 0;
    if (std::fabs(list[k].peak) > t * list[k].level && IsPeriodic3<T>(data, count, list.data(), k, W) == 0) {
      const int32_t from = k - kMarkBefore > 0 ? k - kMarkBefore : 0;
      const int32_t to = k + kMarkAfter < n - 1 ? k + kMarkAfter : n - 1;
      for (int32_t m = from; m <= to; ++m) marks[m] = 1;
      k = k + kSkipAfter < n - 1 ? k + kSkipAfter : n - 1;
    }
  }
  // The first two and last two records have no unmarked neighbour beyond
  // them to draw the line from.
  for (int32_t m : {0, 1, n - 2, n - 1}) {
    if (m >= 0 && m < n) marks[m] = 0;
  }

  // Repair, one run of marked records at a time.
  for (int32_t s = 1; s < n; ++s) {
    if (marks[s] == 0) continue;
    int32_t e = s;
    while (e + 1 < n && marks[e + 1] != 0) ++e;
    PumpOneMessage();
    RepairRun<T>(data, list, s, e);
    for (int32_t m = s; m <= e; ++m) marks[m] = 0;
    s = e;
  }
  PumpOneMessage();
}

template <class T>
void BigClicks3(WavImage** newLeft, WavImage** newRight, const WavImage* left, const WavImage* right,
                const BigClicksSettings& settings) {
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks3()");
    return;
  }
  if (WavChannels(left) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks3()");
    return;
  }
  WaveBands l = BGCSplitBands<T>(left, settings.filterBelow38Hz);
  if (l.empty()) return;
  WaveBands r;
  if (right != nullptr) {
    r = BGCSplitBands<T>(right, settings.filterBelow38Hz);
    if (r.empty()) return;
  }
  for (int32_t m = 0; m < kBgcBandCount; ++m) {
    BigClicks3Band<T>(m, l[m].get(), settings.slopeTrigger);
    if (!r.empty()) BigClicks3Band<T>(m, r[m].get(), settings.slopeTrigger);
  }
  if (!SumBands(l) || (!r.empty() && !SumBands(r))) return;
  // The caller owns both outputs from here.
  *newLeft = TakeBandZero(l);
  if (!r.empty()) *newRight = TakeBandZero(r);
}

WavImage* BigClicks3(WavImage* image, int32_t /*overlap*/, int32_t /*channel*/, void* user) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks3()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return BigClicks3Channel<T>(image, BigClicksSettingsOf(user));
  });
}

void BigClicks3Stereo(WavImage** newLeft, WavImage** newRight, WavImage* left, WavImage* right,
                      int32_t /*overlap*/, int32_t /*reserved*/, void* user) {
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks3()");
    return;
  }
  DispatchSampleType(WavSampleType(left), [&](auto tag) {
    using T = typename decltype(tag)::type;
    BigClicks3<T>(newLeft, newRight, left, right, BigClicksSettingsOf(user));
  });
}

#define VELMAROD_INSTANTIATE(T)                                                                 \
  template HalfWaveList SegmentWaves3<T>(const uint8_t*, int32_t);                  \
  template int IsPeriodic3<T>(const uint8_t*, int32_t, const WaveSegment*, int32_t, int32_t);   \
  template void BigClicks3Band<T>(int32_t, WavImage*, int32_t);                                          \
  template void BigClicks3<T>(WavImage**, WavImage**, const WavImage*, const WavImage*, const BigClicksSettings&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
