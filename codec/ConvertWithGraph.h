#pragma once
// Decoding of one source file into the temporary WAV through the decoding
// graph: build, rebuild once without the null-renderer branch when needed,
// run, and copy the build history into the session log.
#include <cstdint>
#include <string>

namespace velmarod {

bool ConvertWithDirectShow(std::string sourcePath, std::string destPath);

// The same decode, counted instead of written: headerPath receives the
// 46-byte WAV header alone, whose sizes are those of all the audio decoded
// (see WavDestElement.h). The decoded audio needs no room on any disk.
// samples, when given, learns what the decoded samples held.
struct CountedSamples {
  bool known = false;          // the count saw the samples
  bool sound = false;          // a sample was a number other than zero
  uint64_t nonFinite = 0;      // float samples that were no finite number
};
bool CountWithDecodingGraph(const std::string& sourcePath, const std::string& headerPath,
                            CountedSamples* samples = nullptr);

}  // namespace velmarod
