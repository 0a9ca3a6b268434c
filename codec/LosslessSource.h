#pragma once
// WavPack and FLAC sources (also FLAC in a one-stream Ogg file) decoded into
// the temporary WAV by their formats' own libraries, which check every
// checksum of the samples as they decode: one decoding both makes the
// temporary WAV and tells whether the source is whole. The WAV file holds
// what the decoding graph's decoders give of such a file: 8-bit samples as
// unsigned bytes, 16-bit ones as they are, 24-bit WavPack samples as the high
// bytes of 32-bit ones, 24-bit FLAC samples in 24 bits, 32-bit integers and
// floats as they are, a hybrid WavPack file with its correction file where
// one lies beside it (the lossless recording; alone, its lossy part).
#include <string>

#include "codec/ConvertWithGraph.h"
#include "codec/SampleChecksums.h"

namespace velmarod {

// The kind of source at path that is decoded here, by its first bytes (past
// an ID3v2 tag): "WavPack", "FLAC" or "Ogg FLAC" (an Ogg file whose first
// stream is FLAC and that holds one link); "" for every other file.
std::string LosslessKindOf(const std::string& path);

enum class LosslessDecode {
  kDecoded,          // wavPath holds the temporary WAV
  kNotDecoded,       // the library could not read the file: another decoder may
  kFailed,           // the temporary WAV could not be written (logged, reported)
  kStopped,          // the user asked to stop
  kTooManyChannels,  // more than two channels: nothing was decoded
};

struct LosslessResult {
  LosslessDecode outcome = LosslessDecode::kNotDecoded;
  CountedSamples samples;     // what the samples written held
  SampleChecksums checksums;  // the verdict of every checksum of the samples
  unsigned channels = 0;      // of the source, for kTooManyChannels
};

// Decodes the source at path, of kind as LosslessKindOf gave it, into a WAV
// file with the program's 46-byte header at wavPath. Progress is shown, the
// windows keep answering, Stop ends it within a block or frame. A decoded
// audio larger than a temporary WAV may be ends the decoding there: the file
// at wavPath is then too large, which the caller refuses.
LosslessResult DecodeLosslessSource(const std::string& path, const std::string& kind, const std::string& wavPath);

}  // namespace velmarod
