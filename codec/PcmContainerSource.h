#pragma once
// Sony Wave64 (W64) and Core Audio (CAF) sources of PCM or float samples,
// which the decoding graph has no reader for: their samples are copied into
// a WAV file, as WAV holds them (little-endian, 8-bit offset), which the WAV
// conversion then reads like any other.
#include <string>

namespace velmarod {

// Whether the file at path is a W64 or CAF file whose samples this program
// reads (PCM of 8 to 32 bits, 32- or 64-bit float).
bool IsReadablePcmContainer(const std::string& path);

// Writes the samples of the W64 or CAF file at path, all its header states
// that the file holds (whole frames, up to the end of the file where it
// states no size), as a WAV file at wavPath. False when that cannot be done
// (no such source, nothing to write, more than a WAV file holds, a failed
// read or write) or the user stopped; wavPath is then left as it is.
bool WritePcmContainerAsWav(const std::string& path, const std::string& wavPath);

}  // namespace velmarod
