#include "dsp/declick/SmallPops.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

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

}  // namespace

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
      // copied. The two limits are stored once per window, and each sample
      // picks its value without a branch.
      const T above = DoubleToSample<T>(h);
      const T below = DoubleToSample<T>(-h);
      for (int64_t k = s0; k < s0 + span; ++k) {
        const T raw = LoadSample<T>(src, static_cast<size_t>(k));
        const double x = value(raw);
        const T limited = x > 0.0 ? above : below;
        PutSample<T>(dst, static_cast<size_t>(k), std::fabs(x) > h ? limited : raw);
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

}  // namespace velmarod
