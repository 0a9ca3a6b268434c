#include "dsp/declick/WaveSegment.h"

#include <cfloat>
#include <cmath>
#include <new>
#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/AudioError.h"

namespace velmarod {

namespace {

// -1, 0 or +1; a NaN counts as positive.
inline int SignOf(double x) {
  // Without branches, which the signs of audio would make unpredictable.
  return static_cast<int>(!(x == 0.0)) - 2 * static_cast<int>(x < 0.0);
}

// P = sumP / nP and N = sumN / nN, each `own` when its count is 0. The two
// divisions are independent, so they go through the processor as one pair.
inline void MeansOf(double sumP, int32_t nP, double sumN, int32_t nN, double own, double& P, double& N) {
#if defined(__SSE2__)
  const __m128d q = _mm_div_pd(_mm_set_pd(sumN, sumP), _mm_set_pd(nN > 0 ? nN : 1, nP > 0 ? nP : 1));
  P = nP > 0 ? _mm_cvtsd_f64(q) : own;
  N = nN > 0 ? _mm_cvtsd_f64(_mm_unpackhi_pd(q, q)) : own;
#else
  P = nP > 0 ? sumP / nP : own;
  N = nN > 0 ? sumN / nN : own;
#endif
}

template <class T>
inline double At(const uint8_t* samples, int64_t i) {
  return SampleToDouble(LoadSample<T>(samples, static_cast<size_t>(i)));
}

}  // namespace

template <class T>
HalfWaveList ScanHalfWaves(const uint8_t* samples, int32_t count, int32_t rMin, int32_t rMax) {
  HalfWaveList list;
  if (count <= 20) return list;  // nothing is scanned, no half-wave is closed
  const SampleValues<T> value;
  auto x = [&](int32_t i) { return value(LoadSample<T>(samples, static_cast<size_t>(i))); };
  try {
    // Counted first so the list is allocated once at its size: growing it by
    // doubling would hold up to three times its size while a chunk's other
    // images are alive, and this scan runs on every band of every chunk.
    size_t closed = 1;
    {
      int previous = SignOf(x(9));
      for (int32_t i = 10; i < count - 10; ++i) {
        const int sign = SignOf(x(i));
        closed += static_cast<size_t>(sign != previous);
        previous = sign;
      }
    }
    list.reserve(closed);
    int32_t a = 0;
    int previous = SignOf(x(9));
    for (int32_t i = 10; i < count - 10; ++i) {
      const int sign = SignOf(x(i));
      const bool changed = sign != previous;
      previous = sign;
      if (changed) {
        list.push_back(WaveSegment{0.0, 0.0, 0.0, 0.0, i - a + 1, a, i});
        a = i;
      }
    }
    // The half-wave still open when the scan ends is closed over the rest of
    // the scanned range, so that it takes part like any other.
    const int32_t last = count - 11;
    list.push_back(WaveSegment{0.0, 0.0, 0.0, 0.0, last - a + 1, a, last});
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory,
                         static_cast<long long>(count) * static_cast<long long>(sizeof(WaveSegment)),
                         "scanning half-waves");
    return {};
  }

  const int32_t nSegments = static_cast<int32_t>(list.size());
  for (WaveSegment& s : list) {
    double peak = 0.0;
    for (int32_t j = s.start; j <= s.end; ++j) {
      const double v = x(j);
      if (std::fabs(v) > std::fabs(peak)) peak = v;
    }
    s.peak = peak;
  }

  for (int32_t i = 0; i < nSegments; ++i) {
    double sumP = 0.0, sumN = 0.0;
    int32_t nP = 0, nN = 0;
    // Without branches on the peaks' signs, which alternate irregularly; a
    // sum that takes nothing adds +0, which leaves it as it is.
    auto take = [&](int32_t k) {
      if (k < 0 || k >= nSegments) return;
      const double pk = list[k].peak;
      const bool positive = pk >= 0.0;
      const bool negative = pk <= 0.0;
      sumP += positive ? pk : 0.0;
      nP += positive;
      sumN += negative ? std::fabs(pk) : 0.0;
      nN += negative;
    };
    for (int32_t k = i - rMin; k <= i + rMin; ++k) take(k);
    const double own = std::fabs(list[i].peak);
    double best = DBL_MAX;
    for (int32_t r = rMin; r <= rMax; ++r) {
      if (r > rMin) {
        take(i - r);
        take(i + r);
      }
      double P, N;
      MeansOf(sumP, nP, sumN, nN, own, P, N);
      const double m = P < N ? P : N;
      if (m < best) best = m;
    }
    list[i].reference = best < DBL_MAX ? best : 0.0;
  }
  return list;
}

