#pragma once
// The sample type of a source's temporary WAV, chosen from the output settings
// (and the source's own format when the output is to match it), and the two
// dispatchers that call the decoding and the per-file pipeline of that type.
#include <cstdio>
#include <string>

#include "dsp/SampleTypes.h"

namespace velmarod {

// The choice and the session-log entries of the decoding dispatcher.
SampleType ChooseParseSampleType(const std::string& sourcePath);

// Turns the source into the temporary WAV with the chosen sample type;
// non-zero when the temporary WAV was made.
int _ParseDS(const std::string& sourcePath, const std::string& tmpPath);

// Runs the per-file pipeline on the temporary WAV. The pipeline of the sample
// type the temporary WAV really carries is called (its header is read; the
// settings' choice is used only when the header cannot be read). Returns the
// pipeline's result.
int _OkOk2(const std::string& tmpPath, const std::string& sourcePath, const std::string& dstPath);

// The rule itself, without log entries. sourceFormatRead: whether the source's
// format could be read (only looked at for "WAV" output with match input on).
SampleType ChooseSampleType(const std::string& outputFormat, int matchInput, int isFloat,
                            int bitDepth, bool sourceFormatRead, uint16_t formatTag,
                            uint16_t bitsPerSample);

// Whether WAV output settings ("Output WAV Is Float", "Output WAV Bit
// Depth") name a sample type that WAV destinations are written in: 8-, 16-,
// 24- or 32-bit integers, or 32- or 64-bit floating point. Any other bit
// depth is written as 16-bit integers (32-bit floating point with "Is Float").
bool IsWritableWavSampleType(int isFloat, int bitDepth);

// For WAV output whose settings decide the sample type ("Output WAV Match
// Input" 0) but name one that is not written: says in the session log and
// the final report what dstPath was written with instead, read from the
// temporary WAV's header. Nothing otherwise.
void ReportWavSampleTypeSubstitution(std::FILE* tmp, const std::string& dstPath);

}  // namespace velmarod
