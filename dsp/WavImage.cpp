#include "dsp/WavImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/AudioError.h"
#include "core/EntryContext.h"
#include "core/Format.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"
#include "dsp/ClipCounters.h"
#include "dsp/WaveFile.h"

namespace velmarod {

namespace {
ClipCounterSet gProcessClips;
}  // namespace

ClipCounterSet& Clips() {
  EntryContext* context = CurrentEntryContext();
  return context != nullptr ? context->clips : gProcessClips;
}

void InitWavHeader(WavImageHeader& hdr, const WaveFormatEx& format, uint32_t dataBytes) {
  std::memcpy(hdr.riffId, "RIFF", 4);
  hdr.riffSize = dataBytes + 38;
  std::memcpy(hdr.waveId, "WAVE", 4);
  std::memcpy(hdr.fmtId, "fmt ", 4);
  hdr.fmtSize = 18;
  hdr.format = format;
  hdr.format.cbSize = 0;
  std::memcpy(hdr.dataId, "data", 4);
  hdr.dataBytes = dataBytes;
}

void FillWaveSilence(WavImage* img) {
  // Silence is the byte 128 for 8-bit samples and all-zero bytes for the others.
  std::memset(WavData(img), WavSampleType(img) == SampleType::Byte ? 128 : 0, img->header.dataBytes);
}

WavImage* MakeWave(const WaveFormatEx& format, uint32_t dataBytes, const char* when) {
  const size_t size = kWavHeaderBytes + static_cast<size_t>(dataBytes);
  auto* img = static_cast<WavImage*>(TakeWorkBlock(size));
  if (!img) {
    AppendAudioErrString(kAudioErrorOutOfMemory, size, when);
    return nullptr;
  }
  InitWavHeader(img->header, format, dataBytes);
  FillWaveSilence(img);
  return img;
}

void FreeWave(WavImage* img) { GiveBackWorkBlock(img); }

WavImage* CopyWave(const WavImage* img, int withData) {
  if (!img) {
    AppendAudioErrString(kAudioErrorNullParameter, "pSrc", "CopyWave()");
    return nullptr;
  }
  const size_t size = WavBlockBytes(img);
  auto* copy = static_cast<WavImage*>(TakeWorkBlock(size));
  if (!copy) {
    AppendAudioErrString(kAudioErrorOutOfMemory, size, "copying waves");
    return nullptr;
  }
  if (withData) {
    std::memcpy(copy, img, size);
  } else {
    // A new result starts as silence, so nothing the kernel leaves unwritten
    // is heap garbage.
    std::memcpy(copy, img, kWavHeaderBytes);
    FillWaveSilence(copy);
  }
  return copy;
}

namespace {

// Place tags of the reasons given when the excerpt's source cannot be opened:
// the log's entry, then the final report's line.
constexpr int kLineExcerptOpen = 1206;
constexpr int kLineExcerptOpenReport = 1207;

void LogToSession(const std::string& text) { LogLine(text); }
void AbortToReport(const std::string& text) { AppendToFinalReport(text); }

void CloseAndClear(FILE** f) {
  if (f && *f) {
    std::fclose(*f);
    *f = nullptr;
  }
}

}  // namespace

int CopyWavExcerpt(const std::string& sourcePath, const std::string& destPath, FILE** sourceFile, FILE** destFile,
                   int64_t startMs, int64_t endMs, bool ignoreFactChunk) {
  if (!sourceFile || !destFile) return 0;

  // Another program may hold the source for a while (a recorder finishing its
  // file): keep trying for up to 10 s, keeping the windows answering.
  *sourceFile = nullptr;
  const auto first = std::chrono::steady_clock::now();
  for (;;) {
    *sourceFile = std::fopen(sourcePath.c_str(), "rb");
    PumpMessages();
    if (*sourceFile) break;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first).count();
    if (waited > 10000) break;
    // A short pause between tries: the windows still answer at once, and the
    // wait does not hold a whole processor for ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!*sourceFile) {
    CloseAndClear(destFile);
    return 0;
  }

  *destFile = std::fopen(destPath.c_str(), "w+b");
  if (!*destFile) {
    CloseAndClear(sourceFile);
    return 0;
  }
  std::rewind(*sourceFile);

