#pragma once
// The per-file pipeline: the enabled restoration steps over the temporary WAV
// in their fixed order, then the destination output.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "codec/SourceTags.h"
#include "core/OwnedResources.h"

namespace velmarod {

// Runs the pipeline for sample type T. 1 once the temporary WAV was opened
// (failures of the steps and the output are left in the audio error code and
// the logs), 0 when it could not be opened (it is then deleted).
template <class T>
int ProcessFile(const std::string& tmpPath, const std::string& sourcePath, const std::string& dstPath);

// The output of one file, made ready by the restoration and written later,
// on another thread, while the next files are restored: the processed
// temporary WAV, still open, and the names the output needs.
struct PendingOutput {
  OwnedFile tmp;
  std::string tmpPath;
  std::string sourcePath;
  std::string dstPath;
  SourceTags tags;  // of the source, to be carried into the destination
};

// While a slot is set on the calling thread, ProcessFile leaves its output
// there instead of writing it (null: written at once, as always).
class OutputHandOff {
 public:
  explicit OutputHandOff(std::optional<PendingOutput>* slot);
  ~OutputHandOff();
  OutputHandOff(const OutputHandOff&) = delete;
  OutputHandOff& operator=(const OutputHandOff&) = delete;

 private:
  std::optional<PendingOutput>* previous_;
};

// While set on the calling thread, the tags of the source whose temporary WAV
// ProcessFile works on: its output carries them (null: the output carries
// none but what the MP3 writer reads of an MP3 source).
class OutputTags {
 public:
  explicit OutputTags(const SourceTags* tags);
  ~OutputTags();
  OutputTags(const OutputTags&) = delete;
  OutputTags& operator=(const OutputTags&) = delete;

 private:
  const SourceTags* previous_;
};

// Writes an output that was handed over, then closes its temporary WAV.
void WritePendingOutput(PendingOutput& output);

// Opens path "r+b", retrying for up to maxWaitMs with a short sleep between
// tries, pumping messages, and giving up at once when the user stops. Empty
// when it could not be opened (errno of the last try kept).
OwnedFile OpenWithRetry(const std::string& path, uint32_t maxWaitMs);

}  // namespace velmarod
