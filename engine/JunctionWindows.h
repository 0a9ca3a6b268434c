#pragma once
// The unprocessed frames around every chunk boundary of a pass, saved before
// the chunk workers change the file in place and read back one at a time by
// the junction pass.
//
// They are kept in an anonymous file beside the file being processed rather
// than in memory: with a long block length they add up to a large share of
// the file (over the whole file for a stereo 64-bit one), so holding them all
// in memory would make a long recording need memory in proportion to its
// length. Where no such file can be made or written, a window is kept in
// memory instead, so the pass still runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/WavImage.h"

namespace velmarod {

class JunctionWindows {
 public:
  // count windows of windowBytes data bytes each, whose images all carry
  // `header` (with dataBytes set to windowBytes). The anonymous file is made
  // in the folder of besidePath.
  JunctionWindows(const std::string& besidePath, int32_t count, size_t windowBytes, const WavImageHeader& header);
  ~JunctionWindows();
  JunctionWindows(const JunctionWindows&) = delete;
  JunctionWindows& operator=(const JunctionWindows&) = delete;

  int32_t Count() const { return static_cast<int32_t>(saved_.size()); }
  size_t WindowBytes() const { return windowBytes_; }

  // Saves windowBytes data bytes as window g. False only when the window
  // could be kept neither in the file nor in memory.
  bool Save(int32_t g, const uint8_t* data);

  bool Has(int32_t g) const { return g >= 0 && g < Count() && saved_[static_cast<size_t>(g)]; }

  // A new image of window g, owned by the caller; empty when the window was
  // never saved, when memory runs out (the audio error code says so) or when
  // reading it back fails (errno set, audio error code untouched).
  WavePtr Load(int32_t g) const;

  // Whether the windows go to a file (false: every window is in memory).
  bool InFile() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  size_t windowBytes_ = 0;
  WavImageHeader header_{};
  std::vector<bool> saved_;
  std::vector<WavePtr> inMemory_;  // the windows the file could not take
};

}  // namespace velmarod
