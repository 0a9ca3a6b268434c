#include "engine/StepCallbacks.h"

#include "core/AudioError.h"

namespace velmarod {
namespace {

// Puts a callback's result in the place of its input. A callback that hands
// back its own input has changed nothing that needs freeing.
void Replace(WavImage*& slot, WavImage* result) {
  if (result == nullptr || result == slot) return;
  FreeWave(slot);
  slot = result;
}

bool Failed(bool stopOnError) { return stopOnError && GetAudioErrorCode() != kAudioErrorNone; }

}  // namespace

bool RunStepCallbacks(const StepCallbacks& cb, WavImage*& left, WavImage*& right, int32_t overlap, void* user,
                      bool stopOnError) {
  if (cb.analyse != nullptr) cb.analyse(left, right, overlap, user);
  // Looked at even without an analyse callback: another chunk's failure may
  // have set the code meanwhile.
  if (Failed(stopOnError)) return false;

  if (cb.pair != nullptr && right != nullptr) {
    WavImage* newLeft = nullptr;
    WavImage* newRight = nullptr;
    cb.pair(&newLeft, &newRight, left, right, overlap, 0, user);
    Replace(left, newLeft);
    Replace(right, newRight);
    if (Failed(stopOnError)) return false;
  }

  if (cb.perChannel != nullptr) {
    // Both channels are processed before either result replaces its input.
    WavImage* resultLeft = cb.perChannel(left, overlap, 0, user);
    WavImage* resultRight = right != nullptr ? cb.perChannel(right, overlap, 1, user) : nullptr;
    Replace(left, resultLeft);
    if (right != nullptr) Replace(right, resultRight);
    if (Failed(stopOnError)) return false;
  }

  if (cb.after != nullptr) {
    cb.after(overlap, user);
    if (Failed(stopOnError)) return false;
  }
  return true;
}

}  // namespace velmarod
