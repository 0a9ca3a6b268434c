/*
 * Drives the Minimize Big Clicks and Minimize Small Pops steps. Each driver builds a
 * PassDescription from a status text, a kernel, an overlap and a settings record taken from
 * gSettings, then hands it to ProcessFileByChunks; StepResult turns that outcome into the driver's
 * return value. DoBigClicks picks one of three methods by the extra-precision setting, and all
 * three go through RunBigClicksPass, which reads the file's format to choose between the pair
 * kernel and the channel kernel. The settings record is a local of the driver, and the kernels
 * reach it through the pass's user pointer.
 */
#include "engine/ClickPopSteps.h"

#include "core/AudioError.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/WavImage.h"
#include "dsp/declick/BigClicks1.h"
#include "dsp/declick/BigClicks2.h"
#include "dsp/declick/BigClicks3.h"
#include "dsp/declick/SmallPops.h"
#include "dsp/declick/SmallPopsHighBands.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"

namespace velmarod {
namespace {

constexpr int32_t kBigClicks1Overlap = 512;
constexpr int32_t kBigClicks23Overlap = 4096;

// One big-clicks pass: the pair kernel for a stereo file, the channel kernel
// for any other.
template <class T>
int RunBigClicksPass(FILE* file, const std::string& fileName, const char* routine, ChannelCallback channelKernel,
                     PairCallback pairKernel, int32_t overlap) {
  // pass.user points at this local, so it must stay alive until ProcessFileByChunks returns, which
  // it does because the call is made within this function.
  BigClicksSettings settings = BigClicksSettingsFrom(gSettings);
  // An empty name is recorded as a null parameter under the routine's own name, for example
  // "DoBigClicks2()", and the code just set is returned.
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", routine);
    return GetAudioErrorCode();
  }
  WaveFormatEx format{};
  // The format is read only to learn the channel count, and the fact-chunk setting is passed
  // through as a flag.
  if (LoadFileFormat(&format, fileName, gSettings.ignoreFactChunk != 0) != 0) {
    // An unreadable format stops the step as an error, never silently.
    if (GetAudioErrorCode() == kAudioErrorNone) {
      AppendAudioErrString(kAudioErrorOpenFile, fileName, "The WAV format of the file could not be read");
    }
    return GetAudioErrorCode();
  }
  PassDescription pass{
      .statusText = Translate("Applying Minimize Big Clicks"), .callbacks = {}, .overlap = overlap, .user = &settings};
  // Exactly one callback is set: two channels take the pair kernel, and one channel or more than
  // two take the per-channel kernel.
  if (format.nChannels == 2) {
    pass.callbacks.pair = pairKernel;
  } else {
    pass.callbacks.perChannel = channelKernel;
  }
  return StepResult(ProcessFileByChunks<T>(file, fileName, pass));
}

}  // namespace

BigClicksSettings BigClicksSettingsFrom(const GlobalSettings& s) {
  BigClicksSettings choice;
  choice.slopeTrigger = s.bigClicksSlopeTrigger;
  // Any nonzero filter setting counts as on.
  choice.filterBelow38Hz = s.bigClicksFilterBelow38Hz != 0;
  return choice;
}

SmallPopsSettings SmallPopsSettingsFrom(const GlobalSettings& s) {
  SmallPopsSettings choice;
  // The casts keep the low 16 bits, so a peak factor of 65537 becomes 1 and a boost value of 65536
  // reads as off.
  choice.peakFactor = static_cast<uint16_t>(s.dePopPeakFactor);
  choice.boostHighFrequencies = static_cast<uint16_t>(s.boostHighFrequencies) != 0;
  choice.precision = s.smallPopsPrecision;
  choice.timeWindow = s.dePopTimeWindow;
  choice.pulleyTurntable = s.smallPopsPulleyTurntable != 0;
  choice.highFrequenciesOnly = s.smallPopsHighFrequenciesOnly != 0;
  return choice;
}

template <class T>
int DoBigClicks1(FILE* file, std::string fileName) {
  return RunBigClicksPass<T>(file, fileName, "DoBigClicks1()", &BigClicks1, &BigClicks1Stereo, kBigClicks1Overlap);
}

template <class T>
int DoBigClicks2(FILE* file, std::string fileName) {
  return RunBigClicksPass<T>(file, fileName, "DoBigClicks2()", &BigClicks2, &BigClicks2Stereo, kBigClicks23Overlap);
}

template <class T>
int DoBigClicks3(FILE* file, std::string fileName) {
  return RunBigClicksPass<T>(file, fileName, "DoBigClicks3()", &BigClicks3, &BigClicks3Stereo, kBigClicks23Overlap);
}

template <class T>
int DoBigClicks(FILE* file, std::string fileName) {
  // A value of 2 selects method 3 and 1 selects method 2; any other value, including negative
  // values and values above 2, falls back to method 1.
  switch (gSettings.bigClicksExtraPrecision) {
    case 2:
      return DoBigClicks3<T>(file, fileName);
    case 1:
      return DoBigClicks2<T>(file, fileName);
    default:
      return DoBigClicks1<T>(file, fileName);
  }
}

template <class T>
int DoSmallPops(FILE* file, std::string fileName) {
  SmallPopsSettings settings = SmallPopsSettingsFrom(gSettings);
  // Very high precision fades each chunk in over more samples than the
  // junction window of the usual overlap would re-process, so that precision
  // takes a longer overlap.
  const int32_t overlap = SmallPopsStepOverlap(settings.precision);
  const PassDescription pass{.statusText = Translate("Minimizing Small Pops"),
                             .callbacks = {.perChannel = &MinimizeSmallPops},
                             .overlap = overlap,
                             .user = &settings};
  return StepResult(ProcessFileByChunks<T>(file, fileName, pass));
}

// Instantiates every driver for each sample type in the list, so the templates declared in the
// header can be linked.
#define VELMAROD_INSTANTIATE(T)                         \
  template int DoBigClicks<T>(FILE*, std::string);    \
  template int DoBigClicks1<T>(FILE*, std::string);   \
  template int DoBigClicks2<T>(FILE*, std::string);   \
  template int DoBigClicks3<T>(FILE*, std::string);   \
  template int DoSmallPops<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
