#include "codec/SampleChecksums.h"

#include "core/Progress.h"
#include "core/RunFlags.h"

namespace velmarod {

SampleChecksums CheckSampleChecksums(const std::string& path, const std::string& kind) {
  if (kind == "WavPack") return CheckWavPackSamples(path);
  if (kind == "FLAC") return CheckFlacSamples(path, false);
  if (kind == "Ogg FLAC") return CheckFlacSamples(path, true);
  return {};
}

bool CheckPace::GoOn() {
  // A stretch is a few thousand samples: some hundred a second of work.
  if (++calls_ % 64 == 0) PumpMessages();
  return GetUserAbort() == 0;
}

}  // namespace velmarod
