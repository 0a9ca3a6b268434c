/*
 * Copies the Filter Frequencies settings into two filter records and runs one chunk pass with
 * FilterFrequencies as the channel callback, returning the audio error code or the stop result.
 */
#include "engine/FilterFrequenciesStep.h"

#include "core/AudioError.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "engine/ChunkPass.h"
#include "engine/FileAccess.h"

namespace velmarod {

FilterSettings* GetFilterSettings(FilterSettings* record) {
  if (record == nullptr) return nullptr;
  const GlobalSettings& s = gSettings;
  record->cut60Hz = s.filterCut60Hz;
  record->cut50Hz = s.filterCut50Hz;
  record->removeHarmonics = s.filterRemoveHarmonics;
  record->loPassFreq = s.filterLoPassFreq;
  record->hiPassFreq = s.filterHiPassFreq;
  record->loPassFreq2 = s.filterLoPassFreq2;
  record->hiPassFreq2 = s.filterHiPassFreq2;
  // The rate is fixed here, not read from the file.
  record->sampleRate = 44100;
  // The settings hold the six bands as separate fields; gathering them into arrays lets one loop
  // copy band k into slot k of each record array.
  const int32_t remFreq[6] = {s.filterRemFreq1, s.filterRemFreq2, s.filterRemFreq3,
                              s.filterRemFreq4, s.filterRemFreq5, s.filterRemFreq6};
  const int32_t dB[6] = {s.filterDB1, s.filterDB2, s.filterDB3, s.filterDB4, s.filterDB5, s.filterDB6};
  const int32_t q[6] = {s.filterQ1, s.filterQ2, s.filterQ3, s.filterQ4, s.filterQ5, s.filterQ6};
  for (int k = 0; k < 6; ++k) {
    record->remFreq[k] = remFreq[k];
    record->dB[k] = dB[k];
    record->q[k] = q[k];
  }
  return record;
}

template <class T>
int DoFilters(FILE* tmp, std::string fileName) {
  if (fileName.empty()) {
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "DoFilters()");
    return GetAudioErrorCode();
  }
  // Both records are filled from the same settings, and the array of two goes to the pass as its
  // user value.
  FilterSettings records[2];
  GetFilterSettings(&records[0]);
  GetFilterSettings(&records[1]);
  const PassDescription pass{.statusText = Translate("Applying Filter Frequencies"),
                             .callbacks = {.perChannel = &FilterFrequencies},
                             .overlap = kFilterOverlap,
                             .user = records};
  return StepResult(ProcessFileByChunks<T>(tmp, fileName, pass));
}

// Explicit instantiation for every sample type, since the template body is only in this file.
#define VELMAROD_INSTANTIATE(T) template int DoFilters<T>(FILE*, std::string);
VELMAROD_FOR_EACH_SAMPLE_TYPE(VELMAROD_INSTANTIATE)
#undef VELMAROD_INSTANTIATE

}  // namespace velmarod
