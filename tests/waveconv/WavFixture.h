#pragma once
// WAV files made at test time for the conversion tests, and a reader for the
// files the conversion writes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/WaveFormat.h"
#include "support/FileBytes.h"

namespace wavfixture {

using velmarod::WaveFormatEx;

inline WaveFormatEx Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormatEx wf{};
  wf.wFormatTag = tag;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  wf.cbSize = 0;
  return wf;
}

inline void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// One normalised value stored in a sample of the format (rounded to nearest).
inline void PutSample(std::vector<uint8_t>& out, const WaveFormatEx& wf, double x) {
  if (wf.wFormatTag == 3 && wf.wBitsPerSample == 32) {
    const float f = static_cast<float>(x);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutLe(out, u, 4);
  } else if (wf.wFormatTag == 3) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    PutLe(out, u, 8);
  } else if (wf.wBitsPerSample == 8) {
    out.push_back(static_cast<uint8_t>(128 + std::lround(x * 127)));
  } else if (wf.wBitsPerSample == 16) {
    PutLe(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767))), 2);
  } else if (wf.wBitsPerSample == 24) {
    PutLe(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * 8388607))), 3);
  } else {
    PutLe(out, static_cast<uint32_t>(static_cast<int32_t>(std::llround(x * 2147483647.0))), 4);
  }
}

// A normalised sample of the format at byte p.
inline double GetSample(const WaveFormatEx& wf, const uint8_t* p) {
  if (wf.wFormatTag == 3 && wf.wBitsPerSample == 32) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  }
  if (wf.wFormatTag == 3) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
  }
  switch (wf.wBitsPerSample) {
    case 8: return (p[0] - 128) / 127.0;
    case 16: { int16_t v; std::memcpy(&v, p, 2); return v / 32767.0; }
    case 24: { const int32_t t = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24)); return (t >> 8) / 8388607.0; }
    default: { int32_t v; std::memcpy(&v, p, 4); return v / 2147483647.0; }
  }
}

// The test signal: a sine of amplitude 0.5 on the left (and on mono), the
// same sine at amplitude 0.25 on the right.
inline double Left(double t, double freq) { return 0.5 * std::sin(2 * std::numbers::pi * freq * t); }
inline double Right(double t, double freq) { return 0.25 * std::sin(2 * std::numbers::pi * freq * t); }

inline std::vector<uint8_t> SineData(const WaveFormatEx& wf, uint32_t frames, double freq) {
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(frames) * wf.nBlockAlign);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / wf.nSamplesPerSec;
    PutSample(data, wf, Left(t, freq));
    if (wf.nChannels == 2) PutSample(data, wf, Right(t, freq));
  }
  return data;
}

struct Layout {
  uint32_t headerFmtBytes = 16;          // 16 gives the canonical 44-byte header
  std::vector<uint8_t> before;            // raw chunks between "fmt " and "data"
  std::vector<uint8_t> after;             // raw chunks after "data"
  int64_t declaredDataBytes = -1;         // the data chunk's size field, when not the real one
  uint64_t sparseGapBytes = 0;            // a "JUNK" chunk of this many bytes, never written
};

// A chunk with a payload of `bytes` filled with `fill`.
inline std::vector<uint8_t> Chunk(const char* id, size_t bytes, uint8_t fill) {
  std::vector<uint8_t> c(id, id + 4);
  PutLe(c, bytes, 4);
  c.insert(c.end(), bytes, fill);
  if (bytes & 1) c.push_back(0);
  return c;
}

inline void WriteWav(const std::filesystem::path& path, const WaveFormatEx& wf, const std::vector<uint8_t>& data,
                     const Layout& layout = {}) {
  std::vector<uint8_t> head;
  head.insert(head.end(), {'R', 'I', 'F', 'F'});
  PutLe(head, 0, 4);  // patched below
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(head, layout.headerFmtBytes, 4);
  PutLe(head, wf.wFormatTag, 2);
  PutLe(head, wf.nChannels, 2);
  PutLe(head, wf.nSamplesPerSec, 4);
  PutLe(head, wf.nAvgBytesPerSec, 4);
  PutLe(head, wf.nBlockAlign, 2);
  PutLe(head, wf.wBitsPerSample, 2);
  if (layout.headerFmtBytes >= 18) PutLe(head, 0, 2);
  head.insert(head.end(), layout.before.begin(), layout.before.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  uint64_t total = head.size();
  if (layout.sparseGapBytes) {
    std::vector<uint8_t> junk = {'J', 'U', 'N', 'K'};
    PutLe(junk, layout.sparseGapBytes, 4);
    out.write(reinterpret_cast<const char*>(junk.data()), 8);
    out.seekp(static_cast<std::streamoff>(total + 8 + layout.sparseGapBytes));
    total += 8 + layout.sparseGapBytes;
  }
  std::vector<uint8_t> dataHead = {'d', 'a', 't', 'a'};
  PutLe(dataHead, layout.declaredDataBytes >= 0 ? static_cast<uint64_t>(layout.declaredDataBytes) : data.size(), 4);
  out.write(reinterpret_cast<const char*>(dataHead.data()), 8);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  total += 8 + data.size();
  if (data.size() & 1) {
    out.put(0);
    ++total;
  }
  out.write(reinterpret_cast<const char*>(layout.after.data()), static_cast<std::streamsize>(layout.after.size()));
  total += layout.after.size();
  std::vector<uint8_t> riff;
  PutLe(riff, total - 8, 4);
  out.seekp(4);
  out.write(reinterpret_cast<const char*>(riff.data()), 4);
}

using velmarod::test::ReadBytes;

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

}  // namespace wavfixture
