#pragma once
// The Normalize Frequency step: a read-only pass that sums each channel's
// spectrum, the gain curves computed from the sums, a pass that applies them
// in place, and a report of the share of samples that exceeded full scale.
#include <cstdio>
#include <string>

#include "dsp/NormalizeFrequency.h"

namespace velmarod {

struct GlobalSettings;

// The choices of the step as the settings hold them.
NormFreqSettings NormFreqSettingsFrom(const GlobalSettings& settings);

// The step driver: returns the audio error code at its end, or
// kPassStoppedByUser when the user stopped it with no error set.
template <class T>
int NormalizeFrequency(FILE* file, std::string fileName);

// The clip report of the apply pass, from the counters as they stand: the
// percentage of the samples of the blocks filtered (Clips().produced, halved
// when the apply callback limited the blocks and counted them too) that went
// beyond full scale (Clips().fftFilter + Clips().freqNorm), at most 100.
// When more than 3 samples in 5950 did (about 0.05%), a line goes to the
// session log and one to the final report.
void ReportFrequencyNormalizationClips(bool supressClipping);

}  // namespace velmarod
