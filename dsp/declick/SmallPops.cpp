#include "dsp/declick/SmallPops.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "dsp/declick/SmallPopsHigh.h"
#include "dsp/declick/SmallPopsLow.h"
#include "dsp/declick/SmallPopsNormal.h"

namespace velmarod {

namespace {

// The largest time window the dialog and the command line give; larger
// stored values are taken as this one so the window cannot outgrow its int.
constexpr int32_t kMaxTimeWindow = 4;

// The sample k steps from silence.
template <class T>
T SampleOfSteps(int64_t k) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return static_cast<uint8_t>(k + 128);
  } else if constexpr (std::is_same_v<T, int24>) {
    return int24::FromValue(static_cast<int32_t>(k));
  } else {
    return static_cast<T>(k);
  }
}

// The most steps a sample of the type lies from silence: its lowest sample's.
template <class T>
constexpr int64_t MostSteps() {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return 128;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return 32768;
  } else if constexpr (std::is_same_v<T, int24>) {
    return 8388608;
  } else {
    return 2147483648LL;
  }
}

// The magnitude of the normalised value of a sample m steps from silence,
// through the very conversion the samples take. It is read on the negative
// side, where every magnitude of the type exists; a division rounds -m / c
// and m / c to the same magnitude, so both signs share it.
template <class T>
double StepsMagnitude(int64_t m, const SampleValues<T>& value) {
  return std::fabs(value(SampleOfSteps<T>(-m)));
}

// Limits the integer samples [s0, s0 + span) of src into dst: a sample more
// than t steps from silence takes above when it lies above silence and below
// otherwise; the others are copied. With t from LimitSteps this is the
// limiter's rule |value| > h on the normalised values, worked out on the
// stored integers.
template <class T>
void LimitIntegerSamples(const uint8_t* src, uint8_t* dst, int64_t s0, int64_t span, int64_t t, T above, T below) {
  constexpr size_t kBytes = SampleTraits<T>::kBytes;
  if (t >= MostSteps<T>()) {
    std::memcpy(dst + static_cast<size_t>(s0) * kBytes, src + static_cast<size_t>(s0) * kBytes,
                static_cast<size_t>(span) * kBytes);
    return;
  }
  int64_t k = s0;
  const int64_t end = s0 + span;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, int16_t>) {
    // Eight samples at a time; t is at most 32767 here, so t and -t fit the
    // lanes, and |s| > t is s > t or s < -t.
    const __m128i over = _mm_set1_epi16(static_cast<int16_t>(t));
    const __m128i under = _mm_set1_epi16(static_cast<int16_t>(-t));
    const __m128i up = _mm_set1_epi16(above), down = _mm_set1_epi16(below), zero = _mm_setzero_si128();
    for (; k + 8 <= end; k += 8) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(k) * 2));
      const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi16(s, over), _mm_cmplt_epi16(s, under));
      const __m128i positive = _mm_cmpgt_epi16(s, zero);
      const __m128i limited = _mm_or_si128(_mm_and_si128(positive, up), _mm_andnot_si128(positive, down));
      const __m128i out = _mm_or_si128(_mm_and_si128(beyond, limited), _mm_andnot_si128(beyond, s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(k) * 2), out);
    }
  }
#endif
  for (; k < end; ++k) {
    const T raw = LoadSample<T>(src, static_cast<size_t>(k));
    const int64_t steps = SampleSteps<T>(raw);
    const T limited = steps > 0 ? above : below;
    PutSample<T>(dst, static_cast<size_t>(k), steps > t || steps < -t ? limited : raw);
  }
}

}  // namespace

template <class T>
int64_t LimitSteps(double h) {
  constexpr int64_t most = MostSteps<T>();
  if (h != h) return most;  // nothing compares above a NaN
  if (h < 0.0) return -1;   // silence itself is above a negative limit
  // A first guess within a step or two, then the exact edge by the
  // conversion itself; magnitudes never fall as steps grow.
  constexpr double stepsPerUnit =
      std::is_same_v<T, int24> ? SampleTraits<T>::kScale / 256.0 : SampleTraits<T>::kScale;
  const double guess = h * stepsPerUnit;
  int64_t m = guess >= static_cast<double>(most) ? most : static_cast<int64_t>(guess);
  const SampleValues<T> value;
  while (m < most && StepsMagnitude<T>(m + 1, value) <= h) ++m;
  while (m >= 0 && StepsMagnitude<T>(m, value) > h) --m;
  return m;
}

int32_t InterpolateInt(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  if (x0 < x1) {
    if (x < x0) return y0;
    if (x > x1) return y1;
  } else if (x0 > x1) {
    if (x > x0) return y0;
    if (x < x1) return y1;
  }
  if (x0 == x1) return static_cast<int32_t>((static_cast<int64_t>(y0) + y1) / 2);
  const int64_t num = static_cast<int64_t>(y0) * (static_cast<int64_t>(x1) - x) +
                      static_cast<int64_t>(y1) * (static_cast<int64_t>(x) - x0);
  return static_cast<int32_t>(num / (static_cast<int64_t>(x1) - x0));
}

