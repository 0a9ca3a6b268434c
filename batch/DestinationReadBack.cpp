#include "batch/DestinationReadBack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/Mp3ReadBehind.h"
#include "codec/MpegDecoder.h"
#include "core/ContentChecksum.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/WavImage.h"
#include "dsp/WaveFile.h"

namespace velmarod {

namespace {

// One frame of the coded formats: an MPEG audio frame holds 1152 samples;
// what the decoding graph reads (FLAC, Vorbis, AAC and others) comes in
// blocks of at most 4096 samples in common use.
constexpr uint64_t kMpegFrameSamples = 1152;
constexpr uint64_t kCodedBlockSamples = 4096;

// The WAV file opened with the program's WAV reader; format and data as it
// reads them. False (nothing open) when it is no WAV file whose samples the
// program can read.
bool OpenReadableWav(const std::string& path, wioFile& record) {
  record = wioFile{};
  if (wioOpen(&record, path, 0, 1, [](const std::string& text) { LogLine(text); }, nullptr) != kWioOk) return false;
  const WaveFormatEx& format = *record.format;
  const bool samples = format.wFormatTag == kWaveFormatPcm || format.wFormatTag == kWaveFormatIeeeFloat;
  if (!samples || !WavHeaderDisagreement(format).empty()) {
    wioClose(&record);
    return false;
  }
  return true;
}

// The data bytes of an open WAV that can really be read: a disk that fails
// under the file shows here, not when the source is already gone. What the
// samples hold is measured on the way. The windows keep answering (and Stop
// is seen) every few megabytes.
uint64_t ReadableDataBytes(const wioFile& record, SampleLevels& levels) {
  const WaveFormatEx& format = *record.format;
  levels.profile.Start(format.nSamplesPerSec);
  const uint64_t sampleBytes = std::max<uint64_t>(1, (format.wBitsPerSample + 7u) / 8u);
  std::vector<uint8_t> block((1 << 16) / sampleBytes * sampleBytes);
  uint64_t done = 0;
  for (unsigned blocks = 0; done < record.dataBytes && GetUserAbort() == 0; ++blocks) {
    if (blocks % 64 == 63) PumpMessages();
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(block.size(), record.dataBytes - done));
    const int64_t got = record.hmmio->ReadAt(record.dataOffset + static_cast<int64_t>(done), block.data(), want);
    if (got <= 0) break;
    // Only whole samples are measured; the rest of one is read again with
    // the next block. A file whose data ends inside a sample has that part
    // counted, unmeasured.
    const uint64_t whole = static_cast<uint64_t>(got) / sampleBytes * sampleBytes;
    MeasureSamples(block.data(), static_cast<size_t>(whole), format.wFormatTag, format.wBitsPerSample,
                   format.nChannels, levels);
    done += whole != 0 ? whole : static_cast<uint64_t>(got);
  }
  return done;
}

// A file of a fresh name in the system's temporary folder, removed when it
// goes (also when the process is ended at once). The decoding graph writes
// into it the header of the audio it counted, 46 bytes: the destination's
// disk, which may have room for the destination only, is not asked for any.
// Why it could not be made is said in the system's own words: trouble in the
// temporary folder is no full destination disk, and does not stop the run
// as one would.
class CountScratch {
 public:
  CountScratch() {
    errno = 0;
    path_ = MakeTempFileName();
    if (path_.empty()) {
      reason_ = errno != 0 ? std::string(std::strerror(errno)) : std::string("the temporary folder is not known");
      return;
    }
    guard_.Register(path_);
    // The header's room is taken now: a temporary folder without it is
    // told as what it is, not as a decode that failed.
    const char room[kWavHeaderBytes] = {};
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    const bool taken = file != nullptr && std::fwrite(room, sizeof room, 1, file) == 1 && std::fflush(file) == 0;
    if (!taken) reason_ = std::strerror(errno);
    if (file != nullptr && std::fclose(file) != 0 && taken) reason_ = std::strerror(errno);
    if (!reason_.empty()) {
      std::remove(path_.c_str());
      path_.clear();
      guard_.Forget();
    }
  }
  ~CountScratch() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  CountScratch(const CountScratch&) = delete;
  CountScratch& operator=(const CountScratch&) = delete;
  const std::string& path() const { return path_; }
  // Why no file could be made, when path() is empty.
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
  RemoveOnAbruptEnd guard_;
};

// What the built-in decoder counted of an MPEG audio file.
ReadBackResult ReadBackOfMpegCount(const MpegAudioCount& count) {
  ReadBackResult result;
  result.decoded = true;
  result.found.frames = count.frames;
  result.found.rate = count.rate;
  result.toleranceFrames = kMpegFrameSamples;
  result.samplesKnown = true;
  result.sound = count.sound;
  result.levels = count.levels;
  return result;
}

// The length that the header of a counted decode gives.
bool MeasureCountedHeader(const std::string& header, uint64_t tolerance, ReadBackResult& result) {
  WavDataExtent extent;
  if (!MeasureWavData(header, extent) || extent.blockAlign == 0 || extent.sampleRate == 0) return false;
  result.found.frames = extent.announcedBytes / extent.blockAlign;
  result.found.rate = extent.sampleRate;
  result.decoded = true;
  result.toleranceFrames = tolerance;
  return true;
}

}  // namespace

