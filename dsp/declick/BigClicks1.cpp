#include "dsp/declick/BigClicks1.h"

#include <utility>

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

// The two bands of one channel: below and above the split.
struct ChannelBands {
  WavePtr low, high;
};

// The bands of one channel; both empty when a band could not be made (the
// audio error code is then set).
template <class T>
ChannelBands SplitChannel(const WavImage* image, int32_t overlap, int32_t rate, const BigClicksSettings& settings) {
  // One forward transform per block serves both bands.
  const AudioBandEdges edges[2] = {{LowEdgeHz(settings), kSplitHz}, {kSplitHz, kNoUpperEdge}};
  WavePtr bands[2];
  if (!FilterAudioBandsOf<T>(image, edges, 2, overlap, rate, bands)) return {};
  return {std::move(bands[0]), std::move(bands[1])};
}

template <class T>
WavImage* BigClicks1Channel(const WavImage* image, int32_t overlap, const BigClicksSettings& settings) {
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks1()");
    return nullptr;
  }
  ChannelBands bands = SplitChannel<T>(image, overlap, static_cast<int32_t>(WavSampleRate(image)), settings);
  if (bands.low == nullptr) return nullptr;
  BigClicks1Band<T>(bands.high.get(), settings.slopeTrigger);
  if (Add(bands.low.get(), bands.high.get(), 0, 0) == nullptr) return nullptr;
  return bands.low.release();  // the caller owns the result from here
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
  ChannelBands l = SplitChannel<T>(left, overlap, rate, settings);
  if (l.low == nullptr) return;
  ChannelBands r;
  if (right != nullptr) {
    r = SplitChannel<T>(right, overlap, rate, settings);
    if (r.low == nullptr) return;
  }
  BigClicks1Band<T>(l.high.get(), settings.slopeTrigger);
  if (r.high != nullptr) BigClicks1Band<T>(r.high.get(), settings.slopeTrigger);
  const bool leftOk = Add(l.low.get(), l.high.get(), 0, 0) != nullptr;
  const bool rightOk = r.low == nullptr || Add(r.low.get(), r.high.get(), 0, 0) != nullptr;
  if (!leftOk || !rightOk) return;
  // The caller owns both outputs from here.
  *leftOut = l.low.release();
  if (right != nullptr) *rightOut = r.low.release();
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
