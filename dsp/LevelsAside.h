#pragma once
// The samples a decoder writes, measured (MeasureSamples) on a thread of
// their own while the decoder goes on: the measure of a source that may be
// deleted (its levels and the profile of its sound) then costs the decoding
// no time of its own. Every part is measured whole, in the order handed
// over, so the figures are those the decoding thread would have found.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/SampleLevels.h"

namespace velmarod {

class LevelsAside {
 public:
  // Measures into levels (the layout as MeasureSamples takes it). Without a
  // thread of its own (the system gave none) it measures at once.
  LevelsAside(SampleLevels& levels, uint16_t formatTag, uint16_t bitsPerSample, uint16_t channels);
  // Waits for what was handed over.
  ~LevelsAside();
  LevelsAside(const LevelsAside&) = delete;
  LevelsAside& operator=(const LevelsAside&) = delete;

  // A copy of bytes is measured; waits while much is still to be measured.
  void Take(const uint8_t* bytes, size_t byteCount);
  // Waits until everything handed over is measured: levels is then whole.
  // What the measure threw is thrown here.
  void Finish();

 private:
  void Run();

  SampleLevels& levels_;
  const uint16_t formatTag_, bitsPerSample_, channels_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> waiting_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t waitingBytes_ = 0;
  bool ending_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace velmarod
