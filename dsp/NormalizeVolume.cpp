#include "dsp/NormalizeVolume.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "core/AudioError.h"
#include "dsp/ClipCounters.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/Nyquist.h"

namespace velmarod {
namespace {

// Guards every VolumeScanSums: held for the four additions of one call.
std::mutex gScanLock;

int ChannelIndex(int32_t channel) { return channel == 0 ? 0 : 1; }

// The limiter on one grid: a first block [0, firstEnd), then blocks of
// kVolumeLimiterBlock, the last one ending at len. A block whose peak passes
// full scale is scaled by 1 / peak, to exactly full scale; the others by 1,
// which leaves every value as it is. Returns the scale of each block in
// order; value(j) is sample j after the gain. Counts overs and samples into
// the tallies.
template <class Value>
std::vector<double> GridScales(const Value& value, size_t len, size_t firstEnd, uint64_t& overs, uint64_t& produced) {
  std::vector<double> scales;
  for (size_t start = 0, end = std::min(len, firstEnd); start < len;
       start = end, end = len - end < kVolumeLimiterBlock ? len : end + kVolumeLimiterBlock) {
    double peak = 0.0;
    for (size_t j = start; j < end; ++j) {
      const double x = value(j);
      const double m = x < 0.0 ? -x : x;
      if (m > 1.0) ++overs;
      if (m > peak) peak = m;
    }
    produced += end - start;
    scales.push_back(peak > 1.0 ? 1.0 / peak : 1.0);
  }
  return scales;
}

// The block of a grid whose first block ends at firstEnd that holds sample j.
size_t GridBlock(size_t j, size_t firstEnd) { return j < firstEnd ? 0 : 1 + (j - firstEnd) / kVolumeLimiterBlock; }

template <class F>
WavImage* Dispatch(WavImage* image, F&& f) {
  return DispatchSampleType(WavSampleType(image), std::forward<F>(f));
}

}  // namespace

template <class T>
WavImage* ScanEarFrequencies(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  (void)overlap;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "ScanEarFrequencies()");
    return nullptr;
  }
  WavePtr a(LowPassNyquist(image, 4));
  if (a == nullptr) return nullptr;
  WavePtr b(LowPassNyquist(image, 26));
  if (b == nullptr) return a.release();  // the caller owns the result from here
  const bool subtracted = Add(a.get(), b.get(), 0, 1) != nullptr;
  b.reset();
  if (!subtracted) return nullptr;
  const size_t count = WavDataBytes(a.get()) / sizeof(T);
  const uint8_t* data = WavData(a.get());
  double squares = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double v = SampleToDouble(LoadSample<T>(data, i));
    squares += v * v;
  }
  if (auto* sums = static_cast<VolumeScanSums*>(user)) {
    const int ch = ChannelIndex(channel);
    std::lock_guard<std::mutex> lock(gScanLock);
    sums->sumSquares[ch] += squares;
    sums->count[ch] += static_cast<double>(count);
  }
  return a.release();  // the caller owns the result from here
}

template <class T>
WavImage* ApplyVolumeClipped(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  (void)overlap;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "ApplyVolumeClipped()");
    return nullptr;
  }
  if (user == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pGains", "ApplyVolumeClipped()");
    return nullptr;
  }
  const double g = static_cast<const VolumeGains*>(user)->gain[ChannelIndex(channel)];
  WavImage* copy = CopyWave(image, 1);
  if (copy == nullptr) return nullptr;
  const size_t count = WavDataBytes(copy) / sizeof(T);
  uint8_t* data = WavData(copy);
  uint64_t clips = 0;
  for (size_t i = 0; i < count; ++i) {
    const double v = SampleToDouble(LoadSample<T>(data, i)) * g;
    PutSample<T>(data, i, DoubleToSampleCounted<T>(v, clips));
  }
  if (clips != 0) AddToCounter(Clips().volNorm, static_cast<double>(clips));
  AddToCounter(Clips().produced, static_cast<double>(count));
  return copy;
}

