#include "dsp/Nyquist.h"

#include <algorithm>

#include "core/AudioError.h"

namespace velmarod {

namespace {

template <class T>
void DivideSamples(const uint8_t* src, uint8_t* dst, int64_t len, int64_t n) {
  const int64_t h = n / 2;
  const double dn = static_cast<double>(n);
  for (int64_t s = 0; s < len; s += n) {
    const int64_t lo = std::max<int64_t>(s - h, 0);
    const int64_t hi = std::min<int64_t>(s - h + n - 1, len - 1);
    double sum = 0.0;
    for (int64_t i = lo; i <= hi; ++i) sum += SampleToDouble(LoadSample<T>(src, static_cast<size_t>(i)));
    // Always divided by n, so a block that lies partly outside the image
    // holds a correspondingly lower level.
    const T mean = StoreSample<T>(sum / dn);
    for (int64_t i = lo; i <= hi; ++i) PutSample<T>(dst, static_cast<size_t>(i), mean);
    // Past the last block the level of the last block holds: silence there
    // would bend the curve through the means down at the very end.
    if (s + n >= len) {
      for (int64_t i = hi + 1; i < len; ++i) PutSample<T>(dst, static_cast<size_t>(i), mean);
    }
  }
}

template <class T>
void InterpolateSamples(const uint8_t* src, uint8_t* dst, int64_t len, int64_t n) {
  if (n == 2) {
    // Even positions carry the block means; an odd position holds the mean
    // before it.
    for (int64_t i = 0; i < len; i += 2) {
      const T v = LoadSample<T>(src, static_cast<size_t>(i));
      PutSample<T>(dst, static_cast<size_t>(i), v);
      if (i + 1 < len) PutSample<T>(dst, static_cast<size_t>(i + 1), v);
    }
    return;
  }
  auto s = [src](int64_t k) { return SampleToDouble(LoadSample<T>(src, static_cast<size_t>(k))); };
  const double dn = static_cast<double>(n);
  uint64_t clips = 0;
  uint64_t produced = 0;
  int64_t end = 0;  // the first position no segment reached
  for (int64_t e = 0; e < len - n; e += n) {
    const double p0 = s(e);
    const double p1 = s(e + n);
    double g = (p1 - p0) / dn;
    const double d = e == 0 ? g : (p0 - s(e - n)) / dn;
    double f;
    if (e + 2 * n < len) {
      f = (s(e + 2 * n) - p1) / dn;
    } else {
      // The last segment aims at the last sample; its end value stays p1.
      g = (s(len - 1) - p0) / dn;
      f = g;
    }
    const double m0 = (d + g) / 2;
    const double m1 = (g + f) / 2;
    const double b = 3 * (p1 - p0) / (dn * dn) - (2 * m0 + m1) / dn;
    const double a = 2 * (p0 - p1) / (dn * dn * dn) + (m0 + m1) / (dn * dn);
    for (int64_t t = 0; t < n && e + t < len; ++t) {
      const double td = static_cast<double>(t);
      const double y = ((a * td + b) * td + m0) * td + p0;
      PutSample<T>(dst, static_cast<size_t>(e + t), DoubleToSampleCounted<T>(y, clips));
      ++produced;
      end = e + t + 1;
    }
  }
  // The tail after the last segment holds the last produced level (the first
  // mean when no segment fits), not silence.
  if (end < len && len > 0) {
    const T hold = end > 0 ? LoadSample<T>(dst, static_cast<size_t>(end - 1)) : LoadSample<T>(src, 0);
    for (int64_t i = end; i < len; ++i) PutSample<T>(dst, static_cast<size_t>(i), hold);
  }
  if (clips) AddToCounter(Clips().nyquist, static_cast<double>(clips));
  if (produced) AddToCounter(Clips().produced, static_cast<double>(produced));
}

}  // namespace

WavImage* DivideNyquist(const WavImage* pSrc, int n) {
  if (!pSrc) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "DivideNyquist()");
    return nullptr;
  }
  if (WavChannels(pSrc) == 2) {
    AppendAudioErrString(kAudioErrorNotMono, "DivideNyquist()");
    return nullptr;
  }
  if (n < 1) {
    AppendAudioErrString(kAudioErrorWrongParameter, "DivideNyquist()");
    return nullptr;
  }
  WavImage* out = CopyWave(pSrc, n == 1);
  if (!out || n == 1) return out;
  const int64_t len = static_cast<int64_t>(WavSampleCount(pSrc));
  DispatchSampleType(WavSampleType(pSrc), [&](auto tag) {
    using T = typename decltype(tag)::type;
    DivideSamples<T>(WavData(pSrc), WavData(out), len, n);
  });
  return out;
}

WavImage* InterpolateNyquist(const WavImage* image, int n) {
  if (!image) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "InterpolateNyquist()");
    return nullptr;
  }
  if (n < 1) {
    AppendAudioErrString(kAudioErrorWrongParameter, "InterpolateNyquist()");
    return nullptr;
  }
  WavImage* out = CopyWave(image, n == 1);
  if (!out || n == 1) return out;
  const int64_t len = static_cast<int64_t>(WavSampleCount(image));
  DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    InterpolateSamples<T>(WavData(image), WavData(out), len, n);
  });
  return out;
}

WavImage* LowPassNyquist(const WavImage* image, int n) {
  const WavePtr means(DivideNyquist(image, n));
  if (!means) return nullptr;
  return InterpolateNyquist(means.get(), n);
}

}  // namespace velmarod
