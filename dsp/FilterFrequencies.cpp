/*
 * Turns a FilterSettings record into edits of FFT block spectra. FilterBin maps a frequency to a
 * bin, and the callback zeroes or scales bins together with their mirrors n - j so the inverse
 * stays real. FilterFrequencies stores the image's rate in the shared record, makes its own copy
 * of the record and passes that copy to FilterSingleBand as the callback's user value.
 */
#include "dsp/FilterFrequencies.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

#include "core/AudioError.h"
#include "dsp/FftFilter.h"

namespace velmarod {
namespace {

// Zeroes bin j and its mirror n - j. Bins outside the spectrum are skipped,
// so a band computed for a rate far too low for its frequency stays inside.
void ZeroBin(uint32_t n, double* re, double* im, int64_t j) {
  if (j < 0 || j >= static_cast<int64_t>(n)) return;
  re[j] = 0.0;
  im[j] = 0.0;
  // Bin 0 has no mirror inside the arrays, and at j = n / 2 the mirror is the bin itself.
  if (j > 0) {
    re[n - j] = 0.0;
    im[n - j] = 0.0;
  }
}

void ZeroBins(uint32_t n, double* re, double* im, int64_t lo, int64_t hi) {
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, static_cast<int64_t>(n) - 1);
  for (int64_t j = lo; j <= hi; ++j) ZeroBin(n, re, im, j);
}

// Multiplies bin j (1 <= j <= n/2) by g and writes its mirror.
void ScaleBin(uint32_t n, double* re, double* im, int64_t j, double g) {
  re[j] = re[j] * g;
  im[j] = im[j] * g;
  // The mirror is rebuilt from the scaled bin as its conjugate, so bin n - j's previous value is
  // discarded.
  re[n - j] = re[j];
  im[n - j] = -im[j];
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

void RemoveHum(uint32_t n, double* re, double* im, const FilterSettings& s, double mains, int64_t stop) {
  const int rate = s.sampleRate;
  for (int64_t k = 1;; ++k) {
    const double centre = static_cast<double>(k) * mains;
    // The band spans ±2 Hz around the k-th harmonic; e.g. 50 Hz at n 4096 and 44100 Hz covers bins
    // 4 to 5.
    const int64_t lo = FilterBin(centre - 2.0, n, rate);
    const int64_t hi = FilterBin(centre + 2.0, n, rate);
    if (lo <= hi) ZeroBins(n, re, im, lo, hi);
    // The band is zeroed before this test, so the first band that reaches past n / 2 is still
    // cleared.
    if (hi > stop) break;
    // Without harmonics only k = 1 to 5 are removed, e.g. 50 to 250 Hz for 50 Hz hum.
    if (s.removeHarmonics == 0 && k >= 5) break;
  }
}

void ApplyNotch(uint32_t n, double* re, double* im, const FilterSettings& s, int index, int64_t stop) {
  const double f = static_cast<double>(s.remFreq[index]);
  double q = static_cast<double>(s.q[index]);
  if (q < 1.0) q = 1.0;
  const double v = 1.0 / q;
  const double w = std::sqrt(v * v + 4.0);
  // Band edges in whole Hz: f / q wide, centred on f on a logarithmic scale.
  const double f1 = std::trunc((w - v) * 0.5 * f + 0.5);
  // Since w x w - v x v = 4, f1 x f2 = f x f and f2 - f1 = f / q; e.g. f 1000 and q 1 give 618 and
  // 1618 Hz.
  const double f2 = std::trunc((w + v) * 0.5 * f + 0.5);
  int64_t lo = Clamp(FilterBin(f1, n, s.sampleRate), 0, stop);
  int64_t hi = Clamp(FilterBin(f2, n, s.sampleRate), 0, stop);
  const int64_t m = Clamp(FilterBin(f, n, s.sampleRate), 1, stop);
  // The band is widened to include the centre bin, so a band narrower than one bin still scales
  // that bin.
  lo = std::min(lo, m);
  hi = std::max(hi, m);
  // Converts dB to an amplitude factor; e.g. -6 dB gives about 0.501.
  const double g = std::pow(10.0, static_cast<double>(s.dB[index]) / 20.0);
  // The loop starts at 1, so DC is never scaled and ScaleBin never writes bin n.
  for (int64_t j = std::max<int64_t>(lo, 1); j <= hi; ++j) ScaleBin(n, re, im, j, g);
}

}  // namespace

int64_t FilterBin(double f, uint32_t n, int32_t rate) {
  assert(rate > 0);
  // Adding 0.5 and truncating rounds non-negative values to the nearest bin (1000 Hz, n 1024,
  // 44100 Hz gives 23). Negative values truncate toward zero instead, e.g. -1.3 gives 0.
  const double b = std::trunc(f * static_cast<double>(n) / static_cast<double>(rate) + 0.5);
  // Far beyond any spectrum either way; keeps the conversion defined.
  if (!(b > -4.0e18)) return static_cast<int64_t>(-4.0e18);
  if (b > 4.0e18) return static_cast<int64_t>(4.0e18);
  return static_cast<int64_t>(b);
}

void FilterFrequenciesCallback(uint32_t n, double* re, double* im, void* user) {
  if (n < 2 || re == nullptr || im == nullptr) return;
  // DC is removed for every record, before the settings are checked.
  re[0] = 0.0;
  im[0] = 0.0;
  const auto* s = static_cast<const FilterSettings*>(user);
  if (s == nullptr || s->sampleRate <= 0) return;
  // n / 2 is the Nyquist bin, the last bin a band edits directly.
  const int64_t stop = n / 2;

  if (s->cut50Hz != 0) RemoveHum(n, re, im, *s, 50.0, stop);
  if (s->cut60Hz != 0) RemoveHum(n, re, im, *s, 60.0, stop);

  if (s->loPassFreq > 0) {
    // Zeroes bins 1 to e - 1, everything below loPassFreq's bin; e.g. 100 Hz at n 1024 and 44100
    // Hz gives e = 2, which clears bin 1 only.
    const int64_t e = std::min(FilterBin(s->loPassFreq, n, s->sampleRate), stop);
    if (e > 1) ZeroBins(n, re, im, 1, e - 1);
    re[0] = 0.0;
    im[0] = 0.0;
  }

  if (s->hiPassFreq != kFilterOff) {
    int64_t h = FilterBin(s->hiPassFreq, n, s->sampleRate);
    if (h <= 0) h = 1;
    if (h <= stop) ZeroBins(n, re, im, h, stop);
  }

  if (s->loPassFreq2 < s->hiPassFreq2) {
    int64_t lo = FilterBin(s->loPassFreq2, n, s->sampleRate);
    int64_t hi = FilterBin(s->hiPassFreq2, n, s->sampleRate);
    lo = Clamp(lo, 1, stop);
    hi = Clamp(hi, 1, stop);
    if (lo <= hi) ZeroBins(n, re, im, lo, hi);
  }

  // Notches run in index order after the cuts, and overlapping notches multiply their gains.
  for (int k = 0; k < 6; ++k) {
    if (s->remFreq[k] > 0) ApplyNotch(n, re, im, *s, k, stop);
  }
}

WavImage* FilterFrequencies(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "FilterFrequencies()");
    return nullptr;
  }
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "FilterFrequencies()");
    return nullptr;
  }
  if (user == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "user", "FilterFrequencies()");
    return nullptr;
  }
  if (overlap <= 0) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FilterFrequencies()");
    return nullptr;
  }
  const uint32_t rate = WavSampleRate(image);
  // The rate must fit the record's signed 32-bit field.
  if (rate == 0 || rate > 2147483647u) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FilterFrequencies()");
    return nullptr;
  }
  // Channel 0 uses record 0; every other channel uses record 1.
  FilterSettings& shared = static_cast<FilterSettings*>(user)[channel == 0 ? 0 : 1];
  // Every call of the pass stores the same rate; the store is atomic so the
  // workers never race on it, and each call filters with its own copy.
  std::atomic_ref<int32_t>(shared.sampleRate).store(static_cast<int32_t>(rate), std::memory_order_relaxed);
  // All 26 fields are assigned below. The copy outlives every callback, since they all run inside
  // FilterSingleBand.
  FilterSettings own;
  own.cut60Hz = shared.cut60Hz;
  own.cut50Hz = shared.cut50Hz;
  own.removeHarmonics = shared.removeHarmonics;
  own.loPassFreq = shared.loPassFreq;
  own.hiPassFreq = shared.hiPassFreq;
  own.loPassFreq2 = shared.loPassFreq2;
  own.hiPassFreq2 = shared.hiPassFreq2;
  own.sampleRate = static_cast<int32_t>(rate);
  for (int k = 0; k < 6; ++k) {
    own.remFreq[k] = shared.remFreq[k];
    own.dB[k] = shared.dB[k];
    own.q[k] = shared.q[k];
  }
  // overlap is the block length, and FilterSingleBand rejects one that is not a power of two. The
  // default WholeImage reach filters to the last sample.
  return FilterSingleBand(image, &FilterFrequenciesCallback, static_cast<uint32_t>(overlap), &own);
}

}  // namespace velmarod
