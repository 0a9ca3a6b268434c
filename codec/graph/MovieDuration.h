#pragma once
// The movie duration that GStreamer's MP4 demuxer reads, lengthened so that
// it sends every frame an edit list keeps.
//
// The demuxer ends a track when the next frame's time *in the track* reaches
// the movie's duration, which counts presentation time. An edit list that
// starts the track after the encoder's priming (1024 or 2112 samples of AAC)
// puts the last frame, the one that holds the end of the recording, past
// that duration in track time, so it is never sent: a whole file decodes
// 680 samples short at 10 s. Adding the longest of the edits' track offsets
// to the movie's duration moves that test past every frame the edits keep;
// the decoder still ends the track where its edit ends.
#include <cstddef>
#include <cstdint>

namespace velmarod {

// moov holds one whole movie box ("moov" with its header, as the demuxer
// reads it). Adds the longest track offset of its edit lists, in the movie's
// time scale and rounded up, to the duration of its movie header. False when
// nothing was changed: no such box, no edit that starts past the track's
// beginning, no duration, or one that would overflow its field.
bool LengthenMovieDurationOverEdits(uint8_t* moov, size_t bytes);

}  // namespace velmarod
