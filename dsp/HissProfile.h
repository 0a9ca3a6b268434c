#pragma once
// The hiss profile of one channel: per frequency bin, the smallest mean of
// the bin's last ten magnitudes seen in the collecting pass. A steady hiss
// keeps that mean near the hiss level while music lifts it only for a while,
// so the minimum settles on the hiss.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/WorkBlockPool.h"

#include "dsp/SampleFormatCode.h"
#include "dsp/WavImage.h"

namespace velmarod {

// Largest block length the record holds.
inline constexpr int32_t kNoiseInfoBins = 2048;
inline constexpr int kNoiseHistoryDepth = 10;

struct NoiseInfo {
  double* history[kNoiseHistoryDepth] = {};  // [0] oldest .. [9] newest magnitude per bin
  double* profile = nullptr;                 // smallest ten-block mean per bin, mirrored above n/2
  int32_t* unseen = nullptr;                 // 1 until the bin is first updated
  double trigger = 0.0;                      // "DeNoise Noise Trigger" / 200 + 0.5
  double factor = 0.0;                       // 1 - (100 - "DeNoise Noise Factor") / 200
  int32_t sampleRate = 0;                    // Hz, set by the hiss step
  double squareWavePeak = 0.0;               // reference peak of the silence rule
  bool ignoreSilentPassages = true;          // the collecting pass skips quiet bins
  // Held for the whole update of one block: chunks of one channel are
  // collected on several threads into the same record.
  std::mutex lock;
};

// The choices of Minimize Hiss, read once per run by its step.
struct HissSettings {
  int32_t noiseTrigger = 0;          // "DeNoise Noise Trigger", -100..100
  int32_t noiseFactor = 0;           // "DeNoise Noise Factor", -100..100
  bool ignoreSilentPassages = true;  // "DeNoise Ignore Silent Passages"
};

// Allocates the arrays (history and profile zero, unseen all 1), sets
// trigger, factor and ignoreSilentPassages from the settings, sampleRate and
// squareWavePeak 0. When an array cannot be allocated it records
// kAudioErrorOutOfMemory and leaves the record without arrays (every array
// null), which the kernels treat as empty.
void InitNoiseInfo(NoiseInfo* record, const HissSettings& settings);

// Frees the arrays that exist and sets them to null.
void FreeNoiseInfo(NoiseInfo* record);

// True when every array of the record exists.
bool NoiseInfoHasArrays(const NoiseInfo* record);

// The magnitudes of an image's n-point blocks, taken apart from the record
// they update so that the transforms of several chunks can run at once while
// the record takes their blocks in file order.
struct NoiseBlockSpectra {
  uint32_t n = 0;
  // Blocks held so far. Raised (with release order) after each block's
  // magnitudes are written, so that another thread may fold the blocks
  // already there while the rest are still being computed.
  std::atomic<size_t> blocks{0};
  // Bins 0..n/2 of each block, the blocks one after another in image order;
  // room for as many blocks as the image has.
  WorkArray<double> magnitudes;
};

// Channel callback of the collecting pass: user is the step's array of two
// records, of which [channel] is updated from every n-point block of the
// image. Returns a copy of the image (the pass writes nothing back) or null.
WavImage* CollectNoiseInfo(WavImage* image, int32_t overlap, int32_t channel, void* user);

// Called between the blocks of CollectNoiseSpectra, on its thread, so that
// the thread can do other work in small pieces while it collects.
struct NoiseBlockHook {
  void (*call)(void* user) = nullptr;
  void* user = nullptr;
};

// The first half of CollectNoiseInfo: the same checks and the same copy, and
// the magnitudes of the image's blocks go to *spectra (which is cleared
// first) instead of into a record. records: the step's two records, only
// checked to be there. hook, when set, is called after every block.
WavImage* CollectNoiseSpectra(WavImage* image, int32_t overlap, int32_t channel, const NoiseInfo* records,
                              NoiseBlockSpectra* spectra, NoiseBlockHook hook = {});

// The second half: every block of spectra, in order, updates the record
// exactly as CollectNoiseCallback would have with that block's spectrum.
// Holds the record's lock meanwhile.
void FoldNoiseSpectra(NoiseInfo* record, const NoiseBlockSpectra& spectra);

// Per bin of an n-point block, the magnitude a block must exceed to update a
// record: the silence threshold of "DeNoise Ignore Silent Passages" weighted
// by frequency, 0 with the setting off.
struct NoiseFoldLimits {
  uint32_t n = 0;
  double limit[kNoiseInfoBins / 2 + 1] = {};
};
// The limits of a record (its rate, peak and setting) for n-point blocks.
void MakeNoiseFoldLimits(const NoiseInfo* record, uint32_t n, NoiseFoldLimits* limits);

// Blocks first..end-1 of spectra into the record, as FoldNoiseSpectra folds
// them; limits made for the record and spectra.n; end at most the blocks
// held. Folding a chunk's spectra a few blocks at a time gives the same
// record as folding them at once.
void FoldNoiseSpectra(NoiseInfo* record, const NoiseFoldLimits& limits, const NoiseBlockSpectra& spectra,
                      size_t first, size_t end);

// Per sample type: the magnitudes of the image's blocks of n samples.
template <class T>
void CollectNoiseSpectra(const WavImage* image, int32_t n, NoiseBlockSpectra* spectra, NoiseBlockHook hook = {});

// Spectrum callback of the collecting pass; user is the channel's NoiseInfo.
void CollectNoiseCallback(uint32_t n, double* re, double* im, void* user);

// Largest spectrum magnitude (bins 0..n/2) of an n-point square wave of
// period n/100 at the full-scale value of the code: about 992.09 for
// (6, 2048). 0 when its scratch cannot be allocated.
double GetSquareWaveSpectrumPeak(SampleFormatCode code, int32_t n);

}  // namespace velmarod
