#include "engine/HissStep.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/HissCorrection.h"
#include "dsp/HissProfile.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkScheduler.h"
#include "engine/ChunkWorker.h"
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

// Hands the block spectra of one channel's chunks to the channel's record in
// file order. A profile is the smallest ten-block running mean of each bin,
// so it depends on which blocks are neighbours in the order the record takes
// them: taken in file order, it is the one a single thread collects, however
// many workers compute the spectra. The chunk that is due folds its own
// spectra and then those of the chunks after it that finished early and
// wait here; a chunk far ahead of the one due waits for room, so that the
// spectra held stay within a few chunks' worth.
class FileOrderFold {
 public:
  FileOrderFold(NoiseInfo* record, size_t room) : record_(record), room_(room) {}

  // The spectra of chunk `index` (chunks are numbered from 0 in each pass,
  // and each delivers once per channel). Returns once they are folded or
  // left for the chunk that will fold them.
  void Deliver(int32_t index, NoiseBlockSpectra spectra) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A chunk that never delivers has set the audio error code: the pass
    // ends then, and nobody waits for it.
    while (index != next_ && waiting_.size() >= room_ && GetAudioErrorCode() == kAudioErrorNone) {
      folded_.wait_for(lock, std::chrono::milliseconds(20));
    }
    waiting_.emplace(index, std::move(spectra));
    if (folding_) return;  // the thread folding now takes these in turn
    folding_ = true;
    while (!waiting_.empty() && waiting_.begin()->first == next_) {
      auto due = waiting_.extract(waiting_.begin());
      lock.unlock();
      FoldNoiseSpectra(record_, due.mapped());
      due = {};
      lock.lock();
      ++next_;
      folded_.notify_all();
    }
    folding_ = false;
  }

 private:
  NoiseInfo* record_;
  size_t room_;
  std::mutex mutex_;
  std::condition_variable folded_;
  int32_t next_ = 0;
  bool folding_ = false;
  std::map<int32_t, NoiseBlockSpectra> waiting_;
};

// The user value of the collecting pass: the working records and their
// file-order hand-offs.
struct CollectInFileOrder {
  NoiseInfo* records;
  FileOrderFold fold[2];

  explicit CollectInFileOrder(NoiseInfo* r)
      : records(r),
        fold{FileOrderFold(&r[0], static_cast<size_t>(ThreadLimit(GetProcessorCount()))),
             FileOrderFold(&r[1], static_cast<size_t>(ThreadLimit(GetProcessorCount())))} {}
};

// The collecting pass's channel callback: the spectra of the chunk's channel
// are computed at once, on the chunk's own thread, and folded into the
// channel's record in file order.
WavImage* CollectNoiseInfoInFileOrder(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  auto* collect = static_cast<CollectInFileOrder*>(user);
  NoiseBlockSpectra spectra;
  WavePtr copy(CollectNoiseSpectra(image, overlap, channel, collect->records, &spectra));
  const int32_t chunk = CurrentChunkIndex();
  if (channel < 0 || channel > 1) return copy.release();
  if (chunk < 0) {
    FoldNoiseSpectra(&collect->records[channel], spectra);
  } else {
    // Delivered even when nothing was collected, so that the chunks after
    // this one are not kept waiting for it.
    collect->fold[channel].Deliver(chunk, std::move(spectra));
  }
  return copy.release();  // the chunk engine owns the copy from here
}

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
    CollectInFileOrder inFileOrder(work.record);
    const PassDescription collect{.statusText = Translate("Collecting hiss info"),
                                  .callbacks = {.perChannel = &CollectNoiseInfoInFileOrder},
                                  .overlap = kHissOverlap,
                                  .user = &inFileOrder,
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
