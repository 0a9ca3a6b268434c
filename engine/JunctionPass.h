#pragma once
// The seams between chunks: each saved junction window (the unprocessed
// frames from 3 x overlap before a chunk boundary to 3 x overlap after it)
// runs through the step's callbacks once more and is cross-faded into what
// the chunk workers wrote, so the frames around each boundary come from one
// continuous run of the callbacks.
#include <cstdint>

#include "dsp/WavImage.h"
#include "engine/ChunkWorker.h"
#include "engine/JunctionWindows.h"

namespace velmarod {

// The value written at frame k of a window of 6 x ov frames, from the
// window's processed sample a and the file's chunk-processed sample b, both
// normalised: b for k < ov and k >= 5 ov; ((k - ov) a + (2 ov - k) b) / ov up
// to 2 ov; a up to 4 ov; the straight line from a at 4 ov to b at 5 ov.
double JunctionBlend(int32_t k, int32_t ov, double a, double b);

// Processes the junctionCount saved windows in boundary order; window g lies
// at frame (g + 1) x framesPerChunk - halfWindow of the file. `pass` is the
// pass's job template: the file (read and written through its descriptor at
// absolute offsets), its name, header and geometry, and the step's
// description. The caller learns of failures from the audio error code.
template <class T>
void ProcessJunctions(const ChunkPassContext& pass, int32_t junctionCount, const JunctionWindows* windows,
                      int32_t halfWindow);

}  // namespace velmarod
