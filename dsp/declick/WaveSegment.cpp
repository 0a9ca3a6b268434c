#include "dsp/declick/WaveSegment.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <new>
#include <type_traits>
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

template <class T>
inline double At(const uint8_t* samples, int64_t i) {
  return SampleToDouble(LoadSample<T>(samples, static_cast<size_t>(i)));
}

// A sample as an exact number with the sign of its value and the order of
// its value's magnitude: integer samples as whole numbers (the division of
// the normalised value is strictly increasing and keeps the sign), so that
// signs and peaks are found without converting every sample; float and
// double as their value.
template <class T>
inline auto KeyOf(const uint8_t* samples, int32_t i) {
  const T s = LoadSample<T>(samples, static_cast<size_t>(i));
  if constexpr (SampleTraits<T>::kIsFloat) {
    return SampleToDouble(s);
  } else {
    return SampleSteps(s);
  }
}

// The magnitude of a key; a NaN's compares greater than nothing.
template <class K>
inline K MagnitudeOf(K k) {
  if constexpr (std::is_floating_point_v<K>) {
    return std::fabs(k);
  } else {
    return k < 0 ? -k : k;
  }
}

template <class K>
inline int8_t KeySign(K k) {
  if constexpr (std::is_floating_point_v<K>) {
    return static_cast<int8_t>(SignOf(k));
  } else {
    return static_cast<int8_t>(static_cast<int>(k > 0) - static_cast<int>(k < 0));
  }
}

// signs[i - first] = the sign of sample i for i = first .. end - 1.
template <class T>
void SignsOf(const uint8_t* samples, int32_t first, int32_t end, int8_t* signs) {
  int32_t i = first;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, int16_t>) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= end; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * static_cast<size_t>(i)));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * static_cast<size_t>(i) + 16));
      // -1 where negative, minus -1 where positive.
      const __m128i sa = _mm_sub_epi16(_mm_cmpgt_epi16(zero, a), _mm_cmpgt_epi16(a, zero));
      const __m128i sb = _mm_sub_epi16(_mm_cmpgt_epi16(zero, b), _mm_cmpgt_epi16(b, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(signs + (i - first)), _mm_packs_epi16(sa, sb));
    }
  }
#endif
  for (; i < end; ++i) signs[i - first] = KeySign(KeyOf<T>(samples, i));
}

// Samples whose signs are worked out at a time: the signs live on the stack,
// so the scan needs no memory that grows with the image.
constexpr int32_t kSignBlock = 8192;

// Calls f(signs, first, m) for blocks of the samples 9 .. count - 11 in
// order: signs[j] is the sign of sample first + j for j < m, and each block
// starts with the last sample of the one before, so every sample but the
// first is at a position 1 .. m - 1 of exactly one block.
template <class T, class F>
void ForEachSignBlock(const uint8_t* samples, int32_t count, F f) {
  int8_t signs[kSignBlock + 1];
  const int32_t end = count - 10;
  for (int32_t first = 9; first + 1 < end; first += kSignBlock) {
    const int32_t stop = end - first > kSignBlock + 1 ? first + kSignBlock + 1 : end;
    SignsOf<T>(samples, first, stop, signs);
    f(static_cast<const int8_t*>(signs), first, stop - first);
  }
}

// The number of i in 1 .. m - 1 with signs[i] != signs[i - 1].
inline size_t CountChanges(const int8_t* signs, int32_t m) {
  size_t changes = 0;
  int32_t i = 1;
#if defined(__SSE2__)
  // Equal neighbours give -1 per byte; the bytes of a block are summed by
  // psadbw against zero after turning -1/0 into 0/1 changes.
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (; i + 16 <= m; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs + i - 1));
    const __m128i changed = _mm_add_epi8(_mm_cmpeq_epi8(a, b), ones);
    total = _mm_add_epi64(total, _mm_sad_epu8(changed, zero));
  }
  changes += static_cast<size_t>(_mm_cvtsi128_si64(total)) +
             static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < m; ++i) changes += static_cast<size_t>(signs[i] != signs[i - 1]);
  return changes;
}

// Calls f(i) for every i in 1 .. m - 1 with signs[i] != signs[i - 1], in order.
template <class F>
inline void ForEachChange(const int8_t* signs, int32_t m, F f) {
  int32_t i = 1;
#if defined(__SSE2__)
  for (; i + 16 <= m; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signs + i - 1));
    unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
    while (bits != 0) {
      f(i + __builtin_ctz(bits));
      bits &= bits - 1;
    }
  }
