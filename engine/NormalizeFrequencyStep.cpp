#include "engine/NormalizeFrequencyStep.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/ClipCounters.h"
#include "engine/NormalizeVolumeStep.h"
#include "dsp/NormalizeFrequency.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkWorker.h"
#include "engine/FileAccess.h"
#include "engine/HissStep.h"

namespace velmarod {
namespace {

constexpr int32_t kNormFreqOverlap = kNormFreqBins;

// kNormFreqBins zeros; empty when memory runs out, which the caller reports.
template <class V>
std::vector<V> ZeroedArray() {
  try {
    return std::vector<V>(kNormFreqBins);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The spectrum sums of one call of the analysis pass, on arrays of its own.
struct ChannelShare {
  std::vector<double> sum;
  std::vector<int32_t> count;
};

// Folds the calls' sums into the step's totals in file order. Worker threads
// finish their chunks in no fixed order, and floating-point sums depend on
// the order of their additions; adding each chunk's share in chunk order
// gives the same curves, to the last bit, with or without workers. A share
// that arrives before an earlier chunk's waits, so only the chunks finished
// out of order are held.
class StatsInFileOrder {
 public:
  explicit StatsInFileOrder(NormFreqStats* totals) : totals_(totals) {}

  void Add(int32_t chunk, int ch, ChannelShare share) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[ch].emplace(chunk, std::move(share));
    auto& waiting = pending_[ch];
    while (!waiting.empty() && waiting.begin()->first <= next_[ch]) {
      Fold(ch, waiting.begin()->second);
      next_[ch] = waiting.begin()->first + 1;
      waiting.erase(waiting.begin());
    }
  }

  // After the pass: shares still waiting (behind a chunk that never ran), in
  // chunk order.
  void FoldRest() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int ch = 0; ch < 2; ++ch) {
      for (const auto& [chunk, share] : pending_[ch]) Fold(ch, share);
      pending_[ch].clear();
    }
  }

 private:
  void Fold(int ch, const ChannelShare& share) {
    for (int32_t i = 0; i < kNormFreqBins; ++i) {
      totals_->dbSum[ch][i] += share.sum[static_cast<size_t>(i)];
      totals_->count[ch][i] += share.count[static_cast<size_t>(i)];
    }
  }

  NormFreqStats* totals_;
  std::mutex mutex_;
  int32_t next_[2] = {0, 0};
  std::map<int32_t, ChannelShare> pending_[2];
};

// The analysis pass's channel callback: the collect kernel on the call's own
// arrays, which then join the totals in chunk order.
WavImage* CollectIntoChunkShare(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  ChannelShare share;
  try {
    share.sum.assign(kNormFreqBins, 0.0);
    share.count.assign(kNormFreqBins, 0);
  } catch (const std::bad_alloc&) {
    AppendAudioErrString(kAudioErrorOutOfMemory,
                         static_cast<long long>(kNormFreqBins * (sizeof(double) + sizeof(int32_t))),
                         "normalizing frequencies");
    return nullptr;
  }
  NormFreqStats own{channel, {share.sum.data(), share.sum.data()}, {share.count.data(), share.count.data()}};
  WavePtr result(NormFreqCollect(image, overlap, channel, &own));
  static_cast<StatsInFileOrder*>(user)->Add(CurrentChunkIndex(), channel == 0 ? 0 : 1, std::move(share));
  return result.release();  // the chunk engine owns the result from here
}

}  // namespace

NormFreqSettings NormFreqSettingsFrom(const GlobalSettings& s) {
  NormFreqSettings choice;
  choice.gainDb = s.gainFrequency;
  choice.balanceChannels = s.balanceChannelsFrequency != 0;
  choice.supressClipping = s.supressClippingFrequency != 0;
  return choice;
}