namespace {

template <class T, HalfWaveList (*Scanner)(const uint8_t*, int32_t)>
void ClickBand(WavImage* band, int32_t slopeTrigger) {
  if (band == nullptr) return;
  const int32_t count = static_cast<int32_t>(WavSampleCount(band));
  uint8_t* data = WavData(band);
  HalfWaveList list = Scanner(data, count);
  if (list.empty()) return;
  const int32_t nSegments = static_cast<int32_t>(list.size());
  const int32_t W = LevelWindow(static_cast<int32_t>(WavSampleRate(band)));
  WaveStats(list.data(), nSegments, W);
  const double d = ClickFactor(slopeTrigger);
  const T silence = SampleTraits<T>::Silence();
  for (int32_t i = 0; i < nSegments; ++i) {
    const WaveSegment& s = list[i];
    if (std::fabs(s.peak) > d * s.level && IsPeriodic<T>(data, count, list.data(), i, W) == 0) {
      for (int32_t k = s.start; k <= s.end; ++k) PutSample<T>(data, static_cast<size_t>(k), silence);
    }
  }
}

}  // namespace

const BigClicksSettings& BigClicksSettingsOf(const void* user) {
  static const BigClicksSettings kDefaults;
  return user != nullptr ? *static_cast<const BigClicksSettings*>(user) : kDefaults;
}

int32_t LevelWindow(int32_t rate) {
  return static_cast<int32_t>(static_cast<double>(rate) * 200.0 / 44100.0);
}

double ClickFactor(int32_t slopeTrigger) {
  return (static_cast<double>(slopeTrigger) / 70.0 - 1.0) * 2.0 + 4.0;
}

template <class T>
HalfWaveList SegmentWaves1(const uint8_t* samples, int32_t count) {
  return ScanHalfWaves<T>(samples, count, 5, 11);
}

template <class T>
HalfWaveList SegmentWaves2(const uint8_t* samples, int32_t count) {
  return ScanHalfWaves<T>(samples, count, 3, 15);
}

void LevelWindowRecords(const WaveSegment* list, int32_t nSegments, int32_t j, int32_t W, int32_t& k, int32_t& l) {
  const int32_t mid = (list[j].start + list[j].end) / 2;
  k = j;
  while (k > 0 && list[k].start > mid - W) --k;
  l = j;
  while (l < nSegments - 1 && list[l].end < mid + W) ++l;
}

void WaveStats(WaveSegment* list, int32_t nSegments, int32_t W) {
  for (int32_t j = 0; j < nSegments; ++j) {
    int32_t k = 0, l = 0;
    LevelWindowRecords(list, nSegments, j, W, k, l);
    // k..l always holds j, so there is at least one reference.
    ReferenceStats(list, k, l, [](double) { return true; }, list[j].level, list[j].spread);
  }
}

namespace {

// Lags tried together: each keeps its own sum, added up in the same order
// as alone, so every lag's mean difference is the one it has alone; the
// lags are only looked at in order afterwards.
constexpr int32_t kLagsAtOnce = 8;

// The mean absolute difference between samples k and k + L over k =
// start .. end (k + L < count), from x holding samples from `first` on;
// null when no k qualifies.
struct LagSum {
  double sum = 0.0;
  int32_t n = 0;
};

// Adds the terms of lag L for k = from .. to to `lag`, one by one.
inline void AddLagTerms(const double* x, int64_t first, int32_t L, int64_t from, int64_t to, LagSum& lag) {
  for (int64_t k = from; k <= to; ++k) {
    lag.sum += std::fabs(x[k + L - first] - x[k - first]);
    ++lag.n;
  }
}

}  // namespace

