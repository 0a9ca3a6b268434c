#include "engine/NormalizeFrequencyStep.h"

#include <memory>
#include <new>

#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/ClipCounters.h"
#include "dsp/NormalizeFrequency.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"
#include "engine/HissStep.h"

namespace velmarod {
namespace {

constexpr int32_t kNormFreqOverlap = kNormFreqBins;

template <class V>
std::unique_ptr<V[]> ZeroedArray() {
  return std::unique_ptr<V[]>(new (std::nothrow) V[kNormFreqBins]());
}

}  // namespace

void ReportFrequencyNormalizationClips() {
  const double quotient = SamplesProduced.load() / 59.5;
  if (quotient == 0.0) return;
  double percent = (ClipsFftFilter.load() + ClipsFreqNorm.load()) * 100.0 / quotient;
  if (percent > 100.0) percent = 100.0;
  if (!(percent > 3.0)) return;
  LogLine(FormatString("%.1lf%c samples exceeded max level in freq normalization", percent, '%'));
  const char* english = "%.1lf%c samples exceeded max level in freq normalization (use lower gain)";
  AppendToFinalReport(FormatLocalized(english, Translate(english), percent, '%'));
}

template <class T>
int NormalizeFrequency(FILE* file, std::string fileName) {
  if (fileName.empty()) {
    AppendAudioErrString(12, "csFileName", "NormalizeFrequency()");
    return GetAudioErrorCode();
  }
  auto sum0 = ZeroedArray<double>();
  auto sum1 = ZeroedArray<double>();
  auto count0 = ZeroedArray<int32_t>();
  auto count1 = ZeroedArray<int32_t>();
  if (!sum0 || !sum1 || !count0 || !count1) {
    AppendAudioErrString(1, static_cast<long long>(2 * kNormFreqBins * (sizeof(double) + sizeof(int32_t))),
                         "normalizing frequencies");
    return GetAudioErrorCode();
  }
  NormFreqStats stats{0, {sum0.get(), sum1.get()}, {count0.get(), count1.get()}};
  const int firstPass = ProcessFileByChunks<T>(file, fileName, Translate("Computing freq distribution"), nullptr, nullptr,
                         &NormFreqCollect, nullptr, kNormFreqOverlap, &stats, 1, 0);
  if (GetAudioErrorCode() != 0 || firstPass == kPassStoppedByUser) return StepResult(firstPass);

  auto avg0 = ZeroedArray<double>();
  auto avg1 = ZeroedArray<double>();
  auto gain0 = ZeroedArray<double>();
  auto gain1 = ZeroedArray<double>();
  if (!avg0 || !avg1 || !gain0 || !gain1) {
    AppendAudioErrString(1, static_cast<long long>(4 * kNormFreqBins * sizeof(double)), "normalizing frequencies");
    return GetAudioErrorCode();
  }
  const int rate = GetWavSampleRate(file);
  if (rate <= 0) {
    // Without a rate no bin has a frequency; nothing can be corrected.
    AppendAudioErrString(13, "NormalizeFrequency()");
    return GetAudioErrorCode();
  }
  ComputeNormFreqCurve(avg0.get(), avg1.get(), gain0.get(), gain1.get(), kNormFreqBins, sum0.get(), sum1.get(),
                       count0.get(), count1.get(), rate);

  NormFreqGains gains{0, {gain0.get(), gain1.get()}};
  SamplesProduced.store(0.0);
  ClipsFreqNorm.store(0.0);
  ClipsFftFilter.store(0.0);
  const int pass = ProcessFileByChunks<T>(file, fileName, Translate("Normalizing Frequencies"), nullptr, nullptr, &NormFreqApply,
                         nullptr, kNormFreqOverlap, &gains, 0, 0);
  ReportFrequencyNormalizationClips();
  return StepResult(pass);
}

#define VELMAROD_INSTANTIATE(T) template int NormalizeFrequency<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
