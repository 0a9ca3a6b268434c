#pragma once
// Step callbacks for the engine tests: a gain that halves every sample, a
// recorder of the calls the engine makes, and callbacks that misbehave.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/SampleTypes.h"
#include "dsp/WavImage.h"
#include "engine/StepCallbacks.h"

namespace velmarod::test {

// The halved value of a stored sample, by the kernels' store rule.
template <class T>
T Halved(T x) {
  return StoreSample<T>(SampleToDouble(x) * 0.5);
}

template <class T>
WavImage* HalveTyped(const WavImage* image) {
  WavImage* out = CopyWave(image, 1);
  const size_t n = image->header.dataBytes / sizeof(T);
  for (size_t i = 0; i < n; ++i) PutSample<T>(WavData(out), i, Halved(LoadSample<T>(WavData(image), i)));
  return out;
}

// Channel callback: a new image with every sample halved.
inline WavImage* HalveChannel(WavImage* image, int32_t, int32_t, void*) {
  return DispatchSampleType(WavSampleType(image), [&](auto tag) {
    using T = typename decltype(tag)::type;
    return HalveTyped<T>(image);
  });
}

// Records every call as a short text.
struct CallRecorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::atomic<int> channelCalls{0};
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(s);
  }
};
inline CallRecorder gRecorder;

inline void RecordAnalyse(WavImage* left, WavImage* right, int32_t overlap, void*) {
  gRecorder.Add(std::string("analyse ") + (right ? "LR " : "L ") + std::to_string(overlap));
}
inline void RecordPair(WavImage** newLeft, WavImage** newRight, WavImage*, WavImage*, int32_t, int32_t zero, void*) {
  gRecorder.Add("pair " + std::to_string(zero) + (*newLeft == nullptr && *newRight == nullptr ? " null" : " set"));
}
inline WavImage* RecordChannel(WavImage* image, int32_t, int32_t channel, void*) {
  gRecorder.Add("channel " + std::to_string(channel) + " mono=" + std::to_string(image->header.format.nChannels));
  ++gRecorder.channelCalls;
  return nullptr;
}
inline void RecordAfter(int32_t, void*) { gRecorder.Add("after"); }

}  // namespace velmarod::test
