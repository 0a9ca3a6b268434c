/*
 * Decides whether a processing step runs on the near or far side of the stereo modifiers, and
 * hands one file step to the engine routine for sample type T. The template is compiled here for
 * every sample type the macro lists.
 */
#include "batch/FileSteps.h"

#include "dsp/SampleTypes.h"
#include "engine/ClickPopSteps.h"
#include "engine/DcLevelStep.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/HissStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"

namespace velmarod {

// kAlways runs at both places; the other two run at one. With stereoModifiersFirst true,
// kStereoModifiersLast gives false.
bool RunsHere(StepPlace place, bool stereoModifiersFirst) {
  switch (place) {
    case StepPlace::kAlways:
      return true;
    case StepPlace::kStereoModifiersFirst:
      return stereoModifiersFirst;
    case StepPlace::kStereoModifiersLast:
      return !stereoModifiersFirst;
  }
  return false;
}

template <class T>
int RunFileStep(FileStep step, FILE* file, const std::string& path) {
  switch (step) {
    // The DC level check yields no result of its own, so 0 is returned for it.
    case FileStep::kDcLevel:
      CheckDCLevel<T>(file, path);
      return 0;
    case FileStep::kFilterFrequencies:
      return DoFilters<T>(file, path);
    case FileStep::kHiss: {
      // When prediction is restricted, the denoiser only applies; otherwise it also collects.
      const int flags = gSettings.deNoiseRestrictPrediction != 0 ? kDeNoiseApply : (kDeNoiseCollect | kDeNoiseApply);
      return DeNoise<T>(file, path, flags, nullptr);
    }
    case FileStep::kBigClicks:
      return DoBigClicks<T>(file, path);
    case FileStep::kSmallPops:
      return DoSmallPops<T>(file, path);
    case FileStep::kStereoModifiers:
      return StereoModifiers<T>(file, path);
    case FileStep::kNormalizeFrequency:
      return NormalizeFrequency<T>(file, path);
    case FileStep::kNormalizeVolume:
      return Normalize<T>(file, path);
  }
  return 0;
}

// Explicit instantiations let callers in other files link against RunFileStep<T>.
#define VELMAROD_INSTANTIATE(T) template int RunFileStep<T>(FileStep, FILE*, const std::string&);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
