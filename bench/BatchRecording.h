/*
 * Builds a seeded stereo 16-bit 44.1 kHz test signal of the given length in memory, then writes it
 * after a 44-byte canonical WAV header.
 */
#pragma once
// The recording of the whole-run benchmarks: music-like tones with hiss, hum,
// a DC offset and clicks, stereo 16-bit 44.1 kHz, as a canonical WAV.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace velmarod::bench {

inline void WriteRecording(const std::filesystem::path& p, int64_t seconds) {
  constexpr uint32_t kRate = 44100;
  const int64_t frames = seconds * kRate;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  // A fixed seed makes every call write the same hiss, so runs can be compared.
  std::mt19937 rng(7);
  std::normal_distribution<double> hiss(0.0, 0.01);
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      double v = 0.25 * std::sin(2 * M_PI * 220.0 * f / kRate + c) + 0.1 * std::sin(2 * M_PI * 1375.0 * f / kRate) +
                 hiss(rng) + 0.05 * std::sin(2 * M_PI * 50.0 * f / kRate) + 0.01;
      // Frames 0, 9973, 19946 and so on get a +0.5 click on both channels.
      if (f % 9973 == 0) v += 0.5;
      v = std::max(-1.0, std::min(1.0, v));
      samples[static_cast<size_t>(2 * f + c)] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
  }
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts everything after this field: 4 + 24 + 8 header bytes plus the samples.
  put32(dataBytes + 36);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(2);
  put32(kRate);
  // The byte rate is 44100 frames times 4 bytes per stereo 16-bit frame.
  put32(kRate * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
}

}  // namespace velmarod::bench
