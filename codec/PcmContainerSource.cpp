/*
 * Checks whether a W64 or CAF file has a usable PCM layout and copies its samples into a canonical
 * 44-byte WAV. ReadableLayout is the shared gate for both public functions. WritePcmContainerAsWav
 * sizes the header to whole frames, then streams blocks that ToWavSamples puts into WAV's byte
 * order and 8-bit offset.
 */
#include "codec/PcmContainerSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/length/ByteReader.h"
#include "codec/length/Readers.h"
#include "core/AudioError.h"
#include "core/RunFlags.h"

namespace velmarod {

namespace {

// A layout passes only with a format tag, a data chunk, nonzero channels and rate, and no read
// error while parsing.
bool ReadableLayout(const std::string& path, length::PcmLayout& layout) {
  length::ByteReader bytes(path);
  return bytes.IsOpen() && length::ReadPcmLayout(bytes, layout) && layout.formatTag != 0 && layout.haveData &&
         layout.channels != 0 && layout.rate != 0 && bytes.ReadError().empty();
}

// Appends the low bytes of v, least significant first: v=0x1234 with bytes=2 gives 0x34, 0x12.
void PutLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The canonical 44-byte header of a WAV file of dataBytes.
std::vector<uint8_t> WavHeaderOf(const length::PcmLayout& l, uint32_t dataBytes) {
  std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
  // RIFF counts everything after its own 8 bytes: 36 header bytes plus the data.
  PutLe(h, 36 + dataBytes, 4);
  for (const char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) h.push_back(static_cast<uint8_t>(c));
  PutLe(h, 16, 4);
  PutLe(h, l.formatTag, 2);
  PutLe(h, l.channels, 2);
  PutLe(h, l.rate, 4);
  // Byte rate: 44100 Hz stereo 16-bit gives FrameBytes 4, so 176400.
  PutLe(h, l.rate * l.FrameBytes(), 4);
  PutLe(h, l.FrameBytes(), 2);
  PutLe(h, l.bits, 2);
  for (const char c : {'d', 'a', 't', 'a'}) h.push_back(static_cast<uint8_t>(c));
  PutLe(h, dataBytes, 4);
  return h;
}

// Samples of sampleBytes each into WAV's order and offset, in place.
void ToWavSamples(uint8_t* p, size_t n, const length::PcmLayout& l) {
  const size_t sampleBytes = l.bits / 8;
  if (l.bigEndian && sampleBytes > 1) {
    for (size_t i = 0; i + sampleBytes <= n; i += sampleBytes) std::reverse(p + i, p + i + sampleBytes);
  }
  // XOR 0x80 turns signed into offset form: -128 becomes 0, 0 becomes 128.
  if (sampleBytes == 1 && l.signed8) {
    for (size_t i = 0; i < n; ++i) p[i] ^= 0x80;
  }
}

}  // namespace

bool IsReadablePcmContainer(const std::string& path) {
  length::PcmLayout layout;
  return ReadableLayout(path, layout);
}

bool WritePcmContainerAsWav(const std::string& path, const std::string& wavPath) {
  length::PcmLayout l;
  if (!ReadableLayout(path, l)) return false;
  const uint64_t frameBytes = l.FrameBytes();
  // Rounds down to whole frames: 1003 present bytes in 4-byte frames give 1000.
  const uint64_t dataBytes = l.presentBytes / frameBytes * frameBytes;
  // A RIFF form counts its bytes in 32 bits.
  if (dataBytes == 0 || dataBytes > 0xFFFFFFFFu - 36) return false;
  FILE* out = std::fopen(wavPath.c_str(), "wb");
  if (out == nullptr) return false;
  const std::vector<uint8_t> header = WavHeaderOf(l, static_cast<uint32_t>(dataBytes));
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  if (!ok) NoteDiskFullWrite(errno, wavPath);
  length::ByteReader bytes(path);
  // Blocks of whole frames, so that no sample is split between two.
  const size_t block = static_cast<size_t>(std::max<uint64_t>(1, (size_t{1} << 18) / frameBytes) * frameBytes);
  std::vector<uint8_t> samples;
  for (uint64_t done = 0; ok && done < dataBytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block, dataBytes - done));
    samples = bytes.Copy(l.dataOffset + done, want);
    // A short copy, where the file holds less than its layout states, or a Stop ends the copy with
    // false.
    ok = samples.size() == want && GetUserAbort() == 0;
    if (!ok) break;
    ToWavSamples(samples.data(), samples.size(), l);
    ok = std::fwrite(samples.data(), 1, samples.size(), out) == samples.size();
    if (!ok) NoteDiskFullWrite(errno, wavPath);
    done += want;
  }
  if (std::fclose(out) != 0) {
    NoteDiskFullWrite(errno, wavPath);
    ok = false;
  }
  return ok;
}

}  // namespace velmarod
