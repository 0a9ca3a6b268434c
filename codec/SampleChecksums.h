#pragma once
// The checksums a lossless file keeps of its decoded samples: WavPack's CRC
// of every block (and the MD5 checksum of the whole recording that an
// encoder may add), FLAC's MD5 checksum of the whole recording in its
// STREAMINFO block (and the CRC of each frame, which the same decoding
// checks). Only a decoding by the format's own library can check them; the
// decoders that made the temporary WAV pass damage on as noise or silence
// without a word.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "core/ContentChecksum.h"

namespace velmarod {

// A hybrid WavPack file's correction file (wavpack -c), decoded with it: the
// two files are one recording, which the lossy file alone is not. The file
// as it was when it was opened for the decoding, and the bytes it held then
// (unknown when they could not be read whole, or a Stop came first): a file
// rewritten since, whatever its times, is no longer the one decoded.
struct CorrectionFile {
  std::string path;  // "" when none was decoded
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec modified {};
  FileContent content;
};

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
  // The correction file decoded with a hybrid WavPack file (also when it is
  // damaged): it belongs with the file, and goes or stays with it.
  CorrectionFile correction;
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

// Where the correction file of the WavPack file at path lies, if it has one:
// beside it, its name with "c" added ("take.wv", "take.wvc"), as the encoder
// writes it and its decoder looks for it.
std::string WavPackCorrectionFileOf(const std::string& path);

// Decodes the file at path with its format's library and checks every
// checksum of its samples. kind: what its length reading found it to be
// ("WavPack", "FLAC", "Ogg FLAC"); other kinds carry no such checksum, and
// get an empty answer. The windows keep answering, and Stop ends it.
SampleChecksums CheckSampleChecksums(const std::string& path, const std::string& kind);

// The checks of each kind, each in its own file. sink, when given, receives
// the decoded samples; a sink that ends the decoding leaves the answer
// unfinished (stopped, when the user asked to stop). A hybrid WavPack file is
// decoded with its correction file where one lies beside it: the lossless
// recording, whose checksums are those checked; a correction file that
// cannot be read, holds nothing for the file or fails its checksums is
// named in the answer's damage, with where it lies in the recording.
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
