#include "waveconv/ConversionDriver.h"

#include <sys/types.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/WorkBlockPool.h"

namespace velmarod {
namespace {

// Sample rates whose two-second block still fits the 32-bit frame counts.
constexpr uint32_t kMaxSampleRate = 0x7FFFFFFFu;

bool RefuseUnusableFormats(const ConversionRun& run, const WaveFormatEx& src, const WaveFormatEx& dst) {
  if (src.nSamplesPerSec == 0 || dst.nSamplesPerSec == 0 || src.nSamplesPerSec > kMaxSampleRate ||
      dst.nSamplesPerSec > kMaxSampleRate) {
    LogLine("Cannot convert: sample rates must be 1 to 2147483647 Hz (source " +
            std::to_string(src.nSamplesPerSec) + " Hz, destination " + std::to_string(dst.nSamplesPerSec) +
            " Hz)");
    return true;
  }
  const uint32_t srcFrameBytes = GetFrameBytes(run.srcCode);
  if (src.nBlockAlign < srcFrameBytes) {
    LogLine("Cannot convert: source block alignment (" + std::to_string(src.nBlockAlign) +
            ") is smaller than the sample size (" + std::to_string(srcFrameBytes) + ")");
    return true;
  }
  const uint32_t dstFrameBytes = GetFrameBytes(run.dstCode);
  if (dst.nBlockAlign != dstFrameBytes) {
    LogLine("Cannot convert: destination block alignment (" + std::to_string(dst.nBlockAlign) +
            ") does not match the sample size (" + std::to_string(dstFrameBytes) + ")");
    return true;
  }
  return false;
}

}  // namespace

std::string FillUnsignedPlaceholders(const std::string& text, std::initializer_list<uint32_t> values) {
  std::string out;
  size_t from = 0;
  for (uint32_t v : values) {
    const size_t at = text.find('%', from);
    if (at == std::string::npos || at + 1 >= text.size()) break;
    out.append(text, from, at - from);
    out += std::to_string(v);
    from = at + 2;
  }
  out.append(text, from, std::string::npos);
  return out;
}

uint64_t ConvertedFrameCount(uint32_t frames, uint32_t srcRate, uint32_t dstRate) {
  assert(srcRate != 0 && dstRate != 0);
  const uint64_t B = 2ull * srcRate;
  const uint64_t D = 2ull * dstRate;
  const uint64_t n = frames / B + (frames % B != 0 ? 1 : 0);
  if (n == 0) return 0;
  const uint64_t r = frames - (n - 1) * B;
  const uint64_t L = r * dstRate / srcRate;
  return (n - 1) * D + L;
}

int ConvertForCodes(const ConversionRun& run, const WaveFormatEx* srcFormat, wioFile* srcFile,
                    const WaveFormatEx* dstFormat, std::FILE* dstFile, int* status) {
  // Every block and junction needs buffers of the same sizes: they are taken
  // again from those of the block before, not mapped afresh.
  const WorkBlockPassScope reuseBlocks;
  *status = 0;
  const uint32_t S = GetFrameBytes(run.srcCode);
  if (srcFormat->nSamplesPerSec != dstFormat->nSamplesPerSec || srcFormat->nChannels != dstFormat->nChannels ||
      srcFormat->wBitsPerSample != dstFormat->wBitsPerSample) {
    SetProgressStatus(FillUnsignedPlaceholders(
        Translate("Converting %u Hz %u ch %u bits to %u Hz %u ch %u bits"),
        {srcFormat->nSamplesPerSec, srcFormat->nChannels, srcFormat->wBitsPerSample,
         dstFormat->nSamplesPerSec, dstFormat->nChannels, dstFormat->wBitsPerSample}));
    PumpPendingMessages();
  } else if (srcFormat->nBlockAlign != S) {
    SetProgressStatus(Translate("Converting sample alignment"));
    PumpPendingMessages();
  }
  LogLine("Starting format conversion");

  // Nothing below may divide by a rate of 0 or form a block size that does
  // not fit in 32 bits.
  if (RefuseUnusableFormats(run, *srcFormat, *dstFormat)) {
    *status = static_cast<int>(kWioBadFormat);
    return *status;
  }
  uint32_t B = 2 * srcFormat->nSamplesPerSec;
  uint32_t D = 2 * dstFormat->nSamplesPerSec;
  const uint32_t F = static_cast<uint32_t>(srcFile->frameCount);
  const uint64_t blocks = F / B + (F % B != 0 ? 1 : 0);
  if (blocks > 0x7FFFFFFFu) {
    LogLine("Cannot convert: the source has too many blocks (" + std::to_string(blocks) + ")");
    *status = static_cast<int>(kWioBadSize);
    return *status;
  }
  int n = static_cast<int>(blocks);
  if (n == 0) {
    LogLine("File is too short, at leat 1 second is required");
    *status = static_cast<int>(kWioBadSize);
    return *status;
  }
  const uint32_t dstAlign = dstFormat->nBlockAlign;
  const uint64_t expectedLength = 46 + ConvertedFrameCount(F, srcFormat->nSamplesPerSec,
                                                           dstFormat->nSamplesPerSec) * dstAlign;

  LogLine("Will get number of processors");
  LogLine("Mono threaded conversion");
  if (srcFormat->nBlockAlign != S) {
    LogLine("Warning: source block alignment (" + std::to_string(srcFormat->nBlockAlign) +
            ") and sample size (" + std::to_string(S) + ") do not match.");
  }
  if (srcFile->hmmio == nullptr || !srcFile->hmmio->Seek(srcFile->dataOffset)) {
    LogLine("Warning: seek error in source file.");
  }
  if (fseeko(dstFile, 46, SEEK_SET) != 0) LogLine("Warning: seek error in dst file.");

  // A stop request ends the conversion between two blocks: a long
  // recording must not keep the user waiting for the rest of it.
  const auto stopped = [status] {
    if (GetUserAbort() == 0) return false;
    if (*status == 0) {
      LogLine("Format conversion stopped by the user");
      *status = static_cast<int>(kWioAborted);
    }
    return true;
  };
  for (int i = 0; i < n && *status == 0 && !stopped(); ++i) {
    run.block(i, &n, status, &B, &D, srcFormat, dstFormat, srcFile, dstFile);
  }
  if (srcFormat->nSamplesPerSec != dstFormat->nSamplesPerSec && n >= 2) {
    for (int i = 0; i < n && *status == 0 && !stopped(); ++i) {
      run.junction(i, &n, status, &B, &D, srcFormat, dstFormat, srcFile, dstFile);
    }
  }
  // Whatever the passes wrote past the expected end (the full-length last
  // block, the last junction window) is cut off; the stream's buffered bytes
  // go out first so that none of them lands past the new end afterwards.
  // Bytes the flush could not write are dropped by the stream, so a failure
  // here (or one the stream met earlier unseen) is the conversion's failure.
  errno = 0;
  if ((std::fflush(dstFile) != 0 || std::ferror(dstFile) != 0) && *status == 0) {
    const int err = errno;
    LogLine(std::string("Error writing destination file: ") + std::strerror(err));
    *status = static_cast<int>(kWioFileError);
  }
  // A failure is not reported here: the caller measures the file afterwards.
  [[maybe_unused]] const int cut = ftruncate(fileno(dstFile), static_cast<off_t>(expectedLength));
  return *status;
}

}  // namespace velmarod
