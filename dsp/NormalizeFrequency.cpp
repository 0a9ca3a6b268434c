#include "dsp/NormalizeFrequency.h"

#include <array>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "core/AudioError.h"
#include "dsp/ClipCounters.h"
#include "dsp/Fft.h"
#include "dsp/FftFilter.h"
#include "dsp/GainLimits.h"
#include "dsp/LevelPrimitives.h"

namespace velmarod {
namespace {

// Guards the sums of every NormFreqStats: held while one block's levels are
// added, never while anything else is waited for.
std::mutex gStatsLock;

// ln 10 as the gains are applied with it.
constexpr double kLn10 = 2.302585093;

constexpr double kLowGainTarget = 28.0;
constexpr double kHighGainTarget = -28.0;
constexpr double kGainLimit = 16.0;

int ChannelIndex(int32_t channel) { return channel == 0 ? 0 : 1; }

int64_t BandBin(double f, int32_t n, int32_t rate) {
  return static_cast<int64_t>(std::trunc(static_cast<double>(n) * f / static_cast<double>(rate) + 0.5));
}

// Mean of avg over bins [from, to). A band that does not lie wholly within
// the n bins, or holds none, has no mean.
bool BandMean(const double* avg, int64_t from, int64_t to, int32_t n, double* mean) {
  if (from < 0 || to > n || to <= from) return false;
  double sum = 0.0;
  for (int64_t i = from; i < to; ++i) sum += avg[i];
  *mean = sum / static_cast<double>(to - from);
  return true;
}

double ClampGain(double g) {
  if (!(g > -kGainLimit)) return -kGainLimit;
  if (!(g < kGainLimit)) return kGainLimit;
  return g;
}

// ln of a bin number, bin 0 counted as bin 1 so that the slopes stay finite.
double LnBin(int64_t i) { return std::log(static_cast<double>(i < 1 ? 1 : i)); }

void ChannelCurve(const double* avg, double* gain, int32_t n, int32_t rate) {
  const int64_t b40 = BandBin(40.0, n, rate);
  const int64_t b120 = BandBin(120.0, n, rate);
  const int64_t b680 = BandBin(680.0, n, rate);
  const int64_t b4000 = BandBin(4000.0, n, rate);
  const int64_t b8000 = BandBin(8000.0, n, rate);
  const int64_t b13000 = BandBin(13000.0, n, rate);

  double low = 0.0, mid = 0.0, high = 0.0;
  const bool haveMid = BandMean(avg, b680, b4000, n, &mid);
  const bool haveLow = BandMean(avg, b40, b120, n, &low);
  const bool haveHigh = BandMean(avg, b8000, b13000, n, &high);
  // A reference band the block cannot hold at this rate gives no correction
  // at its end of the spectrum.
  const double lowGain = (haveMid && haveLow) ? ClampGain(kLowGainTarget - (low - mid)) : 0.0;
  const double highGain = (haveMid && haveHigh) ? ClampGain(kHighGainTarget - (high - mid)) : 0.0;

  const int64_t half = n / 2;
  for (int64_t i = 0; i <= half; ++i) {
    double g;
    if (i < b120) {
      g = lowGain;
    } else if (i < b680) {
      g = InterpolateLinear(LnBin(i), LnBin(b120), LnBin(b680), lowGain, 0.0);
    } else if (i < b4000) {
      g = 0.0;
    } else if (i < b8000) {
      g = InterpolateLinear(LnBin(i), LnBin(b4000), LnBin(b8000), 0.0, highGain);
    } else {
      g = highGain;
    }
    gain[i] = g;
  }
  for (int64_t i = 1; i <= half; ++i) gain[n - i] = gain[i];
}

}  // namespace

void NormFreqCollectCallback(uint32_t n, double* re, double* im, void* user) {
  auto* call = static_cast<NormFreqCollectCall*>(user);
  if (call == nullptr || call->stats == nullptr || n < 2 || n > static_cast<uint32_t>(kNormFreqBins)) return;
  const int ch = ChannelIndex(call->channel);
  const uint32_t half = n / 2;
  // Levels are worked out before the lock is taken; only the additions are
  // guarded.
  std::array<double, kNormFreqBins / 2 + 1> level;
  std::array<bool, kNormFreqBins / 2 + 1> counted;
  for (uint32_t j = 0; j <= half; ++j) {
    counted[j] = re[j] > 0.0 || im[j] > 0.0;
    if (counted[j]) level[j] = 20.0 * std::log10((re[j] * re[j] + im[j] * im[j]) * 0.5);
  }
  double* sum = call->stats->dbSum[ch];
  int32_t* count = call->stats->count[ch];
  if (sum == nullptr || count == nullptr) return;
  std::lock_guard<std::mutex> lock(gStatsLock);
  for (uint32_t j = 0; j <= half; ++j) {
    if (counted[j]) {
      sum[j] += level[j];
      count[j] += 1;
    }
  }
  for (uint32_t j = 1; j <= half; ++j) {
    sum[n - j] = sum[j];
    count[n - j] = count[j];
  }
}

void NormFreqApplyCallback(uint32_t n, double* re, double* im, void* user) {
  const auto* call = static_cast<const NormFreqApplyCall*>(user);
  if (call == nullptr || call->gains == nullptr || n < 2 || n > static_cast<uint32_t>(kNormFreqBins)) return;
  const double* gainDb = call->gains->gainDb[ChannelIndex(call->channel)];
  if (gainDb == nullptr) return;
  // "Gain Frequency" beyond what the arithmetic holds saturates, so that every
  // bin's factor and the block's inverse stay finite.
  const double extra = SaturateGainDb(static_cast<double>(call->gains->settings.gainDb));
  const uint32_t half = n / 2;

  re[0] = 0.0;
  im[0] = 0.0;
  for (uint32_t i = 0; i <= half; ++i) {
    const double a = std::exp((extra + gainDb[i]) / 20.0 * kLn10);
    re[i] = re[i] * a;
    im[i] = im[i] * a;
  }
  for (uint32_t i = 1; i <= half; ++i) {
    re[n - i] = re[i];
    im[n - i] = -im[i];
  }

  if (!call->gains->settings.supressClipping) return;
  // Without the two scratch arrays the block keeps its gains unlimited.
  std::vector<double> outRe, outIm;
  try {
    outRe.resize(n);
    outIm.resize(n);
  } catch (const std::bad_alloc&) {
    return;
  }
  FFT(1, re, im, outRe.data(), outIm.data(), n);
  double peak = 0.0;
  uint64_t overs = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double m = std::fabs(outRe[i]);
    if (m > 1.0) ++overs;
    if (m > peak) peak = m;
  }
  if (overs != 0) AddToCounter(Clips().freqNorm, static_cast<double>(overs));
  AddToCounter(Clips().produced, static_cast<double>(n));
  if (peak > 1.0) {
    const double scale = 1.0 / peak;
    for (uint32_t i = 0; i < n; ++i) {
      re[i] = re[i] * scale;
      im[i] = im[i] * scale;
    }
  }
}