template <class T>
int IsPeriodic(const uint8_t* samples, int32_t count, const WaveSegment* list, int32_t index, int32_t W) {
  const WaveSegment& s = list[index];
  const int32_t firstLag = W / 4;
  const int32_t endLag = 2 * W;
  if (firstLag >= endLag) return 0;
  // The samples every lag reads, converted once.
  const int64_t first = s.start;
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(count) - 1, static_cast<int64_t>(s.end) + endLag - 1);
  thread_local std::vector<double> values;
  const SampleValues<T> value;
  if (last >= first) {
    values.resize(static_cast<size_t>(last - first + 1));
    for (int64_t i = first; i <= last; ++i) values[static_cast<size_t>(i - first)] = value(LoadSample<T>(samples, static_cast<size_t>(i)));
  }
  const double* x = values.data();
  // The last k of lag L: k <= end and k + L < count.
  const auto lastK = [&](int32_t L) { return std::min<int64_t>(s.end, static_cast<int64_t>(count) - 1 - L); };
  for (int32_t L0 = firstLag; L0 < endLag; L0 += kLagsAtOnce) {
    const int32_t lags = std::min(kLagsAtOnce, endLag - L0);
    LagSum sums[kLagsAtOnce];
    // Every lag of the group has its terms up to the last k of its largest lag.
    const int64_t shared = lastK(L0 + lags - 1);
    int64_t k = first;
#if defined(__SSE2__)
    if (lags == kLagsAtOnce && shared >= first) {
      const __m128d sign = _mm_set1_pd(-0.0);
      __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
      for (; k <= shared; ++k) {
        const __m128d xk = _mm_set1_pd(x[k - first]);
        const double* y = x + (k + L0 - first);
        a0 = _mm_add_pd(a0, _mm_andnot_pd(sign, _mm_sub_pd(_mm_loadu_pd(y), xk)));
        a1 = _mm_add_pd(a1, _mm_andnot_pd(sign, _mm_sub_pd(_mm_loadu_pd(y + 2), xk)));
        a2 = _mm_add_pd(a2, _mm_andnot_pd(sign, _mm_sub_pd(_mm_loadu_pd(y + 4), xk)));
        a3 = _mm_add_pd(a3, _mm_andnot_pd(sign, _mm_sub_pd(_mm_loadu_pd(y + 6), xk)));
      }
      double out[kLagsAtOnce];
      _mm_storeu_pd(out, a0);
      _mm_storeu_pd(out + 2, a1);
      _mm_storeu_pd(out + 4, a2);
      _mm_storeu_pd(out + 6, a3);
      const int32_t n = static_cast<int32_t>(shared - first + 1);
      for (int32_t j = 0; j < kLagsAtOnce; ++j) sums[j] = LagSum{out[j], n};
    }
#endif
    for (int32_t j = 0; j < lags; ++j) {
      const int32_t L = L0 + j;
      AddLagTerms(x, first, L, k, lastK(L), sums[j]);
      if (sums[j].n == 0) return 0;
      const double D = sums[j].sum / sums[j].n;
      if (s.level > D) return 1;
    }
  }
  return 0;
}

template <class T>
void BigClicks1Band(WavImage* band, int32_t slopeTrigger) {
  ClickBand<T, &SegmentWaves1<T>>(band, slopeTrigger);
}

template <class T>
void BigClicks2Band(WavImage* band, int32_t slopeTrigger) {
  ClickBand<T, &SegmentWaves2<T>>(band, slopeTrigger);
}

#define VELMAROD_INSTANTIATE(T)                                                                       \
  template HalfWaveList ScanHalfWaves<T>(const uint8_t*, int32_t, int32_t, int32_t);      \
  template HalfWaveList SegmentWaves1<T>(const uint8_t*, int32_t);                        \
  template HalfWaveList SegmentWaves2<T>(const uint8_t*, int32_t);                        \
  template int IsPeriodic<T>(const uint8_t*, int32_t, const WaveSegment*, int32_t, int32_t);          \
  template void BigClicks1Band<T>(WavImage*, int32_t);                                                         \
  template void BigClicks2Band<T>(WavImage*, int32_t);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
