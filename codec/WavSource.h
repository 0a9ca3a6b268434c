#pragma once
// Conversion of a WAV source into the temporary WAV's format: the channel
// count and rate that the output settings ask for (or the source's own), in
// the sample type of the instance. One instance per sample type: uint8_t
// ("byte"), int16_t ("short"), int32_t ("int"), float, double and int24.
#include <cstdint>
#include <string>

#include "codec/WavSourceLength.h"
#include "dsp/SampleLevels.h"

namespace velmarod {

// Returns the wave-file library's code: 0 success, else the failed open's
// code or the conversion's status. levels, when given, receives the measure
// of the source's samples as the WAV reader gives them, in the source's own
// channels and sample type.
template <typename Sample>
int Wav2Wav(std::string srcPath, std::string dstPath, SampleLevels* levels = nullptr);

// SmallestTemporaryWavBytes for the format that the instance and the output
// settings ask of a temporary WAV made from this source.
template <typename Sample>
uint64_t SmallestTemporaryWavBytesOf(const WavSourceLength& source);

// The samples that Wav2Wav calls (and the decoding graph, see
// AddNonFiniteSamplesRead) since the last ResetNonFiniteSamplesRead read as
// silence because they were no finite number (see
// waveconv/NonFiniteSamples.h). Calls on the thread of the run only.
uint64_t NonFiniteSamplesRead();
void ResetNonFiniteSamplesRead();
// Those that another route of the decode read as silence.
void AddNonFiniteSamplesRead(uint64_t count);

// "byte", "short", "int", "float", "double" or "int24".
template <typename Sample>
std::string GetSampleTypeName();

// The sample rates a recording is read at: from the lowest rate any audio
// format uses to the highest. A header outside them describes no recording
// (a damaged or foreign file), and converting it would take two seconds of
// its rate per block: gigabytes and minutes for a file of a few kilobytes.
inline constexpr uint32_t kLowestSourceRate = 4000;
inline constexpr uint32_t kHighestSourceRate = 768000;
bool IsUsableSourceRate(uint32_t rate);

// Says (session log and final report) that the source at srcPath was not
// read because it has more channels than the two that are processed.
void ReportTooManyChannels(const std::string& srcPath, unsigned channels);

// 1 for the float layouts (codes 5, 6, 11, 12), 0 for every other value.
int IsFloatFormatCode(uint32_t code);

}  // namespace velmarod
