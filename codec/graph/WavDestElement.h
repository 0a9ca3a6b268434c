#pragma once
// The program's WAV writer as a GStreamer element ("velmarodwavdest"): it
// takes interleaved integer or float PCM, sends the 46-byte WAV header and
// the samples downstream, and at the end of the stream sends the header
// again, with the final sizes, at byte 0 (a file sink seeks there).
namespace velmarod {

inline constexpr const char* kWavDestFactory = "velmarodwavdest";

// Registers the element inside the program; true when it is available.
// Called by EnsureGraphRuntime.
bool RegisterWavDestElement();

}  // namespace velmarod
