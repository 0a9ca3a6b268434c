#include "codec/DecodeSource.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "codec/ContainerTags.h"
#include "codec/ConvertWithGraph.h"
#include "codec/DecodeReport.h"
#include "codec/DecoderProcess.h"
#include "codec/LosslessSource.h"
#include "codec/Mp3Tags.h"
#include "codec/MpegDecoder.h"
#include "codec/MpegRoute.h"
#include "codec/PcmContainerSource.h"
#include "codec/SourceLength.h"
#include "codec/SourceStatement.h"
#include "codec/WavSource.h"
#include "codec/WavSourceLength.h"
#include "core/AudioError.h"
#include "core/FileCopies.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/Paths.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "dsp/SampleTypes.h"
#include "dsp/WavImage.h"
#include "dsp/WaveFile.h"
#include "dsp/WaveFormat.h"

namespace velmarod {

namespace {

// The format tag and bits per sample of the samples an instance processes,
// from the sample type's traits.
template <typename Sample> struct SampleLayoutOf {
  static constexpr uint16_t tag =
      SampleTraits<Sample>::kIsFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  static constexpr uint16_t bits =
      static_cast<uint16_t>(SampleTraits<Sample>::kBytes * 8);
};
static_assert(SampleLayoutOf<int24>::bits == 24 &&
              SampleLayoutOf<double>::tag == kWaveFormatIeeeFloat);

bool IsMpegExtension(const std::string &ext) {
  return ext == "MP3" || ext == "MP2" || ext == "MPA";
}

// A move that may cross volumes but never replaces an existing file; 0 on
// success.
int MoveFileNoReplace(const std::string &from, const std::string &to) {
  if (FileExists(to)) {
    errno = EEXIST;
    return -1;
  }
  if (std::rename(from.c_str(), to.c_str()) == 0)
    return 0;
  if (errno != EXDEV)
    return -1;
  if (!CopyFileWatchingStop(from, to, false))
    return -1;
  std::remove(from.c_str());
  return 0;
}

// Creates the second temporary WAV beside the first, under a fresh name
// ("a_TMP-XXXXXX.wav"), and returns that name; "" when it cannot be made.
std::string MakeSecondTemporary(const std::string &tmpPath) {
  const std::string extension = LowerCase(GetExtensionUpper(tmpPath));
  return CreateFreshFileBeside(tmpPath, extension.empty() ? std::string()
                                                          : "." + extension);
}

// Puts the finished second temporary WAV in the place of the first. It is
// copied into the temporary WAV rather than renamed onto it: the run's lock
// on the temporary WAV belongs to the file, not to its name, and a second run
// must never find the name free in between. A large file takes a while to
// copy: a Stop ends the copy (the run then discards the temporary WAV).
bool PlaceOverTemporary(const std::string &second, const std::string &tmpPath) {
  bool placed = false;
  int err = 0;
  const bool there = FileExists(tmpPath);
  // Its record names it by the temporary WAV's name too before it may take
  // that name: a run killed right after the rename leaves a file its record
  // still proves the program's.
  if (!there)
    NoteOwnFileRename(second, tmpPath);
  if (there) {
    placed = CopyFileWatchingStop(second, tmpPath, true);
    err = errno;
  } else if (MoveFileNoReplace(second, tmpPath) == 0) {
    placed = true;
  } else {
    err = errno;
    if (err != ECANCELED) {
      AppendToSessionLog("\n" + LogTimeStamp() + "Failed to rename \"" +
                         second + "\" to \"" + tmpPath + " - Will try copying");
      placed = CopyFileWatchingStop(second, tmpPath, true);
      err = errno;
    }
  }
  if (!placed && err != ECANCELED) {
    AppendToSessionLog("\n" + LogTimeStamp() + "Cannot copy \"" + second +
                       "\" to \"" + tmpPath +
                       "\". The system informs: " + GetSystemErrorText(err));
  }
  return placed;
}

// Converts the temporary WAV once more through a second file, which then
// takes its place. Returns the new result (1 or 0); lastCode gets the
// conversion's code.
template <typename Sample>
int ConvertSecondTime(const std::string &tmpPath, int &lastCode) {
  int result;
  const std::string second = MakeSecondTemporary(tmpPath);
  if (second.empty()) {
    LogLine("Cannot create a second temporary file beside " + tmpPath + ": " +
            GetCrtErrorText());
    return 0;
  }
  const RemoveOnAbruptEnd secondGuard(second);
  lastCode = Wav2Wav<Sample>(tmpPath, second);
  if (lastCode != 0) {
    LogLine("Cannot convert 1st temporary format to 2nd temporary format");
    result = 0;
  } else {
    result = PlaceOverTemporary(second, tmpPath) ? 1 : 0;
  }
  // Also the partial file of a failed conversion goes.
  std::remove(second.c_str());
  return result;
}

// A route may deliver another sample type than the instance's (the internal
// decoder writes integers for a float run, a decoder floats for an integer
// run): every later step reads the file as the instance's type, so it is
// converted. Returns the new result.
template <typename Sample>
int EnsureSampleType(const std::string &tmpPath, int &lastCode) {
  WaveFormatEx format;
  std::memset(&format, 0, sizeof format);
  if (LoadFileFormat(&format, tmpPath, gSettings.ignoreFactChunk != 0) != 0)
    return 0;
  if (format.wFormatTag == SampleLayoutOf<Sample>::tag &&
      format.wBitsPerSample == SampleLayoutOf<Sample>::bits)
    return 1;
  return ConvertSecondTime<Sample>(tmpPath, lastCode);
}

// A decoder made the temporary WAV in a format of its own: the format is
// kept only where it is already the sample type that every later step will
// process, else the file is converted. Returns the result (1 or 0); lastCode
// gets a conversion's code.
template <typename Sample>
int KeepDecodedWav(const std::string &srcPath, const std::string &tmpPath, int &lastCode) {
  int result = 1;
  const bool outputWav = GetOutputFormat() == "WAV";
  const int matchInput = GetOutputWavMatchInput();
  WaveFormatEx format;
  std::memset(&format, 0, sizeof format);
  if (LoadFileFormat(&format, tmpPath, gSettings.ignoreFactChunk != 0) !=
      0) {
    if (FileExists(tmpPath)) {
      LogLine("The system is locking the access to the parsed file.");
      ReportDecodeLine(
          Translate("The system is locking the access to the parsed file."),
          std::string());
    }
    result = 0;
  } else if (format.nChannels > 2) {
    // Named by the source, not by the temporary WAV a decoder made of it.
    ReportTooManyChannels(srcPath, format.nChannels);
    result = 0;
  } else {
    bool agrees = format.wFormatTag == SampleLayoutOf<Sample>::tag &&
                  format.wBitsPerSample == SampleLayoutOf<Sample>::bits;
    if (outputWav && matchInput == 0) {
      const int rate = GetOutputWavSampleRate();
      const int channels = GetOutputWavChannels();
      const int bits = GetOutputWavBitDepth();
      const int isFloat = GetOutputWavIsFloat();
      agrees =
          agrees && static_cast<int>(format.nSamplesPerSec) == rate &&
          static_cast<int>(format.wBitsPerSample) == bits &&
          static_cast<int>(format.nChannels) == channels &&
          (format.wFormatTag == kWaveFormatIeeeFloat) == (isFloat != 0);
    }
    if (!agrees)
      result = ConvertSecondTime<Sample>(tmpPath, lastCode);
  }
  return result;
}

// Format tags of WAV files that hold an MPEG audio stream in their data
// chunk: layer 1 or 2, and layer 3.
constexpr uint16_t kWaveFormatMpeg = 0x50;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;

// Where the MPEG stream of a WAV file lies, when its format tag says it holds
// one. False for every other file.
bool FindMpegInsideWav(const std::string &path, int64_t &offset,
                       uint32_t &bytes) {
  WavDataExtent extent;
  if (!MeasureWavData(path, extent))
    return false;
  if (extent.formatTag != kWaveFormatMpeg &&
      extent.formatTag != kWaveFormatMpegLayer3)
    return false;
  offset = extent.dataOffset;
  bytes = static_cast<uint32_t>(extent.presentBytes);
  return bytes > 0;
}

// Copies bytes of the source from offset into a new file of its own beside
// the temporary WAV (a fresh name ending in extension, so that no file
// already there is written over), for a decoder to read in place of the
// source. False when it cannot be done or the user stopped (nothing is left
// behind then).
bool CopySourcePart(const std::string &srcPath, int64_t offset, uint64_t bytes,
                    const std::string &tmpPath, const char *extension,
                    std::string &streamPath, RemoveOnAbruptEnd &streamGuard) {
  streamPath = CreateFreshFileBeside(tmpPath, extension);
  if (streamPath.empty())
    return false;
  streamGuard.Register(streamPath);
  FILE *out = std::fopen(streamPath.c_str(), "wb");
  if (out == nullptr) {
    RemoveFileForce(streamPath);
    return false;
  }
  RiffReader reader;
  bool ok = reader.Open(srcPath);
  std::vector<uint8_t> block(1 << 16);
  for (uint64_t done = 0; ok && done < bytes;) {
    const int64_t want =
        static_cast<int64_t>(std::min<uint64_t>(block.size(), bytes - done));
    const int64_t got =
        reader.ReadAt(offset + static_cast<int64_t>(done), block.data(), want);
    ok = got > 0 &&
         std::fwrite(block.data(), 1, static_cast<size_t>(got), out) ==
             static_cast<size_t>(got) &&
         GetUserAbort() == 0;
    done += got > 0 ? static_cast<uint64_t>(got) : 0;
  }
  if (std::fclose(out) != 0)
    ok = false;
  if (!ok)
    RemoveFileForce(streamPath);
  return ok;
}

// The MPEG route for an MPEG source: the file itself, or the stream copied
// out of a WAV file that holds one. Returns the route's result (1 or 0).
template <typename Sample>
int ConvertMpegSource(const std::string &srcPath, const std::string &tmpPath,
                      bool insideWav, int64_t offset, uint32_t bytes,
                      MpegStreamReport &report) {
  if (!insideWav)
    return ConvertMpegInternal<Sample>(srcPath, tmpPath, &report);
  std::string streamPath;
  RemoveOnAbruptEnd streamGuard;
  // The MPEG stream of a WAV file is decoded as the MP3 file it is.
  if (!CopySourcePart(srcPath, offset, bytes, tmpPath, ".mp3", streamPath,
                      streamGuard)) {
    LogLine("Could not copy the MPEG audio of file " + srcPath + " beside " +
            tmpPath);
    return 0;
  }
  const int result = ConvertMpegInternal<Sample>(streamPath, tmpPath, &report);
  RemoveFileForce(streamPath);
  return result;
}

// The samples of a W64 or CAF source, written as a WAV file beside the
// temporary WAV, through the WAV conversion into it. lastCode gets the
// conversion's code.
template <typename Sample>
bool ConvertPcmContainer(const std::string &srcPath, const std::string &tmpPath, SampleLevels &levels,
                         int &lastCode) {
  const std::string copyPath = CreateFreshFileBeside(tmpPath, ".wav");
  if (copyPath.empty())
    return false;
  const RemoveOnAbruptEnd copyGuard(copyPath);
  bool converted = false;
  if (WritePcmContainerAsWav(srcPath, copyPath)) {
    LogLine("Source file " + srcPath + " holds its samples in a W64 or CAF file: read through " + copyPath);
    lastCode = Wav2Wav<Sample>(copyPath, tmpPath, &levels);
    converted = lastCode == 0;
  }
  RemoveFileForce(copyPath);
  return converted;
}

// The GStreamer decoders on a copy of a WAV source without the stray bytes
// after its last chunk. False when there are none, or no audio came of it.
bool ConvertWithoutStrayBytes(const std::string &srcPath,
                              const std::string &tmpPath,
                              CountedSamples *samples) {
  const int64_t end = EndBeforeStrayBytes(srcPath);
  if (end <= 0)
    return false;
  LogLine(Format("Source file %s ends with %I64u bytes after its last chunk, "
                 "too few for a chunk: decoding it "
                 "without them",
                 srcPath, static_cast<uint64_t>(GetFileLength(srcPath) - end)));
  std::string copyPath;
  RemoveOnAbruptEnd copyGuard;
  if (!CopySourcePart(srcPath, 0, static_cast<uint64_t>(end), tmpPath, ".wav",
                      copyPath, copyGuard))
    return false;
  const bool decoded = ConvertWithDirectShow(copyPath, tmpPath, samples);
  std::remove(copyPath.c_str());
  return decoded;
}

// The GStreamer decoders on a copy of a WAV source whose data size is
// unstated without the tag chunks a tagger put after its data: the data runs
// to the end of the file, and the tags would be decoded as sound. False when
// no tag chunk ends the source; decoded says whether audio came of the copy.
bool ConvertWithoutTagChunks(const std::string &srcPath, const std::string &tmpPath, CountedSamples *samples,
                             bool &decoded) {
  int64_t end = StreamedWavAudioEnd(srcPath);
  if (end > 0) {
    LogLine(Format("Source file %s states no size of its data, and tag chunks of %I64u bytes end it: decoding it "
                   "without them",
                   srcPath, static_cast<uint64_t>(GetFileLength(srcPath) - end)));
  } else if ((end = Rf64StatedAudioEnd(srcPath)) > 0) {
    // The system's decoder reads an RF64 file's data to the end of the file:
    // the chunks after it would be decoded as sound.
    LogLine(Format("Source file %s is an RF64 file followed by %I64u bytes after the audio its ds64 chunk states: "
                   "decoding it without them",
                   srcPath, static_cast<uint64_t>(GetFileLength(srcPath) - end)));
  } else {
    return false;
  }
  std::string copyPath;
  RemoveOnAbruptEnd copyGuard;
  decoded = false;
  if (CopySourcePart(srcPath, 0, static_cast<uint64_t>(end), tmpPath, ".wav", copyPath, copyGuard)) {
    const DecodeReportCopyOf copyNamed(copyPath, srcPath);
    decoded = ConvertWithDirectShow(copyPath, tmpPath, samples);
    std::remove(copyPath.c_str());
  }
  return true;
}

// A WAV source found too short may be no short recording at all: a header
// that announces no audio (a data size of 0) or less audio than the file
// holds, as a recorder that stopped badly leaves it. The report then says
// what the header says. False when that is not the case.
bool ReportUnannouncedAudio(const std::string &srcPath) {
  WavDataExtent extent;
  if (!MeasureWavData(srcPath, extent))
    return false;
  const bool more = WavHoldsMoreThanAnnounced(extent);
  const std::string name = GetFileNamePart(srcPath);
  if (extent.announcedBytes == 0 && !more) {
    const char *english = "Source file \"%s\" holds no audio: the data size in "
                          "its WAV header is 0.";
    ReportDecodeLine(FormatLocalized(english, Translate(english), name), srcPath);
  } else if (extent.announcedBytes == 0) {
    const char *english =
        "Source file \"%s\" was not read: the data size in its WAV header is "
        "0, while %I64u bytes of audio follow "
        "the header. A recording that was not closed properly leaves such a "
        "header: repair it with a sound editor "
        "and process the file again.";
    ReportDecodeLine(FormatLocalized(english, Translate(english), name,
                                     extent.unannouncedBytes),
                     srcPath);
  } else if (more) {
    const char *english =
        "Source file \"%s\" was not read: its WAV header announces %u bytes of "
        "audio, while %I64u more bytes of "
        "audio follow them. A recording that was not closed properly leaves "
        "such a header: repair it with a sound "
        "editor and process the file again.";
    ReportDecodeLine(FormatLocalized(english, Translate(english), name,
                                     extent.announcedBytes,
                                     extent.unannouncedBytes),
                     srcPath);
  } else {
    return false;
  }
  return true;
}

} // namespace

namespace {

// The length limit's lines: the session log's without the name, the final
// report's with it.
void ReportSourceTooLong(const std::string &srcPath) {
  LogLine("Source file is too long. Maximum length is 180 minutes for non-wav "
          "files. For wav files, maximum lengths "
          "are: 180 minutes for 16 bits output files, 135 minutes for 24 bits "
          "files, 90 minutes for 32 bits files and "
          "45 minutes for 64 bits files.");
  const char *english = "Source file \"%s\" is too long. Maximum length is 180 "
                        "minutes for non-wav files. For wav files, maximum "
                        "lengths are: 180 minutes for 16 bits output files, "
                        "135 minutes for 24 bits files, 90 minutes for 32 bits "
                        "files and 45 minutes for 64 bits files.";
  ReportDecodeLine(
      FormatLocalized(english, Translate(english), GetFileNamePart(srcPath)),
      srcPath);
}

// A WAV source whose header announces more audio than the smallest temporary
// WAV any route could make of it may hold is refused before anything is
// decoded: every route would read gigabytes for minutes, only for the result
// to be refused by its size. True when it was refused (logged and reported).
template <typename Sample>
bool RefuseWavSourceBeyondLimit(const std::string &srcPath) {
  WavSourceLength length;
  if (!ReadWavSourceLength(srcPath, length))
    return false;
  const uint64_t smallest = SmallestTemporaryWavBytesOf<Sample>(length);
  if (smallest <= kMaxTemporaryWavBytes)
    return false;
  LogLine(Format("Source file %s holds %I64u bytes of audio (%s header): a "
                 "temporary WAV made of it would take at "
                 "least %I64u bytes, more than the %I64u bytes it may take",
                 srcPath, length.dataBytes, length.rf64 ? "RF64" : "RIFF",
                 smallest, kMaxTemporaryWavBytes));
  ReportSourceTooLong(srcPath);
  return true;
}

// A source whose header says what no decoder should be given (a rate no
// recording has, a movie box made to hold the demuxer for minutes), or a
// total of samples whose smallest temporary WAV lies beyond the limit, is
// refused before anything is decoded. True when it was refused (logged and
// reported), or when the run was stopped while its header was read: nothing
// is decoded then either.
template <typename Sample>
bool RefuseStatedSource(const std::string &srcPath) {
  const SourceStatement stated = ReadSourceStatement(srcPath, [] { return GetUserAbort() != 0; });
  if (stated.stopped) return true;
  if (!stated.refusal.empty()) {
    LogLine(Format("Source file %s was not read: %s", srcPath, stated.refusal));
    const char *english = "Source file \"%s\" was not read: %s.";
    ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath), stated.refusal),
                     srcPath);
    return true;
  }
  if (!stated.totalStated || stated.channels == 0 || stated.rate == 0)
    return false;
  // Taken as 8-bit samples: the size is that of the temporary WAV's own
  // sample type, whatever the source's.
  WavSourceLength length;
  length.formatTag = 1;
  length.channels = stated.channels;
  length.sampleRate = stated.rate;
  length.bitsPerSample = 8;
  length.blockAlign = stated.channels;
  const uint64_t samples = std::min(stated.samples, kMostCountedSamples);
  length.dataBytes = samples * stated.channels;
  const uint64_t smallest = SmallestTemporaryWavBytesOf<Sample>(length);
  if (smallest <= kMaxTemporaryWavBytes)
    return false;
  LogLine(Format("Source file %s states %I64u samples at %u Hz: a temporary WAV made of it would take at least "
                 "%I64u bytes, more than the %I64u bytes it may take",
                 srcPath, stated.samples, stated.rate, smallest, kMaxTemporaryWavBytes));
  ReportSourceTooLong(srcPath);
  return true;
}

} // namespace

