#pragma once
// How long the recording in a coded file is, read from the file's own bytes
// and never from its decoder: a decoder that meets damage skips what it
// cannot decode and goes on, and a file cut short decodes as a shorter
// recording; either shows only against a count the decoder did not make.
//
// Where the container counts its samples, that count is read (FLAC
// STREAMINFO, the last granule of every Ogg stream, the sample table and
// edit list of an MP4 sound track, AIFF's frame count, AU's data size, ASF's
// duration and packet count, Matroska's duration, WavPack's and TTA's
// totals), and the file is checked to hold all the bytes that count needs.
// Where the stream has no count (MPEG audio, AC3, ADTS AAC, DTS), its
// frames are walked to the end of the file, each header giving the length
// of its frame: a last frame that runs past the end is a cut, and a frame
// count in the stream (Xing, Info, VBRI) is checked against the frames that
// are there. A cut exactly between two frames of a stream without a count
// cannot be seen.
#include <cstdint>
#include <functional>
#include <string>

namespace velmarod {

struct SourceLength {
  // What the file is, for the log and the report ("MP3", "Ogg Opus",
  // "AIFF"); "" when it is of no kind read here.
  std::string kind;

  // The file's bytes say how long its recording is: samples (of each
  // channel, at rate) is the least that a whole decode of it gives, the
  // codec's own priming and padding (an encoder delay that a decoder may
  // leave out) already taken off.
  bool counted = false;
  uint64_t samples = 0;
  uint32_t rate = 0;
  std::string countedBy;  // what gave the count ("its Info header and LAME tag"), for the log

  // The most samples (of each channel, at rate) that a whole decode may give
  // by what the file states of its length, the frames an encoder's delay and
  // padding stand in included: a decode that gives more is not of the
  // recording the file states. 0 when the file states no such bound (its
  // frames walked are no statement of the file's own).
  uint64_t statedMost = 0;
  std::string statedBy;  // what states it ("its Info header"), for the log and the report

  // The most samples past `samples` at the end of a whole decode that are an
  // encoder's padding inside its last packet (Ogg Vorbis, whose last granule
  // position may end its stream inside that packet): no part of the
  // recording, and cut from the decode. 0 where nothing is cut.
  uint64_t endPadding = 0;

  // The file's bytes show it cut short ("its last frame runs past the end of
  // the file") or damaged inside ("its frames lose their sync 2 times");
  // "" when they do not. Either may be set with or without a count.
  std::string cut;
  std::string damaged;

  // Bytes after the audio the file states, to its end, that are neither tags
  // nor the pieces its kind puts after its audio (chunks, boxes, elements,
  // index objects) nor zeros: what a recorder wrote after it had closed its
  // header, another file joined on. No decoder reads them as part of the
  // recording the file states. 0 when nothing follows but those.
  uint64_t bytesBeyond = 0;
  // Where the file's audio is plain samples (a PCM container), the bytes of
  // one frame of them: the bytes beyond are then audio of the recording's
  // own layout, whose length can be told. 0 for a coded kind.
  uint32_t frameBytes = 0;

  // A WAV file, whose header is checked against its data elsewhere.
  bool wavHeader = false;

  // Why the length cannot be read when counted is false ("Musepack files are
  // of a kind whose length this program cannot read"), for the log and the
  // report.
  std::string uncounted;
};

// Why a size that a header gives says nothing of the length, for the report:
// 0 or all ones (0xFFFFFFFF), which a writer leaves that could not go back
// to its header, one that writes to a pipe or a recording cut off before
// it finished. whose: what the size is of ("its data").
std::string UnstatedSizeText(const char* whose, uint64_t value);

// The most samples, and the highest rate, that a count read from a file may
// give: more is no recording anyone made (a field of all ones, a damaged
// header), and within them the checks after a reading may multiply samples
// and rates without leaving 64 bits. A reading beyond them counts nothing.
inline constexpr uint64_t kMostCountedSamples = uint64_t{1} << 40;  // 290 days at 44.1 kHz
inline constexpr uint32_t kHighestCountedRate = 1u << 22;          // 4.19 MHz

// Reads what the bytes of the file at path say of its length. Reads in large
// blocks: a walk over every frame of a long recording costs no system call
// per frame. stopRequested, when given, is asked at every look at the bytes:
// once it says yes the reading ends, and the length is uncounted ("its
// reading was stopped"), which proves nothing of the file.
SourceLength ReadSourceLength(const std::string& path, const std::function<bool()>& stopRequested = {});

}  // namespace velmarod
