#pragma once
// The Normalize Volume step: a read-only scan of each channel's loudness, one
// gain per channel towards "Normalize Vol dB", a pass that applies the gains
// in place, and a report of the share of samples that had to be clipped.
#include <cstdio>
#include <string>

#include "dsp/NormalizeVolume.h"

namespace velmarod {

// The step driver: returns the audio error code at its end, or
// kPassStoppedByUser when the user stopped it with no error set.
template <class T>
int Normalize(FILE* file, std::string fileName);

// The gains from the scan sums and the settings "Normalize Vol dB" and
// "Balance Channels", each saturated to the range of dsp/GainLimits.h.
VolumeGains ComputeVolumeGains(const VolumeScanSums& sums);

// The clip report of the apply pass, from the counters as they stand: the
// percentage of the samples (Clips().produced) that went beyond full scale
// (Clips().volNorm), at most 100. When more than 1 sample in 100 did, a line
// goes to the session log and one to the final report.
void ReportVolumeNormalizationClips();

// The file the clip lines of the two normalisations name while it is being
// restored on the calling thread (its name as listed); without one, the
// lines name no file (the preview, whose excerpt is no file of the user's).
class ClipReportFile {
 public:
  explicit ClipReportFile(const std::string& name);
  ~ClipReportFile();
  ClipReportFile(const ClipReportFile&) = delete;
  ClipReportFile& operator=(const ClipReportFile&) = delete;

 private:
  std::string previous_;
};
std::string ClipReportFileName();

// The clip lines of a normalisation, as formats of the share (a double and
// '%') and, for the lines that name the file, of the file's name too.
struct ClipLines {
  const char* log;
  const char* report;
  const char* logOfFile;
  const char* reportOfFile;
};
// Writes the share of samples that went beyond full scale (percent, at most
// 100) to the session log and the final report, naming the file being
// restored (ClipReportFileName) when there is one.
void WriteClipLines(double percent, const ClipLines& lines);

}  // namespace velmarod
