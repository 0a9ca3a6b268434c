#pragma once
// The built-in MPEG-audio decoder (layers I to III, through libmad). It
// writes a WAV file with the program's 46-byte header in the sample layout
// that its caller asks for, at the stream's own channel count and rate.
//
// Each decode keeps its state in a record of its own that libmad hands to
// its callbacks, so decodes on different threads run side by side. On one
// thread a call made while a decode runs there (from a window handler
// pumped during the decode) is refused.
#include <mad.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ContentChecksum.h"
#include "dsp/SampleLevels.h"
#include "dsp/WaveFormat.h"

namespace velmarod {

// Size of the buffer through which the source is fed to libmad.
inline constexpr int kMpegInputBufferSize = 200000;

// The most audio bytes a WAV with the 46-byte header can describe: its RIFF
// size (data bytes + 38) is a 32-bit field.
inline constexpr uint32_t kMaxWavDataBytes = 0xFFFFFFFFu - 38;

// What libmad gave of a stream, before any conversion: its samples as
// measured, the frames (samples of each channel) and rate decoded, and the
// stretches it could not decode. The bytes of a tag (ID3, APE, Lyrics) are no
// damage; every other stretch libmad lost its way in, or a frame it could not
// decode, is.
struct MpegStreamReport {
  SampleLevels levels;
  uint64_t frames = 0;
  uint32_t rate = 0;
  uint64_t errors = 0;
};

// Decodes srcPath into dstPath. format gives the sample layout (tag and bits;
// channels and rate only for the provisional header). 1 on success; on
// failure 0, with dstPath removed. A stream whose decoded audio would need
// more than maxDataBytes is a failure: its header could not describe it.
// report, when given, learns what the stream held.
int DecodeMpegAudioInternal(const std::string& srcPath, const WaveFormatEx& format,
                            const std::string& dstPath, uint32_t maxDataBytes = kMaxWavDataBytes,
                            MpegStreamReport* report = nullptr);

// What the built-in decoder reads from a stream, counted as it is decoded:
// frames (samples of each channel) and the stream's rate. Nothing is written
// anywhere, so a count needs no room on any disk.
struct MpegAudioCount {
  uint64_t frames = 0;
  uint32_t rate = 0;
  bool sound = false;     // a decoded sample is not zero
  SampleLevels levels;    // what the decoded samples hold
  std::string readError;  // the system's reason when the file could not be read
  // Every byte of the file, in order, as the decoder read it: known only
  // when the decode read the file to its end.
  FileContent content;
};

// Counts the audio of srcPath. 1 on success; 0 when no frame decodes, when
// the file cannot be opened or read (count.readError then says why), on a
// Stop, or while a decode runs on the calling thread.
int CountMpegAudioInternal(const std::string& srcPath, MpegAudioCount& count);

// A file that is still being written, as far as its writer has put it on
// the disk. The writer says how many bytes are written (and flushed) and when
// it is done; a reader behind it waits for the bytes it wants.
class GrowingFile {
 public:
  // The first `bytes` bytes of the file are written.
  void Written(uint64_t bytes);
  // No byte will be added; complete: the file is whole (else it is given up,
  // and a reader stops).
  void Finished(bool complete);
  // Waits until the first `bytes` bytes are written or the writer is done.
  // False when the writer gave the file up.
  bool WaitFor(uint64_t bytes);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t written_ = 0;
  bool finished_ = false;
  bool complete_ = false;
};

// Counts the audio of the file open as input while growing says how far it
// is written (input is read from its start and closed), as
// CountMpegAudioInternal counts a finished file: the decoder is fed the very
// stretches of bytes it reads from the finished file, each once every byte
// of it is written, so that it decodes the same samples. Nothing of the
// windows is touched: it runs on a thread of its own. 0 also when the writer
// gave the file up.
int CountGrowingMpegAudio(std::FILE* input, GrowingFile& growing, MpegAudioCount& count);

// Conversion of one libmad fixed-point sample (28 fraction bits, full scale
// +-2^28) to each output layout. Every width rounds to its nearest step, so
// digital silence decodes to silence in every layout.
uint8_t MadSampleToPcm8(mad_fixed_t s);
int16_t MadSampleToPcm16(mad_fixed_t s);
int32_t MadSampleToPcm24(mad_fixed_t s);  // the 24-bit value, sign-extended
int32_t MadSampleToPcm32(mad_fixed_t s);
float MadSampleToFloat(mad_fixed_t s);
double MadSampleToDouble(mad_fixed_t s);

}  // namespace velmarod
