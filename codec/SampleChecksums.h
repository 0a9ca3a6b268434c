#pragma once
// The checksums a lossless file keeps of its decoded samples: WavPack's CRC
// of every block (and the MD5 checksum of the whole recording that an
// encoder may add), FLAC's MD5 checksum of the whole recording in its
// STREAMINFO block (and the CRC of each frame, which the same decoding
// checks). Only a decoding by the format's own library can check them; the
// decoders that made the temporary WAV pass damage on as noise or silence
// without a word.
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
};

// Decodes the file at path with its format's library and checks every
// checksum of its samples. kind: what its length reading found it to be
// ("WavPack", "FLAC", "Ogg FLAC"); other kinds carry no such checksum, and
// get an empty answer. The windows keep answering, and Stop ends it.
SampleChecksums CheckSampleChecksums(const std::string& path, const std::string& kind);

// The checks of each kind, each in its own file.
SampleChecksums CheckWavPackSamples(const std::string& path);
SampleChecksums CheckFlacSamples(const std::string& path, bool inOgg);

// Between two stretches of a check's decoding: false once the user has asked
// to stop; the windows answer every few calls.
class CheckPace {
 public:
  bool GoOn();

 private:
  unsigned calls_ = 0;
};

}  // namespace velmarod