namespace {

DecodedSource gDecodedSource;

// The MPEG route made the temporary WAV: what libmad gave of the stream.
void NoteMpegStream(MpegStreamReport &&report) {
  gDecodedSource = DecodedSource{};
  gDecodedSource.measured = true;
  gDecodedSource.levels = std::move(report.levels);
  gDecodedSource.coded = true;
  gDecodedSource.frames = report.frames;
  gDecodedSource.rate = report.rate;
  gDecodedSource.decodeErrors = report.errors;
}

// A decoder other than the MPEG route made the temporary WAV: what the
// program's WAV writer saw of it.
void NoteDecodedSamples(CountedSamples &&samples) {
  AddNonFiniteSamplesRead(samples.nonFinite);
  gDecodedSource = DecodedSource{};
  gDecodedSource.measured = samples.known;
  gDecodedSource.levels = std::move(samples.levels);
  gDecodedSource.coded = samples.known;
  gDecodedSource.frames = samples.frames;
  gDecodedSource.rate = samples.rate;
  gDecodedSource.tags = samples.tags;
}

// The tags of an MPEG audio source: those around its stream, or those of
// the WAV file that holds it, read by the program itself whatever decoded
// it (the decoding graph hands on the tags before the stream and the ID3v1
// block only, and those merged).
SourceTags MpegSourceTags(const std::string &srcPath, bool insideWav) {
  if (insideWav)
    return WavInfoTags(srcPath);
  return StreamSourceTags(srcPath);
}

} // namespace

