#include "dsp/declick/BigClicks2.h"

#include <array>

#include "core/AudioError.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/declick/FilterAudioBand.h"
#include "dsp/declick/WaveSegment.h"

namespace velmarod {

namespace {

constexpr int kBands = 3;

// Lower edge of the bass band: with the option on, the rumble bins up to
// 30 Hz leave the output as well as the DC bin.
int32_t RumbleEdgeHz(const BigClicksSettings& settings) { return settings.filterBelow38Hz ? kBigClicks2RumbleHz : 0; }

// The bass, low and high band of one channel.
using Bands = std::array<WavePtr, kBands>;

// Bass, low and high band of one channel, all placed by `rate`; false (with
// every band empty) when a band could not be made.
template <class T>
bool MakeBands(const WavImage* image, int32_t overlap, int32_t rate, const BigClicksSettings& settings,
               Bands& bands) {
  // One forward transform per block serves all three bands.
  const AudioBandEdges edges[kBands] = {{RumbleEdgeHz(settings), kBigClicks2BassHz},
                                        {kBigClicks2BassHz, kBigClicks2SplitHz},
                                        {kBigClicks2SplitHz, kNoUpperEdge}};
  return FilterAudioBandsOf<T>(image, edges, kBands, overlap, rate, bands.data());
}

// Band 0 becomes the clamped sum of the three; bands 1 and 2 are released.
// False when Add failed (the audio error code is then set).
bool SumBands(Bands& bands) {
  const bool ok = Add(bands[0].get(), bands[1].get(), 0, 0) != nullptr &&
                  Add(bands[0].get(), bands[2].get(), 0, 0) != nullptr;
  bands[1].reset();
  bands[2].reset();
  return ok;
}

template <class T>
WavImage* BigClicks2Channel(const WavImage* image, int32_t overlap, const BigClicksSettings& settings) {
  if (WavChannels(image) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks2()");
    return nullptr;
  }
  Bands bands;
  if (!MakeBands<T>(image, overlap, static_cast<int32_t>(WavSampleRate(image)), settings, bands)) return nullptr;
  for (WavePtr& b : bands) BigClicks2Band<T>(b.get(), settings.slopeTrigger);
  if (!SumBands(bands)) return nullptr;
  return bands[0].release();  // the caller owns the result from here
}

}  // namespace

template <class T>
void BigClicks2(WavImage** leftOut, WavImage** rightOut, const WavImage* left, const WavImage* right,
                int32_t overlap, const BigClicksSettings& settings) {
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks2()");
    return;
  }
  if (WavChannels(left) != 1) {
    AppendAudioErrString(kAudioErrorNotMono, "BigClicks2()");
    return;
  }
  const int32_t rate = static_cast<int32_t>(WavSampleRate(left));
  // One channel after the other: a channel's bands are cleaned and summed
  // before the other channel's are made, so that a chunk never holds the six
  // bands of both at once. The bands are independent of one another, so the
  // order changes no result.
  Bands l, r;
  if (!MakeBands<T>(left, overlap, rate, settings, l)) return;
  for (WavePtr& b : l) BigClicks2Band<T>(b.get(), settings.slopeTrigger);
  const bool leftOk = SumBands(l);
  bool rightOk = true;
  if (right != nullptr) {
    if (!MakeBands<T>(right, overlap, rate, settings, r)) return;
    for (WavePtr& b : r) BigClicks2Band<T>(b.get(), settings.slopeTrigger);
    rightOk = SumBands(r);
  }
  if (!leftOk || !rightOk) return;
  // The caller owns both outputs from here.
  *leftOut = l[0].release();
  if (right != nullptr) *rightOut = r[0].release();
}

WavImage* BigClicks2(WavImage* image, int32_t overlap, int32_t /*channel*/, void* user) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks2()");
    return nullptr;
  }
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return BigClicks2Channel<T>(image, overlap, BigClicksSettingsOf(user));
  });
}

void BigClicks2Stereo(WavImage** leftOut, WavImage** rightOut, WavImage* left, WavImage* right, int32_t overlap,
                      int32_t /*zero*/, void* user) {
  if (left == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "BigClicks2()");
    return;
  }
  DispatchSampleType(WavSampleType(left), [&](auto tag) {
    using T = typename decltype(tag)::type;
    BigClicks2<T>(leftOut, rightOut, left, right, overlap, BigClicksSettingsOf(user));
  });
}

#define VELMAROD_INSTANTIATE(T) \
  template void BigClicks2<T>(WavImage**, WavImage**, const WavImage*, const WavImage*, int32_t, \
                              const BigClicksSettings&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
