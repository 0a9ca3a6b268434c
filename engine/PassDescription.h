#pragma once
// What a step driver asks of one pass of the chunk engine: the status line,
// the callbacks, their block length and user value, and how the pass runs.
// The driver fills one per pass and hands it to ProcessFileByChunks, which
// keeps it unchanged for the whole pass; every chunk job and the junction
// pass read it through a pointer.
#include <cstdint>
#include <string>

#include "engine/StepCallbacks.h"

namespace velmarod {

struct PassDescription {
  // The step's status, already translated; shown as the second status line.
  std::string statusText;
  StepCallbacks callbacks;
  // Block length in frames the callbacks work with; a junction window is
  // 6 x overlap frames.
  int32_t overlap = 0;
  // The step's user value, handed unchanged to every callback: a record the
  // driver keeps alive for the whole pass, or a word (UserWordAsUser).
  void* user = nullptr;
  // An analysis pass: the callbacks run on every chunk, nothing is written
  // back, no junction window is taken and no junction pass runs.
  bool readOnly = false;
  // Every chunk runs on the calling thread whatever the machine allows.
  bool forceSingleThread = false;
};

}  // namespace velmarod
