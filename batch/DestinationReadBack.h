#pragma once
// Before "Delete After Processing" deletes a source, the destination is read
// back through this program's own decoding: an output that a full disk or a
// failing encoder left cut (while every step said it was fine) must never
// become the only copy of a recording.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dsp/SampleLevels.h"

namespace velmarod {

class Mp3ReadBehind;

// A length of audio: frames at a rate.
struct AudioLength {
  uint64_t frames = 0;
  uint32_t rate = 0;
};

// The audio of a WAV file as this program reads it: the frames of its data
// that are in the file (never more than the header announces) and its rate.
// False when it is no WAV file this program reads.
bool MeasureWavAudio(const std::string& path, AudioLength& length);

// One step of the samples of a WAV file on the program's scale (1/32767 for
// 16 bits): the noise of their rounding is in whatever is made of them. 0
// for float samples, and for a file this program does not read.
double WavSampleStep(const std::string& path);

struct ReadBackResult {
  bool decoded = false;         // a decoder read audio from the file
  AudioLength found;            // what it read
  uint64_t toleranceFrames = 0;  // frames (at found.rate) one frame of the format may hold
  std::string failure;          // why nothing could be read, when !decoded
  // Whether the samples themselves were looked at (every route does, but a
  // decoding graph without the program's WAV writer); the fields below say
  // what they held.
  bool samplesKnown = false;
  bool sound = false;             // a sample that is a number other than zero
  uint64_t nonFiniteSamples = 0;  // float samples that are no finite number
  SampleLevels levels;
  // Read by the WAV reader: the samples are those written, and float samples
  // beyond full scale are held as they are. A decoder of a coded format gives
  // back what the coding made of them; what goes beyond full scale there
  // is clipped on playback.
  bool samplesAsWritten = false;
  uint16_t bitsPerSample = 0;  // of the samples as written (read by the WAV reader)
  bool floatSamples = false;
  // Of the WAV reader: the parts its data was read in at once (1: in one
  // go, from start to end).
  unsigned readParts = 0;
  // The profile of its sound compared with its source's (CompareSound), when
  // that was done beside its commit (WavReadBackAhead); otherwise it is done
  // when the destination is judged.
  std::optional<SoundComparison> comparison;
};

// How the data of a WAV destination is read back: in parts of at least
// leastPartBytes, on up to `threads` threads at once. The figures are the
// same however it is split.
struct WavReadBackSplit {
  unsigned threads = 1;
  uint64_t leastPartBytes = 0;
};
// The processors this process may run on (one when "Disable Parallel
// Processing" is on), parts of a few MiB.
WavReadBackSplit DefaultWavReadBackSplit();

// Decodes destination by the route a source of its type takes: a WAV file
// through the WAV reader, MP3, MP2 and MPA through the built-in decoder, the
// rest (and what those fail on) through the decoding graph. The decoded
// audio is counted, never written: nothing is made beside the destination,
// and a disk with room for the destination alone is enough. (The decoding
// graph writes the header of what it counted, 46 bytes, into a file of the
// system's temporary folder, removed before the call returns.)
ReadBackResult ReadBackDestination(const std::string& destination);
// The same, a WAV file's data read as split says.
ReadBackResult ReadBackDestination(const std::string& destination, const WavReadBackSplit& split);

// A restored WAV file that is to become the destination under its own
// name, read back while its bytes go to the disk and it takes that name
// (waits of the disk, which the read-back no longer follows): its data is
// read and measured as ReadBackDestination reads it, on threads of their
// own, once the restoration has written the file whole, and the profile of
// its sound is compared with its source's (source: none when null) on up
// to compareThreads threads. What it found counts only for the very file
// that was read, neither cut, grown nor written since.
class WavReadBackAhead {
 public:
  WavReadBackAhead(const std::string& path, const WavReadBackSplit& split, const SoundProfile* source,
                   unsigned compareThreads);
  // Waits for the reading.
  ~WavReadBackAhead();
  WavReadBackAhead(const WavReadBackAhead&) = delete;
  WavReadBackAhead& operator=(const WavReadBackAhead&) = delete;

  // What ReadBackDestination finds in destination, with the comparison: only
  // when every byte of the data was read, Stop was not asked, and
  // destination is now the file read, of the same size and last written
  // at the same time. False otherwise (the destination is then read back by
  // ReadBackDestination). Waits for the reading; the windows keep answering
  // meanwhile.
  bool Take(const std::string& destination, ReadBackResult& result);
  // Waits for the reading (Take does too); the windows keep answering
  // meanwhile.
  void Wait();

 private:
  struct Reading;
  std::unique_ptr<Reading> reading_;
};

// What the reader behind the writer of an MP3 destination decoded, which is
// what ReadBackDestination finds in it: only when the reader read the file to
// its end and the file under the destination's name holds those very bytes
// (its size and checksum, read again now). False otherwise (the destination
// is then read back by ReadBackDestination).
bool ReadBackBehindWriter(Mp3ReadBehind& behind, const std::string& destination, ReadBackResult& result);

// True when what was read back holds the audio written, or lacks less than
// the format's frame of it.
bool HoldsWrittenAudio(const AudioLength& written, const ReadBackResult& back);

}  // namespace velmarod
