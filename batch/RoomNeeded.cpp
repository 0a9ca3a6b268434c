#include "batch/RoomNeeded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "batch/SampleTypeChoice.h"
#include "codec/SourceLength.h"
#include "codec/SourceStatement.h"
#include "codec/WavSourceLength.h"
#include "core/Paths.h"
#include "core/RunFlags.h"
#include "dsp/SampleTypes.h"
#include "dsp/WavImage.h"

namespace velmarod {

namespace {

// The layout of one frame of a WAV: its channels, its bytes and its rate.
struct FrameLayout {
  uint16_t channels = 0;
  uint32_t bytes = 0;
  uint32_t rate = 0;
};

// The header of the temporary WAV, when its writer put one there.
bool TemporaryWavLayout(const std::string& temporary, FrameLayout& layout, uint64_t* fileBytes = nullptr) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  WavImageHeader h{};
  struct stat st {};
  const bool read = ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!read || std::memcmp(h.riffId, "RIFF", 4) != 0 || std::memcmp(h.waveId, "WAVE", 4) != 0 ||
      std::memcmp(h.fmtId, "fmt ", 4) != 0 || h.format.nChannels == 0 || h.format.nBlockAlign == 0 ||
      h.format.nBlockAlign % h.format.nChannels != 0 || h.format.nSamplesPerSec == 0) {
    return false;
  }
  layout.channels = h.format.nChannels;
  layout.bytes = h.format.nBlockAlign;
  layout.rate = h.format.nSamplesPerSec;
  if (fileBytes != nullptr) *fileBytes = static_cast<uint64_t>(st.st_size);
  return true;
}

// The channels of the first MPEG-audio frame of the file: after an ID3v2
// tag, the first frame sync whose header is a valid one (a layer, a bit rate
// and a sampling rate); its mode says one channel or two. 0 when none is
// found in the first 64 KB after the tag.
uint16_t MpegChannels(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  uint8_t tag[10] = {};
  uint64_t start = 0;
  if (::pread(fd, tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag) && std::memcmp(tag, "ID3", 3) == 0 &&
      ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) == 0) {
    start = 10 + ((uint64_t{tag[6]} << 21) | (uint64_t{tag[7]} << 14) | (uint64_t{tag[8]} << 7) | tag[9]) +
            ((tag[5] & 0x10) != 0 ? 10 : 0);
  }
  static constexpr size_t kLook = 64 * 1024;
  uint8_t bytes[kLook + 4];
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(start));
  ::close(fd);
  for (ssize_t i = 0; i + 4 <= got; ++i) {
    const uint8_t* h = bytes + i;
    const bool sync = h[0] == 0xFF && (h[1] & 0xE0) == 0xE0;
    const int version = (h[1] >> 3) & 3;  // 1 is reserved
    const int layer = (h[1] >> 1) & 3;    // 0 is reserved
    const int bitrate = h[2] >> 4;        // 15 is invalid
    const int rate = (h[2] >> 2) & 3;     // 3 is reserved
    if (sync && version != 1 && layer != 0 && bitrate != 15 && rate != 3) return (h[3] >> 6) == 3 ? 1 : 2;
  }
  return 0;
}

// The layout the temporary WAV of source gets, from the source's own words
// and the run's sample type, when its header is not there to say it.
bool SourceLayout(const std::string& source, FrameLayout& layout) {
  uint16_t channels = 0;
  WavSourceLength wav;
  if (ReadWavSourceLength(source, wav)) {
    channels = wav.channels;
    layout.rate = wav.sampleRate;
  } else if (const SourceStatement stated = ReadSourceStatement(source, [] { return GetUserAbort() != 0; });
             stated.totalStated) {
    channels = stated.channels;
    layout.rate = stated.rate;
  } else {
    const std::string extension = GetExtensionUpper(source);
    if (extension == "MP3" || extension == "MP2" || extension == "MPA") channels = MpegChannels(source);
  }
  // Sources of more channels are refused before any is written.
  if (channels == 0 || channels > 2) return false;
  layout.channels = channels;
  layout.bytes = channels * SampleBytes(ChooseParseSampleType(source));
  return true;
}

}  // namespace

uint64_t TemporaryWavBytesNeeded(const std::string& source, const std::string& temporary) {
  // The layout the run decodes the source to; a decoder tried after the
  // first one failed may have written another (wider) one, which is what
  // the temporary WAV's header then says.
  FrameLayout layout;
  if (!SourceLayout(source, layout) && !TemporaryWavLayout(temporary, layout)) return 0;
  uint64_t frames = 0;
  uint32_t rate = 0;
  const SourceLength length = ReadSourceLength(source);
  WavSourceLength wav;
  if (length.counted && length.rate != 0) {
    frames = length.samples;
    rate = length.rate;
  } else if (ReadWavSourceLength(source, wav) && wav.blockAlign != 0 && wav.sampleRate != 0) {
    frames = wav.dataBytes / wav.blockAlign;
    rate = wav.sampleRate;
  } else {
    return 0;
  }
  // Decoded at the temporary WAV's own rate, where its header gives one.
  if (layout.rate != 0 && layout.rate != rate) {
    frames = static_cast<uint64_t>(static_cast<long double>(frames) * layout.rate / rate);
  }
  return kWavHeaderBytes + frames * layout.bytes;
}

uint64_t Mp3BytesExpected(const std::string& temporary, int32_t kbps) {
  FrameLayout layout;
  uint64_t size = 0;
  if (kbps <= 0 || !TemporaryWavLayout(temporary, layout, &size) || size < kWavHeaderBytes) return 0;
  const long double seconds =
      static_cast<long double>((size - kWavHeaderBytes) / layout.bytes) / static_cast<long double>(layout.rate);
  return static_cast<uint64_t>(seconds * kbps * 1000 / 8 + 0.5L);
}

std::string RoomText(uint64_t bytes) {
  char text[64];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 999500) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1e3);
  } else if (bytes < 999950000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

}  // namespace velmarod
