#pragma once
// Decoding of one source file into the temporary WAV through the decoding
// graph: build, rebuild once without the null-renderer branch when needed,
// run, and copy the build history into the session log.
#include <cstdint>
#include <string>

#include "codec/SourceTags.h"
#include "core/OwnFileMark.h"
#include "dsp/SampleLevels.h"

namespace velmarod {

// What the program's WAV writer saw of the decoded samples, as the decoder
// handed them over.
struct CountedSamples {
  bool known = false;      // the writer reported on the samples
  bool sound = false;      // a sample was a number other than zero
  uint64_t nonFinite = 0;  // float samples that were no finite number
  SampleLevels levels;     // what they held
  uint64_t frames = 0;     // how many frames were decoded, at rate
  uint32_t rate = 0;
  SourceTags tags;  // the tags the decoding sent along with the samples
  // The decode failed on the source's own bytes: a file of a kind the graph
  // reads that could not be read to its end (damaged or cut short), not one
  // for which this machine lacks a decoder.
  bool sourceDamaged = false;
  // The decoder process died on the source (a crash, an abort, a limit
  // reached, a hang) and the source was refused with that reason: no other
  // route may hand the same bytes to the system's decoders again.
  bool decoderStopped = false;
};

// samples, when given, learns how many float samples were no finite number
// and were written as silence.
bool ConvertWithDirectShow(std::string sourcePath, std::string destPath, CountedSamples* samples = nullptr);

// The decoding graph of one source run in the calling process, whatever
// the run's decoder process: the decoder process's own decode. token: what
// the run's record of destPath has the WAV writer put into it (see
// OwnFileTokenBytesFor), which the decoder process is handed.
bool RunDecodingGraphHere(const std::string& sourcePath, const std::string& destPath, CountedSamples* samples,
                          const OwnFileTokenBytes& token = {});

// The same decode, counted instead of written: headerPath receives the
// 46-byte WAV header alone, whose sizes are those of all the audio decoded
// (see WavDestElement.h). The decoded audio needs no room on any disk.
// samples, when given, learns what the decoded samples held.
bool CountWithDecodingGraph(const std::string& sourcePath, const std::string& headerPath,
                            CountedSamples* samples = nullptr);

}  // namespace velmarod
