#include "batch/DestinationReadBack.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/MpegDecoder.h"
#include "core/AudioError.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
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
// under the file shows here, not when the source is already gone. The
// windows keep answering (and Stop is seen) every few megabytes.
uint64_t ReadableDataBytes(const wioFile& record) {
  std::vector<uint8_t> block(1 << 16);
  uint64_t done = 0;
  for (unsigned blocks = 0; done < record.dataBytes && GetUserAbort() == 0; ++blocks) {
    if (blocks % 64 == 63) PumpMessages();
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(block.size(), record.dataBytes - done));
    const int64_t got = record.hmmio->ReadAt(record.dataOffset + static_cast<int64_t>(done), block.data(), want);
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

// A scratch file of a fresh name for decoded audio, removed when it goes
// (also when the process is ended at once).
class ScratchWav {
 public:
  explicit ScratchWav(const std::string& near) {
    std::string pattern = RemoveExtension(near) + "-check-XXXXXX.wav";
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) return;
    ::close(fd);
    path_ = pattern;
    guard_.Register(path_);
  }
  ~ScratchWav() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  ScratchWav(const ScratchWav&) = delete;
  ScratchWav& operator=(const ScratchWav&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  RemoveOnAbruptEnd guard_;
};

// Measures what a decoder wrote into the scratch file.
bool MeasureDecoded(const std::string& scratch, uint64_t tolerance, ReadBackResult& result) {
  if (!MeasureWavAudio(scratch, result.found)) return false;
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

ReadBackResult ReadBackDestination(const std::string& destination, const std::string& scratchNear) {
  ReadBackResult result;
  const std::string ext = GetExtensionUpper(destination);
  if (ext == "WAV") {
    wioFile record{};
    if (OpenReadableWav(destination, record)) {
      result.decoded = true;
      result.found.frames = ReadableDataBytes(record) / record.format->nBlockAlign;
      result.found.rate = record.format->nSamplesPerSec;
      result.toleranceFrames = 1;
      wioClose(&record);
      return result;
    }
  }
  ScratchWav scratch(scratchNear);
  if (scratch.path().empty()) {
    result.failure = "no scratch file could be made beside it for its decoded audio: " + GetCrtErrorText();
    return result;
  }
  if (ext == "MP3" || ext == "MP2" || ext == "MPA") {
    WaveFormatEx format;
    std::memset(&format, 0, sizeof format);
    format.wFormatTag = kWaveFormatPcm;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 44100 * 4;
    if (DecodeMpegAudioInternal(destination, format, scratch.path()) != 0 &&
        MeasureDecoded(scratch.path(), kMpegFrameSamples, result)) {
      return result;
    }
  }
  if (GetUserAbort() != 0) {
    result.failure = "stopped by the user";
    return result;
  }
  if (gSettings.neverDirectShow != 0) {
    result.failure = "no decoder of this program reads it (decoding through the system's decoders is turned off)";
    return result;
  }
  if (ConvertWithDirectShow(destination, scratch.path()) && MeasureDecoded(scratch.path(), kCodedBlockSamples, result)) {
    return result;
  }
  result.failure = "no decoder of this program could read audio from it";
  return result;
}

bool HoldsWrittenAudio(const AudioLength& written, const ReadBackResult& back) {
  if (!back.decoded || back.found.rate == 0 || written.rate == 0) return false;
  // In time: found / found.rate + tolerance / found.rate >= written / written.rate,
  // in whole numbers (a WAV holds fewer than 2^32 frames, rates are below 2^20).
  return (back.found.frames + back.toleranceFrames) * written.rate >= written.frames * back.found.rate;
}

}  // namespace velmarod
