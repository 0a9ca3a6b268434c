#pragma once
// How much audio a WAV source holds, read from its header alone, so that a
// source far beyond the length limit is refused at once instead of after
// minutes of decoding gigabytes. Knows the forms that hold more than 4 GB:
// RF64 (and BW64), whose "ds64" chunk gives the 64-bit sizes, and a plain
// RIFF whose data size is 0xFFFFFFFF (a writer that could not go back to
// the header), whose data runs to the end of the file.
#include <cstdint>
#include <string>

namespace velmarod {

struct WavSourceLength {
  bool rf64 = false;            // an RF64 or BW64 form
  uint16_t formatTag = 0;       // of the "fmt " chunk; an extensible block gives its sub-format's
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint64_t dataBytes = 0;       // the audio bytes announced, at most those that lie in the file
  int64_t dataOffset = 0;       // where the first "data" chunk's payload begins
};

// Reads the header of a RIFF, RF64 or BW64 WAVE file: its format and the
// size of its first "data" chunk. False when the file is no regular file,
// cannot be read, or is no such WAVE file with both chunks.
bool ReadWavSourceLength(const std::string& path, WavSourceLength& length);

// The size (header included) of the smallest temporary WAV that any route
// can make of the source's audio, when it is made with at most
// targetChannels channels, at most targetRate frames per second and
// targetBits bits per sample: a source beyond the length limit at this size
// is beyond it whatever route decodes it. 0 when the header does not tell
// (no PCM or float layout, fields that disagree). Saturates at UINT64_MAX.
uint64_t SmallestTemporaryWavBytes(const WavSourceLength& source, uint16_t targetChannels, uint32_t targetRate,
                                   uint16_t targetBits);

// Why the header of a RIFF WAVE file says nothing of how much audio it
// holds: a data size of 0xFFFFFFFF, or of 0 while bytes follow it (what a
// writer leaves that could not go back to its header: one that writes to a
// pipe, a recording cut off before it finished). "" when it says a length,
// or is no RIFF WAVE file with a data chunk.
std::string WavHeaderStatesNoLength(const std::string& path);

// Where the audio of a RIFF WAVE file whose data size is unstated (as
// WavHeaderStatesNoLength says) ends when tag chunks a tagger put after it
// end the file (as StreamedDataEnd finds them); 0 when the size is stated or
// no such chunk ends the file: the data runs to its end.
int64_t StreamedWavAudioEnd(const std::string& path);

// Where the audio that the header of an RF64 or BW64 file states ends, when
// bytes follow it (chunks a writer put after the data, or anything else):
// the system's WAV decoder reads such a file's data to the end of the file,
// whatever its ds64 chunk states. 0 when nothing follows the stated audio,
// or the file is no RF64 or BW64 file.
int64_t Rf64StatedAudioEnd(const std::string& path);

// What is wrong with a RIFF WAVE header that cannot be read as one, in
// words for the report: why it states no length, else the chunk it lacks.
std::string WavHeaderFault(const std::string& path);

// Where the whole chunks of a RIFF WAVE file end when 1 to 7 bytes follow
// them, too few for the header of another chunk (a writer's leftovers, which
// other readers pass over); 0 when no such bytes follow or the file is no
// RIFF WAVE file. An odd-sized chunk is followed by its pad byte, which
// belongs to the chunk and is no stray byte. The GStreamer WAV reader waits
// for a header that never comes after such bytes, and delivers no audio.
int64_t EndBeforeStrayBytes(const std::string& path);

}  // namespace velmarod
