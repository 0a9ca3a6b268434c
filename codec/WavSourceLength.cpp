#include "codec/WavSourceLength.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "codec/SourceLength.h"
#include "core/Format.h"
#include "dsp/WavImage.h"
#include "dsp/WaveFile.h"
#include "dsp/WaveFormat.h"
#include "platform/RiffReader.h"

namespace velmarod {

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
// A header is a few chunks at the start of the file; a walk through more of
// them than this is no header.
constexpr int kMostChunks = 1000;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Reads exactly count bytes at offset.
bool ReadExactly(int fd, int64_t offset, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, static_cast<uint8_t*>(buffer) + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Walks the chunks of the WAVE form that starts at offset 12.
bool WalkHeader(int fd, int64_t fileSize, bool rf64, WavSourceLength& length) {
  bool haveFormat = false;
  bool haveData = false;
  bool haveDs64 = false;
  uint64_t ds64DataBytes = 0;
  int64_t pos = 12;
  for (int chunks = 0; chunks < kMostChunks && pos + 8 <= fileSize && !(haveFormat && haveData); ++chunks) {
    uint8_t head[8];
    if (!ReadExactly(fd, pos, head, sizeof head)) return false;
    const uint32_t size = Le32(head + 4);
    const int64_t payload = pos + 8;
    const int64_t inFile = fileSize - payload;
    uint64_t chunkBytes = size;
    if (std::memcmp(head, "ds64", 4) == 0 && rf64 && size >= 24 && inFile >= 24) {
      uint8_t sizes[24];
      if (!ReadExactly(fd, payload, sizes, sizeof sizes)) return false;
      ds64DataBytes = Le64(sizes + 8);
      haveDs64 = true;
    } else if (std::memcmp(head, "fmt ", 4) == 0 && !haveFormat) {
      if (size < 16 || inFile < 16) return false;
      uint8_t format[26] = {};
      const size_t want = size >= 26 && inFile >= 26 ? 26 : 16;
      if (!ReadExactly(fd, payload, format, want)) return false;
      length.formatTag = Le16(format);
      length.channels = Le16(format + 2);
      length.sampleRate = Le32(format + 4);
      length.blockAlign = Le16(format + 12);
      length.bitsPerSample = Le16(format + 14);
      // An extensible block names its layout in its sub-format.
      if (length.formatTag == kWaveFormatExtensible && want == 26) length.formatTag = Le16(format + 24);
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0 && !haveData) {
      if (size == kUnknownSize) {
        // RF64 gives the size in its ds64 chunk; a plain RIFF written as a
        // stream runs to the end of the file.
        chunkBytes = rf64 && haveDs64 ? ds64DataBytes : static_cast<uint64_t>(std::max<int64_t>(inFile, 0));
      }
      length.dataBytes = std::min<uint64_t>(chunkBytes, static_cast<uint64_t>(std::max<int64_t>(inFile, 0)));
      length.dataOffset = payload;
      haveData = true;
    } else if (size == kUnknownSize && rf64) {
      return false;  // a chunk whose size lies in the ds64 table: no header this reader walks
    }
    const uint64_t step = 8 + chunkBytes + (chunkBytes & 1u);
    if (step > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - pos)) break;
    pos += static_cast<int64_t>(step);
  }
  return haveFormat && haveData;
}

}  // namespace

bool ReadWavSourceLength(const std::string& path, WavSourceLength& length) {
  length = WavSourceLength{};
  // Never waits on a pipe or a device: only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  uint8_t form[12];
  ok = ok && ReadExactly(fd, 0, form, sizeof form) && std::memcmp(form + 8, "WAVE", 4) == 0;
  if (ok) {
    length.rf64 = std::memcmp(form, "RF64", 4) == 0 || std::memcmp(form, "BW64", 4) == 0;
    ok = (length.rf64 || std::memcmp(form, "RIFF", 4) == 0) &&
         WalkHeader(fd, static_cast<int64_t>(st.st_size), length.rf64, length);
  }
  ::close(fd);
  return ok;
}

