#include "engine/HissStep.h"

#include <cstring>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/HissCorrection.h"
#include "dsp/HissProfile.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"

namespace velmarod {
namespace {

constexpr int32_t kHissOverlap = 2048;

// The two working records of one DeNoise call, freed on every path.
struct WorkingProfiles {
  NoiseInfo record[2];
  explicit WorkingProfiles(const HissSettings& settings) {
    InitNoiseInfo(&record[0], settings);
    InitNoiseInfo(&record[1], settings);
  }
  ~WorkingProfiles() {
    FreeNoiseInfo(&record[0]);
    FreeNoiseInfo(&record[1]);
  }
  bool Complete() const { return NoiseInfoHasArrays(&record[0]) && NoiseInfoHasArrays(&record[1]); }
};

int StepResult(bool stopped) {
  const int code = GetAudioErrorCode();
  if (code != kAudioErrorNone) return code;
  return stopped ? kPassStoppedByUser : 0;
}

}  // namespace

HissSettings HissSettingsFrom(const GlobalSettings& s) {
  HissSettings choice;
  choice.noiseTrigger = s.deNoiseNoiseTrigger;
  choice.noiseFactor = s.deNoiseNoiseFactor;
  choice.ignoreSilentPassages = s.deNoiseIgnoreSilentPassages != 0;
  return choice;
}

NoiseInfo* AssignNoiseInfo(NoiseInfo* destination, const NoiseInfo* source) {
  if (destination == nullptr || !NoiseInfoHasArrays(destination)) {
    AppendAudioErrString(kAudioErrorNullParameter, "pDst", "AssignNoiseInfo()");
    return nullptr;
  }
  if (source == nullptr || !NoiseInfoHasArrays(source)) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "AssignNoiseInfo()");
    return nullptr;
  }
  const size_t doubles = sizeof(double) * kNoiseInfoBins;
  for (int h = 0; h < kNoiseHistoryDepth; ++h) std::memcpy(destination->history[h], source->history[h], doubles);
  std::memcpy(destination->profile, source->profile, doubles);
  std::memcpy(destination->unseen, source->unseen, sizeof(int32_t) * kNoiseInfoBins);
  destination->trigger = source->trigger;
  destination->factor = source->factor;
  destination->sampleRate = source->sampleRate;
  destination->squareWavePeak = source->squareWavePeak;
  destination->ignoreSilentPassages = source->ignoreSilentPassages;
  return destination;
}

void FillFixedHissProfile(NoiseInfo* record) {
  if (record == nullptr || record->profile == nullptr) return;
  double* p = record->profile;
  for (int i = 0; i < 30; ++i) p[i] = 0.0;
  for (int i = 2019; i < kNoiseInfoBins; ++i) p[i] = 0.0;
  for (int i = 30; i < 50; ++i) {
    const double v = static_cast<double>((i - 30) * 100) / 32767.0;
    p[i] = v;
    p[kNoiseInfoBins - i] = v;
  }
  for (int i = 50; i <= 1997; ++i) p[i] = 2000.0 / 32767.0;
}

int GetWavSampleRate(FILE* file) {
  const int fd = FlushedDescriptor(file);
  WavImageHeader header;
  if (fd < 0 || !ReadFullyAt(fd, &header, sizeof(header), 0)) return 0;
  return static_cast<int>(header.format.nSamplesPerSec);
}

template <class T>
int DeNoise(FILE* tmp, const std::string& fileName, int flags, NoiseInfo* profiles) {
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "DeNoise()");
    return GetAudioErrorCode();
  }
  const bool fixedProfile = gSettings.deNoiseRestrictPrediction != 0;
  WorkingProfiles work(HissSettingsFrom(gSettings));
  if (!work.Complete()) return StepResult(false);  // InitNoiseInfo recorded the failure

  const int rate = GetWavSampleRate(tmp);
  const double peak = GetSquareWaveSpectrumPeak(kSfcDouble, kNoiseInfoBins);
  for (NoiseInfo& r : work.record) {
    r.sampleRate = rate;
    r.squareWavePeak = peak;
  }
  if (flags == kDeNoiseApply && profiles != nullptr) {
    if (AssignNoiseInfo(&work.record[0], &profiles[0]) == nullptr ||
        AssignNoiseInfo(&work.record[1], &profiles[1]) == nullptr) {
      return StepResult(false);
    }
  }

  bool stopped = false;
  if ((flags & kDeNoiseCollect) != 0) {
    SetProgressStatus(Translate("Getting hiss information"));
    const PassDescription collect{.statusText = Translate("Collecting hiss info"),
                                  .callbacks = {.perChannel = &CollectNoiseInfo},
                                  .overlap = kHissOverlap,
                                  .user = work.record,
                                  .readOnly = true};
    const int r = ProcessFileByChunks<T>(tmp, fileName, collect);
    stopped = stopped || r == kPassStoppedByUser;
    if (GetAudioErrorCode() != kAudioErrorNone) return GetAudioErrorCode();
    if (flags == kDeNoiseCollect) {
      if (profiles == nullptr) {
        AppendAudioErrString(kAudioErrorNullParameter, "profiles", "DeNoise()");
        return GetAudioErrorCode();
      }
      AssignNoiseInfo(&profiles[0], &work.record[0]);
      AssignNoiseInfo(&profiles[1], &work.record[1]);
      return StepResult(stopped);
    }
  }

  if ((flags & kDeNoiseApply) != 0) {
    SetProgressStatus(Translate("Minimizing hiss"));
    if (fixedProfile) {
      FillFixedHissProfile(&work.record[0]);
      FillFixedHissProfile(&work.record[1]);
    }
    const PassDescription correct{.statusText = Translate("Minimizing hiss"),
                                  .callbacks = {.perChannel = &CorrectNoise},
                                  .overlap = kHissOverlap,
                                  .user = work.record};
    const int r = ProcessFileByChunks<T>(tmp, fileName, correct);
    stopped = stopped || r == kPassStoppedByUser;
  }
  return StepResult(stopped);
}

#define VELMAROD_INSTANTIATE(T) template int DeNoise<T>(FILE*, const std::string&, int, NoiseInfo*);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
