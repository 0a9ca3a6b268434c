#pragma once
// ParseDS: turns one source file into the temporary WAV that every
// restoration step works on, choosing the route by extension and settings
// (internal MPEG-audio decoder, WAV conversion, decoding graph) with their
// fallbacks, and refusing a temporary WAV above the size limit. One instance
// per sample type: uint8_t, int16_t, int32_t, float, double, int24.
#include <cstdint>
#include <string>

#include "codec/SampleChecksums.h"
#include "codec/SourceTags.h"
#include "dsp/SampleLevels.h"

namespace velmarod {

// Largest temporary WAV accepted: 16 bytes less than 2^31.
inline constexpr uint64_t kMaxTemporaryWavBytes = 2147483632ull;

// The size limit: a temporary WAV above kMaxTemporaryWavBytes is deleted and
// reported (session log and final report); 0 then, else 1.
int CheckTemporaryWavSize(const std::string& srcPath, const std::string& tmpPath);

// 1 when a temporary WAV of at most kMaxTemporaryWavBytes exists at tmpPath, 0 otherwise.
// Afterwards NonFiniteSamplesRead (codec/WavSource.h) tells how many samples
// of the source were no finite number and were read as silence,
// LastDecodedSource what the decoder handed over, and FirstDecodeReportLine
// (codec/DecodeReport.h) what the decoders said of it in the final report.
template <typename Sample>
int ParseDS(std::string srcPath, std::string tmpPath);

// What the decoder that made the temporary WAV of the last ParseDS call
// handed over, measured before any conversion: the source's samples in its
// own channels and sample type, as the WAV reader, the decoding graph's
// decoder or the built-in MPEG decoder gave them.
struct DecodedSource {
  bool measured = false;  // the samples were measured
  SampleLevels levels;
  // Decoded from a coded stream (by the built-in MPEG decoder or through the
  // decoding graph): the audio the decoder gave, in frames at rate, to be
  // weighed against what the file announces, and the stretches of the
  // stream it reported it could not decode.
  bool coded = false;
  uint64_t frames = 0;
  uint32_t rate = 0;
  uint64_t decodeErrors = 0;
  // Decoded by its format's own library (WavPack, FLAC), which checked every
  // checksum of its samples on the way: their verdict.
  bool samplesChecked = false;
  SampleChecksums checksums;
  // The tags of the source, as its decoding read them.
  SourceTags tags;
};
const DecodedSource& LastDecodedSource();
// The sound profile of the last decoded source, handed over rather than
// copied: a profile as long as the recording is never held twice. The
// decoder's own is empty afterwards; every other figure stays.
SoundProfile TakeDecodedSourceProfile();

}  // namespace velmarod
