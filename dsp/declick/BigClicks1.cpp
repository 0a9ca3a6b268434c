#include "dsp/declick/BigClicks1.h"

#include "core/AudioError.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/declick/FilterAudioBand.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {

namespace {

constexpr int32_t kSplitHz = 600;

// Lower edge of the untouched band: with the option on, the rumble bins up to
// 50 Hz leave the output as well as the DC bin.
int32_t LowEdgeHz(const BigClicksSettings& settings) { return settings.filterBelow38Hz ? 50 : 0; }

// low + high with the clicks of high silenced; null when a band could not be
// made (the audio error code is then set).
template <class T>
WavImage* DeclickChannel(const WavImage* image, int32_t overlap, int32_t rate, const BigClicksSettings& settings,
                         WavImage** high) {
  // One forward transform per block serves both bands.
  const AudioBandEdges edges[2] = {{LowEdgeHz(settings), kSplitHz}, {kSplitHz, kNoUpperEdge}};
  WavImage* bands[2] = {};
  if (!FilterAudioBandsOf<T>(image, edges, 2, overlap, rate, bands)) {
    *high = nullptr;
    return nullptr;
  }
  *high = bands[1];
  return bands[0];
}

template <class T>
WavImage* BigClicks1Channel(const WavImage* image, int32_t overlap, const BigClicksSettings& settings) {
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks1()");
    return nullptr;
  }
  WavImage* high = nullptr;
  WavImage* low = DeclickChannel<T>(image, overlap, static_cast<int32_t>(WavSampleRate(image)), settings, &high);
  if (low == nullptr) return nullptr;
  BigClicks1Band<T>(high, settings.slopeTrigger);
  WavImage* sum = Add(low, high, 0, 0);
  FreeWave(high);
  if (sum == nullptr) {
    FreeWave(low);
    return nullptr;
  }
  return low;
}

}  // namespace

template <class T>
void BigClicks1(WavImage** leftOut, WavImage** rightOut, const WavImage* left, const WavImage* right,
                int32_t overlap, const BigClicksSettings& settings) {
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks1()");
    return;
  }
  if (WavChannels(left) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks1()");
    return;
  }
  const int32_t rate = static_cast<int32_t>(WavSampleRate(left));
  WavImage* leftHigh = nullptr;
  WavImage* rightHigh = nullptr;
  WavImage* leftLow = DeclickChannel<T>(left, overlap, rate, settings, &leftHigh);
  if (leftLow == nullptr) return;
  WavImage* rightLow = nullptr;
  if (right != nullptr) {
    rightLow = DeclickChannel<T>(right, overlap, rate, settings, &rightHigh);
    if (rightLow == nullptr) {
      FreeWave(leftLow);
      FreeWave(leftHigh);
      return;
    }
  }
  BigClicks1Band<T>(leftHigh, settings.slopeTrigger);
  if (rightHigh != nullptr) BigClicks1Band<T>(rightHigh, settings.slopeTrigger);
  const bool leftOk = Add(leftLow, leftHigh, 0, 0) != nullptr;
  const bool rightOk = rightLow == nullptr || Add(rightLow, rightHigh, 0, 0) != nullptr;
  FreeWave(leftHigh);
  FreeWave(rightHigh);
  if (!leftOk || !rightOk) {
    FreeWave(leftLow);
    FreeWave(rightLow);
    return;
  }
  *leftOut = leftLow;
  if (right != nullptr) *rightOut = rightLow;
}

WavImage* BigClicks1(WavImage* image, int32_t overlap, int32_t /*channel*/, void* user) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks1()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return BigClicks1Channel<T>(image, overlap, BigClicksSettingsOf(user));
  });
}

void BigClicks1Stereo(WavImage** leftOut, WavImage** rightOut, WavImage* left, WavImage* right, int32_t overlap,
                      int32_t /*zero*/, void* user) {
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks1()");
    return;
  }
  DispatchSampleType(WavSampleType(left), [&](auto tag) {
    using T = typename decltype(tag)::type;
    BigClicks1<T>(leftOut, rightOut, left, right, overlap, BigClicksSettingsOf(user));
  });
}

#define VELMAROD_INSTANTIATE(T) \
  template void BigClicks1<T>(WavImage**, WavImage**, const WavImage*, const WavImage*, int32_t, \
                              const BigClicksSettings&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
