#include "waveconv/WavConversion.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "dsp/SampleFormatCode.h"
#include "dsp/WaveFile.h"
#include "waveconv/ConversionDriver.h"
#include "core/OwnFileMark.h"
#include "core/OwnedResources.h"

namespace velmarod {
namespace {

// The largest data size a WAV header can state: the RIFF size, data + 38,
// must fit its 32-bit field too.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 38;
constexpr uint32_t kMaxSampleRate = 0x7FFFFFFFu;

using Driver = int (*)(const WaveFormatEx*, wioFile*, const WaveFormatEx*, std::FILE*, int*);

template <size_t... I>
constexpr std::array<Driver, 144> MakeDrivers(std::index_sequence<I...>) {
  return {&wioConvert<FrameOf<I / 12 + 1>, FrameOf<I % 12 + 1>>...};
}

constexpr std::array<Driver, 144> kDrivers = MakeDrivers(std::make_index_sequence<144>{});

// The format checks, source then destination, each in the order tag, bits,
// channels; logs the first refusal.
bool FormatRefused(const WaveFormatEx& wf, const std::string& side, const std::string& floatSide) {
  if (wf.wFormatTag != kWaveFormatPcm && wf.wFormatTag != kWaveFormatIeeeFloat) {
    LogLine(side + " must be PCM or FLOAT in wioWAV2WAV");
    return true;
  }
  // 8-bit PCM is read and written like the wider kinds: it is a standard
  // WAV layout that recordings and their restorations are kept in.
  if (wf.wFormatTag == kWaveFormatPcm && wf.wBitsPerSample != 8 && wf.wBitsPerSample != 16 &&
      wf.wBitsPerSample != 24 && wf.wBitsPerSample != 32) {
    LogLine(side + " must be 8, 16, 24 or 32 bits in wioWAV2WAV");
    return true;
  }
  if (wf.wFormatTag == kWaveFormatIeeeFloat && wf.wBitsPerSample != 32 && wf.wBitsPerSample != 64) {
    LogLine(floatSide + " must be 32 or 64 bits in wioWAV2WAV");
    return true;
  }
  if (wf.nChannels != 1 && wf.nChannels != 2) {
    LogLine(side + " must have 1 or 2 channels in wioWAV2WAV");
    return true;
  }
  return false;
}

// Values the conversion divides by or multiplies into 32-bit sizes.
bool LayoutRefused(const WaveFormatEx& wf, const std::string& side) {
  if (wf.nSamplesPerSec == 0 || wf.nSamplesPerSec > kMaxSampleRate) {
    LogLine(side + " sample rate " + std::to_string(wf.nSamplesPerSec) +
            " Hz is not supported in wioWAV2WAV (1 to 2147483647 Hz)");
    return true;
  }
  const uint32_t frameBytes = GetFrameBytes(SampleFormatCodeOf(wf));
  if (wf.nBlockAlign != frameBytes) {
    LogLine(side + " block alignment " + std::to_string(wf.nBlockAlign) + " does not match " +
            std::to_string(wf.nChannels) + " channel(s) of " + std::to_string(wf.wBitsPerSample) +
            " bits in wioWAV2WAV (expected " + std::to_string(frameBytes) + ")");
    return true;
  }
  return false;
}

// A source whose file is shorter than its data chunk, or whose frame count
// promises more frames than the data holds, would convert as silence where
// its audio is missing: it is refused instead.
bool SourceRefused(const WaveFormatEx& srcFormat, const wioFile& source) {
  const RiffReader* reader = source.hmmio;
  if (reader == nullptr || source.dataOffset < 8) return false;  // the seek check reports it
  uint8_t sizeField[4] = {0, 0, 0, 0};
  uint32_t declared = source.dataBytes;
  if (reader->ReadAt(source.dataOffset - 4, sizeField, 4) == 4) {
    declared = static_cast<uint32_t>(sizeField[0]) | (static_cast<uint32_t>(sizeField[1]) << 8) |
               (static_cast<uint32_t>(sizeField[2]) << 16) | (static_cast<uint32_t>(sizeField[3]) << 24);
  }
  const int64_t present = reader->FileSize() - source.dataOffset;
  const uint64_t frameBytes =
      static_cast<uint64_t>(static_cast<uint32_t>(source.frameCount)) * srcFormat.nBlockAlign;
  if (present < static_cast<int64_t>(declared) || frameBytes > source.dataBytes) {
    LogLine("Src file ends before the end of its data in wioWAV2WAV (" +
            std::to_string(present < 0 ? 0 : present) + " bytes present, " +
            std::to_string(std::max<uint64_t>(declared, frameBytes)) + " bytes expected)");
    return true;
  }
  return false;
}

bool SizeRefused(const WaveFormatEx& srcFormat, const wioFile& source, const WaveFormatEx& dstFormat) {
  const uint64_t frames = ConvertedFrameCount(static_cast<uint32_t>(source.frameCount),
                                              srcFormat.nSamplesPerSec, dstFormat.nSamplesPerSec);
  const uint64_t bytes = frames * dstFormat.nBlockAlign;
  if (bytes > kMaxDataBytes) {
    LogLine("Dst would hold " + std::to_string(bytes) +
            " bytes of data, more than a WAV file can hold, in wioWAV2WAV");
    return true;
  }
  return false;
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

std::array<uint8_t, 46> MakeHeader(const WaveFormatEx& dst, uint32_t dataBytes, uint32_t riffBytes) {
  std::array<uint8_t, 46> h{};
  const uint16_t blockAlign = static_cast<uint16_t>(dst.wBitsPerSample * dst.nChannels / 8);
  std::memcpy(&h[0], "RIFF", 4);
  PutU32(&h[4], riffBytes);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  PutU32(&h[16], 18);
  PutU16(&h[20], dst.wFormatTag);
  PutU16(&h[22], dst.nChannels);
  PutU32(&h[24], dst.nSamplesPerSec);
  PutU32(&h[28], static_cast<uint32_t>(blockAlign) * dst.nSamplesPerSec);
  PutU16(&h[32], blockAlign);
  PutU16(&h[34], dst.wBitsPerSample);
  PutU16(&h[36], 0);
  std::memcpy(&h[38], "data", 4);
  PutU32(&h[42], dataBytes);
  return h;
}

}  // namespace

int wioWAV2WAV(const WaveFormatEx& srcFormat, wioFile& source, const WaveFormatEx& dstFormat,
               const std::string& dstPath) {
  int status = static_cast<int>(kWioGeneralError);
  if (FormatRefused(srcFormat, "Src", "Float src") || FormatRefused(dstFormat, "Dst", "Float dst")) {
    return status;
  }
  if (LayoutRefused(srcFormat, "Src") || LayoutRefused(dstFormat, "Dst") || SourceRefused(srcFormat, source) ||
      SizeRefused(srcFormat, source, dstFormat)) {
    return status;
  }
  if (source.hmmio == nullptr || source.dataOffset <= 0 || !source.hmmio->Seek(source.dataOffset)) {
    LogLine("Seek error in wioWAV2WAV");
    return status;
  }

  OwnedFile file(dstPath, "w+b");
  std::FILE* dst = file.get();
  if (dst == nullptr) {
    const int err = errno;
    NoteDiskFullWrite(err, dstPath);
    LogLine("Cannot create \"" + dstPath + "\" in wioWAV2WAV. The system informs: " + std::strerror(err));
    return status;
  }

  // Until the samples are written, the sizes are those that tell the file
  // as the program's should the run be killed meanwhile (0 where the disk
  // keeps the program's mark otherwise).
  uint32_t placeholderRiff = 0, placeholderData = 0;
  PlaceholderWavSizes(dstPath, placeholderRiff, placeholderData);
  std::array<uint8_t, 46> header = MakeHeader(dstFormat, placeholderData, placeholderRiff);
  errno = 0;
  if (std::fwrite(header.data(), header.size(), 1, dst) != 1) {
    const int err = errno;
    NoteDiskFullWrite(err, dstPath);
    LogLine(std::string("Error writing hader to destination file: ") + std::strerror(err));
    status = static_cast<int>(kWioFileError);
  } else {
    const uint32_t srcCode = SampleFormatCodeOf(srcFormat);
    const uint32_t dstCode = SampleFormatCodeOf(dstFormat);
    status = kDrivers[(srcCode - 1) * 12 + (dstCode - 1)](&srcFormat, &source, &dstFormat, dst, &status);
    PumpPendingMessages();

    // Everything the stream still buffers is written out before the file is
    // measured, so that the length is the samples' and nothing lands past it later.
    if (std::fflush(dst) != 0) {
      const int err = errno;
      NoteDiskFullWrite(err, dstPath);
      LogLine(std::string("Error writing destination file in wioWAV2WAV: ") + std::strerror(err));
      if (status == 0) status = static_cast<int>(kWioFileError);
    }
    struct stat st {};
    const bool measured = fstat(fileno(dst), &st) == 0;
    const uint64_t length = measured ? static_cast<uint64_t>(st.st_size) : 0;
    if (!measured || length < 46 || length - 46 > kMaxDataBytes) {
      // No header can describe this file, and no size derived from it is trimmed to.
      LogLine("Cannot get a valid destination length in wioWAV2WAV");
      if (status == 0) status = static_cast<int>(kWioBadSize);
    }
    const uint32_t dataBytes = measured && length >= 46 && length - 46 <= kMaxDataBytes
                                   ? static_cast<uint32_t>(length - 46)
                                   : 0;
    // The token goes after the samples before the real sizes take the
    // placeholders' place in the header: the file carries it in one place or
    // the other at every instant, should the run be killed in between. The
    // sizes count the samples alone, and no reader looks past them.
    const off_t tokenBytes =
        status == 0 && measured && PutOwnFileToken(fileno(dst)) ? static_cast<off_t>(kOwnFileTokenTailBytes) : 0;
    header = MakeHeader(dstFormat, dataBytes, dataBytes + 38);
    errno = 0;
    if (fseeko(dst, 0, SEEK_SET) != 0 || std::fwrite(header.data(), header.size(), 1, dst) != 1 ||
        std::fflush(dst) != 0) {
      status = static_cast<int>(kWioDiskFull);
      NoteDiskFullWrite(errno, dstPath);
      LogLine("Cannot adjust file header in wioWAV2WAV");
    }
    if (status == 0 && ftruncate(fileno(dst), static_cast<off_t>(dataBytes) + 46 + tokenBytes) != 0) {
      const int err = errno;
      NoteDiskFullWrite(err, dstPath);
      LogLine(std::string("Error writing destination file in wioWAV2WAV: ") + std::strerror(err));
      status = static_cast<int>(kWioFileError);
    }
  }
  if (!file.Close() && status == 0) {
    const int err = errno;
    NoteDiskFullWrite(err, dstPath);
    LogLine(std::string("Error writing destination file in wioWAV2WAV: ") + std::strerror(err));
    status = static_cast<int>(kWioFileError);
  }
  if (status != 0) std::remove(dstPath.c_str());
  return status;
}

}  // namespace velmarod