#endif
  for (; i < m; ++i) {
    if (signs[i] != signs[i - 1]) f(i);
  }
}

// The signed sample of largest magnitude among first..last, the first one on
// ties; +0 when none has a magnitude above zero (a NaN never has).
template <class T>
inline double PeakOf(const uint8_t* samples, int32_t first, int32_t last) {
  auto best = MagnitudeOf(KeyOf<T>(samples, first));
  decltype(best) zero{};
  int32_t at = first;
  if (!(best > zero)) best = zero;
  for (int32_t j = first + 1; j <= last; ++j) {
    const auto m = MagnitudeOf(KeyOf<T>(samples, j));
    const bool above = m > best;
    best = above ? m : best;
    at = above ? j : at;
  }
  return best > zero ? At<T>(samples, at) : 0.0;
}

// Records whose references are worked out from one filling of the scratch
// arrays: even, so that the two lanes of a pair never straddle two fillings.
// The arrays hold this many records and the radius either side, whatever the
// length of the list, so the scan needs no memory that grows with it.
constexpr int32_t kReferenceBlock = 2048;

// Fills the reference of every record: the smallest, over radii rMin..rMax,
// of the lesser of the mean positive and the mean negative peak magnitude
// among the records within the radius (a zero peak counts in both; a mean
// with no peak in it is the record's own peak magnitude).
//
// Records beyond either end of the list take no part. They are stood in for
// by zero records here, which add +0 to sums that are never below +0 and 0
// to counts, so every sum is the one the real records alone give. Two
// neighbouring records are worked out side by side, each lane adding the
// same relative records in the same order as one record alone.
void ReferencesOf(WaveSegment* list, int32_t n, int32_t rMin, int32_t rMax) {
  if (rMin > rMax) {
    for (int32_t i = 0; i < n; ++i) list[i].reference = 0.0;
    return;
  }
  const int32_t pad = rMax;
  const size_t size = static_cast<size_t>(kReferenceBlock) + 2 * static_cast<size_t>(pad) + 1;
  thread_local std::vector<double> scratch;
  scratch.resize(4 * size);
  double* const pos = scratch.data();
  double* const neg = pos + size;
  double* const nPos = neg + size;
  double* const nNeg = nPos + size;
  for (int32_t b = 0; b < n; b += kReferenceBlock) {
    const int32_t e = std::min(n, b + kReferenceBlock);
    // Entry q stands for record b - pad + q.
    const int32_t entries = e - b + 2 * pad + 1;
    for (int32_t q = 0; q < entries; ++q) {
      const int32_t k = b - pad + q;
      const bool real = k >= 0 && k < n;
      const double pk = real ? list[k].peak : 0.0;
      const bool positive = real && pk >= 0.0;
      const bool negative = real && pk <= 0.0;
      pos[q] = positive ? pk : 0.0;
      neg[q] = negative ? std::fabs(pk) : 0.0;
      nPos[q] = positive ? 1.0 : 0.0;
      nNeg[q] = negative ? 1.0 : 0.0;
    }
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    // Lanes i and i + 1; for an odd count the last pair's second lane is a
    // zero record past the end, worked out and dropped.
    for (int32_t i = b; i < e; i += 2) {
      const int32_t at = pad + i - b;
      __m128d sumP = zero, sumN = zero, cntP = zero, cntN = zero;
      const auto take = [&](int32_t k) {
        sumP = _mm_add_pd(sumP, _mm_loadu_pd(pos + at + k));
        sumN = _mm_add_pd(sumN, _mm_loadu_pd(neg + at + k));
        cntP = _mm_add_pd(cntP, _mm_loadu_pd(nPos + at + k));
        cntN = _mm_add_pd(cntN, _mm_loadu_pd(nNeg + at + k));
      };
      for (int32_t k = -rMin; k <= rMin; ++k) take(k);
      const __m128d own =
          _mm_set_pd(i + 1 < n ? std::fabs(list[i + 1].peak) : 0.0, std::fabs(list[i].peak));
      __m128d best = _mm_set1_pd(DBL_MAX);
      for (int32_t r = rMin; r <= rMax; ++r) {
        if (r > rMin) {
          take(-r);
          take(r);
        }
        // A count of 0 divides by 1 and is then replaced by the own peak.
        const __m128d hasP = _mm_cmpgt_pd(cntP, zero);
        const __m128d hasN = _mm_cmpgt_pd(cntN, zero);
        const __m128d qP = _mm_div_pd(sumP, _mm_max_pd(cntP, one));
        const __m128d qN = _mm_div_pd(sumN, _mm_max_pd(cntN, one));
        const __m128d P = _mm_or_pd(_mm_and_pd(hasP, qP), _mm_andnot_pd(hasP, own));
        const __m128d N = _mm_or_pd(_mm_and_pd(hasN, qN), _mm_andnot_pd(hasN, own));
        // min_pd(a, b) is a < b ? a : b, the same choice as written out.
        best = _mm_min_pd(_mm_min_pd(P, N), best);
      }
      double out[2];
      _mm_storeu_pd(out, best);
      list[i].reference = out[0] < DBL_MAX ? out[0] : 0.0;
      if (i + 1 < n) list[i + 1].reference = out[1] < DBL_MAX ? out[1] : 0.0;
    }
#else
    for (int32_t i = b; i < e; ++i) {
      const int32_t at = pad + i - b;
      double sumP = 0.0, sumN = 0.0, cntP = 0.0, cntN = 0.0;
      const auto take = [&](int32_t k) {
        sumP += pos[at + k];
        sumN += neg[at + k];
        cntP += nPos[at + k];
        cntN += nNeg[at + k];
      };
      for (int32_t k = -rMin; k <= rMin; ++k) take(k);
      const double own = std::fabs(list[i].peak);
      double best = DBL_MAX;
      for (int32_t r = rMin; r <= rMax; ++r) {
        if (r > rMin) {
          take(-r);
          take(r);
        }
        const double P = cntP > 0.0 ? sumP / cntP : own;
        const double N = cntN > 0.0 ? sumN / cntN : own;
        const double m = P < N ? P : N;
        if (m < best) best = m;
      }
      list[i].reference = best < DBL_MAX ? best : 0.0;
    }
#endif
  }
}

}  // namespace

