// WavPack: libwavpack checks the CRC of the samples of every block it
// unpacks (and the checksum of the coded bytes that newer encoders add) and
// counts the blocks that fail; the MD5 checksum of the whole recording, where
// the encoder stored one, is computed here from the samples as a WAV file
// holds them, as the encoder computed it.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/SampleChecksums.h"
#include "codec/length/Checksums.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/RunFlags.h"

namespace velmarod {

namespace {

// Samples of each channel unpacked at a time, at most.
constexpr uint32_t kStretchFrames = 4096;
constexpr size_t kMd5Bytes = 16;
// The qualify-mode bits of audio that a WAV file does not hold as it is
// (big-endian, signed bytes, unsigned words, channels reordered, DSD): its
// encoder keeps their MD5 checksum where libwavpack gives it only to a
// reader that asks for such data.
constexpr int kNonWavDataModes = 0xFF;

struct ContextCloser {
  void operator()(WavpackContext* c) const { WavpackCloseFile(c); }
};

// The samples as the WAV file the encoder read held them: little-endian,
// bytesPerSample bytes each, 8-bit ones unsigned.
void AsWavBytes(const int32_t* samples, size_t count, int bytesPerSample, std::vector<uint8_t>& out) {
  out.resize(count * static_cast<size_t>(bytesPerSample));
  uint8_t* d = out.data();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(samples[i]) + (bytesPerSample == 1 ? 0x80u : 0u);
    for (int b = 0; b < bytesPerSample; ++b) *d++ = static_cast<uint8_t>(v >> (8 * b));
  }
}

// The layout of the samples libwavpack unpacks, as a WAV file holds them:
// 8-bit unsigned, 16-bit, 24-bit ones as the high bytes of 32-bit samples,
// 32-bit integers or floats.
DecodedLayout LayoutOf(WavpackContext* wpc, int channels, int bytesPerSample) {
  DecodedLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.rate = WavpackGetSampleRate(wpc);
  layout.isFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
  layout.bits = static_cast<uint16_t>(bytesPerSample == 3 ? 32 : 8 * bytesPerSample);
  layout.shift = bytesPerSample == 3 ? 8 : 0;
  const int64_t total = WavpackGetNumSamples64(wpc);
  layout.totalFrames = total > 0 ? static_cast<uint64_t>(total) : 0;
  return layout;
}

// What a decoding found beyond its answer, for the verdict on a correction
// file.
struct Unpacked {
  bool opened = false;
  std::string openError;
  int mode = 0;
  int errors = 0;  // blocks whose checksums failed
  bool md5Failed = false;
};

// Decodes the file at path, opened with openFlags (OPEN_WVC: with its
// correction file, where libwavpack finds one), and checks its checksums.
SampleChecksums Check(const std::string& path, int openFlags, DecodedSamplesSink* sink, Unpacked& u) {
  SampleChecksums result;
  char error[128] = "";
  const std::unique_ptr<WavpackContext, ContextCloser> wpc(WavpackOpenFileInput(path.c_str(), error, openFlags, 0));
  if (!wpc) {
    u.openError = error;
    result.checked = "its blocks";
    result.damaged = Format("its blocks could not be read to check their checksums (%s)", error);
    return result;
  }
  u.opened = true;
  u.mode = WavpackGetMode(wpc.get());
  const int channels = std::max(1, WavpackGetNumChannels(wpc.get()));
  const int bytesPerSample = std::clamp(WavpackGetBytesPerSample(wpc.get()), 1, 4);
  const uint32_t rate = WavpackGetSampleRate(wpc.get());
  const int mode = WavpackGetMode(wpc.get());
  // A lossy file's checksum is of the lossless original, which its
  // correction file alone brings back.
  const bool md5 = (mode & MODE_MD5) != 0 && (mode & MODE_LOSSLESS) != 0 &&
                   (WavpackGetQualifyMode(wpc.get()) & kNonWavDataModes) == 0;
  if (sink != nullptr && !sink->Begin(LayoutOf(wpc.get(), channels, bytesPerSample))) {
    result.sinkEnded = true;
    return result;
  }
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> digest(md5 ? g_checksum_new(G_CHECKSUM_MD5) : nullptr,
                                                                &g_checksum_free);
  std::vector<int32_t> samples(size_t{kStretchFrames} * static_cast<size_t>(channels));
  std::vector<uint8_t> wavBytes;
  int errors = 0;
  uint64_t firstError = 0;
  uint64_t reached = 0;  // past the last sample unpacked
  // The block being unpacked: a stretch never goes past its end, so that a
  // block whose checksum fails (when it is read, or when its last sample is
  // unpacked) is the one its stretch lies in. A stretch that reaches the end
  // of a block is followed by one sample alone, which reads the next block.
  // libwavpack gives the samples of a block whose checksum fails as silence.
  uint64_t blockStart = 0, blockEnd = 0;
  CheckPace pace;
  for (;;) {
    if (!pace.GoOn()) {
      result.stopped = true;
      return result;
    }
    const uint64_t from = static_cast<uint64_t>(std::max<int64_t>(WavpackGetSampleIndex64(wpc.get()), 0));
    const bool nextBlock = from >= blockEnd;
    const uint32_t want = nextBlock ? 1 : static_cast<uint32_t>(std::min<uint64_t>(kStretchFrames, blockEnd - from));
    const uint32_t got = WavpackUnpackSamples(wpc.get(), samples.data(), want);
    if (got == 0) break;
    if (nextBlock) {
      const uint32_t blockSamples = WavpackGetNumSamplesInFrame(wpc.get());
      blockStart = from;
      blockEnd = from + (blockSamples != 0 && blockSamples != UINT32_MAX ? blockSamples : got);
    }
    reached = from + got;
    const int now = WavpackGetNumErrors(wpc.get());
    if (now != 0 && errors == 0) firstError = blockStart;
    errors = now;
    if (digest) {
      AsWavBytes(samples.data(), size_t{got} * static_cast<size_t>(channels), bytesPerSample, wavBytes);
      g_checksum_update(digest.get(), wavBytes.data(), static_cast<gssize>(wavBytes.size()));
    }
    if (sink != nullptr && !sink->Take(samples.data(), got)) {
      result.stopped = GetUserAbort() != 0;
      result.sinkEnded = !result.stopped;
      return result;
    }
  }
  result.checked = "the CRCs of its blocks";
  u.errors = errors;
  if (errors != 0) {
    result.damaged = length::FailedChecksumsText(static_cast<uint64_t>(errors), "block", "blocks",
                                                 firstError, rate);
  }
  unsigned char stored[kMd5Bytes] = {};
  // A file cut short (told by its length) unpacks to less than its
  // checksum is of.
  const int64_t total = WavpackGetNumSamples64(wpc.get());
  const bool whole = total < 0 || reached >= static_cast<uint64_t>(total);
  if (digest && WavpackGetMD5Sum(wpc.get(), stored) != 0) {
    result.checked += " and the MD5 checksum of its audio";
    uint8_t computed[kMd5Bytes] = {};
    gsize length = sizeof computed;
    g_checksum_get_digest(digest.get(), computed, &length);
    if (errors == 0 && whole && std::memcmp(computed, stored, kMd5Bytes) != 0) {
      result.damaged = "its audio does not match the MD5 checksum stored in it";
      u.md5Failed = true;
    }
  } else if (digest && errors == 0 && whole) {
    // Its header says it holds one, but no block brought it: the encoder
    // writes it in a block of its own after the audio, which a copy cut
    // there lost, with whatever else that block held.
    result.damaged = "the MD5 checksum of its audio, which it announces, is not in it: the file ends before it";
  }
  return result;
}

// The correction file at path as it is now, opened as a regular file; its
// path stays empty when there is none.
CorrectionFile CorrectionFileAt(const std::string& path) {
  CorrectionFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return file;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    file.path = path;
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    file.size = st.st_size;
    file.modified = st.st_mtim;
    file.content = ContentOfFile(fd, [] { return GetUserAbort() != 0; });
  }
  ::close(fd);
  return file;
}