template <class T>
WavImage* DePopBand(const WavImage* image, int32_t window, int32_t peakFactor) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "DePopBand()");
    return nullptr;
  }
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "DePopBand()");
    return nullptr;
  }
  const int64_t n = static_cast<int64_t>(WavSampleCount(image));
  const long long bytes = static_cast<long long>(n) * SampleTraits<T>::kBytes + 46;
  auto* result = static_cast<WavImage*>(TakeWorkBlock(WavBlockBytes(image)));
  if (result == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, bytes, "depopping band");
    return nullptr;
  }
  std::memcpy(result, image, kWavHeaderBytes);

  int64_t w = static_cast<int64_t>(static_cast<double>(WavSampleRate(image)) * static_cast<double>(window) / 44100.0 +
                                   0.5);
  if (w == 0) w = 1;

  const uint8_t* src = WavData(image);
  uint8_t* dst = WavData(result);
  const int64_t span = 2 * w + 1;
  // Windows start every 2w samples while s + w < n - w - 1.
  const int64_t windows = n - 2 * w - 1 > 0 ? (n - 2 * w - 1 + 2 * w - 1) / (2 * w) : 0;
  // The windows write every sample up to the end of the last one; only the
  // samples after it start as silence.
  const size_t written = windows == 0 ? 0 : static_cast<size_t>(windows * 2 * w + 1) * SampleTraits<T>::kBytes;
  std::memset(dst + written, std::is_same_v<T, uint8_t> ? 128 : 0, WavDataBytes(result) - written);
  if (windows == 0) return result;

  // The windows' sums, four windows at a time so the additions of one do not
  // wait for the last of the same sum; every sum still adds its samples in
  // order, so the means are the ones a window-by-window loop gets.
  const SampleValues<T> value;
  auto magnitude = [&](int64_t k) { return std::fabs(value(LoadSample<T>(src, static_cast<size_t>(k)))); };
  double sums[4];
  for (int64_t j = 0; j < windows; j += 4) {
    const int group = windows - j < 4 ? static_cast<int>(windows - j) : 4;
    if (group == 4) {
      const int64_t b0 = j * 2 * w, b1 = b0 + 2 * w, b2 = b1 + 2 * w, b3 = b2 + 2 * w;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (int64_t t = 0; t < span; ++t) {
        s0 += magnitude(b0 + t);
        s1 += magnitude(b1 + t);
        s2 += magnitude(b2 + t);
        s3 += magnitude(b3 + t);
      }
      sums[0] = s0;
      sums[1] = s1;
      sums[2] = s2;
      sums[3] = s3;
    } else {
      for (int g = 0; g < group; ++g) {
        const int64_t b = (j + g) * 2 * w;
        double sum = 0.0;
        for (int64_t t = 0; t < span; ++t) sum += magnitude(b + t);
        sums[g] = sum;
      }
    }
    for (int g = 0; g < group; ++g) {
      const int64_t s0 = (j + g) * 2 * w;
      const double mean = sums[g] / static_cast<double>(span);
      const double h = static_cast<double>(peakFactor) * mean / 10.0;
      // Samples above the limit take it with their sign; the rest are
      // copied. The two limits are stored once per window.
      const T above = DoubleToSample<T>(h);
      const T below = DoubleToSample<T>(-h);
      if constexpr (SampleTraits<T>::kIsFloat) {
        // A NaN is never above the limit and is copied as it is.
        for (int64_t k = s0; k < s0 + span; ++k) {
          const T raw = LoadSample<T>(src, static_cast<size_t>(k));
          const double x = value(raw);
          const T limited = x > 0.0 ? above : below;
          PutSample<T>(dst, static_cast<size_t>(k), std::fabs(x) > h ? limited : raw);
        }
      } else {
        LimitIntegerSamples<T>(src, dst, s0, span, LimitSteps<T>(h), above, below);
      }
    }
  }
  return result;
}

WavImage* DePopBand(const WavImage* image, int32_t window, int32_t peakFactor) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "DePopBand()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return DePopBand<T>(image, window, peakFactor);
  });
}

WavImage* DePopAux(const WavImage* image, int32_t peakFactor, int32_t timeWindow) {
  int32_t t = timeWindow;
  if (t > kMaxTimeWindow) t = kMaxTimeWindow;
  int32_t L = 32;
  for (int32_t i = 0; i < t; ++i) L *= 4;

  const WavImage* input = image;
  WavePtr held;  // this round's input when it is ours
  while (L >= 32) {
    WavePtr first(DePopBand(input, L, peakFactor));
    if (first == nullptr) return nullptr;
    WavePtr second(DePopBand(first.get(), L, peakFactor));
    if (second == nullptr) return nullptr;
    held = std::move(second);
    input = held.get();
    L /= 4;
  }
  return held.release();  // the caller owns the result from here
}

WavImage* MinimizeSmallPops(WavImage* image, int32_t /*overlap*/, int32_t channel, void* user) {
  static const SmallPopsSettings kDefaults;
  const SmallPopsSettings& settings = user != nullptr ? *static_cast<const SmallPopsSettings*>(user) : kDefaults;
  switch (settings.precision) {
    case 0:
      return RemovePopsLowPrecision(image, channel, settings);
    case 2:
      return RemovePops_Q3(image, channel, settings);
    case 3:
      return RemovePops_Q4(image, channel, settings);
    default:
      return RemovePops(image, channel, settings);
  }
}

#define VELMAROD_INSTANTIATE(T) template WavImage* DePopBand<T>(const WavImage*, int32_t, int32_t);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE
template int64_t LimitSteps<uint8_t>(double);
template int64_t LimitSteps<int16_t>(double);
template int64_t LimitSteps<int32_t>(double);
template int64_t LimitSteps<int24>(double);

}  // namespace velmarod
