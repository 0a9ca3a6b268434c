#include "engine/StereoModifiersStep.h"

#include "core/AudioError.h"
#include "core/Translate.h"
#include "dsp/FftFilter.h"
#include "dsp/StereoModifiers.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"

namespace velmarod {

template <class T>
int StereoModifiers(FILE* file, std::string fileName) {
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "StereoModifiers()");
    return GetAudioErrorCode();
  }
  // FilterLeftRight takes the spectrum callback to run as its user data.
  StereoSpectrumCallback callback = &StereoModifiersCallback;
  const PassDescription pass{.statusText = Translate("Applying Stereo Modifiers"),
                             .callbacks = {.pair = &FilterLeftRight},
                             .overlap = kStereoModifiersOverlap,
                             .user = reinterpret_cast<void*>(callback)};
  return StepResult(ProcessFileByChunks<T>(file, fileName, pass));
}

#define VELMAROD_INSTANTIATE(T) template int StereoModifiers<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
