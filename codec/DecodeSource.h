#pragma once
// ParseDS: turns one source file into the temporary WAV that every
// restoration step works on, choosing the route by extension and settings
// (internal MPEG-audio decoder, WAV conversion, decoding graph) with their
// fallbacks, and refusing a temporary WAV above the size limit. One instance
// per sample type: uint8_t, int16_t, int32_t, float, double, int24.
#include <cstdint>
#include <string>

namespace velmarod {

// Largest temporary WAV accepted: 16 bytes less than 2^31.
inline constexpr uint64_t kMaxTemporaryWavBytes = 2147483632ull;

// The size limit: a temporary WAV above kMaxTemporaryWavBytes is deleted and
// reported (session log and final report); 0 then, else 1.
int CheckTemporaryWavSize(const std::string& srcPath, const std::string& tmpPath);

// 1 when a temporary WAV of at most kMaxTemporaryWavBytes exists at tmpPath, 0 otherwise.
// Afterwards NonFiniteSamplesRead (codec/WavSource.h) tells how many samples
// of the source were no finite number and were read as silence.
template <typename Sample>
int ParseDS(std::string srcPath, std::string tmpPath);

}  // namespace velmarod
