/*
 * Runs the Stereo Modifiers step as one chunk pass: the global settings' three choices and the
 * spectrum callback form a job, handed as the pass's user value to FilterLeftRight. Only the pair
 * callback is set, so mono chunks get no callback at all.
 */
#include "engine/StereoModifiersStep.h"

#include "core/AudioError.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/FftFilter.h"
#include "dsp/StereoModifiers.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"

namespace velmarod {

StereoModifierSettings StereoModifierSettingsFrom(const GlobalSettings& s) {
  StereoModifierSettings choice;
  choice.reverseChannels = s.stereoModifiersReverseChannels != 0;
  choice.lowFrequenciesMono = s.stereoModifiersLF2MN != 0;
  choice.centerOnly = s.stereoModifiersCenterOnly != 0;
  return choice;
}

template <class T>
int StereoModifiers(FILE* file, std::string fileName) {
  // An empty name is reported as a null parameter and ends the step with that error code.
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "StereoModifiers()");
    return GetAudioErrorCode();
  }
  StereoModifierSettings choice = StereoModifierSettingsFrom(gSettings);
  // The pass only borrows choice and job, so both must stay alive until ProcessFileByChunks
  // returns.
  StereoSpectrumJob job{&StereoModifiersCallback, &choice};
  const PassDescription pass{.statusText = Translate("Applying Stereo Modifiers"),
                             .callbacks = {.pair = &FilterLeftRight},
                             .overlap = kStereoModifiersOverlap,
                             .user = &job};
  return StepResult(ProcessFileByChunks<T>(file, fileName, pass));
}

// Makes the template exist for each sample type the list macro names, so callers of any of them
// link.
#define VELMAROD_INSTANTIATE(T) template int StereoModifiers<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
