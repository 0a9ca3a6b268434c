#include "engine/HissStep.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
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
// many workers compute the spectra. Each chunk computes its spectra into a
// place kept here; the threads that come by fold what is due a few blocks at
// a time, one thread at a time, so that the folding goes on on whichever
// worker runs, as it would under a lock per block. The chunk due is folded
// while it is being computed, each block soon after its transform, so with
// one thread nothing waits at all. A chunk far ahead of the one due waits
// for room before it starts (and folds meanwhile), so that the spectra held
// stay within a few chunks' worth; the caller folds what is left once the
// pass is over.
class FileOrderFold {
 public:
  FileOrderFold(NoiseInfo* record, size_t room) : record_(record), room_(room) {
    MakeNoiseFoldLimits(record, static_cast<uint32_t>(kHissOverlap), &limits_);
  }

  // The place for the spectra of chunk `index` (chunks are numbered from 0
  // in each pass, and each opens its place once), to be filled and closed by
  // the chunk's thread.
  NoiseBlockSpectra* Open(int32_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A chunk that never opens its place has set the audio error code: the
    // pass ends then, and nobody waits for it.
    while (index != next_ && waiting_.size() >= room_ && GetAudioErrorCode() == kAudioErrorNone) {
      if (CanFold()) {
        FoldSome(lock);
      } else {
        turn_.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
    std::unique_ptr<Place>& place = waiting_[index];
    place = std::make_unique<Place>();
    return &place->spectra;
  }

  // Every block of the chunk's spectra is there (or none will come).
  void Close(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = waiting_.find(index);
    if (at != waiting_.end()) at->second->complete = true;
  }

  // Folds the next few blocks due, when no other thread is folding or
  // looking; never waits.
  void TakeATurn() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && CanFold()) FoldSome(lock);
  }

  // Folds what is due while no other thread is folding.
  void Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (CanFold()) FoldSome(lock);
  }

 private:
  struct Place {
    NoiseBlockSpectra spectra;
    bool complete = false;
  };

  // Blocks folded at one turn.
  static constexpr size_t kBlocksAtATurn = 8;

  // Something of the chunk due can be folded now: blocks not yet folded, or
  // its end.
  bool CanFold() const {
    if (folding_ || waiting_.empty() || waiting_.begin()->first != next_) return false;
    const Place& due = *waiting_.begin()->second;
    return due.complete || due.spectra.blocks.load(std::memory_order_acquire) > doneBlocks_;
  }

  // One turn: the next few blocks of the chunk due, and the chunk's end once
  // it is complete and folded. Called with the lock held and CanFold() true;
  // the lock is let go while the blocks are folded.
  void FoldSome(std::unique_lock<std::mutex>& lock) {
    folding_ = true;
    Place& due = *waiting_.begin()->second;
    const bool complete = due.complete;
    const size_t first = doneBlocks_;
    const size_t end = std::min(due.spectra.blocks.load(std::memory_order_acquire), first + kBlocksAtATurn);
    if (end > first) {
      lock.unlock();
      FoldNoiseSpectra(record_, limits_, due.spectra, first, end);
      lock.lock();
    }
    doneBlocks_ = end;
    folding_ = false;
    if (complete && end >= due.spectra.blocks.load(std::memory_order_acquire)) {
      waiting_.erase(waiting_.begin());
      doneBlocks_ = 0;
      ++next_;
      // Room, and maybe the turn of a chunk waiting for it.
      turn_.notify_all();
    }
  }

  NoiseInfo* record_;
  size_t room_;
  NoiseFoldLimits limits_;
  std::mutex mutex_;
  std::condition_variable turn_;
  int32_t next_ = 0;
  size_t doneBlocks_ = 0;  // blocks of the chunk due that are folded
  bool folding_ = false;
  std::map<int32_t, std::unique_ptr<Place>> waiting_;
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

void TakeATurnAtFolding(void* user) {
  auto* collect = static_cast<CollectInFileOrder*>(user);
  collect->fold[0].TakeATurn();
  collect->fold[1].TakeATurn();
}

// The collecting pass's channel callback: the spectra of the chunk's channel
// are computed on the chunk's own thread into the place the channel's
// hand-off keeps for the chunk; between its blocks the thread takes turns at
// folding what is due.
WavImage* CollectNoiseSpectraOfChunk(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  auto* collect = static_cast<CollectInFileOrder*>(user);
  const int32_t chunk = CurrentChunkIndex();
  if (chunk < 0 || channel < 0 || channel > 1) {
    NoiseBlockSpectra spectra;
    WavePtr copy(CollectNoiseSpectra(image, overlap, channel, collect->records, &spectra));
    if (copy != nullptr) FoldNoiseSpectra(&collect->records[channel], spectra);
    return copy.release();  // the chunk engine owns the copy from here
  }
  FileOrderFold& fold = collect->fold[channel];
  NoiseBlockSpectra* spectra = fold.Open(chunk);
  const NoiseBlockHook foldBetweenBlocks{.call = &TakeATurnAtFolding, .user = collect};
  WavePtr copy(CollectNoiseSpectra(image, overlap, channel, collect->records, spectra, foldBetweenBlocks));
  // Closed even when nothing was collected, so that the chunks after this
  // one are not kept waiting for it.
  fold.Close(chunk);
  return copy.release();  // the chunk engine owns the copy from here
}

// Runs after both channels of a chunk are computed: helps to fold
// what is due into each channel's record. Two threads may fold the two
// channels at the same time.
void FoldDueNoiseSpectra(int32_t /*overlap*/, void* user) {
  auto* collect = static_cast<CollectInFileOrder*>(user);
  collect->fold[0].Help();
  collect->fold[1].Help();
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
                                  .callbacks = {.perChannel = &CollectNoiseSpectraOfChunk,
                                                .after = &FoldDueNoiseSpectra},
                                  .overlap = kHissOverlap,
                                  .user = &inFileOrder,
                                  .readOnly = true};
    const int r = ProcessFileByChunks<T>(tmp, fileName, collect);
    inFileOrder.fold[0].Help();
    inFileOrder.fold[1].Help();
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
