#pragma once
// Hiss correction: every bin whose recent mean magnitude falls below a
// multiple of the channel's hiss profile is lowered, the further below the
// more; gains found for a block are applied again to the half-shifted block
// that overlaps it.
#include <cstdint>
#include <vector>

#include "core/WorkBlockPool.h"
#include "dsp/HissProfile.h"
#include "dsp/WavImage.h"

namespace velmarod {

// The state of one CorrectNoise call.
struct NoiseCorrection {
  NoiseInfo working;               // fresh history, the channel's profile and parameters
  // One array of n/2 + 1 gains per block of the first grid, the last one
  // (which may run past the end of the channel) too; -1 = not cut. About as
  // large as the channel's samples in bytes, made for every chunk: from the
  // work-block pool, so that a worker reuses the same pages chunk after
  // chunk instead of the allocator handing them back to the system and
  // faulting them in again each time.
  std::vector<double, WorkBlockAllocator<double>> blockGains;
  int32_t gainsPerBlock = 0;       // n/2 + 1
  int32_t blockCount = 0;          // blocks of the first grid: len / n rounded up
  int32_t blockIndex = 0;          // block whose gains the callback uses
  double* Gains(int32_t block) { return blockGains.data() + static_cast<size_t>(block) * gainsPerBlock; }
};

// Channel callback of the correction pass: user is the step's array of two
// NoiseInfo records, [channel] read only. Returns the corrected channel or
// null (audio error set).
WavImage* CorrectNoise(WavImage* image, int32_t overlap, int32_t channel, void* user);

// Worker of one sample type.
template <class T>
WavImage* CorrectNoise(const WavImage* image, int32_t n, NoiseCorrection* correction);

// Spectrum callback; user is the call's NoiseCorrection.
void CorrectNoiseCallback(uint32_t n, double* re, double* im, void* user);

}  // namespace velmarod
