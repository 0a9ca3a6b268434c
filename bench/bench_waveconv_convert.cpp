// Throughput of whole-file WAV conversion, in seconds of source audio
// converted per second.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/WaveFile.h"
#include "waveconv/WavConversion.h"

namespace {

using velmarod::WaveFormatEx;
namespace fs = std::filesystem;

// Block align is whole bytes per frame and the byte rate follows from it: stereo 24-bit gives 2 ×
// 24 / 8 = 6 bytes, so 96000 Hz gives 576000 bytes a second.
WaveFormatEx Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormatEx wf{};
  wf.wFormatTag = 1;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = bits;
  wf.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  return wf;
}

// Writes the lowest `bytes` bytes of v, least significant first, as RIFF fields are stored; a
// 24-bit sample keeps three bytes of its two's-complement value, sign included.
void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A stereo recording-like source: two tones and a little noise.
fs::path MakeSource(const WaveFormatEx& wf, double seconds) {
  // The process id, rate and bit depth in the name keep the two benchmarks and concurrent runs
  // from sharing one file.
  const fs::path path = fs::temp_directory_path() /
                        ("velmarod_bench_waveconv_" + std::to_string(::getpid()) + "_" + std::to_string(wf.nSamplesPerSec) + "_" +
                         std::to_string(wf.wBitsPerSample) + ".wav");
  const uint32_t frames = static_cast<uint32_t>(seconds * wf.nSamplesPerSec);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  // 36 counts the header bytes after this field (WAVE, the 16-byte fmt chunk with its 8-byte
  // header, and the data chunk's header), plus the sample data.
  Put(file, 36 + static_cast<uint64_t>(frames) * wf.nBlockAlign, 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(file, 16, 4);
  Put(file, wf.wFormatTag, 2);
  Put(file, wf.nChannels, 2);
  Put(file, wf.nSamplesPerSec, 4);
  Put(file, wf.nAvgBytesPerSec, 4);
  Put(file, wf.nBlockAlign, 2);
  Put(file, wf.wBitsPerSample, 2);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  Put(file, static_cast<uint64_t>(frames) * wf.nBlockAlign, 4);
  uint32_t noise = 12345;
  // Only 16-bit samples get 32767; every other depth is scaled as 24-bit.
  const double full = wf.wBitsPerSample == 16 ? 32767.0 : 8388607.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / wf.nSamplesPerSec;
    for (int c = 0; c < wf.nChannels; ++c) {
      // A linear congruential step; its top 24 bits over 2^24 give [0, 1), so the noise spans
      // ±0.005 and the peak stays near 0.605, below full scale.
      noise = noise * 1664525u + 1013904223u;
      const double x = 0.4 * std::sin(2 * std::numbers::pi * (220.0 + 110.0 * c) * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 3000.0 * t) + 0.01 * ((noise >> 8) / 16777216.0 - 0.5);
      Put(file, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * full))), wf.wBitsPerSample / 8);
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

void Convert(benchmark::State& state, const WaveFormatEx& in, const WaveFormatEx& out) {
  const double seconds = 20.0;
  const fs::path src = MakeSource(in, seconds);
  const fs::path dst = fs::path(src).replace_extension(".out.wav");
  // The source is made once, outside the timed loop, while each iteration reopens it and writes
  // the whole output again; the two callbacks discard any messages.
  for (auto _ : state) {
    velmarod::wioFile file{};
    if (velmarod::wioOpen(&file, src.string(), 0, 1, [](const std::string&) {}, [](const std::string&) {}) != 0) {
      state.SkipWithError("source did not open");
      break;
    }
    const int result = velmarod::wioWAV2WAV(in, file, out, dst.string());
    velmarod::wioClose(&file);
    if (result != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  // Counted as a rate, 20 seconds per iteration over elapsed time: 100 ms an iteration reports
  // 200.
  state.counters["audio_seconds_per_second"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove(src);
  fs::remove(dst);
}

void BM_Stereo16_44100_to_48000(benchmark::State& state) { Convert(state, Pcm(2, 44100, 16), Pcm(2, 48000, 16)); }
void BM_Stereo24_96000_to_44100(benchmark::State& state) { Convert(state, Pcm(2, 96000, 24), Pcm(2, 44100, 24)); }

BENCHMARK(BM_Stereo16_44100_to_48000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stereo24_96000_to_44100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