template <class T>
WavImage* ApplyVolumeLimited(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  (void)overlap;
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "ApplyVolumeLimited()");
    return nullptr;
  }
  if (user == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pGains", "ApplyVolumeLimited()");
    return nullptr;
  }
  const double g = static_cast<const VolumeGains*>(user)->gain[ChannelIndex(channel)];
  WavePtr copy(CopyWave(image, 1));
  if (copy == nullptr) return nullptr;
  const size_t len = WavDataBytes(copy.get()) / sizeof(T);
  uint8_t* data = WavData(copy.get());
  // Sample j after the gain (a float file's value rounded as a float holds
  // it), worked out afresh wherever it is needed rather than kept for the
  // whole image in each grid: the same value every time. A loud gain can take
  // a float's value beyond the largest a float holds; it stays the double it
  // is, since as a float it would be infinite, its block's 1 / peak 0 and the
  // limited sample not a number.
  const auto value = [data, g](size_t j) {
    double v = SampleToDouble(LoadSample<T>(data, j)) * g;
    if constexpr (std::is_same_v<T, float>) {
      if (std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max())) {
        v = static_cast<double>(static_cast<float>(v));
      }
    }
    return v;
  };

  // Two grids of blocks, B half a block behind A. B starts with a half
  // block, so that the start of an image is limited by both grids as every
  // other sample is: the blend gives B nearly all the weight there, and a
  // start left at the plain gain would be cut flat at full scale.
  uint64_t overs = 0;
  uint64_t produced = 0;
  std::vector<double> scalesA, scalesB;
  try {
    scalesA = GridScales(value, len, kVolumeLimiterBlock, overs, produced);
    scalesB = GridScales(value, len, kVolumeLimiterOffset, overs, produced);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory,
                         static_cast<long long>((2 * len / kVolumeLimiterBlock + 3) * sizeof(double)),
                         "normalizing volume");
    return nullptr;
  }
  if (overs != 0) AddToCounter(Clips().volNorm, static_cast<double>(overs));
  AddToCounter(Clips().produced, static_cast<double>(produced));

  // The weight of A rises from 0 to 1 over one block and falls back over the
  // next; B takes the rest.
  for (size_t j = 0; j < len; ++j) {
    const double v = value(j);
    const double a = v * scalesA[GridBlock(j, kVolumeLimiterBlock)];
    const double b = v * scalesB[GridBlock(j, kVolumeLimiterOffset)];
    const size_t pos = j % kVolumeLimiterBlock;
    const size_t w = ((j / kVolumeLimiterBlock) % 2 == 0) ? pos : (kVolumeLimiterBlock - 1) - pos;
    const double wa = static_cast<double>(w);
    const double wb = static_cast<double>((kVolumeLimiterBlock - 1) - w);
    PutSample<T>(data, j, DoubleToSample<T>((wb * b + wa * a) / 4095.0));
  }
  return copy.release();  // the caller owns the result from here
}

WavImage* ScanEarFrequencies(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (image == nullptr) return ScanEarFrequencies<int16_t>(image, overlap, channel, user);
  return Dispatch(image, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ScanEarFrequencies<T>(image, overlap, channel, user);
  });
}

WavImage* ApplyVolumeLimited(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (image == nullptr) return ApplyVolumeLimited<int16_t>(image, overlap, channel, user);
  return Dispatch(image, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ApplyVolumeLimited<T>(image, overlap, channel, user);
  });
}

WavImage* ApplyVolumeClipped(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (image == nullptr) return ApplyVolumeClipped<int16_t>(image, overlap, channel, user);
  return Dispatch(image, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ApplyVolumeClipped<T>(image, overlap, channel, user);
  });
}

#define VELMAROD_INSTANTIATE(T)                                                     \
  template WavImage* ScanEarFrequencies<T>(WavImage*, int32_t, int32_t, void*); \
  template WavImage* ApplyVolumeLimited<T>(WavImage*, int32_t, int32_t, void*); \
  template WavImage* ApplyVolumeClipped<T>(WavImage*, int32_t, int32_t, void*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
