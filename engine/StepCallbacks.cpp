#include "engine/StepCallbacks.h"

#include <utility>

#include "core/AudioError.h"

namespace velmarod {
namespace {

// Takes a callback's result over from the callback: from here the engine owns
// it. A callback that hands back its own input has given nothing new, and the
// result stays empty so that the input is not owned twice.
WavePtr TakeResult(WavImage* result, const WavePtr& input) {
  if (result == input.get()) return nullptr;
  return WavePtr(result);
}

// Puts a callback's result in the place of its input, freeing the input; an
// empty result changes nothing.
void Replace(WavePtr& slot, WavePtr result) {
  if (result != nullptr) slot = std::move(result);
}

bool Failed(bool stopOnError) { return stopOnError && GetAudioErrorCode() != kAudioErrorNone; }

}  // namespace

bool RunStepCallbacks(const StepCallbacks& cb, WavePtr& left, WavePtr& right, int32_t overlap, void* user,
                      bool stopOnError) {
  if (cb.analyse != nullptr) cb.analyse(left.get(), right.get(), overlap, user);
  // Looked at even without an analyse callback: another chunk's failure may
  // have set the code meanwhile.
  if (Failed(stopOnError)) return false;

  if (cb.pair != nullptr && right != nullptr) {
    WavImage* newLeft = nullptr;
    WavImage* newRight = nullptr;
    cb.pair(&newLeft, &newRight, left.get(), right.get(), overlap, 0, user);
    // The engine owns both outputs from here.
    WavePtr takenLeft = TakeResult(newLeft, left);
    WavePtr takenRight = TakeResult(newRight, right);
    Replace(left, std::move(takenLeft));
    Replace(right, std::move(takenRight));
    if (Failed(stopOnError)) return false;
  }

  if (cb.perChannel != nullptr) {
    // Both channels are processed before either result replaces its input;
    // each result is the engine's as soon as its callback returns.
    WavePtr resultLeft = TakeResult(cb.perChannel(left.get(), overlap, 0, user), left);
    WavePtr resultRight = right != nullptr ? TakeResult(cb.perChannel(right.get(), overlap, 1, user), right) : nullptr;
    Replace(left, std::move(resultLeft));
    if (right != nullptr) Replace(right, std::move(resultRight));
    if (Failed(stopOnError)) return false;
  }

  if (cb.after != nullptr) {
    cb.after(overlap, user);
    if (Failed(stopOnError)) return false;
  }
  return true;
}

}  // namespace velmarod
