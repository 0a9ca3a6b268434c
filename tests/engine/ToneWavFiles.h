#pragma once
// Generated 16-bit WAV files for the step tests: tones and noise written with
// the 46-byte header the chunk engine expects, opened for update, and read
// back as normalised values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

#include "dsp/WavImage.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

namespace velmarod::test {

struct Channels {
  std::vector<double> left;
  std::vector<double> right;  // empty for a mono file
};

inline std::string WriteWav16(const Channels& c, uint32_t rate, const std::string& name = "step.wav") {
  const bool stereo = !c.right.empty();
  const uint16_t channels = stereo ? 2 : 1;
  const size_t frames = c.left.size();
  std::vector<int16_t> data;
  data.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    data.push_back(DoubleToSample<int16_t>(c.left[i]));
    if (stereo) data.push_back(DoubleToSample<int16_t>(c.right[i]));
  }
  const std::string path = (MakeTempDir("wav") / name).string();
  WriteBytes(path, WavFileBytes(kWaveFormatPcm, channels, rate, 16, Pcm16Bytes(data), 18));
  return path;
}

inline Channels ReadWav16(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  WavImageHeader h;
  EXPECT_EQ(std::fread(&h, sizeof(h), 1, in), 1u);
  std::vector<int16_t> data(h.dataBytes / 2);
  EXPECT_EQ(std::fread(data.data(), 2, data.size(), in), data.size());
  std::fclose(in);
  Channels c;
  const bool stereo = h.format.nChannels == 2;
  for (size_t i = 0; i < data.size(); i += stereo ? 2 : 1) {
    c.left.push_back(SampleToDouble(data[i]));
    if (stereo) c.right.push_back(SampleToDouble(data[i + 1]));
  }
  return c;
}

inline std::vector<double> Tone(size_t frames, uint32_t rate, double freq, double amp, double phase = 0.0) {
  std::vector<double> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = amp * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate + phase);
  return v;
}

inline std::vector<double> Plus(std::vector<double> a, const std::vector<double>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

// Amplitude of the component at freq over [from, to), by least squares on a
// sine and a cosine (a slow, independent measurement).
inline double AmplitudeAt(const std::vector<double>& x, uint32_t rate, double freq, size_t from, size_t to) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < to; ++i) {
    const double a = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
    const double s = std::sin(a), c = std::cos(a);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double bs = (xs * cc - xc * sc) / det;
  const double bc = (xc * ss - xs * sc) / det;
  return std::sqrt(bs * bs + bc * bc);
}

// Opens the file for update as the per-file pipeline does.
struct OpenWav {
  FILE* f = nullptr;
  explicit OpenWav(const std::string& path) : f(std::fopen(path.c_str(), "r+b")) { EXPECT_NE(f, nullptr); }
  ~OpenWav() {
    if (f) std::fclose(f);
  }
};

// Holds the process to two processors while it lives, so that a file of six
// or more chunks is processed by worker threads. available is false on a
// machine with fewer than two.
struct TwoProcessors {
  cpu_set_t saved;
  bool available = false;
  TwoProcessors() {
    sched_getaffinity(0, sizeof(saved), &saved);
    cpu_set_t use;
    CPU_ZERO(&use);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &use);
        ++taken;
      }
    available = taken == 2 && sched_setaffinity(0, sizeof(use), &use) == 0;
  }
  ~TwoProcessors() { sched_setaffinity(0, sizeof(saved), &saved); }
};

// Frames of a stereo 16-bit file that make seven chunks.
inline constexpr size_t kSevenChunkFrames = 7 * 250000;

inline size_t MostSampleSteps(const std::vector<double>& a, const std::vector<double>& b) {
  size_t worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const size_t d = static_cast<size_t>(std::lround(std::fabs(a[i] - b[i]) * 32767.0));
    if (d > worst) worst = d;
  }
  return worst;
}

}  // namespace velmarod::test