template <class T>
HalfWaveList ScanHalfWaves(const uint8_t* samples, int32_t count, int32_t rMin, int32_t rMax) {
  HalfWaveList list;
  if (count <= 20) return list;  // nothing is scanned, no half-wave is closed
  try {
    // A half-wave starts at every sample among 10 .. count - 11 whose sign
    // differs from the one before.
    // Counted first so the list is allocated once at its size: growing it by
    // doubling would hold up to three times its size while a chunk's other
    // images are alive, and this scan runs on every band of every chunk.
    size_t changes = 0;
    ForEachSignBlock<T>(samples, count, [&](const int8_t* signs, int32_t, int32_t m) {
      changes += CountChanges(signs, m);
    });
    list.resize(1 + changes);
    WaveSegment* s = list.data();
    int32_t a = 0;
    ForEachSignBlock<T>(samples, count, [&](const int8_t* signs, int32_t first, int32_t m) {
      ForEachChange(signs, m, [&](int32_t c) {
        const int32_t i = first + c;
        *s++ = WaveSegment{0.0, 0.0, 0.0, 0.0, i - a + 1, a, i};
        a = i;
      });
    });
    // The half-wave still open when the scan ends is closed over the rest of
    // the scanned range, so that it takes part like any other.
    const int32_t last = count - 11;
    *s = WaveSegment{0.0, 0.0, 0.0, 0.0, last - a + 1, a, last};
    for (WaveSegment& w : list) w.peak = PeakOf<T>(samples, w.start, w.end);
    ReferencesOf(list.data(), static_cast<int32_t>(list.size()), rMin, rMax);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory,
                         static_cast<long long>(count) * static_cast<long long>(sizeof(WaveSegment)),
                         "scanning half-waves");
    return {};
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

template <bool kLeaveOutOutliers>
void ReferenceStatsLanes(const WaveSegment* list, StatsLane* lanes, int32_t count) {
  // Lanes past `count` have no records (k > l) and take part to no effect.
  static const StatsLane kNoRecords;
  const StatsLane* lane[kStatsLanes];
  for (int32_t q = 0; q < kStatsLanes; ++q) lane[q] = q < count ? &lanes[q] : &kNoRecords;
  // from..to: the records of any lane; inFrom..inTo: those of every lane.
  int32_t from = lane[0]->k, to = lane[0]->l, inFrom = lane[0]->k, inTo = lane[0]->l;
  for (int32_t q = 1; q < count; ++q) {
    from = std::min(from, lane[q]->k);
    to = std::max(to, lane[q]->l);
    inFrom = std::max(inFrom, lane[q]->k);
    inTo = std::min(inTo, lane[q]->l);
  }
  if (inFrom > inTo) inFrom = to + 1, inTo = to;  // no record is every lane's
  // Each lane goes over from..to in order and adds +0 for the records it
  // does not take: its sums start at +0, which +0 leaves as it is, and a sum
  // that is not -0 is left as it is by adding +0, so each sum is the one its
  // own records give. The counts are whole numbers, exact as doubles.
  // Each lane's number of references, mean and spread.
  double counts[kStatsLanes], means[kStatsLanes], spreads[kStatsLanes];
#if defined(__SSE2__)
  constexpr int32_t kPairs = kStatsLanes / 2;
  __m128d k[kPairs], l[kPairs], centre[kPairs], limit[kPairs];
  __m128d s[kPairs], sq[kPairs], n[kPairs];
#pragma GCC unroll 8
  for (int32_t h = 0; h < kPairs; ++h) {
    const StatsLane& a = *lane[2 * h];
    const StatsLane& b = *lane[2 * h + 1];
    k[h] = _mm_set_pd(b.k, a.k);
    l[h] = _mm_set_pd(b.l, a.l);
    centre[h] = _mm_set_pd(b.centre, a.centre);
    limit[h] = _mm_set_pd(b.limit, a.limit);
    s[h] = sq[h] = _mm_setzero_pd();
    // Without the outlier test a lane takes every one of its records.
    n[h] = kLeaveOutOutliers ? _mm_setzero_pd() : _mm_add_pd(_mm_sub_pd(l[h], k[h]), _mm_set1_pd(1.0));
  }
  const __m128d sign = _mm_set1_pd(-0.0), one = _mm_set1_pd(1.0);
  // Adds the references of records r0..r1 to the lanes that take them; with
  // kEvery, r0..r1 are records of every lane.
  const auto add = [&](auto every, int32_t r0, int32_t r1) {
    constexpr bool kEvery = decltype(every)::value;
    __m128d rr = _mm_set1_pd(r0);
    for (int32_t r = r0; r <= r1; ++r, rr = _mm_add_pd(rr, one)) {
      const double v = list[r].reference;
      const __m128d vv = _mm_set1_pd(v), v2 = _mm_set1_pd(v * v);
#pragma GCC unroll 8
      for (int32_t h = 0; h < kPairs; ++h) {
        __m128d in = _mm_castsi128_pd(_mm_set1_epi32(-1));
        if constexpr (!kEvery) in = _mm_and_pd(_mm_cmple_pd(k[h], rr), _mm_cmple_pd(rr, l[h]));
        if constexpr (kLeaveOutOutliers) {
          // fabs(v - centre) <= limit, false for a NaN as written out.
          in = _mm_and_pd(in, _mm_cmple_pd(_mm_andnot_pd(sign, _mm_sub_pd(vv, centre[h])), limit[h]));
        }
        if constexpr (kEvery && !kLeaveOutOutliers) {
          s[h] = _mm_add_pd(s[h], vv);
          sq[h] = _mm_add_pd(sq[h], v2);
        } else {
          s[h] = _mm_add_pd(s[h], _mm_and_pd(in, vv));
          sq[h] = _mm_add_pd(sq[h], _mm_and_pd(in, v2));
          if constexpr (kLeaveOutOutliers) n[h] = _mm_add_pd(n[h], _mm_and_pd(in, one));
        }
      }
    }
  };
  add(std::false_type{}, from, inFrom - 1);
  add(std::true_type{}, inFrom, inTo);
  add(std::false_type{}, inTo + 1, to);
  // MeanAndSpread two lanes at a time, operation for operation.
  const __m128d zero = _mm_setzero_pd();
#pragma GCC unroll 8
  for (int32_t h = 0; h < kPairs; ++h) {
    const __m128d mean = _mm_div_pd(s[h], n[h]);
    const __m128d var = _mm_div_pd(_mm_sub_pd(sq[h], _mm_div_pd(_mm_mul_pd(s[h], s[h]), n[h])), _mm_sub_pd(n[h], one));
    const __m128d spread = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(n[h], one), _mm_cmpgt_pd(var, zero)), _mm_sqrt_pd(var));
    _mm_storeu_pd(counts + 2 * h, n[h]);
    _mm_storeu_pd(means + 2 * h, mean);
    _mm_storeu_pd(spreads + 2 * h, spread);
  }