bool MeasureWavAudio(const std::string& path, AudioLength& length) {
  wioFile record{};
  if (!OpenReadableWav(path, record)) return false;
  length.frames = record.dataBytes / record.format->nBlockAlign;
  length.rate = record.format->nSamplesPerSec;
  wioClose(&record);
  return true;
}

ReadBackResult ReadBackDestination(const std::string& destination) {
  ReadBackResult result;
  const std::string ext = GetExtensionUpper(destination);
  if (ext == "WAV") {
    wioFile record{};
    if (OpenReadableWav(destination, record)) {
      result.decoded = true;
      result.found.frames = ReadableDataBytes(record, result.levels) / record.format->nBlockAlign;
      result.found.rate = record.format->nSamplesPerSec;
      result.toleranceFrames = 1;
      result.samplesKnown = true;
      result.samplesAsWritten = true;
      result.bitsPerSample = record.format->wBitsPerSample;
      result.floatSamples = record.format->wFormatTag == kWaveFormatIeeeFloat;
      result.sound = result.levels.sound;
      result.nonFiniteSamples = result.levels.nonFinite;
      wioClose(&record);
      return result;
    }
  }
  std::string readError;
  if (ext == "MP3" || ext == "MP2" || ext == "MPA") {
    MpegAudioCount count;
    if (CountMpegAudioInternal(destination, count) != 0) return ReadBackOfMpegCount(count);
    readError = count.readError;
  }
  if (GetUserAbort() != 0) {
    result.failure = "stopped by the user";
    return result;
  }
  if (!readError.empty()) {
    result.failure = "it could not be read: " + readError;
    return result;
  }
  if (gSettings.neverDirectShow != 0) {
    result.failure = "no decoder of this program reads it (decoding through the system's decoders is turned off)";
    return result;
  }
  CountScratch scratch;
  if (scratch.path().empty()) {
    result.failure = "no file could be made in the temporary folder to count its decoded audio: " + scratch.reason();
    return result;
  }
  CountedSamples samples;
  if (CountWithDecodingGraph(destination, scratch.path(), &samples) &&
      MeasureCountedHeader(scratch.path(), kCodedBlockSamples, result)) {
    result.samplesKnown = samples.known;
    result.sound = samples.sound;
    result.nonFiniteSamples = samples.nonFinite;
    result.levels = samples.levels;
    return result;
  }
  if (GetUserAbort() != 0) {
    result.failure = "stopped by the user";
    return result;
  }
  result.failure = "no decoder of this program could read audio from it";
  return result;
}

bool ReadBackBehindWriter(Mp3ReadBehind& behind, const std::string& destination, ReadBackResult& result) {
  if (GetExtensionUpper(destination) != "MP3" || !behind.Counted() || GetUserAbort() != 0) return false;
  const MpegAudioCount& count = behind.Result();
  if (!count.content.known) return false;
  // The bytes decoded are the file's only if it holds them now: what was
  // cut, damaged or replaced after the reader passed is read back again.
  const FileContent now = ContentOfName(destination, [] { return GetUserAbort() != 0; });
  if (!SameContent(now, count.content)) return false;
  result = ReadBackOfMpegCount(count);
  return true;
}

bool HoldsWrittenAudio(const AudioLength& written, const ReadBackResult& back) {
  if (!back.decoded || back.found.rate == 0 || written.rate == 0) return false;
  // In time: found / found.rate + tolerance / found.rate >= written / written.rate,
  // in whole numbers (a WAV holds fewer than 2^32 frames, rates are below 2^20).
  return (back.found.frames + back.toleranceFrames) * written.rate >= written.frames * back.found.rate;
}

}  // namespace velmarod