void ReportFrequencyNormalizationClips(bool supressClipping) {
  // The block filter counts every sample of a block it stores; the apply
  // callback, when it limits the block, counts them once more, beside the
  // samples it found beyond full scale. The share printed is of the samples
  // the blocks held (each sample lies in a block of both grids, and is
  // counted in both, above and below the line alike).
  const double produced = Clips().produced.load();
  const double blockSamples = produced / (supressClipping ? 2.0 : 1.0);
  if (blockSamples == 0.0) return;
  const double beyond = Clips().fftFilter.load() + Clips().freqNorm.load();
  Clips().freqNormBeyond.store(std::min(beyond / blockSamples, 1.0));
  // Overs of a frequency correction are heard long before they are many:
  // more than 3 in 5950 of the samples counted are worth a line, exactly
  // that share is not. The limit is taken on the count as the counters keep
  // it, so that with the limiter on (each block sample counted twice) it
  // lies at 6 in 5950 of the blocks' samples. Compared as
  // counts, so that the limit is met exactly and not by a rounding.
  if (!(beyond * 5950.0 > 3.0 * produced)) return;
  WriteClipLines(beyond * 100.0 / blockSamples,
                 {.log = "%.1lf%c samples exceeded max level in freq normalization",
                  .report = "%.1lf%c samples exceeded max level in freq normalization (use lower gain)",
                  .logOfFile = "%.1lf%c samples of %s exceeded max level in freq normalization",
                  .reportOfFile = "%.1lf%c samples of %s exceeded max level in freq normalization (use lower gain)"});
}

template <class T>
int NormalizeFrequency(FILE* file, std::string fileName) {
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "NormalizeFrequency()");
    return GetAudioErrorCode();
  }
  const NormFreqSettings choice = NormFreqSettingsFrom(gSettings);
  auto sum0 = ZeroedArray<double>();
  auto sum1 = ZeroedArray<double>();
  auto count0 = ZeroedArray<int32_t>();
  auto count1 = ZeroedArray<int32_t>();
  if (sum0.empty() || sum1.empty() || count0.empty() || count1.empty()) {
    AppendAudioErrString(kAudioErrorOutOfMemory,
                         static_cast<long long>(2 * kNormFreqBins * (sizeof(double) + sizeof(int32_t))),
                         "normalizing frequencies");
    return GetAudioErrorCode();
  }
  NormFreqStats stats{0, {sum0.data(), sum1.data()}, {count0.data(), count1.data()}};
  StatsInFileOrder inOrder(&stats);
  const PassDescription analysis{.statusText = Translate("Computing freq distribution"),
                                 .callbacks = {.perChannel = &CollectIntoChunkShare},
                                 .overlap = kNormFreqOverlap,
                                 .user = &inOrder,
                                 .readOnly = true};
  const int firstPass = ProcessFileByChunks<T>(file, fileName, analysis);
  inOrder.FoldRest();
  if (GetAudioErrorCode() != kAudioErrorNone || firstPass == kPassStoppedByUser) return StepResult(firstPass);

  auto avg0 = ZeroedArray<double>();
  auto avg1 = ZeroedArray<double>();
  auto gain0 = ZeroedArray<double>();
  auto gain1 = ZeroedArray<double>();
  if (avg0.empty() || avg1.empty() || gain0.empty() || gain1.empty()) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(4 * kNormFreqBins * sizeof(double)),
                         "normalizing frequencies");
    return GetAudioErrorCode();
  }
  const int rate = GetWavSampleRate(file);
  if (rate <= 0) {
    // Without a rate no bin has a frequency; nothing can be corrected.
    AppendAudioErrString(kAudioErrorWrongParameter, "NormalizeFrequency()");
    return GetAudioErrorCode();
  }
  ComputeNormFreqCurve(avg0.data(), avg1.data(), gain0.data(), gain1.data(), kNormFreqBins, sum0.data(), sum1.data(),
                       count0.data(), count1.data(), rate, choice.balanceChannels);

  NormFreqGains gains{0, {gain0.data(), gain1.data()}, choice};
  Clips().produced.store(0.0);
  Clips().freqNorm.store(0.0);
  Clips().fftFilter.store(0.0);
  const PassDescription correction{.statusText = Translate("Normalizing Frequencies"),
                                   .callbacks = {.perChannel = &NormFreqApply},
                                   .overlap = kNormFreqOverlap,
                                   .user = &gains};
  const int pass = ProcessFileByChunks<T>(file, fileName, correction);
  ReportFrequencyNormalizationClips(choice.supressClipping);
  return StepResult(pass);
}

#define VELMAROD_INSTANTIATE(T) template int NormalizeFrequency<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
