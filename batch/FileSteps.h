#pragma once
// The operations a file goes through, in their order, with what the per-file
// pipeline logs around each. The batch run walks the whole table; the
// preview walks it too, with Stereo Modifiers at its later place.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Settings.h"

namespace velmarod {

// The operations a file can go through.
enum class FileStep {
  kDcLevel,
  kFilterFrequencies,
  kHiss,
  kBigClicks,
  kSmallPops,
  kStereoModifiers,
  kNormalizeFrequency,
  kNormalizeVolume,
};

// When a row runs: always, or only on one side of the "/smbfn" choice
// (Stereo Modifiers before the normalisations or after them).
enum class StepPlace { kAlways, kStereoModifiersFirst, kStereoModifiersLast };

// What a failed step leaves behind besides the audio error code.
enum class ErrorEntry {
  kNone,               // nothing
  kLog,                // its template, filled with the file-name part, in the session log
  kLogTranslated,      // the same, translated
  kLogAndFinalReport,  // in the session log and, translated, in the final report
};

struct PipelineStep {
  FileStep step;
  int32_t GlobalSettings::*enabled;  // the switch that turns the step on
  StepPlace place;
  const char* entry;          // session-log line before the step
  const char* errorTemplate;  // "%s" takes the file-name part; null for kNone
  ErrorEntry error;
  const char* sizePrefix;  // file-size line after the step
};

// The per-file sequence, in the order the operations run. Stereo Modifiers
// stands twice, once at each of its places.
inline constexpr PipelineStep kPipeline[] = {
    {FileStep::kDcLevel, &GlobalSettings::checkDCLevel, StepPlace::kAlways, "Will remove DC level", nullptr,
     ErrorEntry::kNone, "After Removing DC Level - "},
    {FileStep::kFilterFrequencies, &GlobalSettings::filterFrequencies, StepPlace::kAlways, "Will filter frequencies",
     "Error happened when filtering %s", ErrorEntry::kLogTranslated, "After Filtering - "},
    {FileStep::kHiss, &GlobalSettings::minimizeNoise, StepPlace::kAlways, "Will minimize hiss",
     "Error happened when dehissing %s", ErrorEntry::kLog, "After DeNoise - "},
    {FileStep::kBigClicks, &GlobalSettings::minimizeBigClicks, StepPlace::kAlways, "Will minimize big clicks",
     "Error happened when removing big clicks from %s", ErrorEntry::kLog, "After Remove Big Clicks - "},
    {FileStep::kSmallPops, &GlobalSettings::minimizePops, StepPlace::kAlways, "Will minimize small pops",
     "Error happened when depopping %s", ErrorEntry::kLog, "After DePopping - "},
    {FileStep::kStereoModifiers, &GlobalSettings::stereoModifiers, StepPlace::kStereoModifiersFirst,
     "Will apply stereo modifiers", "Error happened when applying stereo modifiers to %s", ErrorEntry::kLog,
     "After Stereo Modifiers - "},
    {FileStep::kNormalizeFrequency, &GlobalSettings::normalizeFrequency, StepPlace::kAlways,
     "Will normalize frequencies", "There was an error when normalizing frequencies in file %s",
     ErrorEntry::kLogAndFinalReport, "After Frequency Normalization - "},
    {FileStep::kNormalizeVolume, &GlobalSettings::normalizeVolume, StepPlace::kAlways, "Will normalize volume",
     "There was an error when normalizing volume in file %s", ErrorEntry::kLogAndFinalReport,
     "After Volume Normalization - "},
    {FileStep::kStereoModifiers, &GlobalSettings::stereoModifiers, StepPlace::kStereoModifiersLast,
     "Will apply stereo modifiers", "Error when applying stereo modifiers to %s", ErrorEntry::kLog,
     "After Stereo Modifiers - "},
};

// True when a row of that place runs with Stereo Modifiers placed first
// ("/smbfn") or not.
bool RunsHere(StepPlace place, bool stereoModifiersFirst);

// Runs one operation's driver over the open temporary WAV at path and returns
// its result (0 for the DC step, which leaves its failures in the audio error
// code only). The hiss step reads the noise profile from the same file unless
// "DeNoise Restrict Prediction" is set. One instance per sample type.
template <class T>
int RunFileStep(FileStep step, FILE* file, const std::string& path);

}  // namespace velmarod
