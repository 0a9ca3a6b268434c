#pragma once
// Opening WAV files for reading: walk the RIFF chunks and fill an open-file
// record with the format block, where the sample data lies and the frame
// count. Readers of the samples then seek the record's reader to
// `dataOffset` and read `dataBytes` bytes:
//
//   wioFile f{};
//   if (wioOpen(&f, path, 0, ignoreFact, log, abort) == 0) {
//     f.hmmio->ReadAt(f.dataOffset, buffer, n);   // or Seek + Read
//     wioClose(&f);
//   }
#include <cstdint>
#include <functional>
#include <string>

#include "dsp/SampleLevels.h"
#include "dsp/WaveFormat.h"
#include "platform/RiffReader.h"

namespace velmarod {

// Status codes of the wio functions; 0 is success. The conversion library
// reports its own codes with the same table.
inline constexpr uint32_t kWioOk = 0;
inline constexpr uint32_t kWioGeneralError = 1;
inline constexpr uint32_t kWioBadHandle = 2;
inline constexpr uint32_t kWioBadFlags = 3;
inline constexpr uint32_t kWioBadParameter = 4;
inline constexpr uint32_t kWioBadSize = 5;
inline constexpr uint32_t kWioFileError = 6;
inline constexpr uint32_t kWioNoMemory = 7;
inline constexpr uint32_t kWioBadFile = 8;
inline constexpr uint32_t kWioNoDevice = 9;
inline constexpr uint32_t kWioBadFormat = 10;
inline constexpr uint32_t kWioAllocated = 11;
inline constexpr uint32_t kWioNotSupported = 12;
inline constexpr uint32_t kWioDiskFull = 13;
inline constexpr uint32_t kWioAborted = 14;

// The open-file record. The caller owns it (usually a local, value-initialised
// with `{}`); the reader and the format block it points to belong to the
// record and are released by wioClose, which the caller must call after a
// successful open.
class LevelsAside;

struct wioFile {
  int32_t mode;            // the caller's open mode, kept but never read
  RiffReader* hmmio;       // the open file, or null
  int64_t dataOffset;      // file offset of the first "data" chunk's payload
  uint32_t dataBytes;      // that payload's size as the 32-bit chunk header gives it,
                           // limited to the bytes actually present in the file
  int32_t frameCount;      // "fact" sample count, or dataBytes / nBlockAlign
  WaveFormatEx* format;    // copy of the whole first "fmt " chunk, zero-padded to
                           // at least 18 bytes (cbSize 0 for a 16-byte chunk); an
                           // extensible PCM or float block carries tag 1 or 3
                           // in place of 0xFFFE (see PlainFormatTag)
  uint32_t formatBytes;    // size of the block `format` points to
  uint64_t nonFiniteSamples;  // float samples a conversion read as silence
                              // because they were no finite number
  SampleLevels* levels;       // when set, a conversion measures the samples it
                              // reads into it (those read as silence as silence)
  LevelsAside* levelsAside;   // when set, it measures them in place of levels
};

using wioMessageCallback = std::function<void(const std::string&)>;

// Opens path and fills record; returns the wio status (0: open). With
// ignoreFact non-zero, PCM and IEEE-float files take their frame count from
// the data size even when a "fact" chunk is present. Log lines go to
// logCallback; abortCallback receives "Aborted by user" when the open ends
// with code 14. After a failure the record is closed and zeroed.
uint32_t wioOpen(wioFile* record, const std::string& path, int32_t mode, int32_t ignoreFact,
                 const wioMessageCallback& logCallback, const wioMessageCallback& abortCallback);

// Why a PCM, IEEE-float or extensible format block cannot be read as it
// stands, or "" when its fields agree: channels and sample rate not 0, bits
// per sample a size the program reads, and a block align equal to what the
// channels and bits give. The batch run's reader sizes frames by channels and
// bits, so a block align that says otherwise would cut or stretch the
// recording. A format tag other than these three is not judged here.
std::string WavHeaderDisagreement(const WaveFormatEx& format);

// Chunk identifiers are four printable characters; audio seldom is.
bool IsChunkId(const uint8_t* id);

// Chunks that writers put after the data of a RIFF file: tags, markers,
// padding. Only one of these is taken for a chunk cut off by the end of the
// file (a size running past it, as a writer that stopped badly leaves it):
// four printable bytes with a size too large are, as often, no chunk but
// audio.
bool IsKnownTrailingChunk(const uint8_t* id);

// How much sample data a WAV file's header announces and how much of it the
// file really holds; a recording cut off by a crash or a full disk holds less.
struct WavDataExtent {
  uint32_t announcedBytes = 0;  // the first "data" chunk's size field
  uint64_t presentBytes = 0;    // the part of it that lies in the file
  uint32_t bytesPerSecond = 0;  // from the format chunk; 0 when it gives none
  uint32_t sampleRate = 0;      // frames per second, from the format chunk
  uint16_t blockAlign = 0;      // bytes of one frame, from the format chunk
  uint16_t formatTag = 0;       // the format chunk's format tag
  int64_t dataOffset = 0;       // file offset of the first "data" chunk's payload
  // Bytes after the announced data that are no chunk (nor a tag) and not
  // all zero, a later "data" chunk counted in: audio that the header does
  // not announce, as a recorder that stopped badly leaves it. The next chunk
  // is found after an odd-sized one with or without its pad byte.
  uint64_t unannouncedBytes = 0;
};

// Reads the RIFF header, the first "fmt " and the first "data" chunk of path.
// False when the file cannot be read or is no RIFF WAVE file with both, and
// when the user stopped the run (Stop ends a search through the file).
bool MeasureWavData(const std::string& path, WavDataExtent& extent);

// True when any byte of the announced data is missing, even a few bytes of
// its last frame: the header's size counts. A size
// of 0 or 0xFFFFFFFF is what writers that could not go back to the header
// (streams) put there: such a file announces no length and never ends early.
bool WavEndsEarly(const WavDataExtent& extent);

// The fewest frames, and the fewest bytes, of audio after the announced data
// that make a file hold more than its header announces. A few stray bytes
// that some writers leave behind the data (a chunk header, a few bytes of a
// payload) are no recording; they are as many bytes whatever the format, and
// 16 of them are already 16 frames of 8-bit mono.
inline constexpr uint32_t kFewestUnannouncedFrames = 16;
inline constexpr uint32_t kFewestUnannouncedBytes = 32;

// True when at least kFewestUnannouncedFrames whole frames, and at least
// kFewestUnannouncedBytes bytes, of audio follow the announced data
// (WavDataExtent::unannouncedBytes). A size of 0xFFFFFFFF
// announces no length: the data runs to the end of the file, and nothing is
// beyond it.
bool WavHoldsMoreThanAnnounced(const WavDataExtent& extent);

// Where the audio of a data chunk whose size is 0xFFFFFFFF (unstated: it
// runs to the end of the file) at dataOffset ends: before the tag chunks a
// tagger put after it, or at the end of the file. Only chunks that end the
// file exactly and are tags through and through count ("id3 " or "ID3 "
// holding an ID3v2 tag, LIST of INFO fields that fill it), found in its last
// 64 MiB; anything less certain is audio. The end of the file when the user
// stopped.
int64_t StreamedDataEnd(const RiffReader& reader, int64_t dataOffset);

// Closes the file, frees the format block and zeroes the record; logs two
// lines to the session log. Returns 0, or 4 for a null record.
uint32_t wioClose(wioFile* record);

// The text of a wio status code.
std::string wioErrorText(uint32_t code);

}  // namespace velmarod