const DecodedSource &LastDecodedSource() { return gDecodedSource; }

SoundProfile TakeDecodedSourceProfile() { return std::exchange(gDecodedSource.levels.profile, SoundProfile{}); }

int CheckTemporaryWavSize(const std::string &srcPath,
                          const std::string &tmpPath) {
  int64_t length = GetFileLength(tmpPath);
  // The token that proves the file the program's on a disk that keeps no
  // mark is no part of the temporary WAV, and comes off before it is used.
  if (length > static_cast<int64_t>(kMaxTemporaryWavBytes) && EndsWithOwnFileToken(tmpPath))
    length -= static_cast<int64_t>(kOwnFileTokenTailBytes);
  if (length <= 0 || static_cast<uint64_t>(length) <= kMaxTemporaryWavBytes)
    return 1;
  ReportSourceTooLong(srcPath);
  RemoveFileForce(tmpPath);
  return 0;
}

template <typename Sample>
int ParseDS(std::string srcPath, std::string tmpPath) {
  // Concatenated rather than filled, so that a "%" in a path stays as it is.
  LogLine("Starting ParseDS<" + GetSampleTypeName<Sample>() + ">(\"" + srcPath +
          "\",\"" + tmpPath + "\")");
  ResetNonFiniteSamplesRead();
  gDecodedSource = DecodedSource{};
  ResetDecodeReport();
  if (RefuseWavSourceBeyondLimit<Sample>(srcPath) || RefuseStatedSource<Sample>(srcPath))
    return 0;
  int lastCode = 0;
  int result = 0;
  const std::string ext = GetExtensionUpper(srcPath);
  const bool wav = ext == "WAV";
  // A WAV file may hold an MPEG stream (format tag 0x50 or 0x55), which no
  // WAV reader can read: it takes the road of an MP3 file.
  int64_t mpegOffset = 0;
  uint32_t mpegBytes = 0;
  const bool mpegInsideWav =
      wav && FindMpegInsideWav(srcPath, mpegOffset, mpegBytes);
  const bool mpeg = IsMpegExtension(ext) || mpegInsideWav;
  const bool internalFirst = gSettings.mp3Decoding == "internal";
  bool success = false;

  if (mpeg && internalFirst) {
    MpegStreamReport report;
    result = ConvertMpegSource<Sample>(srcPath, tmpPath, mpegInsideWav,
                                       mpegOffset, mpegBytes, report);
    if (result != 0)
      result = EnsureSampleType<Sample>(tmpPath, lastCode);
    success = result != 0;
    if (success) {
      NoteMpegStream(std::move(report));
      gDecodedSource.tags = MpegSourceTags(srcPath, mpegInsideWav);
    }
  }
  // After a stop request no other route is tried: each would only start
  // the long work again.
  bool stop = GetUserAbort() != 0;
  // A W64 or CAF file of PCM or float samples, whatever its name: no graph
  // reads it, so its samples become a WAV file that the WAV conversion reads.
  if (!success && !stop && !mpegInsideWav && IsReadablePcmContainer(srcPath)) {
    SampleLevels levels;
    success = ConvertPcmContainer<Sample>(srcPath, tmpPath, levels, lastCode);
    if (success) {
      result = 1;
      gDecodedSource.measured = true;
      gDecodedSource.levels = std::move(levels);
    }
    stop = GetUserAbort() != 0;
  }
  if (!success && !stop && wav && !mpegInsideWav) {
    SampleLevels levels;
    lastCode = Wav2Wav<Sample>(srcPath, tmpPath, &levels);
    if (lastCode == 0) {
      result = 1;
      success = true;
      gDecodedSource.measured = true;
      gDecodedSource.levels = std::move(levels);
      gDecodedSource.tags = WavInfoTags(srcPath);
    } else if (lastCode == 13 || lastCode == 5 ||
               lastCode == static_cast<int>(kWioNotSupported) ||
               GetUserAbort() != 0) {
      // A header whose fields disagree was refused with its reason; another
      // decoder could only guess, and a wrong guess gives a shorter recording.
      stop = true;
    }
  }
  // WavPack and FLAC are decoded by their formats' own libraries in place of
  // the graph's decoders: they check every checksum of the samples on the
  // way, so that the one decoding also tells whether the source is whole.
  // What they cannot read goes on to the graph.
  if (!success && !stop && gSettings.neverDirectShow == 0) {
    if (const std::string kind = LosslessKindOf(srcPath); !kind.empty()) {
      LosslessResult lossless = DecodeLosslessSource(srcPath, kind, tmpPath);
      if (lossless.outcome == LosslessDecode::kDecoded) {
        NoteDecodedSamples(std::move(lossless.samples));
        gDecodedSource.samplesChecked = true;
        gDecodedSource.checksums = lossless.checksums;
        gDecodedSource.tags = LosslessSourceTags(srcPath, kind);
        result = KeepDecodedWav<Sample>(srcPath, tmpPath, lastCode);
        success = result != 0;
      } else if (lossless.outcome == LosslessDecode::kTooManyChannels) {
        ReportTooManyChannels(srcPath, lossless.channels);
      }
      // Only a file the library could not read is given to the graph.
      stop = lossless.outcome != LosslessDecode::kNotDecoded;
    }
  }
  // The decoding graph found the source damaged or cut short (rather than
  // of a kind without a decoder): said once no route has made it.
  bool sourceDamaged = false;
  // The decoder process died on the source and the source was refused with
  // its reason: every other route would hand the same bytes to a decoder
  // again (and cost another crash's time), so none is tried.
  bool decoderStopped = false;
  // An MPEG source whose system decoder fails has the program's own MPEG
  // decoder still to come, which runs in no decoder process and which that
  // failure does not touch: the failure is said only should that route fail
  // too.
  std::optional<DecoderRefusalHeld> refusalHeld;
  if (mpeg && !internalFirst)
    refusalHeld.emplace();
  if (!success && !stop && gSettings.neverDirectShow == 0) {
    CountedSamples samples;
    bool decoded = false;
    const bool tagChunksCut = wav && !mpegInsideWav && ConvertWithoutTagChunks(srcPath, tmpPath, &samples, decoded);
    if (!tagChunksCut)
      decoded = ConvertWithDirectShow(srcPath, tmpPath, &samples);
    sourceDamaged = samples.sourceDamaged;
    decoderStopped = samples.decoderStopped;
    if (!decoded && !decoderStopped && GetUserAbort() == 0) {
      std::string copyPath;
      if (StripLeadingId3Tag(srcPath, tmpPath, copyPath) != 0) {
        const RemoveOnAbruptEnd copyGuard(copyPath);
        const DecodeReportCopyOf copyNamed(copyPath, srcPath);
        decoded = ConvertWithDirectShow(copyPath, tmpPath, &samples);
        sourceDamaged = sourceDamaged || samples.sourceDamaged;
        decoderStopped = samples.decoderStopped;
        std::remove(copyPath.c_str());
      }
    }
    if (!decoded && wav && !mpegInsideWav && !decoderStopped && GetUserAbort() == 0) {
      decoded = ConvertWithoutStrayBytes(srcPath, tmpPath, &samples);
      sourceDamaged = sourceDamaged || samples.sourceDamaged;
      decoderStopped = samples.decoderStopped;
    }
    if (decoded)
      NoteDecodedSamples(std::move(samples));
    // The copy the decoders read holds none of the tags after the data.
    if (decoded && tagChunksCut)
      gDecodedSource.tags = WavInfoTags(srcPath);
    // An MPEG stream's tags as the program reads them; what the graph said
    // stands only for a file of that name holding none (another kind of
    // file under an MP3's name).
    if (decoded && mpeg && !mpegInsideWav) {
      SourceTags own = MpegSourceTags(srcPath, false);
      if (!own.empty())
        gDecodedSource.tags = std::move(own);
    }
    result = decoded ? 1 : 0;
    if (decoded)
      result = KeepDecodedWav<Sample>(srcPath, tmpPath, lastCode);
    success = result != 0;
  }
  if (!success) {
    bool lastResort = false;
    if (lastCode != 5 && lastCode != 13 && mpeg && !internalFirst &&
        GetUserAbort() == 0) {
      MpegStreamReport report;
      result = ConvertMpegSource<Sample>(srcPath, tmpPath, mpegInsideWav,
                                         mpegOffset, mpegBytes, report);
      if (result != 0)
        result = EnsureSampleType<Sample>(tmpPath, lastCode);
      lastResort = result != 0;
      if (lastResort) {
        NoteMpegStream(std::move(report));
        gDecodedSource.tags = MpegSourceTags(srcPath, mpegInsideWav);
        if (decoderStopped && refusalHeld && !refusalHeld->What().empty()) {
          const char *english =
              "Source file \"%s\" was decoded by the program's own MPEG decoder: the system's decoder %s.";
          ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath),
                                           refusalHeld->What()),
                           srcPath);
        }
      }
    }
    // What the system's decoder did is the cause, said first.
    if (!lastResort && refusalHeld)
      refusalHeld->SayRefusal();
    if (!lastResort) {
      if (lastCode == 13) {
        ReportDecodeLine(Translate("Cannot create temporary file."),
                         std::string());
      } else if (lastCode == 5) {
        if (!wav || !ReportUnannouncedAudio(srcPath)) {
          const char *english = "Source file \"%s\" is too short. Length must "
                                "be longer than one second.";
          ReportDecodeLine(FormatLocalized(english, Translate(english),
                                           GetFileNamePart(srcPath)),
                           srcPath);
        }
      } else if (mpegInsideWav && GetUserAbort() == 0) {
        const char *english =
            "File %s holds MPEG audio inside a WAV file, and that audio could "
            "not be decoded. Convert it to a "
            "standard WAV or MP3 file and try again.";
        ReportDecodeLine(FormatLocalized(english, Translate(english),
                                         GetFileNamePart(srcPath)),
                         srcPath);
      } else if (gSettings.neverDirectShow != 0 && !wav && !mpeg && GetUserAbort() == 0) {
        // Only the program's own decoders were tried: the setting that kept
        // the others away is the reason, not the file.
        const char *english =
            IsUnattendedRun()
                ? "Source file \"%s\" was not decoded: \"Never DirectShow\" is on, and with it only WAV files "
                  "and MPEG audio (mp3, mp2, mpa) are decoded. Turn it off (4<tab>Never DirectShow<tab>0 in a "
                  "settings file given with /cfg=) to decode this file."
                : "Source file \"%s\" was not decoded: \"Never DirectShow\" is on, and with it only WAV files "
                  "and MPEG audio (mp3, mp2, mpa) are decoded. Turn it off on the Input page of the Advanced "
                  "Options to decode this file.";
        ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath)), srcPath);
      } else if (sourceDamaged && GetUserAbort() == 0) {
        const char *english =
            "Source file \"%s\" is damaged or cut short: it could not be decoded, although files of its kind can "
            "be. It was not restored, and the source file was kept. Check that it plays to its end in a media "
            "player, or use a whole copy of it.";
        ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath)), srcPath);
      }
      result = 0;
    } else {
      success = true;
    }
  }
  if (success) {
    // The tags of kinds no decoder hands on (a CAF file's info chunk, an AU
    // file's annotation, an APEv2 tag after the stream).
    AddTagsOfOwnReading(srcPath, gDecodedSource.tags);
    AddMatroskaAttachments(srcPath, gDecodedSource.tags);
    LogFileSize("After Parsing - ", tmpPath);
  }

  if (CheckTemporaryWavSize(srcPath, tmpPath) == 0)
    result = 0;
  return result;
}

template int ParseDS<uint8_t>(std::string, std::string);
template int ParseDS<int16_t>(std::string, std::string);
template int ParseDS<int32_t>(std::string, std::string);
template int ParseDS<float>(std::string, std::string);
template int ParseDS<double>(std::string, std::string);
template int ParseDS<int24>(std::string, std::string);

} // namespace velmarod
