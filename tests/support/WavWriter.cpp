/*
 * Writes WAV test files, as bytes or onto disk. WavHeader writes a RIFF head whose fmt chunk can
 * be padded past 16 bytes, and WavFileBytes and WritePcm16Wav put samples after it.
 * WriteSparseLargeWav writes a large RIFF or RF64 file: only the header and a few samples are
 * written, then resize_file extends the file to its full size without writing the rest.
 * WriteStereoTone makes a 44100 Hz stereo test signal and writes it through WritePcm16Wav.
 */
#include "support/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "support/FileBytes.h"

namespace velmarod::test {
namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// One byte at a time: GCC 12 warns wrongly about a ranged insert here at -O2.
void PutId(std::vector<uint8_t>& out, const char* id) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(id[k]));
}

}  // namespace

std::vector<uint8_t> WavHeader(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                               uint32_t fmtBytes) {
  // The bytes in one frame: 2 channels of 16 bits give 4, so the byte rate at 44100 Hz is 176400.
  const auto align = static_cast<uint16_t>(channels * bits / 8);
  std::vector<uint8_t> h;
  // Reserves exactly the header's length: 12 head bytes, an 8-byte fmt head and fmtBytes, plus the
  // 8-byte data head.
  h.reserve(20 + fmtBytes + 8);
  PutId(h, "RIFF");
  // The RIFF size counts "WAVE", the fmt chunk and the data chunk: for fmtBytes 16 and 100 data
  // bytes it is 4 + 8 + 16 + 8 + 100 = 136.
  PutLe(h, 4 + 8 + fmtBytes + 8 + dataBytes, 4);
  PutId(h, "WAVE");
  PutId(h, "fmt ");
  PutLe(h, fmtBytes, 4);
  PutLe(h, tag, 2);
  PutLe(h, channels, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * align, 4);
  PutLe(h, align, 2);
  PutLe(h, bits, 2);
  // Fills any fmt bytes beyond the 16 written above with zeros.
  for (uint32_t extra = 16; extra < fmtBytes; ++extra) h.push_back(0);
  PutId(h, "data");
  PutLe(h, dataBytes, 4);
  return h;
}

std::vector<uint8_t> WavFileBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                  const std::vector<uint8_t>& data, uint32_t fmtBytes) {
  std::vector<uint8_t> w = WavHeader(tag, channels, rate, bits, static_cast<uint32_t>(data.size()), fmtBytes);
  const size_t head = w.size();
  // resize and copy rather than insert: GCC 12 warns wrongly about the insert.
  w.resize(head + data.size());
  for (size_t i = 0; i < data.size(); ++i) w[head + i] = data[i];
  return w;
}

void WriteSparseLargeWav(const std::filesystem::path& path, bool rf64, uint16_t channels, uint32_t rate,
                         uint16_t bits, uint64_t dataBytes, const std::vector<uint8_t>& pcmAfterHeader) {
  // Passing 0 table entries gives a ds64 chunk with an empty table.
  WriteSparseLargeWav(path, LargeWavForm{rf64 ? "RF64" : "RIFF", 0}, channels, rate, bits, dataBytes,
                      pcmAfterHeader);
}

void WriteSparseLargeWav(const std::filesystem::path& path, const LargeWavForm& form, uint16_t channels,
                         uint32_t rate, uint16_t bits, uint64_t dataBytes,
                         const std::vector<uint8_t>& pcmAfterHeader) {
  // Any form name other than "RIFF" gets the RF64 layout with a ds64 chunk.
  const bool rf64 = std::string(form.form) != "RIFF";
  const auto align = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t ds64Bytes = 28 + 12 * form.tableEntries;
  // A RIFF header is 44 bytes. An RF64 header with no table is 12 + 8 + 28 + 8 + 16 + 8 = 80
  // bytes, and each table entry adds 12 bytes.
  const uint64_t headerBytes = rf64 ? 12 + 8 + ds64Bytes + 8 + 16 + 8 : 12 + 8 + 16 + 8;
  std::vector<uint8_t> h;
  PutId(h, form.form);
  PutLe(h, 0xFFFFFFFFu, 4);
  PutId(h, "WAVE");
  if (rf64) {
    // The RIFF size is the whole file length minus the first 8 bytes.
    const uint64_t riff = headerBytes - 8 + dataBytes;
    const uint64_t frames = align == 0 ? 0 : dataBytes / align;
    PutId(h, "ds64");
    PutLe(h, ds64Bytes, 4);
    // Each 64-bit value is written as its low 32 bits, then its high 32 bits.
    for (const uint64_t v : {riff, dataBytes, frames}) {
      PutLe(h, static_cast<uint32_t>(v), 4);
      PutLe(h, static_cast<uint32_t>(v >> 32), 4);
    }
    PutLe(h, form.tableEntries, 4);
    // Each table entry is "bext" with a 64-bit size of 602.
    for (uint32_t i = 0; i < form.tableEntries; ++i) {
      PutId(h, "bext");
      PutLe(h, 602, 4);
      PutLe(h, 0, 4);
    }
  }
  PutId(h, "fmt ");
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);
  PutLe(h, channels, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * align, 4);
  PutLe(h, align, 2);
  PutLe(h, bits, 2);
  PutId(h, "data");
  // Both 32-bit size fields hold 0xFFFFFFFF, so the real sizes can only come from ds64.
  PutLe(h, 0xFFFFFFFFu, 4);
  for (uint8_t b : pcmAfterHeader) h.push_back(b);
  WriteBytes(path, h);
  // Extends the file to the header plus the data without writing it. The length is never shorter
  // than the sample bytes already written.
  std::filesystem::resize_file(path, headerBytes + std::max<uint64_t>(dataBytes, pcmAfterHeader.size()));
}

std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b;
  b.reserve(samples.size() * 2);
  // The unsigned cast writes each sample's two's-complement bits little-endian, so -1 becomes FF
  // FF.
  for (int16_t s : samples) PutLe(b, static_cast<uint16_t>(s), 2);
  return b;
}

void WritePcm16Wav(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
                   const std::vector<int16_t>& samples) {
  WriteBytes(path, WavFileBytes(1, channels, rate, 16, Pcm16Bytes(samples)));
}

void WriteStereoTone(const std::filesystem::path& path, const StereoTone& tone) {
  const uint32_t rate = 44100;
  const auto frames = static_cast<uint32_t>(rate * tone.seconds);
  std::vector<int16_t> samples;
  samples.reserve(static_cast<size_t>(frames) * 2);
  uint32_t seed = 99;
  for (uint32_t i = 0; i < frames; ++i) {
    double v = tone.amplitude * std::sin(2 * M_PI * 440.0 * i / rate);
    if (tone.overtone3k != 0.0) v += tone.overtone3k * std::sin(2 * M_PI * 3000.0 * i / rate);
    // Sets a spike at frame 100 and then every 22050 frames, which is every half second at 44100
    // Hz.
    if (tone.clicks && i % 22050 == 100) v = 0.95;
    for (int channel = 0; channel < 2; ++channel) {
      double noise = 0.0;
      if (tone.noise != 0.0) {
        // A fixed seed of 99 makes the noise the same on every run. Each channel draws its own
        // value, so the channels differ.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed, divided by 2^24, give a value in [0, 1), which is mapped to
        // [-1, 1) and scaled by tone.noise.
        noise = tone.noise * (2.0 * (seed >> 8) / (1 << 24) - 1.0);
      }
      samples.push_back(static_cast<int16_t>(std::lround((v + noise) * 32767)));
    }
  }
  WritePcm16Wav(path, 2, rate, samples);
}

}  // namespace velmarod::test