#else
  double sums[kStatsLanes], squares[kStatsLanes];
  for (int32_t q = 0; q < kStatsLanes; ++q) sums[q] = squares[q] = counts[q] = 0.0;
  for (int32_t r = from; r <= to; ++r) {
    const double v = list[r].reference;
    for (int32_t q = 0; q < kStatsLanes; ++q) {
      bool in = lane[q]->k <= r && r <= lane[q]->l;
      if constexpr (kLeaveOutOutliers) in = in && std::fabs(v - lane[q]->centre) <= lane[q]->limit;
      sums[q] += in ? v : 0.0;
      squares[q] += in ? v * v : 0.0;
      counts[q] += in ? 1.0 : 0.0;
    }
  }
  for (int32_t q = 0; q < kStatsLanes; ++q) {
    if (counts[q] > 0.0) MeanAndSpread(sums[q], squares[q], static_cast<int32_t>(counts[q]), means[q], spreads[q]);
  }
#endif
  for (int32_t q = 0; q < count; ++q) {
    lanes[q].any = counts[q] > 0.0;
    if (lanes[q].any) {
      lanes[q].mean = means[q];
      lanes[q].spread = spreads[q];
    }
  }
}

template void ReferenceStatsLanes<false>(const WaveSegment*, StatsLane*, int32_t);
template void ReferenceStatsLanes<true>(const WaveSegment*, StatsLane*, int32_t);

