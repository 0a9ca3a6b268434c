#pragma once
// Normalize Frequency: a read-only pass sums every FFT bin's level per
// channel; between the passes the sums become a gain curve per channel that
// brings three reference bands (40-120 Hz, 680-4000 Hz, 8000-13000 Hz) to a
// standard balance; the apply pass multiplies every block's spectrum by it.
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// Bins of the sums and gains: the block length of both passes.
inline constexpr int32_t kNormFreqBins = 2048;

// The sums of the collect pass. Each call of the pass adds one block's
// levels under a lock of its own, so many calls may share one record.
struct NormFreqStats {
  int32_t channel;     // not used by the callbacks: each call carries its own
  double* dbSum[2];    // kNormFreqBins doubles per channel
  int32_t* count[2];   // kNormFreqBins ints per channel
};

// The choices of Normalize Frequency, read once per run by its step.
struct NormFreqSettings {
  int32_t gainDb = 0;           // "Gain Frequency": dB added to every bin's gain
  bool balanceChannels = true;  // "Balance Channels Frequency": each channel its own curve
  bool supressClipping = true;  // "Supress Clipping Frequency"
};

// The curves of the apply pass, in dB per bin, and the choices it applies
// them with; only read during the pass.
struct NormFreqGains {
  int32_t channel;     // not used by the callbacks
  double* gainDb[2];   // kNormFreqBins doubles per channel
  NormFreqSettings settings;
};

// What one channel-callback call gives its spectrum callback: the shared
// record and the call's own channel (0 uses the first arrays, any other
// value the second).
struct NormFreqCollectCall {
  NormFreqStats* stats;
  int32_t channel;
};
struct NormFreqApplyCall {
  const NormFreqGains* gains;
  int32_t channel;
};

// Adds 20 log10((re^2 + im^2) / 2) of every bin 0..n/2 whose real or
// imaginary part is above 0 to the channel's sums and counts it, then
// mirrors bins 1..n/2 onto n - j. user: a NormFreqCollectCall. n must not
// exceed kNormFreqBins.
void NormFreqCollectCallback(uint32_t n, double* re, double* im, void* user);

// Zeroes DC, multiplies bins 0..n/2 by the curve plus the settings' extra
// gain (saturated to +-kLargestGainDb, dsp/GainLimits.h), mirrors them, and
// when the settings suppress clipping scales the spectrum down so that its
// inverse stays within full scale (counting the overs in Clips().freqNorm).
// user: a NormFreqApplyCall.
void NormFreqApplyCallback(uint32_t n, double* re, double* im, void* user);

// Channel callbacks of the two passes (user: the step's NormFreqStats or
// NormFreqGains). overlap is the FFT length and must be kNormFreqBins.
WavImage* NormFreqCollect(WavImage* image, int32_t overlap, int32_t channel, void* user);
WavImage* NormFreqApply(WavImage* image, int32_t overlap, int32_t channel, void* user);

// From the sums and counts of both channels (n bins each) writes the mean
// level per bin into avg0/avg1 and the correction curve in dB into
// gain0/gain1, the upper half mirroring the lower. Without balanceChannels
// both channels get the mean of their curves.
void ComputeNormFreqCurve(double* avg0, double* avg1, double* gain0, double* gain1, int32_t n, const double* dbSum0,
                          const double* dbSum1, const int32_t* count0, const int32_t* count1, int32_t rate,
                          bool balanceChannels);

}  // namespace velmarod
