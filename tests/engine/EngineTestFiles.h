#pragma once
// Fixtures of the engine tests: WAV files with the 46-byte header, written
// from generated samples, and readers of their bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/Fft.h"
#include "dsp/SampleTypes.h"
#include "dsp/WavImage.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

namespace velmarod::test {

template <class T>
constexpr uint16_t FormatTagOf() {
  return (std::is_same_v<T, float> || std::is_same_v<T, double>) ? 3 : 1;
}

template <class T>
WaveFormatEx FormatOf(uint16_t channels, uint32_t rate) {
  WaveFormatEx f{};
  f.wFormatTag = FormatTagOf<T>();
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<uint16_t>(channels * sizeof(T));
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = static_cast<uint16_t>(sizeof(T) * 8);
  f.cbSize = 0;
  return f;
}

inline WavImageHeader HeaderOf(const WaveFormatEx& f, uint32_t dataBytes) {
  WavImageHeader h;
  std::memcpy(h.riffId, "RIFF", 4);
  h.riffSize = dataBytes + 38;
  std::memcpy(h.waveId, "WAVE", 4);
  std::memcpy(h.fmtId, "fmt ", 4);
  h.fmtSize = 18;
  h.format = f;
  std::memcpy(h.dataId, "data", 4);
  h.dataBytes = dataBytes;
  return h;
}

// Interleaved samples of `frames` frames: value(frame, channel) as a
// normalised double, stored by the store rule.
template <class T>
std::vector<uint8_t> MakeSamples(int64_t frames, int channels, const std::function<double(int64_t, int)>& value) {
  std::vector<uint8_t> data(static_cast<size_t>(frames) * channels * sizeof(T));
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      PutSample<T>(data.data(), static_cast<size_t>(f * channels + c), DoubleToSample<T>(value(f, c)));
    }
  }
  return data;
}

// Writes header + data; dataBytesInHeader overrides the header's count.
inline std::filesystem::path WriteWav(const std::filesystem::path& path, const WaveFormatEx& f,
                                      const std::vector<uint8_t>& data, int64_t dataBytesInHeader = -1) {
  const auto declared =
      static_cast<uint32_t>(dataBytesInHeader < 0 ? static_cast<int64_t>(data.size()) : dataBytesInHeader);
  std::vector<uint8_t> bytes = WavHeader(f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, declared, 18);
  bytes.insert(bytes.end(), data.begin(), data.end());
  WriteBytes(path, bytes);
  return path;
}

// A process-wide state reset before each engine test.
inline void ResetEngineState() {
  InitAudioErrorTable();
  SetAudioErrorCode(kAudioErrorNone);
  SetUserAbort(0);
  ClearSessionLog();
  ClearFinalReport();
  gSettings.cpuSleep = 0;
  SetFftThrottle(0);
  gSettings.disableParallelProcessing = 0;
  gSettings.lowerPriorityWhenProcessing = 0;
  gSettings.logToRegistry = 0;
}

// Open stream of a file, closed at scope end.
struct OpenFile {
  FILE* f = nullptr;
  explicit OpenFile(const std::filesystem::path& p, const char* mode = "r+b") { f = std::fopen(p.c_str(), mode); }
  ~OpenFile() {
    if (f) std::fclose(f);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

inline int CountOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// One run of a step driver on a stereo double file made of data: the
// driver's result, the file's bytes afterwards and whether the log says the
// pass ran on worker threads.
struct DoubleFileRun {
  int result = -1;
  std::vector<uint8_t> bytes;
  bool multithreaded = false;
};
inline DoubleFileRun RunStepOnDoubleFile(const std::filesystem::path& path, const std::vector<uint8_t>& data,
                                         uint32_t rate, bool parallel,
                                         const std::function<int(FILE*, const std::string&)>& step) {
  WriteWav(path, FormatOf<double>(2, rate), data);
  gSettings.disableParallelProcessing = parallel ? 0 : 1;
  ClearSessionLog();
  DoubleFileRun run;
  {
    OpenFile f(path);
    run.result = step(f.f, path.string());
  }
  run.multithreaded = GetSessionLog().find("multithreaded") != std::string::npos;
  run.bytes = ReadBytes(path);
  return run;
}

// How many double samples after the 46-byte header differ between two files.
inline size_t CountDifferingDoubles(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t differing = 0;
  for (size_t i = 46; i + sizeof(double) <= a.size() && i + sizeof(double) <= b.size(); i += sizeof(double)) {
    differing += std::memcmp(&a[i], &b[i], sizeof(double)) != 0;
  }
  return differing;
}

}  // namespace velmarod::test