void WaveStats(WaveSegment* list, int32_t nSegments, int32_t W) {
  ForEachWindowGroup(list, nSegments, W, [&](int32_t j, StatsLane* lanes, int32_t count) {
    ReferenceStatsLanes<false>(list, lanes, count);
    // Every window holds its own record, so there is at least one reference.
    for (int32_t q = 0; q < count; ++q) {
      list[j + q].level = lanes[q].mean;
      list[j + q].spread = lanes[q].spread;
    }
  });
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
  // The samples the lags read, each converted once, and only as far as the
  // lags tried so far reach: most half-waves are found to repeat at one of
  // the first lags.
  const int64_t first = s.start;
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(count) - 1, static_cast<int64_t>(s.end) + endLag - 1);
  thread_local std::vector<double> values;
  if (last >= first && values.size() < static_cast<size_t>(last - first + 1)) {
    values.resize(static_cast<size_t>(last - first + 1));
  }
  double* const x = values.data();
  const SampleValues<T> value;
  int64_t converted = first;  // samples first .. converted - 1 are in x
  const auto convertThrough = [&](int64_t to) {
    for (to = std::min(to, last); converted <= to; ++converted) {
      x[converted - first] = value(LoadSample<T>(samples, static_cast<size_t>(converted)));
    }
  };
  // The last k of lag L: k <= end and k + L < count.
  const auto lastK = [&](int32_t L) { return std::min<int64_t>(s.end, static_cast<int64_t>(count) - 1 - L); };
  for (int32_t L0 = firstLag; L0 < endLag; L0 += kLagsAtOnce) {
    const int32_t lags = std::min(kLagsAtOnce, endLag - L0);
    convertThrough(static_cast<int64_t>(s.end) + L0 + lags - 1);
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
      const int32_t n = static_cast<int32_t>(shared - first + 1);
      if (shared == s.end) {
        // No lag of the group has a term beyond the shared ones, and each
        // has n > 0 of them: the group repeats when any of its mean
        // differences lies below the level, whichever lag comes first.
        const __m128d nn = _mm_set1_pd(n), level = _mm_set1_pd(s.level);
        const __m128d below = _mm_or_pd(
            _mm_or_pd(_mm_cmpgt_pd(level, _mm_div_pd(a0, nn)), _mm_cmpgt_pd(level, _mm_div_pd(a1, nn))),
            _mm_or_pd(_mm_cmpgt_pd(level, _mm_div_pd(a2, nn)), _mm_cmpgt_pd(level, _mm_div_pd(a3, nn))));
        if (_mm_movemask_pd(below) != 0) return 1;
        continue;
      }
      double out[kLagsAtOnce];
      _mm_storeu_pd(out, a0);
      _mm_storeu_pd(out + 2, a1);
      _mm_storeu_pd(out + 4, a2);
      _mm_storeu_pd(out + 6, a3);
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