uint64_t SmallestTemporaryWavBytes(const WavSourceLength& source, uint16_t targetChannels, uint32_t targetRate,
                                   uint16_t targetBits) {
  const bool layoutKnown = source.formatTag == kWaveFormatPcm || source.formatTag == kWaveFormatIeeeFloat;
  if (!layoutKnown || source.channels == 0 || source.sampleRate == 0 || source.bitsPerSample == 0 ||
      source.bitsPerSample % 8 != 0 || source.blockAlign != source.channels * source.bitsPerSample / 8 ||
      targetChannels == 0 || targetRate == 0 || targetBits == 0) {
    return 0;
  }
  const uint64_t frames = source.dataBytes / source.blockAlign;
  const uint32_t rate = std::min(source.sampleRate, targetRate);
  const uint64_t channels = std::min(source.channels, targetChannels);
  const uint64_t bytesPerSample = targetBits / 8;
  // Fewer frames at a lower rate; one second of them less, for the ends of
  // the resampler's filter.
  long double outFrames = static_cast<long double>(frames);
  if (rate != source.sampleRate) {
    outFrames = std::floor(outFrames * rate / source.sampleRate) - rate;
    if (outFrames < 0) outFrames = 0;
  }
  const long double bytes = kWavHeaderBytes + outFrames * static_cast<long double>(channels * bytesPerSample);
  if (bytes >= static_cast<long double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(bytes);
}

namespace {

// The sizes of a RIFF WAVE header, read without trusting the size of its
// form: what a header that cannot be read as one holds.
struct WavHeaderSizes {
  bool riffWave = false;
  uint32_t formBytes = 0;
  bool haveFormat = false;
  bool haveData = false;
  uint32_t dataBytes = 0;
  int64_t dataOffset = 0;  // where its data chunk's payload begins
  int64_t dataEnd = 0;  // where its data chunk's payload ends, by its size
  int64_t fileBytes = 0;
};

WavHeaderSizes ReadWavHeaderSizes(const std::string& path) {
  WavHeaderSizes sizes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sizes;
  struct stat st {};
  uint8_t form[12];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadExactly(fd, 0, form, sizeof form) &&
      std::memcmp(form, "RIFF", 4) == 0 && std::memcmp(form + 8, "WAVE", 4) == 0) {
    sizes.riffWave = true;
    sizes.formBytes = Le32(form + 4);
    sizes.fileBytes = static_cast<int64_t>(st.st_size);
    int64_t pos = 12;
    for (int chunks = 0; chunks < kMostChunks && pos + 8 <= sizes.fileBytes && !sizes.haveData; ++chunks) {
      uint8_t head[8];
      if (!ReadExactly(fd, pos, head, sizeof head)) break;
      const uint32_t size = Le32(head + 4);
      if (std::memcmp(head, "fmt ", 4) == 0) sizes.haveFormat = true;
      if (std::memcmp(head, "data", 4) == 0) {
        sizes.haveData = true;
        sizes.dataBytes = size;
        sizes.dataOffset = pos + 8;
        sizes.dataEnd = pos + 8 + static_cast<int64_t>(size);
      }
      pos += 8 + static_cast<int64_t>(size) + (size & 1u);
    }
  }
  ::close(fd);
  return sizes;
}

}  // namespace

namespace {

// The data size of sizes is unstated: 0xFFFFFFFF, or 0 while bytes follow it.
bool DataSizeUnstated(const WavHeaderSizes& sizes) {
  return sizes.riffWave && sizes.haveData &&
         (sizes.dataBytes == kUnknownSize || (sizes.dataBytes == 0 && sizes.dataEnd < sizes.fileBytes));
}

}  // namespace

std::string WavHeaderStatesNoLength(const std::string& path) {
  const WavHeaderSizes sizes = ReadWavHeaderSizes(path);
  return DataSizeUnstated(sizes) ? UnstatedSizeText("its data", sizes.dataBytes) : "";
}

int64_t StreamedWavAudioEnd(const std::string& path) {
  const WavHeaderSizes sizes = ReadWavHeaderSizes(path);
  if (!DataSizeUnstated(sizes)) return 0;
  RiffReader reader;
  if (!reader.Open(path) || reader.FileSize() != sizes.fileBytes) return 0;
  const int64_t end = StreamedDataEnd(reader, sizes.dataOffset);
  return end < sizes.fileBytes ? end : 0;
}

int64_t Rf64StatedAudioEnd(const std::string& path) {
  WavSourceLength length;
  if (!ReadWavSourceLength(path, length) || !length.rf64) return 0;
  // A ds64 chunk left as its writer put it before the audio (a size of 0, a
  // stream that could not go back to its header) states no end at all.
  if (length.dataBytes == 0 || !WavHeaderStatesNoLength(path).empty()) return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  const int64_t end = length.dataOffset + static_cast<int64_t>(length.dataBytes);
  return end < static_cast<int64_t>(st.st_size) ? end : 0;
}

std::string WavHeaderFault(const std::string& path) {
  if (std::string unstated = WavHeaderStatesNoLength(path); !unstated.empty()) return unstated;
  const WavHeaderSizes sizes = ReadWavHeaderSizes(path);
  if (sizes.riffWave && !sizes.haveFormat) return "its WAV header has no format chunk";
  if (sizes.riffWave && !sizes.haveData) return "its WAV header has no data chunk";
  if (sizes.riffWave && static_cast<int64_t>(sizes.formBytes) + 8 < sizes.dataEnd) {
    return Format("its WAV header gives its RIFF form a size of %u bytes, too few for the chunks in it",
                  sizes.formBytes);
  }
  return "its WAV header could not be read";
}

int64_t EndBeforeStrayBytes(const std::string& path) {
  RiffReader reader;
  uint8_t head[12];
  if (!reader.Open(path) || reader.ReadAt(0, head, sizeof head) != sizeof head ||
      std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return 0;
  }
  const int64_t fileBytes = reader.FileSize();
  int64_t pos = 12;
  while (fileBytes - pos >= 8) {
    uint8_t chunk[8];
    if (reader.ReadAt(pos, chunk, sizeof chunk) != sizeof chunk) return 0;
    const uint32_t size = Le32(chunk + 4);
    pos += 8 + static_cast<int64_t>(size) + (size & 1u);
  }
  return pos < fileBytes ? pos : 0;
}

}  // namespace velmarod
