#include "dsp/LevelPrimitives.h"

#include <cmath>
#include <type_traits>

#include "core/AudioError.h"

namespace velmarod {

namespace {

// The plain sum of 16-bit samples, in whole numbers. Normalised, summed,
// scaled back and rounded, s1 + s2 comes out as s1 + s2 exactly while it
// lies within -32767 .. 32767 (the rounding errors of the divisions stay far
// below half a step; at exactly -32767 or 32767 the normalised sum never
// passes full scale, for any pair), and a sum beyond that is beyond full
// scale: a clip, stored as full scale.
void AddShortSamples(uint8_t* dst, const uint8_t* src, size_t count, uint64_t& clips) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t sum = static_cast<int32_t>(LoadSample<int16_t>(dst, i)) + LoadSample<int16_t>(src, i);
    const int32_t stored = sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum);
    clips += static_cast<uint64_t>(sum != stored);
    PutSample<int16_t>(dst, i, static_cast<int16_t>(stored));
  }
}

}  // namespace

template <class T>
void AddSamples(uint8_t* dst, const uint8_t* src, size_t count, int average, int subtract) {
  uint64_t clips = 0;
  const SampleValues<T> value;
  if constexpr (std::is_same_v<T, int16_t>) {
    if (!average && !subtract) {
      AddShortSamples(dst, src, count, clips);
      if (clips) AddToCounter(ClipsAdd, static_cast<double>(clips));
      AddToCounter(SamplesProduced, static_cast<double>(count));
      return;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const double a = value(LoadSample<T>(dst, i));
    const double b = value(LoadSample<T>(src, i));
    double r = subtract ? a - b : a + b;
    if (average) r = r * 0.5;
    PutSample<T>(dst, i, DoubleToSampleCounted<T>(r, clips));
  }
  if (clips) AddToCounter(ClipsAdd, static_cast<double>(clips));
  AddToCounter(SamplesProduced, static_cast<double>(count));
}

namespace {

// Polarity inversion of one sample, no clip counted.
template <class T>
inline T InvertSample(T s) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    const int v = 256 - static_cast<int>(s);  // a mirror about 128
    return static_cast<uint8_t>(v > 255 ? 255 : v);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return s == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-s);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return s == INT32_MIN ? INT32_MAX : -s;
  } else if constexpr (std::is_same_v<T, int24>) {
    const int32_t v = s.Value();
    return int24::FromValue(v == -8388608 ? 8388607 : -v);
  } else if constexpr (std::is_same_v<T, float>) {
    // Negated on the 32-bit grid; the product is formed in single precision.
    double p = static_cast<double>(s * 2147483647.0f);
    if (std::isnan(p)) p = 0.0;  // a NaN inverts to silence, as in the double form
    if (p > 2147483647.0) p = 2147483647.0;
    if (p < -2147483647.0) p = -2147483647.0;
    const int32_t v = static_cast<int32_t>(p);
    return static_cast<float>(static_cast<double>(-v) / 2147483647.0);
  } else {
    double p = s * 2147483647.0;
    if (p < 0.0) {
      p = std::trunc(p - 0.5);
    } else if (p > 0.0) {
      p = std::trunc(p + 0.5);
    } else {
      p = 0.0;
    }
    if (p > 2147483647.0) p = 2147483647.0;
    if (p < -2147483647.0) p = -2147483647.0;
    const int32_t v = static_cast<int32_t>(p);
    return static_cast<double>(-v) / 2147483647.0;
  }
}

}  // namespace

template <class T>
void VolumeSamples(uint8_t* data, size_t count, int num, int den) {
  if (den == 1 && num == -1) {
    for (size_t i = 0; i < count; ++i) PutSample<T>(data, i, InvertSample(LoadSample<T>(data, i)));
    return;
  }
  uint64_t clips = 0;
  const SampleValues<T> value;
  if (den != 1) {
    for (size_t i = 0; i < count; ++i) {
      const double x = value(LoadSample<T>(data, i)) * num / den;
      PutSample<T>(data, i, DoubleToSampleCounted<T>(x, clips));
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const double x = value(LoadSample<T>(data, i)) * num;
      PutSample<T>(data, i, DoubleToSampleCounted<T>(x, clips));
    }
  }
  if (clips) AddToCounter(ClipsVolume, static_cast<double>(clips));
  AddToCounter(SamplesProduced, static_cast<double>(count));
}

#define VELMAROD_INSTANTIATE(T)                                                         \
  template void AddSamples<T>(uint8_t*, const uint8_t*, size_t, int, int);             \
  template void VolumeSamples<T>(uint8_t*, size_t, int, int);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

WavImage* Add(WavImage* pSrc1, const WavImage* pSrc2, int average, int subtract) {
  if (!pSrc1) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc1", "Add()");
    return nullptr;
  }
  if (!pSrc2) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc2", "Add()");
    return nullptr;
  }
  if (WavChannels(pSrc1) != 1 || WavChannels(pSrc2) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "Add()");
    return nullptr;
  }
  if (WavSampleRate(pSrc1) != WavSampleRate(pSrc2) || WavDataBytes(pSrc1) != WavDataBytes(pSrc2)) {
    AppendAudioErrString(kAudioErrorIncompatibleSources, "Add()");
    return nullptr;
  }
  const size_t count = WavSampleCount(pSrc1);
  DispatchSampleType(WavSampleType(pSrc1), [&](auto tag) {
    using T = typename decltype(tag)::type;
    AddSamples<T>(WavData(pSrc1), WavData(pSrc2), count, average, subtract);
  });
  return pSrc1;
}

int Volume(WavImage* pHdr, int num, int den) {
  if (!pHdr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pHdr", "Volume()");
    return GetAudioErrorCode();
  }
  const size_t count = WavSampleCount(pHdr);
  DispatchSampleType(WavSampleType(pHdr), [&](auto tag) {
    using T = typename decltype(tag)::type;
    VolumeSamples<T>(WavData(pHdr), count, num, den);
  });
  return GetAudioErrorCode();
}

double InterpolateLinear(double x, double x0, double x1, double y0, double y1) {
  if (x0 < x1) {
    if (x < x0) return y0;
    if (x > x1) return y1;
  } else if (x0 > x1) {
    if (x > x0) return y0;
    if (x < x1) return y1;
  } else {
    return (y0 + y1) * 0.5;
  }
  return ((x1 - x) * y0 + (x - x0) * y1) / (x1 - x0);
}

double GetFullScaleValue(SampleFormatCode code) {
  switch (code) {
    case 1:
    case 7: return 127.0;
    case 3:
    case 9: return 8388607.0;
    case 4:
    case 10: return 2147483647.0;
    case 5:
    case 6:
    case 11:
    case 12: return 1.0;
    default: return 32767.0;
  }
}

}  // namespace velmarod
