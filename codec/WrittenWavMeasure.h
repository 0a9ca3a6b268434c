#pragma once
// What the samples of a WAV file written by the program's WAV writer hold,
// measured while another process writes it: the writer appends samples
// after its 46-byte header without gaps and rewrites only the header, at the
// end, with the final sizes. Each step measures the whole frames written
// since the last one, so that the measuring runs beside the decoding
// instead of after it; the end measures what remains up to the final size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/SampleLevels.h"

namespace velmarod {

// The fields of the 46-byte header that the program's WAV writer puts
// before the samples.
inline constexpr size_t kWrittenWavHeaderBytes = 46;
struct WrittenWavHeader {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint32_t dataBytes = 0;
};

// The header's fields; false when the bytes are not such a header.
bool ParseWrittenWavHeader(const uint8_t (&h)[kWrittenWavHeaderBytes], WrittenWavHeader& header);

class WrittenWavMeasure {
 public:
  // profileSound: where its sound lies over time is measured too (a run
  // that may delete its sources weighs its restoration against it).
  WrittenWavMeasure(std::string path, bool profileSound);
  ~WrittenWavMeasure();
  WrittenWavMeasure(const WrittenWavMeasure&) = delete;
  WrittenWavMeasure& operator=(const WrittenWavMeasure&) = delete;

  // Measures at most maxBytes of what was written since the last step; true
  // when it measured something (more may be waiting).
  bool Step(size_t maxBytes);

  // Once the writer has ended: measures the rest up to the size the final
  // header states. False when the file is not the writer's WAV, holds fewer
  // samples than were measured, or holds bytes after those its header
  // states (levels is then not to be used).
  bool Finish(SampleLevels& levels);

  // The whole frames measured so far (after Finish: all the file holds),
  // and their rate.
  uint64_t Frames() const { return frameBytes_ == 0 ? 0 : measured_ / frameBytes_; }
  uint32_t Rate() const { return rate_; }

 private:
  bool ReadHeader(uint32_t& dataBytes);
  bool Measure(uint64_t upTo, size_t maxBytes);

  std::string path_;
  bool profileSound_;
  int fd_ = -1;
  bool started_ = false;
  uint16_t tag_ = 0;
  uint16_t channels_ = 0;
  uint16_t bits_ = 0;
  uint32_t rate_ = 0;
  uint32_t frameBytes_ = 0;
  uint64_t measured_ = 0;  // data bytes measured, whole frames
  SampleLevels levels_;
  std::vector<uint8_t> block_;
};

}  // namespace velmarod
