#include "engine/NormalizeVolumeStep.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/ClipCounters.h"
#include "dsp/GainLimits.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkWorker.h"
#include "engine/FileAccess.h"

namespace velmarod {
namespace {

constexpr int32_t kVolumeOverlap = 2048;

// ln 10 as the target level is computed with it.
constexpr double kLn10 = 2.302585093;

// The scan sums kept apart by chunk. Worker threads finish their chunks in
// no fixed order, and floating-point sums depend on the order of their
// additions: summing the chunks' shares in file order afterwards gives the
// same gains, to the last bit, with or without workers.
struct ScanSumsByChunk {
  std::mutex mutex;
  std::map<int32_t, VolumeScanSums> chunks;

  VolumeScanSums Total() const {
    VolumeScanSums total{{0.0, 0.0}, {0.0, 0.0}};
    for (const auto& [index, c] : chunks) {
      for (int k = 0; k < 2; ++k) {
        total.sumSquares[k] += c.sumSquares[k];
        total.count[k] += c.count[k];
      }
    }
    return total;
  }
};

// The scan pass's channel callback: the scan kernel on the call's own sums,
// which are then added to its chunk's share.
WavImage* ScanIntoChunkShare(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  VolumeScanSums own{{0.0, 0.0}, {0.0, 0.0}};
  WavePtr result(ScanEarFrequencies(image, overlap, channel, &own));
  auto* byChunk = static_cast<ScanSumsByChunk*>(user);
  std::lock_guard<std::mutex> lock(byChunk->mutex);
  VolumeScanSums& share = byChunk->chunks.try_emplace(CurrentChunkIndex(), VolumeScanSums{{0.0, 0.0}, {0.0, 0.0}})
                              .first->second;
  for (int k = 0; k < 2; ++k) {
    share.sumSquares[k] += own.sumSquares[k];
    share.count[k] += own.count[k];
  }
  return result.release();  // the chunk engine owns the result from here
}

}  // namespace

VolumeGains ComputeVolumeGains(const VolumeScanSums& sums) {
  double rms[2];
  for (int k = 0; k < 2; ++k) rms[k] = sums.count[k] != 0.0 ? std::sqrt(sums.sumSquares[k] / sums.count[k]) : 0.0;
  const double target = std::exp(static_cast<double>(gSettings.normalizeVolDB) / 20.0 * kLn10);
  if (gSettings.balanceChannels == 0 && sums.count[1] != 0.0) {
    const double larger = rms[0] > rms[1] ? rms[0] : rms[1];
    rms[0] = larger;
    rms[1] = larger;
  }
  VolumeGains gains;
  // A level too loud (or too quiet) for the arithmetic gives the largest
  // (or smallest) gain it holds, never infinity or 0.
  for (int k = 0; k < 2; ++k) gains.gain[k] = rms[k] == 0.0 ? 1.0 : SaturateGainFactor(target / rms[k]);
  return gains;
}

void ReportVolumeNormalizationClips() {
  // Both apply callbacks count each sample they looked at once for every
  // count they make of the samples beyond full scale (the limiter looks at
  // every sample in both of its grids, and counts it in both): the share is
  // the one over the other, as it is.
  const double produced = Clips().produced.load();
  if (produced == 0.0) return;
  const double clipped = Clips().volNorm.load();
  Clips().volNormBeyond.store(std::min(clipped / produced, 1.0));
  // More than one sample in a hundred beyond full scale is worth a line; a
  // share of exactly one in a hundred is not. Compared as counts, so that
  // the limit is met exactly and not by a rounding of the share.
  if (!(clipped * 100.0 > produced)) return;
  WriteClipLines(clipped * 100.0 / produced,
                 {.log = "%.1lf%c samples exceeded max level in vol normalization",
                  .report = "%.1lf%c samples exceeded max level in vol normalization (use lower level)",
                  .logOfFile = "%.1lf%c samples of %s exceeded max level in vol normalization",
                  .reportOfFile = "%.1lf%c samples of %s exceeded max level in vol normalization (use lower level)"});
}

void WriteClipLines(double percent, const ClipLines& lines) {
  if (percent > 100.0) percent = 100.0;
  const std::string file = ClipReportFileName();
  if (file.empty()) {
    LogLine(FormatString(lines.log, percent, '%'));
    AppendToFinalReport(FormatLocalized(lines.report, Translate(lines.report), percent, '%'));
    return;
  }
  // Several files are restored at once: the line says which one it is of.
  LogLine(FormatString(lines.logOfFile, percent, '%', file));
  AppendToFinalReport(FormatLocalized(lines.reportOfFile, Translate(lines.reportOfFile), percent, '%', file));
}

namespace {
thread_local std::string tClipReportFile;
}  // namespace

ClipReportFile::ClipReportFile(const std::string& name) : previous_(tClipReportFile) { tClipReportFile = name; }
ClipReportFile::~ClipReportFile() { tClipReportFile = previous_; }
std::string ClipReportFileName() { return tClipReportFile; }

template <class T>
int Normalize(FILE* file, std::string fileName) {
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "Normalize()");
    return GetAudioErrorCode();
  }
  ScanSumsByChunk byChunk;
  const PassDescription scan{.statusText = Translate("Scanning Ear Frequencies"),
                             .callbacks = {.perChannel = &ScanIntoChunkShare},
                             .overlap = kVolumeOverlap,
                             .user = &byChunk,
                             .readOnly = true};
  const int firstPass = ProcessFileByChunks<T>(file, fileName, scan);
  if (GetAudioErrorCode() != kAudioErrorNone || firstPass == kPassStoppedByUser) return StepResult(firstPass);

  VolumeGains gains = ComputeVolumeGains(byChunk.Total());
  Clips().volNorm.store(0.0);
  Clips().produced.store(0.0);
  ChannelCallback apply = &ApplyVolumeClipped;
  if (gSettings.supressClipping != 0) apply = &ApplyVolumeLimited;
  const PassDescription gain{.statusText = Translate("Normalizing Volume"),
                             .callbacks = {.perChannel = apply},
                             .overlap = kVolumeOverlap,
                             .user = &gains};
  const int pass = ProcessFileByChunks<T>(file, fileName, gain);
  ReportVolumeNormalizationClips();
  return StepResult(pass);
}

#define VELMAROD_INSTANTIATE(T) template int Normalize<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
