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

// The clip report of the apply pass, from the counters as they stand:
// Clips().produced / 59.5, (Clips().fftFilter + Clips().freqNorm) x 100 over it, at
// most 100; above 3.0 a line goes to the session log and one to the final
// report.
void ReportFrequencyNormalizationClips();

}  // namespace velmarod
