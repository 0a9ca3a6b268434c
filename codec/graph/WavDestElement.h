#pragma once
// The program's WAV writer as a GStreamer element ("velmarodwavdest"): it
// takes interleaved integer or float PCM, sends the 46-byte WAV header and
// the samples downstream, and at the end of the stream sends the header
// again, with the final sizes, at byte 0 (a file sink seeks there).
#include "dsp/SampleLevels.h"

typedef struct _GstElement GstElement;

namespace velmarod {

inline constexpr const char* kWavDestFactory = "velmarodwavdest";

// Its boolean property "count-only": the samples are counted into the
// header's sizes and dropped, so that what it sends holds the header alone
// (46 bytes, the final sizes at byte 0). A length is then learnt from a
// decode without room for the decoded audio.
inline constexpr const char* kWavDestCountOnly = "count-only";

// Read-only properties of what a count saw: "counted-sound" (boolean), a
// sample that is a number other than zero; "counted-non-finite" (guint64),
// float samples that are no finite number. When the samples are written,
// such samples are written as silence, and "counted-non-finite" counts them.
inline constexpr const char* kWavDestCountedSound = "counted-sound";
inline constexpr const char* kWavDestCountedNonFinite = "counted-non-finite";

// What the element was handed since it last started: the samples as the
// decoder gave them (measured before a sample that is no number is written
// as silence), and how many frames at what rate.
struct WavDestTally {
  SampleLevels levels;
  uint64_t frames = 0;
  uint32_t rate = 0;
};

// The tally of element, when it is the program's WAV writer; false otherwise.
bool ReadWavDestTally(GstElement* element, WavDestTally& tally);

// Registers the element inside the program; true when it is available.
// Called by EnsureGraphRuntime.
bool RegisterWavDestElement();

}  // namespace velmarod