void AddDamage(SampleChecksums& result, const std::string& damage) {
  result.damaged += (result.damaged.empty() ? "" : "; ") + damage;
}

}  // namespace

std::string WavPackCorrectionFileOf(const std::string& path) { return path + "c"; }

SampleChecksums CheckWavPackSamples(const std::string& path, DecodedSamplesSink* sink) {
  // A correction file is looked at before the decoding opens it: what is
  // known of it is what was decoded.
  const CorrectionFile correction = CorrectionFileAt(WavPackCorrectionFileOf(path));
  Unpacked u;
  if (correction.path.empty()) return Check(path, 0, sink, u);
  const std::string name = GetFileNamePart(correction.path);
  SampleChecksums result = Check(path, OPEN_WVC, sink, u);
  if (!u.opened) {
    // A correction file libwavpack refuses (not one, or cut within its
    // first block) makes it refuse the pair: the file alone is decoded, and
    // what it lacks is said.
    Unpacked alone;
    result = Check(path, 0, sink, alone);
    if (!alone.opened || (alone.mode & MODE_HYBRID) == 0) return result;
    result.correction = correction;
    AddDamage(result, Format("its correction file %s could not be read (%s), so only the lossy part of the "
                             "recording was restored",
                             name, u.openError));
    return result;
  }
  // A lossless file has no correction file: one of its name beside it is
  // no part of it.
  if ((u.mode & MODE_HYBRID) == 0) return result;
  result.correction = correction;
  if (result.stopped || result.sinkEnded) return result;
  if ((u.mode & MODE_WVC) == 0) {
    AddDamage(result, Format("its correction file %s holds no correction for it, so only the lossy part of the "
                             "recording was restored",
                             name));
    return result;
  }
  result.checked += Format(", with the corrections of its correction file %s", name);
  if (u.md5Failed) {
    result.damaged = Format("its audio, with the corrections of its correction file %s, does not match the MD5 "
                            "checksum stored in it",
                            name);
    return result;
  }
  if (u.errors == 0) return result;
  // A block fails with the corrections of its correction file: the lossy
  // file alone tells which of the two is damaged (only for a pair that is
  // damaged, the one decoding more it costs).
  Unpacked lossyOnly;
  const SampleChecksums alone = Check(path, 0, nullptr, lossyOnly);
  if (alone.stopped) {
    result.stopped = true;
    return result;
  }
  if (alone.damaged.empty()) {
    result.damaged = Format("its correction file %s is damaged or cut short: %s", name, result.damaged);
  }
  return result;
}

}  // namespace velmarod
