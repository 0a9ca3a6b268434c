#pragma once
// Moving between the interleaved stereo layout of the temporary WAV and
// separate mono images. Samples are copied as raw bytes, never converted.
// A mono image keeps the stereo nBlockAlign and RIFF size, so a split
// followed by a join gives back the stereo header.
#include <cstddef>
#include <cstdint>

#include "dsp/WavImage.h"

namespace velmarod {

// A new mono image of channel 0 (left) or 1 (right) of a stereo image, or
// null with the audio error code set (kAudioErrorWrongParameter for a bad
// channel, kAudioErrorNullParameter, kAudioErrorNotStereo,
// kAudioErrorOutOfMemory).
template <class T>
WavImage* ExtractChannel(uint32_t channel, const WavImage* stereo);

// A new stereo image interleaving two mono images (left first), as long as
// the shorter of the two; or null with the audio error code set
// (kAudioErrorNullParameter, kAudioErrorNotMono, kAudioErrorIncompatibleSources
// for different sample rates, kAudioErrorOutOfMemory).
template <class T>
WavImage* MakeStereoFromLeftAndRight(const WavImage* left, const WavImage* right);

// The same join written over the first dstBytes bytes of dst (a chunk's
// samples): the joined frames, cut at dstBytes; the bytes after the joined
// frames stay as they are. `written`, when given, receives how many bytes
// were written. False, with nothing written, for images that
// MakeStereoFromLeftAndRight refuses (the same error is recorded).
template <class T>
bool JoinChannelsInto(const WavImage* left, const WavImage* right, uint8_t* dst, size_t dstBytes,
                      size_t* written = nullptr);

}  // namespace velmarod
