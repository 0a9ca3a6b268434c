#pragma once
// The checksums a lossless file keeps of its decoded samples: WavPack's CRC
// of every block (and the MD5 checksum of the whole recording that an
// encoder may add), FLAC's MD5 checksum of the whole recording in its
// STREAMINFO block (and the CRC of each frame, which the same decoding
// checks). Only a decoding by the format's own library can check them; the
// decoders that made the temporary WAV pass damage on as noise or silence
// without a word.
#include <cstdint>
#include <string>

namespace velmarod {

struct SampleChecksums {
  // What was checked, for the log ("the CRCs of its blocks and the MD5
  // checksum of its audio"); "" when the file carries no checksum of its
  // samples read here.
  std::string checked;
  // What fails, with where it lies in the recording ("its block at 1:23.4
  // does not match its checksum"); "" when every checksum holds.
  std::string damaged;
  // The user asked to stop before the end: nothing is known. A stopped run
  // keeps its sources.
  bool stopped = false;
  // The sink ended the decoding before the end (for another reason than a
  // Stop): nothing is known of what was not decoded.
  bool sinkEnded = false;
};

// How the samples a check decodes are laid out in a WAV file: each value the
// library gives, shifted left by shift, is a sample of bits bits (8, 16, 24
// or 32; 8-bit ones are stored unsigned), or the bits of a 32-bit float.
struct DecodedLayout {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  int shift = 0;
  bool isFloat = false;
  uint64_t totalFrames = 0;  // what the file says it holds; 0 when it does not say
};

// Where a check's decoding hands the samples it unpacked, in order (a block
// that fails its checksum as silence), when they are wanted beyond the check:
// the temporary WAV. Either call answers false to end the decoding (a Stop,
// a failed write, a layout it cannot take).
class DecodedSamplesSink {
 public:
  virtual ~DecodedSamplesSink() = default;
  virtual bool Begin(const DecodedLayout& layout) = 0;
  // frames of interleaved samples, channels values each, as the library gave them.
  virtual bool Take(const int32_t* samples, uint32_t frames) = 0;
};

// Decodes the file at path with its format's library and checks every
// checksum of its samples. kind: what its length reading found it to be
// ("WavPack", "FLAC", "Ogg FLAC"); other kinds carry no such checksum, and
// get an empty answer. The windows keep answering, and Stop ends it.
SampleChecksums CheckSampleChecksums(const std::string& path, const std::string& kind);

// The checks of each kind, each in its own file. sink, when given, receives
// the decoded samples; a sink that ends the decoding leaves the answer
// unfinished (stopped, when the user asked to stop).
SampleChecksums CheckWavPackSamples(const std::string& path, DecodedSamplesSink* sink = nullptr);
SampleChecksums CheckFlacSamples(const std::string& path, bool inOgg, DecodedSamplesSink* sink = nullptr);

// Between two stretches of a check's decoding: false once the user has asked
// to stop; the windows answer every few calls.
class CheckPace {
 public:
  bool GoOn();

 private:
  unsigned calls_ = 0;
};

}  // namespace velmarod
