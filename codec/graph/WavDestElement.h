#pragma once
// The program's WAV writer as a GStreamer element ("velmarodwavdest"): it
// takes interleaved integer or float PCM, sends the 46-byte WAV header and
// the samples downstream, and at the end of the stream sends the header
// again, with the final sizes, at byte 0 (a file sink seeks there).
#include "codec/SourceTags.h"
#include "core/OwnFileMark.h"
#include "dsp/SampleLevels.h"

#include <cstdint>

typedef struct _GstElement GstElement;
typedef struct _GstEvent GstEvent;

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
// as silence), how many frames at what rate, and the tags sent with them.
struct WavDestTally {
  SampleLevels levels;
  uint64_t frames = 0;
  uint32_t rate = 0;
  SourceTags tags;  // the tags the decoding sent along
};

// The tally of element, when it is the program's WAV writer; false otherwise.
bool ReadWavDestTally(GstElement* element, WavDestTally& tally);

// The event that tells the writer which of the samples that follow belong to
// the recording: those whose times, in the stream's own time, lie from start
// to stop (stop GST_CLOCK_TIME_NONE: to the end). The writer keeps exactly
// those, counted in whole samples; the decoder in front of it was given an
// open segment (see HandEdgeCutsToTheWriter in GraphInternals.h).
GstEvent* MakeDecodedEdgesEvent(uint64_t start, uint64_t stop);

// Whether the writer measures the samples it writes (it always does when it
// counts). A process whose file is measured by its reader as it is written
// (the decoder process) spares the work; the samples that are no number,
// which the file no longer tells from silence, are counted either way.
void SetWavDestMeasuresWrittenSamples(bool measures);

// Where the file the writer writes carries the token of the program's record
// of it (core/OwnFileMark.h): its header holds the token's sizes until the
// real ones, and the tail goes after the samples before them. Set before
// the element starts; false when element is not the program's WAV writer.
bool SetWavDestOwnFileToken(GstElement* element, const OwnFileTokenBytes& token);

// Registers the element inside the program; true when it is available.
// Called by EnsureGraphRuntime.
bool RegisterWavDestElement();

}  // namespace velmarod