WavImage* NormFreqCollect(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "NormFreqCollect()");
    return nullptr;
  }
  if (user == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pStats", "NormFreqCollect()");
    return nullptr;
  }
  if (overlap != kNormFreqBins) {
    AppendAudioErrString(kAudioErrorWrongParameter, "NormFreqCollect()");
    return nullptr;
  }
  NormFreqCollectCall call{static_cast<NormFreqStats*>(user), channel};
  // Measured on whole blocks only: a block padded with silence would pull
  // the levels down.
  return FilterSingleBand(image, &NormFreqCollectCallback, static_cast<uint32_t>(overlap), &call,
                          BlockReach::InsideImage);
}

WavImage* NormFreqApply(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "NormFreqApply()");
    return nullptr;
  }
  if (user == nullptr) {
    AppendAudioErrString(kAudioErrorNullParameter, "pGains", "NormFreqApply()");
    return nullptr;
  }
  if (overlap != kNormFreqBins) {
    AppendAudioErrString(kAudioErrorWrongParameter, "NormFreqApply()");
    return nullptr;
  }
  NormFreqApplyCall call{static_cast<const NormFreqGains*>(user), channel};
  return FilterSingleBand(image, &NormFreqApplyCallback, static_cast<uint32_t>(overlap), &call);
}

void ComputeNormFreqCurve(double* avg0, double* avg1, double* gain0, double* gain1, int32_t n, const double* dbSum0,
                          const double* dbSum1, const int32_t* count0, const int32_t* count1, int32_t rate,
                          bool balanceChannels) {
  if (n < 2) return;
  bool channel1Seen = false;
  for (int32_t i = 0; i < n; ++i) {
    avg0[i] = count0[i] != 0 ? dbSum0[i] / static_cast<double>(count0[i]) : 0.0;
    avg1[i] = count1[i] != 0 ? dbSum1[i] / static_cast<double>(count1[i]) : 0.0;
    if (count1[i] != 0) channel1Seen = true;
  }
  if (rate <= 0) {
    // No rate, no frequencies: no correction.
    for (int32_t i = 0; i < n; ++i) gain0[i] = gain1[i] = 0.0;
    return;
  }
  ChannelCurve(avg0, gain0, n, rate);
  if (channel1Seen) {
    ChannelCurve(avg1, gain1, n, rate);
  } else {
    // A mono file measured only channel 0: the second curve is the first, so
    // balancing cannot mix in a curve made from nothing.
    for (int32_t i = 0; i < n; ++i) gain1[i] = gain0[i];
  }
  if (!balanceChannels) {
    for (int32_t i = 0; i < n; ++i) {
      const double g = gain1[i] != 0.0 ? (gain0[i] + gain1[i]) / 2.0 : gain0[i];
      gain0[i] = g;
      gain1[i] = g;
    }
  }
}

}  // namespace velmarod