  wioFile wf{};
  if (wioOpen(&wf, sourcePath, 0, ignoreFactChunk ? 1 : 0, LogToSession, AbortToReport) != 0) {
    AppendAudioErrString(kAudioErrorOpenFile, sourcePath, GetErrnoReasonWithLine(kLineExcerptOpen));
    static const char kCouldNotOpen[] = "Could not open file %s. Reason informed by the system: %s";
    AppendToFinalReport(FormatLocalized(kCouldNotOpen, Translate(kCouldNotOpen), sourcePath,
                                        GetErrnoReasonWithLine(kLineExcerptOpenReport)) +
                            "\n",
                        sourcePath);
    CloseAndClear(sourceFile);
    CloseAndClear(destFile);
    return 0;
  }
  if (!wf.format) {
    wioClose(&wf);
    CloseAndClear(sourceFile);
    CloseAndClear(destFile);
    return 0;
  }

  const WaveFormatEx& src = *wf.format;
  WaveFormatEx format{};
  format.wFormatTag = src.wFormatTag;
  format.nChannels = src.nChannels;
  format.nSamplesPerSec = src.nSamplesPerSec;
  format.nAvgBytesPerSec = src.nAvgBytesPerSec;
  format.nBlockAlign = static_cast<uint16_t>(src.nChannels * src.wBitsPerSample / 8);
  format.wBitsPerSample = src.wBitsPerSample;
  format.cbSize = 0;

  const double avg = static_cast<double>(src.nAvgBytesPerSec);
  const int64_t startOffset = wf.dataOffset + static_cast<int64_t>(std::trunc(static_cast<double>(startMs) * avg / 1000.0));
  const int64_t endOffset = wf.dataOffset + static_cast<int64_t>(std::trunc(static_cast<double>(endMs) * avg / 1000.0));
  int64_t length = endOffset - startOffset;

  bool ok = true;
  // A negative start would read the header as samples, an end past the data
  // chunk whatever follows it. An empty or reversed range, a format without
  // whole bytes per frame, or an excerpt too large for the header's 32-bit
  // size cannot be written either.
  const int64_t dataEnd = wf.dataOffset + static_cast<int64_t>(wf.dataBytes);
  if (startMs < 0 || endOffset > dataEnd || format.nBlockAlign == 0 || length <= 0) {
    ok = false;
  } else {
    length -= length % format.nBlockAlign;
    if (length <= 0 || length > static_cast<int64_t>(UINT32_MAX - 38)) ok = false;
  }

  if (ok) {
    WavImageHeader hdr;
    InitWavHeader(hdr, format, static_cast<uint32_t>(length));
    ok = fseeko(*sourceFile, static_cast<off_t>(startOffset), SEEK_SET) == 0 &&
         std::fwrite(&hdr, sizeof hdr, 1, *destFile) == 1;
    // Copied piece by piece: an excerpt of a high-rate recording can be far
    // larger than the memory it is sensible to take at once.
    std::vector<uint8_t> piece;
    if (ok) piece.resize(static_cast<size_t>(std::min<int64_t>(length, kExcerptPieceBytes)));
    for (int64_t left = length; ok && left > 0;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, kExcerptPieceBytes));
      ok = std::fread(piece.data(), n, 1, *sourceFile) == 1 && std::fwrite(piece.data(), n, 1, *destFile) == 1;
      left -= static_cast<int64_t>(n);
    }
  }
  wioClose(&wf);

  if (!ok) {
    CloseAndClear(sourceFile);
    CloseAndClear(destFile);
    return 0;
  }
  return 1;
}

int LoadFileFormat(WaveFormatEx* pwf, const std::string& csFileName, bool ignoreFactChunk) {
  if (const int code = GetAudioErrorCode(); code != kAudioErrorNone) return code;
  if (csFileName.empty())
    AppendAudioErrString(kAudioErrorNullParameter, "csFileName", "LoadFileFormat(pwf,csFileName)");
  if (!pwf) {
    AppendAudioErrString(kAudioErrorNullParameter, "pwf", "LoadFileFormat(pwf,csFileName)");
    return 0;
  }
  wioFile wf{};
  if (wioOpen(&wf, csFileName, 0, ignoreFactChunk ? 1 : 0, LogToSession, AbortToReport) != 0)
    return kAudioErrorOpenFile;
  if (!wf.format) {
    wioClose(&wf);
    return kAudioErrorOpenFile;
  }
  std::memcpy(pwf, wf.format, sizeof(WaveFormatEx));
  wioClose(&wf);
  return 0;
}

}  // namespace velmarod
